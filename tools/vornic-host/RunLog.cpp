#include "RunLog.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OwnFiles.h"

namespace vornic_host {
namespace {

enum class Kind {
  kNamed,  // the user's file: a regular file, a pipe with a reader or a character device, appended to
  kState,  // a regular file, appended to, never reached through a link
};

// Opens the file as that kind of log. Empty when it can be used, with the
// descriptor in *fd, else why not; *made says whether it was made now.
std::string TryOpen(const std::string& path, Kind kind, bool* made, int* fd) {
  *made = false;
  *fd = -1;
  struct stat before {};
  const bool existed = (kind == Kind::kState ? lstat(path.c_str(), &before) : stat(path.c_str(), &before)) == 0;
  // Only the user's file may be a pipe or a device: the state folder's is
  // passed by unopened, so that a pipe's reader never meets the end of its
  // input.
  if (existed && kind != Kind::kNamed && !S_ISREG(before.st_mode)) {
    return S_ISDIR(before.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  }
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (kind == Kind::kState) flags |= O_NOFOLLOW;
  const int opened = open(path.c_str(), flags, 0600);
  if (opened < 0) {
    if (errno == ENXIO) return "a pipe without a reader";
    return std::strerror(errno);
  }
  struct stat st {};
  std::string why;
  if (fstat(opened, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode) && (kind != Kind::kNamed || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))) {
    why = kind == Kind::kNamed ? "neither a regular file, a pipe nor a character device" : "not a regular file";
  }
  if (!why.empty()) {
    close(opened);
    return why;
  }
  *made = !existed;
  *fd = opened;
  return why;
}

// Makes the folder and the missing ones above it, each private (0700).
bool MakeFolders(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos || slash == 0 || !MakeFolders(folder.substr(0, slash))) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// "vornic/vornic.log" in the user's state folder; empty when there is none.
std::string StateLog() {
  const char* xdg = getenv("XDG_STATE_HOME");
  const char* home = getenv("HOME");
  std::string folder;
  if (xdg != nullptr && xdg[0] == '/') {
    folder = xdg;
  } else if (home != nullptr && home[0] == '/') {
    folder = std::string(home) + "/.local/state";
  } else {
    return std::string();
  }
  return folder + "/vornic/vornic.log";
}

}  // namespace

RunLog::~RunLog() {
  if (fd_ >= 0) close(fd_);
}

void RunLog::Choose(const std::string& stem, bool replace) {
  const char* variable = getenv("VORNIC_LOG_FILE");
  const std::string named = variable != nullptr ? variable : "";
  std::string refused;  // what could not be opened, and why
  bool made = false;
  if (!named.empty()) {
    const std::string why = TryOpen(named, Kind::kNamed, &made, &fd_);
    if (why.empty()) {
      path_ = named;
      return;
    }
    refused = "The log file VORNIC_LOG_FILE names, " + named + ", cannot be opened (" + why + ")";
  }
  std::string why;
  fd_ = OpenOwnFile(stem, ".log", replace, &path_, &why);
  if (fd_ >= 0) {
    removable_ = true;
  } else {
    path_.clear();
    const std::string beside = stem + ".log";
    refused += (refused.empty() ? "The library's log cannot be made beside the video, at " : "; nor can ") + beside +
               (refused.empty() ? " (" : ", beside the video (") + why + ")";
    const std::string state = StateLog();
    if (!state.empty() && MakeFolders(state.substr(0, state.rfind('/'))) &&
        TryOpen(state, Kind::kState, &made, &fd_).empty()) {
      path_ = state;
      removable_ = made;
    }
  }
  if (!refused.empty()) {
    note_ = refused + (path_.empty() ? "; it goes to standard error." : "; it goes to " + path_ + ".");
  }
  if (path_.empty()) {
    unsetenv("VORNIC_LOG_FILE");
  } else {
    setenv("VORNIC_LOG_FILE", path_.c_str(), 1);
  }
}

std::string RunLog::Named() const {
  return path_.empty() ? std::string("the library's log on standard error") : "the library log " + path_;
}

std::string RunLog::LastAfter(const std::string& marker) const {
  if (path_.empty()) return std::string();
  const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string();
  struct stat st {};
  std::string tail;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t from = st.st_size > static_cast<off_t>(kTailBytes) ? st.st_size - static_cast<off_t>(kTailBytes) : 0;
    tail.resize(kTailBytes);
    const ssize_t n = pread(fd, &tail[0], kTailBytes, from);
    tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  close(fd);
  const size_t at = tail.rfind(marker);
  if (at == std::string::npos) return std::string();
  const size_t start = at + marker.size();
  return tail.substr(start, tail.find('\n', start) - start);
}

}  // namespace vornic_host
