#include "FrameClock.h"

#include <algorithm>
#include <limits>

namespace mediaengine {

void FrameClock::Start(uint32_t fps) {
  fps_ = fps > 0 ? fps : 1;
  lastTick_ = -1;
  lastKeyTick_ = -1;
  lastMs_ = -1;
  recent_.clear();
}

FrameClock::Slot FrameClock::Place(int64_t ms) {
  ms = std::min(std::max<int64_t>(ms, 0), kLatestMs);
  Slot slot;
  // The last tick that has begun by the end of the frame's millisecond (a
  // steady host's frames stamped in whole milliseconds, 33, 66, 100 at 30
  // fps, land on ticks 1, 2, 3). Not the nearest tick: a late frame rounded
  // up to the next tick would push the frames after it a tick ahead of their
  // times, and an early one among them would then be dropped. This way a
  // host at the stream's rate loses no frame to jitter of up to about a
  // frame interval, early or late.
  slot.tick = (ms + 1) * fps_ / 1000;
  if (slot.tick <= lastTick_) slot.tick = lastTick_ + 1;
  // How far ahead of the frame's own time its tick may be: one frame
  // interval, or kAtRateLeadMs (two intervals at least) while the host keeps
  // to about the stream's rate, that is while the frames offered over the
  // last second of frame times (this one counted) are at most those of the
  // stream's rate, plus two for jitter, plus as many as that lead holds. A
  // host at the stream's rate may so make up a stall with frames pushed
  // early, and keeps every frame when its first frame came late (the first
  // push also makes the scaler's context, so the later frames look early
  // against it, and the host pushes the frames it owes at once). A faster
  // host soon has more frames in its last second than that, and the stream
  // then stays within one interval of its frames' times. Any further ahead
  // and the stream would run ahead of real time, so the frame is dropped.
  const int64_t atRateLead = std::max<int64_t>(2000, kAtRateLeadMs * fps_);
  const size_t mostAtRate = static_cast<size_t>(fps_ + 2 + (atRateLead + 999) / 1000);
  while (!recent_.empty() && (recent_.front() <= ms - 1000 || recent_.size() > mostAtRate)) recent_.pop_front();
  recent_.push_back(ms);
  const int64_t leadMilliTicks = recent_.size() <= mostAtRate ? atRateLead : 1000;
  if (slot.tick * 1000 > ms * fps_ + leadMilliTicks) return slot;
  slot.placed = true;
  lastTick_ = slot.tick;
  slot.ms = slot.tick * 1000 / fps_;
  lastMs_ = slot.ms;
  // A key frame once 2 s of ticks have passed since the last one, so that no
  // frame is 2 s or more after the key frame before it. A frame whose own
  // time is within half a tick of that point counts as there, although it
  // took the tick before: a host slower than the stream, with frames a
  // little early, then gets its key frame there, not a whole gap of its own
  // later.
  const int64_t nearest = (ms * fps_ + 500) / 1000;
  slot.key = lastKeyTick_ < 0 || std::max(slot.tick, nearest) - lastKeyTick_ >= 2 * fps_;
  if (slot.key) lastKeyTick_ = slot.tick;
  return slot;
}

FrameClock::Slot FrameClock::PlaceRepeat(int64_t nowMs) {
  Slot slot;
  if (lastTick_ < 0) return slot;
  slot.placed = true;
  slot.tick = lastTick_ + 1;
  nowMs = std::min(nowMs, kLatestMs);
  if (nowMs - RepeatDueMs() > kRepeatLateMs) {
    // The latest tick whose successor has begun by nowMs: due by then, and a
    // frame stamped at nowMs still takes a tick of its own after it.
    const int64_t latest = (nowMs + 1) * fps_ / 1000 - 1;
    if (latest > slot.tick) {
      slot.skipped = latest - slot.tick;
      slot.tick = latest;
    }
  }
  slot.ms = slot.tick * 1000 / fps_;
  slot.key = slot.tick - lastKeyTick_ >= 2 * fps_;
  if (slot.key) lastKeyTick_ = slot.tick;
  lastTick_ = slot.tick;
  lastMs_ = slot.ms;
  return slot;
}

int64_t FrameClock::RepeatDueMs() const {
  if (lastTick_ < 0) return std::numeric_limits<int64_t>::max();
  // The first whole millisecond m that Place puts on tick lastTick_ + 2 or
  // later: (m + 1) * fps / 1000 >= lastTick_ + 2.
  return ((lastTick_ + 2) * 1000 + fps_ - 1) / fps_ - 1;
}

int64_t StampPace::Paced(int64_t stampMs, int64_t pushedMs) {
  const int64_t raw = std::max<int64_t>(stampMs, 0);
  // Where the stamp belongs at the pace of the pushes. Only more than
  // kLeapMs beyond both that and the stream time at its push is a leap: a
  // frame pushed late (its host held between reading the stream time and
  // pushing) leaves the stamps after it, which have caught up with the
  // stream time again, no leap. A leap is held back to the pace, not to the
  // push: on a timeline of the caller's own that runs behind real time, the
  // frames after it go on from where their own stamps are.
  const int64_t due = lastMs_ + std::max<int64_t>(pushedMs - lastPushedMs_, 0);
  const int64_t leapFrom = std::max(due, pushedMs) + kLeapMs;
  int64_t ms = raw - heldBack_;  // both within 0..INT64_MAX: no overflow
  // A leap ahead is held back to the pace; a stamp that comes back after
  // one (a caller on the engine's clock after a single wild stamp) is let
  // back, as far as what was held back goes.
  if (ms > leapFrom || (heldBack_ > 0 && ms < due - kLeapMs)) {
    heldBack_ = raw > due ? raw - due : 0;
    ms = raw - heldBack_;
  }
  lastMs_ = std::max<int64_t>(ms, 0);
  lastPushedMs_ = std::max(pushedMs, lastPushedMs_);
  return lastMs_;
}

}  // namespace mediaengine
