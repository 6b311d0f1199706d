// The state behind windows and message queues, shared by Window.cpp,
// MessageQueue.cpp, CopyDataReceiver.cpp and CopyDataSender.cpp. One lock,
// g_stateLock, guards all of it (every field marked
// VORNIC_GUARDED_BY(g_stateLock); every function marked
// VORNIC_REQUIRES(g_stateLock) runs with it held, which clang's
// thread-safety analysis checks); procedures and timer procedures are always
// called with the lock released. The exceptions are read by a queue's owner
// thread only: its posted messages, two flags that say when it must look
// under the lock, and its dispatch cache (Queue).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "PostedRing.h"
#include "win32/ThreadSafety.h"
#include "win32/win32_window.h"

namespace win32 {
namespace detail {

struct Queue;
struct RemoteLink;

// The one lock of the state below. Constant-initialised and never destroyed
// (its destructor is trivial), so it outlives every thread and every other
// library's static objects.
extern vornic::Mutex g_stateLock;

// Lets the state lock go for its scope and takes it back at the end (also
// when an exception leaves the scope), for a call that must run without it
// (a procedure, a poll) in a function that holds it through `lock`.
class VORNIC_SCOPED_CAPABILITY StateUnlock {
 public:
  // The body of a lock itself: it releases and retakes the lock through the
  // caller's UniqueLock, which the analysis cannot tie to g_stateLock.
  explicit StateUnlock(vornic::UniqueLock& lock) VORNIC_RELEASE(g_stateLock) VORNIC_NO_THREAD_SAFETY_ANALYSIS
      : lock_(lock) {
    lock_.Unlock();
  }
  ~StateUnlock() VORNIC_RELEASE() VORNIC_NO_THREAD_SAFETY_ANALYSIS { lock_.Lock(); }
  StateUnlock(const StateUnlock&) = delete;
  StateUnlock& operator=(const StateUnlock&) = delete;

 private:
  vornic::UniqueLock& lock_;
};

struct WindowClass {
  std::u16string name VORNIC_GUARDED_BY(g_stateLock);
  WNDPROC proc VORNIC_GUARDED_BY(g_stateLock) = nullptr;
  HINSTANCE instance VORNIC_GUARDED_BY(g_stateLock) = nullptr;
  ATOM atom VORNIC_GUARDED_BY(g_stateLock) = 0;
  size_t windows VORNIC_GUARDED_BY(g_stateLock) = 0;  // live windows of the class
};

struct Window {
  HWND hwnd VORNIC_GUARDED_BY(g_stateLock) = 0;
  uint64_t serial VORNIC_GUARDED_BY(g_stateLock) = 0;  // unique for the life of the process, unlike the handle
  std::shared_ptr<WindowClass> windowClass VORNIC_GUARDED_BY(g_stateLock);
  WNDPROC proc VORNIC_GUARDED_BY(g_stateLock) = nullptr;
  Queue* owner VORNIC_GUARDED_BY(g_stateLock) = nullptr;
  bool visible VORNIC_GUARDED_BY(g_stateLock) = false;
  bool destroying VORNIC_GUARDED_BY(g_stateLock) = false;
  std::map<std::u16string, HANDLE> props VORNIC_GUARDED_BY(g_stateLock);  // keys folded to lower case
  std::string socketPath VORNIC_GUARDED_BY(g_stateLock);  // where other processes reach it; empty when they cannot
  // Its listening socket (owned here, closed with the window) and the
  // connections other processes keep open to it (owned by CopyDataReceiver.cpp).
  int listenFd VORNIC_GUARDED_BY(g_stateLock) = -1;
  uint64_t listenId VORNIC_GUARDED_BY(g_stateLock) = 0;
  std::vector<RemoteLink*> links VORNIC_GUARDED_BY(g_stateLock);
  // Win32SetDroppedMessageProc's procedure, and the posted messages dropped
  // while the window is being destroyed, handed to it once the window is gone.
  DROPPEDPROC droppedProc VORNIC_GUARDED_BY(g_stateLock) = nullptr;
  void* droppedContext VORNIC_GUARDED_BY(g_stateLock) = nullptr;
  std::vector<MSG> dropped VORNIC_GUARDED_BY(g_stateLock);
};

// A posted message dropped unretrieved, with its window's dropped-message
// procedure.
struct DroppedMessage {
  DROPPEDPROC proc;
  void* context;
  MSG msg;
};

// A message sent from another thread or process. One sent by SendMessageW
// lives on the sender's stack until done is set, and done wakes the sender's
// queue. When onDone is set it is called instead (with the lock held): for a
// request from another process, to answer on its connection; for a timed-out
// send nobody waits for any more, to delete the message.
struct SentMessage {
  HWND hwnd VORNIC_GUARDED_BY(g_stateLock) = 0;
  UINT message VORNIC_GUARDED_BY(g_stateLock) = 0;
  WPARAM wParam VORNIC_GUARDED_BY(g_stateLock) = 0;
  LPARAM lParam VORNIC_GUARDED_BY(g_stateLock) = 0;
  LRESULT result VORNIC_GUARDED_BY(g_stateLock) = 0;
  bool delivered VORNIC_GUARDED_BY(g_stateLock) = false;  // the procedure ran
  bool done VORNIC_GUARDED_BY(g_stateLock) = false;
  Queue* sender VORNIC_GUARDED_BY(g_stateLock) = nullptr;
  void (*onDone)(SentMessage*) VORNIC_GUARDED_BY(g_stateLock) = nullptr;
  void* context VORNIC_GUARDED_BY(g_stateLock) = nullptr;  // onDone's own
  struct {
    std::vector<uint8_t> payload;
    COPYDATASTRUCT data{};
  } copy VORNIC_GUARDED_BY(g_stateLock);  // WM_COPYDATA of a send that may outlive its sender
};

struct Timer {
  HWND hwnd VORNIC_GUARDED_BY(g_stateLock) = 0;
  UINT_PTR id VORNIC_GUARDED_BY(g_stateLock) = 0;
  UINT period VORNIC_GUARDED_BY(g_stateLock) = 0;
  ULONGLONG deadline VORNIC_GUARDED_BY(g_stateLock) = 0;
  uint64_t sequence VORNIC_GUARDED_BY(g_stateLock) = 0;  // breaks ties between equal deadlines: older first
  TIMERPROC proc VORNIC_GUARDED_BY(g_stateLock) = nullptr;
};

constexpr ULONGLONG kNoDeadline = ~0ull;

// The timers of one queue, ordered by when they are due and found by their
// (window, id), so that no operation walks them. Finding and removing a
// timer and finding the first one cost O(1) (amortised, expected); the
// first of one window's timers, for a filtered retrieval, O(log n); adding
// a timer or moving it to a new deadline (set again, or re-armed once
// taken) O(log n), and O(1) when the new deadline is the latest of the
// queue (a time-out armed from the clock's now, as each request's is).
// ReplaceDeadlines, for a change of the clock, costs O(n log n). The order
// is (deadline, sequence): of two timers due at once the one set or last
// taken earlier comes first. A timer's address stays valid until it is
// removed. Every method runs under the state lock.
class TimerSet {
 public:
  bool empty() const VORNIC_REQUIRES(g_stateLock) { return byId_.empty(); }
  // The timer of hwnd (0: a thread timer) with that id, or null.
  Timer* Find(HWND hwnd, UINT_PTR id) VORNIC_REQUIRES(g_stateLock);
  // The timer of (hwnd, id), added when there is none, due at deadline in
  // the order of sequence (which no other timer of the set holds).
  Timer* Set(HWND hwnd, UINT_PTR id, ULONGLONG deadline, uint64_t sequence) VORNIC_REQUIRES(g_stateLock);
  // Moves a timer of the set to a new deadline and sequence.
  void Reschedule(Timer* timer, ULONGLONG deadline, uint64_t sequence) VORNIC_REQUIRES(g_stateLock);
  void Remove(Timer* timer) VORNIC_REQUIRES(g_stateLock);
  // Removes every timer of the window.
  void RemoveWindow(HWND hwnd) VORNIC_REQUIRES(g_stateLock);
  // The first timer in order, or null.
  Timer* First() VORNIC_REQUIRES(g_stateLock);
  // The first timer in order of hwnd (0: the thread timers), or null.
  Timer* FirstOf(HWND hwnd) VORNIC_REQUIRES(g_stateLock);
  // The earliest deadline, or kNoDeadline when the set is empty.
  ULONGLONG EarliestDeadline() const VORNIC_REQUIRES(g_stateLock);
  // Gives every timer the deadline newDeadline(old deadline) returns and
  // orders the set again. O(n log n), for a change of the clock.
  template <class Function>
  void ReplaceDeadlines(Function newDeadline) VORNIC_REQUIRES(g_stateLock) {
    byDeadline_.clear();
    byWindow_.clear();
    for (auto& item : byId_) {
      Entry& e = item.second;
      e.deadline = newDeadline(e.deadline);
      Place(&e);
    }
  }

 private:
  // A timer's place in the two orders: a copy of its keys, so that comparing
  // reads no timer.
  struct Slot {
    ULONGLONG deadline;
    uint64_t sequence;
    HWND hwnd;
    Timer* timer;
  };
  struct ByDeadline {
    bool operator()(const Slot& a, const Slot& b) const {
      return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
    }
  };
  struct ByWindow {
    bool operator()(const Slot& a, const Slot& b) const {
      if (a.hwnd != b.hwnd) return a.hwnd < b.hwnd;
      return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
    }
  };
  using DeadlineOrder = std::set<Slot, ByDeadline>;
  using WindowOrder = std::set<Slot, ByWindow>;
  // A timer with its places in the orders, so that it leaves them without a
  // search.
  struct Entry : Timer {
    DeadlineOrder::iterator inDeadline VORNIC_GUARDED_BY(g_stateLock);
    WindowOrder::iterator inWindow VORNIC_GUARDED_BY(g_stateLock);
  };
  struct IdHash {
    size_t operator()(const std::pair<HWND, UINT_PTR>& key) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(key.second) ^
                                   (static_cast<uint64_t>(key.first) * 0x9E3779B97F4A7C15ull));
    }
  };
  // Puts the entry into both orders, at its deadline and sequence.
  void Place(Entry* e) VORNIC_REQUIRES(g_stateLock);

  std::unordered_map<std::pair<HWND, UINT_PTR>, Entry, IdHash> byId_ VORNIC_GUARDED_BY(g_stateLock);
  DeadlineOrder byDeadline_ VORNIC_GUARDED_BY(g_stateLock);
  WindowOrder byWindow_ VORNIC_GUARDED_BY(g_stateLock);
};

// The message queue of one thread. It is created on the thread's first use
// of windows or messages and removed when the thread ends.
struct Queue {
  // Unguarded: written before the queue is published, never changed.
  DWORD threadId = 0;
  // Pushed under the state lock; the owner takes from it without the lock
  // when nothing comes before its messages (see PostedRing, which makes that
  // safe), so the field itself is unguarded.
  PostedRing posted;
  std::deque<SentMessage*> sent VORNIC_GUARDED_BY(g_stateLock);
  TimerSet timers VORNIC_GUARDED_BY(g_stateLock);
  bool quit VORNIC_GUARDED_BY(g_stateLock) = false;
  int quitCode VORNIC_GUARDED_BY(g_stateLock) = 0;
  // Woken when work arrives and when a message this thread sent is done;
  // condWaiting while the owner waits on it (nobody else does).
  std::condition_variable wake;
  bool condWaiting VORNIC_GUARDED_BY(g_stateLock) = false;
  // The host's descriptor (an epoll set of eventFd and timerFd), created on
  // first request.
  int pollFd VORNIC_GUARDED_BY(g_stateLock) = -1;
  int eventFd VORNIC_GUARDED_BY(g_stateLock) = -1;
  int timerFd VORNIC_GUARDED_BY(g_stateLock) = -1;
  bool eventSignalled VORNIC_GUARDED_BY(g_stateLock) = false;
  ULONGLONG armedDeadline VORNIC_GUARDED_BY(g_stateLock) = kNoDeadline;
  // What the owner reads without the lock (atomics, so unguarded), so that taking a posted message
  // and a look into an empty queue cost no lock. Both are written under the
  // state lock only (UpdateLookLocked), each time what they mirror changes:
  // - maybeWork: the queue holds something besides its posted messages (a
  //   sent message, quit, a timer, or the eventfd signalled);
  // - sentWaiting: a sent message waits; it comes before any posted one, so
  //   the owner takes no posted message without the lock while it is set.
  std::atomic<bool> maybeWork{false};
  std::atomic<bool> sentWaiting{false};
  // Signalled by WakeLocked and FinishSentLocked while fdWaiting: the
  // thread waits in poll() (for a reply from another process, or because it
  // has connections to watch) instead of on `wake`.
  int fdWaitWake VORNIC_GUARDED_BY(g_stateLock) = -1;
  bool fdWaiting VORNIC_GUARDED_BY(g_stateLock) = false;
  // An epoll set of the connections other processes keep to this thread's
  // windows, created with the first of them and part of the host's
  // descriptor: the owner reads their requests itself, when it runs its
  // queue or waits. hasConns mirrors connFd >= 0 for the look without the
  // lock; retrievals paces the look at connections while the queue is busy.
  int connFd VORNIC_GUARDED_BY(g_stateLock) = -1;
  std::atomic<bool> hasConns{false};
  unsigned retrievals VORNIC_GUARDED_BY(g_stateLock) = 0;
  // The window the owner last dispatched a message to, with its procedure,
  // so that the next message for it is dispatched without the state lock.
  // Only the owner thread touches these, hence unguarded: it fills them in
  // DispatchMessageW, and it is the only thread that takes its windows out
  // of the table (ForgetDispatchLocked), so a window found here is alive and
  // its own.
  HWND dispatchHwnd = 0;
  WNDPROC dispatchProc = nullptr;

  ~Queue();
};

struct State {
  std::unordered_map<HWND, std::unique_ptr<Window>> windows VORNIC_GUARDED_BY(g_stateLock);
  std::map<std::u16string, std::shared_ptr<WindowClass>> classes VORNIC_GUARDED_BY(g_stateLock);  // keys folded
  std::unordered_set<Queue*> queues VORNIC_GUARDED_BY(g_stateLock);
  bool virtualClock VORNIC_GUARDED_BY(g_stateLock) = false;
  ULONGLONG virtualNow VORNIC_GUARDED_BY(g_stateLock) = 0;
  uint32_t nextWindowNumber VORNIC_GUARDED_BY(g_stateLock) = 1;
  uint64_t nextSerial VORNIC_GUARDED_BY(g_stateLock) = 1;
  uint64_t nextTimerSequence VORNIC_GUARDED_BY(g_stateLock) = 1;
  UINT_PTR nextThreadTimerId VORNIC_GUARDED_BY(g_stateLock) = 1;
  ATOM nextAtom VORNIC_GUARDED_BY(g_stateLock) = 0xC000;
};

// The process's state; never destroyed, so it outlives every thread.
State& GetState();

// The calling thread's queue, or null when it has none yet.
Queue* CurrentQueue();
// The calling thread's queue, created when needed. Call without the lock.
Queue* CurrentQueueOrCreate() VORNIC_EXCLUDES(g_stateLock);

// With the lock held: the live window, or null.
Window* FindWindowLocked(HWND hwnd) VORNIC_REQUIRES(g_stateLock);
// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is none.
Window* FindWindowOrFailLocked(HWND hwnd) VORNIC_REQUIRES(g_stateLock);
// The layer's clock in milliseconds.
ULONGLONG ClockNowLocked() VORNIC_REQUIRES(g_stateLock);
// Wakes the queue's waiters and brings its descriptor up to date.
void WakeLocked(Queue* queue) VORNIC_REQUIRES(g_stateLock);
// Drops the window's timers, posted messages and messages sent to it from
// other threads (their senders get 0). The posted messages are kept in the
// window's `dropped` when it has a dropped-message procedure.
void DropWindowWorkLocked(Window* window) VORNIC_REQUIRES(g_stateLock);
// With the lock held, on the window's owner thread, as the window leaves the
// table: the owner's dispatch no longer finds it without the lock.
void ForgetDispatchLocked(Window* window) VORNIC_REQUIRES(g_stateLock);
// With the lock held, as the window leaves the table: its dropped messages,
// with its procedure, appended to out.
void TakeDroppedLocked(Window* window, std::vector<DroppedMessage>* out) VORNIC_REQUIRES(g_stateLock);
// Without the lock: hands each message to its procedure, in order.
void CallDropped(const std::vector<DroppedMessage>& dropped) VORNIC_EXCLUDES(g_stateLock);
// Marks the message done and tells whoever waits for it.
void FinishSentLocked(SentMessage* m) VORNIC_REQUIRES(g_stateLock);
// Queues a message for the window's owner and wakes it.
void QueueSentLocked(Window* window, SentMessage* m) VORNIC_REQUIRES(g_stateLock);
// Appends a sent message to the queue without waking it (its owner, the
// caller, runs its sent messages next).
void AddSentLocked(Queue* queue, SentMessage* m) VORNIC_REQUIRES(g_stateLock);
// With the lock held: the queue's connection set, created (and put in the
// host's descriptor, and the owner woken to watch it) when missing; -1 when
// none can be made.
int ConnectionSetLocked(Queue* queue) VORNIC_REQUIRES(g_stateLock);
// With the lock held through `lock`: waits until m (sent by this thread) is
// done or the deadline, running the messages sent to this thread meanwhile
// (the lock is released while a procedure runs). Returns whether m is done.
using Deadline = std::chrono::steady_clock::time_point;
bool WaitSentLocked(Queue* self, vornic::UniqueLock& lock, Deadline deadline, const SentMessage* m)
    VORNIC_REQUIRES(g_stateLock);
// ---- within the message queue: MessageQueue.cpp, SentMessages.cpp and
// Timers.cpp ----
// Signals the host's descriptor when work is queued and keeps its timer at
// the earliest deadline; then UpdateLookLocked.
void SyncDescriptorLocked(Queue* queue) VORNIC_REQUIRES(g_stateLock);
// Clears the host's descriptor when the queue holds nothing for it.
void ClearEventIfIdleLocked(Queue* queue) VORNIC_REQUIRES(g_stateLock);
// The time stamp of a posted message on the layer's clock.
ULONGLONG MessageTimeLocked() VORNIC_REQUIRES(g_stateLock);
// The queue's timer of hwnd (0: a thread timer) with that id, or null.
Timer* FindTimerLocked(Queue* queue, HWND hwnd, UINT_PTR id) VORNIC_REQUIRES(g_stateLock);
// Brings what the owner reads without the lock (maybeWork, sentWaiting) up
// to date with the queue.
void UpdateLookLocked(Queue* queue) VORNIC_REQUIRES(g_stateLock);
// The oldest sent message, taken out of the queue (which holds one).
SentMessage* PopSentLocked(Queue* queue) VORNIC_REQUIRES(g_stateLock);
// Wakes a thread waiting on the queue, in poll() or on the condition
// variable.
void NotifyLocked(Queue* queue) VORNIC_REQUIRES(g_stateLock);
enum class WaitEnd { kWoken, kFdReady, kTimedOut, kFailed };
// With the lock held through `lock`, on the queue's own thread: waits, the
// lock released, until the thread is woken (NotifyLocked), one of its
// connections has something to read, fd (when not -1) reports one of events
// (stored in revents), or the deadline.
WaitEnd WaitLocked(Queue* queue, vornic::UniqueLock& lock, Deadline deadline, int fd, short events, short* revents)
    VORNIC_REQUIRES(g_stateLock);
// Runs one message sent from another thread (or process), taken out of the
// caller's queue; the lock is released while the procedure runs.
void DeliverSentLocked(SentMessage* m, vornic::UniqueLock& lock) VORNIC_REQUIRES(g_stateLock);

// A time limit on the layer's clock (ClockNowLocked): it passes at `at`. A
// limit set on the other clock (the clock was switched to or from a virtual
// one since), or before the virtual clock was set back, starts again, its
// whole length from then.
struct ClockLimit {
  ULONGLONG at = 0;
  ULONGLONG length = 0;
  bool virtualClock = false;
};
// A limit lengthMs from now on the layer's clock. Call without the lock.
ClockLimit ClockLimitFromNow(ULONGLONG lengthMs) VORNIC_EXCLUDES(g_stateLock);
// Without the lock: waits until fd reports one of events (poll(2) flags,
// stored in revents) or the limit passes, running the messages sent to this
// thread meanwhile. On a virtual clock the limit passes only when the clock
// is moved past it (which wakes the wait); on the real one the wait ends at
// it. False on time-out, or when no wait is possible (the error is then
// ERROR_NOT_ENOUGH_MEMORY).
bool WaitFdServing(Queue* self, int fd, short events, ClockLimit* limit, short* revents)
    VORNIC_EXCLUDES(g_stateLock);

// Other processes (CopyDataReceiver.cpp, CopyDataSender.cpp). Makes a new
// window reachable from other processes of the user when the private
// directory allows it; call without the lock, before the window's first
// message.
void ListenForWindow(HWND hwnd, uint64_t serial) VORNIC_EXCLUDES(g_stateLock);
// With the lock held, when a window leaves the table: its socket goes, the
// connections of other processes to it are closed (at once when idle, after
// the reply when a request of theirs is being served).
void StopListeningLocked(Window* window) VORNIC_REQUIRES(g_stateLock);
// IsWindow for a handle that is not this process's: known from a connection
// kept open to it, else from a new one. Call without the lock.
bool IsRemoteWindow(HWND hwnd) VORNIC_EXCLUDES(g_stateLock);
// With the lock held, on the queue's own thread: reads what has arrived on
// its connections without blocking, and queues each whole request as a sent
// message of the queue (without waking anyone: the caller runs them next).
void ServeConnectionsLocked(Queue* queue) VORNIC_REQUIRES(g_stateLock);
// With the lock held, when the queue's thread ends (its windows gone, its
// sent messages finished): closes the connections to its windows.
void DropConnectionsLocked(Queue* queue) VORNIC_REQUIRES(g_stateLock);
// Tells the copy-data exchange, when it runs, that the layer's clock moved
// (switched: to or from a virtual clock, whose deadlines then start again),
// so that it judges its incoming deadlines again. Call without the lock.
void CopyDataClockMoved(bool switched) VORNIC_EXCLUDES(g_stateLock);
// SendMessageTimeoutW to a window of another process. Call without the lock.
LRESULT SendToRemoteWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                           PDWORD_PTR result) VORNIC_EXCLUDES(g_stateLock);

// True when the handle carries this process's id, whether or not its window
// lives; any other handle can only name another process's window.
bool IsLocalHandle(HWND hwnd);

// ASCII lower case, for class and property names.
std::u16string FoldName(const char16_t* name);
// True for a pointer that Windows would take as an integer atom.
inline bool IsIntegerAtom(const char16_t* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

}  // namespace detail
}  // namespace win32
