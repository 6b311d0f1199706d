// Runs one fixed program and collects its standard output, for readers that
// learn about the machine from a system tool.
//
// Guarantees: no shell is involved and nothing is looked up in PATH: the
// program is the absolute path given, with exactly the arguments given and
// an environment of LC_ALL=C only (so its output is not localised). Its
// standard input and standard error are /dev/null; no other descriptor of
// this process reaches it. The call returns by the deadline: a program that
// has not closed its output by then is killed. At most maxBytes of output
// are kept; a program that writes more is killed. The child is always
// reaped before the call returns.
#pragma once

#include <cstddef>
#include <string>

enum class ChildOutputResult {
  kNotStarted,  // the program could not be started; *out is empty
  kComplete,    // the program closed its output before the deadline and the cap
  kCut,         // deadline passed or cap reached; *out holds what came before
};

// argv[0] is the program's name for itself; argv ends with a null pointer.
ChildOutputResult RunProgramForOutput(const char* path, const char* const* argv, int timeoutMs,
                                      size_t maxBytes, std::string* out);
