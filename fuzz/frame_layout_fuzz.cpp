// Game-frame sizes from the host: any width, height and stride against any
// mux size, planned and, when the plan says so, composed into a canvas of
// exactly the mux size from a frame buffer of exactly its rows.
//
// Input: five little-endian u32 (width, height, stride, mux width, mux
// height), then the frame's bytes. Sizes are taken as they come, so the
// checks meet zeros, huge values and overflowing products; buffers are made
// only for small sizes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Util/FrameLayout.h"

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornic::frame;
  if (size < 20) return 0;
  const uint32_t w = U32(data), h = U32(data + 4), stride = U32(data + 8);
  const uint32_t W = U32(data + 12), H = U32(data + 16);
  const FramePlan plan = PlanFrame(w, h, stride, W, H);
  if (plan.path == FramePath::kDrop) return 0;
  // Whatever is not dropped was a readable frame and fits the canvas.
  if (!FrameSizeValid(w, h, stride) || W == 0 || H == 0 || W > kMaxFrameSide || H > kMaxFrameSide) __builtin_trap();
  if (plan.width == 0 || plan.height == 0 || uint64_t{plan.left} + plan.width > W ||
      uint64_t{plan.top} + plan.height > H) {
    __builtin_trap();
  }
  if (plan.path == FramePath::kDirect) {
    if (w != W || h != H || stride != W * 4) __builtin_trap();
    return 0;
  }
  if (plan.path == FramePath::kCentre && (plan.width != w || plan.height != h)) __builtin_trap();
  const uint64_t canvasBytes = uint64_t{W} * H * 4;
  const uint64_t frameBytes = uint64_t{stride} * (h - 1) + uint64_t{w} * 4;
  if (canvasBytes > (1u << 22) || frameBytes > (1u << 22)) return 0;
  std::vector<uint8_t> canvas(canvasBytes, 0xAB);
  ClearBands(canvas.data(), W, H, plan);
  if (plan.path == FramePath::kCentre) {
    std::vector<uint8_t> frame(frameBytes, 0);
    memcpy(frame.data(), data + 20, std::min<size_t>(size - 20, frame.size()));
    CopyIntoCanvas(canvas.data(), W, plan, frame.data(), stride);
  }
  return 0;
}
