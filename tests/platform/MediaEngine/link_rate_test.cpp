// The rule that fits a live output's video bit rate to its link, driven
// with a clock of the test's against a link of the test's: an encoder that
// gives a share of the rate it is asked for, what is not video at a rate of
// its own, and a link of a given capacity whose queue the stream waits in,
// in steps of 20 ms.
#include "LinkRate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mediaengine::LinkRate;
using Clock = LinkRate::Clock;
using std::chrono::milliseconds;

constexpr uint64_t kAsked = 2000000;       // bit/s
constexpr double kOther = 1500;            // bytes a second that are not video
constexpr int64_t kStepMs = 20;

// A stream through a link: each step the encoder gives `fill` of the video
// rate the rule asks for (and kOther), the link carries up to its capacity
// of what waits (more than 2 s of it cut to the last second, as the send
// buffer drops it), and the rule sees the delay of the oldest byte
// waiting.
struct Link {
  explicit Link(double fill = 0.9) : fill(fill) { rate.Start(kAsked, now); }

  // Runs for `ms` with the link carrying `capacity` bytes a second (0:
  // as much as waits); `each` sees every step.
  void Run(int64_t ms, double capacity, const std::function<void()>& each = {}) {
    for (int64_t t = 0; t < ms; t += kStepMs) {
      now += milliseconds(kStepMs);
      const double given = (static_cast<double>(rate.videoBitRate()) / 8 * fill + kOther) * kStepMs / 1000;
      waiting += given;
      produced = given * 1000 / kStepMs;
      const double sent = capacity <= 0 ? waiting : std::min(waiting, capacity * kStepMs / 1000);
      waiting -= sent;
      // The send buffer's drop rule: more than 2 s behind, what waits is cut
      // to its last second.
      if (DelayMs() > 2000) waiting = produced;
      accepted += sent;
      if (waiting <= 0) dryAt = now;
      rate.Sample(now, static_cast<uint64_t>(accepted));
      LinkRate::Seen seen;
      seen.delayMs = DelayMs() + senderLateMs;
      seen.otherBytesPerSecond = kOther;
      seen.videoBytesPerSecond = produced - kOther;
      seen.busySince = dryAt;
      seen.looked = true;
      const LinkRate::Change c = rate.Update(now, seen);
      if (c.changed) changes.push_back(c);
      worstDelayMs = std::max(worstDelayMs, DelayMs());
      if (each) each();
    }
  }
  // What waits, in time of the stream (the encoder gives it evenly).
  int64_t DelayMs() const { return produced > 0 ? static_cast<int64_t>(waiting / produced * 1000) : 0; }
  double videoKbps() const { return static_cast<double>(rate.videoBitRate()) / 1000; }

  const double fill;
  LinkRate rate;
  Clock::time_point now{};
  Clock::time_point dryAt{};
  double waiting = 0, accepted = 0, produced = 0;
  int64_t worstDelayMs = 0;
  // What a sender a loaded machine holds up adds to the delay the rule
  // sees: packets that wait for it, not for the link.
  int64_t senderLateMs = 0;
  std::vector<LinkRate::Change> changes;
};

// The video rates the rule asked for, one a second, for a failure's
// message.
struct Trace {
  explicit Trace(Link& link) : link(link) {}
  void operator()() {
    if (++steps % (1000 / kStepMs) == 0) out << static_cast<int>(link.videoKbps()) << " ";
  }
  Link& link;
  int steps = 0;
  std::ostringstream out;
};

TEST(LinkRate, TheVideoFollowsWhatTheLinkCarriesLessWhatIsNotVideoAndProbesCostLittleDelay) {
  // A link far below the rate asked, from the start and after a fall from
  // a free link; and a picture that fills only part of its rate. From 10 s
  // into the slow link the video stays within 0.6 to 1.0 of what the link
  // carries less what is not video, above the floor, but for short probes,
  // and no probe holds the stream back long.
  struct Case {
    const char* name;
    int64_t freeMs;   // the link carries all before it falls
    double capacity;  // bytes a second, then
    double fill;      // of the rate asked, what the encoder gives
  };
  const Case cases[] = {
      {"a twentieth of the rate from the start", 0, kAsked / 8 / 20, 0.9},
      {"a sixth of the rate from the start", 0, kAsked / 8 / 6, 0.9},
      {"a fall to a twentieth after 5 s", 5000, kAsked / 8 / 20, 0.9},
      {"a fall to a sixth after 5 s, a picture that fills three quarters", 5000, kAsked / 8 / 6, 0.75},
      {"a link of 1000 kbit/s under 2000 asked", 0, 125000, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link(c.fill);
    Trace trace(link);
    link.Run(c.freeMs, 0, std::ref(trace));
    link.Run(10000, c.capacity, std::ref(trace));
    const double carried = (c.capacity - kOther) * 8 / 1000;  // kbit/s of video the link carries
    int steps = 0, under = 0;
    std::ostringstream low;
    link.worstDelayMs = 0;
    link.Run(60000, c.capacity, [&] {
      trace();
      ++steps;
      if (link.videoKbps() <= carried) ++under;
      if (link.videoKbps() < 0.6 * carried || link.rate.videoBitRate() <= link.rate.Floor()) {
        low << link.videoKbps() << " ";
      }
    });
    EXPECT_EQ(low.str(), "") << "the link carries " << carried << " kbit/s of video: " << trace.out.str();
    EXPECT_GE(under * 10, steps * 8) << "above the link too long: " << trace.out.str();
    EXPECT_LE(link.worstDelayMs, 500) << "a probe held the stream back: " << trace.out.str();
  }
}

TEST(LinkRate, ALinkThatFallsIsMeasuredWithinTwoSecondsAndTheDecreaseComesAQuarterAtATime) {
  Link link;
  link.Run(3000, 0);
  EXPECT_TRUE(link.changes.empty()) << "a free link lowers nothing";
  // 12500 bytes a second (100 kbit/s), of which kOther are not video.
  link.Run(2000, 12500);
  ASSERT_FALSE(link.changes.empty()) << "not measured within two seconds of the fall";
  EXPECT_EQ(link.changes[0].to, kAsked / LinkRate::kMostDown);
  EXPECT_NEAR(link.changes[0].linkBytesPerSecond, 12500, 12500 * 0.05);
  EXPECT_NEAR(link.changes[0].otherBytesPerSecond, kOther, 1);
  link.Run(5000, 12500);
  // What the link carried less what is not video, never what little video
  // was written while the backlog drained: kFit of (12500 - 1500) * 8.
  const double fit = (12500 - kOther) * 8 * LinkRate::kFit;
  uint64_t lowest = kAsked;
  for (const LinkRate::Change& c : link.changes) lowest = std::min(lowest, c.to);
  EXPECT_NEAR(static_cast<double>(lowest), fit, fit * 0.05);
  // Two measures agreed: the rate that fits the link is known.
  EXPECT_NEAR(static_cast<double>(link.rate.fitBitRate()), fit, fit * 0.05);
  EXPECT_NEAR(link.rate.measuredLink(), 12500, 12500 * 0.05);
}

TEST(LinkRate, WithTheLinkFreeAgainTheRateAskedIsBackWithinFifteenSeconds) {
  // However recently the rule lowered the rate or a probe failed.
  for (const int64_t slowMs : {8000, 20000, 31000}) {
    SCOPED_TRACE(slowMs);
    Link link;
    Trace trace(link);
    link.Run(slowMs, kAsked / 8 / 20, std::ref(trace));
    int64_t backMs = -1, ms = 0;
    link.Run(20000, 0, [&] {
      trace();
      ms += kStepMs;
      if (backMs < 0 && link.rate.videoBitRate() >= kAsked * 9 / 10) backMs = ms;
    });
    EXPECT_GE(backMs, 0) << trace.out.str();
    EXPECT_LE(backMs, 15000) << trace.out.str();
  }
}

TEST(LinkRate, ADelayTheSenderAddsWhileTheKernelRunsDryEndsNoProbeAndTheRateAskedIsBackInTime) {
  // With the link free again after a fall, a loaded machine holds the
  // sender up again and again: for 400 ms of every second, every packet
  // waits 80 ms for the sender before the kernel (which has nothing left to
  // send) gets it. The link took all it was given: no probe ends for it.
  Link link;
  Trace trace(link);
  link.Run(8000, kAsked / 8 / 20, std::ref(trace));
  const size_t changesBefore = link.changes.size();
  int64_t backMs = -1, ms = 0;
  link.Run(20000, 0, [&] {
    trace();
    ms += kStepMs;
    link.senderLateMs = ms % 1000 < 400 ? 80 : 0;
    if (backMs < 0 && link.rate.videoBitRate() >= kAsked * 9 / 10) backMs = ms;
  });
  for (size_t i = changesBefore; i < link.changes.size(); ++i) {
    EXPECT_GT(link.changes[i].to, link.changes[i].from) << "a probe ended on the free link: " << trace.out.str();
  }
  EXPECT_GE(backMs, 0) << trace.out.str();
  EXPECT_LE(backMs, 15000) << trace.out.str();
}

TEST(LinkRate, AStallAndItsEndAreNoMeasureOfTheLink) {
  Link link;
  link.Run(2000, 0);
  // Nothing taken for a while, then the link takes the stream again at its
  // full rate: held back all along, but the second measured is no steady
  // rate.
  link.Run(700, 1);
  link.Run(700, 0);
  EXPECT_TRUE(link.changes.empty());
  EXPECT_EQ(link.rate.videoBitRate(), kAsked);
}

TEST(LinkRate, ALinkThatCarriesLessThanWhatIsNotVideoLowersTheRateToTheFloorNotBelow) {
  Link link;
  link.Run(30000, kOther / 2);
  EXPECT_EQ(link.rate.videoBitRate(), link.rate.Floor());
  EXPECT_EQ(link.rate.Floor(), kAsked / 50);
  for (const LinkRate::Change& c : link.changes) EXPECT_GE(c.to, link.rate.Floor());
}

}  // namespace
