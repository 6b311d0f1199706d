#include "LinkRate.h"

#include <algorithm>

namespace mediaengine {
namespace {

int64_t Ms(LinkRate::Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

void LinkRate::Start(uint64_t askedVideoBps, Clock::time_point now) {
  askedBps_ = askedVideoBps;
  videoBps_ = askedVideoBps;
  lastChange_ = now;
  behind_ = false;
  settled_ = false;
  taken_.clear();
}

uint64_t LinkRate::Floor() const { return std::min(askedBps_, std::max(askedBps_ / 50, kFloorBps)); }

void LinkRate::Sample(Clock::time_point now, uint64_t accepted, uint64_t videoWritten) {
  taken_.push_back({now, accepted, videoWritten});
  while (taken_.size() > 2 && now - taken_[1].at >= std::chrono::seconds(1)) taken_.pop_front();
}

double LinkRate::RecentRate() const {
  if (taken_.size() < 2) return 0;
  const Taken& first = taken_.front();
  const Taken& last = taken_.back();
  const double seconds = std::chrono::duration<double>(last.at - first.at).count();
  if (seconds < 0.25 || last.accepted < first.accepted) return 0;
  return static_cast<double>(last.accepted - first.accepted) / seconds;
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
    // behind for the whole of the samples' span (it took all it could), and
    // the span shows the rate the encoder works at now.
    if (taken_.size() < 2 || taken_.front().at < std::max(behindSince_, lastChange_) ||
        Ms(now - behindSince_) < kMeasureMs || Ms(now - lastChange_) < kMeasureMs) {
      return change;
    }
    const Taken& first = taken_.front();
    const Taken& last = taken_.back();
    const double rate = RecentRate();
    if (rate <= 0) return change;
    // What the link carried that was not video (audio, the container's and
    // the protocol's own bytes) stays whatever the video's rate: the video
    // gets a share of the rest.
    const double seconds = std::chrono::duration<double>(last.at - first.at).count();
    const double video = static_cast<double>(last.videoWritten - first.videoWritten) / seconds;
    const double other = std::clamp(rate - video, 0.0, rate);
    const uint64_t fit = std::clamp(static_cast<uint64_t>((rate - other) * 8 * kFit), Floor(), askedBps_);
    if (fit >= videoBps_ * 95 / 100) return change;
    change = {true, videoBps_, fit, rate};
    videoBps_ = fit;
    lastChange_ = now;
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
  const uint64_t raised = std::min(askedBps_, static_cast<uint64_t>(static_cast<double>(videoBps_) * kRaise) + 1);
  change = {true, videoBps_, raised, 0};
  videoBps_ = raised;
  lastChange_ = now;
  return change;
}

}  // namespace mediaengine
