// The open-video authorisation over the library's own data-channel utility
// and the stand-in channel, against the fake video manager service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Model/GameLiveEngine/AnchorLiveModel.h"
#include "fakelive/VideoAuthService.h"
#include "support/base_log_capture.h"
#include "support/live_room.h"
#include "uzo/UzoData.h"
#include "videomgrsvr.pb.h"

namespace {

using livedatachnl::Answer;
using livedatachnl::kProxyChannel;
using livedatachnl::kRequestTimeoutMs;
using livedatachnl::Request;
using vornic_test::BaseLogCapture;
using vornic_test::InProcessLiveRoomTest;
using vornic_test::LiveRoom;
using vornic_test::LiveRoomTest;
using vornic_test::Transport;

struct Outcome {
  uint32_t result;
  uint64_t uin;
  std::string ticket;
};

class Observer : public IAnchorLiveModelEvent {
 public:
  void AnchorLiveModelEvent_OnOpenVideoAuthReq(uint32_t result, uint64_t uin, std::string ticket) override {
    outcomes.push_back({result, uin, std::move(ticket)});
  }
  std::vector<Outcome> outcomes;
};

// 40 bytes with a zero, high bytes and a recognisable printable part.
std::string FortyByteTicket() {
  // The explicit length copies 14 printable bytes; after the three pushes below the size is 17, so
  // the loop first appends 'a' + 17 % 26 = 'r' and stops once 23 letters bring it to 40.
  std::string t("SIGNED-TICKET-", 14);
  // Pushed on its own so the zero stays inside the string; a C-string constructor would stop here,
  // and a ticket cut at its first zero would fail the exact-match checks.
  t.push_back('\0');
  t.push_back('\xff');
  t.push_back('\x80');
  while (t.size() < 40) t.push_back(static_cast<char>('a' + t.size() % 26));
  return t;
}

// Runs once per transport; each test gets a fresh model with observer_ already registered.
class AnchorLiveModelTest : public LiveRoomTest {
 protected:
  void SetUp() override {
    LiveRoomTest::SetUp();
    model_.AddObserver(&observer_);
  }
  // Pumps the room until at least n outcomes have arrived; callers assert the boolean so a stalled
  // exchange fails the test.
  bool WaitOutcomes(size_t n) {
    return room_.PumpUntil([&] { return observer_.outcomes.size() >= n; });
  }
  AnchorLiveModel model_;
  Observer observer_;
};

TEST_P(AnchorLiveModelTest, TheRequestCarriesUserAndGameOnTheProxyChannel) {
  BaseLogCapture log;
  // Result 0 with the 40-byte ticket, and the flag that the time-out test sets to true left false.
  fakelive::InstallVideoAuthService(room_.server(), {0, FortyByteTicket(), false});
  model_.OpenVideoAuthReq(LiveRoom::kUserId, LiveRoom::kGameId);
  // Requests are read only once the server has seen one, so the count below is not taken too
  // early.
  ASSERT_TRUE(room_.ServerSaw(1));
  const std::vector<Request> sent = room_.Requests(13337, 18);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, kProxyChannel);
  // uin 4294967298 (varint 82 80 80 80 10), gameid 77.
  EXPECT_EQ(sent[0].body, std::string("\x08\x82\x80\x80\x80\x10\x10\x4d", 8));
  // 4294967298 is 2^32 + 2, so the logged number shows the full 64-bit uin; cut to 32 bits it
  // would read 2.
  EXPECT_TRUE(log.Contains("开播鉴权请求成功,UserUin:4294967298,GameID:77"));
}

TEST_P(AnchorLiveModelTest, AnAuthorisationPassesTheTicketExactlyAndNeverLogsIt) {
  Observer second;
  model_.AddObserver(&second);
  BaseLogCapture log;
  const std::string ticket = FortyByteTicket();
  ASSERT_EQ(ticket.size(), 40u);
  // The reply names another user: the requested one is reported.
  room_.server().Handle(kProxyChannel, 13337, 18, [ticket](const Request&) {
    videomgrsvr_protos::PcGameTambrelOpenVideoAuthRsp rsp;
    // 999 differs from kUserId, so the uin check below proves the requested user is reported, not
    // the one the reply names.
    rsp.set_uin(999);
    rsp.set_result(0);
    rsp.set_sign_ticket(ticket);
    return Answer::Reply(rsp.SerializeAsString());
  });
  model_.OpenVideoAuthReq(LiveRoom::kUserId, LiveRoom::kGameId);
  ASSERT_TRUE(WaitOutcomes(1));
  // Exactly one: a single reply must not be reported twice.
  ASSERT_EQ(observer_.outcomes.size(), 1u);
  EXPECT_EQ(observer_.outcomes[0].result, 0u);
  EXPECT_EQ(observer_.outcomes[0].uin, LiveRoom::kUserId);
  EXPECT_EQ(observer_.outcomes[0].ticket, ticket);
  ASSERT_EQ(second.outcomes.size(), 1u);
  EXPECT_EQ(second.outcomes[0].ticket, ticket);
  EXPECT_TRUE(log.Contains("cSubCmd == SUBMCD_PC_GAME_TAMBREL_OPEN_VIDEO_AUTH"));
  // The printable prefix is the searchable part of the ticket; any log line that included the
  // ticket would match it.
  EXPECT_FALSE(log.Contains("SIGNED-TICKET"));
  // second is a local and model_ outlives this test body, so it is removed before the model could
  // reach it.
  model_.RemoveObserver(&second);
}

TEST_P(AnchorLiveModelTest, ARefusalPassesTheResultWithAnEmptyTicket) {
  BaseLogCapture log;
  // A non-zero result arrives together with a ticket, so the empty ticket checked below shows the
  // model drops it on refusal.
  fakelive::InstallVideoAuthService(room_.server(), {5, FortyByteTicket(), false});
  model_.OpenVideoAuthReq(LiveRoom::kUserId, LiveRoom::kGameId);
  ASSERT_TRUE(WaitOutcomes(1));
  EXPECT_EQ(observer_.outcomes[0].result, 5u);
  EXPECT_EQ(observer_.outcomes[0].uin, LiveRoom::kUserId);
  EXPECT_TRUE(observer_.outcomes[0].ticket.empty());
  EXPECT_TRUE(log.Contains("开播鉴权请求回包失败,result:5"));
}

TEST_P(AnchorLiveModelTest, ATimeOutReports100AfterTheChannelsTimeOut) {
  BaseLogCapture log;
  // The flag is true and the ticket empty, so no reply comes and only the channel's time-out can
  // end the request.
  fakelive::InstallVideoAuthService(room_.server(), {0, "", true});
  model_.OpenVideoAuthReq(LiveRoom::kUserId, LiveRoom::kGameId);
  ASSERT_TRUE(room_.ServerSaw(1));
  // One millisecond short of the time-out nothing is reported; the next millisecond crosses it,
  // and the outcome is there without any pumping.
  room_.Advance(kRequestTimeoutMs - 1);
  EXPECT_TRUE(observer_.outcomes.empty());
  room_.Advance(1);
  ASSERT_EQ(observer_.outcomes.size(), 1u);
  EXPECT_EQ(observer_.outcomes[0].result, 100u);
  EXPECT_EQ(observer_.outcomes[0].uin, LiveRoom::kUserId);
  EXPECT_TRUE(observer_.outcomes[0].ticket.empty());
  EXPECT_TRUE(log.Contains("开播鉴权超时"));
}

TEST_P(AnchorLiveModelTest, RepliesThatDoNotReadAreDroppedWithAnAssertion) {
  struct Case {
    const char* name;
    std::string body;
    const char* assertion;
  };
  // SerializePartialAsString skips the required-field check, so the body lacks sign_ticket and the
  // model's parse fails.
  videomgrsvr_protos::PcGameTambrelOpenVideoAuthRsp noTicket;
  noTicket.set_uin(1);
  noTicket.set_result(0);
  const Case cases[] = {
      {"reply missing the ticket", noTicket.SerializePartialAsString(), "解析PB包失败"},
      {"truncated reply", std::string("\x08\x01\x10", 3), "解析PB包失败"},
      {"empty body", std::string(), "数据长度为0."},
  };
  for (const Case& c : cases) {
    BaseLogCapture log;
    // Copied so the handler owns its body after this iteration ends.
    const std::string body = c.body;
    room_.server().Handle(kProxyChannel, 13337, 18, [body](const Request&) { return Answer::Reply(body); });
    // Counts the earlier cases' requests, so ServerSaw waits for this case's one.
    const size_t before = room_.Requests(13337, 18).size();
    model_.OpenVideoAuthReq(LiveRoom::kUserId, LiveRoom::kGameId);
    ASSERT_TRUE(room_.ServerSaw(before + 1)) << c.name;
    ASSERT_TRUE(room_.PumpUntil([&] { return log.Contains(c.assertion); })) << c.name;
    // Not told then, nor by a time-out later: the request was answered.
    room_.Advance(kRequestTimeoutMs);
    // Still empty after every case: no case reports either at once or at its time-out.
    EXPECT_TRUE(observer_.outcomes.empty()) << c.name;
  }
}

TEST_P(AnchorLiveModelTest, OutcomesCarryTheLatestRequestedUser) {
  const uint64_t userA = 1001, userB = 2002;
  fakelive::InstallVideoAuthService(room_.server(), {0, "t", false});
  model_.OpenVideoAuthReq(userA, 1);
  // The second request is sent before either reply arrives, so both outcomes carry userB: the
  // model keeps one requested user, not one per request.
  model_.OpenVideoAuthReq(userB, 1);
  ASSERT_TRUE(WaitOutcomes(2));
  EXPECT_EQ(observer_.outcomes[0].uin, userB);
  EXPECT_EQ(observer_.outcomes[1].uin, userB);
}

// Every TEST_P runs twice, once per transport, named by TransportName.
INSTANTIATE_TEST_SUITE_P(Both, AnchorLiveModelTest,
                         ::testing::Values(Transport::kInProcess, Transport::kTcp), vornic_test::TransportName);

class AnchorLiveModelInProcessTest : public InProcessLiveRoomTest {};

TEST_F(AnchorLiveModelInProcessTest, ARefusedSendIsLoggedAndNeverReported) {
  AnchorLiveModel model;
  Observer observer;
  model.AddObserver(&observer);
  BaseLogCapture log;
  // The send itself is refused, so no reply ever comes.
  room_.server().Handle(kProxyChannel, 13337, 18, [](const Request&) { return Answer::Refuse(); });
  model.OpenVideoAuthReq(LiveRoom::kUserId, LiveRoom::kGameId);
  // A full time-out passes without any outcome.
  room_.Advance(kRequestTimeoutMs);
  EXPECT_TRUE(observer.outcomes.empty());
  EXPECT_TRUE(log.Contains("开播鉴权请求失败,UserUin:4294967298,GameID:77"));
}

TEST_F(AnchorLiveModelInProcessTest, RepliesOfAnotherPairAndMissingDataAreIgnored) {
  AnchorLiveModel model;
  Observer observer;
  model.AddObserver(&observer);
  BaseLogCapture log;
  IUzoData* other = Util::Data::CreateUzoData();
  other->PutWord(u"wCsCmdNo:", 13337);
  // Same command, sub-command 17 instead of 18.
  other->PutByte(u"cSubCmd", 17);
  model.OnRecvReply(other, nullptr);
  model.OnTimeOut(other);
  other->Release();
  // Neither call writes any record for the other sub-command.
  EXPECT_TRUE(log.records().empty()) << "another sub-command leaves no trace";
  model.OnRecvReply(nullptr, nullptr);
  model.OnTimeOut(nullptr);
  // Null data raises the same assertion once per call, in call order.
  EXPECT_EQ(log.Assertions(), (std::vector<std::string>{"!_T(\"数据为空。\")", "!_T(\"数据为空。\")"}));
  EXPECT_TRUE(observer.outcomes.empty());
}

}  // namespace
