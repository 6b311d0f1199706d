// The rule that keeps a host's own stamps to the stream's pace, driven with
// the times of the test's: each frame's stamp and when it was pushed.
#include "FrameClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using mediaengine::StampPace;

constexpr int64_t kInterval = 33;

struct Push {
  int64_t stamp;
  int64_t pushedMs;
};

std::vector<int64_t> Paced(const std::vector<Push>& pushes) {
  StampPace pace;
  pace.Start();
  std::vector<int64_t> out;
  for (const Push& p : pushes) out.push_back(pace.Paced(p.stamp, p.pushedMs));
  return out;
}

// The frames from `from` on that come out no later than a frame before them:
// the frame clock finds no tick for them, and they are lost.
int Behind(const std::vector<int64_t>& out, size_t from) {
  int behind = 0;
  int64_t latest = out.empty() ? 0 : out[0];
  for (size_t i = 1; i < out.size(); ++i) {
    if (i >= from && out[i] <= latest) ++behind;
    latest = std::max(latest, out[i]);
  }
  return behind;
}

TEST(StampPace, AStampNearTheStreamTimeAtItsPushIsNoLeapAndAWildOneIsHeldBackToThePace) {
  constexpr size_t kWild = 20;
  struct Case {
    const char* name;
    std::function<Push(size_t)> push;  // the i-th frame
    std::function<void(const std::vector<int64_t>&)> check;
  };
  const Case cases[] = {
      {"a frame pushed 3 s after its stamp, then frames stamped with the stream time again",
       [](size_t i) {
         const int64_t t = kInterval * static_cast<int64_t>(i);
         if (i < kWild) return Push{t, t};
         if (i == kWild) return Push{t, t + 3000};
         return Push{t + 3000, t + 3000};
       },
       [](const std::vector<int64_t>& out) {
         for (size_t i = kWild + 1; i < out.size(); ++i) {
           EXPECT_EQ(out[i], kInterval * static_cast<int64_t>(i) + 3000) << "frame " << i << " was taken for a leap";
         }
         EXPECT_EQ(Behind(out, 1), 0);
       }},
      {"INT64_MAX among frames stamped with the stream time",
       [](size_t i) {
         const int64_t t = kInterval * static_cast<int64_t>(i);
         return Push{i == kWild ? INT64_MAX : t, t};
       },
       [](const std::vector<int64_t>& out) {
         EXPECT_LE(out[kWild], kInterval * static_cast<int64_t>(kWild) + StampPace::kLeapMs);
         for (size_t i = kWild + 1; i < out.size(); ++i) {
           EXPECT_EQ(out[i], kInterval * static_cast<int64_t>(i)) << "frame " << i;
         }
       }},
      {"INT64_MAX on a timeline of the caller's own that runs behind real time",
       [](size_t i) {
         const int64_t stamp = i == kWild ? INT64_MAX : kInterval * static_cast<int64_t>(i);
         return Push{stamp, 50 * static_cast<int64_t>(i)};
       },
       [](const std::vector<int64_t>& out) {
         // Held back to the pace of its own stamps, not to the later push:
         // the frames after it go on from their own stamps, none lost.
         EXPECT_LE(out[kWild], kInterval * static_cast<int64_t>(kWild - 1) + 50 + StampPace::kLeapMs);
         EXPECT_EQ(Behind(out, kWild + 1), 0);
         EXPECT_EQ(out.back(), kInterval * static_cast<int64_t>(out.size() - 1));
       }},
      {"a leap of 20 s that the caller's own timeline keeps",
       [](size_t i) {
         const int64_t t = kInterval * static_cast<int64_t>(i);
         return Push{i >= kWild ? t + 20000 : t, t};
       },
       [](const std::vector<int64_t>& out) {
         EXPECT_LE(out[kWild], kInterval * static_cast<int64_t>(kWild) + StampPace::kLeapMs);
         for (size_t i = kWild + 1; i < out.size(); ++i) EXPECT_EQ(out[i] - out[i - 1], kInterval) << "frame " << i;
       }},
      {"a caller's own timeline pushed faster than real time",
       [](size_t i) { return Push{kInterval * static_cast<int64_t>(i), 5 * static_cast<int64_t>(i)}; },
       [](const std::vector<int64_t>& out) {
         for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], kInterval * static_cast<int64_t>(i)) << "frame " << i;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Push> pushes;
    for (size_t i = 0; i < 3 * kWild; ++i) pushes.push_back(c.push(i));
    c.check(Paced(pushes));
  }
}

}  // namespace
