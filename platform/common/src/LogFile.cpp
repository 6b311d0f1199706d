#include "LogFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win32/win32.h"

namespace vornic {
namespace log {
namespace {

std::atomic<WriteFunction> g_writeForTesting{nullptr};

// Opens a log file for appending without ever waiting: a pipe without a
// reader is refused at once. Taken are a regular file, and for a named file
// also a pipe with a reader or a character device; anything else (a block
// device among them) is refused. A file made here is private (0600). The
// state folder's own file is never reached through a symbolic link. -1 with
// the reason when refused.
int OpenLogFile(const std::string& path, bool own, std::string* why) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (own) flags |= O_NOFOLLOW;
  const int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      *why = "a pipe without a reader";
    } else {
      *why = std::strerror(error);
    }
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return -1;
  }
  if (S_ISREG(st.st_mode)) {
    // A regular file never blocks; appends wait for the disk as usual.
    const int now = fcntl(fd, F_GETFL);
    if (now != -1) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    return fd;
  }
  if (!own && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return fd;
  *why = own ? "not a regular file" : "neither a regular file, a pipe nor a character device";
  close(fd);
  return -1;
}

// Makes the folder and the missing ones above it, each private (0700); a
// folder that exists keeps its mode. 0, else the errno of the failure.
int MakeFolders(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  const size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ENOENT;
  const int above = MakeFolders(folder.substr(0, slash));
  if (above != 0) return above;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// "YYYY-MM-DD hh:mm:ss" in UTC for seconds since 1970-01-01, worked out here
// (the days to a date of the proleptic Gregorian calendar) rather than by
// gmtime_r, which takes the C library's time-zone lock: a thread that held
// it (any localtime_r of the host's) when the process forked would hold
// every record of the child for good.
std::string TimeStamp(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t inDay = seconds % 86400;
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  // Counted from 0000-03-01, in eras of 400 years (146097 days), so that the
  // leap day ends a year.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t ofEra = days - era * 146097;
  const int64_t yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;
  const int64_t ofYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t fromMarch = (5 * ofYear + 2) / 153;
  const int64_t day = ofYear - (153 * fromMarch + 2) / 5 + 1;
  const int64_t month = fromMarch < 10 ? fromMarch + 3 : fromMarch - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(inDay / 3600),
                static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60));
  return stamp;
}

}  // namespace

std::string FormatLine(const UzoLogEntry& e) {
  std::string out = TimeStamp(e.time);
  out += " L" + std::to_string(e.level) + " T" + std::to_string(e.threadId) + " ";
  if (e.tag[0]) out += "[" + win32::ToUtf8(e.tag) + "] ";
  out += win32::ToUtf8(e.function) + " (" + win32::ToUtf8(e.file) + ":" + std::to_string(e.line) + ") ";
  out += win32::ToUtf8(e.text);
  out += '\n';
  return out;
}

LogPlace CurrentLogPlace(const char* testPath) {
  LogPlace place;
  const char* variable = std::getenv("VORNIC_LOG_FILE");
  place.named = testPath != nullptr ? testPath : (variable != nullptr ? variable : "");
  // A relative XDG_STATE_HOME is ignored.
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    place.stateFolder = xdg;
  } else if (home != nullptr && home[0] == '/') {
    place.stateFolder = std::string(home) + "/.local/state";
  }
  return place;
}

// Writes the bytes as far as the target takes them now. A pipe or device
// that would block, or whose reader went away, loses the rest: no reader
// holds the writer, and the SIGPIPE such a write raises is taken back here
// (blocked on this thread for the write, then discarded unless it was
// already pending), so it never ends the host's process.
void WriteOut(int fd, const std::string& bytes, bool regular) {
  sigset_t pipeSignal, old, pending;
  if (!regular) {
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    sigemptyset(&pending);
    sigpending(&pending);
  }
  const WriteFunction writeForTesting = g_writeForTesting.load();
  bool broken = false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = writeForTesting != nullptr ? writeForTesting(fd, bytes.data() + done, bytes.size() - done)
                                                 : write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      broken = n < 0 && errno == EPIPE;
      break;
    }
  }
  if (!regular) {
    if (broken && !sigismember(&pending, SIGPIPE)) {
      const timespec now{};
      while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
}

void SetWriteForTesting(WriteFunction write) { g_writeForTesting.store(write); }

void LogFile::Use(LogPlace place) {
  Close();
  place_ = std::move(place);
}

void LogFile::UseFile(int fd, const std::string& path, bool own) {
  fd_ = fd;
  path_ = path;
  own_ = own;
  struct stat st {};
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bytes_ = regular_ ? static_cast<uint64_t>(st.st_size) : 0;
}

// Chooses where the records go: the named file, else "vornic/vornic.log" in
// the user's state folder, else standard error. When a file named could not
// be taken, or no file at all, one line on standard error says so and where
// the log goes.
void LogFile::Choose() {
  chosen_ = true;
  fd_ = -1;
  regular_ = false;
  bytes_ = 0;
  std::string said;
  if (!place_.named.empty()) {
    std::string why;
    const int fd = OpenLogFile(place_.named, false, &why);
    if (fd >= 0) {
      UseFile(fd, place_.named, false);
      return;
    }
    said = "The log file named by VORNIC_LOG_FILE cannot be opened (" + why + ")";
  }
  const std::string& folder = place_.stateFolder;
  if (folder.empty()) {
    said += said.empty() ? "No log file can be opened: neither" : ", and neither";
    said += " XDG_STATE_HOME nor HOME names a folder for one";
  } else {
    const std::string path = folder + "/vornic/vornic.log";
    std::string why;
    int fd = -1;
    if (const int error = MakeFolders(folder + "/vornic")) {
      why = std::strerror(error);
    } else {
      fd = OpenLogFile(path, true, &why);
    }
    if (fd >= 0) {
      UseFile(fd, path, true);
      if (!said.empty()) {
        said += "; the log goes to " + path + ".\n";
        WriteOut(STDERR_FILENO, said, false);
      }
      return;
    }
    said += said.empty() ? "The log file " + path + " cannot be opened (" + why + ")"
                         : ", nor can " + path + " (" + why + ")";
  }
  said += "; the log goes to standard error.\n";
  WriteOut(STDERR_FILENO, said, false);
}

void LogFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  regular_ = false;
  bytes_ = 0;
  chosen_ = false;
}

// Only a regular file is rotated, and only under its own name: the current
// file becomes "<path>.1", the older ones move up by one and the oldest kept
// is replaced; the records go on in a new, empty file. A name that holds
// anything but a regular file (a device, a pipe, a link) is never moved nor
// replaced. Should the file not move, it is emptied instead, so it never
// grows past the bound; should its name have been taken by another file
// meanwhile, the records go on in that one.
void LogFile::Rotate() {
  const std::string path = path_;
  const bool own = own_;
  struct stat mine {};
  if (fstat(fd_, &mine) != 0 || !S_ISREG(mine.st_mode)) return;
  struct stat named {};
  if (lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && SameFile(named, mine)) {
    for (int n = uzo::kLogFilesKept; n >= 1; --n) {
      const std::string older = path + "." + std::to_string(n);
      const std::string newer = n == 1 ? path : path + "." + std::to_string(n - 1);
      struct stat from {}, to {};
      if (lstat(newer.c_str(), &from) != 0 || !S_ISREG(from.st_mode)) continue;
      if (lstat(older.c_str(), &to) == 0 && !S_ISREG(to.st_mode)) continue;
      std::rename(newer.c_str(), older.c_str());
    }
  }
  struct stat now {};
  if (stat(path.c_str(), &now) == 0 && SameFile(now, mine)) {
    if (ftruncate(fd_, 0) == 0) bytes_ = 0;
    return;
  }
  close(fd_);
  fd_ = -1;
  std::string why;
  const int fd = OpenLogFile(path, own, &why);
  if (fd >= 0) {
    UseFile(fd, path, own);
  } else {
    Choose();
  }
}

void LogFile::Write(const std::string& line) {
  if (!chosen_) Choose();
  if (fd_ < 0) {
    WriteOut(STDERR_FILENO, line, false);
    return;
  }
  WriteOut(fd_, line, regular_);
  if (!regular_) return;
  bytes_ += line.size();
  if (bytes_ >= uzo::kLogFileRotateBytes) Rotate();
}

}  // namespace log
}  // namespace vornic
