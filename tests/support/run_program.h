// Runs a program of the build folder (the test program's own folder) as a
// user runs it: its standard output and error in files of a folder the test
// gives, its environment changed as asked, its exit status read. The error
// text read back leaves out AddressSanitizer's note that it could not
// clear a stack's marks before a call that does not return (a forced end's
// _exit on a thread just starting), which is no error and no word of the
// program's.
//
// Not guaranteed: a bound on the run; a caller that may meet a hang passes
// whileRunning and ends the process itself (see WaitForExitOrKill).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vornic_test {

struct Outcome {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// Runs the program with these arguments in dir (what it writes to its
// working folder lands there, never in the build folder), its output in
// dir/stdout.txt and dir/stderr.txt, the environment changed by sets ("NAME=value") and
// unsets; whileRunning, when given, is called with its process id before it
// is waited for.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& sets = {}, const std::vector<std::string>& unsets = {},
                   const std::function<void(pid_t)>& whileRunning = nullptr);

// For sets of a run a test ends at once by a second signal (the program's
// handler calls _exit, leaving its threads as they are, by design): under
// ThreadSanitizer, whose exit would report a thread that had just finished
// and not yet been joined, and end with its own status instead of the
// program's, such reports are off for that run; its other options stay.
std::string TsanOptionsOfAForcedEnd();

// For whileRunning: true once the process has ended (it is left for
// RunProgram to reap).
bool HasEnded(pid_t pid);

// For whileRunning: waits until the process has ended (it is then left for
// RunProgram to reap), for at most the tests' patience; a process still
// running then is killed, and false says so.
bool WaitForExitOrKill(pid_t pid);

}  // namespace vornic_test
