// The internals of the Manager, shared by its parts: the delivery ports
// (Ports.cpp), the registry of requests and broadcast registrations
// (Requests.cpp), the TCP link and its I/O thread (TcpLink.cpp) and the
// public operations (Manager.cpp).
//
// Locks, in the order they are taken: the responder lock, State::lock, a
// port's lock; never the other way round. Each guards what is marked so
// below. A method named ...Locked is called with State::lock held (and, for
// a port's, its lock). No lock is held while a target, sink or responder
// runs, nor while the I/O thread reads, writes or parses socket bytes.
#pragma once

#include <poll.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Manager.h"
#include "livedatachnl/Answers.h"
#include "livedatachnl/FrameConnection.h"
#include "livedatachnl/InboxLimits.h"
#include "win32/ThreadSafety.h"

namespace livedatachnl {

constexpr UINT kWakeMessage = WM_USER + 0x4C;
constexpr char16_t kPortProp[] = u"LiveDataChnlPort";

// Each request has two possible timers on its thread's window.
inline uintptr_t TimeoutTimerId(uint32_t sequence) { return static_cast<uintptr_t>(sequence) * 2; }
inline uintptr_t DelayTimerId(uint32_t sequence) { return static_cast<uintptr_t>(sequence) * 2 + 1; }
// The port's own timers, above every request's: the next batch of a full
// inbox, and the report of dropped broadcasts.
constexpr uintptr_t kDrainTimerId = uintptr_t{1} << 33;
constexpr uintptr_t kDropReportTimerId = kDrainTimerId + 1;

enum class Transport { kInProcess, kTcp };

// A std::shared_mutex the thread-safety analysis knows as a lock, held
// shared by readers and exclusively by a writer.
class VORNIC_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() VORNIC_ACQUIRE() { mu_.lock(); }
  void unlock() VORNIC_RELEASE() { mu_.unlock(); }
  void lock_shared() VORNIC_THREAD_ANNOTATION(acquire_shared_capability()) { mu_.lock_shared(); }
  void unlock_shared() VORNIC_THREAD_ANNOTATION(release_shared_capability()) { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a SharedMutex shared for its scope.
class VORNIC_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mu) VORNIC_THREAD_ANNOTATION(acquire_shared_capability(mu)) : mu_(mu) {
    mu_.lock_shared();
  }
  ~SharedLock() VORNIC_RELEASE() { mu_.unlock_shared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& mu_;
};
// Holds a SharedMutex exclusively for its scope.
using ExclusiveLock = vornic::ScopedLock<SharedMutex>;

struct Delivery {
  enum Kind { kReply, kTimeOut, kBroadcast } kind;
  uint8_t channel = 0;
  uint32_t sequence = 0;      // kReply, kTimeOut
  uint64_t registration = 0;  // kBroadcast
  uint16_t command = 0;
  uint8_t subCommand = 0;
  std::shared_ptr<const std::string> body;

  bool IsAnswer() const { return kind != kBroadcast; }
};

// What waits for one thread, in two lines: answers (replies and time-outs)
// and broadcasts, with the counts the broadcasts are bounded by
// (livedatachnl/InboxLimits.h). Every change of the deliveries goes through
// these methods, so the counts are adjusted in one place: a broadcast counts
// from Add until it is taken or dropped.
// Not thread-safe: the port's lock guards it.
class Inbox {
 public:
  // Queues the delivery at the back of its line. False for a broadcast
  // beyond a bound, which is dropped and counted.
  bool Add(Delivery delivery);
  // Takes the oldest answer, or when none waits the oldest broadcast (only
  // when broadcasts is true); false when there is nothing to take.
  bool Take(Delivery* out, bool broadcasts);
  // Drops the broadcasts that wait (FreeAllManager); answers stay.
  void DropBroadcasts();
  // Drops everything (the thread is gone).
  void Clear();

  bool empty() const { return answers_.empty() && broadcasts_.empty(); }
  bool HasAnswers() const { return !answers_.empty(); }
  // Broadcasts waiting and their bytes.
  size_t broadcasts() const { return broadcasts_.size(); }
  size_t bytes() const { return bytes_; }
  const InboxStats& stats() const { return stats_; }
  // The drops since the last call.
  uint64_t TakeUnreported();
  bool HasUnreported() const { return unreported_ > 0; }

 private:
  std::deque<Delivery> answers_;
  std::deque<Delivery> broadcasts_;
  size_t bytes_ = 0;
  uint64_t unreported_ = 0;  // dropped since the last report
  InboxStats stats_;
};

// The message queue of one thread: deliveries wait in the inbox and are run
// on that thread in batches, after a posted wake message, or after the
// port's drain timer when only broadcasts are left, a run of posted wakes
// has had its batch's worth, or the wake could not be posted
// (Manager::OnWake).
struct Port {
  Port(DWORD thread, HWND window) : threadId(thread), hwnd(window) {}

  // What posting the wake message came to.
  enum class Wake {
    kPosted,  // wakePosted is set
    kOwed,    // the thread's queue is full: wakeMissed is set
    kGone,    // the window is gone (its thread ended): the port is dead
  };
  // Posts the wake message, any thread. A queue that holds as many posted
  // messages as it takes refuses it while the window lives on: the wake is
  // owed then, not the port lost.
  Wake PostWake() VORNIC_REQUIRES(lock);

  const DWORD threadId;
  const HWND hwnd;
  vornic::Mutex lock;  // taken after Manager::State::lock, never before
  bool dead VORNIC_GUARDED_BY(lock) = false;
  // While the inbox holds anything, a wake message is posted or the drain
  // timer is armed (or about to be, by the owner thread), or a wake is owed;
  // while it holds an answer, a wake message is posted (or a batch runs that
  // takes it), the drain timer is armed, or a wake is owed. While the drain
  // timer is armed, it alone runs broadcasts.
  bool wakePosted VORNIC_GUARDED_BY(lock) = false;
  bool drainArmed VORNIC_GUARDED_BY(lock) = false;
  // A wake could not be posted (the thread's queue was full): the next
  // delivery queued posts again, also into an inbox that holds something,
  // and a request's time-out timer that finds its answer waiting runs the
  // batch itself. Broadcasts alone, with the drain timer not armed, wait for
  // the next delivery: nothing else bounds their wait. Cleared once a wake is
  // posted or a batch runs.
  bool wakeMissed VORNIC_GUARDED_BY(lock) = false;
  bool reportTimerSet VORNIC_GUARDED_BY(lock) = false;  // the drop report is due
  // The broadcasts that the current run of batches ran, and its time on the
  // queue's clock: since the drain timer last ran or a batch left nothing
  // behind it.
  size_t runBroadcasts VORNIC_GUARDED_BY(lock) = 0;
  ULONGLONG runMs VORNIC_GUARDED_BY(lock) = 0;
  Inbox inbox VORNIC_GUARDED_BY(lock);
};

struct Pending {
  uint8_t channel = 0;
  uint16_t command = 0;
  uint8_t subCommand = 0;
  Transport transport = Transport::kInProcess;
  uint64_t connection = 0;  // TCP: the connection that carries it, 0 before one took it
  std::shared_ptr<Port> port;
  std::unique_ptr<PendingTarget> target;
  // Its reply or time-out is queued: nothing else is queued for it, and it
  // ends with that answer.
  bool answered = false;
};

// An in-process reply that the responder asked to hold back.
struct Delayed {
  std::shared_ptr<Port> port;
  std::string body;
  std::vector<Broadcast> broadcasts;
};

struct SinkRegistration {
  uint64_t id = 0;
  uint16_t command = 0;
  uint8_t subCommand = 0;
  void* sink = nullptr;
  BroadcastInvoker invoke = nullptr;
  std::shared_ptr<Port> port;
};

struct ChannelState {
  std::vector<Endpoint> servers;
  std::set<std::pair<uint16_t, uint8_t>> commands;
  std::vector<SinkRegistration> sinks;
  std::string outgoing;         // encoded requests the I/O thread has not taken yet
  std::vector<uint32_t> unsent;  // their sequence numbers, in order
  bool closeRequested = false;  // the I/O thread closes the connection
  bool connected = false;
  Endpoint connectedTo;
};

// The I/O thread's side of one channel's connection.
struct Connection {
  uint64_t id = 0;  // 0: none
  std::vector<Endpoint> servers;
  size_t next = 0;  // the server to try after the current one
  Endpoint current;
  int connectingFd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::unique_ptr<FrameConnection> stream;  // once connected
  std::string waiting;                      // bytes queued while connecting
};

// Targets to destroy once the lock is released.
using Garbage = std::vector<std::unique_ptr<PendingTarget>>;

// "a.b.c.d:port", for log lines.
std::string EndpointText(const Endpoint& e);

struct Manager::State {
  vornic::Mutex lock;
  // Held shared while a Send runs (and the responder with it), exclusively
  // while the responder is replaced.
  SharedMutex responderLock;
  IResponder* responder VORNIC_GUARDED_BY(responderLock) = nullptr;

  // Everything below is under lock.
  std::map<DWORD, std::shared_ptr<Port>> ports VORNIC_GUARDED_BY(lock);
  std::map<uint32_t, Pending> pending VORNIC_GUARDED_BY(lock);
  // The requests in flight that each TCP connection carries and that are not
  // answered yet, by connection id: what a lost connection times out, and
  // whether one waits on it, without a walk over every request.
  std::unordered_map<uint64_t, std::unordered_set<uint32_t>> carried VORNIC_GUARDED_BY(lock);
  std::map<uint32_t, Delayed> delayed VORNIC_GUARDED_BY(lock);
  uint32_t lastSequence VORNIC_GUARDED_BY(lock) = 0;
  uint64_t lastRegistration VORNIC_GUARDED_BY(lock) = 0;
  uint64_t lastConnection VORNIC_GUARDED_BY(lock) = 0;
  ChannelState channels[kMaxChannel + 1] VORNIC_GUARDED_BY(lock);
  std::thread io;
  int wakeFd = -1;
  bool started VORNIC_GUARDED_BY(lock) = false;  // the I/O thread runs
  AnswerStats answerStats VORNIC_GUARDED_BY(lock);

  // I/O thread only.
  Connection connections[kMaxChannel + 1];
  // Set before the first request; called on the I/O thread with the frames
  // of one read, after they were parsed and before they are handed on.
  std::function<void(uint8_t channel, size_t frames)> framesReadHook;

  // --- request registry (Requests.cpp) ---------------------------------------
  uint32_t NewSequenceLocked() VORNIC_REQUIRES(lock);
  // The request becomes one in flight; its sequence number.
  uint32_t AddPendingLocked(Pending request) VORNIC_REQUIRES(lock);
  // Takes the request out of the registry (and out of its connection's
  // index).
  Pending ErasePendingLocked(std::map<uint32_t, Pending>::iterator it) VORNIC_REQUIRES(lock);
  // Queues the request's one answer, its reply (a body) or its time-out
  // (null); false, with nothing queued, when the request has ended or its
  // answer is queued already.
  bool AnswerLocked(uint32_t sequence, std::shared_ptr<const std::string> replyBody, Garbage* garbage)
      VORNIC_REQUIRES(lock);
  // Queues the time-out of the request, when it is still in flight and
  // unanswered.
  void TimeOutLocked(uint32_t sequence, Garbage* garbage) VORNIC_REQUIRES(lock) {
    AnswerLocked(sequence, nullptr, garbage);
  }
  // Times out every request in flight that the predicate selects (a reset,
  // the responder replaced: rare, so a walk over all of them).
  template <class Predicate>
  void TimeOutAllLocked(Predicate selects, Garbage* garbage) VORNIC_REQUIRES(lock) {
    std::vector<uint32_t> chosen;
    for (auto& [sequence, p] : pending) {
      if (selects(p)) chosen.push_back(sequence);
    }
    for (uint32_t sequence : chosen) TimeOutLocked(sequence, garbage);
  }
  int BroadcastLocked(uint8_t channel, uint16_t command, uint8_t subCommand,
                      const std::shared_ptr<const std::string>& body, Garbage* garbage) VORNIC_REQUIRES(lock);
  void BroadcastAllLocked(std::vector<livedatachnl::Broadcast>* broadcasts, Garbage* garbage) VORNIC_REQUIRES(lock);

  // --- delivery ports (Ports.cpp) --------------------------------------------
  // Drops the port with everything addressed to it.
  void DropPortLocked(const std::shared_ptr<Port>& port, Garbage* garbage) VORNIC_REQUIRES(lock)
      VORNIC_EXCLUDES(port->lock);
  // Queues a delivery for the port's thread; false when it was not queued: a
  // broadcast beyond the inbox's bound (counted), or a port whose window is
  // gone (its thread ended), which is dropped with everything addressed to it.
  // A thread's queue too full to take the wake message leaves the delivery
  // queued and the wake owed (Port::wakeMissed).
  bool QueueLocked(const std::shared_ptr<Port>& port, Delivery delivery, Garbage* garbage) VORNIC_REQUIRES(lock)
      VORNIC_EXCLUDES(port->lock);

  // --- TCP link (TcpLink.cpp) ------------------------------------------------
  // The servers a new connection of the channel tries, in order.
  std::vector<Endpoint> ServersLocked(uint8_t channel) VORNIC_REQUIRES(lock);
  void WakeIo();
  void EnsureIoLocked() VORNIC_REQUIRES(lock);
  // I/O thread:
  // Closes the channel's connection; the requests it carried time out.
  void LoseLocked(uint8_t channel, Garbage* garbage) VORNIC_REQUIRES(lock);
  // True when a request carried by that connection still waits for its
  // answer.
  bool HasPendingLocked(uint64_t connection) const VORNIC_REQUIRES(lock);
  bool ConnectNextLocked(uint8_t channel) VORNIC_REQUIRES(lock);
  void ConnectedLocked(uint8_t channel) VORNIC_REQUIRES(lock);
  void TakeOutgoingLocked(uint8_t channel, Garbage* garbage) VORNIC_REQUIRES(lock);
  // The channel's requests not yet carried are now carried by the
  // connection.
  void CarryUnsentLocked(uint8_t channel, uint64_t connection) VORNIC_REQUIRES(lock);
  bool OnFrameLocked(uint8_t channel, Frame& frame, Garbage* garbage) VORNIC_REQUIRES(lock);
  // The I/O thread's loop, one round at a time: under the lock, take the new
  // requests and list what to wait for (PollSetLocked); without it, wait
  // and do the socket work (SocketWork); under it again, hand the results on
  // (ApplyLocked).
  struct PollSet {
    std::vector<pollfd> fds;      // fds[0] is the wake descriptor
    std::vector<uint8_t> owners;  // the channel of each descriptor
    int timeout = -1;             // ms until the nearest connect deadline
  };
  struct IoOutcome {
    enum Kind { kConnected, kConnectFailed, kStream } kind;
    uint8_t channel;
    bool alive = true;
    std::vector<Frame> frames;
  };
  PollSet PollSetLocked(Garbage* garbage) VORNIC_REQUIRES(lock);
  std::vector<IoOutcome> SocketWork(const PollSet& set);
  void ApplyLocked(std::vector<IoOutcome>& outcomes, Garbage* garbage) VORNIC_REQUIRES(lock);
  void RunIo();
};

// The calling thread's port, with its window created on first use; null
// when no window can be made.
std::shared_ptr<Port> CurrentPort(Manager::State& s);

}  // namespace livedatachnl
