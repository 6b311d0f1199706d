// Timers (SetTimer, KillTimer) and the layer's clock they and the times of
// messages are read on: the monotonic clock, or a virtual one that tests set
// and advance.
//
// A timer is an entry of its thread's queue (a TimerSet), under the state
// lock; it is due at its deadline, and retrieving it as WM_TIMER sets the
// next deadline one period after that retrieval (a late queue never sees a
// burst of WM_TIMER). Of the due timers the one with the earliest deadline
// comes first, the older of two with the same deadline first. The set keeps
// them in that order, so no operation of a queue walks its timers. Switching
// or advancing the clock wakes every queue, so that waits judge their
// deadlines again; switching keeps each timer's time left.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "WindowState.h"

namespace win32 {
namespace detail {
namespace {

ULONGLONG MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

// The clock as Win32GetQueueClock reads it, without the state lock: the
// virtual clock's time while it is on, else kMonotonic. Written with the lock
// held wherever the virtual clock changes, so it says what ClockNowLocked
// says. The base library's log reads the clock for every record, on any
// thread and in a forked child, where the state lock may have been copied
// held by a thread the child does not have.
constexpr ULONGLONG kMonotonic = ~ULONGLONG{0};
std::atomic<ULONGLONG> g_clockForReaders{kMonotonic};

void PublishClockLocked() VORNIC_REQUIRES(g_stateLock) {
  const State& s = GetState();
  g_clockForReaders.store(s.virtualClock ? s.virtualNow : kMonotonic, std::memory_order_release);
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
  return q->timers.Find(hwnd, id);
}

Timer* TimerSet::Find(HWND hwnd, UINT_PTR id) {
  auto it = byId_.find({hwnd, id});
  return it != byId_.end() ? &it->second : nullptr;
}

Timer* TimerSet::Set(HWND hwnd, UINT_PTR id, ULONGLONG deadline, uint64_t sequence) {
  auto [it, added] = byId_.try_emplace(std::make_pair(hwnd, id));
  Entry* e = &it->second;
  if (!added) {
    Reschedule(e, deadline, sequence);
    return e;
  }
  e->hwnd = hwnd;
  e->id = id;
  e->deadline = deadline;
  e->sequence = sequence;
  try {
    Place(e);
  } catch (...) {
    byId_.erase(it);
    throw;
  }
  return e;
}

// The hint end() makes the insertion O(1) when the slot goes last, as a
// timer armed from the clock's now mostly does.
void TimerSet::Place(Entry* e) {
  const Slot slot{e->deadline, e->sequence, e->hwnd, e};
  e->inDeadline = byDeadline_.insert(byDeadline_.end(), slot);
  try {
    e->inWindow = byWindow_.insert(byWindow_.end(), slot);
  } catch (...) {
    byDeadline_.erase(e->inDeadline);
    throw;
  }
}

void TimerSet::Reschedule(Timer* timer, ULONGLONG deadline, uint64_t sequence) {
  // The nodes move to their new places without being made again.
  Entry* e = static_cast<Entry*>(timer);
  auto inDeadline = byDeadline_.extract(e->inDeadline);
  auto inWindow = byWindow_.extract(e->inWindow);
  e->deadline = deadline;
  e->sequence = sequence;
  inDeadline.value().deadline = inWindow.value().deadline = deadline;
  inDeadline.value().sequence = inWindow.value().sequence = sequence;
  e->inDeadline = byDeadline_.insert(byDeadline_.end(), std::move(inDeadline));
  e->inWindow = byWindow_.insert(byWindow_.end(), std::move(inWindow));
}

void TimerSet::Remove(Timer* timer) {
  Entry* e = static_cast<Entry*>(timer);
  byDeadline_.erase(e->inDeadline);
  byWindow_.erase(e->inWindow);
  byId_.erase(std::make_pair(e->hwnd, e->id));
}

void TimerSet::RemoveWindow(HWND hwnd) {
  for (auto it = byWindow_.lower_bound(Slot{0, 0, hwnd, nullptr}); it != byWindow_.end() && it->hwnd == hwnd;) {
    Entry* e = static_cast<Entry*>(it->timer);
    byDeadline_.erase(e->inDeadline);
    it = byWindow_.erase(it);
    byId_.erase(std::make_pair(e->hwnd, e->id));
  }
}

Timer* TimerSet::First() { return byDeadline_.empty() ? nullptr : byDeadline_.begin()->timer; }

Timer* TimerSet::FirstOf(HWND hwnd) {
  auto it = byWindow_.lower_bound(Slot{0, 0, hwnd, nullptr});
  return it != byWindow_.end() && it->hwnd == hwnd ? it->timer : nullptr;
}

ULONGLONG TimerSet::EarliestDeadline() const {
  return byDeadline_.empty() ? kNoDeadline : byDeadline_.begin()->deadline;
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
  Timer* t = q->timers.Set(hwnd, id, ClockNowLocked() + elapse, s.nextTimerSequence++);
  t->period = elapse;
  t->proc = proc;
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
  q->timers.Remove(t);
  SyncDescriptorLocked(q);
  ClearEventIfIdleLocked(q);
  return TRUE;
}

ULONGLONG Win32GetQueueClock(void) {
  const ULONGLONG now = g_clockForReaders.load(std::memory_order_acquire);
  return now != kMonotonic ? now : MonotonicMs();
}

void Win32SetClockForTesting(BOOL virtualTime, ULONGLONG startMs) {
  {
    State& s = GetState();
    vornic::MutexLock hold(g_stateLock);
    ULONGLONG before = ClockNowLocked();
    s.virtualClock = virtualTime != FALSE;
    if (s.virtualClock) s.virtualNow = startMs;
    PublishClockLocked();
    ULONGLONG after = ClockNowLocked();
    for (Queue* q : s.queues) {
      q->timers.ReplaceDeadlines(
          [before, after](ULONGLONG deadline) { return after + (deadline > before ? deadline - before : 0); });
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
    PublishClockLocked();
    for (Queue* q : s.queues) WakeLocked(q);
  }
  CopyDataClockMoved(false);
  return TRUE;
}

}  // extern "C"
