// COwnerThread: the thread an object belongs to, and a check at its entry
// points that they are called there.
//
// Guarantees:
// - The first IsCurrent() binds the object to the calling thread; from then
//   on IsCurrent() is true on that thread only.
// - VORNIC_CHECK_OWNER_THREAD(owner) at the top of an entry point stops the
//   program with a message naming the function and both threads when it is
//   called on another thread, in builds with VORNIC_THREAD_CHECKS (every
//   build but Release); in a Release build it is nothing at all.
// Thread: IsCurrent() may be called from any thread.
// Not guaranteed: the check catches a call on the wrong thread when it
// happens; it does not find one that never runs in a test, and it does not
// order anything (that is what the object's locks or its one thread do).
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "win32/win32.h"

namespace vornic {

class COwnerThread {
 public:
  bool IsCurrent() const {
    DWORD self = GetCurrentThreadId();
    DWORD owner = m_owner.load(std::memory_order_relaxed);
    if (owner == 0 &&
        m_owner.compare_exchange_strong(owner, self, std::memory_order_relaxed)) {
      return true;
    }
    return owner == self;
  }
  DWORD Owner() const { return m_owner.load(std::memory_order_relaxed); }

 private:
  mutable std::atomic<DWORD> m_owner{0};
};

[[noreturn]] inline void OwnerThreadViolated(const char* function, DWORD owner) {
  std::fprintf(stderr, "vornic: %s called on thread %u; it belongs to thread %u\n", function,
               static_cast<unsigned>(GetCurrentThreadId()), static_cast<unsigned>(owner));
  std::abort();
}

}  // namespace vornic

#if defined(VORNIC_THREAD_CHECKS)
#define VORNIC_CHECK_OWNER_THREAD(owner)                                    \
  do {                                                                      \
    if (!(owner).IsCurrent()) {                                             \
      ::vornic::OwnerThreadViolated(__PRETTY_FUNCTION__, (owner).Owner()); \
    }                                                                       \
  } while (0)
#else
#define VORNIC_CHECK_OWNER_THREAD(owner) \
  do {                                   \
  } while (0)
#endif
