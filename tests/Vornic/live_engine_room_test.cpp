// The engine through its exports, with the real controls, against the fake
// live server of the live-room fixture: what a host hears, in order, for one
// session in hall mode and for the normal-mode steps. The media engine
// library is left out (the controls then run without one), so nothing is
// encoded here.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AppBase/MsgWnd.h"
#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "Vornic/LiveEngine.h"
#include "fakelive/Audience.h"
#include "fakelive/FriendService.h"
#include "fakelive/RoomService.h"
#include "fakelive/ShareService.h"
#include "fakelive/VideoAuthService.h"
#include "support/patience.h"
#include "support/engine_enter_block.h"
#include "support/engine_room.h"
#include "support/live_room.h"
#include "videomgrsvr.pb.h"
#include "vornic/LiveEngine.h"
#include "win32/win32.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace {

using fakelive::RoomService;
using vornic_test::LiveRoom;
using vornic_test::LiveRoomTest;
using vornic_test::Transport;

constexpr uint32_t kRoom = RoomService::kFirstRoomId;

std::string Utf8(const char16_t* text) { return text == nullptr ? "null" : win32::ToUtf8(text); }

// What the host hears, as text.
class Host : public ILiveEngineEvent {
 public:
  void OnEnterInHallResult(int stage, int code) override { Add("hall(" + N(stage) + "," + N(code) + ")"); }
  void OnEnterRoomResult(int stage, int code, const char16_t* message) override {
    Add("enter(" + N(stage) + "," + N(code) + "," + Utf8(message) + ")");
  }
  void OnOpenVideoAuthResult(int stage, int code) override { Add("auth(" + N(stage) + "," + N(code) + ")"); }
  void OnLeaveRoomResult(int result) override { Add("leave(" + N(result) + ")"); }
  void OnHttpShareResult(int kind, int code, const char16_t* message) override {
    Add("http(" + N(kind) + "," + N(code) + ")");
  }
  void OnShareToMibbleFriendsResult(int result) override { Add("mibble(" + N(result) + ")"); }
  void OnShareToFenwixResult(int result) override { Add("fenwix(" + N(result) + ")"); }
  void OnFriendList(const FriendListRow* rows, unsigned count) override {
    friendRows.assign(rows, rows + count);
    Add("friends(" + N(count) + ")");
  }
  void OnCameraFrame(const void*, int, int, int) override {}
  void OnChatMsg(const ChatMsgRecord* record) override {
    Add("chat(" + Utf8(record->nick) + ":" + Utf8(record->text) + ")");
  }
  void OnRoomUserCount(int count) override { Add("users(" + N(count) + ")"); }
  void OnGiftCount(unsigned total) override { Add("gifts(" + N(total) + ")"); }
  void OnChargeGift(const char16_t*, const char16_t*, unsigned) override {}
  void OnMediaEngineData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}

  bool Heard(const std::string& line) const {
    for (const std::string& c : calls) {
      if (c == line) return true;
    }
    return false;
  }

  std::vector<std::string> calls;
  std::vector<FriendListRow> friendRows;

 private:
  static std::string N(long long v) { return std::to_string(v); }
  void Add(const std::string& line) { calls.push_back(line); }
};

EnterRoomParam Block() { return vornic_test::EngineEnterBlock(640, 360, 1500); }

class LiveEngineRoomTest : public LiveRoomTest {
 protected:
  void SetUp() override {
    GameLiveEngineControl::SetEngineLibraryForTesting(nullptr, nullptr);
    LiveRoomTest::SetUp();
    vornic_test::ServeEngineRoom(room_, rooms_);
    shares_ = std::make_unique<fakelive::ShareService>(&room_.server());
    fakelive::FriendFixture fixture;
    fixture.folders = {{1, "Team"}};
    fixture.friends = {{10001, "Ana", 1}, {10002, "Bo", 1}};
    friends_.SetFixture(fixture);
    friends_.Install(&room_.server());
    engine_ = GLCreateLiveEngine();
    engine_->Init(&host_);
  }

  void TearDown() override {
    if (engine_ != nullptr) {
      engine_->Uninit();
      GLReleaseLiveEngine();
    }
    audience_.reset();
    LiveRoomTest::TearDown();
    GameLiveEngineControl::ResetEngineLibraryForTesting();
  }

  bool HostHears(const std::string& line) {
    return room_.PumpUntil([&] { return host_.Heard(line); });
  }

  // An audience in the room the service hands out, sending through the
  // fixture's broadcast.
  fakelive::Audience& Audience(const std::vector<fakelive::AudienceEvent>& events) {
    fakelive::AudienceScenario scenario;
    scenario.roomId = kRoom;
    scenario.audience = 120;
    scenario.countIntervalMs = 1000;
    scenario.events = events;
    audience_ = std::make_unique<fakelive::Audience>(scenario, [this](const livedatachnl::Broadcast& b) {
      room_.Broadcast(b.channel, b.command, b.subCommand, b.body);
    });
    audience_->SetMemberCount([this](uint32_t room) { return rooms_.MemberCount(room); });
    audience_->AnswerUserCounts(&room_.server());
    return *audience_;
  }

  RoomService rooms_;
  fakelive::FriendService friends_;
  std::unique_ptr<fakelive::ShareService> shares_;
  std::unique_ptr<fakelive::Audience> audience_;
  Host host_;
  ILiveEngine* engine_ = nullptr;
};

TEST_P(LiveEngineRoomTest, HallModeSessionReachesTheHostInOrder) {
  fakelive::AudienceEvent chat;
  chat.kind = fakelive::AudienceEvent::kChat;
  chat.userId = 10001;
  chat.nick = "Ana";
  chat.text = "hello";
  fakelive::Audience& audience = Audience({chat});

  engine_->EnterRoomInHall(Block());
  ASSERT_TRUE(HostHears("hall(0,0)")) << ::testing::PrintToString(host_.calls);
  // The authorisation went out with the block's user and game.
  const auto auths = room_.Requests(wire::kVideoProcess, wire::kSubOpenVideoAuth);
  ASSERT_EQ(auths.size(), 1u);
  videomgrsvr_protos::PcGameTambrelOpenVideoAuthReq auth;
  ASSERT_TRUE(auth.ParseFromString(auths[0].body));
  EXPECT_EQ(auth.uin(), LiveRoom::kUserId);
  EXPECT_EQ(auth.gameid(), LiveRoom::kGameId);
  EXPECT_EQ(rooms_.MemberCount(kRoom), 1u);

  audience.EmitUntil(0);
  ASSERT_TRUE(HostHears("chat(Ana:hello)")) << ::testing::PrintToString(host_.calls);
  room_.Advance(1000);
  ASSERT_TRUE(HostHears("users(121)")) << ::testing::PrintToString(host_.calls);

  ShareFriendItem item;
  item.kind = 1;
  item.id = 10002;
  engine_->ShareToFenwix(&item, 1);
  ASSERT_TRUE(HostHears("fenwix(0)")) << ::testing::PrintToString(host_.calls);
  ASSERT_EQ(shares_->FenwixShares().size(), 1u);

  // The tree: "my friends" (empty), the folder with its two friends, the
  // messenger groups (empty); the groups chain may report first.
  engine_->GetFriendList();
  ASSERT_TRUE(HostHears("friends(5)")) << ::testing::PrintToString(host_.calls);
  EXPECT_EQ(host_.friendRows[1].rowKind, FriendListRow::kGroupRow);
  EXPECT_EQ(std::u16string(host_.friendRows[1].group.groupName), u"Team");
  EXPECT_EQ(host_.friendRows[2].rowKind, FriendListRow::kMemberRow);
  EXPECT_EQ(std::u16string(host_.friendRows[2].member.secondName), u"Ana");
  EXPECT_EQ(host_.friendRows[3].member.id, 10002u);

  engine_->LeaveRoom();
  ASSERT_TRUE(HostHears("leave(0)")) << ::testing::PrintToString(host_.calls);
  EXPECT_EQ(rooms_.MemberCount(kRoom), 0u);

  // The kinds of report in the order they first arrived; the user count is
  // polled from the entry on, alongside the authorisation, so it is left out.
  std::vector<std::string> kinds;
  for (const std::string& c : host_.calls) {
    const std::string kind = c.substr(0, c.find('('));
    if (kind != "users" && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"hall", "chat", "fenwix", "friends", "leave"}));
}

TEST_P(LiveEngineRoomTest, NormalModeReportsTheEntryAndLeavesTheAuthorisationToTheHost) {
  engine_->EnterRoom(Block());
  ASSERT_TRUE(HostHears("enter(0,0,null)")) << ::testing::PrintToString(host_.calls);
  EXPECT_TRUE(room_.Requests(wire::kVideoProcess, wire::kSubOpenVideoAuth).empty());

  fakelive::VideoAuthOptions refuse;
  refuse.result = 17;
  fakelive::InstallVideoAuthService(room_.server(), refuse);
  engine_->OpenVideoAuth();
  ASSERT_TRUE(HostHears("auth(6,17)")) << ::testing::PrintToString(host_.calls);

  fakelive::InstallVideoAuthService(room_.server(), fakelive::VideoAuthOptions());
  engine_->OpenVideoAuth();
  ASSERT_TRUE(HostHears("auth(0,0)")) << ::testing::PrintToString(host_.calls);
}

TEST_P(LiveEngineRoomTest, AFailedEntryReachesTheHostAtOnceInHallMode) {
  rooms_.InjectFault(RoomService::Step::kRoomAuth, RoomService::Fault::Refuse(9, "no"));
  engine_->EnterRoomInHall(Block());
  ASSERT_TRUE(HostHears("hall(2,9)")) << ::testing::PrintToString(host_.calls);
  EXPECT_TRUE(room_.Requests(wire::kVideoProcess, wire::kSubOpenVideoAuth).empty());
}

// A host that ends its engine right after the leave result, without running
// its queue again: the events still queued then (the leave result's own
// deletion among them) go with the window when the host's thread ends, here
// when the window is destroyed on it. Each must be freed with it; the ASan
// build's leak check at exit finds any that is not.
TEST_P(LiveEngineRoomTest, EventsLeftQueuedByAnUninitRightAfterTheLeaveResultGoWithTheWindow) {
  engine_->EnterRoomInHall(Block());
  ASSERT_TRUE(HostHears("hall(0,0)")) << ::testing::PrintToString(host_.calls);
  engine_->LeaveRoom();
  // One message at a time, so that the host stops right after the result.
  const auto limit = std::chrono::steady_clock::now() + vornic_test::kPatience;
  MSG msg;
  while (!host_.Heard("leave(0)") && std::chrono::steady_clock::now() < limit) {
    if (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
    } else {
      pollfd p{Win32GetQueueEventFd(), POLLIN, 0};
      poll(&p, 1, 50);
    }
  }
  ASSERT_TRUE(host_.Heard("leave(0)")) << ::testing::PrintToString(host_.calls);
  engine_->Uninit();
  GLReleaseLiveEngine();
  engine_ = nullptr;
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE)) << "events are left queued";
  ASSERT_TRUE(DestroyWindow(GetMsgWnd()->GetHwnd()));
}

TEST(LiveEngineExports, OneEngineFromCreateToReleaseAndANewOneAfter) {
  GameLiveEngineControl::SetEngineLibraryForTesting(nullptr, nullptr);
  GLReleaseLiveEngine();  // none: nothing happens
  ILiveEngine* engine = GLCreateLiveEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(GLCreateLiveEngine(), engine);
  EXPECT_EQ(static_cast<ILiveEngine*>(g_pLiveEngine), engine);
  Host host;
  engine->Init(&host);
  EXPECT_TRUE(g_pLiveEngine->IsInitedForTesting());
  engine->Uninit();
  GLReleaseLiveEngine();
  EXPECT_EQ(g_pLiveEngine, nullptr);
  GLReleaseLiveEngine();

  // The next engine starts uninitialised, with the constructor's block.
  ILiveEngine* next = GLCreateLiveEngine();
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(g_pLiveEngine->IsInitedForTesting());
  EXPECT_EQ(g_pLiveEngine->StoredParamForTesting().stream.camera.id, -1);
  GLReleaseLiveEngine();
  GameLiveEngineControl::ResetEngineLibraryForTesting();
}

INSTANTIATE_TEST_SUITE_P(Both, LiveEngineRoomTest, ::testing::Values(Transport::kInProcess, Transport::kTcp),
                         vornic_test::TransportName);

}  // namespace
