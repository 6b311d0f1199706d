// The rule that fits a live output's video bit rate to its link, driven
// with a clock of the test's: what the receiver took and the delay it saw,
// sample by sample.
#include "LinkRate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using mediaengine::LinkRate;
using Clock = LinkRate::Clock;
using std::chrono::milliseconds;

constexpr uint64_t kAsked = 1000000;  // bit/s

// A link fed for `ms` in 50 ms steps: the receiver takes `takes` bytes a
// second of which `video` bytes a second are video, and the stream is
// `delayMs` behind; the changes the rule made, in order.
struct Link {
  Link() { rate.Start(kAsked, now); }
  std::vector<LinkRate::Change> Run(int64_t ms, double takes, double video, int64_t delayMs) {
    std::vector<LinkRate::Change> changes;
    for (int64_t t = 0; t < ms; t += 50) {
      now += milliseconds(50);
      accepted += takes / 20;
      videoWritten += video / 20;
      rate.Sample(now, static_cast<uint64_t>(accepted), static_cast<uint64_t>(videoWritten));
      const LinkRate::Change c = rate.Update(now, delayMs);
      if (c.changed) changes.push_back(c);
    }
    return changes;
  }
  LinkRate rate;
  Clock::time_point now{};
  double accepted = 0, videoWritten = 0;
};

TEST(LinkRate, ALinkThatTakesLessIsMeasuredForASecondThenTheVideoIsFittedToWhatItCarried) {
  Link link;
  // Behind, but not for a whole second yet: nothing is known of the link.
  EXPECT_TRUE(link.Run(900, 10000, 8000, 1000).empty());
  const std::vector<LinkRate::Change> changes = link.Run(400, 10000, 8000, 1000);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].from, kAsked);
  // 10000 bytes a second, of which 2000 were not video: the video gets
  // kFit of the 8000 left.
  EXPECT_NEAR(static_cast<double>(changes[0].to), 8000 * 8 * LinkRate::kFit, 8000 * 8 * 0.02);
  EXPECT_NEAR(changes[0].linkBytesPerSecond, 10000, 200);
  EXPECT_EQ(link.rate.videoBitRate(), changes[0].to);
  // Still behind at the new rate (what was encoded before waits), the link
  // measured the same: no second decrease for the same measure.
  EXPECT_TRUE(link.Run(3000, 10000, 8000, 1000).empty());
}

TEST(LinkRate, TheRateStaysBetweenItsFloorAndTheMuxsOwn) {
  Link link;
  // A link that takes almost nothing: the floor, not less.
  const std::vector<LinkRate::Change> down = link.Run(2000, 100, 80, 1500);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].to, link.rate.Floor());
  EXPECT_EQ(link.rate.Floor(), kAsked / 50);
  // Kept up with (within kSettledMs), it is raised by kRaise every
  // kRaiseEveryMs, and never past the mux's own.
  std::vector<LinkRate::Change> up = link.Run(LinkRate::kRaiseEveryMs - 100, 100, 80, 0);
  EXPECT_TRUE(up.empty()) << "raised before the link kept up for long enough";
  up = link.Run(60000, 100, 80, 0);
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(up[0].to, static_cast<uint64_t>(static_cast<double>(down[0].to) * LinkRate::kRaise) + 1);
  EXPECT_EQ(up.back().to, kAsked);
  for (const LinkRate::Change& c : up) EXPECT_GT(c.to, c.from);
  EXPECT_EQ(link.rate.videoBitRate(), kAsked);
  // A delay between keeping up and being behind neither raises nor lowers.
  Link between;
  between.Run(2000, 100, 80, 1500);
  EXPECT_TRUE(between.Run(20000, 100, 80, LinkRate::kSettledMs + 100).empty());
}

}  // namespace
