// A room server that floods the room channel with one chat broadcast, as
// fast as the client takes it, against the engine through its exports (in
// hall mode, without a media engine), in-process and over TCP: the host's
// loop keeps turning, the inbox never holds more than its bound, replies on
// the proxy channel keep arriving, the log does not get a record per
// broadcast, and the host can leave and shut the engine down. The test counts; it never
// times: every wait is for an event, under a deadline only a hang reaches.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "fakelive/BroadcastFlood.h"
#include "fakelive/FriendService.h"
#include "fakelive/RoomService.h"
#include "livedatachnl/Inbox.h"
#include "support/patience.h"
#include "support/engine_enter_block.h"
#include "support/engine_room.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "support/null_host.h"
#include "uzo/UzoLog.h"
#include "vornic/HostLoop.h"
#include "vornic/LiveEngine.h"
#include "win32/win32_window.h"

namespace {

using fakelive::RoomService;
using vornic_test::LiveRoomTest;
using vornic_test::LogCapture;
using vornic_test::Transport;

constexpr uint32_t kRoom = RoomService::kFirstRoomId;

// What the host hears: the chat messages and friend lists counted, the
// entry and the leave by name.
class Host : public vornic_test::NullHost {
 public:
  void OnEnterInHallResult(int stage, int code) override {
    calls.push_back("hall(" + std::to_string(stage) + "," + std::to_string(code) + ")");
  }
  void OnLeaveRoomResult(int result) override { calls.push_back("leave(" + std::to_string(result) + ")"); }
  void OnFriendList(const FriendListRow*, unsigned) override { ++friendLists; }
  void OnChatMsg(const ChatMsgRecord*) override { ++chats; }

  bool Heard(const std::string& line) const { return std::find(calls.begin(), calls.end(), line) != calls.end(); }

  std::vector<std::string> calls;
  uint64_t chats = 0;
  int friendLists = 0;
};

class EngineFloodTest : public LiveRoomTest {
 protected:
  void SetUp() override {
    GameLiveEngineControl::SetEngineLibraryForTesting(nullptr, nullptr);
    LiveRoomTest::SetUp();
    vornic_test::ServeEngineRoom(room_, rooms_);
    friends_.Install(&room_.server());
    engine_ = GLCreateLiveEngine();
    engine_->Init(&host_);
  }

  void TearDown() override {
    StopFlood();
    if (engine_ != nullptr) {
      engine_->Uninit();
      GLReleaseLiveEngine();
    }
    LiveRoomTest::TearDown();
    GameLiveEngineControl::ResetEngineLibraryForTesting();
  }

  void StartFlood() {
    const livedatachnl::Broadcast broadcast = fakelive::FloodChatBroadcast(kRoom);
    if (room_.transport() == Transport::kTcp) {
      room_.tcpServer()->StartFlood(broadcast);
      return;
    }
    flood_ = std::make_unique<fakelive::BroadcastFlood>(broadcast, [](const livedatachnl::Broadcast& b) {
      LiveDataChnl_Broadcast(b.channel, b.command, b.subCommand, b.body.data(), static_cast<uint32_t>(b.body.size()));
    });
    ASSERT_TRUE(flood_->Start());
  }

  void StopFlood() {
    if (room_.transport() == Transport::kTcp && room_.tcpServer() != nullptr) room_.tcpServer()->StopFlood();
    flood_.reset();
  }

  uint64_t FloodSent() {
    if (room_.transport() == Transport::kTcp) return room_.tcpServer()->FloodSent();
    return flood_ ? flood_->Sent() : 0;
  }

  // Turns the host's loop as a host does (wait on the queue's descriptor,
  // GLRunQueue), moving the virtual clock on by the shortest timer period
  // each turn, until done() holds. Counts the turns. False when done() still
  // does not hold within the tests' patience, which only a hang reaches.
  bool TurnUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + vornic_test::kPatience;
    const int fd = GLGetQueueEventFd();
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 10);
      const int ran = GLRunQueue();
      EXPECT_GE(ran, 0);
      ++turns_;
      Win32AdvanceClockForTesting(USER_TIMER_MINIMUM);
    }
    return true;
  }

  livedatachnl::InboxStats Inbox() {
    livedatachnl::InboxStats stats;
    EXPECT_TRUE(LiveDataChnl_GetInboxStatsForTesting(&stats));
    return stats;
  }

  RoomService rooms_;
  fakelive::FriendService friends_;
  std::unique_ptr<fakelive::BroadcastFlood> flood_;
  Host host_;
  ILiveEngine* engine_ = nullptr;
  uint64_t turns_ = 0;
};

TEST_P(EngineFloodTest, TheLoopTurnsRepliesArriveAndTheEngineShutsDownDuringABroadcastFlood) {
  LogCapture log;
  engine_->EnterRoomInHall(vornic_test::EngineEnterBlock(640, 360, 1500));
  ASSERT_TRUE(room_.PumpUntil([&] { return host_.Heard("hall(0,0)"); })) << ::testing::PrintToString(host_.calls);

  const uint64_t droppedBefore = Inbox().dropped;
  StartFlood();
  // The flood outruns the host: its inbox fills up and drops broadcasts.
  ASSERT_TRUE(TurnUntil([&] { return Inbox().dropped > droppedBefore && host_.chats > 0; }));
  const uint64_t sentAtFull = FloodSent();
  const uint64_t turnsAtFull = turns_;

  // Replies on the other channel keep arriving, one request after another.
  for (int i = 1; i <= 3; ++i) {
    engine_->GetFriendList();
    ASSERT_TRUE(TurnUntil([&] { return host_.friendLists >= i; })) << "friend list " << i;
  }
  // The drops are counted in the log once their second has passed.
  auto dropReports = [&] {
    size_t n = 0;
    for (const std::string& text : log.Texts()) {
      n += text.find("broadcasts dropped: the inbox of thread") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(TurnUntil([&] { return dropReports() >= 1; }));
  // The flood went on all the while: more than a full inbox was sent.
  ASSERT_TRUE(TurnUntil([&] { return FloodSent() > sentAtFull + 2 * livedatachnl::kInboxBroadcastLimit; }));
  EXPECT_GT(turns_, turnsAtFull);

  const uint64_t floodSent = FloodSent();
  engine_->LeaveRoom();
  ASSERT_TRUE(TurnUntil([&] { return host_.Heard("leave(0)"); })) << ::testing::PrintToString(host_.calls);
  engine_->Uninit();
  GLReleaseLiveEngine();
  engine_ = nullptr;
  StopFlood();

  const livedatachnl::InboxStats inbox = Inbox();
  EXPECT_EQ(inbox.mostBroadcasts, livedatachnl::kInboxBroadcastLimit) << "the inbox filled up to its bound only";
  EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "leave(0)"), 1);
  // The chat model's record of each broadcast is held to its log point's
  // rate on the queue's clock (which moved one timer period a turn), far
  // below the broadcasts sent.
  const std::vector<std::string> texts = log.Texts();
  const uint64_t records = static_cast<uint64_t>(std::count(texts.begin(), texts.end(), "ChatMsgModel::OnBroadcast"));
  EXPECT_LE(records, uzo::kLogRecordsPerPointPerSecond * (turns_ * USER_TIMER_MINIMUM / 1000 + 1));
  EXPECT_LT(records, floodSent);
}

INSTANTIATE_TEST_SUITE_P(Both, EngineFloodTest, ::testing::Values(Transport::kInProcess, Transport::kTcp),
                         vornic_test::TransportName);

}  // namespace
