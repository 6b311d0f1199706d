// The one bound of the tests' waits for an event on a real clock (a frame,
// an answer, a thread's start): long enough that only a hang reaches it on a
// machine loaded several times over (sanitizers, every core busy), so that it
// turns a hang into a failure and never measures speed.
#pragma once

#include <chrono>
#include <thread>

namespace vornic_test {

constexpr std::chrono::seconds kPatience{90};
// The same bound in milliseconds, for hooks and calls that take a number.
constexpr int kPatienceMs = static_cast<int>(std::chrono::milliseconds(kPatience).count());

// For state another thread changes without telling the test (no queue to
// pump, nothing to wait on): checks done() every millisecond until it holds;
// false once the patience ran out.
template <class Done>
bool WaitUntil(Done done) {
  const auto giveUp = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vornic_test
