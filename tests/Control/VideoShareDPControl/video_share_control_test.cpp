// The video share control in a live room with the fake share services: the
// messenger road (web key, then 801/1 with it), the game-platform share, the
// evaluation of web results and what reaches the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/MsgCenter.h"
#include "BaseInfo/BaseInfo.h"
#include "Control/VideoShareDPControl/VideoShareDPControl.h"
#include "fakelive/ShareService.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "support/share_web.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace {

using fakelive::HttpShareService;
using fakelive::ShareService;
using vornic_test::LiveRoom;
using vornic_test::Transport;

// One OnHttpShareResult call; == and << let gtest compare and print reports.
struct HttpReport {
  int kind;
  int code;
  std::string msg;
  bool operator==(const HttpReport& o) const { return kind == o.kind && code == o.code && msg == o.msg; }
};

std::ostream& operator<<(std::ostream& os, const HttpReport& r) {
  return os << "(" << r.kind << ", " << r.code << ", \"" << r.msg << "\")";
}

class RecordingEvents : public IVideoShareDPControlEvent {
 public:
  void OnHttpShareResult(int kind, int code, const char16_t* message) override {
    // A null message is stored as "<null>" so it can be told apart from empty text.
    http.push_back({kind, code, message != nullptr ? win32::ToUtf8(message) : "<null>"});
  }
  void OnShareToMibbleFriendsResult(int result) override { mibble.push_back(result); }
  void OnShareToFenwixResult(int result) override { fenwix.push_back(result); }
  std::vector<HttpReport> http;
  std::vector<int> mibble;
  std::vector<int> fenwix;
};

ShareFriendItem Item(int32_t kind, uint64_t id, const char16_t* name = u"") {
  ShareFriendItem item;
  item.kind = kind;
  item.id = id;
  std::char_traits<char16_t>::copy(item.name, name, std::char_traits<char16_t>::length(name));
  return item;
}

// Every TEST_P runs once per transport given at instantiation.
class ShareControlTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    room_.Start(GetParam());
    // Key index 3 is what the web query must later carry as keyindex.
    GetBaseInfo()->SetClientKey(kClientKey, 3);
  }
  void TearDown() override {
    // The control is destroyed while the room still runs, before the room stops.
    control_.reset();
    room_.Stop();
  }

  void EnterRoom(uint32_t success, uint32_t roomId) {
    // The heap message is handed to the message center, and pumping lets the control see it before
    // the call returns.
    auto* msg = new IEnterRoomControl_OnEnterRoomResult;
    msg->bSuccess = success;
    msg->dwRoomID = roomId;
    GetMsgCenter()->PostMessageW(msg);
    room_.PumpAll();
  }

  static constexpr char16_t kClientKey[] = u"client+secret/key=";

  // Declared first: logs of the whole test, down to the control's end.
  vornic_test::LogCapture logs_;
  LiveRoom room_;
  vornic_test::ShareWeb web_;
  // Members are built in declaration order: shares_ needs room_, and control_ needs events_, so
  // both come later.
  ShareService shares_{&room_.server()};
  RecordingEvents events_;
  std::unique_ptr<VideoShareDPControl> control_ = std::make_unique<VideoShareDPControl>(&events_);
};

TEST_P(ShareControlTest, MessengerShareFetchesTheWebKeyThenSendsItToTheSelection) {
  EnterRoom(1, 4242);
  // The result carries bSuccess 0, and the control keeps 4242 as its room.
  EnterRoom(0, 777);  // a failed entry changes nothing
  EXPECT_EQ(control_->CurrentRoomForTesting(), 4242u);

  // Kind 0 is a group and kind 1 a friend; group id 0x100000003 is sent below as groupid 3, only
  // its low 32 bits.
  const ShareFriendItem items[] = {Item(0, 0x100000003ULL, u"群"), Item(1, 8, u"friend")};
  // Room 999 goes only into the web query's room_id; the share itself carries the entered room
  // 4242.
  control_->ShareToMibbleFriends(999, items, 2);
  ASSERT_TRUE(room_.PumpUntil([&] { return !events_.mibble.empty(); }));
  EXPECT_EQ(events_.mibble, std::vector<int>{0});
  EXPECT_TRUE(events_.http.empty()) << "the key's arrival is not reported by itself";

  const auto web = web_.service().Requests();
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web[0].query.at("type"), "mibble");
  EXPECT_EQ(web[0].query.at("room_id"), "999");
  EXPECT_EQ(web[0].query.at("clientkey"), win32::ToUtf8(kClientKey));
  EXPECT_EQ(web[0].query.at("keyindex"), "3");

  const auto sent = shares_.FriendShares();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(web_.service().IssuedKeys().size(), 1u);
  const std::string key = web_.service().IssuedKeys()[0];
  // The share is signed with the very key the web service issued.
  EXPECT_EQ(sent[0].skey(), key);
  EXPECT_EQ(sent[0].roomid(), 4242u);
  EXPECT_EQ(sent[0].uin(), LiveRoom::kUserId);
  EXPECT_EQ(sent[0].game_id(), LiveRoom::kGameId);
  EXPECT_EQ(sent[0].login_st(), LiveRoom::kTicketA);
  EXPECT_EQ(sent[0].user_hero_name(), "hero");
  EXPECT_EQ(std::vector<uint32_t>(sent[0].groupid().begin(), sent[0].groupid().end()), std::vector<uint32_t>{3});
  EXPECT_EQ(std::vector<uint64_t>(sent[0].friend_uin().begin(), sent[0].friend_uin().end()),
            std::vector<uint64_t>{8});

  // Neither key reached either log, whole or URL-encoded.
  const std::string clientKey = win32::ToUtf8(kClientKey);
  // The client key is checked both raw and URL-encoded, together with the issued key.
  const std::string encodedClientKey = win32::ToUtf8(vornic::share::EncodeUrlValue(kClientKey).GetString());
  std::vector<std::string> lines = logs_.DebugLines();
  for (const auto& r : logs_.Records()) lines.push_back(r.text);
  // Non-empty logs keep the search below from passing with nothing to look at.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    for (const std::string& secret : {clientKey, encodedClientKey, key}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_P(ShareControlTest, GamePlatformShareGoesToTheItemsOfEachCallInTheCurrentRoom) {
  const ShareFriendItem two[] = {Item(0, 1, u"群 A"), Item(1, 21)};
  const ShareFriendItem one[] = {Item(1, 22)};
  // This first call comes before any room entry, so its room is 0.
  control_->ShareToFenwix(555, two, 2);
  ASSERT_TRUE(room_.PumpUntil([&] { return events_.fenwix.size() == 1; }));
  EnterRoom(1, 31);
  control_->ShareToFenwix(555, one, 1);
  ASSERT_TRUE(room_.PumpUntil([&] { return events_.fenwix.size() == 2; }));
  EXPECT_EQ(events_.fenwix, (std::vector<int>{0, 0}));

  const auto sent = shares_.FenwixShares();
  ASSERT_EQ(sent.size(), 2u);
  // Group items go out by name as groupid strings; friend items go out by id in friend_uin_list.
  EXPECT_EQ(sent[0].roomid(), 0u) << "before any entry the room is 0, not the engine's";
  EXPECT_EQ(std::vector<std::string>(sent[0].groupid().begin(), sent[0].groupid().end()),
            std::vector<std::string>{"群 A"});
  EXPECT_EQ(std::vector<uint64_t>(sent[0].friend_uin_list().begin(), sent[0].friend_uin_list().end()),
            std::vector<uint64_t>{21});
  EXPECT_EQ(sent[1].roomid(), 31u);
  // The second call sent only its own one friend, so nothing from the first call carried over.
  EXPECT_EQ(sent[1].groupid_size(), 0);
  EXPECT_EQ(std::vector<uint64_t>(sent[1].friend_uin_list().begin(), sent[1].friend_uin_list().end()),
            std::vector<uint64_t>{22});
  // The game-platform share never touches the web service.
  EXPECT_TRUE(web_.service().Requests().empty());
}

TEST_P(ShareControlTest, TimeOutsOfBothFriendSharesReportMinusOne) {
  // Silent services take both requests but never reply, so only the request timeout can end them.
  shares_.SetSilent(wire::kSubFriendShare, true);
  shares_.SetSilent(wire::kSubFenwixShare, true);
  const ShareFriendItem items[] = {Item(1, 8)};
  control_->ShareToMibbleFriends(1, items, 1);
  control_->ShareToFenwix(1, items, 1);
  // Both requests must be on the server before the clock moves, so that the advance times out both
  // of them.
  ASSERT_TRUE(room_.PumpUntil([&] { return shares_.FriendShares().size() == 1 && shares_.FenwixShares().size() == 1; }));
  // One millisecond past kRequestTimeoutMs is the smallest step that expires them.
  room_.Advance(livedatachnl::kRequestTimeoutMs + 1);
  ASSERT_TRUE(room_.PumpUntil([&] { return !events_.mibble.empty() && !events_.fenwix.empty(); }));
  EXPECT_EQ(events_.mibble, std::vector<int>{-1});
  EXPECT_EQ(events_.fenwix, std::vector<int>{-1});
}

// TransportName turns each transport into the readable name used in the test names.
INSTANTIATE_TEST_SUITE_P(Both, ShareControlTest, ::testing::Values(Transport::kInProcess, Transport::kTcp),
                         vornic_test::TransportName);

using ShareControlInProcessTest = ShareControlTest;

TEST_P(ShareControlInProcessTest, AKeyThatCannotBeUsedIsReportedAsAFailedMessengerShare) {
  const ShareFriendItem one[] = {Item(1, 8)};
  const struct {
    const char* name;
    const ShareFriendItem* items;
    uint32_t count;
  } cases[] = {
      {"empty selection", nullptr, 0},
      {"null items with a count", nullptr, 3},
      {"count beyond the limit", one, VideoShareDPControl::kMaxShareItems + 1},
  };
  // done counts the reports so far, so each case waits for exactly one new report.
  size_t done = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_->ShareToMibbleFriends(1, c.items, c.count);
    ASSERT_TRUE(room_.PumpUntil([&] { return events_.http.size() > done; }));
    EXPECT_EQ(events_.http[done++], (HttpReport{4, -2, "分享失败"}));
  }
  EXPECT_TRUE(shares_.FriendShares().empty());
  EXPECT_TRUE(events_.mibble.empty());
  const auto texts = logs_.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "获取选中好友返回空数据。"), 3);

  // The game-platform share with such input sends and reports nothing.
  control_->ShareToFenwix(1, nullptr, 5);
  room_.PumpAll();
  EXPECT_TRUE(shares_.FenwixShares().empty());
  EXPECT_TRUE(events_.fenwix.empty());
}

TEST_P(ShareControlInProcessTest, WebResultsAreReportedWithTheirKindCodeAndText) {
  // Builds a reply whose body is returned verbatim in place of the service's own answer.
  auto raw = [](const std::string& body) {
    HttpShareService::Reply r;
    r.useRawBody = true;
    r.rawBody = body;
    return r;
  };
  const struct {
    const char* name;
    // A member pointer lets each case pick ShareToVessBy, reported as kind 2, or ShareToTarnlet,
    // reported as kind 1.
    void (VideoShareDPControl::*share)(uint32_t);
    HttpShareService::Reply reply;
    HttpReport expected;
  } cases[] = {
      {"personal space: its own code and text", &VideoShareDPControl::ShareToVessBy,
       raw(R"({"code":0,"msg":"top","vessby":{"code":3,"msg":"x"}})"), {2, 3, "x"}},
      {"microblog failure: the top-level code and text", &VideoShareDPControl::ShareToTarnlet,
       raw(R"({"code":7,"msg":"busy","tarnlet":{"code":0,"msg":"fine"}})"), {1, 7, "busy"}},
      {"no code at all", &VideoShareDPControl::ShareToVessBy, raw(R"({"msg":"m"})"), {2, -1, "m"}},
      {"not JSON", &VideoShareDPControl::ShareToTarnlet, raw("<html>oops</html>"), {1, -1, ""}},
      {"the service's own answer", &VideoShareDPControl::ShareToTarnlet, HttpShareService::Reply(),
       {1, 0, "ok"}},
  };
  size_t done = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replies are queued before each call and used in order, one per web request.
    web_.service().QueueReply(c.reply);
    (control_.get()->*c.share)(10);
    ASSERT_TRUE(room_.PumpUntil([&] { return events_.http.size() > done; }));
    EXPECT_EQ(events_.http[done++], c.expected);
  }
  const auto web = web_.service().Requests();
  ASSERT_EQ(web.size(), 5u);
  EXPECT_EQ(web[0].query.at("type"), "vessby");
  EXPECT_EQ(web[1].query.at("type"), "tarnlet");
  // The room argument 10 reaches the web query as room_id.
  EXPECT_EQ(web[0].query.at("room_id"), "10");
}

TEST_P(ShareControlInProcessTest, ASuccessWithoutItsTargetObjectReportsNothing) {
  // The top-level code is 0, but there is no vessby object to read a result from.
  HttpShareService::Reply bare;
  bare.useRawBody = true;
  bare.rawBody = R"({"code":0,"msg":"ok"})";
  web_.service().QueueReply(bare);
  control_->ShareToVessBy(1);
  const std::string missing = "[Share] HTTP分享,分享到VESSBY，结果数据为空。";
  ASSERT_TRUE(room_.PumpUntil([&] {
    const auto texts = logs_.Texts();
    return std::find(texts.begin(), texts.end(), missing) != texts.end();
  }));
  // Only the log line appears; the owner gets no report at all.
  EXPECT_TRUE(events_.http.empty());
}

INSTANTIATE_TEST_SUITE_P(InProcess, ShareControlInProcessTest, ::testing::Values(Transport::kInProcess),
                         vornic_test::TransportName);

}  // namespace
