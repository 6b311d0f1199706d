/*
 * Drives the timer layer through a virtual clock. The VirtualTime fixture switches the clock to
 * test mode at kStart before each test and restores it afterwards. Each test sets timers, moves
 * the clock with Win32AdvanceClockForTesting, then takes WM_TIMER messages by pumping or peeking
 * and checks their ids, order and times. The cases cover firing at the deadline, ordering among
 * due timers, restart on removal, killing and re-setting, thread timers with procedures, refusal
 * across threads, destroyed windows, retrieval filters and clock replacement. One final test runs
 * on the real clock and waits on the queue's event descriptor.
 */
#include <future>
#include <thread>
#include <vector>

#include "window_test_util.h"

namespace {

using win32_test::CreateTestWindow;
using win32_test::Delivery;
using win32_test::PumpAll;
using win32_test::Readable;
using win32_test::Recorder;
using win32_test::WaitReadable;

// Virtual clock reading at the start of each VirtualTime test; msg.time is expected to equal it
// plus the milliseconds advanced, e.g. kStart + 100 after a 100 ms timer fires.
constexpr ULONGLONG kStart = 1000000;

// Timers run on a virtual clock that starts at kStart.
class VirtualTime : public ::testing::Test {
 protected:
  // Switches to the virtual clock first, then creates the recording window the tests set their
  // timers on; a failed creation ends the test through ASSERT_NE.
  void SetUp() override {
    Win32SetClockForTesting(TRUE, kStart);
    hwnd = CreateTestWindow(&recorder);
    ASSERT_NE(hwnd, 0u);
  }
  // Tests may destroy hwnd themselves, hence the IsWindow check; the real clock is restored last
  // so later tests, including RealTime, run on real time.
  void TearDown() override {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    Win32SetClockForTesting(FALSE, 0);
  }
  // The ids of the WM_TIMER messages taken by pumping after advancing.
  std::vector<WPARAM> AdvanceAndPump(ULONGLONG ms) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(Win32AdvanceClockForTesting(ms));
    // Only deliveries recorded after this point count, so creation messages and earlier pumps are
    // left out.
    size_t before = recorder.All().size();
    // PumpAll dispatches through RecordingProc, which adds each delivery to recorder; the WM_TIMER
    // entries among the new ones give the ids in delivery order.
    PumpAll();
    std::vector<WPARAM> ids;
    auto all = recorder.All();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].message == WM_TIMER) ids.push_back(all[i].wParam);
    }
    return ids;
  }

  // Receives every message delivered to hwnd, through the property RecordingProc keeps.
  Recorder recorder;
  HWND hwnd = 0;
};

using Ids = std::vector<WPARAM>;

TEST_F(VirtualTime, TimerFiresOnlyOnceItsTimeHasPassed) {
  ASSERT_EQ(SetTimer(hwnd, 5, 100, nullptr), 5u);
  // One millisecond short of the deadline nothing is due.
  EXPECT_EQ(AdvanceAndPump(99), Ids{});
  MSG msg;
  // At exactly kStart + 100 the timer is due; an unfiltered PeekMessageW takes it directly, so the
  // window, id and time can be checked on the MSG itself.
  ASSERT_TRUE(Win32AdvanceClockForTesting(1));
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 5u);
  // The time is the deadline, kStart + 100, cast to DWORD because MSG time is 32 bits.
  EXPECT_EQ(msg.time, static_cast<DWORD>(kStart + 100));
}

TEST_F(VirtualTime, DueTimersComeInDeadlineOrderAndTiesInSettingOrder) {
  SetTimer(hwnd, 3, 30, nullptr);
  SetTimer(hwnd, 1, 10, nullptr);
  SetTimer(hwnd, 2, 20, nullptr);
  SetTimer(hwnd, 4, 20, nullptr);
  // Deadlines are +10, +20, +20 and +30 for ids 1, 2, 4 and 3. Ids 2 and 4 tie and come in the
  // order they were set, so the result is 1, 2, 4, 3 rather than the setting order 3, 1, 2, 4.
  EXPECT_EQ(AdvanceAndPump(30), (Ids{1, 2, 4, 3}));
}

TEST_F(VirtualTime, PeriodicTimerRestartsWhenTakenAndMissedPeriodsGiveOneMessage) {
  SetTimer(hwnd, 1, 10, nullptr);
  EXPECT_EQ(AdvanceAndPump(55), Ids{1}) << "five periods passed, one message";
  // Taking the message at kStart + 55 restarted the period from then, so nothing comes at kStart +
  // 64. The next message comes at kStart + 65, not at kStart + 60.
  EXPECT_EQ(AdvanceAndPump(9), Ids{});
  EXPECT_EQ(AdvanceAndPump(1), Ids{1});
  EXPECT_EQ(AdvanceAndPump(10), Ids{1});
}

TEST_F(VirtualTime, NoRemoveDoesNotRestartTheTimer) {
  SetTimer(hwnd, 1, 10, nullptr);
  Win32AdvanceClockForTesting(10);
  MSG msg;
  // PM_NOREMOVE sees the due timer but leaves it. Only the PM_REMOVE take restarts it, and since
  // the clock does not move, the third peek finds nothing.
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(VirtualTime, SettingAgainRestartsAndKillingStops) {
  SetTimer(hwnd, 1, 50, nullptr);
  EXPECT_EQ(AdvanceAndPump(40), Ids{});
  // The second SetTimer at kStart + 40 moves the deadline to kStart + 90, so the timer comes only
  // after 50 more ms.
  SetTimer(hwnd, 1, 50, nullptr);
  EXPECT_EQ(AdvanceAndPump(40), Ids{}) << "restarted at the second SetTimer";
  EXPECT_EQ(AdvanceAndPump(10), Ids{1});
  EXPECT_TRUE(KillTimer(hwnd, 1));
  EXPECT_EQ(AdvanceAndPump(1000), Ids{});
  // Error cleared first so the check sees this call's code: killing a timer that is already killed
  // fails with ERROR_INVALID_PARAMETER.
  SetLastError(0);
  EXPECT_FALSE(KillTimer(hwnd, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(VirtualTime, KillingADueTimerDropsItsMessage) {
  SetTimer(hwnd, 1, 10, nullptr);
  Win32AdvanceClockForTesting(10);
  // The timer is due but not yet taken; killing it also removes the pending WM_TIMER, so a pump
  // with no advance finds nothing.
  EXPECT_TRUE(KillTimer(hwnd, 1));
  EXPECT_EQ(AdvanceAndPump(0), Ids{});
}

TEST_F(VirtualTime, ElapseBelowTheMinimumIsRaisedToIt) {
  SetTimer(hwnd, 1, 0, nullptr);
  // An elapse of 0 acts as USER_TIMER_MINIMUM: nothing one ms short of it, the message exactly at
  // it.
  EXPECT_EQ(AdvanceAndPump(USER_TIMER_MINIMUM - 1), Ids{});
  EXPECT_EQ(AdvanceAndPump(1), Ids{1});
}

TEST_F(VirtualTime, PostedMessagesComeBeforeADueTimer) {
  SetTimer(hwnd, 1, 10, nullptr);
  Win32AdvanceClockForTesting(10);
  // Posted after the timer fell due, yet WM_USER is expected first, ahead of the due timer.
  PostMessageW(hwnd, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
}

TEST_F(VirtualTime, AdvancingWakesAThreadWaitingInGetMessage) {
  std::promise<void> timerSet;
  std::promise<MSG> got;
  // The owner thread makes its own window and timer, then blocks in GetMessageW with nothing due.
  // The main thread advances only after timerSet, so the timer exists before time moves, and got
  // is fulfilled only if advancing wakes the waiting thread.
  std::thread owner([&] {
    Recorder r;
    HWND mine = CreateTestWindow(&r);
    SetTimer(mine, 9, 60000, nullptr);
    timerSet.set_value();
    MSG msg{};
    GetMessageW(&msg, 0, 0, 0);
    got.set_value(msg);
    // Destroyed on its own thread, since only the owner thread may destroy a window.
    DestroyWindow(mine);
  });
  timerSet.get_future().wait();
  Win32AdvanceClockForTesting(60000);
  // get blocks until the owner has taken the message; join then makes sure the thread has finished
  // before the checks.
  MSG msg = got.get_future().get();
  owner.join();
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_EQ(msg.time, static_cast<DWORD>(kStart + 60000));
}

TEST_F(VirtualTime, EventFdBecomesReadableWhenATimerComesDue) {
  // The queue's event descriptor, polled without waiting by Readable.
  int fd = Win32GetQueueEventFd();
  ASSERT_GE(fd, 0);
  SetTimer(hwnd, 1, 100, nullptr);
  Win32AdvanceClockForTesting(99);
  EXPECT_FALSE(Readable(fd));
  // At the deadline the descriptor turns readable. Taking the single due message leaves it
  // unreadable again, so it tracks pending work rather than staying set.
  Win32AdvanceClockForTesting(1);
  EXPECT_TRUE(Readable(fd));
  EXPECT_EQ(PumpAll(), 1);
  EXPECT_FALSE(Readable(fd));
}

// Ids passed to the thread-timer procedures, in call order; the test using it clears it first.
std::vector<UINT_PTR> g_procCalls;
void CALLBACK RecordTimerProc(HWND, UINT message, UINT_PTR id, DWORD) {
  if (message == WM_TIMER) g_procCalls.push_back(id);
}
// Records id plus 1000, so any call to it stands out from RecordTimerProc's entries; only the
// forged message names it.
void CALLBACK OtherProc(HWND, UINT, UINT_PTR id, DWORD) { g_procCalls.push_back(1000 + id); }

TEST_F(VirtualTime, ThreadTimerProcIsCalledByDispatchButAForgedOneIsNot) {
  g_procCalls.clear();
  // A thread timer (hwnd 0) asked for with id 0 gets a new nonzero id from the layer.
  UINT_PTR id = SetTimer(0, 0, 10, &RecordTimerProc);
  ASSERT_NE(id, 0u);
  UINT_PTR second = SetTimer(0, 0, 10, &RecordTimerProc);
  EXPECT_NE(second, id) << "a new thread timer gets a new id";
  // Restarting id at 20 ms leaves both timers due at kStart + 20, because second was set for +10.
  // One pump then takes two messages, and each dispatch calls RecordTimerProc.
  EXPECT_EQ(SetTimer(0, id, 20, &RecordTimerProc), id) << "naming an existing thread timer restarts it";
  Win32AdvanceClockForTesting(20);
  EXPECT_EQ(PumpAll(), 2);
  EXPECT_EQ(g_procCalls.size(), 2u);
  MSG forged{};
  forged.message = WM_TIMER;
  forged.wParam = id;
  // lParam carries a procedure that was never registered for id; DispatchMessageW is expected not
  // to call it.
  forged.lParam = reinterpret_cast<LPARAM>(&OtherProc);
  g_procCalls.clear();
  DispatchMessageW(&forged);
  EXPECT_TRUE(g_procCalls.empty()) << "only the procedure of a live timer is called";
  // Thread timers belong to no window, so the test kills them itself; TearDown only destroys hwnd.
  EXPECT_TRUE(KillTimer(0, id));
  EXPECT_TRUE(KillTimer(0, second));
}

TEST_F(VirtualTime, TimerOnAnotherThreadsWindowIsRefused) {
  // Initial values are the opposite of the expected results, so the checks prove the calls on the
  // other thread ran.
  UINT_PTR set = 1;
  BOOL killed = TRUE;
  DWORD setError = 0;
  std::thread([&] {
    set = SetTimer(hwnd, 1, 10, nullptr);
    // Read before KillTimer, which could overwrite the code.
    setError = GetLastError();
    killed = KillTimer(hwnd, 1);
  }).join();
  EXPECT_EQ(set, 0u);
  EXPECT_EQ(setError, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(killed);
}

TEST_F(VirtualTime, ReplacingTheClockKeepsTheTimeLeft) {
  SetTimer(hwnd, 1, 100, nullptr);
  Win32AdvanceClockForTesting(40);
  // At kStart + 40 the timer has 60 ms left. With the clock replaced by one reading 5, it falls
  // due at 65: nothing after 59 ms, then the message after one more.
  Win32SetClockForTesting(TRUE, 5);
  EXPECT_EQ(AdvanceAndPump(59), Ids{});
  EXPECT_EQ(AdvanceAndPump(1), Ids{1});
}

// A timer message as taken: its window (0: a thread timer) and its id.
using Taken = std::vector<std::pair<HWND, WPARAM>>;

// Moves the clock on and takes, without dispatching, every WM_TIMER that
// passes the filter.
Taken AdvanceAndTake(ULONGLONG ms, HWND filter = 0, UINT filterMin = 0, UINT filterMax = 0) {
  // Like AdvanceAndPump but without dispatching, so thread timers and other windows' timers show
  // up with their own hwnd. filter, filterMin and filterMax go straight to PeekMessageW.
  EXPECT_TRUE(Win32AdvanceClockForTesting(ms));
  Taken taken;
  MSG msg;
  while (PeekMessageW(&msg, filter, filterMin, filterMax, PM_REMOVE)) {
    // Other messages that pass the filter are removed and discarded by this loop.
    if (msg.message == WM_TIMER) taken.emplace_back(msg.hwnd, msg.wParam);
  }
  return taken;
}

// Many timers due at once, on two windows and the thread, set in an order
// that follows neither their windows nor their ids: each round gives them in
// the order they were set, since each is re-armed in the order it was taken.
TEST_F(VirtualTime, ManyTimersDueAtOnceComeInSettingOrderRoundAfterRound) {
  Recorder otherRecorder;
  HWND other = CreateTestWindow(&otherRecorder);
  ASSERT_NE(other, 0u);
  Taken set;
  for (int i = 0; i < 300; ++i) {
    // i cycles through hwnd, other and the thread, so the setting order interleaves windows.
    const HWND window = i % 3 == 0 ? hwnd : i % 3 == 1 ? other : 0;
    // A thread timer gets its id from the layer.
    const UINT_PTR id = SetTimer(window, window == 0 ? 0 : static_cast<UINT_PTR>(i * 919 % 1000 + 1), 50, nullptr);
    ASSERT_NE(id, 0u);
    set.emplace_back(window, id);
  }
  // Nothing after 49 ms. At 50 all 300 come in setting order. Each was re-armed when taken, all at
  // kStart + 50, so 50 ms later they come again in the same order.
  EXPECT_EQ(AdvanceAndTake(49), Taken{});
  EXPECT_EQ(AdvanceAndTake(1), set);
  EXPECT_EQ(AdvanceAndTake(50), set);
  // Only thread timers are killed; the window timers go with DestroyWindow here and in TearDown.
  for (const auto& [window, id] : set) {
    if (window == 0) {
      EXPECT_TRUE(KillTimer(0, id));
    }
  }
  DestroyWindow(other);
}

TEST_F(VirtualTime, SettingAgainMovesATimerToItsNewPlace) {
  SetTimer(hwnd, 1, 10, nullptr);
  SetTimer(hwnd, 2, 20, nullptr);
  SetTimer(hwnd, 3, 30, nullptr);
  SetTimer(hwnd, 4, 20, nullptr);
  SetTimer(hwnd, 3, 5, nullptr);   // from last to first
  SetTimer(hwnd, 1, 40, nullptr);  // from first to last
  SetTimer(hwnd, 2, 20, nullptr);  // due with 4, and now set after it
  // After the moves the deadlines are: 3 at +5, then 4 and 2 at +20 with 4 set first, then 1 at
  // +40. Hence 3, 4, 2, 1.
  EXPECT_EQ(AdvanceAndPump(40), (Ids{3, 4, 2, 1}));
}

TEST_F(VirtualTime, KilledTimersAmongManyDueAtOnceNeverComeAndTheRestKeepTheirOrder) {
  Ids alive;
  for (UINT_PTR id = 1; id <= 200; ++id) {
    SetTimer(hwnd, id, 10, nullptr);
    alive.push_back(id);
  }
  // Kills the timers at positions 0, step, 2·step and so on of alive, and keeps the rest in order;
  // e.g. step 3 on ids 1..200 kills 1, 4, 7 and so on.
  auto killEvery = [&](size_t step) {
    Ids kept;
    for (size_t i = 0; i < alive.size(); ++i) {
      if (i % step == 0) {
        EXPECT_TRUE(KillTimer(hwnd, alive[i]));
      } else {
        kept.push_back(alive[i]);
      }
    }
    alive = kept;
  };
  killEvery(3);
  Win32AdvanceClockForTesting(10);
  killEvery(5);  // due already
  // Timers killed after falling due send no message; the survivors come in setting order at kStart
  // + 10.
  EXPECT_EQ(AdvanceAndPump(0), alive);
  killEvery(2);
  // The survivors were re-armed when taken at kStart + 10 and come again at kStart + 20, after
  // another round of kills.
  EXPECT_EQ(AdvanceAndPump(10), alive);
  for (WPARAM id : alive) EXPECT_TRUE(KillTimer(hwnd, id));
  EXPECT_EQ(AdvanceAndPump(1000), Ids{});
}

TEST_F(VirtualTime, DestroyingAWindowDropsOnlyItsTimers) {
  Recorder otherRecorder;
  HWND other = CreateTestWindow(&otherRecorder);
  ASSERT_NE(other, 0u);
  Taken kept;
  for (UINT_PTR id = 1; id <= 100; ++id) {
    // The elapse is 10, 11 or 12 by id % 3 on both windows; e.g. id 1 gets 11, id 2 gets 12, id 3
    // gets 10.
    SetTimer(other, id, 10 + id % 3, nullptr);
    SetTimer(hwnd, id, 10 + id % 3, nullptr);
  }
  // Expected order for hwnd once all are due: by deadline, then by id, which is setting order
  // among equal deadlines.
  for (UINT elapse = 10; elapse <= 12; ++elapse) {
    for (UINT_PTR id = 1; id <= 100; ++id) {
      if (10 + id % 3 == elapse) kept.emplace_back(hwnd, id);
    }
  }
  // At +11 the 10 ms and 11 ms timers of both windows are due. Destroying other must drop those
  // along with the rest, so taking at +12 yields only hwnd's 100 timers.
  Win32AdvanceClockForTesting(11);  // some of the destroyed window's are due
  ASSERT_TRUE(DestroyWindow(other));
  EXPECT_EQ(AdvanceAndTake(1), kept);
  SetLastError(0);
  // For a destroyed window the code is ERROR_INVALID_WINDOW_HANDLE, not the
  // ERROR_INVALID_PARAMETER given for an unknown id.
  EXPECT_FALSE(KillTimer(other, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// A retrieval filtered by window, to thread messages, or by message range
// takes the first due timer that passes its filter.
TEST_F(VirtualTime, FilteredRetrievalTakesTheFirstDueTimerThatPasses) {
  Recorder otherRecorder;
  HWND other = CreateTestWindow(&otherRecorder);
  ASSERT_NE(other, 0u);
  SetTimer(other, 1, 10, nullptr);
  SetTimer(hwnd, 2, 20, nullptr);
  SetTimer(hwnd, 3, 25, nullptr);
  const UINT_PTR thread = SetTimer(0, 0, 30, nullptr);
  ASSERT_NE(thread, 0u);
  Win32AdvanceClockForTesting(30);
  MSG msg;
  // Filtered to hwnd, timer 2 comes first, although other's timer 1 has the earlier deadline.
  ASSERT_TRUE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.wParam, 2u);
  // A window filter of -1 takes only thread messages, so the thread timer comes next.
  ASSERT_TRUE(PeekMessageW(&msg, static_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, 0u);
  EXPECT_EQ(msg.wParam, thread);
  // A range that excludes WM_TIMER finds nothing and leaves the due timers in place.
  EXPECT_FALSE(PeekMessageW(&msg, 0, WM_USER, WM_USER + 10, PM_REMOVE));
  // The rest come in deadline order: other's 1 at +10, then hwnd's 3 at +25.
  EXPECT_EQ(AdvanceAndTake(0, 0, WM_TIMER, WM_TIMER), (Taken{{other, 1}, {hwnd, 3}}));
  EXPECT_TRUE(KillTimer(0, thread));
  DestroyWindow(other);
}

TEST_F(VirtualTime, ReplacingTheClockKeepsTheOrderAndTimeLeftOfEveryTimer) {
  SetTimer(hwnd, 1, 30, nullptr);
  SetTimer(hwnd, 2, 10, nullptr);
  SetTimer(hwnd, 3, 20, nullptr);
  SetTimer(hwnd, 4, 10, nullptr);
  Win32AdvanceClockForTesting(5);
  // At kStart + 5 the timers have 25, 5, 15 and 5 ms left. The new clock reads 7, so the deadlines
  // become 32, 12, 22 and 12.
  Win32SetClockForTesting(TRUE, 7);
  EXPECT_EQ(AdvanceAndPump(4), Ids{});
  EXPECT_EQ(AdvanceAndPump(1), (Ids{2, 4}));
  // Ids 2 and 4 re-armed to 22 when taken at 12, but 3 held 22 earlier, so 3 comes first. At 32,
  // timer 1 comes before 2 and 4, which re-armed to 32 again.
  EXPECT_EQ(AdvanceAndPump(10), (Ids{3, 2, 4}));
  EXPECT_EQ(AdvanceAndPump(10), (Ids{1, 2, 4}));
}

TEST(RealTime, TimerNeverFiresBeforeItsTime) {
  Recorder recorder;
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  int fd = Win32GetQueueEventFd();
  ASSERT_GE(fd, 0);
  // Read before SetTimer, so a message taken earlier than set + 30 would mean the timer fired
  // early.
  ULONGLONG set = GetTickCount64();
  ASSERT_NE(SetTimer(hwnd, 1, 30, nullptr), 0u);
  MSG msg{};
  while (!PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) WaitReadable(fd);
  ULONGLONG taken = GetTickCount64();
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_GE(taken, set + 30);
  // MSG time is 32-bit; subtracting the truncated set time in DWORD arithmetic gives the elapsed
  // ms even if the low 32 bits wrapped between the two reads.
  EXPECT_GE(static_cast<DWORD>(msg.time - static_cast<DWORD>(set)), 30u);
  ASSERT_TRUE(KillTimer(hwnd, 1));
  set = GetTickCount64();
  ASSERT_NE(SetTimer(hwnd, 2, 20, nullptr), 0u);
  // GetMessageW waits for the timer by itself.
  ASSERT_EQ(GetMessageW(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.wParam, 2u);
  // Since set was read before SetTimer, returning earlier than set + 20 would mean an early fire.
  EXPECT_GE(GetTickCount64(), set + 20);
  DestroyWindow(hwnd);
}

}  // namespace
