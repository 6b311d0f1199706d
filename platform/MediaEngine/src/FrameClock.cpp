#include "FrameClock.h"

#include <algorithm>

namespace mediaengine {

void FrameClock::Start(uint32_t fps) {
  fps_ = fps > 0 ? fps : 1;
  lastTick_ = -1;
  lastKeyTick_ = -1;
  lastMs_ = -1;
  offered_ = 0;
}

FrameClock::Slot FrameClock::Place(int64_t ms) {
  if (ms < 0) ms = 0;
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
  // At most one frame interval ahead of the frame's own time (tick / fps <=
  // ms / 1000 + 1 / fps), or two while the host has pushed at most one frame
  // more than a host at the stream's rate would have by then (this frame
  // counted): a host that keeps to the stream's rate may make up a stall,
  // or a first frame that came late, with a frame pushed early, while a
  // faster host soon has more than that. Any further ahead and the stream
  // would run ahead of real time, so the frame is dropped.
  ++offered_;
  const int64_t allowed = offered_ * 1000 <= ms * fps_ + 2000 ? 2 : 1;
  if (slot.tick * 1000 > ms * fps_ + allowed * 1000) return slot;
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

}  // namespace mediaengine
