#include "uzo/UzoLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <tuple>

#include "win32/ThreadSafety.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace {

vornic::Mutex g_lock;
UzoLogSink g_sink VORNIC_GUARDED_BY(g_lock) = nullptr;
void* g_context VORNIC_GUARDED_BY(g_lock) = nullptr;
int g_fd VORNIC_GUARDED_BY(g_lock) = -1;               // the log file; -1: standard error
bool g_fileChosen VORNIC_GUARDED_BY(g_lock) = false;   // whether the place is chosen
bool g_regular VORNIC_GUARDED_BY(g_lock) = false;      // whether g_fd is a regular file
uint64_t g_fileBytes VORNIC_GUARDED_BY(g_lock) = 0;    // its size, when it is one

// How often one log point (file, function, line) wrote in its last second.
struct PointRate {
  ULONGLONG secondStart = 0;
  uint32_t written = 0;
  uint64_t leftOut = 0;
};
using PointKey = std::tuple<const char16_t*, const char16_t*, int32_t>;

// Never destroyed: threads that outlive main (a stand-in's I/O thread) may
// still log while the process exits.
struct State {
  std::string path VORNIC_GUARDED_BY(g_lock);       // the open log file's
  bool own VORNIC_GUARDED_BY(g_lock) = false;        // whether it is the state folder's file
  bool testPathSet VORNIC_GUARDED_BY(g_lock) = false;
  std::string testPath VORNIC_GUARDED_BY(g_lock);   // in place of VORNIC_LOG_FILE
  std::map<PointKey, PointRate> rates VORNIC_GUARDED_BY(g_lock);
};
State& GetState() {
  static State* const state = new State();
  return *state;
}

std::string Line(const UzoLogEntry& e) {
  std::time_t t = static_cast<std::time_t>(e.time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = stamp;
  out += " L" + std::to_string(e.level) + " T" + std::to_string(e.threadId) + " ";
  if (e.tag[0]) out += "[" + win32::ToUtf8(e.tag) + "] ";
  out += win32::ToUtf8(e.function) + " (" + win32::ToUtf8(e.file) + ":" + std::to_string(e.line) + ") ";
  out += win32::ToUtf8(e.text);
  out += '\n';
  return out;
}

// Writes the bytes as far as the target takes them now. A pipe or device
// that would block, or whose reader went away, loses the rest: no reader
// holds the caller, and the SIGPIPE such a write raises is taken back here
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
  bool broken = false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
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

// The user's state folder: $XDG_STATE_HOME when it is an absolute path (a
// relative one is ignored), else ~/.local/state; empty when neither is known.
std::string StateFolder() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state";
  return std::string();
}

void UseFile(int fd, const std::string& path, bool own) VORNIC_REQUIRES(g_lock) {
  g_fd = fd;
  GetState().path = path;
  GetState().own = own;
  struct stat st {};
  g_regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  g_fileBytes = g_regular ? static_cast<uint64_t>(st.st_size) : 0;
}

// Chooses where the records go: the file VORNIC_LOG_FILE names, else
// "vornic/vornic.log" in the user's state folder, else standard error. When
// a file named could not be taken, or no file at all, one line on standard
// error says so and where the log goes.
void ChooseFile() VORNIC_REQUIRES(g_lock) {
  g_fileChosen = true;
  g_fd = -1;
  g_regular = false;
  g_fileBytes = 0;
  State& state = GetState();
  const char* variable = std::getenv("VORNIC_LOG_FILE");
  const std::string named = state.testPathSet ? state.testPath : (variable != nullptr ? variable : "");
  std::string said;
  if (!named.empty()) {
    std::string why;
    const int fd = OpenLogFile(named, false, &why);
    if (fd >= 0) {
      UseFile(fd, named, false);
      return;
    }
    said = "The log file named by VORNIC_LOG_FILE cannot be opened (" + why + ")";
  }
  const std::string folder = StateFolder();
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

void CloseFile() VORNIC_REQUIRES(g_lock) {
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_regular = false;
  g_fileBytes = 0;
  g_fileChosen = false;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Only a regular file is rotated, and only under its own name: the current
// file becomes "<path>.1", the older ones move up by one and the oldest kept
// is replaced; the records go on in a new, empty file. A name that holds
// anything but a regular file (a device, a pipe, a link) is never moved nor
// replaced. Should the file not move, it is emptied instead, so it never
// grows past the bound; should its name have been taken by another file
// meanwhile, the records go on in that one.
void RotateFile() VORNIC_REQUIRES(g_lock) {
  const std::string path = GetState().path;
  const bool own = GetState().own;
  struct stat mine {};
  if (fstat(g_fd, &mine) != 0 || !S_ISREG(mine.st_mode)) return;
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
    if (ftruncate(g_fd, 0) == 0) g_fileBytes = 0;
    return;
  }
  close(g_fd);
  g_fd = -1;
  std::string why;
  const int fd = OpenLogFile(path, own, &why);
  if (fd >= 0) {
    UseFile(fd, path, own);
  } else {
    ChooseFile();
  }
}

void DefaultSink(const UzoLogEntry& e) VORNIC_REQUIRES(g_lock) {
  if (!g_fileChosen) ChooseFile();
  const std::string line = Line(e);
  if (g_fd < 0) {
    WriteOut(STDERR_FILENO, line, false);
    return;
  }
  WriteOut(g_fd, line, g_regular);
  if (!g_regular) return;
  g_fileBytes += line.size();
  if (g_fileBytes >= uzo::kLogFileRotateBytes) RotateFile();
}

void Deliver(const UzoLogEntry& e) VORNIC_REQUIRES(g_lock) {
  if (g_sink) {
    g_sink(e, g_context);
  } else {
    DefaultSink(e);
  }
}

// Whether the record's log point may write now; writes the count of what it
// left out in its last busy second first, when that second is over.
bool PointMayWrite(const UzoLogEntry& e) VORNIC_REQUIRES(g_lock) {
  const ULONGLONG now = Win32GetQueueClock();
  PointRate& rate = GetState().rates[PointKey(e.file, e.function, e.line)];
  if (rate.written == 0 || now - rate.secondStart >= 1000) {
    if (rate.leftOut > 0) {
      const std::u16string text = uzo::VFormatW(
          u"%u more records of this log point were left out (at most %u a second are written).",
          uzo::FormatArgs<unsigned long long, unsigned>(static_cast<unsigned long long>(rate.leftOut),
                                                        uzo::kLogRecordsPerPointPerSecond)
              .list());
      UzoLogEntry summary = e;
      summary.tag = u"";
      summary.text = text.c_str();
      Deliver(summary);
    }
    rate = PointRate();
    rate.secondStart = now;
  }
  if (rate.written >= uzo::kLogRecordsPerPointPerSecond) {
    ++rate.leftOut;
    return false;
  }
  ++rate.written;
  return true;
}

}  // namespace

void UzoLog_DoUzoLogVW(const tagLogObj* record, const char16_t* tag, const char16_t* format,
                       uzo::FormatArgList args) {
  if (record == nullptr) return;
  UzoLogEntry e;
  e.level = record->level;
  e.line = record->line;
  e.threadId = record->threadId;
  e.tickCount = record->tickCount;
  e.time = record->time;
  e.perfCounter = record->perfCounter;
  e.file = record->file ? record->file : u"";
  e.function = record->function ? record->function : u"";
  e.tag = tag ? tag : u"";
  vornic::MutexLock hold(g_lock);
  if (!PointMayWrite(e)) return;
  const std::u16string text = uzo::VFormatW(format, args);
  e.text = text.c_str();
  Deliver(e);
}

void UzoLog_SetFileForTesting(const char* path) {
  vornic::MutexLock hold(g_lock);
  CloseFile();
  GetState().testPathSet = path != nullptr;
  GetState().testPath = path != nullptr ? path : "";
}

void UzoLog_SetSink(UzoLogSink sink, void* context) {
  vornic::MutexLock hold(g_lock);
  g_sink = sink;
  g_context = context;
}

tagLogObj UzoLog_MakeRecord(int level, int line, const char16_t* file, const char16_t* function) {
  tagLogObj rec{};
  rec.level = level;
  rec.line = line;
  rec.threadId = GetCurrentThreadId();
  rec.tickCount = GetTickCount();
  rec.time = static_cast<int64_t>(std::time(nullptr));
  if (level >= uzo::kLogLevelTimed) {
    LARGE_INTEGER c;
    if (QueryPerformanceCounter(&c)) rec.perfCounter = c.QuadPart;
  }
  rec.file = file;
  rec.function = function;
  return rec;
}

int UzoAssert(const char16_t* text, const char16_t* file, int line) {
  const tagLogObj rec = UzoLog_MakeRecord(uzo::kLogLevelPoint, line, file, u"UzoAssert");
  UzoLog_DoUzoLogVW(&rec, u"Assert", u"%s (%s:%d)",
                    uzo::FormatArgs<const char16_t*, const char16_t*, int>(text, file, line).list());
  return 0;
}
