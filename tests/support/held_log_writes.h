// Holds the writes of the base library's log writer thread, as a file system
// that stopped answering would: while a HeldLogWrites lives, every write of
// the writer waits until the gate opens (WriteGate::Open) or the object goes
// away, which opens the gate and restores write(2). Header-only, so that
// tests which link the base library can use it without the support library
// depending on it.
//
// Guarantees: the gate is never destroyed, so a writer still waiting on it
// while the process exits waits on a live gate; WaitForWrites counts every
// write the writer began through the gate, held or not.
// Not guaranteed: one HeldLogWrites at a time; writes begun after it went
// away are not counted.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "support/patience.h"
#include "uzo/UzoLog.h"

namespace vornic_test {

class WriteGate {
 public:
  static WriteGate& Get() {
    static WriteGate* const gate = new WriteGate();
    return *gate;
  }
  // The write the log's writer calls in place of write(2).
  static ssize_t Write(int fd, const void* data, size_t bytes) {
    WriteGate& gate = Get();
    {
      std::unique_lock<std::mutex> hold(gate.lock_);
      ++gate.entered_;
      gate.changed_.notify_all();
      gate.changed_.wait(hold, [&] { return gate.open_; });
    }
    return write(fd, data, bytes);
  }
  // Holds the writes from now on, and counts them afresh.
  void Close() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
    entered_ = 0;
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // Whether the writer has come to its count-th write within the patience.
  bool WaitForWrites(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kPatience, [&] { return entered_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  int entered_ = 0;
};

class HeldLogWrites {
 public:
  HeldLogWrites() {
    WriteGate::Get().Close();
    UzoLog_SetWriteForTesting(&WriteGate::Write);
  }
  ~HeldLogWrites() {
    WriteGate::Get().Open();
    UzoLog_SetWriteForTesting(nullptr);
  }
  HeldLogWrites(const HeldLogWrites&) = delete;
  HeldLogWrites& operator=(const HeldLogWrites&) = delete;
};

}  // namespace vornic_test
