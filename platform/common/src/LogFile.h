// The default log sink's file: where its lines go, how they are written and
// when the file is rotated. Not part of the base library's interface.
//
// Guarantees:
// - LogFile writes one whole line per call to the place it was given
//   (uzo/UzoLog.h says how the place is chosen and when a file is rotated);
//   the place is chosen at the first line after Use, so nothing is opened
//   before a line is written.
// - The place's texts (environment values) are read by CurrentLogPlace on
//   the thread that calls it; LogFile itself reads no environment, so the
//   thread that writes never races a host's setenv.
// - WriteOut never waits for a pipe's or device's reader and never lets a
//   SIGPIPE end the process.
//
// Not guaranteed: LogFile is not thread-safe: one thread at a time uses an
// object (the log's writer thread). A regular file's writes wait for the
// disk: that is why only the writer thread writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "uzo/UzoLog.h"

namespace vornic {
namespace log {

// One record as one line of the log file, ending in a line break.
std::string FormatLine(const UzoLogEntry& e);

// Where the records go, as the environment says at the time it is read.
struct LogPlace {
  std::string named;        // the file VORNIC_LOG_FILE (or a test) names; empty: none
  std::string stateFolder;  // the user's state folder; empty: none is known
};

// The place now: `named` is testPath when given, else VORNIC_LOG_FILE's
// value; the state folder is $XDG_STATE_HOME when it is an absolute path,
// else ~/.local/state.
LogPlace CurrentLogPlace(const char* testPath);

class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Closes the file; the next line goes to the place given.
  void Use(LogPlace place);
  // Appends the line (one whole record), choosing the file first when none
  // is chosen, and rotates a regular file that reached its size.
  void Write(const std::string& line);

 private:
  void Choose();
  void UseFile(int fd, const std::string& path, bool own);
  void Rotate();
  void Close();

  LogPlace place_;
  bool chosen_ = false;   // whether the place of the lines is chosen
  int fd_ = -1;           // the log file; -1: standard error
  bool regular_ = false;  // whether fd_ is a regular file
  uint64_t bytes_ = 0;    // its size, when it is one
  std::string path_;      // the open file's
  bool own_ = false;      // whether it is the state folder's file
};

// Writes the bytes as far as the target takes them now (see the header).
void WriteOut(int fd, const std::string& bytes, bool regular);

// The function WriteOut writes with in place of write(2); null: write(2).
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t bytes);
void SetWriteForTesting(WriteFunction write);

}  // namespace log
}  // namespace vornic
