// The video share model in a live room: the 801/1 and 801/2 requests it
// builds, the replies and time-outs it reports, and the HTTP results it
// hands on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Model/VideoShareModel/VideoShareModel.h"
#include "Util/UtilDataChnl.h"
#include "fakelive/ShareService.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "uzo/UzoComPtr.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace {

using fakelive::ShareService;
using vornic_test::LiveRoom;
using vornic_test::Transport;

// Each event's argument is appended in arrival order; http keeps bare pointers, compared by
// identity, without holding a reference.
class RecordingObserver : public IVideoShareModelEvt {
 public:
  void VideoShareModelEvt_OnHttpShare(IUzoData* result) override { http.push_back(result); }
  void VideoShareModelEvt_OnShareToFriends(int result) override { friends.push_back(result); }
  void VideoShareModelEvt_OnShareToFenwixFriends(int result) override { fenwix.push_back(result); }
  std::vector<IUzoData*> http;
  std::vector<int> friends;
  std::vector<int> fenwix;
};

// Builds one selection entry; the tests use kind 0 for groups and 1 for friends, and kinds 2 and 3
// only in entries the shares leave out.
FriendItem Item(int kind, uint64_t id, const char16_t* name = u"") {
  FriendItem item;
  item.nKind = kind;
  item.u64Id = id;
  item.strName = name;
  return item;
}

class VideoShareModelTest : public vornic_test::LiveRoomTest {
 protected:
  void SetUp() override {
    LiveRoomTest::SetUp();
    model_.AddObserver(&observer_);
    info_.uin = LiveRoom::kUserId;
    info_.gameId = LiveRoom::kGameId;
    info_.roomId = 4242;
    info_.heroName = u"英雄";
    // The length 12 covers "ticket-bytes" without its terminator, which is exactly what login_st
    // must equal.
    info_.loginTicket.SetBytes("ticket-bytes", 12);
    info_.skey = u"s+k/=";
  }

  // Answers the share commands on the room's server and keeps the decoded requests for inspection.
  ShareService shares_{&room_.server()};
  VideoShareModel model_;
  RecordingObserver observer_;
  ShareLiveInfo info_;
};

TEST_P(VideoShareModelTest, FriendShareCarriesTheInfoAndTheSelection) {
  // Kind 0 entries become group ids and kind 1 entries friend uins in selection order; the kind 2
  // entry is left out. The group id 0x100000005 arrives as 5, its low 32 bits.
  const std::vector<FriendItem> selection = {Item(0, 0x100000005ULL), Item(1, 9), Item(2, 11), Item(1, 10)};
  // 1 means the request was sent; its result reaches the friends slot once the room is pumped.
  ASSERT_EQ(model_.ShareLiveToFriends(&info_, &selection), 1);
  ASSERT_TRUE(room_.PumpUntil([&] { return !observer_.friends.empty(); }));
  EXPECT_EQ(observer_.friends, std::vector<int>{0});

  const auto sent = shares_.FriendShares();
  ASSERT_EQ(sent.size(), 1u);
  const auto& req = sent[0];
  EXPECT_EQ(req.uin(), LiveRoom::kUserId);
  EXPECT_EQ(req.appid(), 1u);
  EXPECT_EQ(req.roomid(), 4242u);
  EXPECT_EQ(req.game_id(), LiveRoom::kGameId);
  EXPECT_EQ(req.login_st(), "ticket-bytes");
  EXPECT_EQ(req.user_hero_name(), "英雄");
  EXPECT_EQ(req.skey(), "s+k/=");
  EXPECT_EQ(std::vector<uint32_t>(req.groupid().begin(), req.groupid().end()), std::vector<uint32_t>{5});
  EXPECT_EQ(std::vector<uint64_t>(req.friend_uin().begin(), req.friend_uin().end()),
            (std::vector<uint64_t>{9, 10}));
  // The friend request leaves livestatus unset, while the Fenwix request sets it to 0.
  EXPECT_FALSE(req.has_livestatus());
}

TEST_P(VideoShareModelTest, GamePlatformShareSendsGroupNamesAndFriendsWithoutTheKey) {
  // Here groups travel by name, the text "群 一", and the kind 3 entry is left out.
  const std::vector<FriendItem> selection = {Item(0, 1, u"群 一"), Item(1, 77), Item(3, 5, u"skipped")};
  ASSERT_EQ(model_.ShareLiveToFenwix(&info_, &selection), 1);
  ASSERT_TRUE(room_.PumpUntil([&] { return !observer_.fenwix.empty(); }));
  EXPECT_EQ(observer_.fenwix, std::vector<int>{0});
  // The Fenwix result goes only to its own slot.
  EXPECT_TRUE(observer_.friends.empty());

  const auto sent = shares_.FenwixShares();
  ASSERT_EQ(sent.size(), 1u);
  const auto& req = sent[0];
  EXPECT_EQ(req.uin(), LiveRoom::kUserId);
  EXPECT_EQ(req.appid(), 1u);
  EXPECT_EQ(req.roomid(), 4242u);
  EXPECT_EQ(req.game_id(), LiveRoom::kGameId);
  EXPECT_EQ(req.login_st(), "ticket-bytes");
  EXPECT_EQ(req.user_hero_name(), "英雄");
  EXPECT_TRUE(req.has_livestatus());
  EXPECT_EQ(req.livestatus(), 0u);
  EXPECT_EQ(std::vector<std::string>(req.groupid().begin(), req.groupid().end()),
            std::vector<std::string>{"群 一"});
  EXPECT_EQ(std::vector<uint64_t>(req.friend_uin_list().begin(), req.friend_uin_list().end()),
            std::vector<uint64_t>{77});
}

TEST_P(VideoShareModelTest, ServerFailuresAndTimeOutsReachTheirOwnSlot) {
  vornic_test::LogCapture logs;
  const std::vector<FriendItem> selection = {Item(1, 9)};
  // Each share kind is answered with its own code and message; the code reaches the observer and
  // the message the failure log.
  shares_.SetResult(wire::kSubFriendShare, 5, "quota");
  shares_.SetResult(wire::kSubFenwixShare, 6, "closed");
  ASSERT_EQ(model_.ShareLiveToFriends(&info_, &selection), 1);
  ASSERT_EQ(model_.ShareLiveToFenwix(&info_, &selection), 1);
  ASSERT_TRUE(room_.PumpUntil([&] { return !observer_.friends.empty() && !observer_.fenwix.empty(); }));
  EXPECT_EQ(observer_.friends, std::vector<int>{5});
  EXPECT_EQ(observer_.fenwix, std::vector<int>{6});
  const auto texts = logs.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "分享Mibble好友失败:quota"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "分享Fenwix好友失败:closed"), texts.end());

  // Silent handlers never answer, so only the request time-out can report.
  shares_.SetSilent(wire::kSubFriendShare, true);
  shares_.SetSilent(wire::kSubFenwixShare, true);
  ASSERT_EQ(model_.ShareLiveToFriends(&info_, &selection), 1);
  ASSERT_EQ(model_.ShareLiveToFenwix(&info_, &selection), 1);
  // Four requests in all, the two answered and the two silent ones, must have reached the server
  // before the clock moves.
  ASSERT_TRUE(room_.ServerSaw(4));
  // One millisecond past the time limit; each silent share then reports -1 in its own slot.
  room_.Advance(livedatachnl::kRequestTimeoutMs + 1);
  ASSERT_TRUE(room_.PumpUntil([&] { return observer_.friends.size() == 2 && observer_.fenwix.size() == 2; }));
  EXPECT_EQ(observer_.friends, (std::vector<int>{5, -1}));
  EXPECT_EQ(observer_.fenwix, (std::vector<int>{6, -1}));
}

// Every test above runs once over the in-process transport and once over TCP.
INSTANTIATE_TEST_SUITE_P(Both, VideoShareModelTest,
                         ::testing::Values(Transport::kInProcess, Transport::kTcp), vornic_test::TransportName);

class VideoShareModelInProcessTest : public vornic_test::InProcessLiveRoomTest {
 protected:
  void SetUp() override {
    InProcessLiveRoomTest::SetUp();
    model_.AddObserver(&observer_);
  }
  VideoShareModel model_;
  RecordingObserver observer_;
};

TEST_F(VideoShareModelInProcessTest, AShareThatIsNotSentReportsNothing) {
  vornic_test::LogCapture logs;
  ShareLiveInfo info;
  const std::vector<FriendItem> selection = {Item(1, 9)};
  // With the proxy channel closed neither share can be sent; both return 0 and log a failure.
  CDataChnlUtil::CloseChnl(CHNL_PROXY);
  EXPECT_EQ(model_.ShareLiveToFriends(&info, &selection), 0);
  EXPECT_EQ(model_.ShareLiveToFenwix(&info, &selection), 0);
  CDataChnlUtil::OpenChnl(CHNL_PROXY);
  // Refused by the server's side: not sent either.
  room_.server().Handle(livedatachnl::kProxyChannel, 801, 1, [](const livedatachnl::Request&) {
    return livedatachnl::Answer::Refuse();
  });
  EXPECT_EQ(model_.ShareLiveToFriends(&info, &selection), 0);
  // Even past the time limit, a refused or unsent share reports nothing to the observer.
  room_.Advance(livedatachnl::kRequestTimeoutMs + 1);
  EXPECT_TRUE(observer_.friends.empty());
  EXPECT_TRUE(observer_.fenwix.empty());
  const auto texts = logs.Texts();
  // Two friend failures, closed channel and refusal, against one Fenwix failure.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "分享到Mibble好友请求失败"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "分享到Fenwix好友请求失败"), 1);
}

TEST_F(VideoShareModelInProcessTest, RepliesOfOtherCommandsAndDamagedRepliesAreNotReported) {
  vornic_test::LogCapture logs;
  // Builds a reply object with the command and sub-command and, when body is not null, the body as
  // a buffer.
  auto reply = [](uint16_t cmd, uint8_t sub, const std::string* body) {
    IUzoData* data = Util::Data::CreateUzoData();
    data->PutWord(DataChnl::kKeyCmd, cmd);
    data->PutByte(DataChnl::kKeySubCmd, sub);
    if (body != nullptr) {
      CUzoComPtr<IUzoBuffer> buffer(Util::Data::CreateUzoBuffer());
      buffer->SetData(body->data(), static_cast<uint32_t>(body->size()));
      data->PutBuffer(DataChnl::kKeyBody, buffer.Get());
    }
    return data;
  };
  const std::string empty, junk = "\xff\xff\xff";
  struct Case {
    uint16_t cmd;
    uint8_t sub;
    const std::string* body;
  } cases[] = {{801, 3, &junk}, {802, 1, &junk}, {801, 1, nullptr}, {801, 1, &empty}, {801, 2, &junk}};
  // Cases: sub-command 3, command 802, share replies with no body or an empty body, and a Fenwix
  // reply whose body cannot be read.
  for (const Case& c : cases) {
    CUzoComPtr<IUzoData> data(reply(c.cmd, c.sub, c.body));
    model_.OnRecvReply(data.Get(), nullptr);
    // Time-outs of 801/1 and 801/2 get a null request and the other cases the reply object; none
    // may reach an observer.
    model_.OnTimeOut(c.cmd == 801 && c.sub <= 2 ? nullptr : data.Get());
  }
  // A null reply is dropped as well.
  model_.OnRecvReply(nullptr, nullptr);
  EXPECT_TRUE(observer_.friends.empty());
  EXPECT_TRUE(observer_.fenwix.empty());
  // Damaged input shows up as assertions in the log, never through the observer.
  EXPECT_FALSE(logs.Assertions().empty());
}

TEST_F(VideoShareModelInProcessTest, HttpResultsReachEveryObserverAndANullOneNone) {
  vornic_test::LogCapture logs;
  RecordingObserver second;
  model_.AddObserver(&second);
  // The second registration is ignored, so this observer gets each event once.
  model_.AddObserver(&second);  // listed once
  CUzoComPtr<IUzoData> result(Util::Data::CreateUzoData());
  // 0 when the result is handed on; the same pointer reaches both observers.
  EXPECT_EQ(model_.OnShareEvt(0, result.Get()), 0);
  // 1 for a null result, which reaches no observer and is logged.
  EXPECT_EQ(model_.OnShareEvt(0, nullptr), 1);
  EXPECT_EQ(observer_.http, std::vector<IUzoData*>{result.Get()});
  EXPECT_EQ(second.http, std::vector<IUzoData*>{result.Get()});
  const auto texts = logs.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "回调函数 : pData is NULL"), texts.end());
}

}  // namespace
