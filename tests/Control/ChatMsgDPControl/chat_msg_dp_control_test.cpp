// The chat control: it follows the room through the enter and leave events of
// the message center, and hands the model's reports to its owner. The last
// suite runs the fake server's scripted audience against it on both
// transports.
#include "Control/ChatMsgDPControl/ChatMsgDPControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/MsgCenter.h"
#include "AppBase/MsgWnd.h"
#include "Util/DataChnlReply.h"
#include "Util/UtilDataChnl.h"
#include "fakelive/Audience.h"
#include "groupsvr.pb.h"
#include "profilesvr_pclive.pb.h"
#include "support/chat_broadcasts.h"
#include "support/live_room.h"
#include "win32/win32.h"

namespace {

using livedatachnl::Answer;
using livedatachnl::kProxyChannel;
using livedatachnl::kRoomChannel;
using livedatachnl::Request;
using vornic_test::BroadcastEnvelope;
using vornic_test::ChatElement;
using vornic_test::ChatNotice;
using vornic_test::FreeGiftElement;
using vornic_test::LiveRoom;
using vornic_test::PaidGiftElement;
using vornic_test::Transport;

// Converts the control's UTF-16 text to UTF-8 so the reports can be compared as plain std::string
// values.
std::string Utf8(const char16_t* text) { return win32::ToUtf8(text); }

// Records every report as one tagged string in arrival order, so a test checks the whole sequence
// and its order with one vector comparison.
class Owner : public IChatMsgDPControlEvent {
 public:
  void OnChatMsg(const ChatMsgRecord* record) override {
    // Formatted as "chat:user|room|nick|text", for example "chat:42|812|Ana|hi" for the chat
    // element built further down.
    seen.push_back("chat:" + std::to_string(record->userId) + "|" + std::to_string(record->roomId) + "|" +
                   Utf8(record->nick) + "|" + Utf8(record->text));
  }
  void OnRoomUserCount(int count) override { seen.push_back("count:" + std::to_string(count)); }
  // The value passed is the model's total, not the amount of one gift: the tests expect "gift:50"
  // after a single free gift of 50.
  void OnGiftCount(unsigned total) override { seen.push_back("gift:" + std::to_string(total)); }
  void OnChargeGift(const char16_t* user, const char16_t* gift, unsigned count) override {
    seen.push_back("paid:" + Utf8(user) + "|" + Utf8(gift) + "|" + std::to_string(count));
  }
  std::vector<std::string> seen;
};

// The event is allocated here and handed to the message center; it reaches the control only when
// the room is pumped, which is why every PostEnter is followed by PumpAll or PumpUntil.
void PostEnter(uint32_t success, uint32_t roomId) {
  auto* event = new IEnterRoomControl_OnEnterRoomResult;
  event->bSuccess = success;
  event->dwRoomID = roomId;
  GetMsgCenter()->PostMessageW(event);
}

// Carries only the success flag; the room being left is not named in the event.
void PostLeave(uint32_t success) {
  auto* event = new IEnterRoomControl_OnLeaveRoomResult;
  event->bSuccess = success;
  GetMsgCenter()->PostMessageW(event);
}

// Builds one count answer with result 0 and a single room entry; next_timespan is the delay before
// the control polls again, which is why Advance(1000) brings a second poll.
std::string CountReply(uint32_t roomId, uint32_t count, uint32_t intervalMs) {
  profilesvr_pclive_protos::GetRoomUserCntRsp rsp;
  rsp.set_result(0);
  auto* info = rsp.add_room_cnt_infos();
  info->set_roomid(roomId);
  info->set_count(count);
  rsp.set_next_timespan(intervalMs);
  return rsp.SerializeAsString();
}

// Collects, in order, the room ids of every 789/7 request the room has recorded so far, so the
// list is cumulative across a test; each request must parse and carry the control's client type.
std::vector<uint32_t> PolledRooms(const LiveRoom& room) {
  std::vector<uint32_t> out;
  for (const Request& r : room.Requests(789, 7)) {
    profilesvr_pclive_protos::GetRoomUserCntReq req;
    EXPECT_TRUE(req.ParseFromString(r.body));
    EXPECT_EQ(req.client_type(), ChatMsgDPControl::kClientType);
    for (uint32_t id : req.roomid_list()) out.push_back(id);
  }
  return out;
}

// Runs on the in-process transport; every test starts with a count handler installed and a control
// whose owner is owner_.
class ChatControlTest : public vornic_test::InProcessLiveRoomTest {
 protected:
  void SetUp() override {
    InProcessLiveRoomTest::SetUp();
    ASSERT_NE(GetMsgWnd()->GetHwnd(), 0u);
    // Answers each count poll with count = room id / 100 and a 1000 ms interval: room 812 gives
    // "count:8" and room 900 gives "count:9".
    room_.server().Handle(kProxyChannel, 789, 7, [](const Request& r) {
      profilesvr_pclive_protos::GetRoomUserCntReq req;
      req.ParseFromString(r.body);
      // A request listing no room is answered for room 0, so it still gets a well-formed reply.
      const uint32_t id = req.roomid_list_size() ? req.roomid_list(0) : 0;
      return Answer::Reply(CountReply(id, id / 100, 1000));
    });
    control_ = std::make_unique<ChatMsgDPControl>(&owner_);
  }
  void TearDown() override {
    // The control goes away first, while the room and message center it is hooked into still
    // exist.
    control_.reset();
    InProcessLiveRoomTest::TearDown();
  }
  // Sends one free gift of the given amount on 785/4, the sub-command the control listens on, and
  // pumps so it is delivered before the next assertion.
  void Gift(uint32_t popularity) {
    room_.Broadcast(kRoomChannel, 785, 4, BroadcastEnvelope({FreeGiftElement(popularity)}));
    room_.PumpAll();
  }

  Owner owner_;
  std::unique_ptr<ChatMsgDPControl> control_;
};

TEST_F(ChatControlTest, EnteringSubscribesAndPollsTheEnteredRoom) {
  // Entering 812 yields one poll, whose count reaches the owner before the gift; after the 1000 ms
  // interval a second poll for 812 follows.
  PostEnter(1, 812);
  room_.PumpAll();
  EXPECT_EQ(PolledRooms(room_), std::vector<uint32_t>{812});
  Gift(50);
  EXPECT_EQ(owner_.seen, (std::vector<std::string>{"count:8", "gift:50"}));
  room_.Advance(1000);
  EXPECT_EQ(PolledRooms(room_), (std::vector<uint32_t>{812, 812}));
}

// A failed enter must start no polling and no subscription, so the gift and 5000 ms of time
// produce nothing.
TEST_F(ChatControlTest, FailedEnterOrLeaveChangesNothing) {
  PostEnter(0, 812);
  room_.PumpAll();
  Gift(50);
  room_.Advance(5000);
  EXPECT_TRUE(PolledRooms(room_).empty());
  EXPECT_TRUE(owner_.seen.empty());

  PostEnter(1, 900);
  // The failed leave keeps the control in 900: there are two polls (one on entry, one after 1000
  // ms), the model still holds 900, and the gift is reported.
  PostLeave(0);
  room_.PumpAll();
  Gift(60);
  room_.Advance(1000);
  EXPECT_EQ(PolledRooms(room_), (std::vector<uint32_t>{900, 900}));
  EXPECT_EQ(control_->GetModelForTesting()->GetRoomIdForTesting(), 900u);
  EXPECT_EQ(owner_.seen, (std::vector<std::string>{"count:9", "gift:60", "count:9"}));
}

TEST_F(ChatControlTest, LeavingUnsubscribesResetsAndStopsThePolling) {
  PostEnter(1, 812);
  room_.PumpAll();
  Gift(50);
  // A successful leave clears the model's room and gift total; the later gift and 60 s of time
  // must add neither a report nor a poll beyond the first.
  PostLeave(1);
  room_.PumpAll();
  EXPECT_EQ(control_->GetModelForTesting()->GetRoomIdForTesting(), 0u);
  EXPECT_EQ(control_->GetModelForTesting()->GetGiftTotalForTesting(), 0u);
  Gift(70);
  room_.Advance(60000);
  EXPECT_EQ(PolledRooms(room_), std::vector<uint32_t>{812});
  EXPECT_EQ(owner_.seen, (std::vector<std::string>{"count:8", "gift:50"}));
}

TEST_F(ChatControlTest, EnteringAgainFollowsTheNewRoomWithOneSubscription) {
  PostEnter(1, 812);
  // Both enters are pumped together; clearing seen afterwards drops the entry counts, so the gift
  // shows once (a second subscription would report it twice) and only 900 is polled again.
  PostEnter(1, 900);
  room_.PumpAll();
  owner_.seen.clear();
  Gift(5);
  room_.Advance(1000);
  EXPECT_EQ(PolledRooms(room_), (std::vector<uint32_t>{812, 900, 900}));
  EXPECT_EQ(owner_.seen, (std::vector<std::string>{"gift:5", "count:9"}));
}

TEST_F(ChatControlTest, BroadcastOnAnotherSubCommandIsIgnored) {
  PostEnter(1, 812);
  room_.PumpAll();
  owner_.seen.clear();
  // Someone else registers 785/3: the control's sink hears it too, and drops it.
  ASSERT_EQ(CDataChnlUtil::GetUtil()->GetRoomDataChnl()->AddBrdcstCmd(785, 0, 3), 1);
  const std::string envelope = BroadcastEnvelope({FreeGiftElement(50)});
  room_.Broadcast(kRoomChannel, 785, 3, envelope);
  room_.PumpAll();
  EXPECT_TRUE(owner_.seen.empty());
  room_.Broadcast(kRoomChannel, 785, 4, envelope);
  room_.PumpAll();
  EXPECT_EQ(owner_.seen, std::vector<std::string>{"gift:50"});
}

TEST_F(ChatControlTest, EveryReportReachesTheOwnerAndNoOwnerDropsThem) {
  ChatNotice chat;
  chat.userId = "42";
  chat.roomId = 812;
  chat.nick = "Ana";
  chat.text = "hi";
  // One envelope carries three elements; they are reported in element order after the entry's
  // count.
  const std::string envelope =
      BroadcastEnvelope({ChatElement(chat), FreeGiftElement(7), PaidGiftElement("Cy", "Rocket", 2)});
  PostEnter(1, 812);
  room_.PumpAll();
  room_.Broadcast(kRoomChannel, 785, 4, envelope);
  room_.PumpAll();
  EXPECT_EQ(owner_.seen, (std::vector<std::string>{"count:8", "chat:42|812|Ana|hi", "gift:7", "paid:Cy|Rocket|2"}));

  // The new control, which has no owner, replaces the old one; its reports must vanish while its
  // model still counts the gift, so the total is 7 and not 14.
  control_ = std::make_unique<ChatMsgDPControl>(nullptr);
  owner_.seen.clear();
  PostEnter(1, 812);
  room_.PumpAll();
  room_.Broadcast(kRoomChannel, 785, 4, envelope);
  room_.PumpAll();
  EXPECT_TRUE(owner_.seen.empty());
  EXPECT_EQ(control_->GetModelForTesting()->GetGiftTotalForTesting(), 7u) << "the model did hear the broadcast";
}

// ---- the fake server's audience, on both transports --------------------------

class HelloSink : public DataChnl::INetSendSink {
 public:
  // Either outcome ends the wait, so PumpUntil stops on a reply or a timeout and the ASSERT on
  // SendRequest decides success.
  void OnRecvReply(IUzoData*, IUzoData*) override { done = true; }
  void OnTimeOut(IUzoData*) override { done = true; }
  bool done = false;
};

// Events are listed out of time order; emitting up to 1000 ms yields the three at 0, 500 and 900
// ms, while the 60000 ms chat stays pending.
const char kScenario[] = R"({
  "room": 812, "audience": 120, "count_interval_ms": 5000, "popularity": 100,
  "events": [
    {"at_ms": 900, "kind": "paid_gift", "user_id": 10003, "nick": "Cy", "gift": "Rocket", "count": 2},
    {"at_ms": 0, "kind": "chat", "user_id": 10001, "nick": "Ana", "text": "hello streamer"},
    {"at_ms": 500, "kind": "free_gift", "user_id": 10002, "nick": "Bo", "gift_id": 3, "count": 5},
    {"at_ms": 60000, "kind": "chat", "user_id": 10004, "nick": "Dee", "text": "later"}
  ]
})";

// Runs on each transport; the control is reset before the base tear-down so it never outlives the
// room.
class ChatAudienceTest : public vornic_test::LiveRoomTest {
 protected:
  void TearDown() override {
    control_.reset();
    LiveRoomTest::TearDown();
  }
  std::unique_ptr<ChatMsgDPControl> control_;
};

TEST_P(ChatAudienceTest, ScriptedAudienceReachesTheOwner) {
  ASSERT_NE(GetMsgWnd()->GetHwnd(), 0u);
  fakelive::AudienceScenario scenario;
  std::string error;
  ASSERT_TRUE(fakelive::ParseAudienceScenario(kScenario, &scenario, &error)) << error;
  // Every broadcast the audience emits is forwarded into the room on its own channel, command and
  // sub-command.
  fakelive::Audience audience(scenario, [this](const livedatachnl::Broadcast& b) {
    room_.Broadcast(b.channel, b.command, b.subCommand, b.body);
  });
  // One member is counted in room 812 and none elsewhere; with the audience of 120 the test
  // expects "count:121".
  audience.SetMemberCount([](uint32_t roomId) -> size_t { return roomId == 812 ? 1 : 0; });
  // The audience answers the control's count polls on the fake server, so the fixture-free test
  // needs no handler of its own.
  audience.AnswerUserCounts(&room_.server());

  // The streamer is in the room: the room channel carries its traffic.
  room_.server().Handle(kRoomChannel, 785, 3, [](const Request&) {
    groupsvr_protos::HelloRsp rsp;
    rsp.set_result(0);
    return Answer::Reply(rsp.SerializeAsString());
  });
  groupsvr_protos::HelloReq hello;
  hello.set_room_id(812);
  hello.set_subroom_id(0);
  hello.set_user_id(DataChnl::UserIdBytes(LiveRoom::kUserId));
  hello.set_client_type(0);
  hello.set_flow_id(0);
  hello.set_srctype(0);
  hello.set_cur_time(0);
  HelloSink sink;
  ASSERT_TRUE(DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetRoomDataChnl(), hello, 785, 3, &sink));
  ASSERT_TRUE(room_.PumpUntil([&] { return sink.done; }));

  Owner owner;
  // Created only after the hello exchange has finished.
  control_ = std::make_unique<ChatMsgDPControl>(&owner);
  PostEnter(1, 812);
  // The first report expected is the answer to the entry's count poll.
  ASSERT_TRUE(room_.PumpUntil([&] { return !owner.seen.empty(); }));
  EXPECT_EQ(owner.seen, std::vector<std::string>{"count:121"});

  EXPECT_EQ(audience.EmitUntil(1000), 3u);
  // The free gift of 5 is expected to raise the total to 105, which is the scenario's popularity
  // of 100 plus 5.
  ASSERT_TRUE(room_.PumpUntil([&] { return owner.seen.size() >= 4; }));
  EXPECT_EQ(owner.seen, (std::vector<std::string>{"count:121", "chat:10001|812|Ana|hello streamer", "gift:105",
                                                  "paid:Cy|Rocket|2"}));
  EXPECT_FALSE(audience.Done());
}

INSTANTIATE_TEST_SUITE_P(Both, ChatAudienceTest, ::testing::Values(Transport::kInProcess, Transport::kTcp),
                         vornic_test::TransportName);

}  // namespace
