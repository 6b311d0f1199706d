/*
 * Runs a waking thread that records the stretches in which it woke late, plus helpers that measure
 * such stretches, as millisecond pairs, against a test's checked interval. HeldAllowance widens
 * bounds by those measures and collects the checks they exceed.
 */
#include "support/hold_ups.h"

#include <algorithm>

namespace vornic_test {

HoldUps::HoldUps(std::function<void(Clock::time_point)> each) : each_(std::move(each)) {
  thread_ = std::thread(&HoldUps::Run, this);
}

void HoldUps::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  thread_.join();
}

void HoldUps::Run() {
  // due starts at now, so the first wake is never late. With kEveryMs 5, a wake 60 ms after due
  // exceeds kLateMs and records a span due..now of 60 ms.
  Clock::time_point due = Clock::now();
  while (!stop_.load()) {
    const Clock::time_point now = Clock::now();
    if (now - due > std::chrono::milliseconds(kLateMs)) {
      std::lock_guard<std::mutex> hold(lock_);
      spans_.emplace_back(due, now);
    }
    if (each_) each_(now);
    due = now + std::chrono::milliseconds(kEveryMs);
    std::this_thread::sleep_until(due);
  }
}

std::vector<HoldUps::Span> HoldUps::Spans() const {
  std::lock_guard<std::mutex> hold(lock_);
  return spans_;
}

int64_t HoldUps::TotalMs() const {
  int64_t total = 0;
  for (const Span& h : Spans()) total += std::chrono::duration_cast<std::chrono::milliseconds>(h.second - h.first).count();
  return total;
}

int64_t HeldWithin(const std::vector<std::pair<int64_t, int64_t>>& held, int64_t from, int64_t to, int64_t reachMs) {
  int64_t total = 0, coveredTo = INT64_MIN;
  for (const auto& h : held) {  // in order of their start
    // Each hold-up is clipped to from-reachMs..to and starts no earlier than what is already
    // counted, so overlaps count once. From 1000 to 2000 with held (500,1200) and (1100,1300):
    // 700, then 1200..1300 adds 100, giving 800.
    const int64_t begin = std::max({h.first, from - reachMs, coveredTo});
    const int64_t end = std::min(h.second, to);
    if (end > begin) total += end - begin;
    coveredTo = std::max(coveredTo, end);
  }
  return total;
}

int64_t ClearStretches(const std::vector<std::pair<int64_t, int64_t>>& held, int64_t from, int64_t to,
                       int64_t spanMs) {
  int64_t count = 0, clearFrom = from;
  for (const auto& h : held) {
    if (h.second <= clearFrom) continue;
    if (h.first >= to) break;
    // Whole spans are counted in each clear gap before a hold-up, and counting resumes at its end.
    // From 0 to 1000, spanMs 300, hold-up 400..500: 400/300 gives 1, then 500/300 gives 1, so 2.
    count += std::max<int64_t>(0, h.first - clearFrom) / spanMs;
    clearFrom = h.second;
  }
  return count + std::max<int64_t>(0, to - clearFrom) / spanMs;
}

int64_t HeldAllowance::Widen(int64_t boundMs, int64_t from, int64_t to, int64_t reachMs) {
  const int64_t held = HeldWithin(held_, from, to, reachMs);
  if (held > boundMs) {
    Exceed("a bound of " + std::to_string(boundMs) + " ms from " + std::to_string(from) + " to " +
           std::to_string(to) + " ms of the stream, held up for " + std::to_string(held) + " ms");
  }
  return boundMs + held;
}

void HeldAllowance::Exceed(const std::string& what) { exceeded_.push_back(what); }

std::string HeldAllowance::Report() const {
  std::string out = "the machine held the test up for longer than what it checks (" +
                    std::to_string(exceeded_.size()) + " checks): ";
  // The first few say enough.
  for (size_t i = 0; i < exceeded_.size() && i < 5; ++i) out += (i ? "; " : "") + exceeded_[i];
  return out;
}

}  // namespace vornic_test
