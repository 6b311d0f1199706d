// What a live output's link takes, and the video bit rate that fits it: the
// send buffer's measure of the receiver (SendBuffer.h) and the rule that
// lowers the encoder's rate while the link takes less than the stream, and
// raises it again, a probe at a time, while the link keeps up, as live
// encoders do. Dropping frames keeps a stream on a slow link live; fitting
// the rate to the link keeps it smooth, and keeps the key frames that drops
// go on from small enough for the link to carry.
//
// Guarantees:
// - RecentRate is what the receiver took over about the last second,
//   LatestRate over about the last half second (bytes a second), from
//   samples of what it had taken in all, each with the time it was measured
//   at; 0 until a quarter second of samples is in. A receiver that
//   acknowledges in bursts is read from the first burst to the last, so a
//   burst more or less in the span does not move the figure. LatestRate is
//   what steers (what the kernel is handed, what a drop keeps): after a
//   fall of the link it is right within half a second, where a second's
//   average would still hold the old rate.
// - The delay the rule is given is the stream's delay less the path's own
//   round trip, which no rate shortens.
// - The video bit rate starts at the mux's own and never leaves
//   [Floor(), asked]. It is lowered only on a measure of the link itself:
//   the stream was held back (more than kSettledMs behind) for the whole of
//   the last kMeasureMs since it last changed, with something to send in
//   the kernel at every look (but for the short spells the send buffer
//   allows, SendBuffer::kDryMs), so the receiver took all the link carried,
//   and took it steadily (each half of that span within a factor of two of
//   the other: a stall and its end are no measure of the link). The video
//   gets kFit of what the link carried less what is not video: the audio
//   and the container's and protocol's bytes, whose rate the caller gives
//   from the stream's own packets (per second of the stream, not of what
//   happened to be written), so that a backlog acknowledged while little
//   new is written does not pass for audio. A decrease divides the rate by
//   kMostDown at most, and a measure below kLowMeasure of the one before
//   lowers it only once the next agrees, so one wrong measure costs little.
//   Measures come kMeasureMs apart.
// - It is raised only while the link keeps up (within kSettledMs), one
//   probe at a time, each lasting kProbeMs at least. Under the link's
//   latest measure (kCeiling of what it carried less what is not video), a
//   probe raises by a share that starts at kFirstStep and grows by
//   kStepGrowth with each probe the link kept up with: the least delay
//   grew by kProbeGrowthMs at most over the last kGrowthSpanMs (a backlog
//   that builds), once the encoder gave kProbeCarried of the rate probed or
//   the receiver took kMoreTaken of what it took before (an encoder that
//   takes its time to reach a higher rate has not tried the link yet; a
//   picture that needs fewer bits ends the probe as kept up with after
//   kProbeLongestMs, and no raise follows while the encoder does not fill
//   the rate it has). At that measure, a probe goes well above it
//   (kAboveStep, of the rate and of the link's measures), no sooner than
//   kRetryMs after a decrease, and is kept up with only once the link
//   carried more bytes since it began than the mean of its measures says,
//   beyond a burst of kBurstMs: the link got faster, and its measures no
//   longer hold raises back; within kAboveLongestMs, else it ends. A delay
//   beyond kSettledMs, or a least delay that grows while the link holds
//   the backlog, ends any probe at once, back at the rate the link last
//   kept up with (no higher than under its measure), before any frame is
//   late enough to be dropped, and no probe follows for kRetryMs: a steady
//   link is probed now and then, not overrun. The link holds the backlog
//   when the kernel had something to send at every look over the span the
//   growth is read from (as above), the latest look just now: a delay that grows
//   while the kernel runs dry is the sender's own (a loaded machine held
//   it up), which no lower rate shortens.
// - The link's measure is kept: measuredLink() is what the link took at its
//   latest measure, and fitBitRate() the video rate kFit of it gives, once
//   two measures in a row agreed within kSettledRatio (a stream asked for at
//   that rate keeps up with the link), or the link kept up with the rate
//   fitted to one measure for kRetryMs.
// - Each change is returned once, for the log.
//
// Not guaranteed: a rate for an output whose receiver is not measured (a
// udp:// output hands its packets to its protocol at once): the caller
// updates the rule only with a measured delay. A link that gets
// faster is found by the probes alone, since a stream below the link tells
// nothing of what more it could carry: after kRetryMs at most, a probe
// above its measure, then a doubling a second or so while the link keeps
// up. An encoder that never gives more than the link's measures (a still
// picture) shows no faster link, and its rate stays under that measure.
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

  // Within this of real time the link keeps up; beyond it the stream waits
  // for the link, which then carries all it can.
  static constexpr int64_t kSettledMs = 250;
  // How long the stream must have been held back before the rate the
  // receiver took is a measure of the link, and the least time between two
  // decreases.
  static constexpr int64_t kMeasureMs = 1000;
  // The share of the link's rate (less what is not video) the video is
  // lowered to.
  static constexpr double kFit = 0.85;
  // A decrease divides the rate by this much at most.
  static constexpr uint64_t kMostDown = 4;
  // A raise is a probe of this long; the link kept up with it when the
  // least delay grew by no more than kProbeGrowthMs.
  static constexpr int64_t kProbeMs = 1000;
  static constexpr int64_t kProbeGrowthMs = 40;
  // The least delay a probe's growth is read from: over this span.
  static constexpr int64_t kGrowthSpanMs = 250;
  // A probe has tried the link once the encoder gave this share of the
  // rate probed over its last second; one the encoder never fills ends as
  // kept up with after kProbeLongestMs, and no raise follows while the
  // encoder does not fill the rate it has.
  static constexpr double kProbeCarried = 0.6;
  static constexpr int64_t kProbeLongestMs = 3000;
  // The first probe after a change raises the rate by this share of it;
  // each probe the link keeps up with multiplies the share by kStepGrowth,
  // to kMostUp at most.
  static constexpr double kFirstStep = 0.1;
  static constexpr double kStepGrowth = 3;
  static constexpr double kMostUp = 1.0;
  // After a decrease, raises stay under kCeiling of the link's measure for
  // this long at least; after a probe the link could not keep up with, no
  // raise comes for this long.
  static constexpr int64_t kRetryMs = 5000;
  static constexpr double kCeiling = 0.95;
  // A probe above the link's measure raises the rate by this factor, to
  // this factor of the link's measures less what is not video at least.
  static constexpr double kAboveStep = 2;
  // A probe above the link's measure is kept up with once the receiver took
  // more since it began than the link carries at that measure and a burst
  // of kBurstMs; one under it once the receiver took kMoreTaken of what it
  // took before, or the encoder gave kProbeCarried of the rate probed.
  static constexpr int64_t kBurstMs = 500;
  // How long a probe above the link's measure has to show it.
  static constexpr int64_t kAboveLongestMs = 4000;
  static constexpr double kMoreTaken = 1.1;
  // Two measures in a row within this ratio of each other: the link's rate
  // is known (fitBitRate).
  static constexpr double kSettledRatio = 1.25;
  // A measure below this share of the one before needs the next one to
  // agree before it lowers the rate.
  static constexpr double kLowMeasure = 0.75;

  // What Update changed: the video bit rate from `from` to `to` (bit/s);
  // when lowered, `linkBytesPerSecond` the link's measured rate and
  // `otherBytesPerSecond` what of it was not video. `changed` false:
  // nothing.
  struct Change {
    bool changed = false;
    uint64_t from = 0, to = 0;
    double linkBytesPerSecond = 0, otherBytesPerSecond = 0;
  };

  // A new output whose video is asked for at `askedVideoBps`.
  void Start(uint64_t askedVideoBps, Clock::time_point now);
  // What the receiver has taken in all at `now`.
  void Sample(Clock::time_point now, uint64_t accepted);
  // Bytes a second the receiver took over about the last second, and over
  // about the last half second; 0 while not known.
  double RecentRate() const;
  double LatestRate() const;
  // What the send buffer sees at a turn of its rule.
  struct Seen {
    // How far behind the stream is (as its receiver sees it, less the
    // path's round trip).
    int64_t delayMs = 0;
    // What the link carries that is not video, and the video the encoder
    // gave over the last second of the stream (bytes a second).
    double otherBytesPerSecond = 0, videoBytesPerSecond = 0;
    // The kernel has had something to send at every look since then, or
    // was found empty only briefly (SendBuffer::kDryMs), so the link had
    // all it could carry.
    Clock::time_point busySince{};
    // The kernel was looked at just now, so busySince holds up to now (a
    // turn of the sender's); else the last look may be as old as a
    // loaded machine held the sender up.
    bool looked = false;
  };
  // Lowers or raises the video bit rate by the rules above.
  Change Update(Clock::time_point now, const Seen& seen);
  // The video bit rate the encoder is to work at (bit/s).
  uint64_t videoBitRate() const { return videoBps_; }
  // The least the video is lowered to: a 50th of the mux's own, and no less
  // than kFloorBps (or the mux's own when that is less).
  uint64_t Floor() const;
  // What the link took at its latest measure (bytes a second), 0 while it
  // was never measured.
  double measuredLink() const { return measuredLink_; }
  // The video bit rate that fits the link (bit/s), once its measure
  // settled; 0 until then.
  uint64_t fitBitRate() const { return fitBps_; }

 private:
  static constexpr uint64_t kFloorBps = 16000;
  // What the receiver took per second between two samples.
  double RateBetween(size_t from, size_t to) const;
  // The rate over the samples of the last `spanMs` (a quarter second of
  // them at least).
  double RateOver(int64_t spanMs) const;
  Change Lower(Clock::time_point now, double otherBytesPerSecond);
  // Ends a probe the link did not keep up with: back to what it kept up
  // with.
  Change BackOff(Clock::time_point now, double otherBytesPerSecond);
  // The highest a raise goes under the link's measure (bit/s): kCeiling of
  // what it carried less what is not video; the mux's own while none holds.
  uint64_t Ceiling(double otherBytesPerSecond) const;
  // The mean of the link's measures since it last showed more (bytes a
  // second).
  double MeanMeasure() const;
  Change Raise(Clock::time_point now, double otherBytesPerSecond);
  // The least delay over the `spanMs` before `at`.
  int64_t LeastDelay(Clock::time_point at, int64_t spanMs) const;
  struct Taken {
    Clock::time_point at;
    uint64_t accepted;
  };
  struct Delay {
    Clock::time_point at;
    int64_t ms;
  };

  uint64_t askedBps_ = 0;
  uint64_t videoBps_ = 0;
  Clock::time_point lastChange_{};
  bool held_ = false;  // the stream waits for the link (delay over kSettledMs)
  Clock::time_point heldSince_{};
  bool settled_ = false;
  Clock::time_point settledSince_{};
  // The rate the link last kept up with; the link's measure raises stay
  // under (bytes a second, 0: none); no probe before probeAfter_, none
  // above that measure before aboveAfter_.
  uint64_t goodBps_ = 0;
  double linkCeiling_ = 0;
  // The link's measures since it last showed more (bytes a second, summed):
  // their mean is what a probe above its measure must beat.
  double linkSum_ = 0;
  int linkMeasures_ = 0;
  Clock::time_point probeAfter_{}, aboveAfter_{};
  // The probe under way: since when, the least delay and the receiver's
  // intake before it, whether it goes above the link's measure; the share
  // of the next raise; the last probe was kept up with while the encoder
  // was still reaching its rate.
  bool probing_ = false;
  Clock::time_point probeSince_{};
  int64_t probeBaseMs_ = 0;
  double probeIntake_ = 0;
  uint64_t probeAccepted_ = 0;
  bool probeAbove_ = false;
  double step_ = kFirstStep;
  bool rampOn_ = false;
  // The link's latest measure and when it was taken; the video rate that
  // fits it once settled, and the one of a measure not settled yet.
  double measuredLink_ = 0;
  Clock::time_point measuredAt_{};
  uint64_t fitBps_ = 0;
  uint64_t pendingFitBps_ = 0;
  bool lowSeen_ = false;  // the latest measure was far below the one before
  // The samples of about the last second, oldest first (two at least, once
  // two came), and the delays of about the last second.
  std::deque<Taken> taken_;
  std::deque<Delay> delays_;
};

}  // namespace mediaengine
