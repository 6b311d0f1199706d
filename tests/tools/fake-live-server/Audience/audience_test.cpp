// The fake server's scripted audience: its scenario file, the broadcasts it
// sends (decoded here with the generated messages), the user-count answer,
// and its real-time thread.
#include "fakelive/Audience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broadcastmsg.pb.h"
#include "chatservice.pb.h"
#include "groupsvr.pb.h"
#include "newgift.pb.h"
#include "profilesvr_pclive.pb.h"
#include "support/patience.h"

namespace {

using fakelive::Audience;
using fakelive::AudienceEvent;
using fakelive::AudienceScenario;

// On a parse failure the test is marked failed but the default-filled scenario is still returned,
// so the caller runs on.
AudienceScenario Parse(const std::string& json) {
  AudienceScenario s;
  std::string error;
  EXPECT_TRUE(fakelive::ParseAudienceScenario(json, &s, &error)) << error;
  return s;
}

// What one envelope carried: "type:detail" per element.
std::vector<std::string> Elements(const livedatachnl::Broadcast& b) {
  // Every envelope must be a room-channel broadcast with command 785 and sub-command 4. Its body
  // is a BroadcastReq whose repeated elements are each one BroadcastMsg.
  EXPECT_EQ(b.channel, livedatachnl::kRoomChannel);
  EXPECT_EQ(b.command, 785);
  EXPECT_EQ(b.subCommand, 4);
  groupsvr_protos::BroadcastReq envelope;
  EXPECT_TRUE(envelope.ParseFromString(b.body));
  std::vector<std::string> out;
  for (const std::string& element : envelope.body()) {
    broadcastmsg_protos::BroadcastMsg msg;
    EXPECT_TRUE(msg.ParseFromString(element));
    std::string detail;
    // Chat (200) gives user|room|nick, a free gift (201) gives user|count|popularity, and a paid
    // gift (203) gives user|gift|count. Any other type yields "type:" with an empty detail.
    if (msg.broadcast_type() == 200) {
      chatservice_protos::PublicChatBroadcastMsg chat;
      EXPECT_TRUE(chat.ParseFromString(msg.body()));
      detail = chat.user_id() + "|" + std::to_string(chat.roomid()) + "|" + chat.nick();
    } else if (msg.broadcast_type() == 201) {
      brisp::newgift::GiveFreeGiftInfo gift;
      EXPECT_TRUE(gift.ParseFromString(msg.body()));
      detail = gift.user_name() + "|" + std::to_string(gift.gift_num()) + "|" + std::to_string(gift.popularity());
    } else if (msg.broadcast_type() == 203) {
      brisp::newgift::GivePayGiftInfo gift;
      EXPECT_TRUE(gift.ParseFromString(msg.body()));
      detail = gift.user_name() + "|" + gift.gift_name() + "|" + std::to_string(gift.gift_num());
    }
    out.push_back(std::to_string(msg.broadcast_type()) + ":" + detail);
  }
  return out;
}

// The events are deliberately out of time order, and two share 0 ms, so the parser's ordering
// shows in the test below.
const char kScript[] = R"({
  "room": 812, "audience": 120, "count_interval_ms": 5000, "popularity": 100,
  "events": [
    {"at_ms": 900, "kind": "free_gift", "user_id": 4, "nick": "Dee", "count": 3},
    {"at_ms": 0, "kind": "chat", "user_id": 1, "nick": "Ana", "text": "hi"},
    {"at_ms": 500, "kind": "free_gift", "user_id": 3, "nick": "Cy", "count": 5},
    {"at_ms": 0, "kind": "paid_gift", "user_id": 2, "nick": "Bo", "gift": "Rocket"}
  ]
})";

TEST(AudienceScenario, ReadsEveryFieldAndOrdersEventsByTime) {
  const AudienceScenario s = Parse(kScript);
  EXPECT_EQ(s.roomId, 812u);
  EXPECT_EQ(s.audience, 120u);
  EXPECT_EQ(s.countIntervalMs, 5000u);
  EXPECT_EQ(s.popularity, 100u);
  std::vector<std::string> order;
  for (const AudienceEvent& e : s.events) order.push_back(std::to_string(e.atMs) + ":" + e.nick);
  // Ana and Bo share 0 ms and keep their order in the file, so equal times keep the order in which
  // they were written.
  EXPECT_EQ(order, (std::vector<std::string>{"0:Ana", "0:Bo", "500:Cy", "900:Dee"}));
  EXPECT_EQ(s.events[0].text, "hi");
  EXPECT_EQ(s.events[1].gift, "Rocket");
  EXPECT_EQ(s.events[1].count, 1u) << "count defaults to 1";
  EXPECT_EQ(s.events[2].userId, 3u);
}

TEST(AudienceScenario, TheShippedLivelyRoomReads) {
  std::ifstream file(VORNIC_LIVELY_ROOM_SCENARIO);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const AudienceScenario s = Parse(text.str());
  EXPECT_GT(s.audience, 0u);
  EXPECT_GE(s.countIntervalMs, 1000u);
  bool kinds[3] = {};
  // Each of the three kinds must appear at least once in the shipped file.
  for (const AudienceEvent& e : s.events) kinds[e.kind] = true;
  EXPECT_TRUE(kinds[AudienceEvent::kChat] && kinds[AudienceEvent::kFreeGift] && kinds[AudienceEvent::kPaidGift]);
}

TEST(AudienceScenario, MalformedScenariosAreRefusedWithAReason) {
  // The cases cover input that is not an object, a missing or non-array events list, a non-object
  // event, a missing or unknown kind, and a missing time. They also cover a time that is negative,
  // fractional or one past 32 bits (4294967296), wrongly typed fields, a negative count and a
  // string room.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"({"room": 1})",
      R"({"events": {}})",
      R"({"events": [1]})",
      R"({"events": [{"kind": "chat"}]})",
      R"({"events": [{"at_ms": 0}]})",
      R"({"events": [{"at_ms": 0, "kind": "shout"}]})",
      R"({"events": [{"at_ms": -1, "kind": "chat"}]})",
      R"({"events": [{"at_ms": 4294967296, "kind": "chat"}]})",
      R"({"events": [{"at_ms": 1.5, "kind": "chat"}]})",
      R"({"events": [{"at_ms": 0, "kind": "chat", "user_id": "12"}]})",
      R"({"events": [{"at_ms": 0, "kind": "chat", "nick": 5}]})",
      R"({"events": [{"at_ms": 0, "kind": "free_gift", "count": -2}]})",
      R"({"room": "812", "events": []})",
  };
  for (const char* json : cases) {
    AudienceScenario s;
    s.roomId = 77;
    std::string error;
    EXPECT_FALSE(fakelive::ParseAudienceScenario(json, &s, &error)) << json;
    EXPECT_FALSE(error.empty()) << json;
    // The 77 written beforehand must survive, so a refused scenario leaves the output untouched.
    EXPECT_EQ(s.roomId, 77u) << json;
  }
}

TEST(Audience, SendsOneEnvelopePerTimeWithTheRoomsPopularity) {
  std::vector<livedatachnl::Broadcast> sent;
  Audience audience(Parse(kScript), [&](const livedatachnl::Broadcast& b) { sent.push_back(b); });
  // One real member in room 812, so the room counts as occupied.
  audience.SetMemberCount([](uint32_t roomId) -> size_t { return roomId == 812 ? 1 : 0; });

  // Both 0 ms events leave in one envelope; the return is the element count, not the envelope
  // count.
  EXPECT_EQ(audience.EmitUntil(0), 2u);
  EXPECT_EQ(audience.EmitUntil(499), 0u);
  // The 500 ms and 900 ms events have different times, so they go in two envelopes, making three
  // in all.
  EXPECT_EQ(audience.EmitUntil(1000), 2u);
  EXPECT_TRUE(audience.Done());
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Elements(sent[0]), (std::vector<std::string>{"200:1|812|Ana", "203:Bo|Rocket|1"}));
  // Popularity starts at the scenario's 100. Cy's five free gifts make it 105 and Dee's three make
  // it 108, while Bo's paid gift adds nothing.
  EXPECT_EQ(Elements(sent[1]), std::vector<std::string>{"201:Cy|5|105"});
  EXPECT_EQ(Elements(sent[2]), std::vector<std::string>{"201:Dee|3|108"});
}

TEST(Audience, EmptyRoomHearsNothingAndTheScriptPassesOn) {
  std::vector<livedatachnl::Broadcast> sent;
  Audience audience(Parse(kScript), [&](const livedatachnl::Broadcast& b) { sent.push_back(b); });
  // The 0 ms and 500 ms events fall due with the room empty, so they are used up unsent.
  EXPECT_EQ(audience.EmitUntil(600), 0u);  // no member-count function: nobody is there
  audience.SetMemberCount([](uint32_t) -> size_t { return 1; });
  EXPECT_EQ(audience.EmitUntil(1000), 1u);
  ASSERT_EQ(sent.size(), 1u);
  // Cy's passed-over gift added nothing, so Dee's three gifts raise 100 only to 103.
  EXPECT_EQ(Elements(sent[0]), std::vector<std::string>{"201:Dee|3|103"}) << "passed-over gifts add nothing";
}

// Per call of EmitRatesUntil: the elements of the envelopes it sent.
TEST(Audience, RatesSendChatAndGiftsInDueOrderOnTopOfTheScript) {
  std::vector<livedatachnl::Broadcast> sent;
  Audience audience(Parse(R"({"room": 812, "popularity": 100, "events": [
      {"at_ms": 0, "kind": "chat", "user_id": 1, "nick": "Ana", "text": "hi"}]})"),
                    [&](const livedatachnl::Broadcast& b) { sent.push_back(b); });
  audience.SetMemberCount([](uint32_t) -> size_t { return 1; });
  fakelive::AudienceRates rates;
  rates.chatPerSecond = 4;  // due at 250, 500, 750, 1000 ms...
  rates.giftPerSecond = 3;  // due at 333, 666, 1000 ms...
  audience.SetRates(rates);
  // The first chat is due at 250 ms, before the first gift at 333 ms.
  EXPECT_EQ(audience.NextRateDueMs(), 250u);

  struct Step {
    uint32_t atMs;
    std::vector<std::string> elements;  // of the one envelope sent; none when empty
    uint32_t nextDueMs;
  };
  // Chat n comes from user 20000 + n, named Viewer n, and the k-th gift from Viewer k. Gifts
  // alternate free then paid, and each free gift adds one to popularity. At 1000 ms chat and gift
  // are both due, and the chat comes first. After 1000 ms the next chat is due at 1250 ms, before
  // the gift at 1333 ms.
  const Step steps[] = {
      {249, {}, 250},
      {250, {"200:20001|812|Viewer1"}, 333},
      {250, {}, 333},  // nothing is sent twice
      {666, {"201:Viewer1|1|101", "200:20002|812|Viewer2", "203:Viewer2|Rocket|1"}, 750},
      {1000, {"200:20003|812|Viewer3", "200:20004|812|Viewer4", "201:Viewer3|1|102"}, 1250},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.atMs);
    sent.clear();
    EXPECT_EQ(audience.EmitRatesUntil(step.atMs), step.elements.size());
    if (step.elements.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u) << "one envelope per call";
      EXPECT_EQ(Elements(sent[0]), step.elements);
    }
    EXPECT_EQ(audience.NextRateDueMs(), step.nextDueMs);
  }
  // The scripted 0 ms chat was not sent by EmitRatesUntil; the script and the rates keep separate
  // positions.
  EXPECT_EQ(audience.EmitUntil(1000), 1u) << "the script runs beside the rates";
  const fakelive::AudienceSent total = audience.Sent();
  // Four rate chats plus Ana's make five; the free gifts came at 333 and 1000 ms and the paid one
  // at 666 ms.
  EXPECT_EQ(total.chats, 5u);
  EXPECT_EQ(total.freeGifts, 2u);
  EXPECT_EQ(total.paidGifts, 1u);
}

TEST(Audience, RatesAreUncountedWhileTheRoomIsEmptyAndAbsentWhenZero) {
  std::vector<livedatachnl::Broadcast> sent;
  Audience audience(Parse(R"({"room": 5, "events": []})"),
                    [&](const livedatachnl::Broadcast& b) { sent.push_back(b); });
  // UINT32_MAX stands for "nothing due" while every rate is zero.
  EXPECT_EQ(audience.NextRateDueMs(), UINT32_MAX) << "no rates";
  EXPECT_EQ(audience.EmitRatesUntil(60000), 0u);
  fakelive::AudienceRates rates;
  rates.chatPerSecond = 100;
  audience.SetRates(rates);
  size_t members = 0;
  audience.SetMemberCount([&](uint32_t) { return members; });
  // At 100 per second chats fall due every 10 ms, so 99 are due by 999 ms.
  EXPECT_EQ(audience.EmitRatesUntil(999), 0u);  // 99 due, nobody there: passed over
  members = 1;
  EXPECT_EQ(audience.EmitRatesUntil(1000), 1u) << "only the hundredth is still to send";
  ASSERT_EQ(sent.size(), 1u);
  // Passed-over chats still use up their numbers, so the hundredth is user 20100.
  EXPECT_EQ(Elements(sent[0]), std::vector<std::string>{"200:20100|5|Viewer100"});
  EXPECT_EQ(audience.Sent().chats, 1u);
  EXPECT_EQ(audience.Sent().freeGifts + audience.Sent().paidGifts, 0u);

  // A thread that fell far behind still sends envelopes a frame can carry.
  sent.clear();
  // From 1010 ms to 11000 ms, 1000 more chats are due. They must be split over several envelopes,
  // each body under 1 MiB, without losing one.
  EXPECT_EQ(audience.EmitRatesUntil(11000), 1000u);
  ASSERT_GE(sent.size(), 4u);
  size_t elements = 0;
  for (const livedatachnl::Broadcast& b : sent) {
    EXPECT_LT(b.body.size(), 1u << 20);
    elements += Elements(b).size();
  }
  EXPECT_EQ(elements, 1000u);
}

TEST(Audience, RatesRunOnTheThreadWhenTheScriptIsOver) {
  std::mutex lock;
  std::condition_variable arrived;
  size_t chats = 0;
  Audience audience(Parse(R"({"room": 5, "events": []})"), [&](const livedatachnl::Broadcast& b) {
    std::lock_guard<std::mutex> hold(lock);
    chats += Elements(b).size();
    arrived.notify_all();
  });
  audience.SetMemberCount([](uint32_t) -> size_t { return 1; });
  fakelive::AudienceRates rates;
  // 200 per second puts a chat every 5 ms, so three are due within 15 ms.
  rates.chatPerSecond = 200;
  audience.SetRates(rates);
  ASSERT_TRUE(audience.Start());
  {
    std::unique_lock<std::mutex> hold(lock);
    // A hang guard only: three messages are due within 15 ms.
    EXPECT_TRUE(arrived.wait_for(hold, vornic_test::kPatience, [&] { return chats >= 3; }));
  }
  audience.Stop();
  std::lock_guard<std::mutex> hold(lock);
  // After Stop, the thread's count must match what reached the callback, read under the callback's
  // lock.
  EXPECT_EQ(audience.Sent().chats, chats);
}

TEST(Audience, UserCountIsTheRealMembersPlusTheAudienceOfItsRoom) {
  Audience audience(Parse(kScript), [](const livedatachnl::Broadcast&) {});
  // Room 812 gets two real members plus the scripted 120, giving 122. Room 9 is not the scenario's
  // room, so it gets only its four real members.
  audience.SetMemberCount([](uint32_t roomId) -> size_t { return roomId == 812 ? 2 : roomId == 9 ? 4 : 0; });
  profilesvr_pclive_protos::GetRoomUserCntReq req;
  req.add_roomid_list(812);
  req.add_roomid_list(9);
  req.set_client_type(40);
  livedatachnl::Request request;
  request.channel = livedatachnl::kProxyChannel;
  request.command = 789;
  request.subCommand = 7;
  request.body = req.SerializeAsString();

  livedatachnl::Answer answer = audience.AnswerUserCount(request);
  ASSERT_EQ(answer.kind, livedatachnl::Answer::kReply);
  profilesvr_pclive_protos::GetRoomUserCntRsp rsp;
  ASSERT_TRUE(rsp.ParseFromString(answer.body));
  EXPECT_EQ(rsp.result(), 0u);
  // next_timespan echoes the scenario's count_interval_ms.
  EXPECT_EQ(rsp.next_timespan(), 5000u);
  ASSERT_EQ(rsp.room_cnt_infos_size(), 2);
  EXPECT_EQ(rsp.room_cnt_infos(0).roomid(), 812u);
  EXPECT_EQ(rsp.room_cnt_infos(0).count(), 122u);
  EXPECT_EQ(rsp.room_cnt_infos(1).roomid(), 9u);
  EXPECT_EQ(rsp.room_cnt_infos(1).count(), 4u);

  // A body that does not parse still gets a reply, with a nonzero result.
  request.body = "\xFF\xFF";
  answer = audience.AnswerUserCount(request);
  ASSERT_TRUE(rsp.ParseFromString(answer.body));
  EXPECT_NE(rsp.result(), 0u);
}

TEST(Audience, RunsOnItsOwnThreadUntilStopped) {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::thread::id> senders;
  Audience audience(Parse(R"({"room": 5, "events": [
      {"at_ms": 0, "kind": "chat", "text": "now"},
      {"at_ms": 3600000, "kind": "chat", "text": "in an hour"}]})"),
                    [&](const livedatachnl::Broadcast&) {
                      std::lock_guard<std::mutex> hold(lock);
                      senders.push_back(std::this_thread::get_id());
                      arrived.notify_all();
                    });
  audience.SetMemberCount([](uint32_t) -> size_t { return 1; });
  // Stop before any Start must do nothing.
  audience.Stop();  // not running: harmless
  ASSERT_TRUE(audience.Start());
  EXPECT_FALSE(audience.Start()) << "one thread at a time";
  {
    std::unique_lock<std::mutex> hold(lock);
    // A hang guard only: the first event is due at once.
    ASSERT_TRUE(arrived.wait_for(hold, vornic_test::kPatience, [&] { return !senders.empty(); }));
  }
  audience.Stop();
  // The second event is an hour away, so the script cannot be done when stopped.
  EXPECT_FALSE(audience.Done()) << "the later event was never due";
  ASSERT_EQ(senders.size(), 1u);
  // The broadcast must come from the audience's own thread, not the test's.
  EXPECT_NE(senders[0], std::this_thread::get_id());
  ASSERT_TRUE(audience.Start()) << "a stopped audience starts again";
  audience.Stop();
}

}  // namespace
