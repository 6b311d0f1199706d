/*
 * Starts the program with posix_spawn, with a pipe on its standard output, then reads the pipe
 * with poll until end of output, the deadline or the byte cap, whichever comes first. Reading and
 * reaping share one deadline. Only when the child closed its output (kComplete) does Reap keep
 * waiting for it until that deadline. Otherwise Reap is given the current time, so a child still
 * running is killed at once.
 */
#include "MACReaderEx/ChildOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds and clamps a passed deadline to 0, so poll never gets a
// negative, endless timeout; 4.7 ms left gives 4.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the child until the deadline, then kills it; always reaps it.
void Reap(pid_t child, Clock::time_point deadline) {
  for (;;) {
    // With WNOHANG this returns 0 while the child runs and its pid once reaped. An error other
    // than EINTR also ends the wait.
    pid_t r = waitpid(child, nullptr, WNOHANG);
    if (r == child || (r < 0 && errno != EINTR)) return;
    if (r == 0 && MillisecondsLeft(deadline) == 0) break;
    // A poll on no descriptors serves as a 5 ms sleep between checks.
    if (r == 0) poll(nullptr, 0, 5);
  }
  // SIGKILL cannot be caught, so the blocking wait after it returns; it is retried only on EINTR.
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ChildOutputResult RunProgramForOutput(const char* path, const char* const* argv, int timeoutMs,
                                      size_t maxBytes, std::string* out) {
  out->clear();
  // posix_spawn does not search PATH, so only an absolute path is taken. *out is already empty for
  // kNotStarted.
  if (path == nullptr || path[0] != '/' || argv == nullptr || argv[0] == nullptr) {
    return ChildOutputResult::kNotStarted;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return ChildOutputResult::kNotStarted;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptors 0 and 2 become /dev/null and 1 becomes the pipe's write end.
  // closefrom_np then closes everything from 3 up, including both original pipe ends.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  static const char* const kEnvironment[] = {"LC_ALL=C", nullptr};

  pid_t child = -1;
  int spawned = posix_spawn(&child, path, &actions, nullptr, const_cast<char* const*>(argv),
                            const_cast<char* const*>(kEnvironment));
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed too: while this process holds it open, read never sees
  // end of file.
  close(pipeFds[1]);  // reading ends when the child's copy is closed
  if (spawned != 0) {
    close(pipeFds[0]);
    return ChildOutputResult::kNotStarted;
  }

  // A timeout of 0 or less puts the deadline at now. poll then returns at once, and only output
  // already waiting is read.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  ChildOutputResult result = ChildOutputResult::kCut;
  char chunk[1024];
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    int ready = poll(&p, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // deadline passed (or poll failed)
    ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = n == 0 ? ChildOutputResult::kComplete : ChildOutputResult::kCut;
      break;
    }
    // out->size() never exceeds maxBytes, so room cannot wrap. With maxBytes 1500, after one
    // 1024-byte chunk room is 476: a second full chunk keeps 476 bytes and ends with kCut.
    size_t room = maxBytes - out->size();
    if (static_cast<size_t>(n) > room) {
      out->append(chunk, room);
      break;  // more than we keep: the rest is not read
    }
    out->append(chunk, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  Reap(child, result == ChildOutputResult::kComplete ? deadline : Clock::now());
  return result;
}
