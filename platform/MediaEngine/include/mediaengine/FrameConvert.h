// The media engine's colour conversion: 32-bit BGRA frames (bytes blue,
// green, red, alpha in memory) to the YUV 4:2:0 planes the H.264 encoder
// takes (BT.601, limited range, each chroma sample the mean of a 2 × 2
// block), through libyuv's SIMD converter: about a millisecond for a
// 1920 × 1080 frame on one thread, so the conversion does not hold the
// encoder back.
//
// Stateless and safe on any thread (libyuv's processor detection runs once,
// the first time this is called). Alpha is ignored.
#pragma once

#include <cstdint>

struct AVFrame;

namespace mediaengine {

// Converts a frame of yuv's width and height with rows of stride bytes into
// yuv (an AV_PIX_FMT_YUV420P frame with its buffers). False, writing
// nothing, for a null argument, a frame that is not YUV 4:2:0, odd or
// non-positive sizes, or a stride shorter than a row.
bool ConvertBgraToYuv420(const uint8_t* bgra, int stride, AVFrame* yuv);

}  // namespace mediaengine
