// Timers (SetTimer, KillTimer) and the layer's clock they and the times of
// messages are read on: the monotonic clock, or a virtual one that tests set
// and advance.
//
// A timer is an entry of its thread's queue, under the state lock; it is
// due at its deadline, and retrieving it as WM_TIMER sets the next deadline
// one period after that retrieval (a late queue never sees a burst of
// WM_TIMER). Of the due timers the one with the earliest deadline comes
// first, the older of two with the same deadline first. Switching or
// advancing the clock wakes every queue, so that waits judge their deadlines
// again; switching keeps each timer's time left.
#include <time.h>

#include <algorithm>

#include "WindowState.h"

namespace win32 {
namespace detail {
namespace {

ULONGLONG MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}
}  // namespace

// The time stamp of a posted message: the coarse monotonic clock, which
// costs no more than a memory read (a precise read cost more than a whole
// message). It has the tick count's few-millisecond resolution and is never
// ahead of GetTickCount.
ULONGLONG MessageTimeLocked() VORNIC_REQUIRES(g_stateLock) {
  State& s = GetState();
  if (s.virtualClock) return s.virtualNow;
  struct timespec ts {};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return MonotonicMs();
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

ULONGLONG ClockNowLocked() {
  State& s = GetState();
  return s.virtualClock ? s.virtualNow : MonotonicMs();
}

Timer* FindTimerLocked(Queue* q, HWND hwnd, UINT_PTR id) VORNIC_REQUIRES(g_stateLock) {
  for (Timer& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id) return &t;
  }
  return nullptr;
}
}  // namespace detail
}  // namespace win32

using namespace win32::detail;

extern "C" {

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  Queue* q = CurrentQueueOrCreate();
  State& s = GetState();
  vornic::MutexLock hold(g_stateLock);
  if (hwnd != 0) {
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->owner != q) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  } else if (id == 0 || FindTimerLocked(q, 0, id) == nullptr) {
    do {
      id = s.nextThreadTimerId++;
    } while (id == 0 || FindTimerLocked(q, 0, id) != nullptr);
  }
  elapse = std::min(std::max(elapse, USER_TIMER_MINIMUM), USER_TIMER_MAXIMUM);
  Timer* t = FindTimerLocked(q, hwnd, id);
  if (t == nullptr) {
    q->timers.emplace_back();
    t = &q->timers.back();
    t->hwnd = hwnd;
    t->id = id;
  }
  t->period = elapse;
  t->proc = proc;
  t->deadline = ClockNowLocked() + elapse;
  t->sequence = s.nextTimerSequence++;
  SyncDescriptorLocked(q);
  return hwnd != 0 && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Queue* q = CurrentQueue();
  vornic::MutexLock hold(g_stateLock);
  if (hwnd != 0) {
    Window* w = FindWindowOrFailLocked(hwnd);
    if (w == nullptr) return FALSE;
    if (w->owner != q) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  Timer* t = q != nullptr ? FindTimerLocked(q, hwnd, id) : nullptr;
  if (t == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(q->timers.begin() + (t - q->timers.data()));
  SyncDescriptorLocked(q);
  ClearEventIfIdleLocked(q);
  return TRUE;
}

ULONGLONG Win32GetQueueClock(void) {
  vornic::MutexLock hold(g_stateLock);
  return ClockNowLocked();
}

void Win32SetClockForTesting(BOOL virtualTime, ULONGLONG startMs) {
  {
    State& s = GetState();
    vornic::MutexLock hold(g_stateLock);
    ULONGLONG before = ClockNowLocked();
    s.virtualClock = virtualTime != FALSE;
    if (s.virtualClock) s.virtualNow = startMs;
    ULONGLONG after = ClockNowLocked();
    for (Queue* q : s.queues) {
      for (Timer& t : q->timers) t.deadline = after + (t.deadline > before ? t.deadline - before : 0);
      WakeLocked(q);
    }
  }
  CopyDataClockMoved(true);
}

BOOL Win32AdvanceClockForTesting(ULONGLONG ms) {
  {
    State& s = GetState();
    vornic::MutexLock hold(g_stateLock);
    if (!s.virtualClock) return FALSE;
    s.virtualNow += ms;
    for (Queue* q : s.queues) WakeLocked(q);
  }
  CopyDataClockMoved(false);
  return TRUE;
}

}  // extern "C"
