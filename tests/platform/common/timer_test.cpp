/*
 * Tests UzoTimer one-shot timeouts against a controllable clock. Advance moves the clock, then
 * pumps this thread's message queue, which is where due callbacks are dispatched. Recorder stands
 * in for a callback: it logs each id and the calling thread and counts references, so cases can
 * check what the timer holds. Each pending timeout is keyed by its callback and id pair. TearDown
 * erases the two ids the cases use before dropping the fixture's reference and restoring the real
 * clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "uzo/UzoTimer.h"
#include "win32/win32.h"

namespace {

// A reference-counted timer callback that records its calls and its end.
class Recorder final : public IUzoTimerCallback {
 public:
  explicit Recorder(bool* gone = nullptr) : gone_(gone) {}
  // Every query is answered with no interface and a null result.
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  // The count is atomic because a timer set on a worker thread may take or drop references there.
  // The object deletes itself at zero, which is why its destructor is private.
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int32_t OnTimer(uint32_t id) override {
    calls.push_back(id);
    threads.push_back(GetCurrentThreadId());
    // The hook runs after the call is recorded, so a hook that erases or re-arms the timer sees
    // its own call already logged.
    if (onTimer) onTimer(id);
    return 0;
  }
  uint32_t Refs() const { return refs_; }

  std::vector<uint32_t> calls;
  std::vector<DWORD> threads;
  std::function<void(uint32_t)> onTimer;

 private:
  ~Recorder() {
    // This lets a case observe the final release without touching the freed object.
    if (gone_) *gone_ = true;
  }
  std::atomic<uint32_t> refs_{1};
  bool* gone_;
};

// Takes and dispatches everything due on this thread's queue.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class UzoTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The controllable clock is switched on before any timer is set.
    Win32SetClockForTesting(TRUE, 5000);
    cb = new Recorder();
  }
  void TearDown() override {
    // Erasing first keeps a timer left pending by a failed case from calling into the released
    // Recorder.
    UzoTimer::EraseTimerCallback(cb, 1);
    UzoTimer::EraseTimerCallback(cb, 2);
    cb->Release();
    Win32SetClockForTesting(FALSE, 0);
  }
  void Advance(ULONGLONG ms) {
    ASSERT_TRUE(Win32AdvanceClockForTesting(ms));
    Pump();
  }
  Recorder* cb = nullptr;
};

using Ids = std::vector<uint32_t>;

TEST_F(UzoTimerTest, CallsOnceWithItsIdAfterTheInterval) {
  ASSERT_TRUE(UzoTimer::SetTimeout(1000, cb, 1));
  Pump();  // nothing is ever called from inside SetTimeout or before time
  // 999 ms is one short of the interval, so nothing fires until the final 1 ms.
  Advance(999);
  EXPECT_EQ(cb->calls, Ids{});
  Advance(1);
  EXPECT_EQ(cb->calls, Ids{1});
  Advance(5000);
  EXPECT_EQ(cb->calls, Ids{1}) << "a timeout fires once";
}

TEST_F(UzoTimerTest, ErasedTimerNeverCallsAndErasingNothingIsHarmless) {
  UzoTimer::EraseTimerCallback(cb, 1);  // nothing pending
  UzoTimer::EraseTimerCallback(nullptr, 0);
  ASSERT_TRUE(UzoTimer::SetTimeout(100, cb, 1));
  ASSERT_TRUE(UzoTimer::SetTimeout(100, cb, 2));
  UzoTimer::EraseTimerCallback(cb, 1);
  Advance(100);
  EXPECT_EQ(cb->calls, Ids{2}) << "erasing one id leaves the other";
  EXPECT_EQ(cb->Refs(), 1u) << "no reference is kept for fired or erased timers";
}

TEST_F(UzoTimerTest, SettingAPendingPairAgainRestartsIt) {
  ASSERT_TRUE(UzoTimer::SetTimeout(100, cb, 1));
  Advance(60);
  // Setting the same pair again at 60 ms restarts the 100 ms count, so the call comes at 160, not
  // at 100.
  ASSERT_TRUE(UzoTimer::SetTimeout(100, cb, 1));
  Advance(60);
  EXPECT_EQ(cb->calls, Ids{});
  Advance(40);
  EXPECT_EQ(cb->calls, Ids{1});
  Advance(1000);
  EXPECT_EQ(cb->calls, Ids{1});
}

// Many pairs of several callbacks pending at once: restarting or erasing one
// pair touches that pair only.
TEST_F(UzoTimerTest, EachOfManyPendingPairsIsRestartedAndErasedAlone) {
  Recorder* others[2] = {new Recorder(), new Recorder()};
  Recorder* all[3] = {cb, others[0], others[1]};
  Ids first[3], second[3];
  // For ids 1 to 60 and callback index i from 0 to 2, the second pass works as follows. If
  // (id+i)%5 is 0 the timer is erased; otherwise if (id+i)%4 is 0 it is re-set to 200 ms;
  // otherwise the 100 ms timeout stays. For example, id 4 with i 1 gives 5 and is erased, while id
  // 3 with i 1 gives 4 and is re-set.
  for (uint32_t id = 1; id <= 60; ++id) {
    for (Recorder* r : all) ASSERT_TRUE(UzoTimer::SetTimeout(100, r, id));
  }
  for (uint32_t id = 1; id <= 60; ++id) {
    for (int i = 0; i < 3; ++i) {
      if ((id + i) % 5 == 0) {
        UzoTimer::EraseTimerCallback(all[i], id);
      } else if ((id + i) % 4 == 0) {
        ASSERT_TRUE(UzoTimer::SetTimeout(200, all[i], id));
        second[i].push_back(id);
      } else {
        first[i].push_back(id);
      }
    }
  }
  Advance(100);
  // The expected lists are in ascending id order, so due timers must be called in that order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(all[i]->calls, first[i]) << "callback " << i;
  Advance(100);
  for (int i = 0; i < 3; ++i) {
    Ids both = first[i];
    both.insert(both.end(), second[i].begin(), second[i].end());
    EXPECT_EQ(all[i]->calls, both) << "callback " << i;
    EXPECT_EQ(all[i]->Refs(), 1u) << "callback " << i;
  }
  for (Recorder* r : others) r->Release();
}

TEST_F(UzoTimerTest, CallbackMayEraseItselfAndSetTheNextTimeout) {
  int rounds = 0;
  cb->onTimer = [&](uint32_t id) {
    UzoTimer::EraseTimerCallback(cb, id);  // the running timer is no longer pending
    // Re-arming the same pair inside the call works for two more rounds, giving three calls over
    // five 50 ms steps.
    if (++rounds < 3) UzoTimer::SetTimeout(50, cb, id);
  };
  ASSERT_TRUE(UzoTimer::SetTimeout(50, cb, 1));
  for (int i = 0; i < 5; ++i) Advance(50);
  EXPECT_EQ(cb->calls, (Ids{1, 1, 1}));
}

TEST_F(UzoTimerTest, PendingTimerKeepsItsCallbackAliveUntilTheCall) {
  bool gone = false;
  Recorder* own = new Recorder(&gone);
  ASSERT_TRUE(UzoTimer::SetTimeout(10, own, 1));
  own->Release();  // the owner lets go; the timer still holds it
  EXPECT_FALSE(gone);
  Advance(10);
  EXPECT_TRUE(gone) << "the timer's reference is dropped after the call";
}

TEST_F(UzoTimerTest, NullCallbackIsRefused) { EXPECT_FALSE(UzoTimer::SetTimeout(10, nullptr, 1)); }

TEST_F(UzoTimerTest, CallRunsOnTheThreadThatSetTheTimer) {
  std::atomic<int> stage{0};
  DWORD worker = 0;
  std::thread t([&] {
    worker = GetCurrentThreadId();
    EXPECT_TRUE(UzoTimer::SetTimeout(100, cb, 2));
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    Pump();
  });
  while (stage != 1) std::this_thread::yield();
  // Advancing the clock from the main thread makes the worker's timer due. Only the worker's own
  // later Pump dispatches it.
  ASSERT_TRUE(Win32AdvanceClockForTesting(100));
  Pump();  // the main thread's queue has nothing of it
  EXPECT_EQ(cb->calls, Ids{});
  stage = 2;
  t.join();
  EXPECT_EQ(cb->calls, Ids{2});
  ASSERT_EQ(cb->threads.size(), 1u);
  EXPECT_EQ(cb->threads[0], worker);
}

}  // namespace
