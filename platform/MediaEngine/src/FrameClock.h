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
//   Repeats keep real time: one placed more than kRepeatLateMs after it was
//   due (an encoder slower than the stream's rate, a machine that held the
//   engine up) takes the latest tick due by then instead, the ticks between
//   left empty (counted in the slot), so the stream never falls more than
//   about a second behind real time through a pause, and the host's next
//   frame leaves no longer gap than that.
// - A placed frame is a key frame when it is the first, or when 2 s of ticks
//   have passed since the last key frame (or its own time is within half a
//   tick of that): no frame is 2 s of stream time or more after the key
//   frame before it, however slowly frames come. A frame made a key frame
//   for another reason (MarkKey) counts as the last key frame.
// - No time overflows: times beyond kLatestMs (centuries of stream) count as
//   kLatestMs.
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
  // The latest time a frame is placed at: far beyond any stream, and small
  // enough that ticks and milliseconds times any frame rate the engine
  // takes fit in 64 bits.
  static constexpr int64_t kLatestMs = int64_t{1} << 42;
  // How late a repeat may be before the ticks it is late for are skipped.
  static constexpr int64_t kRepeatLateMs = 1000;

  // Where a frame goes on the clock.
  struct Slot {
    bool placed = false;  // false: the frame would run ahead of the clock
    int64_t tick = 0;
    int64_t ms = 0;  // the tick's time in milliseconds of stream time
    bool key = false;
    int64_t skipped = 0;  // a repeat: ticks passed over, too late to fill
  };

  // Starts over for a mux of `fps` frames a second (fps > 0): no frame yet.
  void Start(uint32_t fps);
  // Places a frame stamped `ms` milliseconds after the mux's first frame (a
  // negative time counts as 0). Whole milliseconds, as the engine's stream
  // time gives them: the frame's moment lies within the millisecond.
  Slot Place(int64_t ms);
  // Places the last frame again at the next free tick, a key frame under
  // the same 2 s rule; at `nowMs` of stream time more than kRepeatLateMs
  // past that tick's due time, at the latest tick due by nowMs instead.
  // Only once a frame has been placed.
  Slot PlaceRepeat(int64_t nowMs);
  // The frame placed at `tick` was made a key frame (the output asked for
  // one): the 2 s rule counts from there.
  void MarkKey(int64_t tick) { lastKeyTick_ = tick; }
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

// Keeps the host's own stamps to the stream's pace: a stamp may run ahead of
// the one before by the real time between their pushes and up to kLeapMs
// more, and up to kLeapMs ahead of the stream time at its own push however
// late the one before was; what lies beyond is a leap (a stamp far ahead,
// INT64_MAX included),
// and it is taken off that stamp and off every later one of the mux, until
// a stamp comes back behind the pace by more than kLeapMs (a caller on the
// engine's own clock after one wild stamp), which gives back what was held.
// So a stamp never opens a hole in the stream nor leaves the clock where no
// later frame can follow, while a caller that stamps its own timeline
// faster than real time (a file converted, a benchmark) keeps every stamp
// as it gave it.
//
// Not thread-safe: one thread at a time (the engine's worker).
class StampPace {
 public:
  static constexpr int64_t kLeapMs = 1000;

  // A new mux: the first frame is measured from stamp 0, pushed at 0.
  void Start() { *this = StampPace(); }
  // The stamp of a frame (at least 0) pushed `pushedMs` after the mux's
  // first frame, kept to the pace; the frames of a mux come in push order.
  int64_t Paced(int64_t stampMs, int64_t pushedMs);
  // Milliseconds taken off the stamps so far.
  int64_t heldBack() const { return heldBack_; }

 private:
  int64_t heldBack_ = 0;
  int64_t lastMs_ = 0;
  int64_t lastPushedMs_ = 0;
};

}  // namespace mediaengine
