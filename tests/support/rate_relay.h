// A link slower than the stream, on loopback: a TCP relay on 127.0.0.1 that
// passes each connection it accepts on to a server (127.0.0.1:serverPort),
// the client's bytes at most at a rate of the test's (a token bucket), the
// server's unlimited. Its sockets' buffers are small (the client's side
// about a tenth of a second of the rate, set again when it changes, and a
// few kilobytes while unlimited, so that a link that falls holds no more),
// so that a sender
// feels the rate at once, as behind a slow uplink, instead of filling the
// relay's buffers first, which acknowledge what they hold as if the link
// had taken it.
//
// A server slow to answer, on loopback: with HoldFirstAnswer, the server's
// first bytes on each connection (its answer to the client's handshake) are
// held that long before they are passed on, the rest of its bytes after
// them, so that the client meets a server that takes that long to answer.
//
// Guarantees: Start returns once the relay listens (or false with a reason);
// SetRate takes effect within a few milliseconds, from any thread;
// HoldFirstAnswer for every connection accepted after it; Stop
// closes every connection and the listener and joins the relay's thread, and
// the destructor stops a relay still running, so no test leaves one behind.
// A connection either side closes is closed on the other side too.
//
// Not guaranteed: a rate exact over less than half a second (the bucket
// holds 250 ms of bytes, so that a late turn of the relay's thread costs the
// link nothing, and the kernel's small buffers a few kilobytes more).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vornic_test {

class RateRelay {
 public:
  // bytesPerSecond: the client's rate; 0 passes it unlimited.
  RateRelay(uint16_t serverPort, uint64_t bytesPerSecond);
  ~RateRelay();
  RateRelay(const RateRelay&) = delete;
  RateRelay& operator=(const RateRelay&) = delete;

  bool Start(std::string* reason);
  void Stop();
  void SetRate(uint64_t bytesPerSecond) { rate_.store(bytesPerSecond); }
  // The server's first bytes on a connection reach the client `ms` after
  // the relay read them (0: at once, the default).
  void HoldFirstAnswer(int64_t ms) { holdFirstAnswerMs_.store(ms); }
  uint16_t port() const { return port_; }
  // For a failure's message: the longest the relay's thread went between
  // two turns, and the longest the client's bytes waited for the server to
  // take them (ms), so that a test tells a stall of the relay or the server
  // from one of the sender.
  std::string Stalls() const;
  // When the link passed nothing for longer than its bucket holds (kBurstMs)
  // although the rate allowed it: the relay's thread held up (a loaded
  // machine), or the server taking none of what waited; and, however short,
  // the part of the rate lost while the client's bytes waited (a relay
  // running late a turn after another passes no more than its small buffer
  // a turn). From when to when, in the order they ended; they may overlap.
  using Span = std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>;
  std::vector<Span> HeldUp() const;
  // The longest the link held the client back without a break (ms): bytes
  // of the client's waited in its socket at every turn of the relay. A
  // client that sends less than the rate on the whole (as a loaded machine
  // that produces less does) is held back only while a burst passes. A
  // turn of the relay's held up for longer than its bucket holds breaks
  // the stretch: the relay, not the link, held the client back then.
  int64_t LongestLimitedMs() const { return longestLimitedMs_.load(); }
  // Those stretches of the link holding the client back that lasted
  // kLimitedSpanMs or more, each from its first turn to its last, in the
  // order they ended (a stretch still going on at the stop included), so
  // that a test tells what of them a loaded machine held up.
  static constexpr int64_t kLimitedSpanMs = 500;
  std::vector<Span> LimitedSpans() const;

 private:
  void Run();

  const uint16_t serverPort_;
  std::atomic<uint64_t> rate_;
  std::atomic<int64_t> holdFirstAnswerMs_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> longestTurnMs_{0};
  std::atomic<int64_t> longestServerWaitMs_{0};
  std::atomic<int64_t> longestLimitedMs_{0};
  mutable std::mutex heldLock_;
  std::vector<Span> held_;     // guarded by heldLock_
  std::vector<Span> limited_;  // guarded by heldLock_
  int listener_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;  // Stop wakes the thread's poll
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace vornic_test
