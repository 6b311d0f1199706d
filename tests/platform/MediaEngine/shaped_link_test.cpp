// The media engine behind a link the kernel shapes (support/shaped_loopback.h):
// an RTMP stream to nginx over a loopback whose queue has a rate, so that
// the stream's TCP meets a real bottleneck, acknowledged only once through
// it, at a rate no loaded machine changes. The host numbers
// each frame in its pixels, so the recording tells which of the host's
// frames each of its pictures shows, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "slow_link_fixture.h"
#include "support/file_growth.h"
#include "support/hold_ups.h"
#include "support/ingest_servers.h"
#include "support/recording.h"
#include "support/shaped_loopback.h"
#include "support/watchdog.h"

namespace {

using namespace mediaengine_test;

// Each test moves the program into its namespace (once), and leaves the
// loopback unshaped behind it.
using EngineShapedLink = vornic_test::ShapedLoopbackTest;

// The stretches a loaded machine held the test's threads or the server up,
// in the stream's time, in order of their start.
std::vector<std::pair<int64_t, int64_t>> HeldUp(const Game& game, const vornic_test::HoldUps& holdUps,
                                                const vornic_test::FileGrowth& growth) {
  std::vector<std::pair<int64_t, int64_t>> held = game.Held(holdUps);
  const std::vector<std::pair<int64_t, int64_t>> file = game.InStreamTime(growth.HeldUp());
  held.insert(held.end(), file.begin(), file.end());
  std::sort(held.begin(), held.end());
  return held;
}

TEST_F(EngineShapedLink, ALinkThatFallsMidStreamKeepsTheStreamLiveAndTheVideoFollowsWhatTheLinkCarries) {
  // A link that carries the stream freely, then falls to a small part of
  // its bit rate for a while, then comes back: as an uplink that a
  // neighbour's upload suddenly takes. Where the viewer is, no packet
  // arrives much more than about 3 s after its time (the kernel holds
  // little of the stream when the link falls, and what is dropped is sized
  // by what the link takes now); the video's rate follows what the link
  // carries less the audio, not far below it (from 10 s after the fall, no
  // less than 0.6 of it; probes above it are short), and is back at 90 % of
  // the rate asked within 15 s once the link is.
  constexpr uint32_t kStreamBitRate = 2 * kBitRate;
  struct Case {
    const char* name;
    uint64_t divisor;  // the link falls to the bit rate / this
  };
  const Case cases[] = {
      {"a fall to a twentieth of the bit rate", 20},
      {"a fall to a sixth of the bit rate", 6},
  };
  constexpr int kFreeMs = 5000, kSlowMs = 30000, kBackMs = 20000;
  // From 15 s after the fall (what was left of the fall's backlog is gone
  // by then, dropped or sent) nothing is dropped and no packet is more than
  // 1.5 s late: a key frame takes the link a few tenths of a second, what
  // the kernel is handed as much again, and a probe above the link half a
  // second at most.
  constexpr int64_t kLateMs = 3000, kFollowFromMs = 10000, kSteadyFromMs = 15000, kSteadyLateMs = 1500,
                    kBackWithinMs = 15000;
  const StopMuxWaitsForTheClose stopWait;
  const OutputWaitsThePatience outputWait;
  vornic_test::HeldAllowance allowance;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
    std::string reason;
    ASSERT_TRUE(server.Start(&reason)) << reason;
    // What the uplink carries once it falls, as a receiver takes it.
    const uint64_t linkBytesPerSecond = kStreamBitRate / 8 / c.divisor;
    double carriedBytesPerSecond = 0;
    ASSERT_TRUE(vornic_test::ShapedLoopback::Carried(linkBytesPerSecond, 3000, &carriedBytesPerSecond, &reason))
        << reason;
    vornic_test::FileGrowth growth(server.Recording());
    vornic_test::HoldUps holdUps;
    EngineWithOutput e("rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/stream");
    Mux mux(kGameWidth, kGameHeight);
    mux.video.fps = kGameFps;
    mux.video.bitRate = kStreamBitRate;
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    Game game(e.engine);
    game.PushFor(std::chrono::milliseconds(kFreeMs));
    ASSERT_TRUE(vornic_test::ShapedLoopback::SetRateTo(server.port(), linkBytesPerSecond, &reason)) << reason;
    const Clock::time_point fell = Clock::now();
    const int64_t fellAt = game.StreamTime();
    game.PushFor(std::chrono::milliseconds(kSlowMs));
    ASSERT_TRUE(vornic_test::ShapedLoopback::SetRate(0, &reason)) << reason;
    const Clock::time_point back = Clock::now();
    game.PushFor(std::chrono::milliseconds(kBackMs));
    const Clock::time_point end = Clock::now();
    {
      vornic_test::Watchdog hang("StopMux");
      EXPECT_EQ(e.engine->StopMux(), 0);
    }
    for (const Notification& n : e.notify.Seen()) {
      ADD_FAILURE() << "the stream failed: notification " << n.id << " (" << n.p1 << ")";
    }
    const MediaEngineStats stats = Stats(e.engine);
    ASSERT_TRUE(server.WaitUntilStreamEnded()) << server.Log();
    growth.Stop();
    holdUps.Stop();
    const vornic_test::Recording r = vornic_test::ReadRecording(server.Recording());
    ExpectSoundStream(r, stats, game.stamps().size());
    ASSERT_FALSE(r.videoPts.empty());
    allowance.Set(HeldUp(game, holdUps, growth));
    std::string lagProfile;
    const std::vector<Lag> lags = Lags(r, growth, game, &lagProfile);
    const VideoRates rates(e.data, kStreamBitRate / 1000);
    std::ostringstream what;
    what << "the worst lag of each second of the stream: " << lagProfile << "; the video's kbit/s each second: "
         << rates.Profile(fell - std::chrono::seconds(2), end) << "; " << stats.framesEncoded
         << " of the host's frames and " << stats.framesRepeated << " repeats sent, " << stats.droppedLate
         << " dropped late\n"
         << EngineLines(e.log);

    // Every packet reaches the viewer within about 3 s of its time, the
    // fall's first seconds included.
    std::ostringstream late;
    for (const Lag& l : lags) {
      if (l.arrived - l.pts > allowance.Widen(kLateMs, l.pts, l.arrived)) {
        late << "packet at " << l.pts << " ms arrived at " << l.arrived << "; ";
      }
    }
    EXPECT_EQ(late.str(), "") << "the link fell at " << fellAt << " ms; " << what.str();

    // From 10 s after the fall, the video's rate follows what the link
    // carries less the audio (read from the recording): never below 0.6 of
    // it nor at the floor, and above it only in probes, three quarters of
    // the time at least under it; the probes drop nothing and cost little
    // delay. A stretch a loaded
    // machine held up is left out.
    const double audioKbps = static_cast<double>(r.audioBytes) * 8 / static_cast<double>(r.audioPts.back());
    const double carriedKbps = carriedBytesPerSecond * 8 / 1000 - audioKbps;
    const uint32_t floorKbps = kStreamBitRate / 1000 / 50;
    const int64_t steadyFrom = game.StreamTimeAt(fell + std::chrono::milliseconds(kSteadyFromMs));
    const int64_t steadyTo = game.StreamTimeAt(back);
    int samples = 0, under = 0, heldSamples = 0;
    std::ostringstream low;
    for (Clock::time_point t = fell + std::chrono::milliseconds(kFollowFromMs); t < back;
         t += std::chrono::milliseconds(100)) {
      const int64_t ms = game.StreamTimeAt(t);
      if (vornic_test::HeldWithin(allowance.held(), ms - 1000, ms) > 0) {
        ++heldSamples;
        continue;
      }
      const uint32_t kbps = rates.At(t);
      ++samples;
      if (kbps <= carriedKbps) ++under;
      if (kbps < 0.6 * carriedKbps || kbps <= floorKbps) low << kbps << " at " << ms << " ms; ";
    }
    if (heldSamples > samples) allowance.Exceed("the link's rate, followed while the machine held the test up");
    EXPECT_EQ(low.str(), "") << "the link carries " << carriedKbps << " kbit/s of video; " << what.str();
    EXPECT_GE(under * 4, samples * 3) << "above the link more than a quarter of the time: the link carries "
                                      << carriedKbps << " kbit/s of video; " << what.str();
    std::ostringstream dropped, delayed;
    for (const auto& d : vornic_test::DroppedStretches(LogText(e.log))) {
      if (d.second >= steadyFrom && d.first <= steadyTo) dropped << d.first << " to " << d.second << " ms; ";
    }
    EXPECT_EQ(dropped.str(), "") << "dropped while the link was steady; " << what.str();
    for (const Lag& l : lags) {
      if (l.pts < steadyFrom || l.pts > steadyTo) continue;
      if (l.arrived - l.pts > allowance.Widen(kSteadyLateMs, l.pts, l.arrived)) {
        delayed << "packet at " << l.pts << " ms arrived at " << l.arrived << "; ";
      }
    }
    EXPECT_EQ(delayed.str(), "") << what.str();

    // Back at 90 % of the rate asked within 15 s of the link's return (and
    // what a loaded machine held up meanwhile).
    Clock::time_point again = Clock::time_point::max();
    for (Clock::time_point t = back; t < end; t += std::chrono::milliseconds(100)) {
      if (rates.At(t) >= kStreamBitRate / 1000 * 9 / 10) {
        again = t;
        break;
      }
    }
    const int64_t backAt = game.StreamTimeAt(back);
    EXPECT_LE(again, back + std::chrono::milliseconds(allowance.Widen(kBackWithinMs, backAt, backAt + kBackWithinMs)))
        << what.str();
  }
  if (allowance.Exceeded()) GTEST_SKIP() << allowance.Report();
}

}  // namespace
