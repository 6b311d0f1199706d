// When a loaded machine held the test's threads up: a thread of its own
// wakes every few milliseconds (doing the watcher's work, when it has any)
// and keeps each stretch in which it woke more than kLateMs late, so that a
// test whose bound a held-up machine stretches allows for exactly what it
// measured.
//
// Guarantees: the constructor returns once the thread runs; `each` (may be
// empty) is called on that thread at every wake with its time; Stop (or the
// destructor) joins the thread. Spans() is safe from any thread.
// Not guaranteed: that a hold-up of another thread or process (a server's)
// shows here; a loaded machine holds them alike, but not at the same moments.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vornic_test {

class HoldUps {
 public:
  using Clock = std::chrono::steady_clock;
  using Span = std::pair<Clock::time_point, Clock::time_point>;
  static constexpr int kEveryMs = 5;
  // A wake this much later than asked is a hold-up.
  static constexpr int kLateMs = 50;

  explicit HoldUps(std::function<void(Clock::time_point)> each = {});
  ~HoldUps() { Stop(); }
  HoldUps(const HoldUps&) = delete;
  HoldUps& operator=(const HoldUps&) = delete;

  void Stop();
  // The stretches the thread was held up, in order.
  std::vector<Span> Spans() const;
  // How long they last in all (ms).
  int64_t TotalMs() const;

 private:
  void Run();

  const std::function<void(Clock::time_point)> each_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<Span> spans_;  // guarded by lock_
  std::thread thread_;
};

// Of stretches of a stream's time (from, to ms, in order of their start),
// how long lies within from..to, counting what began up to reachMs before
// `from` (a delay a hold-up caused outlasts it).
int64_t HeldWithin(const std::vector<std::pair<int64_t, int64_t>>& held, int64_t from, int64_t to,
                   int64_t reachMs = 3000);

// How many stretches of spanMs, one after another, fit within from..to
// where none of the hold-ups (stretches of a stream's time, in order of
// their start) lies: what a measure that a hold-up spoils (one that needs
// spanMs undisturbed) had to work with.
int64_t ClearStretches(const std::vector<std::pair<int64_t, int64_t>>& held, int64_t from, int64_t to,
                       int64_t spanMs);

// A test's bounds as its hold-ups (stretches of its stream's time, in order
// of their start) widen them: Widen gives the bound and what of the
// hold-ups lies within from..to (HeldWithin), exactly what was measured.
// Where the hold-ups exceed the bound itself, that check measured the
// machine, not the code: each is kept, and a test ends with
//   if (allowance.Exceeded()) GTEST_SKIP() << allowance.Report();
// after its checks, so that such a run is told as skipped with the
// figures, never as a pass (a check that failed beyond even that still
// fails it).
// The test's thread only.
class HeldAllowance {
 public:
  explicit HeldAllowance(std::vector<std::pair<int64_t, int64_t>> held = {}) : held_(std::move(held)) {}
  void Set(std::vector<std::pair<int64_t, int64_t>> held) { held_ = std::move(held); }
  const std::vector<std::pair<int64_t, int64_t>>& held() const { return held_; }
  int64_t Widen(int64_t boundMs, int64_t from, int64_t to, int64_t reachMs = 3000);
  // A check the machine's hold-ups took over, for Report: `what` says
  // which.
  void Exceed(const std::string& what);
  bool Exceeded() const { return !exceeded_.empty(); }
  std::string Report() const;

 private:
  std::vector<std::pair<int64_t, int64_t>> held_;
  std::vector<std::string> exceeded_;
};

}  // namespace vornic_test
