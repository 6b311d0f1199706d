// The enter-room control against the fake server's room service: what the
// engine hears and when, the events the other controls hear, "RoomID.ini",
// and the whole road over both transports (over TCP the room channel
// connects to the group server the authentication names).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/MsgCenter.h"
#include "AppBase/MsgWnd.h"
#include "AppBase/SvrCenter.h"
#include "Control/EnterRoomControl/EnterRoomControl.h"
#include "Util/DataChnlReply.h"
#include "fakelive/RoomService.h"
#include "groupsvr.pb.h"
#include "profilesvr_pclive.pb.h"
#include "roomauthen.pb.h"
#include "support/base_log_capture.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "support/program_folder.h"
#include "support/temp_dir.h"
#include "win32/win32.h"

namespace {

using fakelive::RoomService;
using livedatachnl::Answer;
using livedatachnl::kProxyChannel;
using livedatachnl::kRequestTimeoutMs;
using livedatachnl::Request;
using vornic_test::InProcessLiveRoomTest;
using vornic_test::LiveRoom;
using vornic_test::LiveRoomTest;
using vornic_test::TempDir;
using vornic_test::Transport;

// Entry reports carry this id, the room the service assigns, and not the id placed in the request
// block.
constexpr uint32_t kRoom = RoomService::kFirstRoomId;  // the first room the service hands out
// This id shows up in a report only when fetching the room id times out ("enter(1,100,3,null)").
constexpr uint32_t kRoomInBlock = 3;                    // what the host put in its block
// The user id in text form, under which RoomOf finds the room the control entered.
const char kUserIdText[] = "4294967298";

// Builds the host's request block; the tests pass two different names to show that a second enter
// only resends the room information.
EnterRoomParam Block(const std::u16string& roomName = u"房间一") {
  EnterRoomParam p;
  p.room.roomId = kRoomInBlock;
  p.room.userId = LiveRoom::kUserId;
  p.room.clientType = 40;
  p.room.gameId = LiveRoom::kGameId;
  std::copy(roomName.begin(), roomName.end(), p.room.roomName);
  return p;
}

// What the engine hears, as text: "enter(stage,code,room,message)" with
// message "null" for none, and "leave(result,force)".
class Owner : public IEnterRoomControlEvent {
 public:
  void OnEnterRoomResult(int stage, int code, uint32_t roomId, const char16_t* message) override {
    calls.push_back("enter(" + std::to_string(stage) + "," + std::to_string(code) + "," + std::to_string(roomId) + "," +
                    (message ? win32::ToUtf8(message) : std::string("null")) + ")");
  }
  void OnLeaveRoomResult(int result, int force) override {
    calls.push_back("leave(" + std::to_string(result) + "," + std::to_string(force) + ")");
  }
  std::vector<std::string> calls;
};

// What the other controls hear: "entered(success,room)" and
// "left(success,value)".
class Listener : public IMsgHandler {
 public:
  // Registers for the two enter-room event types only, so OnMessage's else branch can treat every
  // other message as a leave event.
  Listener() {
    AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
    AddMsgHandler(IEnterRoomControl_OnLeaveRoomResult::GetMsgType());
  }
  void OnMessage(TMSGBASE* msg) override {
    if (msg->strMsgType.Compare(IEnterRoomControl_OnEnterRoomResult::GetMsgType()) == 0) {
      auto* e = static_cast<IEnterRoomControl_OnEnterRoomResult*>(msg);
      events.push_back("entered(" + std::to_string(e->bSuccess) + "," + std::to_string(e->dwRoomID) + ")");
    } else {
      auto* e = static_cast<IEnterRoomControl_OnLeaveRoomResult*>(msg);
      events.push_back("left(" + std::to_string(e->bSuccess) + "," + std::to_string(e->nValue) + ")");
    }
  }
  std::vector<std::string> events;
};

// The control with "RoomID.ini" in a folder of the test's own.
class Control : public EnterRoomControl {
 public:
  // The test's own INI path replaces the one the base class would choose.
  Control(IEnterRoomControlEvent* owner, std::string file) : EnterRoomControl(owner), file_(std::move(file)) {}
  // Where the control itself would write.
  CUzoStringW DefaultRoomIdFilePath() const { return EnterRoomControl::GetRoomIdFilePath(); }

 protected:
  // The control writes and reads through this path, which keeps every test away from the host
  // program's folder.
  CUzoStringW GetRoomIdFilePath() const override { return CUzoStringW(win32::FromUtf8(file_.c_str())); }

 private:
  std::string file_;
};

std::string ReadIni(const std::string& file, const char16_t* section, const char16_t* key) {
  char16_t value[256] = {};
  GetPrivateProfileStringW(section, key, u"<none>", value, 256, win32::FromUtf8(file.c_str()).c_str());
  return win32::ToUtf8(value);
}

// A message of the message center waiting in the queue, not yet delivered.
bool EventQueued() {
  // PM_NOREMOVE only looks at the queue, leaving the deliver message in place so it still reaches
  // its handlers afterwards.
  MSG msg;
  return PeekMessageW(&msg, GetMsgWnd()->GetHwnd(), CMsgCenter::kMsgDeliver, CMsgCenter::kMsgDeliver, PM_NOREMOVE) !=
         FALSE;
}

// Each test gets the room service on the fake server, a fresh RoomID.ini in its own temporary
// folder, and a control reporting to owner_.
class EnterRoomControlTest : public InProcessLiveRoomTest {
 protected:
  void SetUp() override {
    InProcessLiveRoomTest::SetUp();
    // The service is installed before the control exists, so every request of an entry finds an
    // answer.
    service_.Install(room_.server());
    file_ = dir_.path() + "/RoomID.ini";
    control_ = std::make_unique<Control>(&owner_, file_);
  }
  void TearDown() override {
    // Pumping after the reset delivers and deletes any events still queued, so none outlives the
    // test.
    control_.reset();
    room_.PumpAll();  // posted events are delivered and deleted
    InProcessLiveRoomTest::TearDown();
  }

  // Sends the request and pumps until the room is idle; answers delayed on the fake clock still
  // need room_.Advance.
  void EnterAndSettle(const EnterRoomParam& block = Block()) {
    control_->LiveEnterRoomReq(&block);
    room_.PumpAll();
  }
  size_t Count(uint16_t command, uint8_t sub) const { return room_.Requests(command, sub).size(); }

  RoomService service_;
  TempDir dir_;
  std::string file_;
  // Declared before control_, so the owner and listener are destroyed after the control that calls
  // them.
  Owner owner_;
  Listener listener_;
  std::unique_ptr<Control> control_;
};

TEST_F(EnterRoomControlTest, AnEntryIsReportedFirstThenPostedThenStored) {
  // The defaults are the opposite of the expected values, so a handler that never ran cannot pass
  // by accident.
  struct AtReport {
    bool seen = false;
    bool eventQueued = true;
    uint32_t currentRoom = 1;
    std::string file;
    size_t ownerCalls = 1;
  } at;
  vornic_test::LogCapture logs;
  // Records the control's state at the moment the room-information report arrives, then answers it
  // only after 500 ms on the fake clock.
  room_.server().Handle(kProxyChannel, 789, 1, [&](const Request&) {
    at.seen = true;
    at.eventQueued = EventQueued();
    at.currentRoom = control_->GetCurRoomIdForTesting();
    at.file = ReadIni(file_, u"RoomID", u"RoomID");
    at.ownerCalls = owner_.calls.size();
    profilesvr_pclive_protos::SetRoomInfoRsp ok;
    ok.set_result(0);
    return Answer::DelayedReply(500, ok.SerializeAsString());
  });

  EnterAndSettle();
  ASSERT_TRUE(at.seen) << "the entry sends the room-information report";
  EXPECT_FALSE(at.eventQueued) << "the report goes out before the entered event is posted";
  EXPECT_EQ(at.currentRoom, 0u) << "and before the room becomes current";
  EXPECT_EQ(at.file, "<none>") << "and before RoomID.ini is written";
  EXPECT_EQ(at.ownerCalls, 0u);

  // Entered: the others know, the file holds the room, the engine waits for
  // the report's answer.
  EXPECT_EQ(listener_.events, std::vector<std::string>{"entered(1," + std::to_string(kRoom) + ")"});
  EXPECT_EQ(ReadIni(file_, u"RoomID", u"RoomID"), std::to_string(kRoom));
  EXPECT_EQ(control_->GetCurRoomIdForTesting(), kRoom);
  EXPECT_TRUE(owner_.calls.empty());

  // The owner hears the entry only once the report's delayed answer arrives.
  room_.Advance(500);
  EXPECT_EQ(owner_.calls, std::vector<std::string>{"enter(0,0," + std::to_string(kRoom) + ",null)"});

  // The request line must appear in the general log, while the success line must appear only among
  // the debug lines.
  const std::vector<std::string> texts = logs.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), ":EnterRoomControl 进房请求"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "进房成功发送事件"), texts.end()) << "a debug-log line only";
  const std::vector<std::string> lines = logs.DebugLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "进房成功发送事件"), lines.end());
}

TEST_F(EnterRoomControlTest, RoomIdIniKeepsTheFilesOtherSectionsAndKeys) {
  // The file already holds another section and an extra key, which must survive while only
  // RoomID=1 is replaced.
  std::ofstream(file_) << "[Other]\nkey=value\n[RoomID]\nRoomID=1\nExtra=x\n";
  EnterAndSettle();
  EXPECT_EQ(ReadIni(file_, u"RoomID", u"RoomID"), std::to_string(kRoom));
  EXPECT_EQ(ReadIni(file_, u"RoomID", u"Extra"), "x");
  EXPECT_EQ(ReadIni(file_, u"Other", u"key"), "value");
}

TEST_F(EnterRoomControlTest, RoomIdIniLivesInTheHostProgramsFolder) {
  // The control has no owner and an empty path because only the base class's default path is read.
  Control plain(nullptr, "");
  // The base class's choice, not the test's.
  EXPECT_EQ(win32::ToUtf8(plain.DefaultRoomIdFilePath().GetString()),
            vornic_test::ProgramFolder() + "/RoomID.ini");
}

TEST_F(EnterRoomControlTest, AnUnwritableRoomIdIniWarnsOnceAndTheEntryStillSucceeds) {
  // The folder does not exist, so every write of the file fails.
  control_ = std::make_unique<Control>(&owner_, dir_.path() + "/missing/folder/RoomID.ini");
  vornic_test::BaseLogCapture logs;
  // An enter, a leave and a second enter: both entries must succeed and report the room, and the
  // failed write must be warned about only once.
  EnterAndSettle();
  control_->LiveLeaveRoomReq();
  room_.PumpAll();
  EnterAndSettle();

  const std::string room = std::to_string(kRoom);
  EXPECT_EQ(owner_.calls, (std::vector<std::string>{"enter(0,0," + room + ",null)", "leave(0,0)",
                                                    "enter(0,0," + room + ",null)"}));
  EXPECT_EQ(control_->GetCurRoomIdForTesting(), kRoom);
  std::vector<std::string> warnings;
  for (const auto& r : logs.records()) {
    // Only records at the control's warning level are kept.
    if (r.level == EnterRoomControl::kWarningLogLevel) warnings.push_back(r.text);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"RoomID.ini could not be written; room " + room + " is not stored."});
}

// ---- failures and leaving ----------------------------------------------------

struct RoadCase {
  const char* name;
  // The room-service step that misbehaves, and how it misbehaves.
  RoomService::Step step;
  RoomService::Fault fault;
  bool leave;  // leave after entering
  // The expected engine calls, the events the other controls hear, and the room current at the
  // end.
  std::vector<std::string> owner;
  std::vector<std::string> events;
  uint32_t currentRoom;
};

// Makes gtest print the case's name rather than its raw bytes.
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class EnterRoomRoadTest : public EnterRoomControlTest, public ::testing::WithParamInterface<RoadCase> {};

// Injects the fault, enters, optionally leaves, then advances by the request timeout so that every
// silenced request has timed out before the checks.
TEST_P(EnterRoomRoadTest, ReachesTheEngineAndTheOthers) {
  const RoadCase& c = GetParam();
  vornic_test::LogCapture logs;
  service_.InjectFault(c.step, c.fault);
  EnterAndSettle();
  if (c.leave) {
    control_->LiveLeaveRoomReq();
    room_.PumpAll();
  }
  room_.Advance(kRequestTimeoutMs);
  const std::vector<std::string> texts = logs.Texts();
  const bool failedLine = std::find(texts.begin(), texts.end(), ":EnterRoomControl 进房失败") != texts.end();
  // rfind with position 0 tests for the prefix: the failure line must be logged exactly when the
  // first event is a failed entry.
  EXPECT_EQ(failedLine, !c.events.empty() && c.events[0].rfind("entered(0,", 0) == 0) << "logged with each failed entry";
  EXPECT_EQ(owner_.calls, c.owner);
  EXPECT_EQ(listener_.events, c.events);
  EXPECT_EQ(control_->GetCurRoomIdForTesting(), c.currentRoom);
  // With no current room, the file holds the room only if the case entered and then left; if the
  // entry failed, it was never written.
  if (c.currentRoom == 0) {
    EXPECT_EQ(ReadIni(file_, u"RoomID", u"RoomID"), c.leave ? std::to_string(kRoom) : "<none>");
  }
}

const std::string R = std::to_string(kRoom);
// Stage and code appear as the engine sees them. A refused authentication gives stage 2 with room
// 0; a timed-out room id gives stage 1, code 100 and the block's room 3. A report refusal still
// enters (stage 4 with the server's text), and a silent report enters with no engine call. Every
// leave posts left(1,0) and clears the room; the engine gets 0 when the leave is answered or
// refused, 1 when it cannot be sent, and -1 on a timeout.
const RoadCase kRoadCases[] = {
    {"AuthenticationRefused", RoomService::Step::kRoomAuth, RoomService::Fault::Refuse(7, "no"), false,
     {"enter(2,7,0,null)"}, {"entered(0,0)"}, 0},
    {"RoomIdTimedOut", RoomService::Step::kGetRoomId, RoomService::Fault::Silence(), false,
     {"enter(1,100,3,null)"}, {"entered(0,3)"}, 0},
    {"EnterRefused", RoomService::Step::kEnterRoom, RoomService::Fault::Refuse(8, "full"), false,
     {"enter(3,8,0,null)"}, {"entered(0,0)"}, 0},
    {"EnterNotSendable", RoomService::Step::kEnterRoom, RoomService::Fault::RefuseSend(), false, {}, {}, 0},
    {"ReportRefused", RoomService::Step::kSetRoomInfo, RoomService::Fault::Refuse(9, "名字不合法"), false,
     {"enter(4,9," + R + ",名字不合法)"}, {"entered(1," + R + ")"}, kRoom},
    {"ReportTimedOut", RoomService::Step::kSetRoomInfo, RoomService::Fault::Silence(), false, {},
     {"entered(1," + R + ")"}, kRoom},
    {"LeaveAnswered", RoomService::Step::kLeaveRoom, RoomService::Fault(), true,
     {"enter(0,0," + R + ",null)", "leave(0,0)"}, {"entered(1," + R + ")", "left(1,0)"}, 0},
    {"LeaveRefusedByTheServer", RoomService::Step::kLeaveRoom, RoomService::Fault::Refuse(4, "not in"), true,
     {"enter(0,0," + R + ",null)", "leave(0,0)"}, {"entered(1," + R + ")", "left(1,0)"}, 0},
    {"LeaveNotSendable", RoomService::Step::kLeaveRoom, RoomService::Fault::RefuseSend(), true,
     {"enter(0,0," + R + ",null)", "leave(1,0)"}, {"entered(1," + R + ")", "left(1,0)"}, 0},
    {"LeaveTimedOut", RoomService::Step::kLeaveRoom, RoomService::Fault::Silence(), true,
     {"enter(0,0," + R + ",null)", "leave(-1,0)"}, {"entered(1," + R + ")", "left(1,0)"}, 0},
};
// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Road, EnterRoomRoadTest, ::testing::ValuesIn(kRoadCases),
                         [](const ::testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.name); });

TEST_F(EnterRoomControlTest, AnEnterWhileInARoomOnlyReportsTheRoomInformation) {
  // The first entry runs the full road; the cleared lists then show only what the second request
  // causes.
  EnterAndSettle(Block(u"房间一"));
  ASSERT_EQ(control_->GetCurRoomIdForTesting(), kRoom);
  listener_.events.clear();
  owner_.calls.clear();

  EnterAndSettle(Block(u"房间二"));
  // The room-id fetch (789/5), the authentication (786/2) and the room entry (785/1) each ran
  // once, while the room-information report (789/1) ran twice.
  EXPECT_EQ(Count(789, 5), 1u);
  EXPECT_EQ(Count(786, 2), 1u);
  EXPECT_EQ(Count(785, 1), 1u);
  EXPECT_EQ(Count(789, 1), 2u);
  profilesvr_pclive_protos::SetRoomInfoReq last;
  ASSERT_TRUE(service_.LastRoomInfo(&last));
  EXPECT_EQ(last.room_name(), u8"房间二");
  EXPECT_EQ(owner_.calls, std::vector<std::string>{"enter(0,0," + R + ",null)"}) << "with the current room";
  EXPECT_TRUE(listener_.events.empty()) << "the room was not entered anew";
}

TEST_F(EnterRoomControlTest, WithoutAnOwnerResultsAreOnlyPosted) {
  // With no owner, the control's results can only be seen through the posted events.
  control_ = std::make_unique<Control>(nullptr, file_);
  service_.InjectFault(RoomService::Step::kLeaveRoom, RoomService::Fault::RefuseSend());
  EnterAndSettle();
  control_->LiveLeaveRoomReq();
  room_.PumpAll();
  EXPECT_TRUE(owner_.calls.empty());
  EXPECT_EQ(listener_.events, (std::vector<std::string>{"entered(1," + R + ")", "left(1,0)"}));
}

// The control offers both services through the service center only while it exists.
TEST_F(EnterRoomControlTest, ProvidesTheTwoServicesWhileItLives) {
  IEnterRoomControl_EnterRoomReq enter;
  IEnterRoomControl_LeaveRoomReq leave;
  EXPECT_TRUE(GetSvrCenter()->ReqLocalSvr(&enter, FALSE));
  EXPECT_TRUE(GetSvrCenter()->ReqLocalSvr(&leave, FALSE));
  // No room has been entered, and the leave service is expected to leave nValue1 at 0.
  EXPECT_EQ(leave.nValue1, 0u);
  control_.reset();
  EXPECT_FALSE(GetSvrCenter()->ReqLocalSvr(&enter, FALSE));
  EXPECT_FALSE(GetSvrCenter()->ReqLocalSvr(&leave, FALSE));
}

// ---- the room service itself -------------------------------------------------

TEST_F(EnterRoomControlTest, TheRoomServiceKeepsRoomsMembersAndSignatures) {
  // A server and service of its own, queried directly through OnRequest with no control or
  // transport involved.
  fakelive::FakeLiveServer server;
  RoomService service;
  service.Install(server);
  // Serializes the message and hands the server one request on the given channel, command and
  // sub-command.
  auto ask = [&](uint8_t channel, uint16_t cmd, uint8_t sub, const google::protobuf::MessageLite& m) {
    return server.OnRequest(Request{channel, cmd, sub, m.SerializeAsString()});
  };
  profilesvr_pclive_protos::GetRoomIdReq idReq;
  idReq.set_user_id("1001");
  profilesvr_pclive_protos::GetRoomIdRsp idRsp;
  ASSERT_TRUE(idRsp.ParseFromString(ask(kProxyChannel, 789, 5, idReq).body));
  // Asked twice for the same user, the service returns the same room; a second user gets the next
  // id.
  ASSERT_TRUE(idRsp.ParseFromString(ask(kProxyChannel, 789, 5, idReq).body));
  EXPECT_EQ(idRsp.roomid(), kRoom) << "one room per user";
  idReq.set_user_id("1002");
  ASSERT_TRUE(idRsp.ParseFromString(ask(kProxyChannel, 789, 5, idReq).body));
  EXPECT_EQ(idRsp.roomid(), kRoom + 1);

  roomauth_protos::RoomAuthReq authReq;
  authReq.set_room_id(kRoom + 1);
  authReq.set_user_id("1001");
  roomauth_protos::RoomAuthRsp authRsp;
  ASSERT_TRUE(authRsp.ParseFromString(ask(kProxyChannel, 786, 2, authReq).body));
  EXPECT_EQ(authRsp.result(), RoomService::kResultNoSuchRoom) << "another user's room";
  // A dotted address is accepted and plain text is refused.
  ASSERT_TRUE(service.SetGroupServer("10.1.2.3", 9000));
  EXPECT_FALSE(service.SetGroupServer("not an address", 1));
  authReq.set_room_id(kRoom);
  ASSERT_TRUE(authRsp.ParseFromString(ask(kProxyChannel, 786, 2, authReq).body));
  ASSERT_EQ(authRsp.result(), 0u);
  ASSERT_EQ(authRsp.groupsvr_ip_list_size(), 1);
  EXPECT_EQ(authRsp.groupsvr_ip_list(0).ip(), 0x0302010Au) << "lowest-order byte first";
  EXPECT_EQ(authRsp.groupsvr_port_list(0), 9000u);

  groupsvr_protos::EnterRoomReq enter;
  enter.set_room_id(kRoom);
  enter.set_user_id("1001");
  enter.set_client_type(0);
  enter.set_flow_id(0);
  enter.set_srctype(0);
  // A signature the authentication did not issue is refused and adds no member; the signature from
  // the authentication answer is accepted.
  enter.set_sig_info("forged");
  groupsvr_protos::EnterRoomRsp enterRsp;
  ASSERT_TRUE(enterRsp.ParseFromString(ask(livedatachnl::kRoomChannel, 785, 1, enter).body));
  EXPECT_EQ(enterRsp.result(), RoomService::kResultBadSignature);
  EXPECT_EQ(service.MemberCount(kRoom), 0u);
  enter.set_sig_info(authRsp.sig_info());
  ASSERT_TRUE(enterRsp.ParseFromString(ask(livedatachnl::kRoomChannel, 785, 1, enter).body));
  EXPECT_EQ(enterRsp.result(), 0u);
  EXPECT_EQ(service.MemberCount(kRoom), 1u);

  groupsvr_protos::LeaveRoomReq leave;
  leave.set_room_id(kRoom);
  leave.set_subroom_id(0);
  leave.set_user_id("1001");
  leave.set_client_type(0);
  groupsvr_protos::LeaveRoomRsp leaveRsp;
  ASSERT_TRUE(leaveRsp.ParseFromString(ask(livedatachnl::kRoomChannel, 785, 2, leave).body));
  EXPECT_EQ(leaveRsp.result(), 0u);
  EXPECT_EQ(service.MemberCount(kRoom), 0u);
  // A second leave finds the user no longer a member.
  ASSERT_TRUE(leaveRsp.ParseFromString(ask(livedatachnl::kRoomChannel, 785, 2, leave).body));
  EXPECT_EQ(leaveRsp.result(), RoomService::kResultNotMember) << "leaving twice";

  groupsvr_protos::HelloReq hello;
  hello.set_room_id(kRoom);
  hello.set_subroom_id(0);
  hello.set_user_id("1001");
  hello.set_client_type(0);
  hello.set_flow_id(0);
  hello.set_srctype(0);
  hello.set_cur_time(0);
  groupsvr_protos::HelloRsp helloRsp;
  ASSERT_TRUE(helloRsp.ParseFromString(ask(livedatachnl::kRoomChannel, 785, 3, hello).body));
  EXPECT_EQ(helloRsp.result(), RoomService::kResultNotMember) << "a hello from outside the room";

  // A one-byte body that cannot be parsed still gets a parseable answer, carrying the bad-request
  // result.
  const Answer garbage = server.OnRequest(Request{livedatachnl::kRoomChannel, 785, 1, "\xff"});
  ASSERT_TRUE(enterRsp.ParseFromString(garbage.body));
  EXPECT_EQ(enterRsp.result(), RoomService::kResultBadRequest);
}

// ---- the whole road ----------------------------------------------------------

using EnterRoomWholeRoadTest = LiveRoomTest;

// The full path on each transport, from entry through the periodic hello to leaving, against the
// service's own rooms and members.
TEST_P(EnterRoomWholeRoadTest, EntersKeepsAndLeavesTheRoomOfTheRoomService) {
  RoomService service;
  service.SetHelloInterval(2000);
  // Over TCP the group server is a server of its own, so the room channel
  // reaches it only through the list the authentication gave.
  std::unique_ptr<fakelive::TcpFakeServer> group;
  // Over TCP the group server listens on a port of its own, and the service is installed on both
  // servers.
  if (room_.transport() == Transport::kTcp) {
    group = std::make_unique<fakelive::TcpFakeServer>(&room_.server());
    ASSERT_TRUE(group->Start(0));
    service.Install(room_.server(), *group);
  } else {
    service.Install(room_.server());
  }
  vornic_test::LogCapture logs;
  TempDir dir;
  const std::string file = dir.path() + "/RoomID.ini";
  Owner owner;
  Listener listener;
  Control control(&owner, file);

  const EnterRoomParam block = Block();
  control.LiveEnterRoomReq(&block);
  // Both the engine call and the posted event must arrive, in whichever order.
  ASSERT_TRUE(room_.PumpUntil([&] { return !owner.calls.empty() && !listener.events.empty(); }));
  const uint32_t room = service.RoomOf(kUserIdText);
  ASSERT_NE(room, 0u);
  EXPECT_EQ(owner.calls, std::vector<std::string>{"enter(0,0," + std::to_string(room) + ",null)"});
  EXPECT_EQ(listener.events, std::vector<std::string>{"entered(1," + std::to_string(room) + ")"});
  EXPECT_EQ(service.MemberCount(room), 1u);
  EXPECT_EQ(ReadIni(file, u"RoomID", u"RoomID"), std::to_string(room));
  if (group) {
    // Exactly one connection is expected on the group server, the one made from the address list
    // the authentication returned.
    EXPECT_EQ(group->AcceptedCount(), 1u) << "the room channel connected where the proxy told it to";
  }

  // The first hello's answer arms the timer; only then does the clock move.
  ASSERT_TRUE(room_.PumpUntil([&] {
    const std::vector<std::string> texts = logs.Texts();
    return std::find(texts.begin(), texts.end(), "Hello成功。") != texts.end();
  }));
  ASSERT_EQ(room_.Requests(785, 3).size(), 1u);
  // The 2000 ms interval set on the service must bring exactly one more hello.
  room_.Advance(2000);
  EXPECT_TRUE(room_.PumpUntil([&] { return room_.Requests(785, 3).size() == 2; })) << "the announced interval";

  control.LiveLeaveRoomReq();
  // Leaving must produce one more engine call and one more event, and remove the member from the
  // room.
  ASSERT_TRUE(room_.PumpUntil([&] { return owner.calls.size() == 2 && listener.events.size() == 2; }));
  EXPECT_EQ(owner.calls[1], "leave(0,0)");
  EXPECT_EQ(listener.events[1], "left(1,0)");
  EXPECT_EQ(service.MemberCount(room), 0u);
  EXPECT_EQ(control.GetCurRoomIdForTesting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Both, EnterRoomWholeRoadTest, ::testing::Values(Transport::kInProcess, Transport::kTcp),
                         vornic_test::TransportName);

}  // namespace
