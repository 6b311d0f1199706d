// The state behind both data channels of libLiveDataChnl.so: requests in
// flight, broadcast registrations, the per-thread delivery ports, the
// in-process responder and the TCP connections.
//
// Guarantees:
// - Each request accepted by Send ends in exactly one OnReply or OnTimeOut of
//   its target, unless the requesting thread ends first (then the target is
//   destroyed without a call). A channel without a usable server takes
//   requests too and times them out at once, as it does when no server can
//   be reached.
// - A server's first reply or refusal ends its request on the I/O thread;
//   copies of it and answers to ended requests are dropped and counted
//   (livedatachnl/Answers.h), never queued.
// - Every call to a target or a broadcast sink runs on the thread that sent
//   the request or added the sink, from that thread's message queue (a
//   message-only window of the library per thread), never from inside the
//   call that started it. The thread must pump its queue.
// - What waits for a thread is bounded and runs in bounded batches
//   (livedatachnl/InboxLimits.h), by count and by the queue's clock:
//   broadcasts beyond the bound are dropped and counted; replies and
//   time-outs never are, and they go before every broadcast that waits.
// - A reply or refusal queued before its request's time-out fell due is the
//   request's answer: the time-out timer never ends a request whose answer
//   is queued. A thread's queue too full to take the wake message does not
//   lose it either: it runs with a later wake, or at the latest when the
//   request's time-out timer falls due.
// - Time-outs run on the queue's clock (window timers), so a virtual clock
//   drives them in tests.
// - No lock of the manager is held while a target, sink or responder runs,
//   nor while the I/O thread reads, writes or parses socket bytes: a server
//   flooding one connection does not hold up requests and replies of others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "livedatachnl/Answers.h"
#include "livedatachnl/InboxLimits.h"
#include "livedatachnl/Responder.h"
#include "win32/win32.h"

namespace livedatachnl {

// What a finished request calls. Destroyed after its one call, on the
// requesting thread; without a call (on any thread) when that thread is gone.
class PendingTarget {
 public:
  virtual ~PendingTarget() = default;
  virtual void OnReply(uint16_t command, uint8_t subCommand, const std::string& body) = 0;
  virtual void OnTimeOut(uint16_t command, uint8_t subCommand) = 0;
};

// Calls a broadcast sink with one broadcast, whole; the sink is an opaque
// pointer of the caller's type. The body is shared, never changed, and may
// be held on to.
typedef void (*BroadcastInvoker)(void* sink, uint16_t command, uint8_t subCommand,
                                 const std::shared_ptr<const std::string>& body);

struct Endpoint {
  uint32_t address = 0;  // IPv4, network byte order
  uint16_t port = 0;     // host byte order
  bool operator==(const Endpoint& o) const { return address == o.address && port == o.port; }
};

// The environment variable naming the proxy channel's server ("a.b.c.d:port")
// until SetSvrList gives the proxy channel a list of its own.
constexpr char16_t kProxyServerVariable[] = u"VORNIC_PROXY_SERVER";

// Parses "a.b.c.d" and a port; false for anything else or port 0.
bool ParseEndpoint(const char* dottedAddress, uint16_t port, Endpoint* out);

struct Port;

class Manager {
 public:
  static Manager& Get();

  // False (and the target destroyed at once, without a call) when the
  // request is refused: invalid arguments, a body over the frame cap, a
  // refusal of the responder, or no message queue for the calling thread.
  bool Send(uint8_t channel, uint16_t command, uint8_t subCommand, std::string body,
            std::unique_ptr<PendingTarget> target);

  // Replaces the channel's server list. An open connection to a server that
  // is not in the new list is closed (its requests time out). False when the
  // list holds no usable entry.
  bool SetServers(uint8_t channel, std::vector<Endpoint> servers);

  bool AddBroadcastCommand(uint8_t channel, uint16_t command, uint8_t subCommand);
  // Adds the sink for the command unless it is there already; the calling
  // thread receives its broadcasts.
  bool AddBroadcastSink(uint8_t channel, uint16_t command, uint8_t subCommand, void* sink, BroadcastInvoker invoke);
  // Removes the sink from the command; broadcasts queued for it are dropped.
  void RemoveBroadcastSink(uint8_t channel, uint16_t command, void* sink);

  // Queues a broadcast for every sink of the command when the command and
  // sub-command are registered; returns the number of sinks it was queued
  // for (a sink whose thread's inbox is full loses it).
  int Broadcast(uint8_t channel, uint16_t command, uint8_t subCommand, std::string body);

  void SetResponder(IResponder* responder);

  // Back to the state after loading: requests in flight end in time-outs,
  // broadcast registrations, queued broadcasts and server lists are dropped,
  // connections close. The responder stays.
  void Reset();

  // Called by the library's window on its owner thread.
  // Runs the next batch of the inbox; fromTimer: the drain timer's call.
  // When answers are left, posts the next wake; when broadcasts are, or the
  // wake cannot be posted, arms the drain timer once the batch has run.
  void OnWake(HWND hwnd, bool fromTimer);
  void OnTimer(HWND hwnd, uintptr_t timerId);

  // The process's figures of answers queued and dropped.
  void AnswerStatsForTesting(AnswerStats* out);
  // The requests of that command whose answer is not queued yet.
  uint32_t RequestsInFlightForTesting(uint8_t channel, uint16_t command, uint8_t subCommand);

  // The calling thread's inbox figures; false when it has no inbox.
  bool InboxStatsForTesting(InboxStats* out);

  // Set before the first request: called on the I/O thread with the number
  // of frames one socket read brought, once they are parsed and before they
  // are handed on (no lock of the manager is held then).
  void SetFramesReadHookForTesting(std::function<void(uint8_t channel, size_t frames)> hook);

  struct State;

 private:
  Manager();
  // Ends a request of the calling thread's window with its reply (a body) or
  // its time-out (null); nothing when it has ended already. queued: the
  // answer comes from the inbox; otherwise (a timer's) nothing either when
  // an answer is queued, which is then the request's end, and true is
  // returned.
  bool Finish(HWND hwnd, uint32_t sequence, const std::string* replyBody, bool queued);
  // Runs a batch of the calling thread's inbox when neither a posted wake nor
  // the drain timer is there to run it (the wake was owed: the thread's
  // queue was full when it was due).
  void RunOwedBatch(HWND hwnd);
  // Logs the broadcasts the calling thread's inbox dropped since the last
  // report, if any.
  void ReportDrops(HWND hwnd);
  // The calling thread's port if its window is hwnd; null otherwise.
  std::shared_ptr<Port> OwnPort(HWND hwnd);

  State* s_;
};

}  // namespace livedatachnl
