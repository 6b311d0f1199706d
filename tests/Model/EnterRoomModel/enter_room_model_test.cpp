// The enter-room model against the in-process fake server on the virtual
// clock: the bytes of its six requests, the chain and its refusals and
// time-outs, the server list, the heartbeat and what happens once the model
// has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Model/EnterRoomModel/EnterRoomModel.h"
#include "Util/DataChnlReply.h"
#include "groupsvr.pb.h"
#include "profilesvr_pclive.pb.h"
#include "roomauthen.pb.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "uzo/UzoComPtr.h"
#include "win32/win32.h"

namespace {

using livedatachnl::Answer;
using livedatachnl::kProxyChannel;
using livedatachnl::kRequestTimeoutMs;
using livedatachnl::kRoomChannel;
using livedatachnl::Request;
using vornic_test::InProcessLiveRoomTest;
using vornic_test::LiveRoom;
using vornic_test::LogCapture;

constexpr uint32_t kRoomFromProfile = 81234;  // what the room-id reply hands out
constexpr uint32_t kRoomFromAuth = 81235;     // what the authentication names
constexpr uint32_t kRoomInParam = 555;        // the host's block, before any reply
constexpr uint32_t kHour = 3600 * 1000;
const char kUserIdText[] = "4294967298";  // LiveRoom::kUserId as it travels
const char kSignature[] = "sig\x00\x01-bytes";

struct Cmd {
  uint8_t channel;
  uint16_t command;
  uint8_t sub;
};
constexpr Cmd kGetRoomId{kProxyChannel, 789, 5};
constexpr Cmd kRoomAuth{kProxyChannel, 786, 2};
constexpr Cmd kEnter{kRoomChannel, 785, 1};
constexpr Cmd kLeave{kRoomChannel, 785, 2};
constexpr Cmd kHello{kRoomChannel, 785, 3};
constexpr Cmd kReport{kProxyChannel, 789, 1};

RoomInfoParam Session() {
  RoomInfoParam p;
  p.roomId = kRoomInParam;
  p.userId = LiveRoom::kUserId;
  p.accountType = 1;
  p.sourceType = 3;
  p.clientType = 40;
  p.areaId = 6;
  p.gameId = LiveRoom::kGameId;
  std::u16string nick = u"主播Nick", role = u"role-1", type = u"moba", mode = u"rank", name = u"我的房间";
  std::copy(nick.begin(), nick.end(), p.userNick);
  std::copy(role.begin(), role.end(), p.roleCode);
  std::copy(type.begin(), type.end(), p.gameType);
  std::copy(mode.begin(), mode.end(), p.gameMode);
  std::copy(name.begin(), name.end(), p.roomName);
  return p;
}

// The observer's calls as text, in order: "enter(stage,result,room)",
// "report(code,result,text)" (text "null" for none), "leave(result,force)".
class Recorder : public IEnterRoomModelEvent {
 public:
  void IEnterRoomModelEvent_OnEnterRoomReq(int stage, int result, uint32_t roomId) override {
    calls.push_back("enter(" + std::to_string(stage) + "," + std::to_string(result) + "," + std::to_string(roomId) +
                    ")");
  }
  void IEnterRoomModelEvent_OnReportRoomInfo(int code, int result, const char16_t* text) override {
    calls.push_back("report(" + std::to_string(code) + "," + std::to_string(result) + "," +
                    (text ? win32::ToUtf8(text) : std::string("null")) + ")");
  }
  void IEnterRoomModelEvent_OnLeaveRoomReq(int result, int force) override {
    calls.push_back("leave(" + std::to_string(result) + "," + std::to_string(force) + ")");
  }
  std::vector<std::string> calls;
};

template <class Message>
Answer ReplyOf(const Message& m) {
  return Answer::Reply(m.SerializeAsString());
}

profilesvr_pclive_protos::GetRoomIdRsp RoomIdOk() {
  profilesvr_pclive_protos::GetRoomIdRsp r;
  r.set_result(0);
  r.set_roomid(kRoomFromProfile);
  r.set_user_id(kUserIdText);
  r.set_account_type(1);
  return r;
}
roomauth_protos::RoomAuthRsp AuthOk() {
  roomauth_protos::RoomAuthRsp r;
  r.set_result(0);
  r.mutable_room_info()->set_roomid(kRoomFromAuth);
  r.set_sig_info(std::string(kSignature, sizeof kSignature - 1));
  r.add_groupsvr_ip_list()->set_ip(0x0100007F);
  r.add_groupsvr_port_list(8000);
  return r;
}
groupsvr_protos::EnterRoomRsp EnterOk() {
  groupsvr_protos::EnterRoomRsp r;
  r.set_result(0);
  r.set_room_id(kRoomFromAuth);
  return r;
}
groupsvr_protos::HelloRsp HelloOk(uint32_t interval) {
  groupsvr_protos::HelloRsp r;
  r.set_result(0);
  r.set_hello_timespan(interval);
  return r;
}
groupsvr_protos::LeaveRoomRsp LeaveOk() {
  groupsvr_protos::LeaveRoomRsp r;
  r.set_result(0);
  return r;
}
profilesvr_pclive_protos::SetRoomInfoRsp ReportOk() {
  profilesvr_pclive_protos::SetRoomInfoRsp r;
  r.set_result(0);
  return r;
}

// A refusal of any of the six replies: result and error_msg lead them all.
template <class Message>
Answer Refused(uint32_t result, const std::string& text) {
  Message m;
  m.set_result(result);
  m.set_error_msg(text);
  return ReplyOf(m);
}

class EnterRoomModelTest : public InProcessLiveRoomTest {
 protected:
  void SetUp() override {
    InProcessLiveRoomTest::SetUp();
    model_ = std::make_unique<EnterRoomModel>();
    model_->AddObserver(&observer_);
    // Every request answered with success unless a test says otherwise.
    Respond(kGetRoomId, ReplyOf(RoomIdOk()));
    Respond(kRoomAuth, ReplyOf(AuthOk()));
    Respond(kEnter, ReplyOf(EnterOk()));
    Respond(kHello, ReplyOf(HelloOk(30000)));
    Respond(kLeave, ReplyOf(LeaveOk()));
    Respond(kReport, ReplyOf(ReportOk()));
  }
  void TearDown() override {
    if (model_) model_->RemoveObserver(&observer_);
    model_.reset();
    InProcessLiveRoomTest::TearDown();
  }

  void Respond(const Cmd& c, const Answer& answer) {
    room_.server().Handle(c.channel, c.command, c.sub, [answer](const Request&) { return answer; });
  }
  size_t Count(const Cmd& c) const { return room_.Requests(c.command, c.sub).size(); }
  std::string Body(const Cmd& c, size_t index = 0) const {
    auto requests = room_.Requests(c.command, c.sub);
    return index < requests.size() ? requests[index].body : "<none>";
  }

  // Runs the chain to the first hello and its reply.
  void Enter() {
    model_->EnterRoom(Session());
    room_.PumpAll();
  }

  LogCapture logs_;
  Recorder observer_;
  std::unique_ptr<EnterRoomModel> model_;
};

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---- requests -------------------------------------------------------------

TEST_F(EnterRoomModelTest, TheSixRequestsCarryExactlyTheSessionsFields) {
  Enter();
  model_->ReportRoomInfoReq();
  model_->LiveLeaveRoomReq();
  room_.PumpAll();

  // One request written out byte by byte, so that a change of field numbers
  // or of the user id's form cannot hide behind a shared definition.
  const std::string roomIdBytes("\x0a\x0a" "4294967298" "\x10\x01\x18\x28\x20\x03\x28\x06\x30\x4d", 22);
  EXPECT_EQ(Body(kGetRoomId), roomIdBytes);

  roomauth_protos::RoomAuthReq auth;  // subroom_id stays unset
  auth.set_room_id(kRoomFromProfile);
  auth.set_user_id(kUserIdText);
  auth.set_account_type(1);
  auth.set_nick(u8"主播Nick");
  auth.set_client_type(40);
  auth.set_source_type(3);
  auth.set_area_id(6);
  auth.set_game_id(77);
  EXPECT_EQ(Body(kRoomAuth), auth.SerializeAsString());

  groupsvr_protos::EnterRoomReq enter;  // subroom_id stays unset
  enter.set_room_id(kRoomFromAuth);
  enter.set_user_id(kUserIdText);
  enter.set_client_type(40);
  enter.set_flow_id(0);
  enter.set_srctype(0);
  enter.set_sig_info(std::string(kSignature, sizeof kSignature - 1));
  enter.set_source_type(3);
  enter.set_area_id(6);
  enter.set_game_id(77);
  EXPECT_EQ(Body(kEnter), enter.SerializeAsString());

  groupsvr_protos::HelloReq sent;
  ASSERT_TRUE(sent.ParseFromString(Body(kHello)));
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_LE(sent.cur_time(), now);
  EXPECT_GE(sent.cur_time() + 60, now) << "the current time in seconds since 1970";
  groupsvr_protos::HelloReq hello;
  hello.set_room_id(kRoomFromAuth);
  hello.set_subroom_id(0);
  hello.set_user_id(kUserIdText);
  hello.set_client_type(40);
  hello.set_flow_id(0);
  hello.set_srctype(0);
  hello.set_cur_time(sent.cur_time());
  EXPECT_EQ(Body(kHello), hello.SerializeAsString());

  profilesvr_pclive_protos::SetRoomInfoReq report;
  report.set_roomid(kRoomFromAuth);
  report.set_room_name(u8"我的房间");
  report.set_user_id(kUserIdText);
  report.set_account_type(1);
  report.set_user_nick(u8"主播Nick");
  report.set_role_code("role-1");
  report.set_client_type(40);
  report.set_area_id(6);
  report.set_game_id(77);
  report.set_game_type("moba");
  report.set_game_mode("rank");
  EXPECT_EQ(Body(kReport), report.SerializeAsString());

  groupsvr_protos::LeaveRoomReq leave;
  leave.set_room_id(kRoomFromAuth);
  leave.set_subroom_id(0);
  leave.set_user_id(kUserIdText);
  leave.set_client_type(40);
  EXPECT_EQ(Body(kLeave), leave.SerializeAsString());

  EXPECT_EQ(observer_.calls, (std::vector<std::string>{"enter(0,0,81235)", "report(0,0,null)", "leave(0,0)"}));
  const std::vector<std::string> texts = logs_.Texts();
  for (const char* line : {"拉取房间ID请求成功, UserUin:2", "拉取房间ID成功，RoomID:81234, Uin:4294967298, AccoutType:1",
                           "房间鉴权请求成功,RoomID:81234，UserUin:2", "房间鉴权成功。",
                           "进房请求成功,RoomID:81235，UserUin:4294967298", "进房成功。",
                           "Hello请求成功,RoomID:81235，UserUin:2", "Hello成功。", "上报请求成功,RoomID:81235，UserUin:2",
                           "设置房间信息成功", "退房请求发送成功,RoomID:81235，UserUin:2", "退房成功。"}) {
    EXPECT_TRUE(Contains(texts, line)) << line;
  }
  EXPECT_TRUE(Contains(logs_.DebugLines(), "退房成功"));
}

TEST_F(EnterRoomModelTest, ServerListPairsEveryAddressWithEveryPortAddressMajor) {
  roomauth_protos::RoomAuthRsp rsp;
  rsp.set_result(0);
  rsp.add_groupsvr_ip_list()->set_ip(0x04030201);  // lowest-order byte first
  rsp.add_groupsvr_ip_list()->set_ip(0x0100007F);
  for (uint32_t port : {8000u, 443u, 70000u}) rsp.add_groupsvr_port_list(port);

  CUzoComPtr<IUzoArray> list(EnterRoomModel::BuildServerList(rsp));
  ASSERT_TRUE(list);
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    IUzoData* item = nullptr;
    ASSERT_EQ(list->GetAt(i, &item), UZO_OK);
    CUzoComPtr<IUzoData> entry(item);
    CUzoStringW ip;
    uint16_t port = 0;
    EXPECT_EQ(entry->GetString(DataChnl::kKeyServerIp, &ip), UZO_OK);
    EXPECT_EQ(entry->GetWord(DataChnl::kKeyServerPort, &port), UZO_OK);
    entries.push_back(win32::ToUtf8(ip.GetString()) + ":" + std::to_string(port));
  }
  // A port beyond 16 bits is cut as the 16-bit field cuts it.
  EXPECT_EQ(entries, (std::vector<std::string>{"1.2.3.4:8000", "1.2.3.4:443", "1.2.3.4:4464", "127.0.0.1:8000",
                                               "127.0.0.1:443", "127.0.0.1:4464"}));

  rsp.clear_groupsvr_port_list();
  CUzoComPtr<IUzoArray> none(EnterRoomModel::BuildServerList(rsp));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->GetCount(), 0u) << "addresses without ports give no server";
}

TEST_F(EnterRoomModelTest, AnAuthenticationWithoutServersStillSendsTheEnterRequest) {
  roomauth_protos::RoomAuthRsp bare;  // no room_info, no addresses, no ports
  bare.set_result(0);
  Respond(kRoomAuth, ReplyOf(bare));
  Enter();
  groupsvr_protos::EnterRoomReq sent;
  ASSERT_EQ(Count(kEnter), 1u);
  ASSERT_TRUE(sent.ParseFromString(Body(kEnter)));
  EXPECT_EQ(sent.room_id(), 0u) << "without room_info the room id becomes 0";
  EXPECT_FALSE(sent.has_sig_info() && !sent.sig_info().empty());
}

TEST_F(EnterRoomModelTest, AnEnterReplyWithoutRoomIdReportsTheAuthenticatedRoom) {
  groupsvr_protos::EnterRoomRsp noRoom;
  noRoom.set_result(0);
  Respond(kEnter, ReplyOf(noRoom));
  Enter();
  EXPECT_EQ(observer_.calls, std::vector<std::string>{"enter(0,0,81235)"});
  EXPECT_EQ(model_->GetRoomInfoForTesting().roomId, kRoomFromAuth);
}

// ---- refusals and time-outs ------------------------------------------------

// Each stage answered with a refusal (result 7 and a text) or with a send
// the channel refuses.
struct StageCase {
  const char* name;
  Cmd cmd;
  std::function<Answer()> answer;
  std::vector<std::string> calls;
  const char* log;  // a line of the base log
  Cmd noLater;      // a request that must not follow
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class EnterRoomStageTest : public EnterRoomModelTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(EnterRoomStageTest, EndsTheChainWithItsOwnReport) {
  const StageCase& c = GetParam();
  Respond(c.cmd, c.answer());
  Enter();
  room_.Advance(kRequestTimeoutMs);
  EXPECT_EQ(observer_.calls, c.calls);
  EXPECT_TRUE(Contains(logs_.Texts(), c.log)) << c.log;
  EXPECT_EQ(Count(c.noLater), 0u) << "the chain ends at the failing stage";
  EXPECT_FALSE(model_->IsHeartbeatOnForTesting());
}

const StageCase kStageCases[] = {
    {"RoomIdRefused", kGetRoomId, [] { return Refused<profilesvr_pclive_protos::GetRoomIdRsp>(7, "no id"); },
     {"enter(1,7,555)"}, "拉取房间ID失败: no id [7]。", kRoomAuth},
    {"AuthenticationRefused", kRoomAuth, [] { return Refused<roomauth_protos::RoomAuthRsp>(7, "denied"); },
     {"enter(2,7,0)"}, "房间鉴权失败: denied [7]。", kEnter},
    {"EnterRefused", kEnter, [] { return Refused<groupsvr_protos::EnterRoomRsp>(7, "full"); }, {"enter(3,7,0)"},
     "进房失败:full[7]", kHello},
    {"RoomIdNotSendable", kGetRoomId, [] { return Answer::Refuse(); }, {}, "拉取房间ID请求失败", kRoomAuth},
    {"AuthenticationNotSendable", kRoomAuth, [] { return Answer::Refuse(); }, {}, "房间鉴权请求失败", kEnter},
    {"EnterNotSendable", kEnter, [] { return Answer::Refuse(); }, {}, "进房请求失败", kHello},
};
INSTANTIATE_TEST_SUITE_P(Stages, EnterRoomStageTest, ::testing::ValuesIn(kStageCases),
                         [](const ::testing::TestParamInfo<StageCase>& i) { return std::string(i.param.name); });

// The report and the leave answer on slots 1 and 2, whatever the chain does.
struct SideCase {
  const char* name;
  bool report;  // else the leave request
  std::function<Answer()> answer;
  std::vector<std::string> calls;
  const char* log;
};

void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

class EnterRoomSideRequestTest : public EnterRoomModelTest, public ::testing::WithParamInterface<SideCase> {};

TEST_P(EnterRoomSideRequestTest, AnswersOnItsOwnSlot) {
  const SideCase& c = GetParam();
  Respond(c.report ? kReport : kLeave, c.answer());
  model_->SetRoomInfo(Session());
  if (c.report) {
    model_->ReportRoomInfoReq();
  } else {
    model_->LiveLeaveRoomReq();
  }
  room_.Advance(kRequestTimeoutMs);
  EXPECT_EQ(observer_.calls, c.calls);
  EXPECT_TRUE(Contains(logs_.Texts(), c.log)) << c.log;
}

const SideCase kSideCases[] = {
    {"ReportRefused", true, [] { return Refused<profilesvr_pclive_protos::SetRoomInfoRsp>(9, "名字不合法"); },
     {"report(4,9,名字不合法)"}, "设置房间信息失败:名字不合法[9]"},
    {"ReportNotSendable", true, [] { return Answer::Refuse(); }, {}, "上报请求失败"},
    // The observers hear 0 whatever the server's result.
    {"LeaveRefused", false, [] { return Refused<groupsvr_protos::LeaveRoomRsp>(4, "not in"); }, {"leave(0,0)"},
     "退房失败:not in[4]"},
    {"LeaveNotSendable", false, [] { return Answer::Refuse(); }, {"leave(1,0)"}, "退房请求发送失败"},
};
INSTANTIATE_TEST_SUITE_P(Requests, EnterRoomSideRequestTest, ::testing::ValuesIn(kSideCases),
                         [](const ::testing::TestParamInfo<SideCase>& i) { return std::string(i.param.name); });

// The time-out table: each request of the six left unanswered, and
// time-outs of commands the model does not send.
struct TimeOutCase {
  const char* name;
  Cmd silent;
  std::function<void(class TimeOutTest*)> send;
  std::vector<std::string> calls;  // all of the observer's calls
  std::vector<std::string> logs;   // the base log's lines from the time-out on
};

void PrintTo(const TimeOutCase& c, std::ostream* os) { *os << c.name; }

class TimeOutTest : public EnterRoomModelTest, public ::testing::WithParamInterface<TimeOutCase> {
 public:
  using EnterRoomModelTest::Enter;
  using EnterRoomModelTest::model_;

  // The time-out of a request no channel carried, delivered directly.
  void TimeOutOf(uint16_t command, uint8_t sub) {
    CUzoComPtr<IUzoData> request(Util::Data::CreateUzoData());
    request->PutWord(DataChnl::kKeyCmd, command);
    request->PutByte(DataChnl::kKeySubCmd, sub);
    logs_.Clear();
    model_->OnTimeOut(request.Get());
    model_->OnRecvReply(request.Get(), request.Get());  // a reply of another model's command is ignored
  }
};

TEST_P(TimeOutTest, EachUnansweredRequestEndsInItsObserverCallsAndLogs) {
  const TimeOutCase& c = GetParam();
  Respond(c.silent, Answer::Silence());
  model_->SetRoomInfo(Session());
  c.send(this);
  room_.PumpAll();
  if (Count(c.silent) == 1) {
    room_.Advance(kRequestTimeoutMs - 1);
    logs_.Clear();
    room_.Advance(1);
  }
  EXPECT_EQ(observer_.calls, c.calls);
  EXPECT_EQ(logs_.Texts(), c.logs);
  EXPECT_TRUE(logs_.Assertions().empty());
}

const TimeOutCase kTimeOutCases[] = {
    {"RoomId", kGetRoomId, [](TimeOutTest* t) { t->Enter(); }, {"enter(1,100,555)"}, {"拉取房间ID超时"}},
    {"Authentication", kRoomAuth, [](TimeOutTest* t) { t->Enter(); }, {"enter(2,100,0)"}, {"进房鉴权超时"}},
    {"Enter", kEnter, [](TimeOutTest* t) { t->Enter(); }, {"enter(3,100,81235)"}, {"进房请求超时"}},
    {"Leave", kLeave, [](TimeOutTest* t) { t->model_->LiveLeaveRoomReq(); }, {"leave(-1,0)"}, {"退房请求超时"}},
    {"Hello", kHello, [](TimeOutTest* t) { t->Enter(); }, {"enter(0,0,81235)"}, {"Hello请求超时"}},
    {"Report", kReport, [](TimeOutTest* t) { t->model_->ReportRoomInfoReq(); }, {}, {"设置房间信息请求超时"}},
    {"OtherSubCommandOfTheRoomService", kEnter, [](TimeOutTest* t) { t->TimeOutOf(785, 4); }, {}, {}},
    {"OtherSubCommandOfTheProfileService", kEnter, [](TimeOutTest* t) { t->TimeOutOf(789, 7); }, {}, {}},
    {"OtherSubCommandOfTheAuthentication", kEnter, [](TimeOutTest* t) { t->TimeOutOf(786, 1); }, {}, {}},
    {"OtherCommand", kEnter, [](TimeOutTest* t) { t->TimeOutOf(801, 1); }, {}, {"未知的命令。"}},
};
INSTANTIATE_TEST_SUITE_P(Table, TimeOutTest, ::testing::ValuesIn(kTimeOutCases),
                         [](const ::testing::TestParamInfo<TimeOutCase>& i) { return std::string(i.param.name); });

TEST_F(EnterRoomModelTest, AnUnreadableReplyTellsNobodyAndEndsTheChain) {
  Respond(kGetRoomId, Answer::Reply(std::string("\x08", 1)));  // cut inside result
  Enter();
  EXPECT_TRUE(observer_.calls.empty());
  EXPECT_EQ(Count(kRoomAuth), 0u);
  ASSERT_EQ(logs_.Assertions().size(), 1u);
  EXPECT_EQ(logs_.Assertions()[0].rfind("解析PB包失败", 0), 0u) << logs_.Assertions()[0];
}

// ---- heartbeat -------------------------------------------------------------

struct IntervalCase {
  const char* name;
  bool present;
  uint32_t announced;
  uint32_t expected;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class HelloIntervalTest : public EnterRoomModelTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(HelloIntervalTest, HelloFollowsTheAnnouncedIntervalWithAFloor) {
  const IntervalCase& c = GetParam();
  groupsvr_protos::HelloRsp rsp;
  rsp.set_result(0);
  if (c.present) rsp.set_hello_timespan(c.announced);
  Respond(kHello, ReplyOf(rsp));
  Enter();
  ASSERT_EQ(Count(kHello), 1u) << "the first hello goes out at once";
  for (size_t n = 2; n <= 4; ++n) {
    room_.Advance(c.expected - 1);
    EXPECT_EQ(Count(kHello), n - 1) << "not before the interval";
    room_.Advance(1);
    EXPECT_EQ(Count(kHello), n) << "one hello per interval";
  }
}

const IntervalCase kIntervalCases[] = {
    {"Absent", false, 0, EnterRoomModel::kMinHelloIntervalMs},
    {"Zero", true, 0, EnterRoomModel::kMinHelloIntervalMs},
    {"BelowTheFloor", true, 5, EnterRoomModel::kMinHelloIntervalMs},
    {"Announced", true, 45000, 45000},
};
INSTANTIATE_TEST_SUITE_P(Intervals, HelloIntervalTest, ::testing::ValuesIn(kIntervalCases),
                         [](const ::testing::TestParamInfo<IntervalCase>& i) { return std::string(i.param.name); });

struct StopCase {
  const char* name;
  std::function<void(class HeartbeatStopTest*)> stop;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class HeartbeatStopTest : public EnterRoomModelTest, public ::testing::WithParamInterface<StopCase> {
 public:
  using EnterRoomModelTest::model_;
  using EnterRoomModelTest::observer_;
  using EnterRoomModelTest::Respond;
  using EnterRoomModelTest::room_;
};

TEST_P(HeartbeatStopTest, NoHelloFollows) {
  Enter();
  ASSERT_EQ(Count(kHello), 1u);
  ASSERT_TRUE(model_->IsHeartbeatOnForTesting());
  GetParam().stop(this);
  const size_t hellos = Count(kHello);
  room_.Advance(kHour);
  room_.Advance(kHour);
  EXPECT_EQ(Count(kHello), hellos) << "no hello after the heartbeat stopped";
  if (model_) {
    EXPECT_FALSE(model_->IsHeartbeatOnForTesting());
  }
  EXPECT_TRUE(logs_.Assertions().empty()) << "nothing reached a detached adapter";
}

const StopCase kStopCases[] = {
    {"OnARefusedHello",
     [](HeartbeatStopTest* t) {
       t->Respond(kHello, Refused<groupsvr_protos::HelloRsp>(4, "gone"));
       t->room_.Advance(30000);
     }},
    {"OnAHelloThatTimesOut",
     [](HeartbeatStopTest* t) {
       t->Respond(kHello, Answer::Silence());
       t->room_.Advance(30000);
       t->room_.Advance(kRequestTimeoutMs);
     }},
    {"OnLeaving", [](HeartbeatStopTest* t) { t->model_->LiveLeaveRoomReq(); }},
    {"OnALeaveThatCannotBeSent",
     [](HeartbeatStopTest* t) {
       t->Respond(kLeave, Answer::Refuse());
       t->model_->LiveLeaveRoomReq();
     }},
    {"WhenAHelloReplyComesAfterTheLeave",
     [](HeartbeatStopTest* t) {
       t->Respond(kHello, Answer::DelayedReply(500, HelloOk(30000).SerializeAsString()));
       t->room_.Advance(30000);  // a hello goes out; its reply is on its way
       t->model_->LiveLeaveRoomReq();
       t->room_.Advance(500);  // the reply arrives after the leave
     }},
    {"WhenTheModelIsDestroyed",
     [](HeartbeatStopTest* t) {
       t->model_->RemoveObserver(&t->observer_);
       t->model_.reset();
     }},
};
INSTANTIATE_TEST_SUITE_P(Stops, HeartbeatStopTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

TEST_F(EnterRoomModelTest, ARepeatedEnterRestartsTheHeartbeatAfterALeave) {
  Enter();
  model_->LiveLeaveRoomReq();
  room_.PumpAll();
  Enter();
  EXPECT_EQ(Count(kHello), 2u);
  room_.Advance(30000);
  EXPECT_EQ(Count(kHello), 3u) << "one heartbeat runs again";
}

// ---- after the model ---------------------------------------------------------

TEST_F(EnterRoomModelTest, AReplyAfterTheModelIsGoneReachesOnlyTheDetachedAdapter) {
  Respond(kGetRoomId, Answer::DelayedReply(100, RoomIdOk().SerializeAsString()));
  model_->EnterRoom(Session());
  room_.PumpAll();
  ASSERT_EQ(Count(kGetRoomId), 1u);
  model_->RemoveObserver(&observer_);
  model_.reset();
  room_.Advance(100);
  EXPECT_TRUE(observer_.calls.empty());
  EXPECT_EQ(Count(kRoomAuth), 0u);
  const std::vector<std::string> assertions = logs_.Assertions();
  ASSERT_EQ(assertions.size(), 1u);
  EXPECT_EQ(assertions[0].rfind("ComSink使用不当:", 0), 0u) << assertions[0];
}

}  // namespace
