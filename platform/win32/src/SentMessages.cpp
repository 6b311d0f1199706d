// Messages sent between threads of this process: SendMessageW and
// SendMessageTimeoutW, the delivery of a sent message by the thread that owns
// its window, and the waits of a sender, which run what other threads and
// processes send to it meanwhile.
//
// A sent message is queued under the state lock for the owner of its window,
// which runs it (the lock released) when it next retrieves or waits, and
// marks it done; the sender waits for that on its own queue, so two threads
// that send to each other never deadlock. A message whose window owner is
// the sender itself runs at once, without queueing. A timed-out send leaves
// its message to the owner, which deletes it once run; its WM_COPYDATA
// payload is a copy, so it outlives the sender's buffers.
#include <chrono>

#include "Ipc.h"
#include "WindowState.h"

namespace win32 {
namespace detail {
namespace {

enum class SendStart { kNoWindow, kCalled, kOtherThread };

// The first step of a send: when the caller owns the window its procedure
// runs at once (kCalled, with its result); kNoWindow sets the error.
SendStart CallOnOwnerThread(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
    VORNIC_EXCLUDES(g_stateLock) {
  Queue* self = CurrentQueue();
  vornic::UniqueLock lock(g_stateLock);
  Window* w = FindWindowOrFailLocked(hwnd);
  if (w == nullptr) return SendStart::kNoWindow;
  if (self == nullptr || w->owner != self) return SendStart::kOtherThread;
  WNDPROC proc = w->proc;
  lock.Unlock();
  *result = proc(hwnd, message, wParam, lParam);
  return SendStart::kCalled;
}

// With the lock held: the window a send from another thread is queued for,
// or null (with the error set) when it is gone or going.
Window* FindSendTargetLocked(HWND hwnd) VORNIC_REQUIRES(g_stateLock) {
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr || w->destroying) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w;
}

// A timed-out send that nobody waits for any more.
void DeleteAbandoned(SentMessage* m) { delete m; }
}  // namespace

// Runs one message sent from another thread; the lock is released while the
// procedure runs.
void DeliverSentLocked(SentMessage* m, vornic::UniqueLock& lock) VORNIC_REQUIRES(g_stateLock) {
  Window* w = FindWindowLocked(m->hwnd);
  if (w == nullptr || w->destroying) {
    FinishSentLocked(m);
    return;
  }
  // Nobody changes a queued message; the sender waits until it is done.
  const WNDPROC proc = w->proc;
  const HWND hwnd = m->hwnd;
  const UINT message = m->message;
  const WPARAM wParam = m->wParam;
  const LPARAM lParam = m->lParam;
  LRESULT result;
  {
    StateUnlock open(lock);
    result = proc(hwnd, message, wParam, lParam);
  }
  m->result = result;
  m->delivered = true;
  FinishSentLocked(m);
}

void FinishSentLocked(SentMessage* m) {
  m->done = true;
  if (m->onDone != nullptr) {
    m->onDone(m);  // may delete m
    return;
  }
  NotifyLocked(m->sender);
}

void AddSentLocked(Queue* q, SentMessage* m) {
  q->sent.push_back(m);
  UpdateLookLocked(q);
}

void QueueSentLocked(Window* w, SentMessage* m) {
  AddSentLocked(w->owner, m);
  WakeLocked(w->owner);
}

bool WaitSentLocked(Queue* self, vornic::UniqueLock& lock, Deadline deadline, const SentMessage* m) {
  while (!m->done) {
    if (self->connFd >= 0) ServeConnectionsLocked(self);
    if (!self->sent.empty()) {
      DeliverSentLocked(PopSentLocked(self), lock);
      continue;
    }
    if (WaitLocked(self, lock, deadline, -1, 0, nullptr) == WaitEnd::kTimedOut) return m->done;
  }
  return true;
}

ClockLimit ClockLimitFromNow(ULONGLONG lengthMs) {
  vornic::MutexLock hold(g_stateLock);
  ClockLimit limit;
  limit.at = ClockNowLocked() + lengthMs;
  limit.length = lengthMs;
  limit.virtualClock = GetState().virtualClock;
  return limit;
}

bool WaitFdServing(Queue* self, int fd, short events, ClockLimit* limit, short* revents) {
  vornic::UniqueLock lock(g_stateLock);
  for (;;) {
    if (self->connFd >= 0) ServeConnectionsLocked(self);
    while (!self->sent.empty()) DeliverSentLocked(PopSentLocked(self), lock);
    // Judged under the lock, which a move or switch of the clock takes
    // before it wakes every queue: none is missed before the wait.
    const ULONGLONG now = ClockNowLocked();
    const bool virtualClock = GetState().virtualClock;
    if (virtualClock != limit->virtualClock || now + limit->length < limit->at) {
      limit->at = now + limit->length;
      limit->virtualClock = virtualClock;
    }
    // A limit that has passed still takes an fd that is ready now.
    const bool due = now >= limit->at;
    const auto realNow = std::chrono::steady_clock::now();
    const Deadline deadline = due            ? realNow
                              : virtualClock ? Deadline::max()
                                             : realNow + std::chrono::milliseconds(limit->at - now);
    switch (WaitLocked(self, lock, deadline, fd, events, revents)) {
      case WaitEnd::kFdReady:
        return true;
      case WaitEnd::kWoken:
        continue;
      case WaitEnd::kTimedOut:
        if (due) return false;
        continue;  // judged again on the layer's clock
      case WaitEnd::kFailed:
        if (self->fdWaitWake < 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
  }
}
}  // namespace detail
}  // namespace win32

using namespace win32::detail;

extern "C" {

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT direct = 0;
  SendStart start = CallOnOwnerThread(hwnd, message, wParam, lParam, &direct);
  if (start != SendStart::kOtherThread) return direct;
  Queue* self = CurrentQueueOrCreate();
  vornic::UniqueLock lock(g_stateLock);
  Window* w = FindSendTargetLocked(hwnd);
  if (w == nullptr) return 0;
  SentMessage m;
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.sender = self;
  QueueSentLocked(w, &m);
  WaitSentLocked(self, lock, Deadline::max(), &m);
  if (!m.delivered) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return m.result;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result) {
  if (result != nullptr) *result = 0;
  if (flags != SMTO_NORMAL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsLocalHandle(hwnd)) return SendToRemoteWindow(hwnd, message, wParam, lParam, timeoutMs, result);
  if (message == WM_COPYDATA && lParam != 0) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data->cbData > ipc::kMaxCopyData || (data->cbData != 0 && data->lpData == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  LRESULT direct = 0;
  SendStart start = CallOnOwnerThread(hwnd, message, wParam, lParam, &direct);
  if (start == SendStart::kNoWindow) return 0;
  if (start == SendStart::kCalled) {
    if (result != nullptr) *result = static_cast<DWORD_PTR>(direct);
    return TRUE;
  }
  Queue* self = CurrentQueueOrCreate();
  Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  vornic::UniqueLock lock(g_stateLock);
  Window* w = FindSendTargetLocked(hwnd);
  if (w == nullptr) return 0;
  // On the heap: after a time-out the owner still runs it. The payload of
  // WM_COPYDATA is copied, so that it outlives the sender's buffers then.
  auto* m = new SentMessage();
  m->hwnd = hwnd;
  m->message = message;
  m->wParam = wParam;
  m->lParam = lParam;
  if (message == WM_COPYDATA && lParam != 0) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const auto* bytes = static_cast<const uint8_t*>(data->lpData);
    m->copy.payload.assign(bytes, bytes + (bytes != nullptr ? data->cbData : 0));
    m->copy.data = COPYDATASTRUCT{data->dwData, static_cast<DWORD>(m->copy.payload.size()),
                                  m->copy.payload.empty() ? nullptr : m->copy.payload.data()};
    m->lParam = reinterpret_cast<LPARAM>(&m->copy.data);
  }
  m->sender = self;
  QueueSentLocked(w, m);
  if (!WaitSentLocked(self, lock, deadline, m)) {
    // The owner still runs it when it gets to it; nobody waits any more.
    m->onDone = &DeleteAbandoned;
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  bool delivered = m->delivered;
  LRESULT r = m->result;
  delete m;
  if (!delivered) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (result != nullptr) *result = static_cast<DWORD_PTR>(r);
  return TRUE;
}
}  // extern "C"
