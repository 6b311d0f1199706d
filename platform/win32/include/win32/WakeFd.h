// The wake-up descriptor of a poll or epoll loop: an eventfd that any thread
// signals to wake the loop, and that the loop's thread drains.
//
// Guarantees: Signal never blocks and never fails for a valid descriptor (a
// counter already at its limit is already readable, which is all a waker
// needs); Drain makes the descriptor unreadable until the next Signal unless
// a Signal comes in between. Both retry interrupted calls. Nothing here
// closes the descriptor: its owner does, after its loop has ended.
//
// Header-only, so that the Win32 layer, the stand-ins of the closed libraries
// and the fake servers share it without linking anything.
#pragma once

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace win32 {

// A new non-blocking, close-on-exec wake descriptor; -1 when none can be made.
inline int OpenWakeFd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

inline void SignalWakeFd(int fd) {
  uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

inline void DrainWakeFd(int fd) {
  uint64_t value = 0;
  while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace win32
