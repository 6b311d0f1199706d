// A deadline for a test step that can only fail by hanging (a deadlock):
// while the watchdog lives, a thread of its own waits; if the step has not
// returned within the patience, it writes which step did not return to
// standard error and aborts the test program, in place of CTest's limit
// ending it later with nothing said.
//
// Guarantees: the destructor disarms and joins the watchdog's thread at
// once; the patience is one only a hang reaches on a loaded machine. A step
// made of rounds (each bounded, but their number makes the whole long on a
// slow machine) renews the patience at each round, so that the bound stays
// one round's and never the sum of them.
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
          for (;;) {
            const unsigned renewed = renewals_;
            if (!changed_.wait_for(hold, patience, [&] { return done_ || renewals_ != renewed; })) break;
            if (done_) return;
          }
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

  // The step's next round begins: the whole patience again from now. Takes
  // no allocation and starts no thread (a round may fork right after).
  void Renew() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++renewals_;
    }
    changed_.notify_all();
  }

 private:
  const std::string step_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  unsigned renewals_ = 0;
  std::thread thread_;
};

}  // namespace vornic_test
