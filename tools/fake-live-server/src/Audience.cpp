/*
 * Turns a JSON audience scenario into timed room broadcasts and answers user-count polls.
 * ParseAudienceScenario yields events sorted by time. EmitUntil sends the scripted events up to a
 * time in milliseconds, and EmitRatesUntil does the same for chats and gifts generated at steady
 * per-second rates; a caller can drive both directly, or the thread that Start runs can drive them
 * from a steady clock. Every broadcast is a groupsvr envelope of encoded BroadcastMsg bodies,
 * handed to the sink as a 785/4 room-channel broadcast. emitLock_ guards the emit cursors, the
 * sequence, popularity and tallies; countLock_ guards the member-count callback; runLock_ guards
 * the thread and its stop flag.
 */
#include "fakelive/Audience.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "WordDefine.pb.h"
#include "broadcastmsg.pb.h"
#include "chatservice.pb.h"
#include "groupsvr.pb.h"
#include "newgift.pb.h"
#include "profilesvr_pclive.pb.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace fakelive {
namespace {

constexpr uint32_t kTypePublicWord = 200;
constexpr uint32_t kTypeFreeGift = 201;
constexpr uint32_t kTypePaidGift = 203;

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// An optional unsigned member of at most max; false when present but not one.
bool ReadUInt(const Json::Value& object, const char* key, uint64_t max, uint64_t* out, std::string* error) {
  // An absent key leaves *out untouched, so the caller's default stands; negatives, fractions,
  // text and values above max are refused.
  if (!object.isMember(key)) return true;
  const Json::Value& v = object[key];
  if (!v.isIntegral() || !v.isUInt64() || v.asUInt64() > max) {
    return Fail(error, std::string("\"") + key + "\" is not a number from 0 to " + std::to_string(max));
  }
  *out = v.asUInt64();
  return true;
}

bool ReadUInt32(const Json::Value& object, const char* key, uint32_t* out, std::string* error) {
  // Starts from the current value so that an absent key keeps it; the 32-bit bound is checked
  // before the narrowing cast.
  uint64_t v = *out;
  if (!ReadUInt(object, key, std::numeric_limits<uint32_t>::max(), &v, error)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ReadText(const Json::Value& object, const char* key, std::string* out, std::string* error) {
  if (!object.isMember(key)) return true;
  if (!object[key].isString()) return Fail(error, std::string("\"") + key + "\" is not a text");
  *out = object[key].asString();
  return true;
}

bool ReadEvent(const Json::Value& e, AudienceEvent* out, std::string* error) {
  if (!e.isObject()) return Fail(error, "an event is not an object");
  // Only at_ms and kind are required; every other field keeps its AudienceEvent default when
  // absent, but a present field of the wrong type fails the whole scenario.
  if (!e.isMember("at_ms") || !e.isMember("kind")) return Fail(error, "an event lacks \"at_ms\" or \"kind\"");
  if (!ReadUInt32(e, "at_ms", &out->atMs, error)) return false;
  std::string kind;
  if (!ReadText(e, "kind", &kind, error)) return false;
  if (kind == "chat") {
    out->kind = AudienceEvent::kChat;
  } else if (kind == "free_gift") {
    out->kind = AudienceEvent::kFreeGift;
  } else if (kind == "paid_gift") {
    out->kind = AudienceEvent::kPaidGift;
  } else {
    return Fail(error, "unknown event kind \"" + kind + "\"");
  }
  return ReadUInt(e, "user_id", std::numeric_limits<uint64_t>::max(), &out->userId, error) &&
         ReadText(e, "nick", &out->nick, error) && ReadText(e, "text", &out->text, error) &&
         ReadText(e, "gift", &out->gift, error) && ReadUInt32(e, "gift_id", &out->giftId, error) &&
         ReadUInt32(e, "count", &out->count, error);
}

// The sequence goes into msg_seq; only free gifts carry popularity, and only chats and paid gifts
// carry the room id. A chat holds its text as a serialized MsgInfo and the user id as decimal
// text, while gifts carry the user id as a number.
std::string EncodeEvent(const AudienceEvent& e, uint32_t roomId, uint32_t popularity, uint32_t sequence) {
  broadcastmsg_protos::BroadcastMsg msg;
  msg.set_msg_seq(sequence);
  switch (e.kind) {
    case AudienceEvent::kChat: {
      worddefine_protos::MsgInfo info;
      info.mutable_head();
      info.mutable_newmsgbody()->mutable_text()->set_str(e.text);
      chatservice_protos::PublicChatBroadcastMsg chat;
      chat.set_user_id(std::to_string(e.userId));
      chat.set_roomid(roomId);
      chat.set_nick(e.nick);
      chat.set_msg(info.SerializeAsString());
      msg.set_broadcast_type(kTypePublicWord);
      msg.set_body(chat.SerializeAsString());
      break;
    }
    case AudienceEvent::kFreeGift: {
      brisp::newgift::GiveFreeGiftInfo gift;
      gift.set_user_uin(e.userId);
      gift.set_user_name(e.nick);
      gift.set_gift_id(e.giftId);
      gift.set_gift_num(e.count);
      gift.set_popularity(popularity);
      msg.set_broadcast_type(kTypeFreeGift);
      msg.set_body(gift.SerializeAsString());
      break;
    }
    case AudienceEvent::kPaidGift: {
      brisp::newgift::GivePayGiftInfo gift;
      gift.set_user_uin(e.userId);
      gift.set_user_name(e.nick);
      gift.set_room_id(roomId);
      gift.set_gift_id(e.giftId);
      gift.set_gift_num(e.count);
      gift.set_gift_name(e.gift);
      msg.set_broadcast_type(kTypePaidGift);
      msg.set_body(gift.SerializeAsString());
      break;
    }
  }
  return msg.SerializeAsString();
}

// The room broadcast (785/4 on the room channel) that carries an envelope.
livedatachnl::Broadcast RoomBroadcast(const groupsvr_protos::BroadcastReq& envelope) {
  return livedatachnl::Broadcast{livedatachnl::kRoomChannel, wire::kGroupSvr, wire::kSubRoomBroadcast,
                                 envelope.SerializeAsString()};
}

}  // namespace

// A one-off broadcast outside any Audience: popularity 0 and sequence 1 every time, and no tally
// or cursor changes.
livedatachnl::Broadcast AudienceBroadcast(uint32_t roomId, const AudienceEvent& event) {
  groupsvr_protos::BroadcastReq envelope;
  envelope.add_body(EncodeEvent(event, roomId, 0, 1));
  return RoomBroadcast(envelope);
}

bool ParseAudienceScenario(const std::string& json, AudienceScenario* out, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string why;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &why)) return Fail(error, "not JSON: " + why);
  if (!root.isObject()) return Fail(error, "the scenario is not an object");
  AudienceScenario s;
  if (!ReadUInt32(root, "room", &s.roomId, error) || !ReadUInt32(root, "audience", &s.audience, error) ||
      !ReadUInt32(root, "count_interval_ms", &s.countIntervalMs, error) ||
      !ReadUInt32(root, "popularity", &s.popularity, error)) {
    return false;
  }
  // A missing "events" reads as null and is refused like any other non-list, so a scenario without
  // events must still give [].
  const Json::Value& events = root["events"];
  if (!events.isArray()) return Fail(error, "\"events\" is not a list");
  for (const Json::Value& e : events) {
    AudienceEvent event;
    if (!ReadEvent(e, &event, error)) return false;
    s.events.push_back(std::move(event));
  }
  // Stable, so events that share a time keep their file order and later go out in one envelope in
  // that order.
  std::stable_sort(s.events.begin(), s.events.end(),
                   [](const AudienceEvent& a, const AudienceEvent& b) { return a.atMs < b.atMs; });
  *out = std::move(s);
  return true;
}

// popularity_ starts at the scenario's value and afterwards only grows by the count of each free
// gift sent.
Audience::Audience(AudienceScenario scenario, Sink sink)
    : scenario_(std::move(scenario)), sink_(std::move(sink)), popularity_(scenario_.popularity) {}

Audience::~Audience() { Stop(); }

void Audience::SetMemberCount(MemberCount count) {
  vornic::MutexLock lock(countLock_);
  memberCount_ = std::move(count);
}

// Zero without a member-count callback, so until SetMemberCount every event is treated as unheard
// and skipped.
size_t Audience::RoomMembers() const {
  vornic::MutexLock lock(countLock_);
  return memberCount_ ? memberCount_(scenario_.roomId) : 0;
}

// Events at 100, 100 and 250 with EmitUntil(200) give one envelope of two bodies and return 2,
// leaving the third for a later call; the sink runs with emitLock_ held.
size_t Audience::EmitUntil(uint32_t atMs) {
  vornic::MutexLock lock(emitLock_);
  size_t sent = 0;
  while (next_ < scenario_.events.size() && scenario_.events[next_].atMs <= atMs) {
    // One envelope for the events of one time.
    const uint32_t at = scenario_.events[next_].atMs;
    // Occupancy is checked once per time; in an empty room the events of that time are still
    // consumed, so they are lost rather than postponed.
    const bool occupied = RoomMembers() > 0;
    groupsvr_protos::BroadcastReq envelope;
    for (; next_ < scenario_.events.size() && scenario_.events[next_].atMs == at; ++next_) {
      const AudienceEvent& e = scenario_.events[next_];
      if (!occupied) continue;  // nobody in the room to hear it
      if (e.kind == AudienceEvent::kFreeGift) popularity_ += e.count;
      envelope.add_body(EncodeEvent(e, scenario_.roomId, popularity_, ++sequence_));
      CountSentLocked(e.kind);
    }
    if (envelope.body_size() == 0) continue;
    sent += static_cast<size_t>(envelope.body_size());
    sink_(RoomBroadcast(envelope));
  }
  return sent;
}

bool Audience::Done() const {
  vornic::MutexLock lock(emitLock_);
  return next_ >= scenario_.events.size();
}

void Audience::CountSentLocked(AudienceEvent::Kind kind) {
  switch (kind) {
    case AudienceEvent::kChat:
      ++sent_.chats;
      break;
    case AudienceEvent::kFreeGift:
      ++sent_.freeGifts;
      break;
    case AudienceEvent::kPaidGift:
      ++sent_.paidGifts;
      break;
  }
}

AudienceSent Audience::Sent() const {
  vornic::MutexLock lock(emitLock_);
  return sent_;
}

// Due counts are worked out from time 0 at the current rate. Raising a rate mid-run therefore
// makes every message owed since 0 go out on the next emit, in envelopes of at most
// kRateEnvelopeLimit; lowering it sends nothing until the count catches up.
void Audience::SetRates(const AudienceRates& rates) {
  vornic::MutexLock lock(emitLock_);
  rates_ = rates;
}

namespace {

// How many messages of a rate are due at or before atMs: the n-th (from 1)
// is due at floor(n * 1000 / rate).
uint64_t DueBy(uint32_t ratePerSecond, uint32_t atMs) {
  // At 3 per second the first message is due at 333: DueBy(3, 332) is (333*3-1)/1000 = 0 and
  // DueBy(3, 333) is (334*3-1)/1000 = 1.
  if (ratePerSecond == 0) return 0;
  return ((static_cast<uint64_t>(atMs) + 1) * ratePerSecond - 1) / 1000;
}

// The inverse of DueBy: when the number-th message falls due. A rate of 0 gives the largest value,
// which callers read as never.
uint64_t DueAt(uint32_t ratePerSecond, uint64_t number) {
  if (ratePerSecond == 0) return std::numeric_limits<uint64_t>::max();
  return number * 1000 / ratePerSecond;
}

// Rate messages per envelope at most, so that a late thread never builds an
// envelope beyond what a frame carries.
constexpr int kRateEnvelopeLimit = 256;

}  // namespace

// Senders cycle through 500 viewers: number 1234 gives viewer 234, user 20234 and nick Viewer234.
// Free gifts keep the default count.
AudienceEvent Audience::RateEventLocked(AudienceEvent::Kind kind, uint64_t number) const {
  AudienceEvent e;
  e.kind = kind;
  e.atMs = static_cast<uint32_t>(std::min<uint64_t>(
      DueAt(kind == AudienceEvent::kChat ? rates_.chatPerSecond : rates_.giftPerSecond, number),
      std::numeric_limits<uint32_t>::max()));
  const uint64_t viewer = number % 500;
  e.userId = 20000 + viewer;
  e.nick = "Viewer" + std::to_string(viewer);
  if (kind == AudienceEvent::kChat) {
    e.text = "message " + std::to_string(number);
  } else if (kind == AudienceEvent::kFreeGift) {
    e.giftId = 1;
  } else {
    e.gift = "Rocket";
    e.giftId = 7;
  }
  return e;
}

size_t Audience::EmitRatesUntil(uint32_t atMs) {
  vornic::MutexLock lock(emitLock_);
  const uint64_t chatsDue = DueBy(rates_.chatPerSecond, atMs);
  const uint64_t giftsDue = DueBy(rates_.giftPerSecond, atMs);
  if (chatsDue <= chatsDone_ && giftsDue <= giftsDone_) return 0;
  // With nobody in the room the due messages are marked done without being sent, so they are
  // skipped, not saved for when someone enters.
  if (RoomMembers() == 0) {  // nobody in the room to hear them
    chatsDone_ = std::max(chatsDone_, chatsDue);
    giftsDone_ = std::max(giftsDone_, giftsDue);
    return 0;
  }
  size_t sent = 0;
  groupsvr_protos::BroadcastReq envelope;
  auto flush = [&] {
    if (envelope.body_size() == 0) return;
    sent += static_cast<size_t>(envelope.body_size());
    sink_(RoomBroadcast(envelope));
    envelope.Clear();
  };
  // Chat messages and gifts in the order they fell due.
  while (chatsDone_ < chatsDue || giftsDone_ < giftsDue) {
    // Ties go to the chat. At 2 chats and 1 gift a second up to 1000 ms, the order is chat 1
    // (500), chat 2 (1000), then gift 1 (1000).
    const bool chat = giftsDone_ >= giftsDue ||
                      (chatsDone_ < chatsDue && DueAt(rates_.chatPerSecond, chatsDone_ + 1) <=
                                                    DueAt(rates_.giftPerSecond, giftsDone_ + 1));
    AudienceEvent e;
    if (chat) {
      e = RateEventLocked(AudienceEvent::kChat, ++chatsDone_);
    } else {
      ++giftsDone_;
      // Gifts alternate by number: odd ones are free, even ones paid.
      e = RateEventLocked(giftsDone_ % 2 == 1 ? AudienceEvent::kFreeGift : AudienceEvent::kPaidGift, giftsDone_);
      if (e.kind == AudienceEvent::kFreeGift) popularity_ += e.count;
    }
    envelope.add_body(EncodeEvent(e, scenario_.roomId, popularity_, ++sequence_));
    CountSentLocked(e.kind);
    if (envelope.body_size() >= kRateEnvelopeLimit) flush();
  }
  flush();
  return sent;
}

// Gives the largest 32-bit value when both rates are 0, or when the next time does not fit in 32
// bits; Run reads that as nothing scheduled.
uint32_t Audience::NextRateDueMs() const {
  vornic::MutexLock lock(emitLock_);
  const uint64_t next = std::min(DueAt(rates_.chatPerSecond, chatsDone_ + 1), DueAt(rates_.giftPerSecond, giftsDone_ + 1));
  return static_cast<uint32_t>(std::min<uint64_t>(next, std::numeric_limits<uint32_t>::max()));
}

bool Audience::Start() {
  vornic::MutexLock lock(runLock_);
  if (thread_.joinable()) return false;
  stopping_ = false;
  thread_ = std::thread(&Audience::Run, this);
  return true;
}

// stopping_ is set under runLock_, so Run cannot miss it between its check and its wait.
void Audience::Stop() {
  {
    vornic::MutexLock lock(runLock_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  vornic::MutexLock lock(runLock_);
  thread_ = std::thread();
}

void Audience::Run() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  vornic::UniqueLock lock(runLock_);
  while (!stopping_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const uint32_t now = static_cast<uint32_t>(
        std::min<long long>(elapsed, std::numeric_limits<uint32_t>::max()));
    // runLock_ is released while emitting so that Stop can set stopping_ without waiting for the
    // sink.
    lock.Unlock();
    EmitUntil(now);
    EmitRatesUntil(now);
    uint32_t due = 0;
    bool done = false;
    {
      vornic::MutexLock emit(emitLock_);
      done = next_ >= scenario_.events.size();
      if (!done) due = scenario_.events[next_].atMs;
    }
    const uint32_t rateDue = NextRateDueMs();
    // The next wake is the sooner of the next scripted event and the next rate message; done stays
    // true only when neither remains, and the thread then sleeps until Stop.
    if (rateDue != std::numeric_limits<uint32_t>::max()) {
      due = done ? rateDue : std::min(due, rateDue);
      done = false;
    }
    lock.Lock();
    if (done) {
      while (!stopping_) wake_.wait(lock.Native());
    } else {
      const Clock::time_point until = start + std::chrono::milliseconds(due);
      // Only a time-out ends this wait; a notify or a spurious wake loops back unless stopping_ is
      // set.
      while (!stopping_ && wake_.wait_until(lock.Native(), until) == std::cv_status::no_timeout) {
      }
    }
  }
}

// Members from the callback plus, for the scenario's own room only, the scripted audience, capped
// at the 32-bit maximum.
uint32_t Audience::UserCount(uint32_t roomId) const {
  size_t members = 0;
  {
    vornic::MutexLock lock(countLock_);
    if (memberCount_) members = memberCount_(roomId);
  }
  uint64_t total = members;
  if (roomId == scenario_.roomId) total += scenario_.audience;
  return static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

Answer Audience::AnswerUserCount(const Request& request) const {
  profilesvr_pclive_protos::GetRoomUserCntReq req;
  profilesvr_pclive_protos::GetRoomUserCntRsp rsp;
  // A request that does not parse still gets a reply, with result 1, rather than silence.
  if (!req.ParseFromString(request.body)) {
    rsp.set_result(1);
    rsp.set_error_msg("bad request");
    return Answer::Reply(rsp.SerializeAsString());
  }
  rsp.set_result(0);
  for (uint32_t roomId : req.roomid_list()) {
    // Records that the scenario's room was polled; rooms are answered in request order, repeats
    // included.
    if (roomId == scenario_.roomId) countAsked_.store(true);
    auto* info = rsp.add_room_cnt_infos();
    info->set_roomid(roomId);
    info->set_count(UserCount(roomId));
  }
  rsp.set_next_timespan(scenario_.countIntervalMs);
  return Answer::Reply(rsp.SerializeAsString());
}

// The handler captures this, so the Audience must outlive the server's use of it.
void Audience::AnswerUserCounts(FakeLiveServer* server) {
  server->Handle(livedatachnl::kProxyChannel, wire::kProfile, wire::kSubGetRoomUserCount,
                 [this](const Request& request) { return AnswerUserCount(request); });
}

}  // namespace fakelive
