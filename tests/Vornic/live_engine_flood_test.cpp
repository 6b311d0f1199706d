// A room server that floods the room channel with one chat broadcast, as
// fast as the client takes it, against the engine through its exports (in
// hall mode, without a media engine), in-process and over TCP: the host's
// loop keeps turning, the inbox never holds more than its bound, replies on
// the proxy channel keep arriving, the log does not get a record per
// broadcast, and the host can leave and shut the engine down; under a flood
// of dense broadcasts the requests of both channels are answered and the
// host leaves with 0. And one turn
// of the host's loop stays short however costly the host's callbacks or
// dense the broadcasts: a host whose chat callbacks cost time on the virtual
// clock gets a GLRunQueue call that returns before all queued work is done,
// the rest on later calls, nothing lost. The tests count; they never time:
// every wait is for an event, under a deadline only a hang reaches, and a
// callback's cost is virtual time.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "Model/ChatMsgModel/ChatMsgModel.h"
#include "fakelive/BroadcastFlood.h"
#include "fakelive/FriendService.h"
#include "fakelive/RoomService.h"
#include "livedatachnl/Answers.h"
#include "livedatachnl/InboxLimits.h"
#include "profilesvr_pclive.pb.h"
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
#include "wire/Commands.h"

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
  void OnRoomUserCount(int count) override { userCounts.push_back(count); }
  void OnChatMsg(const ChatMsgRecord*) override {
    ++chats;
    if (!calls.empty() && calls.back().rfind("leave(", 0) == 0) ++chatsAfterLeave;
    // A host that draws each chat line: chatsPerMs of them take a
    // millisecond of the virtual clock.
    if (chatsPerMs > 0 && chats % chatsPerMs == 0) Win32AdvanceClockForTesting(1);
    if (onChat) onChat();
  }

  bool Heard(const std::string& line) const { return std::find(calls.begin(), calls.end(), line) != calls.end(); }

  std::vector<std::string> calls;
  uint64_t chats = 0;
  // Chats heard while the last call heard was a leave result.
  uint64_t chatsAfterLeave = 0;
  int friendLists = 0;
  std::vector<int> userCounts;
  uint64_t chatsPerMs = 0;  // 0: chat callbacks cost nothing
  std::function<void()> onChat;  // what the host does in each chat callback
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

  void StartFlood(const livedatachnl::Broadcast& broadcast = fakelive::FloodChatBroadcast(kRoom)) {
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
  // does not hold once both the tests' patience has passed and the virtual
  // clock has moved on kTurnPatienceMs: a machine that turns slowly (a loaded
  // one, each turn's queue run a dense broadcast) is given the virtual time
  // a wait here needs many times over, and one that turns fast the
  // patience, so that only what never comes fails, never a slow machine.
  static constexpr uint64_t kTurnPatienceMs = 20000;
  bool TurnUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + vornic_test::kPatience;
    const uint64_t virtualLimit = clockMs_ + kTurnPatienceMs;
    const int fd = GLGetQueueEventFd();
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit && clockMs_ > virtualLimit) return false;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 10);
      const int ran = GLRunQueue();
      EXPECT_GE(ran, 0);
      ++turns_;
      Advance(USER_TIMER_MINIMUM);
    }
    return true;
  }

  // Leaves the room, then turns the host's loop until the last call it heard
  // is the leave's result. The host turns only once the leave's reply is
  // queued: over TCP it comes behind whatever flood the sockets hold, which
  // the channels' thread reads through in real time, while each turn moves
  // on the virtual clock the request's time-out runs on. So the result tells
  // whether an answer waits behind the broadcasts queued for the host, never
  // how fast this machine reads a flood. False when the reply or the result
  // does not come.
  bool LeaveAndTurnUntilItsResult() {
    engine_->LeaveRoom();
    const bool answered = vornic_test::WaitUntil([] {
      return LiveDataChnl_CountRequestsInFlightForTesting(livedatachnl::kRoomChannel, vornic::wire::kGroupSvr,
                                                          vornic::wire::kSubLeaveRoom) == 0;
    });
    return answered &&
           TurnUntil([&] { return !host_.calls.empty() && host_.calls.back().rfind("leave(", 0) == 0; });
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
  // Moves the queue's virtual clock on, and counts how far it has moved.
  void Advance(uint32_t ms) {
    Win32AdvanceClockForTesting(ms);
    clockMs_ += ms;
  }

  uint64_t turns_ = 0;
  uint64_t clockMs_ = 0;  // how far the tests moved the virtual clock
};

TEST_P(EngineFloodTest, TheLoopTurnsRepliesArriveAndTheEngineShutsDownDuringABroadcastFlood) {
  LogCapture log;
  engine_->EnterRoomInHall(vornic_test::EngineEnterBlock(640, 360, 1500));
  ASSERT_TRUE(room_.PumpUntil([&] { return host_.Heard("hall(0,0)"); })) << ::testing::PrintToString(host_.calls);

  const uint64_t droppedBefore = Inbox().dropped;
  StartFlood();
  // While the host does not turn its loop nothing leaves its inbox, so the
  // flood fills it and the broadcasts beyond its bound are dropped, however
  // fast either side runs; then the host turns and hears the chat.
  ASSERT_TRUE(vornic_test::WaitUntil([&] { return Inbox().dropped > droppedBefore; }));
  ASSERT_TRUE(TurnUntil([&] { return host_.chats > 0; }));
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
  // The clock moved past the report's period at once: how many turns pass
  // that long a turn at a time is not what this test is about, and under a
  // flood each turn costs what the flood brings.
  Advance(livedatachnl::kDropReportPeriodMs);
  ASSERT_TRUE(TurnUntil([&] { return dropReports() >= 1; }));
  // The flood went on all the while: more than a full inbox was sent.
  ASSERT_TRUE(TurnUntil([&] { return FloodSent() > sentAtFull + 2 * livedatachnl::kInboxBroadcastLimit; }));
  EXPECT_GT(turns_, turnsAtFull);

  const uint64_t floodSent = FloodSent();
  ASSERT_TRUE(LeaveAndTurnUntilItsResult()) << ::testing::PrintToString(host_.calls);
  EXPECT_EQ(host_.calls.back(), "leave(0)");
  engine_->Uninit();
  GLReleaseLiveEngine();
  engine_ = nullptr;
  StopFlood();

  const livedatachnl::InboxStats inbox = Inbox();
  EXPECT_EQ(inbox.mostBroadcasts, livedatachnl::kInboxBroadcastLimit) << "the inbox filled up to its bound only";
  EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "leave(0)"), 1);
  // The chat model's record of each broadcast is held to its log point's
  // rate on the queue's clock, far below the broadcasts sent.
  const std::vector<std::string> texts = log.Texts();
  const uint64_t records = static_cast<uint64_t>(std::count(texts.begin(), texts.end(), "ChatMsgModel::OnBroadcast"));
  EXPECT_LE(records, uzo::kLogRecordsPerPointPerSecond * (clockMs_ / 1000 + 1));
  EXPECT_LT(records, floodSent);
}

// A room server that floods the room without end with dense broadcasts,
// each a frame's worth of chat elements (about 200,000), to a host that
// draws its chat lines: the host hears chat all along, and its requests on
// both channels are answered as such, never held behind the broadcasts into
// time-outs: the friend list arrives, the user count keeps coming (never
// -1), and the leave ends with 0.
TEST_P(EngineFloodTest, UnderADenseBroadcastFloodRepliesStillArriveAndTheHostLeavesWithZero) {
  host_.chatsPerMs = 100;
  profilesvr_pclive_protos::GetRoomUserCntRsp count;
  count.set_result(0);
  auto* info = count.add_room_cnt_infos();
  info->set_roomid(kRoom);
  info->set_count(12);
  count.set_next_timespan(1000);
  const std::string countBody = count.SerializeAsString();
  room_.server().Handle(livedatachnl::kProxyChannel, 789, 7,
                        [countBody](const livedatachnl::Request&) { return livedatachnl::Answer::Reply(countBody); });
  engine_->EnterRoomInHall(vornic_test::EngineEnterBlock(640, 360, 1500));
  ASSERT_TRUE(room_.PumpUntil([&] { return host_.Heard("hall(0,0)") && !host_.userCounts.empty(); }))
      << ::testing::PrintToString(host_.calls);

  StartFlood(fakelive::DenseChatBroadcast());
  ASSERT_TRUE(TurnUntil([&] { return host_.chats > 0; }));
  for (int i = 1; i <= 2; ++i) {
    engine_->GetFriendList();
    ASSERT_TRUE(TurnUntil([&] { return host_.friendLists >= i; })) << "friend list " << i;
  }
  // The user count is asked again at the server's interval, and answered.
  const size_t countsBefore = host_.userCounts.size();
  ASSERT_TRUE(TurnUntil([&] { return host_.userCounts.size() >= countsBefore + 2; }));
  ASSERT_TRUE(LeaveAndTurnUntilItsResult()) << ::testing::PrintToString(host_.calls);
  EXPECT_EQ(host_.calls.back(), "leave(0)");
  EXPECT_EQ(std::count(host_.userCounts.begin(), host_.userCounts.end(), -1), 0)
      << ::testing::PrintToString(host_.userCounts);
  EXPECT_EQ(std::count(host_.userCounts.begin(), host_.userCounts.end(), 12),
            static_cast<long>(host_.userCounts.size()));
  StopFlood();
}

// Broadcasts that wait when the reply to the leave request arrives, the
// host not turning its loop until the reply is queued: chat broadcasts none
// of which was handed on yet, and a long broadcast whose elements the chat
// model is handing on over turns (its next turn due). The reply overtakes
// the queued broadcasts, which would run in its batch after it unless the
// chat stops before the host hears the result; the long broadcast's next
// turn is a timer, which the queue gives out only after the leave event
// posted with the result. Either way the host hears no chat after
// OnLeaveRoomResult(0), however its loop turns after it.
TEST_P(EngineFloodTest, NoChatReachesTheHostAfterItsLeaveResult) {
  struct Case {
    const char* name;
    livedatachnl::Broadcast broadcast;
    size_t copies;
    bool turnedFirst;  // the host heard the first of it before leaving
  };
  const Case cases[] = {
      {"queued chat broadcasts", fakelive::FloodChatBroadcast(kRoom), 50, false},
      {"a long broadcast halfway", fakelive::DenseChatBroadcast(3 * ChatMsgModel::kElementsPerTurn), 1, true},
  };
  int entries = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->EnterRoomInHall(vornic_test::EngineEnterBlock(640, 360, 1500));
    ++entries;
    ASSERT_TRUE(TurnUntil([&] {
      return std::count(host_.calls.begin(), host_.calls.end(), "hall(0,0)") == entries;
    })) << ::testing::PrintToString(host_.calls);
    const uint64_t before = host_.chats;
    host_.chatsAfterLeave = 0;
    for (size_t i = 0; i < c.copies; ++i) {
      room_.Broadcast(c.broadcast.channel, c.broadcast.command, c.broadcast.subCommand, c.broadcast.body);
    }
    if (c.turnedFirst) {
      ASSERT_TRUE(TurnUntil([&] { return host_.chats > before; }));
    }
    // The reply is queued (over TCP behind the broadcasts, which the server
    // sent first) before the host turns its loop again.
    ASSERT_TRUE(LeaveAndTurnUntilItsResult()) << ::testing::PrintToString(host_.calls);
    EXPECT_EQ(host_.calls.back(), "leave(0)");
    // Turns enough for every batch and chat turn that could still be due.
    for (int i = 0; i < 5; ++i) {
      GLRunQueue();
      Advance(USER_TIMER_MINIMUM);
    }
    EXPECT_EQ(host_.chatsAfterLeave, 0u) << "of " << host_.chats - before << " chats heard";
  }
}

// The host's loop with work queued while it did not turn, in-process (the
// broadcasts are in the inbox when LiveDataChnl_Broadcast returns).
class EngineTurnTest : public EngineFloodTest {
 protected:
  void EnterHall() {
    engine_->EnterRoomInHall(vornic_test::EngineEnterBlock(640, 360, 1500));
    ASSERT_TRUE(room_.PumpUntil([&] { return host_.Heard("hall(0,0)"); })) << ::testing::PrintToString(host_.calls);
  }
  static void Queue(const livedatachnl::Broadcast& b, size_t copies) {
    for (size_t i = 0; i < copies; ++i) {
      ASSERT_EQ(LiveDataChnl_Broadcast(b.channel, b.command, b.subCommand, b.body.data(),
                                       static_cast<uint32_t>(b.body.size())),
                1);
    }
  }
};

// A window whose every message costs a millisecond of the virtual clock.
LRESULT CALLBACK CostlyWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    ++*reinterpret_cast<int*>(GetPropW(hwnd, u"ran"));
    Win32AdvanceClockForTesting(1);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_P(EngineTurnTest, GLRunQueueBeginsNoNewItemOnceItsTimeIsUpAndLeavesTheRestToTheNextCall) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &CostlyWindowProc;
  wc.lpszClassName = u"CostlyWindow";
  ASSERT_TRUE(RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
  HWND hwnd = CreateWindowExW(0, u"CostlyWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, 0u);
  int ran = 0;
  SetPropW(hwnd, u"ran", &ran);
  room_.PumpAll();
  constexpr int kItems = 50;
  for (int i = 0; i < kItems; ++i) ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 0, 0));
  // Each call runs a few milliseconds' worth (at least one item), far from
  // all fifty; calls after it run the rest, each item once.
  const int first = GLRunQueue();
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 5);
  EXPECT_EQ(ran, first);
  int calls = 1;
  while (ran < kItems) {
    ASSERT_LT(++calls, kItems + 1);
    const int got = GLRunQueue();
    EXPECT_GE(got, 1);
    EXPECT_LE(got, 5);
  }
  EXPECT_GE(calls, kItems / 5);
  EXPECT_EQ(GLRunQueue(), 0);
  EXPECT_EQ(ran, kItems);
  DestroyWindow(hwnd);
}

// A host whose chat callbacks cost 50 us each (on the virtual clock), under
// the ordinary flood and a dense broadcast: one GLRunQueue call delivers a
// few milliseconds' worth, the next batch (of the channel, or of the chat
// model's turns) waits a timer period from the end of this one, and later
// calls deliver the rest, every chat exactly once.
TEST_P(EngineTurnTest, ACallReturnsWithinItsTimeHoweverCostlyTheChatCallbacksAndNothingIsLost) {
  ASSERT_NO_FATAL_FAILURE(EnterHall());
  host_.chatsPerMs = 20;
  struct Case {
    const char* name;
    livedatachnl::Broadcast broadcast;
    size_t copies;
    uint64_t chats;
  };
  const Case cases[] = {
      {"chat flood", fakelive::FloodChatBroadcast(kRoom), 1000, 1000},
      {"dense broadcast", fakelive::DenseChatBroadcast(5000), 1, 5000},
  };
  // At most the batch's (or the chat model's turn's) time, one chat's cost
  // beyond it and the call's own time, in chats.
  static_assert(livedatachnl::kWakeBudgetMs == ChatMsgModel::kTurnBudgetMs, "one bound for both");
  const uint64_t mostPerCall = (2 * livedatachnl::kWakeBudgetMs + 1) * host_.chatsPerMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    room_.PumpAll();
    const uint64_t before = host_.chats;
    ASSERT_NO_FATAL_FAILURE(Queue(c.broadcast, c.copies));
    const ULONGLONG start = Win32GetQueueClock();
    EXPECT_GE(GLRunQueue(), 1);
    const uint64_t first = host_.chats - before;
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, mostPerCall);
    EXPECT_LE(Win32GetQueueClock() - start, 2 * livedatachnl::kWakeBudgetMs + 1);
    // The drain timer is armed once the batch has run, so it is not due a
    // timer period after the batch began.
    Win32AdvanceClockForTesting(USER_TIMER_MINIMUM - 1);
    GLRunQueue();
    EXPECT_EQ(host_.chats - before, first);
    const uint64_t turnsBefore = turns_;
    ASSERT_TRUE(TurnUntil([&] {
      EXPECT_LE(host_.chats - before, c.chats);
      return host_.chats - before >= c.chats;
    }));
    const uint64_t calls = turns_ - turnsBefore + 2;  // with the two calls above
    for (int i = 0; i < 3; ++i) {
      Win32AdvanceClockForTesting(USER_TIMER_MINIMUM);
      GLRunQueue();
    }
    EXPECT_EQ(host_.chats - before, c.chats) << "every chat once";
    EXPECT_GE(calls, c.chats / mostPerCall);
  }
}

// Elements, not only broadcasts, count against a turn: with callbacks that
// cost nothing (the clock standing still), a dense broadcast reaches the
// host a turn of the chat model's elements at a time, one turn a timer
// period.
TEST_P(EngineTurnTest, ADenseBroadcastIsDeliveredOneTurnOfElementsAtATime) {
  ASSERT_NO_FATAL_FAILURE(EnterHall());
  constexpr uint64_t kTurn = ChatMsgModel::kElementsPerTurn;
  room_.PumpAll();
  const uint64_t before = host_.chats;
  ASSERT_NO_FATAL_FAILURE(Queue(fakelive::DenseChatBroadcast(3 * kTurn + 10), 1));
  GLRunQueue();
  EXPECT_EQ(host_.chats - before, kTurn);
  for (uint64_t turn = 2; turn <= 3; ++turn) {
    Win32AdvanceClockForTesting(USER_TIMER_MINIMUM);
    GLRunQueue();
    EXPECT_EQ(host_.chats - before, turn * kTurn);
  }
  Win32AdvanceClockForTesting(USER_TIMER_MINIMUM);
  GLRunQueue();
  EXPECT_EQ(host_.chats - before, 3 * kTurn + 10);
  Win32AdvanceClockForTesting(USER_TIMER_MINIMUM);
  GLRunQueue();
  EXPECT_EQ(host_.chats - before, 3 * kTurn + 10);
}

// A host that starts over (Uninit, then Init) from inside a chat callback,
// while the chat model's turn that called it is on the stack: the Init is
// ignored and logged, so the controls beneath the callback stay; no chat
// follows the Uninit, and an Init once the callback has returned works.
TEST_P(EngineTurnTest, InitFromInsideACallbackAfterUninitIsIgnoredAndWorksOnceItReturned) {
  ASSERT_NO_FATAL_FAILURE(EnterHall());
  room_.PumpAll();
  LogCapture log;
  const uint64_t before = host_.chats;
  host_.onChat = [&] {
    if (host_.chats - before != 3) return;
    engine_->Uninit();
    engine_->Init(&host_);
  };
  ASSERT_NO_FATAL_FAILURE(Queue(fakelive::DenseChatBroadcast(10), 1));
  GLRunQueue();
  host_.onChat = nullptr;
  EXPECT_EQ(host_.chats - before, 3u);
  const std::vector<std::string> texts = log.Texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) {
                            return t.find("CLiveEngine::Init ignored: called from inside a callback") == 0;
                          }),
            1)
      << ::testing::PrintToString(texts);

  engine_->Init(&host_);
  engine_->EnterRoomInHall(vornic_test::EngineEnterBlock(640, 360, 1500));
  EXPECT_TRUE(room_.PumpUntil([&] { return std::count(host_.calls.begin(), host_.calls.end(), "hall(0,0)") == 2; }))
      << ::testing::PrintToString(host_.calls);
}

INSTANTIATE_TEST_SUITE_P(InProcess, EngineTurnTest, ::testing::Values(Transport::kInProcess),
                         vornic_test::TransportName);

INSTANTIATE_TEST_SUITE_P(Both, EngineFloodTest, ::testing::Values(Transport::kInProcess, Transport::kTcp),
                         vornic_test::TransportName);

}  // namespace
