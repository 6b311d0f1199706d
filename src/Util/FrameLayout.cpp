/*
 * Decides where a frame goes in a W × H canvas from its sizes alone, then does the byte work for
 * that plan. PlanFrame validates both sizes and picks one of four paths. ClearBands then zeroes
 * everything outside the plan's rectangle, and CopyIntoCanvas fills it row by row. Nothing here
 * keeps state between calls.
 */
#include "Util/FrameLayout.h"

#include <cstring>

namespace vornic {
namespace frame {

namespace {

bool SideValid(uint32_t side) { return side != 0 && side <= kMaxFrameSide; }

}  // namespace

bool FrameSizeValid(uint32_t width, uint32_t height, uint32_t stride) {
  if (!SideValid(width) || !SideValid(height)) return false;
  // The 64-bit product keeps width × 4 from wrapping. The INT32_MAX bound keeps the stride usable
  // as an int row step.
  if (static_cast<uint64_t>(stride) < static_cast<uint64_t>(width) * 4 || stride > INT32_MAX) return false;
  return static_cast<uint64_t>(stride) * height <= UINT32_MAX;
}

FramePlan PlanFrame(uint32_t w, uint32_t h, uint32_t stride, uint32_t W, uint32_t H) {
  FramePlan plan;
  if (!SideValid(W) || !SideValid(H) || !FrameSizeValid(w, h, stride)) return plan;
  // Direct needs rows packed exactly. W × 4 is at most 65,536, so it cannot wrap.
  if (w == W && h == H && stride == W * 4) {
    plan.path = FramePath::kDirect;
    plan.width = W;
    plan.height = H;
    return plan;
  }
  // An 800 × 600 frame in a 1920 × 1080 canvas gives left 560 and top 240.
  if (w <= W && h <= H) {
    plan.path = FramePath::kCentre;
    plan.width = w;
    plan.height = h;
    plan.left = (W - w) / 2;
    plan.top = (H - h) / 2;
    return plan;
  }
  // Aspect ratios are compared by cross-multiplying. For 3840 × 1600 into 1920 × 1080: wH is
  // 4,147,200 and Wh is 3,072,000, so tw is 1920, th is 800 and top is 140.
  const uint64_t wH = static_cast<uint64_t>(w) * H;
  const uint64_t Wh = static_cast<uint64_t>(W) * h;
  uint64_t tw = 0, th = 0;
  if (wH >= Wh) {  // at least as wide as the canvas: bands above and below
    tw = W;
    th = Wh / w;
  } else {  // taller: bands left and right
    th = H;
    tw = wH / h;
  }
  // A very thin frame can round a side down to 0; it is then dropped.
  if (tw == 0 || th == 0) return plan;
  plan.path = FramePath::kScale;
  plan.width = static_cast<uint32_t>(tw);
  plan.height = static_cast<uint32_t>(th);
  plan.left = (W - plan.width) / 2;
  plan.top = (H - plan.height) / 2;
  return plan;
}

bool ContentWithin(const FramePlan& inner, const FramePlan& outer) {
  if (inner.width == 0 || inner.height == 0) return true;
  return inner.left >= outer.left && inner.top >= outer.top &&
         uint64_t{inner.left} + inner.width <= uint64_t{outer.left} + outer.width &&
         uint64_t{inner.top} + inner.height <= uint64_t{outer.top} + outer.height;
}

void ClearBands(uint8_t* canvas, uint32_t W, uint32_t H, const FramePlan& plan) {
  const size_t row = static_cast<size_t>(W) * 4;
  memset(canvas, 0, row * plan.top);
  const uint32_t below = plan.top + plan.height;
  memset(canvas + row * below, 0, row * (H - below));
  const size_t leftBytes = static_cast<size_t>(plan.left) * 4;
  const size_t rightAt = static_cast<size_t>(plan.left + plan.width) * 4;
  // If the content spans every column, no row needs side clearing.
  if (leftBytes == 0 && rightAt == row) return;
  for (uint32_t r = plan.top; r < below; ++r) {
    uint8_t* line = canvas + row * r;
    memset(line, 0, leftBytes);
    memset(line + rightAt, 0, row - rightAt);
  }
}

// Copies plan.width × 4 bytes from each of plan.height source rows spaced stride apart.
void CopyIntoCanvas(uint8_t* canvas, uint32_t W, const FramePlan& plan, const uint8_t* data, uint32_t stride) {
  const size_t row = static_cast<size_t>(W) * 4;
  const size_t bytes = static_cast<size_t>(plan.width) * 4;
  uint8_t* to = canvas + row * plan.top + static_cast<size_t>(plan.left) * 4;
  for (uint32_t r = 0; r < plan.height; ++r) {
    memcpy(to + row * r, data + static_cast<size_t>(stride) * r, bytes);
  }
}

}  // namespace frame
}  // namespace vornic
