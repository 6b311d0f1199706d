#include "LinkRate.h"

#include <algorithm>

namespace mediaengine {
namespace {

using std::chrono::milliseconds;

int64_t Ms(LinkRate::Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

void LinkRate::Start(uint64_t askedVideoBps, Clock::time_point now) {
  askedBps_ = askedVideoBps;
  videoBps_ = askedVideoBps;
  lastChange_ = now;
  ceilingBps_ = askedVideoBps;
  ceilingUntil_ = now;
  behind_ = false;
  settled_ = false;
  taken_.clear();
}

uint64_t LinkRate::Floor() const { return std::min(askedBps_, std::max(askedBps_ / 50, kFloorBps)); }

void LinkRate::Sample(Clock::time_point now, uint64_t accepted, uint64_t videoWritten) {
  taken_.push_back({now, accepted, videoWritten});
  while (taken_.size() > 2 && now - taken_[1].at >= std::chrono::seconds(1)) taken_.pop_front();
}

double LinkRate::RateBetween(size_t from, size_t to) const {
  const Taken& first = taken_[from];
  const Taken& last = taken_[to];
  const double seconds = std::chrono::duration<double>(last.at - first.at).count();
  if (seconds <= 0 || last.accepted < first.accepted) return 0;
  return static_cast<double>(last.accepted - first.accepted) / seconds;
}

double LinkRate::RecentRate() const {
  if (taken_.size() < 2 || taken_.back().at - taken_.front().at < std::chrono::milliseconds(250)) return 0;
  return RateBetween(0, taken_.size() - 1);
}

LinkRate::Change LinkRate::Update(Clock::time_point now, int64_t delayMs) {
  Change change;
  if (delayMs > kBehindMs) {
    settled_ = false;
    if (!behind_) {
      behind_ = true;
      behindSince_ = now;
    }
    // What the receiver took is the link's rate only when the stream was
    // behind for the whole of the samples' span (it took all it could); and
    // the span begins after the last change, so one measure lowers the rate
    // once.
    if (taken_.size() < 2 || taken_.front().at < std::max(behindSince_, lastChange_) ||
        Ms(now - behindSince_) < kMeasureMs || Ms(now - lastChange_) < kMeasureMs) {
      return change;
    }
    const Taken& first = taken_.front();
    const Taken& last = taken_.back();
    const double rate = RecentRate();
    if (rate <= 0) return change;
    // Taken steadily: each half of the span within a factor of two of the
    // other.
    size_t middle = 1;
    while (middle + 1 < taken_.size() && taken_[middle].at - first.at < (last.at - first.at) / 2) ++middle;
    const double early = RateBetween(0, middle), late = RateBetween(middle, taken_.size() - 1);
    if (std::min(early, late) * 2 < std::max(early, late)) return change;
    // What the link carried that was not video (audio, the container's and
    // the protocol's own bytes) stays whatever the video's rate: the video
    // gets a share of the rest.
    const double seconds = std::chrono::duration<double>(last.at - first.at).count();
    const double video = static_cast<double>(last.videoWritten - first.videoWritten) / seconds;
    const double other = std::clamp(rate - video, 0.0, rate);
    const double carried = (rate - other) * 8;  // the video the link carried, bit/s
    const uint64_t fit = std::clamp(std::max(static_cast<uint64_t>(carried * kFit), videoBps_ / kMostDown), Floor(),
                                    askedBps_);
    if (fit >= videoBps_ * 95 / 100) return change;
    change = {true, videoBps_, fit, rate};
    videoBps_ = fit;
    lastChange_ = now;
    ceilingBps_ = std::max(fit, static_cast<uint64_t>(carried * kCeiling));
    ceilingUntil_ = now + milliseconds(kCeilingMs);
    return change;
  }
  behind_ = false;
  if (delayMs > kSettledMs) {
    settled_ = false;
    return change;
  }
  if (!settled_) {
    settled_ = true;
    settledSince_ = now;
  }
  if (videoBps_ >= askedBps_ || Ms(now - std::max(settledSince_, lastChange_)) < kRaiseEveryMs) return change;
  uint64_t raised = std::min(askedBps_, static_cast<uint64_t>(static_cast<double>(videoBps_) * kRaise) + 1);
  if (now < ceilingUntil_) raised = std::min(raised, ceilingBps_);
  if (raised <= videoBps_) return change;
  change = {true, videoBps_, raised, 0};
  videoBps_ = raised;
  lastChange_ = now;
  return change;
}

}  // namespace mediaengine
