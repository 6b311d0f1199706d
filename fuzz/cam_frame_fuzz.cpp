// Captured camera frames from a device: YUYV and motion-JPEG pictures of any
// content and length, converted to BGRA as the capture thread does.
//
// Input: byte 0 picks the form (even: YUYV, odd: MJPEG), byte 1 the width
// and byte 2 the height of the expected picture (1 to 64 each), byte 3 the
// extra bytes per YUYV row beyond the minimum; the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "camcapture/FrameConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool mjpeg = (data[0] & 1) != 0;
  const int width = 1 + data[1] % 64;
  const int height = 1 + data[2] % 64;
  const size_t extra = data[3];
  // The frame in a buffer of exactly its own length, so that a read past
  // its end is caught.
  const std::vector<uint8_t> frame(data + 4, data + size);

  static camcapture::YuyvConverter yuyv;
  static camcapture::MjpegDecoder decoder;
  camcapture::BgraFrame out;
  if (!out.Resize(width, height)) return 0;
  if (mjpeg) {
    decoder.Decode(frame.data(), frame.size(), &out);
  } else {
    const size_t stride = camcapture::YuyvConverter::MinStride(width) + extra;
    yuyv.Convert(frame.data(), frame.size(), stride, &out);
  }
  return 0;
}
