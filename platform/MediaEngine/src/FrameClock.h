// The stream's frame clock: places each frame of a mux on a tick of 1/fps
// from the mux's first frame, so that the stream's time follows the time the
// frames were pushed, and says which frames are key frames.
//
// Guarantees:
// - Ticks only go forward: each placed frame gets a tick later than the one
//   before, so timestamps never repeat or go back.
// - The stream's time follows the frames' own times: a frame takes the last
//   tick that has begun by its time, or when that one is taken the next free
//   one, as long as that tick is at most one frame interval ahead of the
//   frame's time; while the host keeps to about the stream's rate (over the
//   last second of frame times, at most the stream's rate of frames plus
//   two, plus those kAtRateLeadMs holds), at most kAtRateLeadMs (two
//   intervals at least). A frame that would run further
//   ahead (the host pushes faster than the stream's rate) is not placed: it
//   is dropped, never given a later time. So frames pushed for N seconds at
//   any rate faster than the stream's give N seconds of stream, within a
//   frame interval; a host at the stream's rate whose frames come up to a
//   frame interval early or late, that makes up a stall with frames pushed
//   early, or whose first frame came late (all later ones then look early
//   against it), loses none, and its stream may run up to kAtRateLeadMs
//   ahead of its frames' times; a slower host leaves ticks empty, and its
//   frames keep their times.
// - The last frame may be placed again at the next free tick (PlaceRepeat),
//   never before the first frame. A repeat is due once the tick after that
//   one has begun (RepeatDueMs): a frame stamped from then on takes a later
//   tick by its own time, so repeats placed when due never move a frame
//   ahead of its time. Repeats do not count as frames the host offered.
// - A placed frame is a key frame when it is the first, or when 2 s of ticks
//   have passed since the last key frame (or its own time is within half a
//   tick of that): no frame is 2 s of stream time or more after the key
//   frame before it, however slowly frames come.
//
// Not thread-safe: one thread at a time (the writer's, the engine's worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace mediaengine {

class FrameClock {
 public:
  // How far ahead of its frames' times the stream may run while the host
  // keeps to about its rate (two frame intervals at least).
  static constexpr int64_t kAtRateLeadMs = 150;

  // Where a frame goes on the clock.
  struct Slot {
    bool placed = false;  // false: the frame would run ahead of the clock
    int64_t tick = 0;
    int64_t ms = 0;  // the tick's time in milliseconds of stream time
    bool key = false;
  };

  // Starts over for a mux of `fps` frames a second (fps > 0): no frame yet.
  void Start(uint32_t fps);
  // Places a frame stamped `ms` milliseconds after the mux's first frame (a
  // negative time counts as 0). Whole milliseconds, as the engine's stream
  // time gives them: the frame's moment lies within the millisecond.
  Slot Place(int64_t ms);
  // Places the last frame again at the next free tick, a key frame under
  // the same 2 s rule. Only once a frame has been placed.
  Slot PlaceRepeat();
  // The stream time (milliseconds) from which the last frame is due again
  // at the next free tick: when the tick after that one begins. INT64_MAX
  // before the first frame.
  int64_t RepeatDueMs() const;
  // The time of the last frame placed, -1 before the first.
  int64_t lastMs() const { return lastMs_; }

 private:
  int64_t fps_ = 1;
  int64_t lastTick_ = -1;
  int64_t lastKeyTick_ = -1;
  int64_t lastMs_ = -1;
  // The times of the frames offered over the last second (placed or not),
  // one more at most than a host at about the stream's rate offers: enough
  // to tell a faster one.
  std::deque<int64_t> recent_;
};

}  // namespace mediaengine
