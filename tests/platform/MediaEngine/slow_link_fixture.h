// What the tests of a slow link or encoder share: a game that numbers its
// frames in their pixels and stamps them with the stream time, so that a
// recording tells which of the host's frames each picture shows and when;
// the checks every such stream must pass; when each packet reached the
// server; and the video bit rate the engine told over time.
//
// Thread: the test's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "support/file_growth.h"
#include "support/hold_ups.h"
#include "support/recording.h"

namespace mediaengine_test {

using Clock = std::chrono::steady_clock;

// The rate is that of a small stream, so that a loaded machine still
// encodes it in real time; every bound of the engine these tests meet is in
// time, not bits.
constexpr uint32_t kGameWidth = 320, kGameHeight = 180, kGameFps = 30, kBitRate = 1000000;
constexpr uint32_t kGameFrameBytes = kGameWidth * kGameHeight * 4;
constexpr int64_t kOneSecondsBytes = kBitRate / 8;

// A game at the stream's rate: each frame numbered in its pixels
// (vornic_test::MarkFrame) and stamped with the stream time read just before
// it is pushed, as the library stamps the frames of a host.
class Game {
 public:
  // The pictures the frames are made of, made once: a loaded machine spends
  // its time on the stream, not on drawing.
  explicit Game(IMediaEngine* engine)
      : host_(engine, kGameFps, kGameFrameBytes, [this](uint32_t n) { return Picture(n); }) {
    for (uint32_t n = 0; n < kBackgrounds; ++n) {
      backgrounds_[n].resize(kGameFrameBytes);
      for (size_t i = 0; i < kGameFrameBytes; ++i) backgrounds_[n][i] = static_cast<uint8_t>(i * 7 + n * 13);
    }
  }

  // Pushes frames at the stream's rate for `span` (a frame that comes late
  // is not made up).
  void PushFor(std::chrono::milliseconds span) { host_.For(span); }
  int64_t StreamTime() { return host_.StreamTime(); }
  // The stream time at `t`, once the stream has begun.
  int64_t StreamTimeAt(Clock::time_point t) const { return host_.StreamTimeAt(t); }
  std::vector<std::pair<int64_t, int64_t>> InStreamTime(const std::vector<HostPushes::Span>& spans) const {
    return host_.InStreamTime(spans);
  }
  std::vector<std::pair<int64_t, int64_t>> Held(const vornic_test::HoldUps& holdUps) const {
    return host_.Held(holdUps);
  }
  // The stamp of each frame pushed, by its number.
  const std::vector<int64_t>& stamps() const { return host_.stamps(); }

 private:
  std::vector<uint8_t> Picture(uint32_t n) const {
    std::vector<uint8_t> frame = backgrounds_[n % kBackgrounds];
    vornic_test::MarkFrame(frame.data(), kGameWidth, kGameHeight, n);
    return frame;
  }

  // Every frame differs from the one before all over, so that each costs
  // the encoder bits.
  static constexpr uint32_t kBackgrounds = 8;
  std::vector<uint8_t> backgrounds_[kBackgrounds];
  HostPushes host_;
};

// The stretches of stream time (from, to ms) the machine held the engine's
// worker from the ticks of its repeats, as its log tells them: the worker
// never waits for the output, so nothing but the machine skips a tick.
inline std::vector<std::pair<int64_t, int64_t>> WorkerHeld(const vornic_test::BaseLogCapture& log) {
  return vornic_test::SkippedStretches(LogText(log));
}

// The stretches a loaded machine held the test up, in the stream's time,
// in order of their start: those a watcher of the test's kept (`watched`:
// a HoldUps' or a relay's), the recording's watcher's and the engine's
// worker's.
inline std::vector<std::pair<int64_t, int64_t>> HeldUp(const Game& game, const std::vector<HostPushes::Span>& watched,
                                                       const vornic_test::FileGrowth& growth,
                                                       const vornic_test::BaseLogCapture& log) {
  std::vector<std::pair<int64_t, int64_t>> held = game.InStreamTime(watched);
  const std::vector<std::pair<int64_t, int64_t>> file = game.InStreamTime(growth.HeldUp());
  held.insert(held.end(), file.begin(), file.end());
  const std::vector<std::pair<int64_t, int64_t>> worker = WorkerHeld(log);
  held.insert(held.end(), worker.begin(), worker.end());
  std::sort(held.begin(), held.end());
  return held;
}

// When the recording shows a frame of the host's it did not show before:
// (its time in the recording, its number).
struct NewFrame {
  int64_t ms;
  int64_t number;
};

inline std::vector<NewFrame> NewFrames(const vornic_test::Recording& r) {
  std::vector<NewFrame> out;
  int64_t last = -1;
  for (const vornic_test::Recording::Shown& s : r.shown) {
    if (s.mark < 0 || s.mark == last) continue;
    out.push_back({s.ms, s.mark});
    last = s.mark;
  }
  return out;
}

// The stretches of the recording without a new frame of the host's that
// last longer than `longestMs` while the host pushed: a frame pushed after
// the one the stretch shows, stamped more than longestMs before its end,
// was due in it. A link held up (`held`) lengthens what is allowed by as
// long as it was held (HeldAllowance). Each fault says where those frames went.
inline std::string StretchesWithoutNewFrames(const std::vector<NewFrame>& shown, const std::vector<int64_t>& stamps,
                                             int64_t longestMs, vornic_test::HeldAllowance& held) {
  std::ostringstream faults;
  for (size_t i = 1; i < shown.size(); ++i) {
    const int64_t from = shown[i - 1].ms, to = shown[i].ms;
    if (to - from <= held.Widen(longestMs, from, to)) continue;
    std::ostringstream due;
    for (size_t n = static_cast<size_t>(shown[i - 1].number) + 1; n < stamps.size() && stamps[n] < to - longestMs;
         ++n) {
      const auto at = std::find_if(shown.begin(), shown.end(),
                                   [&](const NewFrame& f) { return f.number == static_cast<int64_t>(n); });
      due << "frame " << n << " stamped " << stamps[n] << " ms ";
      if (at == shown.end()) {
        due << "never shown; ";
      } else {
        due << "shown at " << at->ms << " ms; ";
      }
    }
    if (!due.str().empty()) faults << "no new frame from " << from << " to " << to << " ms (" << due.str() << "); ";
  }
  return faults.str();
}

// What every stream of these tests must give: a recording of the host's
// frames and the repeats, each packet at most one second of bits, no frame
// stamped twice, and the counts of every frame pushed.
inline void ExpectSoundStream(const vornic_test::Recording& r, const MediaEngineStats& stats, size_t pushed) {
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.videoCodec, "h264");
  EXPECT_LE(r.largestVideoPacket, kOneSecondsBytes);
  for (size_t i = 1; i < r.videoDts.size(); ++i) {
    EXPECT_GT(r.videoDts[i], r.videoDts[i - 1]) << "packet " << i << " took a time already taken";
  }
  EXPECT_EQ(stats.framesPushed, pushed);
  EXPECT_EQ(stats.framesEncoded + stats.droppedQueueFull + stats.droppedOutputSlow + stats.droppedAhead +
                stats.droppedLate +
                stats.droppedOutputFailed,
            stats.framesPushed)
      << "every frame pushed is encoded or counted dropped";
  EXPECT_EQ(r.framesDecoded, r.videoPackets) << "every packet decodes";
}

// Each video packet's lag where the viewer is: when the server had it (its
// recording's growth), in the stream's time, less its own time; in packet
// order, with the worst lag of each second of the stream for a failure's
// message.
struct Lag {
  int64_t pts, arrived;
};
inline std::vector<Lag> Lags(const vornic_test::Recording& r, const vornic_test::FileGrowth& growth, const Game& game,
                      std::string* profile) {
  std::vector<Lag> lags;
  std::ostringstream worst;
  int64_t second = -1, secondWorst = 0;
  for (size_t i = 0; i < r.videoPts.size(); ++i) {
    EXPECT_GE(r.videoEnds[i], 0) << "the recording says where its packets are";
    const vornic_test::FileGrowth::Clock::time_point at = growth.Reached(static_cast<uint64_t>(r.videoEnds[i]));
    EXPECT_NE(at, vornic_test::FileGrowth::Clock::time_point::max())
        << "packet " << i << " of " << r.videoPts.size() << " ends at " << r.videoEnds[i];
    if (r.videoEnds[i] < 0 || at == vornic_test::FileGrowth::Clock::time_point::max()) continue;
    lags.push_back({r.videoPts[i], game.StreamTimeAt(at)});
    if (r.videoPts[i] / 1000 != second) {
      if (second >= 0) worst << second << "s:" << secondWorst << " ";
      second = r.videoPts[i] / 1000;
      secondWorst = 0;
    }
    secondWorst = std::max(secondWorst, lags.back().arrived - lags.back().pts);
  }
  worst << second << "s:" << secondWorst;
  *profile = worst.str();
  return lags;
}

// The video bit rate the engine works at, as its causes reports tell it,
// from when each came (the mux's own before the first).
class VideoRates {
 public:
  VideoRates(DataRecorder& data, uint32_t askedKbps) : asked_(askedKbps) {
    const std::vector<std::vector<uint32_t>> all = data.All();
    const std::vector<Clock::time_point> times = data.Times();
    for (size_t i = 0; i < all.size() && i < times.size(); ++i) {
      if (all[i][0] == MediaEngine::kDataCausesReport) changes_.emplace_back(times[i], all[i][4]);
    }
  }
  uint32_t At(Clock::time_point t) const {
    uint32_t kbps = asked_;
    for (const auto& c : changes_) {
      if (c.first > t) break;
      kbps = c.second;
    }
    return kbps;
  }
  // Each second's rate from `from` to `to`, for a failure's message.
  std::string Profile(Clock::time_point from, Clock::time_point to) const {
    std::ostringstream out;
    for (Clock::time_point t = from; t < to; t += std::chrono::seconds(1)) out << At(t) << " ";
    return out.str();
  }

 private:
  const uint32_t asked_;
  std::vector<std::pair<Clock::time_point, uint32_t>> changes_;
};

}  // namespace mediaengine_test
