// Per-thread message queues: posting, retrieval and dispatch, the waits of
// a queue's thread and the host's descriptor. Messages sent between threads
// (SentMessages.cpp) and timers (Timers.cpp) are queued here too.
//
// Everything is changed under the one state lock, but the owner thread takes
// a posted message, and sees its queue empty, without it (LookWithoutLock):
// the posted messages are a ring with one writer at a time (posters hold the
// lock) and one reader (the owner), and two flags that posters and senders
// keep up to date under the lock tell the owner when something else (a sent
// message first of all) needs the lock's look.
//
// Waiting uses the queue's condition variable under the one state lock, so a
// wake-up is never lost between a check and a wait; a thread with
// connections of other processes to watch (or a reply to wait for) waits in
// poll() instead, on a wake descriptor that wakers signal under the same
// lock. The host's descriptor is an epoll set of an eventfd (signalled when
// work is queued, cleared when a retrieval finds nothing), a timerfd (armed
// at the earliest timer deadline on the monotonic clock; unused in virtual
// time, where advancing the clock signals the eventfd instead) and the
// thread's connection set, so a host that polls only that descriptor sees
// every request of another process.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <type_traits>

#include "WindowState.h"
#include "win32/WakeFd.h"

namespace win32 {
namespace detail {
namespace {

constexpr size_t kMaxPosted = 10000;
constexpr HWND kThreadMessagesOnly = static_cast<HWND>(-1);

thread_local Queue* t_queue = nullptr;

void ReleaseQueue(Queue* queue) VORNIC_EXCLUDES(g_stateLock);

// Removes the thread's queue when the thread ends.
struct QueueHolder {
  std::unique_ptr<Queue> queue;
  ~QueueHolder() {
    if (queue) ReleaseQueue(queue.get());
    t_queue = nullptr;
  }
};
thread_local QueueHolder t_holder;

ULONGLONG EarliestDeadlineLocked(const Queue* q) VORNIC_REQUIRES(g_stateLock) { return q->timers.EarliestDeadline(); }

// Work that the eventfd stands for (in monotonic time the timerfd stands for
// timers).
bool HasEventWorkLocked(const Queue* q) VORNIC_REQUIRES(g_stateLock) {
  if (!q->posted.Empty() || !q->sent.empty() || q->quit) return true;
  State& s = GetState();
  return s.virtualClock && EarliestDeadlineLocked(q) <= s.virtualNow;
}

void ArmTimerFdLocked(Queue* q, ULONGLONG deadline) VORNIC_REQUIRES(g_stateLock) {
  struct itimerspec spec {};
  if (deadline != kNoDeadline) {
    spec.it_value.tv_sec = static_cast<time_t>(deadline / 1000u);
    spec.it_value.tv_nsec = static_cast<long>(deadline % 1000u) * 1000000L;
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;  // 0 would disarm
  }
  timerfd_settime(q->timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
  q->armedDeadline = deadline;
}

void ReleaseQueue(Queue* q) VORNIC_EXCLUDES(g_stateLock) {
  State& s = GetState();
  std::vector<DroppedMessage> dropped;
  {
    vornic::MutexLock hold(g_stateLock);
    // The posted messages still waiting for the queue's windows go to their
    // windows' dropped-message procedures, in posting order.
    std::vector<MSG> posted;
    q->posted.ForEach([&posted](const MSG& m) { posted.push_back(m); });
    for (const MSG& m : posted) {
      Window* w = m.hwnd != 0 ? FindWindowLocked(m.hwnd) : nullptr;
      if (w != nullptr && w->owner == q && w->droppedProc != nullptr) {
        dropped.push_back({w->droppedProc, w->droppedContext, m});
      }
    }
    for (auto it = s.windows.begin(); it != s.windows.end();) {
      if (it->second->owner == q) {
        TakeDroppedLocked(it->second.get(), &dropped);
        ForgetDispatchLocked(it->second.get());
        it->second->windowClass->windows--;
        StopListeningLocked(it->second.get());
        it = s.windows.erase(it);
      } else {
        ++it;
      }
    }
    for (SentMessage* m : q->sent) FinishSentLocked(m);
    q->sent.clear();
    DropConnectionsLocked(q);
    s.queues.erase(q);
  }
  CallDropped(dropped);
}

bool PassesFilter(HWND hwnd, UINT message, HWND filter, UINT filterMin, UINT filterMax) {
  if (filter == kThreadMessagesOnly) {
    if (hwnd != 0) return false;
  } else if (filter != 0 && hwnd != filter) {
    return false;
  }
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// The first timer in order (due or not) that passes the retrieval's filter,
// or null.
Timer* FirstTimerLocked(Queue* q, HWND filter, UINT filterMin, UINT filterMax) VORNIC_REQUIRES(g_stateLock) {
  if (!PassesFilter(0, WM_TIMER, 0, filterMin, filterMax)) return nullptr;
  if (filter == 0) return q->timers.First();
  return q->timers.FirstOf(filter == kThreadMessagesOnly ? 0 : filter);
}

// One retrieval step: sent messages, then posted messages, quit and timers.
// The lock is held on return.
bool RetrieveLocked(Queue* q, MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove,
                    vornic::UniqueLock& lock) VORNIC_REQUIRES(g_stateLock) {
  // Requests of other processes are read when the queue runs dry, and every
  // 32nd retrieval while it is busy, so a stream of posts never starves them.
  if (q->connFd >= 0 && ((++q->retrievals & 31) == 0 || (q->sent.empty() && q->posted.Empty()))) {
    ServeConnectionsLocked(q);
  }
  while (!q->sent.empty()) DeliverSentLocked(PopSentLocked(q), lock);
  q->posted.Collect();
  if (q->posted.FindFirst(
          [&](const MSG& m) { return PassesFilter(m.hwnd, m.message, filter, filterMin, filterMax); }, out,
          remove)) {
    return true;
  }
  if (q->quit) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(q->quitCode);
    out->time = static_cast<DWORD>(ClockNowLocked());
    if (remove) {
      q->quit = false;
      UpdateLookLocked(q);
    }
    return true;
  }
  if (!q->timers.empty()) {
    ULONGLONG now = ClockNowLocked();
    Timer* best = FirstTimerLocked(q, filter, filterMin, filterMax);
    if (best != nullptr && best->deadline <= now) {
      *out = MSG{};
      out->hwnd = best->hwnd;
      out->message = WM_TIMER;
      out->wParam = best->id;
      out->lParam = reinterpret_cast<LPARAM>(best->proc);
      out->time = static_cast<DWORD>(now);
      if (remove) {
        q->timers.Reschedule(best, now + best->period, GetState().nextTimerSequence++);
        SyncDescriptorLocked(q);
      }
      return true;
    }
  }
  ClearEventIfIdleLocked(q);
  UpdateLookLocked(q);
  return false;
}

// The owner's look without the lock: 1 when it took a posted message (a
// retrieval without filter that removes, and no sent message waiting), 0
// when it saw the queue empty, -1 when the look needs the lock. Work queued
// by another thread at this moment is found by the next look, as if this one
// came first; work queued before anything this thread has seen is always
// found (the message and the flags are published before that work is
// announced). A thread with connections of other processes looks at them
// (one system call) under the lock.
int LookWithoutLock(Queue* q, MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove) {
  if ((filter != 0 && filter != kThreadMessagesOnly) || q->hasConns.load(std::memory_order_acquire)) return -1;
  // The ring before the flag: a message seen in the ring was posted after
  // everything queued before it, a sent message included, whose flag the
  // ring's acquire then shows. Read the other way round, a send and a post
  // landing between the two reads would let the post overtake the send.
  if (filter == 0 && filterMin == 0 && filterMax == 0 && remove && !q->posted.Empty() &&
      !q->sentWaiting.load(std::memory_order_acquire) && q->posted.TakeFront(out)) {
    return 1;
  }
  if (!q->maybeWork.load(std::memory_order_acquire) && q->posted.Empty()) return 0;
  return -1;
}

bool CreateDescriptorLocked(Queue* q) VORNIC_REQUIRES(g_stateLock) {
  int eventFd = OpenWakeFd();
  int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  int pollFd = epoll_create1(EPOLL_CLOEXEC);
  bool ok = eventFd >= 0 && timerFd >= 0 && pollFd >= 0;
  if (ok) {
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.fd = eventFd;
    ok = epoll_ctl(pollFd, EPOLL_CTL_ADD, eventFd, &ev) == 0;
    ev.data.fd = timerFd;
    ok = ok && epoll_ctl(pollFd, EPOLL_CTL_ADD, timerFd, &ev) == 0;
    ev.data.fd = q->connFd;
    ok = ok && (q->connFd < 0 || epoll_ctl(pollFd, EPOLL_CTL_ADD, q->connFd, &ev) == 0);
  }
  if (!ok) {
    for (int fd : {eventFd, timerFd, pollFd}) {
      if (fd >= 0) close(fd);
    }
    return false;
  }
  q->eventFd = eventFd;
  q->timerFd = timerFd;
  q->pollFd = pollFd;
  q->eventSignalled = false;
  q->armedDeadline = kNoDeadline;
  SyncDescriptorLocked(q);
  return true;
}

}  // namespace

void ForgetDispatchLocked(Window* w) {
  if (w->owner->dispatchHwnd != w->hwnd) return;
  w->owner->dispatchHwnd = 0;
  w->owner->dispatchProc = nullptr;
}

int ConnectionSetLocked(Queue* q) {
  if (q->connFd >= 0) return q->connFd;
  int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return -1;
  if (q->pollFd >= 0) {
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(q->pollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close(fd);
      return -1;
    }
  }
  q->connFd = fd;
  q->hasConns.store(true, std::memory_order_release);
  // A wait that began without the set starts again with it.
  WakeLocked(q);
  return fd;
}

Queue::~Queue() {
  if (fdWaitWake >= 0) close(fdWaitWake);
  for (int fd : {pollFd, eventFd, timerFd, connFd}) {
    if (fd >= 0) close(fd);
  }
}

// Constant-initialised (checked where the compiler can), so no static
// constructor of another library can find it unmade.
#if defined(__clang__)
[[clang::require_constant_initialization]]
#endif
vornic::Mutex g_stateLock;
static_assert(std::is_trivially_destructible<vornic::Mutex>::value, "the state lock must outlive every thread");

State& GetState() {
  static State* const state = new State();
  return *state;
}

Queue* CurrentQueue() { return t_queue; }

Queue* CurrentQueueOrCreate() {
  if (t_queue != nullptr) return t_queue;
  auto queue = std::make_unique<Queue>();
  queue->threadId = GetCurrentThreadId();
  {
    State& s = GetState();
    vornic::MutexLock hold(g_stateLock);
    s.queues.insert(queue.get());
  }
  t_queue = queue.get();
  t_holder.queue = std::move(queue);
  return t_queue;
}

void WakeLocked(Queue* q) {
  NotifyLocked(q);
  SyncDescriptorLocked(q);
}

void DropWindowWorkLocked(Window* w) {
  Queue* q = w->owner;
  const HWND hwnd = w->hwnd;
  q->timers.RemoveWindow(hwnd);
  // The lambda runs within RemoveIf, under the lock.
  std::vector<MSG>* kept = w->droppedProc != nullptr ? &w->dropped : nullptr;
  q->posted.RemoveIf([hwnd, kept](const MSG& m) {
    if (m.hwnd != hwnd) return false;
    if (kept != nullptr) kept->push_back(m);
    return true;
  });
  for (auto it = q->sent.begin(); it != q->sent.end();) {
    if ((*it)->hwnd == w->hwnd) {
      FinishSentLocked(*it);
      it = q->sent.erase(it);
    } else {
      ++it;
    }
  }
  SyncDescriptorLocked(q);
  ClearEventIfIdleLocked(q);
}

void TakeDroppedLocked(Window* w, std::vector<DroppedMessage>* out) {
  if (w->droppedProc != nullptr) {
    for (const MSG& m : w->dropped) out->push_back({w->droppedProc, w->droppedContext, m});
  }
  w->dropped.clear();
}

void CallDropped(const std::vector<DroppedMessage>& dropped) {
  for (const DroppedMessage& d : dropped) d.proc(d.context, d.msg.message, d.msg.wParam, d.msg.lParam);
}

// Brings what the owner reads without the lock (maybeWork, sentWaiting) up
// to date with the queue. Called after every change of what they mirror, on
// any thread, so their last value always matches the queue; the owner may
// see a change a moment late, as if its look came first.
void UpdateLookLocked(Queue* q) VORNIC_REQUIRES(g_stateLock) {
  const bool sentWaiting = !q->sent.empty();
  const bool maybeWork = sentWaiting || q->quit || !q->timers.empty() || q->eventSignalled;
  // Stored only on a change: a poster on another thread leaves the owner's
  // cache line alone.
  if (q->sentWaiting.load(std::memory_order_relaxed) != sentWaiting) {
    q->sentWaiting.store(sentWaiting, std::memory_order_release);
  }
  if (q->maybeWork.load(std::memory_order_relaxed) != maybeWork) {
    q->maybeWork.store(maybeWork, std::memory_order_release);
  }
}

// The oldest sent message, taken out of the queue.
SentMessage* PopSentLocked(Queue* q) VORNIC_REQUIRES(g_stateLock) {
  SentMessage* m = q->sent.front();
  q->sent.pop_front();
  if (q->sent.empty()) UpdateLookLocked(q);
  return m;
}

// Wakes a thread waiting on the queue, in poll() or on the condition
// variable.
void NotifyLocked(Queue* q) VORNIC_REQUIRES(g_stateLock) {
  if (q->fdWaiting) {
    q->fdWaiting = false;  // one signal per wait is enough
    SignalWakeFd(q->fdWaitWake);
  }
  if (q->condWaiting) q->wake.notify_all();
}

// With the lock held: waits, the lock released, until the thread is woken
// (NotifyLocked), one of its connections has something to read, fd reports
// one of events (stored in revents), or the deadline. Without connections
// and fd the condition variable is used.
WaitEnd WaitLocked(Queue* q, vornic::UniqueLock& lock, Deadline deadline, int fd, short events, short* revents)
    VORNIC_REQUIRES(g_stateLock) {
  if (fd >= 0 || q->connFd >= 0) {
    if (q->fdWaitWake < 0) q->fdWaitWake = OpenWakeFd();
    if (q->fdWaitWake < 0 && fd >= 0) return WaitEnd::kFailed;
  }
  if (q->fdWaitWake < 0 || (fd < 0 && q->connFd < 0)) {
    q->condWaiting = true;
    std::cv_status status = std::cv_status::no_timeout;
    if (deadline == Deadline::max()) {
      q->wake.wait(lock.Native());
    } else {
      status = q->wake.wait_until(lock.Native(), deadline);
    }
    q->condWaiting = false;
    return status == std::cv_status::timeout ? WaitEnd::kTimedOut : WaitEnd::kWoken;
  }
  // Work queued from here on signals fdWaitWake, so none is missed between
  // the caller's look and the poll.
  q->fdWaiting = true;
  struct pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {q->fdWaitWake, POLLIN, 0};
  if (q->connFd >= 0) fds[n++] = {q->connFd, POLLIN, 0};
  const nfds_t fdIndex = n;
  if (fd >= 0) fds[n++] = {fd, events, 0};
  struct timespec limit {};
  const struct timespec* until = nullptr;
  if (deadline != Deadline::max()) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::nanoseconds(0);
    limit.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    limit.tv_nsec = static_cast<long>(left.count() % 1000000000);
    until = &limit;
  }
  int rc;
  int error;
  {
    StateUnlock open(lock);
    rc = ppoll(fds, n, until, nullptr);
    error = errno;
  }
  q->fdWaiting = false;
  if (rc > 0 && fds[0].revents != 0) DrainWakeFd(fds[0].fd);
  if (rc > 0 && fd >= 0 && fds[fdIndex].revents != 0) {
    *revents = fds[fdIndex].revents;
    return WaitEnd::kFdReady;
  }
  if (rc == 0) return WaitEnd::kTimedOut;
  if (rc < 0 && error != EINTR) return WaitEnd::kFailed;
  return WaitEnd::kWoken;
}

// Signals the eventfd when work is queued and keeps the timerfd at the
// earliest deadline. Clearing is ClearEventIfIdleLocked's: a retrieval that
// takes the last message leaves the eventfd signalled (saving two system
// calls per message) until a retrieval finds nothing.
void SyncDescriptorLocked(Queue* q) VORNIC_REQUIRES(g_stateLock) {
  if (q->pollFd >= 0) {
    if (!q->eventSignalled && HasEventWorkLocked(q)) {
      SignalWakeFd(q->eventFd);
      q->eventSignalled = true;
    }
    ULONGLONG wanted = GetState().virtualClock ? kNoDeadline : EarliestDeadlineLocked(q);
    if (wanted != q->armedDeadline) ArmTimerFdLocked(q, wanted);
  }
  UpdateLookLocked(q);
}

void ClearEventIfIdleLocked(Queue* q) VORNIC_REQUIRES(g_stateLock) {
  if (q->pollFd >= 0 && q->eventSignalled && !HasEventWorkLocked(q)) {
    DrainWakeFd(q->eventFd);
    q->eventSignalled = false;
    UpdateLookLocked(q);
  }
}

}  // namespace detail
}  // namespace win32

using namespace win32::detail;

extern "C" {

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Queue* self = hwnd == 0 ? CurrentQueueOrCreate() : nullptr;
  vornic::MutexLock hold(g_stateLock);
  Queue* target = self;
  if (hwnd != 0) {
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    target = w->owner;
  }
  if (target->posted.Size() >= kMaxPosted) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  target->posted.Push(hwnd, message, wParam, lParam, static_cast<DWORD>(MessageTimeLocked()));
  WakeLocked(target);
  return TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue* q = CurrentQueueOrCreate();
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  const int seen = LookWithoutLock(q, msg, hwnd, filterMin, filterMax, remove);
  if (seen >= 0) return seen;
  vornic::UniqueLock lock(g_stateLock);
  if (hwnd != 0 && hwnd != kThreadMessagesOnly && FindWindowLocked(hwnd) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return RetrieveLocked(q, msg, hwnd, filterMin, filterMax, remove, lock) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Queue* q = CurrentQueueOrCreate();
  if (LookWithoutLock(q, msg, hwnd, filterMin, filterMax, true) == 1) return msg->message == WM_QUIT ? 0 : 1;
  State& s = GetState();
  vornic::UniqueLock lock(g_stateLock);
  for (;;) {
    if (hwnd != 0 && hwnd != kThreadMessagesOnly && FindWindowLocked(hwnd) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    if (RetrieveLocked(q, msg, hwnd, filterMin, filterMax, true, lock)) return msg->message == WM_QUIT ? 0 : 1;
    // Only timers that pass the filter can end the wait; a due timer that
    // does not pass it must not make the wait spin.
    ULONGLONG deadline = kNoDeadline;
    if (!s.virtualClock) {
      const Timer* first = FirstTimerLocked(q, hwnd, filterMin, filterMax);
      if (first != nullptr) deadline = first->deadline;
    }
    // steady_clock is CLOCK_MONOTONIC, the clock of the deadlines.
    WaitLocked(q, lock,
               deadline == kNoDeadline ? Deadline::max()
                                       : Deadline(std::chrono::milliseconds(deadline)),
               -1, 0, nullptr);
  }
}

BOOL TranslateMessage(const MSG* msg) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Queue* self = CurrentQueue();
  const bool timerProc = msg->message == WM_TIMER && msg->lParam != 0;
  // The window dispatched to last: alive and this thread's (see Queue).
  if (!timerProc && self != nullptr && msg->hwnd != 0 && msg->hwnd == self->dispatchHwnd) {
    return self->dispatchProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  }
  vornic::UniqueLock lock(g_stateLock);
  if (timerProc) {
    // Only the procedure of a live timer of this thread is called: the
    // lParam of a forged message is never taken as code.
    Timer* t = self != nullptr ? FindTimerLocked(self, msg->hwnd, msg->wParam) : nullptr;
    TIMERPROC proc = t != nullptr ? t->proc : nullptr;
    if (proc == nullptr || reinterpret_cast<LPARAM>(proc) != msg->lParam) return 0;
    DWORD now = static_cast<DWORD>(ClockNowLocked());
    lock.Unlock();
    proc(msg->hwnd, WM_TIMER, msg->wParam, now);
    return 0;
  }
  if (msg->hwnd == 0) return 0;
  Window* w = FindWindowOrFailLocked(msg->hwnd);
  if (w == nullptr) return 0;
  if (w->owner != self) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  WNDPROC proc = w->proc;
  self->dispatchHwnd = msg->hwnd;
  self->dispatchProc = proc;
  lock.Unlock();
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  Queue* q = CurrentQueueOrCreate();
  vornic::MutexLock hold(g_stateLock);
  q->quit = true;
  q->quitCode = exitCode;
  WakeLocked(q);
}

int Win32GetQueueEventFd(void) {
  Queue* q = CurrentQueueOrCreate();
  vornic::MutexLock hold(g_stateLock);
  if (q->pollFd < 0 && !CreateDescriptorLocked(q)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  return q->pollFd;
}

}  // extern "C"
