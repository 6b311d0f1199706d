#include "LinkRate.h"

#include <algorithm>

namespace mediaengine {
namespace {

using std::chrono::milliseconds;

int64_t Ms(LinkRate::Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The least span of samples a rate is read from.
constexpr int64_t kLeastSpanMs = 250;

}  // namespace

void LinkRate::Start(uint64_t askedVideoBps, Clock::time_point now) {
  *this = LinkRate();
  askedBps_ = askedVideoBps;
  videoBps_ = askedVideoBps;
  goodBps_ = askedVideoBps;
  lastChange_ = now;
}

uint64_t LinkRate::Floor() const { return std::min(askedBps_, std::max(askedBps_ / 50, kFloorBps)); }

void LinkRate::Sample(Clock::time_point now, uint64_t accepted) {
  // A measure already taken, handed again, tells nothing new.
  if (!taken_.empty() && now <= taken_.back().at) return;
  taken_.push_back({now, accepted});
  while (taken_.size() > 2 && now - taken_[1].at >= std::chrono::seconds(1)) taken_.pop_front();
}

double LinkRate::RateBetween(size_t from, size_t to) const {
  if (to <= from) return 0;
  const double seconds = std::chrono::duration<double>(taken_[to].at - taken_[from].at).count();
  const double plain = seconds > 0 && taken_[to].accepted >= taken_[from].accepted
                           ? static_cast<double>(taken_[to].accepted - taken_[from].accepted) / seconds
                           : 0.0;
  // A receiver behind a small window acknowledges in bursts: the rate is
  // read from the first rise of what it took to the last, whole bursts over
  // the time they took, not a burst more or less over the span.
  size_t first = from, last = from, rises = 0;
  for (size_t i = from + 1; i <= to; ++i) {
    if (taken_[i].accepted <= taken_[i - 1].accepted) continue;
    if (rises++ == 0) first = i;
    last = i;
  }
  if (rises < 2 || Ms(taken_[last].at - taken_[first].at) < kLeastSpanMs) return plain;
  const double bursts = static_cast<double>(taken_[last].accepted - taken_[first].accepted) /
                        std::chrono::duration<double>(taken_[last].at - taken_[first].at).count();
  // Nothing taken for longer than two bursts' time since the last one: the
  // link slowed or stopped, which the time since says.
  const auto gap = (taken_[last].at - taken_[first].at) / static_cast<int64_t>(rises - 1);
  if (taken_[to].at - taken_[last].at > 2 * gap) {
    const double since = std::chrono::duration<double>(taken_[to].at - taken_[first].at).count();
    return std::min(bursts, static_cast<double>(taken_[to].accepted - taken_[first].accepted) / since);
  }
  return bursts;
}

double LinkRate::RateOver(int64_t spanMs) const {
  if (taken_.size() < 2) return 0;
  const size_t last = taken_.size() - 1;
  size_t first = last;
  while (first > 0 && (Ms(taken_[last].at - taken_[first].at) < spanMs)) --first;
  if (Ms(taken_[last].at - taken_[first].at) < kLeastSpanMs) return 0;
  return RateBetween(first, last);
}

double LinkRate::RecentRate() const { return RateOver(1000); }

double LinkRate::LatestRate() const { return RateOver(500); }

int64_t LinkRate::LeastDelay(Clock::time_point at, int64_t spanMs) const {
  int64_t least = delays_.empty() ? 0 : delays_.back().ms;
  for (const Delay& d : delays_) {
    if (Ms(at - d.at) <= spanMs) least = std::min(least, d.ms);
  }
  return least;
}

LinkRate::Change LinkRate::Update(Clock::time_point now, const Seen& seen) {
  const int64_t delayMs = seen.delayMs;
  const double otherBytesPerSecond = seen.otherBytesPerSecond;
  delays_.push_back({now, delayMs});
  while (delays_.size() > 1 && now - delays_.front().at > std::chrono::seconds(1)) delays_.pop_front();
  if (delayMs > kSettledMs) {
    settled_ = false;
    // A probe the link cannot keep up with ends before the backlog it
    // builds makes anything late.
    if (probing_) return BackOff(now, otherBytesPerSecond);
    if (!held_) {
      held_ = true;
      heldSince_ = now;
    }
    // What the receiver took is the link's rate only when the stream was
    // held back for the whole of the samples' span (it took all it could);
    // and the span begins after the last change, so one measure lowers the
    // rate once.
    if (taken_.size() < 2 || taken_.front().at < std::max({heldSince_, lastChange_, seen.busySince}) ||
        Ms(now - heldSince_) < kMeasureMs || Ms(now - lastChange_) < kMeasureMs ||
        (measuredLink_ > 0 && Ms(now - measuredAt_) < kMeasureMs)) {
      return Change();
    }
    return Lower(now, otherBytesPerSecond);
  }
  held_ = false;
  if (!settled_) {
    settled_ = true;
    settledSince_ = now;
  }
  // A measure the link has kept up with since, for a while: it fits.
  if (pendingFitBps_ > 0 && settledSince_ >= measuredAt_ && Ms(now - settledSince_) >= kRetryMs) {
    fitBps_ = pendingFitBps_;
    pendingFitBps_ = 0;
  }
  // The encoder gives most of the rate it has: more would be used.
  const bool filled = seen.videoBytesPerSecond * 8 >= kProbeCarried * static_cast<double>(videoBps_);
  if (probing_) {
    // A backlog that builds in the link raises the least delay, however the
    // frames' sizes make it vary (a key frame on a slow link raises it too,
    // and ends a probe that such a link could not carry anyway); and it
    // keeps the kernel busy all along. A delay that grew while the kernel
    // ran dry waited for the sender, not for the link.
    const bool linkHeld = seen.looked && Ms(now - seen.busySince) >= kGrowthSpanMs;
    if (linkHeld && Ms(now - probeSince_) >= kGrowthSpanMs &&
        LeastDelay(now, kGrowthSpanMs) - probeBaseMs_ > kProbeGrowthMs) {
      return BackOff(now, otherBytesPerSecond);
    }
    const int64_t since = Ms(now - probeSince_);
    if (since < kProbeMs) return Change();
    const double intake = RecentRate();
    if (probeAbove_) {
      // Above the link's measure, kept up with once the link carried more
      // bytes since the probe began than it could at its measures (their
      // mean), beyond what its buffers let through at once: it got faster,
      // and its measure no longer holds raises back.
      const double seconds = std::chrono::duration<double>(taken_.back().at - probeSince_).count();
      const double carried = static_cast<double>(taken_.back().accepted - probeAccepted_);
      if (carried <= MeanMeasure() * (seconds + static_cast<double>(kBurstMs) / 1000)) {
        return since < kAboveLongestMs ? Change() : BackOff(now, otherBytesPerSecond);
      }
      linkCeiling_ = 0;
      linkSum_ = 0;
      linkMeasures_ = 0;
      step_ = kMostUp;
      rampOn_ = true;
    } else {
      // Tried once the encoder gave about the rate probed, or the link
      // carried clearly more than before it (an encoder that takes its time
      // to reach a higher rate is on its way).
      const bool more = probeIntake_ > 0 && intake >= probeIntake_ * kMoreTaken;
      if (!filled && !more && since < kProbeLongestMs) return Change();
      rampOn_ = more && !filled;
      // A picture that needs fewer bits than it is given says nothing of
      // the link: the rate is kept, not raised further for it.
      if (filled || more) step_ = std::min(step_ * kStepGrowth, kMostUp);
    }
    probing_ = false;
    goodBps_ = videoBps_;
  }
  if (!filled && !rampOn_) return Change();
  if (Ms(now - std::max(settledSince_, lastChange_)) < kProbeMs) return Change();
  return Raise(now, seen.otherBytesPerSecond);
}

LinkRate::Change LinkRate::Lower(Clock::time_point now, double otherBytesPerSecond) {
  Change change;
  const double rate = RecentRate();
  if (rate <= 0) return change;
  // Taken steadily: each half of the span within a factor of two of the
  // other.
  const Taken& first = taken_.front();
  const Taken& last = taken_.back();
  size_t middle = 1;
  while (middle + 1 < taken_.size() && taken_[middle].at - first.at < (last.at - first.at) / 2) ++middle;
  const double early = RateBetween(0, middle), late = RateBetween(middle, taken_.size() - 1);
  if (std::min(early, late) * 2 < std::max(early, late)) return change;
  // The video gets a share of what the link carried less what is not
  // video, which stays whatever the video's rate.
  // A measure far below the one before stands only once the next one agrees
  // (a link that fell again does): one that caught the link idle (a sender
  // a loaded machine held up) lowers the rate no further than the one
  // before said.
  const bool unconfirmed = measuredLink_ > 0 && rate < measuredLink_ * kLowMeasure && !lowSeen_;
  lowSeen_ = measuredLink_ > 0 && rate < measuredLink_ * kLowMeasure;
  if (unconfirmed) {
    measuredAt_ = now;
    return change;
  }
  const double other = std::clamp(otherBytesPerSecond, 0.0, rate);
  const double carried = (rate - other) * 8;  // the video the link carried, bit/s
  const uint64_t fits = std::clamp(static_cast<uint64_t>(carried * kFit), Floor(), askedBps_);
  // The measure settles when the one before agreed with it.
  const bool agrees =
      measuredLink_ > 0 && std::max(rate, measuredLink_) <= std::min(rate, measuredLink_) * kSettledRatio;
  measuredLink_ = rate;
  measuredAt_ = now;
  if (agrees) {
    fitBps_ = fits;
    pendingFitBps_ = 0;
  } else {
    // The rate told to fit never exceeds what the latest measure gives.
    fitBps_ = std::min(fitBps_, fits);
    pendingFitBps_ = fits;
  }
  // Raises stay under the latest measure, and go above it only after a
  // while; and only once the link carried more than the mean of its
  // measures since it last showed more, so that one measure that caught it
  // low passes for no faster link.
  linkCeiling_ = rate;
  linkSum_ += rate;
  ++linkMeasures_;
  aboveAfter_ = now + milliseconds(kRetryMs);
  const uint64_t to = std::min(askedBps_, std::max(fits, videoBps_ / kMostDown));
  if (to >= videoBps_ * 95 / 100) return change;
  change = {true, videoBps_, to, rate, other};
  videoBps_ = to;
  goodBps_ = to;
  lastChange_ = now;
  probing_ = false;
  rampOn_ = false;
  step_ = kFirstStep;
  return change;
}

LinkRate::Change LinkRate::BackOff(Clock::time_point now, double otherBytesPerSecond) {
  // Back to what the link kept up with, and under its measure: an encoder
  // that gave less than its rate may have kept up with more than the link
  // carries.
  goodBps_ = std::min(goodBps_, Ceiling(otherBytesPerSecond));
  Change change = {true, videoBps_, goodBps_, 0, 0};
  probing_ = false;
  rampOn_ = false;
  videoBps_ = goodBps_;
  step_ = kFirstStep;
  lastChange_ = now;
  probeAfter_ = aboveAfter_ = now + milliseconds(kRetryMs);
  return change;
}

double LinkRate::MeanMeasure() const { return linkMeasures_ > 0 ? linkSum_ / linkMeasures_ : linkCeiling_; }

uint64_t LinkRate::Ceiling(double otherBytesPerSecond) const {
  if (linkCeiling_ <= 0) return askedBps_;
  const double under = (linkCeiling_ - otherBytesPerSecond) * 8 * kCeiling;
  return std::clamp(static_cast<uint64_t>(std::max(under, 0.0)), Floor(), askedBps_);
}

LinkRate::Change LinkRate::Raise(Clock::time_point now, double otherBytesPerSecond) {
  Change change;
  if (videoBps_ >= askedBps_ || now < probeAfter_) return change;
  // Under the link's measure: a step that grows while the link keeps up.
  // At it: a probe well above, so that the encoder, which gives less than
  // its rate, gives more than the link was measured to carry.
  const uint64_t ceiling = Ceiling(otherBytesPerSecond);
  uint64_t raised = 0;
  probeAbove_ = false;
  if (videoBps_ + videoBps_ / 50 < ceiling) {
    raised = std::min(ceiling, static_cast<uint64_t>(static_cast<double>(videoBps_) * (1 + step_)) + 1);
  } else if (now >= aboveAfter_) {
    // Enough above the link's measures that the encoder, which may give
    // less than its rate, gives the link more than they say it carries.
    const double beyond = (MeanMeasure() - otherBytesPerSecond) * 8 * kAboveStep;
    raised = std::min(askedBps_,
                      static_cast<uint64_t>(std::max(static_cast<double>(videoBps_) * kAboveStep, beyond)) + 1);
    probeAbove_ = true;
  }
  // A raise too small to tell apart is none.
  if (raised <= videoBps_ + videoBps_ / 50) return change;
  change = {true, videoBps_, raised, 0, 0};
  probeBaseMs_ = LeastDelay(now, kProbeMs / 2);
  probeIntake_ = RecentRate();
  probeAccepted_ = taken_.empty() ? 0 : taken_.back().accepted;
  probing_ = true;
  rampOn_ = false;
  probeSince_ = now;
  videoBps_ = raised;
  lastChange_ = now;
  return change;
}

}  // namespace mediaengine
