// The registry of the media engine's threads that may be left behind
// (mediaengine/LeftBehind.h), across fork: a child never inherits its lock
// held by a thread it does not have. (That a child's exit neither waits for
// its parent's threads nor names them: engine_test's EngineExit cases.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "mediaengine/LeftBehind.h"
#include "support/run_program.h"

namespace {

TEST(LeftBehind, AChildForkedWhileAnotherThreadUsesTheRegistryCanUseItToo) {
  // Another thread tracks and forgets threads without pause, holding the
  // registry's lock much of the time; each child takes that lock once and
  // exits. A child that inherited the lock held would wait for ever.
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) mediaengine::ForgetThread(mediaengine::TrackThread());
  });
  constexpr int kForks = 200;
  int ended = 0;
  for (int i = 0; i < kForks && ended == i; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      mediaengine::ForgetThread(mediaengine::TrackThread());
      _exit(0);
    }
    ASSERT_GT(child, 0);
    const bool exited = vornic_test::WaitForExitOrKill(child);
    int status = 0;
    waitpid(child, &status, 0);
    if (exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++ended;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(ended, kForks) << "a child waited for the registry's lock";
}

}  // namespace
