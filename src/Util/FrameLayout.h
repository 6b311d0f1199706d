// Where a game frame goes in the mux-sized canvas, decided from its size
// alone, and the two byte operations of the canvas path that need no scaler:
// clearing the bands around the content and copying a frame that fits.
//
// Guarantees:
// - PlanFrame reads no pixel. Every product is computed in 64 bits; a frame
//   whose width or height is 0 or above kMaxFrameSide, whose stride is below
//   width × 4 or above INT32_MAX (the scaler's row step is an int), or
//   whose bytes (stride × height) do not fit in 32 bits is
//   planned as kDrop, and so is every frame while the mux size is 0 or above
//   the limit, and a scaled frame whose fitted width or height rounds to 0.
// - For any other plan the content rectangle lies inside the canvas, so
//   ClearBands and CopyCentred touch only the canvas's W × H × 4 bytes and
//   the frame's rows (stride × (h − 1) + w × 4 bytes).
//
// Not guaranteed: nothing here is locked or keeps state; callers serialise
// their own canvas.
#pragma once

#include <cstdint>

namespace vornic {
namespace frame {

// The largest width or height a frame or a mux may have.
inline constexpr uint32_t kMaxFrameSide = 16384;

enum class FramePath {
  kDrop,    // the frame is not read
  kDirect,  // the frame is the mux size with rows of exactly width × 4 bytes
  kCentre,  // copied unscaled into the middle of the canvas
  kScale,   // scaled down to the content rectangle, aspect ratio kept
};

struct FramePlan {
  FramePath path = FramePath::kDrop;
  // The content rectangle in the canvas, in pixels.
  uint32_t left = 0, top = 0, width = 0, height = 0;
};

// True when a frame of this size can be read safely: 1..kMaxFrameSide on
// each side, width × 4 ≤ stride ≤ INT32_MAX, stride × height within 32
// bits.
bool FrameSizeValid(uint32_t width, uint32_t height, uint32_t stride);

// The plan for a frame (w, h, stride) in a canvas of W × H pixels.
FramePlan PlanFrame(uint32_t w, uint32_t h, uint32_t stride, uint32_t W, uint32_t H);

// True when the content rectangle of inner lies within that of outer (an
// empty inner lies within every rectangle), so that every canvas byte
// outside outer's rectangle is outside inner's too.
bool ContentWithin(const FramePlan& inner, const FramePlan& outer);

// Sets to zero every canvas byte outside the plan's content rectangle.
void ClearBands(uint8_t* canvas, uint32_t W, uint32_t H, const FramePlan& plan);

// Copies the plan's width × height pixels of the frame, row by row, to the
// content rectangle (rows of W × 4 bytes in the canvas).
void CopyIntoCanvas(uint8_t* canvas, uint32_t W, const FramePlan& plan, const uint8_t* data, uint32_t stride);

}  // namespace frame
}  // namespace vornic
