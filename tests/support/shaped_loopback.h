// A link of the test's own, shaped by the kernel: the test program moves
// into a network namespace of its own, with its loopback device up (an
// Ethernet's MTU, so that a queue of a few kilobytes holds whole packets),
// and the loopback's queue is given a rate (the kernel's token bucket, tc
// tbf). A stream to a server on 127.0.0.1 then meets
// a real bottleneck: a queue its TCP sees as unacknowledged bytes and that
// the server acknowledges only once they came through, whatever the
// sender's writes look like, and a loaded machine's scheduling does not
// change the rate (a relay in user space acknowledges what its socket
// buffers take, and passes on when its thread runs).
//
// Guarantees: Enter moves the calling thread, and every thread and process
// it starts from then on (servers, the engine's threads, host programs),
// into the namespace, once per process; a later call says whether that
// worked. SetRate takes effect before it returns, for every packet queued
// from then on. Every call fails with a reason rather than leave the link
// other than asked.
//
// Not guaranteed: a namespace without CAP_SYS_ADMIN and CAP_NET_ADMIN (a
// user other than root), or a kernel without the tbf queue (and htb, for
// SetRateTo): Enter or the call then fails and says why. Threads started
// before Enter stay where they were. With SetRate the loopback carries both
// directions, so the server's acknowledgements share the rate (a few
// hundred bytes a second), and so does every other connection on it (a
// host program's own servers); SetRateTo gives the rate to one server's
// uplink alone.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vornic_test {

class ShapedLoopback {
 public:
  // Moves this process's further work into a namespace of its own (once);
  // false, with a reason, when that cannot be done here.
  static bool Enter(std::string* reason);
  // The loopback takes `bytesPerSecond` (0: as fast as it can), its queue
  // holding `queueMs` of that rate at most (more is dropped, as a
  // modem's full queue drops it).
  static bool SetRate(uint64_t bytesPerSecond, std::string* reason, int64_t queueMs = 2000);
  // As SetRate, for the packets sent to `port` on the loopback alone (a
  // stream's uplink to its server): the server's acknowledgements and every
  // other connection pass as fast as the loopback can (up to 10 Gbit/s), as
  // a streamer's downlink and other traffic are not the uplink's bottleneck.
  // SetRate(0) ends it too.
  static bool SetRateTo(uint16_t port, uint64_t bytesPerSecond, std::string* reason, int64_t queueMs = 2000);
  // What an uplink of `bytesPerSecond` (SetRateTo) carries, as a receiver
  // takes it: the bytes a second a TCP connection on 127.0.0.1 gets through
  // such an uplink of its own, written to without a break for `ms` (the
  // headers of its packets are what the link carries less). The loopback is
  // left unshaped. False with a reason when that could not be done.
  static bool Carried(uint64_t bytesPerSecond, int64_t ms, double* carried, std::string* reason);
};

// A test on the shaped loopback: it moves the program into the namespace
// (once; the program's later tests stay there) and leaves the loopback
// unshaped behind it. Skipped for a user other than root.
class ShapedLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "a link shaped by the kernel needs root (a network namespace, tc)";
    }
    std::string reason;
    ASSERT_TRUE(ShapedLoopback::Enter(&reason)) << reason;
  }
  void TearDown() override {
    std::string reason;
    if (geteuid() == 0) {
      EXPECT_TRUE(ShapedLoopback::SetRate(0, &reason)) << reason;
    }
  }
};

}  // namespace vornic_test
