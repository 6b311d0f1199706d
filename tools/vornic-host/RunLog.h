// Where the library's log goes for one vornic-host run, chosen and opened
// before the library loads, so that what the program says names the file
// the log really goes to, one that exists: the file VORNIC_LOG_FILE names
// when it can be opened; else the run's own file named after its output
// (<stem>.log, or the next free name when another run's log holds that one:
// OwnFiles.h), this run's lines only; else "vornic/vornic.log" in the
// user's state folder ($XDG_STATE_HOME when absolute, else ~/.local/state),
// appended to. VORNIC_LOG_FILE is set to the file chosen, so the library
// opens that one. When none can be opened the variable is unset and the
// library writes to standard error.
//
// Every file is opened without blocking (a pipe without a reader is refused
// at once, never waited on); the run's own file and the state folder's are
// taken only when they are regular files, so a device or a pipe there is
// never emptied, and another run's log is never emptied or shared. One
// thread only.
#pragma once

#include <cstddef>
#include <string>

namespace vornic_host {

class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Chooses the file, once; stem is what the run's own file is named after
  // (the video's path, or a name made from a streaming address), replace
  // says the run replaces its video on request, and so the log named after
  // it (OpenOwnFile). The file chosen is kept open while the object lives,
  // so that a pipe's reader does not meet the end of its input between this
  // check and the library's opening.
  void Choose(const std::string& stem, bool replace);

  // The file chosen; empty when the log goes to standard error.
  const std::string& path() const { return path_; }
  // "the library log <path>", or "the library's log on standard error".
  std::string Named() const;
  // The file holds this run's lines only (the run's own file, or a state
  // folder's file made now), so the run may remove it when it fails leaving
  // it empty; never the user's file.
  bool removable() const { return removable_; }
  // One line for the user when the log is not where they would look for it
  // (VORNIC_LOG_FILE's file or the run's own file could not be opened);
  // empty otherwise.
  const std::string& note() const { return note_; }

  // What follows marker on the last line of the file that holds it, to the
  // line's end; empty when the file's last kTailBytes hold no such line, or
  // the file is no regular file (a pipe's or a device's lines are gone). A
  // line another process appended to a shared file may be the last.
  std::string LastAfter(const std::string& marker) const;
  static constexpr size_t kTailBytes = 64 * 1024;

 private:
  std::string path_, note_;
  bool removable_ = false;
  int fd_ = -1;
};

}  // namespace vornic_host
