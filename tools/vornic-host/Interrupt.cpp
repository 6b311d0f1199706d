#include "Interrupt.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vornic_host {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<int> g_firstSignal{0};
std::atomic<bool> g_roomLeft{false};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt count must be usable in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "the flags must be usable in a signal handler");
// Whether standard output is a terminal, where a status line may stand
// unended; read before the handler is installed, never written after.
bool g_newLineFirst = false;

// What a forced end removes: written on the main thread while g_removeSet is
// false, read by the handler only once it is true.
char g_removeFile[PATH_MAX] = {};
char g_removeDir[PATH_MAX] = {};
std::atomic<bool> g_removeSet{false};

// Files the run made, removed at a forced end while still empty: a slot's
// path and identity are written while its descriptor is -1, and read by the
// handler only once the descriptor is set. The handler never uses the
// descriptor itself (only whether it is set): the main thread may close it
// meanwhile, and a descriptor number may then name another file.
struct MadeFile {
  std::atomic<int> fd{-1};
  char path[PATH_MAX] = {};
  dev_t dev = 0;
  ino_t ino = 0;
};
MadeFile g_made[2];

// Removes the file at path when it is the file of that device and inode, a
// regular file, and empty. Only calls that are safe in a signal handler.
void RemoveIfStillThatEmptyFile(const char* path, dev_t dev, ino_t ino) {
  struct stat named {};
  if (lstat(path, &named) != 0) return;
  if (S_ISREG(named.st_mode) && named.st_size == 0 && named.st_dev == dev && named.st_ino == ino) unlink(path);
}

// To standard error from the handler; the process ends either way, so a
// failed write changes nothing.
void Say(const char* text) {
  const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
}

// Only calls that are safe in a signal handler: write, unlink, rmdir,
// stat, fstat and _exit, no stdio (the main thread may hold its lock,
// blocked on a pipe nobody reads).
void OnInterrupt(int signal) {
  int first = 0;
  g_firstSignal.compare_exchange_strong(first, signal);
  if (g_interrupts.fetch_add(1) == 0) return;
  if (g_removeSet.load()) {
    unlink(g_removeFile);
    rmdir(g_removeDir);
  }
  for (MadeFile& made : g_made) {
    if (made.fd.load() >= 0) RemoveIfStillThatEmptyFile(made.path, made.dev, made.ino);
  }
  if (g_newLineFirst) Say("\n");
  Say(signal == SIGTERM ? "vornic-host: asked to end again (SIGTERM): ended at once ("
                        : "vornic-host: interrupted a second time: ended at once (");
  Say(g_roomLeft.load() ? "the room was left, but the video may lack its end).\n"
                        : "the room may not have been left, and the video may lack its end).\n");
  _exit(128 + signal);
}

}  // namespace

void InstallSignalHandlers() {
  signal(SIGPIPE, SIG_IGN);
  g_newLineFirst = isatty(STDOUT_FILENO) == 1;
  struct sigaction interrupt = {};
  interrupt.sa_handler = OnInterrupt;
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
}

bool Interrupted() { return g_interrupts.load() > 0; }

bool EndingAtOnce() { return g_interrupts.load() > 1; }

std::string InterruptedBy() {
  switch (g_firstSignal.load()) {
    case 0: return std::string();
    case SIGTERM: return "ended by SIGTERM";
    default: return "interrupted";
  }
}

std::string SecondSignal() { return g_firstSignal.load() == SIGTERM ? "a second SIGTERM or a Ctrl-C" : "a second Ctrl-C"; }

void NoteRoomLeft() { g_roomLeft.store(true); }

void RemoveAtForcedEnd(const std::string& file, const std::string& dir) {
  g_removeSet.store(false);
  if (file.empty() || file.size() >= sizeof g_removeFile || dir.size() >= sizeof g_removeDir) return;
  std::memcpy(g_removeFile, file.c_str(), file.size() + 1);
  std::memcpy(g_removeDir, dir.c_str(), dir.size() + 1);
  g_removeSet.store(true);
}

void RemoveAtForcedEndIfEmpty(int fd, const std::string& path) {
  struct stat held {};
  if (fd < 0 || path.size() >= PATH_MAX || fstat(fd, &held) != 0) return;
  for (MadeFile& made : g_made) {
    if (made.fd.load() >= 0) continue;
    std::memcpy(made.path, path.c_str(), path.size() + 1);
    made.dev = held.st_dev;
    made.ino = held.st_ino;
    made.fd.store(fd);
    return;
  }
}

void ForgetAtForcedEnd(int fd) {
  for (MadeFile& made : g_made) {
    if (made.fd.load() == fd) made.fd.store(-1);
  }
}

void RemoveIfStillEmpty(int fd, const char* path) {
  struct stat held {};
  if (fstat(fd, &held) == 0) RemoveIfStillThatEmptyFile(path, held.st_dev, held.st_ino);
}

}  // namespace vornic_host
