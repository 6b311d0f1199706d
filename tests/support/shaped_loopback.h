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
// user other than root), or a kernel without the tbf queue: Enter then
// fails and says why (SetRate, for the queue). Threads started before Enter stay where
// they were. The loopback carries both directions, so the server's
// acknowledgements share the rate (a few hundred bytes a second).
#pragma once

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
  // What the link carries as it is now, as a receiver takes it: the bytes a
  // second a TCP connection on 127.0.0.1 gets through it, written to
  // without a break for `ms` (the headers of its packets, and its
  // acknowledgements on the way back, are what the link carries less);
  // false with a reason when the connection could not be made.
  static bool Carried(int64_t ms, double* bytesPerSecond, std::string* reason);
};

}  // namespace vornic_test
