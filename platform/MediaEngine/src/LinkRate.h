// What a live output's link takes, and the video bit rate that fits it: the
// send buffer's measure of the receiver (SendBuffer.h) and the rule that
// lowers the encoder's rate while the link takes less than the stream, and
// raises it again once the link takes more, as live encoders do. Dropping
// frames keeps a stream on a slow link live; fitting the rate to the link
// keeps it smooth, and keeps the key frames that drops go on from small
// enough for the link to carry.
//
// Guarantees:
// - RecentRate is what the receiver took over about the last second (bytes
//   a second), from the samples of what it had taken in all; 0 until a
//   quarter second of samples is in.
// - The video bit rate starts at the mux's own and never leaves
//   [Floor(), asked]. It is lowered only on a measure of the link itself:
//   the stream was behind (more than kBehindMs) for the whole of the last
//   kMeasureMs since it last changed, so the receiver took all it could,
//   and took it steadily (each half of that second within a factor of two
//   of the other: a stall and its end are no measure of the link); to kFit
//   of what the link took of the video (what it took less the audio, the
//   container's and the protocol's bytes, which stay whatever the video's
//   rate), and by a factor of kMostDown at most at a time, so one wrong
//   measure costs little. It is raised by kRaise at most every
//   kRaiseEveryMs while the stream keeps within kSettledMs of real time,
//   back up to the mux's own; for kCeilingMs after a decrease no higher
//   than kCeiling of what the link was measured to take, so a steady link
//   is not overrun every few seconds.
// - Each change is returned once, for the log.
//
// Not guaranteed: a rate for an output whose receiver is not measured (an
// srt:// or udp:// output hands its packets to its protocol at once): the
// caller updates the rule only with a measured delay.
//
// Not thread-safe: the send buffer calls it under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace mediaengine {

class LinkRate {
 public:
  using Clock = std::chrono::steady_clock;

  // Behind by more than this, the receiver takes less than the stream.
  static constexpr int64_t kBehindMs = 500;
  // How long the stream must have been behind before the rate it took is a
  // measure of the link, and the least time between two decreases.
  static constexpr int64_t kMeasureMs = 1000;
  // The share of the link's rate the video is lowered to.
  static constexpr double kFit = 0.85;
  // Within this of real time, the link keeps up.
  static constexpr int64_t kSettledMs = 250;
  // While it keeps up for this long since the last change, the rate goes up
  // by kRaise (up to the mux's own).
  static constexpr int64_t kRaiseEveryMs = 3000;
  static constexpr double kRaise = 1.25;
  // A decrease divides the rate by this much at most.
  static constexpr uint64_t kMostDown = 4;
  // After a decrease, raises stop at this share of the link's measure for
  // this long.
  static constexpr double kCeiling = 0.95;
  static constexpr int64_t kCeilingMs = 10000;

  // What Update changed: the video bit rate from `from` to `to` (bit/s),
  // `linkBytesPerSecond` the link's measured rate when it was lowered (0
  // when raised). `changed` false: nothing.
  struct Change {
    bool changed = false;
    uint64_t from = 0, to = 0;
    double linkBytesPerSecond = 0;
  };

  // A new output whose video is asked for at `askedVideoBps`.
  void Start(uint64_t askedVideoBps, Clock::time_point now);
  // After a write: what the receiver has taken in all, and the video
  // packets' bytes written in all, at `now`.
  void Sample(Clock::time_point now, uint64_t accepted, uint64_t videoWritten);
  // Bytes a second the receiver took over about the last second; 0 while
  // not known.
  double RecentRate() const;
  // The stream is `delayMs` behind at `now` (as its receiver sees it):
  // lowers or raises the video bit rate by the rules above.
  Change Update(Clock::time_point now, int64_t delayMs);
  // The video bit rate the encoder is to work at (bit/s).
  uint64_t videoBitRate() const { return videoBps_; }
  // The least the video is lowered to: a 50th of the mux's own, and no less
  // than kFloorBps (or the mux's own when that is less).
  uint64_t Floor() const;

 private:
  static constexpr uint64_t kFloorBps = 16000;
  // What the receiver took per second between two samples.
  double RateBetween(size_t from, size_t to) const;
  struct Taken {
    Clock::time_point at;
    uint64_t accepted;
    uint64_t videoWritten;
  };

  uint64_t askedBps_ = 0;
  uint64_t videoBps_ = 0;
  Clock::time_point lastChange_{};
  uint64_t ceilingBps_ = 0;
  Clock::time_point ceilingUntil_{};
  bool behind_ = false;
  Clock::time_point behindSince_{};
  Clock::time_point settledSince_{};
  bool settled_ = false;
  // The samples of about the last second, oldest first (two at least, once
  // two came).
  std::deque<Taken> taken_;
};

}  // namespace mediaengine
