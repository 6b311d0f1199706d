#include "FrameClock.h"

namespace mediaengine {

void FrameClock::Start(uint32_t fps) {
  fps_ = fps > 0 ? fps : 1;
  lastTick_ = -1;
  lastKeyTick_ = -1;
  lastMs_ = -1;
}

FrameClock::Slot FrameClock::Place(int64_t ms) {
  Slot slot;
  slot.tick = ms < 0 ? 0 : (ms * fps_ + 500) / 1000;
  if (slot.tick <= lastTick_) slot.tick = lastTick_ + 1;
  lastTick_ = slot.tick;
  slot.ms = slot.tick * 1000 / fps_;
  lastMs_ = slot.ms;
  slot.key = lastKeyTick_ < 0 || slot.tick - lastKeyTick_ >= 2 * fps_;
  if (slot.key) lastKeyTick_ = slot.tick;
  return slot;
}

}  // namespace mediaengine
