// The media engine behind a link the kernel shapes (support/shaped_loopback.h):
// an RTMP stream to nginx, or an SRT stream to srt-live-transmit, over a
// loopback whose queue to the server has a rate, so that the stream's TCP or
// SRT meets a real bottleneck, acknowledged only once through it, at a rate
// no loaded machine changes. The host numbers each frame in its pixels, so
// the recording tells which of the host's frames each of its pictures
// shows, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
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

// Twice the other tests' rate, so that a twentieth of it still carries a
// picture whose frame numbers read back.
constexpr uint32_t kStreamBitRate = 2 * kBitRate;

// The links that fall mid-stream: to a twentieth and to a sixth of that.
struct LinkFall {
  const char* name;
  uint64_t divisor;  // the link falls to the bit rate / this
};
constexpr LinkFall kFalls[] = {
    {"a fall to a twentieth of the bit rate", 20},
    {"a fall to a sixth of the bit rate", 6},
};

// An MPEG-TS recording with its times from the stream's start: the muxer
// places every timestamp later by a delay of its own, and the stream's
// audio starts at its time 0.
vornic_test::Recording FromTheStreamsStart(vornic_test::Recording r) {
  if (r.audioPts.empty()) return r;
  const int64_t offset = r.audioPts.front();
  for (std::vector<int64_t>* times : {&r.videoPts, &r.videoDts, &r.keyPts, &r.audioPts}) {
    for (int64_t& t : *times) t -= offset;
  }
  for (vornic_test::Recording::Shown& s : r.shown) s.ms -= offset;
  return r;
}

// The numbered game streamed at kStreamBitRate to a server started on the
// shaped loopback, the test shaping the link between its pushes; Finish
// stops the stream and reads what the server recorded, with when each of
// its packets came and what held the machine up meanwhile.
struct ShapedStream {
  ShapedStream(vornic_test::IngestServer& server, const std::string& url)
      : server(server), growth(server.Recording()), e(url) {}

  // Call under ASSERT_NO_FATAL_FAILURE.
  void Start() {
    Mux mux(kGameWidth, kGameHeight);
    mux.video.fps = kGameFps;
    mux.video.bitRate = kStreamBitRate;
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    game = std::make_unique<Game>(e.engine);
  }

  // Stops the stream and reads the recording (its times from the stream's
  // start for MPEG-TS, `transportStream`); the video's rates are profiled
  // from `from` to now. Call under ASSERT_NO_FATAL_FAILURE.
  void Finish(bool transportStream, Clock::time_point from) {
    const Clock::time_point end = Clock::now();
    {
      vornic_test::Watchdog hang("StopMux");
      EXPECT_EQ(e.engine->StopMux(), 0);
    }
    for (const Notification& n : e.notify.Seen()) {
      ADD_FAILURE() << "the stream failed: notification " << n.id << " (" << n.p1 << ")";
    }
    stats = Stats(e.engine);
    ASSERT_TRUE(server.WaitUntilStreamEnded()) << server.Log();
    growth.Stop();
    holdUps.Stop();
    r = vornic_test::ReadRecording(server.Recording());
    if (transportStream) r = FromTheStreamsStart(r);
    ExpectSoundStream(r, stats, game->stamps().size());
    ASSERT_FALSE(r.videoPts.empty());
    allowance.Set(HeldUp(*game, holdUps.Spans(), growth, e.log));
    std::string lagProfile;
    lags = Lags(r, growth, *game, &lagProfile);
    const VideoRates rates(e.data, kStreamBitRate / 1000);
    std::ostringstream out;
    out << "the worst lag of each second of the stream: " << lagProfile << "; the video's kbit/s each second: "
        << rates.Profile(from, end) << "; " << stats.framesEncoded << " of the host's frames and "
        << stats.framesRepeated << " repeats sent, " << stats.droppedLate << " dropped late\n"
        << EngineLines(e.log);
    what = out.str();
  }

  // The packets stamped from..to that reached the viewer more than `lateMs`
  // after their time (and what a loaded machine held up meanwhile); empty
  // when none did.
  std::string LateBeyond(int64_t lateMs, int64_t from = INT64_MIN, int64_t to = INT64_MAX) {
    std::ostringstream late;
    for (const Lag& l : lags) {
      if (l.pts < from || l.pts > to) continue;
      if (l.arrived - l.pts > allowance.Widen(lateMs, l.pts, l.arrived)) {
        late << "packet at " << l.pts << " ms arrived at " << l.arrived << "; ";
      }
    }
    return late.str();
  }

  vornic_test::IngestServer& server;
  vornic_test::FileGrowth growth;
  vornic_test::HoldUps holdUps;
  EngineWithOutput e;
  std::unique_ptr<Game> game;
  MediaEngineStats stats = {};
  vornic_test::Recording r;
  // What a loaded machine held up, as it widens the test's bounds.
  vornic_test::HeldAllowance allowance;
  std::vector<Lag> lags;
  std::string what;  // for a failure's message
};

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
  std::string skipped;  // the cases a loaded machine took over
  for (const LinkFall& c : kFalls) {
    SCOPED_TRACE(c.name);
    vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
    std::string reason;
    ASSERT_TRUE(server.Start(&reason)) << reason;
    // What the uplink carries once it falls, as a receiver takes it.
    const uint64_t linkBytesPerSecond = kStreamBitRate / 8 / c.divisor;
    double carriedBytesPerSecond = 0;
    ASSERT_TRUE(vornic_test::ShapedLoopback::Carried(linkBytesPerSecond, 3000, &carriedBytesPerSecond, &reason))
        << reason;
    ShapedStream s(server, "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/stream");
    ASSERT_NO_FATAL_FAILURE(s.Start());
    Game& game = *s.game;
    game.PushFor(std::chrono::milliseconds(kFreeMs));
    ASSERT_TRUE(vornic_test::ShapedLoopback::SetRateTo(server.port(), linkBytesPerSecond, &reason)) << reason;
    const Clock::time_point fell = Clock::now();
    const int64_t fellAt = game.StreamTime();
    game.PushFor(std::chrono::milliseconds(kSlowMs));
    ASSERT_TRUE(vornic_test::ShapedLoopback::SetRate(0, &reason)) << reason;
    const Clock::time_point back = Clock::now();
    game.PushFor(std::chrono::milliseconds(kBackMs));
    const Clock::time_point end = Clock::now();
    ASSERT_NO_FATAL_FAILURE(s.Finish(false, fell - std::chrono::seconds(2)));
    const vornic_test::Recording& r = s.r;
    const VideoRates rates(s.e.data, kStreamBitRate / 1000);
    const std::string& what = s.what;

    // Every packet reaches the viewer within about 3 s of its time, the
    // fall's first seconds included.
    EXPECT_EQ(s.LateBeyond(kLateMs), "") << "the link fell at " << fellAt << " ms; " << what;

    // From 10 s after the fall, the video's rate follows what the link
    // carries less the audio (read from the recording): never below 0.6 of
    // it nor at the floor, and above it only in probes, three quarters of
    // the time at least under it; the probes drop nothing and cost little
    // delay. A stretch a loaded machine held up is left out.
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
      if (vornic_test::HeldWithin(s.allowance.held(), ms - 1000, ms) > 0) {
        ++heldSamples;
        continue;
      }
      const uint32_t kbps = rates.At(t);
      ++samples;
      if (kbps <= carriedKbps) ++under;
      if (kbps < 0.6 * carriedKbps || kbps <= floorKbps) low << kbps << " at " << ms << " ms; ";
    }
    EXPECT_EQ(low.str(), "") << "the link carries " << carriedKbps << " kbit/s of video; " << what;
    // Where the machine held up most of the samples, the few left are no
    // measure of the time spent above the link: told with the figures.
    if (heldSamples > samples) {
      s.allowance.Exceed("the link's rate, followed while the machine held the test up: " +
                         std::to_string(heldSamples) + " samples held, " + std::to_string(under) + " of the other " +
                         std::to_string(samples) + " under the link");
    } else {
      EXPECT_GE(under * 4, samples * 3) << "above the link more than a quarter of the time: the link carries "
                                        << carriedKbps << " kbit/s of video; " << what;
    }
    // A drop of frames made while the machine held the test up (repeats
    // of a game held from pushing, or a sender held from sending) measured
    // the machine, not the rule.
    std::ostringstream dropped;
    for (const auto& d : vornic_test::DroppedStretches(LogText(s.e.log))) {
      if (d.second < steadyFrom || d.first > steadyTo) continue;
      if (vornic_test::HeldWithin(s.allowance.held(), d.first, d.second) > 0) {
        s.allowance.Exceed("a drop from " + std::to_string(d.first) + " to " + std::to_string(d.second) +
                           " ms while the link was steady, where the machine held the test up");
        continue;
      }
      dropped << d.first << " to " << d.second << " ms; ";
    }
    EXPECT_EQ(dropped.str(), "") << "dropped while the link was steady; " << what;
    EXPECT_EQ(s.LateBeyond(kSteadyLateMs, steadyFrom, steadyTo), "") << what;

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
    const int64_t backWithinMs = s.allowance.Widen(kBackWithinMs, backAt, backAt + kBackWithinMs);
    // A machine that held the test, the server or the engine's worker up on
    // the free link held the sender up too, whose delay ends a probe once
    // it passes the bound of a settled stream: the check measured the
    // machine.
    std::ostringstream machineHeld;
    for (const auto& h : s.allowance.held()) {
      if (h.second >= backAt) machineHeld << h.first << " to " << h.second << " ms; ";
    }
    if (again > back + std::chrono::milliseconds(backWithinMs) && !machineHeld.str().empty()) {
      s.allowance.Exceed("back at 90 % of the rate asked, while the machine held the test up on the free link: " +
                         machineHeld.str());
    } else {
      EXPECT_LE(again, back + std::chrono::milliseconds(backWithinMs)) << what;
    }
    if (s.allowance.Exceeded()) skipped += std::string(c.name) + ": " + s.allowance.Report() + "; ";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(EngineShapedLink, AnSrtStreamOnASlowLinkStaysLiveCountsWhatItDropsAndFitsItsRateToTheLink) {
  // An SRT stream whose link falls to a small part of its bit rate: SRT's
  // own buffer would hold what the link cannot carry and fall further
  // behind for ever, or drop it unseen. The engine sees the link through
  // what the receiver acknowledged: what cannot reach the viewer within
  // about 2 s is dropped from one key frame to another and counted as late,
  // and the video's rate is lowered towards what the link carries, told in
  // the causes reports. Where the viewer is (srt-live-transmit's
  // recording), no packet arrives much more than 3 s after its time, the
  // fall's first seconds included (half a second more than over TCP: the
  // receiver holds each packet for SRT's latency before it writes it, and
  // on a slow link a datagram takes a while to fill), and no stretch of the
  // recording shows a picture more than 3 s older than a frame pushed
  // since.
  constexpr int kFreeMs = 5000, kSlowMs = 20000;
  constexpr int64_t kLateMs = 3500, kOlderMs = 3000;
  const StopMuxWaitsForTheClose stopWait;
  const OutputWaitsThePatience outputWait;
  std::string skipped;  // the cases a loaded machine took over
  for (const LinkFall& c : kFalls) {
    SCOPED_TRACE(c.name);
    vornic_test::SrtListenerServer server;
    std::string reason;
    ASSERT_TRUE(server.Start(&reason)) << reason;
    ShapedStream s(server, server.Url());
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.game->PushFor(std::chrono::milliseconds(kFreeMs));
    ASSERT_TRUE(vornic_test::ShapedLoopback::SetRateTo(server.port(), kStreamBitRate / 8 / c.divisor, &reason))
        << reason;
    const Clock::time_point fell = Clock::now();
    const int64_t fellAt = s.game->StreamTime();
    s.game->PushFor(std::chrono::milliseconds(kSlowMs));
    ASSERT_NO_FATAL_FAILURE(s.Finish(true, fell - std::chrono::seconds(2)));

    EXPECT_EQ(s.LateBeyond(kLateMs), "") << "the link fell at " << fellAt << " ms; " << s.what;
    EXPECT_EQ(StretchesWithoutNewFrames(NewFrames(s.r), s.game->stamps(), kOlderMs, s.allowance), "") << s.what;

    // The engine saw the link fall: it dropped what came too late, as
    // frames lost to the link, and lowered the video's rate below what the
    // link carries, each told in a causes report.
    uint32_t lowest = UINT32_MAX, lostToTheLink = 0;
    for (const std::vector<uint32_t>& report : s.e.data.All()) {
      if (report[0] != MediaEngine::kDataCausesReport) continue;
      lowest = std::min(lowest, report[4]);
      lostToTheLink = std::max(lostToTheLink, report[1]);
    }
    EXPECT_LT(lowest, kStreamBitRate / 1000 / c.divisor) << s.what;
    EXPECT_TRUE(s.e.log.Contains("less than the stream: video bit rate lowered")) << s.what;
    EXPECT_EQ(lostToTheLink, s.stats.droppedLate) << "the causes report tells the frames dropped late";
    if (s.allowance.Exceeded()) skipped += std::string(c.name) + ": " + s.allowance.Report() + "; ";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
