#include "PostedRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using win32::detail::PostedRing;

void PushValue(PostedRing& ring, int value) { ring.Push(1, WM_USER, static_cast<WPARAM>(value), -value, 0); }

std::vector<int> TakeAll(PostedRing& ring) {
  std::vector<int> out;
  MSG m;
  while (ring.TakeFront(&m)) {
    EXPECT_EQ(m.lParam, -static_cast<LPARAM>(m.wParam)) << "fields of one message stay together";
    out.push_back(static_cast<int>(m.wParam));
  }
  return out;
}

// Moves the ring's start `offset` slots in, so that what follows wraps.
void Offset(PostedRing& ring, int offset) {
  for (int i = 0; i < offset; ++i) PushValue(ring, -1);
  EXPECT_EQ(TakeAll(ring).size(), static_cast<size_t>(offset));
}

enum class Action { kNone, kRemoveOdd, kTakeMatching, kPeekMatching };

TEST(PostedRing, KeepsPostingOrderThroughWrapGrowthAndRemovals) {
  struct Case {
    const char* name;
    int offset;  // slots taken before the case starts
    int pushed;  // values 0..pushed-1
    Action action;
    int matching;  // the value FindFirst looks for
    std::vector<int> expected;  // after the action, before 100 and 101
  };
  std::vector<int> upTo40(40), upTo200(200);
  for (int i = 0; i < 40; ++i) upTo40[i] = i;
  for (int i = 0; i < 200; ++i) upTo200[i] = i;
  const Case cases[] = {
      {"growth from the first slot", 0, 40, Action::kNone, 0, upTo40},
      {"growth while the messages wrap", 20, 40, Action::kNone, 0, upTo40},
      {"several growths while wrapped", 29, 200, Action::kNone, 0, upTo200},
      {"removal across the wrap", 28, 10, Action::kRemoveOdd, 0, {0, 2, 4, 6, 8}},
      {"middle taken across the wrap", 28, 10, Action::kTakeMatching, 5, {0, 1, 2, 3, 4, 6, 7, 8, 9}},
      {"oldest taken", 28, 10, Action::kTakeMatching, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"newest taken", 28, 10, Action::kTakeMatching, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"peek leaves it", 28, 10, Action::kPeekMatching, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostedRing ring;
    Offset(ring, c.offset);
    for (int i = 0; i < c.pushed; ++i) PushValue(ring, i);
    MSG found{};
    switch (c.action) {
      case Action::kNone:
        break;
      case Action::kRemoveOdd:
        ring.RemoveIf([](const MSG& m) { return m.wParam % 2 == 1; });
        break;
      case Action::kTakeMatching:
      case Action::kPeekMatching:
        ASSERT_TRUE(ring.FindFirst([&](const MSG& m) { return static_cast<int>(m.wParam) == c.matching; }, &found,
                                   c.action == Action::kTakeMatching));
        EXPECT_EQ(static_cast<int>(found.wParam), c.matching);
        break;
    }
    EXPECT_EQ(ring.Size(), c.expected.size());
    // Later pushes go after what is left.
    PushValue(ring, 100);
    PushValue(ring, 101);
    std::vector<int> expected = c.expected;
    expected.push_back(100);
    expected.push_back(101);
    EXPECT_EQ(TakeAll(ring), expected);
    EXPECT_TRUE(ring.Empty());
  }
}

TEST(PostedRing, GoesBackToItsFirstSizeOnlyOnceDrained) {
  PostedRing ring;
  const size_t first = ring.CapacityForTesting();
  for (int i = 0; i < 1000; ++i) PushValue(ring, i);
  ASSERT_GE(ring.CapacityForTesting(), 1000u);
  MSG m;
  ASSERT_TRUE(ring.TakeFront(&m));
  ring.Collect();
  EXPECT_GE(ring.CapacityForTesting(), 1000u) << "messages are still in it";
  EXPECT_EQ(TakeAll(ring).size(), 999u);
  ring.Collect();
  EXPECT_EQ(ring.CapacityForTesting(), first);
  // Positions go on from where they were.
  for (int i = 0; i < 50; ++i) PushValue(ring, i);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(TakeAll(ring), expected);
}

// Posters push under a lock (as under the state lock) while the owner takes
// without it and now and then, under the lock, frees the buffers the ring
// grew out of: every message arrives once, each poster's in its order.
TEST(PostedRing, TakesWithoutTheLockSeeEveryConcurrentPushInOrder) {
  constexpr int kPosters = 4, kEach = 20000;
  PostedRing ring;
  std::mutex lock;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<std::mutex> hold(lock);
        ring.Push(1, WM_USER, static_cast<WPARAM>(i), p, 0);
      }
    });
  }
  // The owner starts once the ring has grown, so that its first takes read
  // a buffer the posters may grow out of again meanwhile.
  while (ring.Size() <= 64) std::this_thread::yield();
  std::vector<int> next(kPosters, 0);
  int taken = 0;
  while (taken < kPosters * kEach) {
    MSG m;
    if (!ring.TakeFront(&m)) {
      std::this_thread::yield();
      continue;
    }
    // A failure stops taking but still joins the posters below.
    if (m.lParam < 0 || m.lParam >= kPosters) {
      ADD_FAILURE() << "a message no poster wrote: " << m.lParam;
      break;
    }
    if (static_cast<int>(m.wParam) != next[m.lParam]) {
      ADD_FAILURE() << "poster " << m.lParam << ": message " << m.wParam << " where " << next[m.lParam]
                    << " was due";
      break;
    }
    ++next[m.lParam];
    if (++taken % 1000 == 0) {
      std::lock_guard<std::mutex> hold(lock);
      ring.Collect();
    }
  }
  for (auto& t : posters) t.join();
  if (taken < kPosters * kEach) return;
  EXPECT_TRUE(ring.Empty());
  for (int p = 0; p < kPosters; ++p) EXPECT_EQ(next[p], kEach);
}

}  // namespace
