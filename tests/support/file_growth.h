// When the bytes of a growing file arrived: a thread of its own (a HoldUps
// watcher) reads the file's size every few milliseconds and keeps each
// change with its time, so that a test tells when a server that writes what
// it receives (nginx's recording) had received each packet, and so how late
// it arrived.
//
// Guarantees: the constructor returns once the thread runs; the file may
// appear later (its size is 0 until then). Reached() is the first sample at
// which the file held at least that many bytes, so a packet arrived no later
// than it; a sample comes at most HoldUps::kEveryMs after the size changed,
// unless the watcher's thread was held up (a loaded machine), and those stretches
// are kept (HeldUp), so a test allows for exactly them. Stop (or the
// destructor) joins the thread and takes a last sample.
//
// Not guaranteed: what a writer buffers before it writes (nginx writes
// each packet of a recording as it takes it).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/hold_ups.h"

namespace vornic_test {

class FileGrowth {
 public:
  using Clock = std::chrono::steady_clock;
  using Span = std::pair<Clock::time_point, Clock::time_point>;

  explicit FileGrowth(std::string path);
  ~FileGrowth() { Stop(); }
  FileGrowth(const FileGrowth&) = delete;
  FileGrowth& operator=(const FileGrowth&) = delete;

  void Stop();
  // The first sample at which the file held `bytes` bytes or more;
  // Clock::time_point::max() when it never did.
  Clock::time_point Reached(uint64_t bytes) const;
  // The stretches the watcher's thread was held up, in order.
  std::vector<Span> HeldUp() const { return watch_.Spans(); }
  // How long they last in all (ms).
  int64_t HeldUpMs() const { return watch_.TotalMs(); }
  // The stretches of more than `ms` milliseconds between two changes of
  // the file's size (from its first byte to its last), in order.
  std::vector<Span> StillFor(int ms) const;
  // When the file got its first byte; Clock::time_point::max() while empty.
  Clock::time_point FirstByte() const { return Reached(1); }

 private:
  // Keeps the file's size at `now` when it changed.
  void Sample(Clock::time_point now);

  const std::string path_;
  mutable std::mutex lock_;
  std::vector<std::pair<Clock::time_point, uint64_t>> sizes_;  // guarded by lock_; each change
  HoldUps watch_;  // last: its thread samples the file, so it starts once the rest is made
};

}  // namespace vornic_test
