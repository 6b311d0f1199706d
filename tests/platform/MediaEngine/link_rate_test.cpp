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

TEST(LinkRate, ALinkThatTakesLessIsMeasuredForASecondThenTheVideoIsFittedToWhatItCarriedAQuarterAtATime) {
  Link link;
  // Behind, but not for a whole second yet: nothing is known of the link.
  EXPECT_TRUE(link.Run(900, 10000, 8000, 1000).empty());
  // 10000 bytes a second, of which 2000 are not video: the video gets kFit
  // of the 8000 left, reached a quarter at a time, one measure each.
  const double fit = 8000 * 8 * LinkRate::kFit;
  const std::vector<LinkRate::Change> changes = link.Run(5000, 10000, 8000, 1000);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].from, kAsked);
  EXPECT_EQ(changes[0].to, kAsked / 4);
  EXPECT_NEAR(changes[0].linkBytesPerSecond, 10000, 200);
  EXPECT_EQ(changes[1].to, kAsked / 16);
  EXPECT_NEAR(static_cast<double>(changes[2].to), fit, fit * 0.02);
  EXPECT_EQ(link.rate.videoBitRate(), changes[2].to);
  // Still behind at that rate (what was encoded before waits), the link
  // measured the same: no further decrease.
  EXPECT_TRUE(link.Run(3000, 10000, 8000, 1000).empty());
}

TEST(LinkRate, AStallAndItsEndAreNoMeasureOfTheLink) {
  Link link;
  // Nothing taken for a while, then the link takes the stream again at its
  // full rate: behind all along, but the second measured is no steady rate.
  link.Run(700, 0, 0, 1500);
  EXPECT_TRUE(link.Run(700, 125000, 110000, 1500).empty());
  EXPECT_EQ(link.rate.videoBitRate(), kAsked);
}

TEST(LinkRate, TheRateStaysBetweenItsFloorAndTheMuxsOwnAndIsRaisedOnceTheLinkKeepsUp) {
  Link link;
  // A link that takes almost nothing: the floor, not less.
  std::vector<LinkRate::Change> down;
  while (link.rate.videoBitRate() > link.rate.Floor() && link.now < Clock::time_point{} + milliseconds(60000)) {
    for (const LinkRate::Change& c : link.Run(50, 100, 80, 1500)) down.push_back(c);
  }
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down.back().to, link.rate.Floor());
  EXPECT_EQ(link.rate.Floor(), kAsked / 50);
  EXPECT_TRUE(link.Run(3000, 100, 80, 1500).empty()) << "lowered below the floor";
  // Kept up with (within kSettledMs), it is raised by kRaise every
  // kRaiseEveryMs, never past the mux's own; for kCeilingMs after the last
  // decrease no higher than kCeiling of what the link was seen to carry
  // (here: less than the floor, so not at all).
  std::vector<LinkRate::Change> up = link.Run(LinkRate::kCeilingMs - 3000 - 100, 100, 80, 0);
  EXPECT_TRUE(up.empty()) << "raised above what the link was measured to carry";
  up = link.Run(60000, 100, 80, 0);
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(up[0].to, static_cast<uint64_t>(static_cast<double>(down.back().to) * LinkRate::kRaise) + 1);
  EXPECT_EQ(up.back().to, kAsked);
  for (const LinkRate::Change& c : up) EXPECT_GT(c.to, c.from);
  EXPECT_EQ(link.rate.videoBitRate(), kAsked);
  // A delay between keeping up and being behind neither raises nor lowers.
  Link between;
  between.Run(6000, 100, 80, 1500);
  EXPECT_TRUE(between.Run(30000, 100, 80, LinkRate::kSettledMs + 100).empty());
}

}  // namespace
