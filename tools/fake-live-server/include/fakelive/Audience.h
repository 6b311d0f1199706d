// The audience of a fake live room: viewers who chat and give free and paid
// gifts on a script, sent as the room's broadcasts (785/4 on the room
// channel), and the room's user count (789/7 on the proxy channel).
//
// A scenario is a small JSON file:
//
//   {
//     "room": 812,                 // the room the audience is in
//     "audience": 120,             // viewers besides the room's real members
//     "count_interval_ms": 5000,   // next poll interval sent with each count
//     "popularity": 0,             // the room's popularity before the script
//     "events": [
//       {"at_ms": 0,    "kind": "chat",      "user_id": 10001, "nick": "Ana", "text": "hello"},
//       {"at_ms": 800,  "kind": "free_gift", "user_id": 10002, "nick": "Bo", "gift_id": 3, "count": 5},
//       {"at_ms": 1500, "kind": "paid_gift", "user_id": 10003, "nick": "Cy", "gift": "Rocket", "count": 2}
//     ]
//   }
//
// Times are milliseconds from the start of the script. Every key but
// "events" is optional (0 when absent); in an event "at_ms" and "kind" are
// required, "user_id" is 0 and the texts are empty when absent, and "count"
// is 1. A free gift adds its count to the room's popularity, which each
// free-gift broadcast carries. A caller may set AudienceScenario::roomId
// after parsing, to the room its room service hands out
// (scenarios/lively-room.json leaves it 0 for that).
//
// Guarantees:
// - The audience sends through a sink function only, so a caller routes the
//   broadcasts to TcpFakeServer::SendBroadcast or LiveDataChnl_Broadcast.
//   Events due at the same time go out in one envelope, in script order.
// - Broadcasts go only to an occupied room: an event that falls due while
//   the room has no member (MemberCount gives 0) is passed over.
// - EmitUntil drives it deterministically from a test; Start runs the script
//   in real time on a thread of its own and Stop joins that thread. Emission
//   is serialised: the sink is never called twice at once.
// - The user count of a room is its real members (MemberCount, 0 by default)
//   plus, for the scenario's room, the configured audience.
// - Rates (SetRates) add a steady audience on top of the script: chat
//   messages and gifts at so many a second from the script's start, for as
//   long as the audience runs; the n-th chat message (from 1) is due at
//   n * 1000 / rate ms, and likewise the gifts, which alternate free and
//   paid. What fell due since the last send goes out in order of due time,
//   in one envelope (of at most 256 messages); like the script, it is
//   passed over while the room is empty.
// - Sent() counts what went out to an occupied room, script and rates.
//
// Not guaranteed: the sink and the member-count function must not call back
// into the audience. The audience must outlive the handler installed by
// AnswerUserCounts on a server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakelive/FakeLiveServer.h"
#include "win32/ThreadSafety.h"

namespace fakelive {

struct AudienceEvent {
  enum Kind { kChat, kFreeGift, kPaidGift };

  uint32_t atMs = 0;
  Kind kind = kChat;
  uint64_t userId = 0;
  std::string nick;  // UTF-8
  std::string text;  // chat text, UTF-8
  std::string gift;  // paid gift's name, UTF-8
  uint32_t giftId = 0;
  uint32_t count = 1;
};

// A steady audience: messages per second of each kind (0: none).
struct AudienceRates {
  uint32_t chatPerSecond = 0;
  uint32_t giftPerSecond = 0;
};

// What an audience sent to an occupied room so far.
struct AudienceSent {
  uint64_t chats = 0;
  uint64_t freeGifts = 0;
  uint64_t paidGifts = 0;
};

struct AudienceScenario {
  uint32_t roomId = 0;
  uint32_t audience = 0;
  uint32_t countIntervalMs = 0;
  uint32_t popularity = 0;
  std::vector<AudienceEvent> events;  // by time, script order kept among equal times
};

// Reads a scenario. False, with the reason in *error (may be null), for text
// that is not JSON of the form above; *out is then unchanged.
bool ParseAudienceScenario(const std::string& json, AudienceScenario* out, std::string* error);

// One room broadcast (785/4 on the room channel) carrying one event of the
// audience, as the audience sends it (message sequence 1, popularity 0).
livedatachnl::Broadcast AudienceBroadcast(uint32_t roomId, const AudienceEvent& event);

class Audience {
 public:
  using Sink = std::function<void(const livedatachnl::Broadcast&)>;
  using MemberCount = std::function<size_t(uint32_t roomId)>;

  Audience(AudienceScenario scenario, Sink sink);
  ~Audience();  // Stop
  Audience(const Audience&) = delete;
  Audience& operator=(const Audience&) = delete;

  // Where the room's real member count comes from; null gives 0.
  void SetMemberCount(MemberCount count);

  // Sends every event due at or before scenario time atMs that has not been
  // sent or passed over yet; returns how many were sent.
  size_t EmitUntil(uint32_t atMs);
  // True once every event has been sent or passed over.
  bool Done() const;

  // The steady audience, from the script's start on; set it before Start.
  void SetRates(const AudienceRates& rates);
  // Sends the rate messages due at or before scenario time atMs that have
  // not been sent or passed over yet; returns how many were sent.
  size_t EmitRatesUntil(uint32_t atMs);
  // The scenario time the next rate message is due; UINT32_MAX without rates.
  uint32_t NextRateDueMs() const;
  AudienceSent Sent() const;

  // Runs the script from now on in real time, on a thread of its own. False
  // when it runs already.
  bool Start();
  // Ends the thread and joins it; harmless when not running.
  void Stop();

  // The answer to one 789/7 request: every room asked for with its count,
  // and the scenario's interval; a request that does not parse gets result 1.
  Answer AnswerUserCount(const Request& request) const;
  // Makes the server answer 789/7 on the proxy channel with AnswerUserCount.
  void AnswerUserCounts(FakeLiveServer* server);
  // Whether AnswerUserCount has been asked the scenario room's count. A host
  // asks it once it follows the room's broadcasts (the library subscribes to
  // them before it sends its first count request), so a script started after
  // that loses none of its first events to a host not yet listening.
  bool CountAsked() const { return countAsked_.load(); }
  uint32_t UserCount(uint32_t roomId) const;

 private:
  void Run();
  size_t RoomMembers() const;
  void CountSentLocked(AudienceEvent::Kind kind) VORNIC_REQUIRES(emitLock_);
  AudienceEvent RateEventLocked(AudienceEvent::Kind kind, uint64_t number) const VORNIC_REQUIRES(emitLock_);

  const AudienceScenario scenario_;
  const Sink sink_;
  mutable std::atomic<bool> countAsked_{false};

  mutable vornic::Mutex countLock_;
  MemberCount memberCount_ VORNIC_GUARDED_BY(countLock_);

  mutable vornic::Mutex emitLock_;  // the position in the script, and the sink
  size_t next_ VORNIC_GUARDED_BY(emitLock_) = 0;
  uint32_t popularity_ VORNIC_GUARDED_BY(emitLock_) = 0;
  uint32_t sequence_ VORNIC_GUARDED_BY(emitLock_) = 0;
  AudienceRates rates_ VORNIC_GUARDED_BY(emitLock_);
  // Rate messages sent or passed over.
  uint64_t chatsDone_ VORNIC_GUARDED_BY(emitLock_) = 0;
  uint64_t giftsDone_ VORNIC_GUARDED_BY(emitLock_) = 0;
  AudienceSent sent_ VORNIC_GUARDED_BY(emitLock_);

  vornic::Mutex runLock_;
  std::condition_variable wake_;
  bool stopping_ VORNIC_GUARDED_BY(runLock_) = false;
  std::thread thread_;
};

}  // namespace fakelive
