// A deadline for a test step that can only fail by hanging (a deadlock):
// while the watchdog lives, a thread of its own waits; if the step has not
// returned within the patience, it writes which step did not return to
// standard error and aborts the test program, in place of CTest's limit
// ending it later with nothing said.
//
// Guarantees: the destructor disarms and joins the watchdog's thread at
// once; the patience is one only a hang reaches on a loaded machine.
// Not guaranteed: a hang is reported by ending the whole program (a thread
// stuck in a deadlock cannot be unwound), so the cases after it do not run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "support/patience.h"

namespace vornic_test {

class Watchdog {
 public:
  // Longer than the tests' own patience, so that a step that waits for an
  // event inside it reports that wait's failure before the watchdog fires.
  static constexpr std::chrono::seconds kStepPatience = kPatience + std::chrono::seconds(30);

  explicit Watchdog(std::string step, std::chrono::seconds patience = kStepPatience)
      : step_(std::move(step)), thread_([this, patience] {
          std::unique_lock<std::mutex> hold(lock_);
          if (changed_.wait_for(hold, patience, [this] { return done_; })) return;
          std::fprintf(stderr, "Watchdog: %s did not return within %lld s; ending the test program.\n",
                       step_.c_str(), static_cast<long long>(patience.count()));
          std::fflush(stderr);
          std::abort();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  const std::string step_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace vornic_test
