// The stream's frame clock: places each frame of a mux on a tick of 1/fps
// from the mux's first frame, and says which frames are key frames.
//
// Guarantees:
// - Ticks only go forward: each placed frame gets a tick later than the one
//   before, so timestamps never repeat or go back.
// - A frame's time is rounded to the nearest tick, so the frames of a steady
//   host land on consecutive ticks despite jitter; a frame whose tick is
//   already taken gets the next one.
// - A frame is a key frame when it is the first, or when 2 s of ticks have
//   passed since the last key frame: key frames at most 2 s of stream time
//   apart however slowly frames come.
//
// Not thread-safe: one thread at a time (the writer's, the engine's worker).
#pragma once

#include <cstdint>

namespace mediaengine {

class FrameClock {
 public:
  // Where a frame goes on the clock.
  struct Slot {
    int64_t tick = 0;
    int64_t ms = 0;  // the tick's time in milliseconds of stream time
    bool key = false;
  };

  // Starts over for a mux of `fps` frames a second (fps > 0): no frame yet.
  void Start(uint32_t fps);
  // Places a frame stamped `ms` milliseconds after the mux's first frame (a
  // negative time counts as 0).
  Slot Place(int64_t ms);
  // The time of the last frame placed, -1 before the first.
  int64_t lastMs() const { return lastMs_; }

 private:
  int64_t fps_ = 1;
  int64_t lastTick_ = -1;
  int64_t lastKeyTick_ = -1;
  int64_t lastMs_ = -1;
};

}  // namespace mediaengine
