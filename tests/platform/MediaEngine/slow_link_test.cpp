// The media engine when the output or the encoder is slower than the
// stream: an RTMP stream to nginx through a relay that takes it at half its
// bit rate (a slow uplink), and an encoder slower than the stream's rate.
// The host numbers each frame in its pixels, so the recording tells which of
// the host's frames each of its pictures shows, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LinkRate.h"
#include "engine_fixture.h"
#include "slow_link_fixture.h"
#include "mediaengine/TestHooks.h"
#include "support/file_growth.h"
#include "support/hold_ups.h"
#include "support/ingest_servers.h"
#include "support/patience.h"
#include "support/rate_relay.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace {

using namespace mediaengine_test;

// How long the link must have held the stream back without a break before
// the engine must have found it slower than the stream (it is found within
// about two seconds, and the link then holds the stream back no longer
// without a break): a loaded machine that pushes and encodes less than the
// link takes outruns it only while a frame passes, and then nothing is to
// be dropped or lowered.
constexpr int64_t kOutranMs = 2500;

TEST(EngineSlowLink, AnUplinkAtHalfTheBitRateKeepsTheStreamLiveWithTheNewestFrames) {
  // A link that takes the stream at half its bit rate, as a streamer's
  // uplink that dips. The stream stays live: the viewer sees the host's
  // frames as they are now, never more than 2 s without a new one while the
  // host pushes, and the recording's time keeps up with the stay; what the
  // link could not send in time is dropped, from one key frame to another,
  // counted and logged, and the video's rate is lowered to fit the link. A
  // pause in the middle is still filled, and the
  // host's frames come back at once after it. A link back at full rate, or
  // only just above the bit rate, brings the stream back to within a
  // second and a half of real time.
  struct Phase {
    uint64_t bitsPerSecond;  // the relay's rate, 0 unlimited
    int pushMs;              // the host pushes this long
    int pauseMs;             // then pushes nothing this long
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    int64_t stayWithinMs;  // the recording ends this close to the stay
  };
  const Case cases[] = {
      {"half the bit rate for 40 s", {{kBitRate / 2, 40000, 0}}, 3000},
      {"half the bit rate, a 10 s pause from 3 s", {{kBitRate / 2, 3000, 10000}, {kBitRate / 2, 5000, 0}}, 3000},
      {"half the bit rate for 20 s, then full", {{kBitRate / 2, 20000, 0}, {0, 12000, 0}}, 1500},
      {"half the bit rate for 20 s, then just above the bit rate",
       {{kBitRate / 2, 20000, 0}, {kBitRate * 11 / 10, 12000, 0}},
       1500},
  };
  // The stop waits for the output to close, so that the counts and the
  // recording are whole however slowly a loaded machine sends the last of
  // the stream; and a relay whose thread a loaded machine holds up for
  // seconds is a link that takes nothing for a while, not one that stopped.
  const StopMuxWaitsForTheClose stopWait;
  const OutputWaitsThePatience outputWait;
  vornic_test::HeldAllowance allowance;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
    std::string reason;
    ASSERT_TRUE(server.Start(&reason)) << reason;
    vornic_test::RateRelay relay(server.port(), c.phases.front().bitsPerSecond / 8);
    ASSERT_TRUE(relay.Start(&reason)) << reason;
    vornic_test::FileGrowth growth(server.Recording());
    EngineWithOutput e("rtmp://127.0.0.1:" + std::to_string(relay.port()) + "/live/stream");
    Mux mux(kGameWidth, kGameHeight);
    mux.video.fps = kGameFps;
    mux.video.bitRate = kBitRate;
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    Game game(e.engine);
    std::vector<std::pair<int64_t, int64_t>> pauses;  // stream times of each pause's start and end
    for (const Phase& phase : c.phases) {
      relay.SetRate(phase.bitsPerSecond / 8);
      game.PushFor(std::chrono::milliseconds(phase.pushMs));
      if (phase.pauseMs > 0) {
        const int64_t from = game.StreamTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(phase.pauseMs));
        pauses.emplace_back(from, game.StreamTime());
      }
    }
    const int64_t stay = game.StreamTime();
    const std::vector<Notification> beforeStop = e.notify.Seen();
    {
      vornic_test::Watchdog hang("StopMux");
      EXPECT_EQ(e.engine->StopMux(), 0);
    }
    for (const Notification& n : beforeStop) {
      ADD_FAILURE() << "the stream failed: notification " << n.id << " (" << n.p1 << "); " << relay.Stalls() << "\n"
                    << EngineLines(e.log);
    }
    const MediaEngineStats stats = Stats(e.engine);
    ASSERT_TRUE(server.WaitUntilStreamEnded()) << server.Log();
    growth.Stop();
    const vornic_test::Recording r = vornic_test::ReadRecording(server.Recording());
    ExpectSoundStream(r, stats, game.stamps().size());
    ASSERT_FALSE(r.videoPts.empty());

    const std::vector<NewFrame> shown = NewFrames(r);
    ASSERT_FALSE(shown.empty());
    std::ostringstream what;
    what << r.videoPackets << " packets to " << r.videoPts.back() << " ms of a " << stay << " ms stay; "
         << stats.framesEncoded << " of the host's frames and " << stats.framesRepeated << " repeats sent, "
         << stats.droppedLate << " dropped late";
    what << "; largest packet " << r.largestVideoPacket << " bytes; " << relay.Stalls();
    // A link, a server or an engine held up by a loaded machine passes
    // nothing for a while: what the viewer cannot have got then is allowed
    // for, by as long.
    allowance.Set(HeldUp(game, relay.HeldUp(), growth, e.log));
    EXPECT_EQ(StretchesWithoutNewFrames(shown, game.stamps(), 2000, allowance), "") << what.str() << "\n"
                                                                              << EngineLines(e.log);
    EXPECT_GE(r.videoPts.back(), stay - allowance.Widen(c.stayWithinMs, stay - c.stayWithinMs, stay)) << what.str();
    // The link was slower than the stream: the engine dropped what it could
    // not send in time, lowered the video's rate to fit the link, or both
    // (a short stretch at half the rate may need no drop once the rate is
    // fitted); each is logged. Unless a loaded machine pushed and encoded
    // so few frames that the stream never outran the link for long, or
    // held the test up within each stretch the link held the client back
    // (a hold-up lets the sender's kernel run dry, and the link idle then
    // is no measure of it).
    const bool lowered = e.log.Contains("less than the stream: video bit rate lowered");
    const uint64_t repeatsDropped = vornic_test::RepeatsDroppedLate(LogText(e.log));
    bool outran = false;
    std::ostringstream outranHeld;
    relay.Stop();  // ends a stretch still going on, and keeps it
    for (auto limited : game.InStreamTime(relay.LimitedSpans())) {
      limited.second = std::min(limited.second, stay);  // what the stop's drain held back is no stream outrunning
      if (limited.second - limited.first < kOutranMs) continue;
      if (vornic_test::ClearStretches(allowance.held(), limited.first, limited.second, kOutranMs) > 0) {
        outran = true;
      } else {
        outranHeld << limited.first << " to " << limited.second << " ms; ";
      }
    }
    const bool answered = stats.droppedLate + repeatsDropped > 0 || lowered;
    if (outran) {
      EXPECT_TRUE(answered) << "the link was slower than the stream: " << what.str();
    } else if (!answered && !outranHeld.str().empty()) {
      allowance.Exceed("the link held the client back from " + outranHeld.str() +
                       "with no drop and no lower rate, while the machine held the test up in each stretch");
    }
    if (stats.droppedLate > 0) {
      EXPECT_TRUE(e.log.Contains(" behind: dropped ")) << "a drop is logged with how much";
    }
    for (const auto& pause : pauses) {
      // Filled while it lasts, and the host's frames back within 2 s of its
      // end.
      const auto after = std::find_if(shown.begin(), shown.end(), [&](const NewFrame& f) {
        return game.stamps()[static_cast<size_t>(f.number)] >= pause.second;
      });
      ASSERT_NE(after, shown.end()) << "no frame of the host's after the pause";
      EXPECT_LE(after->ms, pause.second + allowance.Widen(2000, pause.second, after->ms)) << what.str();
      EXPECT_GT(stats.framesRepeated, 0u);
    }
  }
  if (allowance.Exceeded()) GTEST_SKIP() << allowance.Report();
}

TEST(EngineSlowLink, FarBelowTheBitRateEveryPacketArrivesWithinTwoAndAHalfSecondsOfItsTime) {
  // A link that takes a small part of the stream's bit rate: the engine
  // finds the rate the link takes, lowers the video's to fit it, drops
  // what it cannot send in time, and raises the rate again once the link
  // is back. Measured where the viewer is: when each packet reached the
  // server (its recording's growth) against its time in the stream. Once
  // the engine has found the link (the first seconds at most), no packet
  // arrives more than about 2.5 s after its time; when the link is back,
  // the stream is back within a second and a half of real time.
  // Twice the other tests' rate, so that a twentieth of it still carries a
  // picture whose frame numbers read back (as 300 kbit/s does at four times
  // the size); the first key frame, at the stream's own rate, is not much
  // larger for it.
  constexpr uint32_t kStreamBitRate = 2 * kBitRate;
  struct Case {
    const char* name;
    uint64_t divisor;  // the link takes the bit rate / this
    int slowMs;        // then unlimited
  };
  const Case cases[] = {
      {"a twentieth of the bit rate", 20, 25000},
      {"a sixth of the bit rate", 6, 15000},
  };
  // The time the engine may take to find the link's rate and fit it: a
  // second of being behind to measure, the fitted rate's first frames, and
  // what it encoded before at the stream's rate, dropped or sent.
  constexpr int64_t kFindMs = 6000;
  constexpr int64_t kLateMs = 2500;
  constexpr int kFullMs = 8000;
  const StopMuxWaitsForTheClose stopWait;
  const OutputWaitsThePatience outputWait;
  vornic_test::HeldAllowance allowance;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
    std::string reason;
    ASSERT_TRUE(server.Start(&reason)) << reason;
    vornic_test::RateRelay relay(server.port(), kStreamBitRate / 8 / c.divisor);
    ASSERT_TRUE(relay.Start(&reason)) << reason;
    vornic_test::FileGrowth growth(server.Recording());
    EngineWithOutput e("rtmp://127.0.0.1:" + std::to_string(relay.port()) + "/live/stream");
    Mux mux(kGameWidth, kGameHeight);
    mux.video.fps = kGameFps;
    mux.video.bitRate = kStreamBitRate;
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    Game game(e.engine);
    game.PushFor(std::chrono::milliseconds(c.slowMs));
    const int64_t slowEnd = game.StreamTime();
    relay.SetRate(0);
    game.PushFor(std::chrono::milliseconds(kFullMs));
    const int64_t stay = game.StreamTime();
    {
      vornic_test::Watchdog hang("StopMux");
      EXPECT_EQ(e.engine->StopMux(), 0);
    }
    for (const Notification& n : e.notify.Seen()) {
      ADD_FAILURE() << "the stream failed: notification " << n.id << " (" << n.p1 << "); " << relay.Stalls();
    }
    const MediaEngineStats stats = Stats(e.engine);
    ASSERT_TRUE(server.WaitUntilStreamEnded()) << server.Log();
    growth.Stop();
    const vornic_test::Recording r = vornic_test::ReadRecording(server.Recording());
    ExpectSoundStream(r, stats, game.stamps().size());
    ASSERT_FALSE(r.videoPts.empty());
    allowance.Set(HeldUp(game, relay.HeldUp(), growth, e.log));

    // Each packet's lag: when the server had it, in the stream's time,
    // less its own time.
    std::string profile;
    std::ostringstream late;
    int64_t worstSlow = 0, worstBack = 0;
    for (const Lag& l : Lags(r, growth, game, &profile)) {
      const int64_t lag = l.arrived - l.pts;
      if (l.pts >= kFindMs && l.pts <= slowEnd) {
        const int64_t bound = allowance.Widen(kLateMs, l.pts, l.arrived);
        worstSlow = std::max(worstSlow, lag - (bound - kLateMs));
        if (lag > bound) late << "packet at " << l.pts << " ms arrived at " << l.arrived << "; ";
      } else if (l.pts >= slowEnd + 3000) {
        const int64_t bound = allowance.Widen(1500, l.pts, l.arrived);
        worstBack = std::max(worstBack, lag - (bound - 1500));
        if (lag > bound) {
          late << "packet at " << l.pts << " ms, with the link back, arrived at " << l.arrived << "; ";
        }
      }
    }
    std::ostringstream what;
    what << "worst lag while slow " << worstSlow << " ms, once back " << worstBack << " ms; the worst lag of each "
         << "second of the stream: " << profile << "; " << stats.framesEncoded << " of the host's frames and "
         << stats.framesRepeated << " repeats sent, " << stats.droppedLate << " dropped late; " << relay.Stalls();
    EXPECT_EQ(late.str(), "") << what.str() << "\n" << EngineLines(e.log);
    EXPECT_GE(r.videoPts.back(), stay - allowance.Widen(1500, stay - 1500, stay)) << what.str();
    // The viewer sees the game go on: no stretch without a new frame of the
    // host's longer than 2 s once the link was found.
    std::vector<NewFrame> shown = NewFrames(r);
    shown.erase(std::remove_if(shown.begin(), shown.end(), [&](const NewFrame& f) { return f.ms < kFindMs; }),
                shown.end());
    EXPECT_EQ(StretchesWithoutNewFrames(shown, game.stamps(), 2000, allowance), "") << what.str() << "\n"
                                                                                   << EngineLines(e.log);
    // The rate was fitted to the link, said so, and raised again once the
    // link was back (where the stream outran the link at all: a loaded
    // machine may push and encode less than the link takes).
    if (relay.LongestLimitedMs() < kOutranMs) continue;
    EXPECT_TRUE(e.log.Contains("less than the stream: video bit rate lowered")) << what.str() << "\n"
                                                                               << EngineLines(e.log);
    uint32_t lowest = UINT32_MAX, last = 0;
    for (const std::vector<uint32_t>& report : e.data.All()) {
      if (report[0] != MediaEngine::kDataCausesReport) continue;
      lowest = std::min(lowest, report[4]);
      last = report[4];
    }
    // Each lowering is on a measure, a stretch of the stream held back by
    // the link alone and undisturbed (a hold-up of the sender lets the
    // kernel run dry, a held relay makes the link's halves unsteady), and
    // divides the rate by kMostDown at most: where the machine's hold-ups
    // left fewer such stretches of the slow link than the steps down to
    // it, the rate could not have got there.
    using mediaengine::LinkRate;
    const uint64_t linkKbps = kStreamBitRate / 1000 / c.divisor;
    int64_t steps = 0;
    for (uint64_t kbps = kStreamBitRate / 1000; kbps >= linkKbps; kbps /= LinkRate::kMostDown) ++steps;
    const int64_t clear = vornic_test::ClearStretches(allowance.held(), 0, slowEnd, LinkRate::kMeasureMs);
    if (lowest >= linkKbps && clear < steps) {
      allowance.Exceed("the rate fitted to the link: lowered to " + std::to_string(lowest) +
                       " kbit/s at most, while the machine's hold-ups left room for " + std::to_string(clear) +
                       " undisturbed measures in the " + std::to_string(slowEnd) + " ms of the slow link, of the " +
                       std::to_string(steps) + " it takes to get below it");
    } else {
      EXPECT_LT(lowest, linkKbps) << "a causes report tells the lowered video bit rate; " << clear
                                  << " undisturbed measures in the " << slowEnd << " ms of the slow link\n"
                                  << what.str() << "\n"
                                  << EngineLines(e.log);
    }
    // Raised again with the link back: by a probe that the link keeps up
    // with, which a relay or a sender held up meanwhile ends as fallen
    // behind, the next one coming only LinkRate::kRetryMs later; and only
    // while the encoder fills most of its rate, which repeats of a frame
    // do not (a loaded machine that pushed few frames).
    const int64_t heldBack = vornic_test::HeldWithin(allowance.held(), slowEnd, stay);
    const int64_t due = (stay - slowEnd) * kGameFps / 1000;
    const int64_t pushedBack = std::count_if(game.stamps().begin(), game.stamps().end(),
                                             [&](int64_t ms) { return ms >= slowEnd && ms <= stay; });
    if (last <= lowest && (heldBack > 0 || pushedBack * 2 < due)) {
      allowance.Exceed("the rate raised again in the " + std::to_string(stay - slowEnd) +
                       " ms the link was back, while the machine held the test up " + std::to_string(heldBack) +
                       " ms of them and the host pushed " + std::to_string(pushedBack) + " of the " +
                       std::to_string(due) + " frames due");
    } else {
      EXPECT_GT(last, lowest) << "the rate was not raised again with the link back\n" << EngineLines(e.log);
    }
  }
  if (allowance.Exceeded()) GTEST_SKIP() << allowance.Report();
}

TEST(EngineSlowEncoder, AnEncoderSlowerThanTheStreamShowsTheNewestFramesNeverASecondLate) {
  // An encoder that manages fewer frames a second than the stream's rate (a
  // busy machine): the host's frames go first, the oldest waiting frame
  // gives way to a newer one, and no repeat of an old frame is sent while
  // newer ones wait. The recording shows each frame at its own time: no
  // picture in it is older than a frame pushed more than a second before.
  constexpr int kEncodeMs = 150;
  const EncodeDelay slow(kEncodeMs);
  const StopMuxWaitsForTheClose stopWait;
  // A loaded machine may hold the engine's worker up beyond the encoder's
  // delay: a thread of the test, held alike, measures for how long.
  vornic_test::HoldUps holdUps;
  vornic_test::TempDir dir;
  EngineWithOutput e(dir.path() + "/slow.mkv");
  Mux mux(kGameWidth, kGameHeight);
  mux.video.fps = kGameFps;
  mux.video.bitRate = kBitRate;
  ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
  Game game(e.engine);
  game.PushFor(std::chrono::seconds(10));
  const int64_t stay = game.StreamTime();
  {
    vornic_test::Watchdog hang("StopMux");
    EXPECT_EQ(e.engine->StopMux(), 0);
  }
  EXPECT_TRUE(e.notify.Seen().empty());
  const MediaEngineStats stats = Stats(e.engine);
  const vornic_test::Recording r = vornic_test::ReadRecording(dir.path() + "/slow.mkv");
  ExpectSoundStream(r, stats, game.stamps().size());
  std::ostringstream what;
  what << stats.framesPushed << " frames pushed, the last at " << game.stamps().back() << " ms of a " << stay
       << " ms stay; " << stats.framesEncoded << " encoded, " << stats.framesRepeated << " repeated, "
       << stats.droppedQueueFull << " dropped at the full queue; " << r.shown.size() << " frames in the recording";
  EXPECT_EQ(r.videoPackets, static_cast<int>(stats.framesEncoded + stats.framesRepeated));
  holdUps.Stop();
  vornic_test::HeldAllowance allowance(game.Held(holdUps));
  // The encoder is behind only while the host pushes faster than it
  // encodes: a host a loaded machine held to fewer frames a second than
  // that leaves nothing for the queue to give up.
  const double pushedPerSecond =
      static_cast<double>(stats.framesPushed) * 1000 / static_cast<double>(std::max<int64_t>(stay, 1));
  if (stats.droppedQueueFull == 0 && pushedPerSecond <= 1000.0 / kEncodeMs) {
    allowance.Exceed("an encoder behind the host: the host pushed only " + std::to_string(stats.framesPushed) +
                     " frames in " + std::to_string(stay) + " ms, no faster than one every " +
                     std::to_string(kEncodeMs) + " ms, which the encoder keeps up with");
  } else {
    EXPECT_GT(stats.droppedQueueFull, 0u) << "the encoder kept up after all: " << what.str();
  }
  int64_t latest = 0;
  std::ostringstream late;
  for (const vornic_test::Recording::Shown& s : r.shown) {
    if (s.mark < 0) continue;
    const size_t mark = static_cast<size_t>(s.mark);
    const int64_t stamp = game.stamps().at(mark);
    latest = std::max(latest, stamp);
    // Shown again while the host pushed nothing newer (its thread held up)
    // is the stream going on; shown a second after a newer frame came is
    // an old picture sent in its place.
    if (mark + 1 >= game.stamps().size()) continue;
    const int64_t newer = game.stamps()[mark + 1];
    if (s.ms - newer > allowance.Widen(1000, newer, s.ms)) {
      late << "frame " << s.mark << " (pushed at " << stamp << " ms, the next at " << newer << ") shown at " << s.ms
           << "; ";
    }
  }
  EXPECT_EQ(late.str(), "");
  EXPECT_GE(latest, game.stamps().back() - 1000)
      << "the newest frames reach the recording: the newest shown was pushed at " << latest << " ms; " << what.str()
      << "\n"
      << EngineLines(e.log);
  if (allowance.Exceeded()) GTEST_SKIP() << allowance.Report();
}

}  // namespace
