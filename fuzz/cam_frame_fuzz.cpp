// Captured camera frames from a device: YUYV and motion-JPEG pictures of any
// content and length, converted to BGRA as the capture thread does. After
// every motion-JPEG frame, a whole picture goes through the same decoder and
// must come out exactly as from a fresh one: a bad frame never spoils the
// frames after it.
//
// Input: byte 0 picks the form (even: YUYV, odd: MJPEG), byte 1 the width
// and byte 2 the height of the expected picture (1 to 64 each), byte 3 the
// extra bytes per YUYV row beyond the minimum; the rest is the frame.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camcapture/FrameConvert.h"

namespace {

constexpr int kGoodWidth = 16;
constexpr int kGoodHeight = 8;

// A whole 16 x 8 JPEG of coloured stripes, and its pixels from a fresh decoder.
struct GoodPicture {
  std::vector<uint8_t> jpeg;
  camcapture::BgraFrame pixels;

  GoodPicture() {
    std::vector<uint8_t> bgra(kGoodWidth * kGoodHeight * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 37);
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (encoder == nullptr || tjCompress2(encoder, bgra.data(), kGoodWidth, kGoodWidth * 4, kGoodHeight, TJPF_BGRA,
                                          &out, &size, TJSAMP_422, 90, 0) != 0) {
      std::fprintf(stderr, "cannot encode the good picture\n");
      std::abort();
    }
    jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(encoder);
    camcapture::MjpegDecoder fresh;
    if (!pixels.Resize(kGoodWidth, kGoodHeight) || !fresh.Decode(jpeg.data(), jpeg.size(), &pixels)) {
      std::fprintf(stderr, "a fresh decoder refuses the good picture\n");
      std::abort();
    }
  }
};

}  // namespace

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
  static const GoodPicture good;
  camcapture::BgraFrame out;
  if (!out.Resize(width, height)) return 0;
  if (mjpeg) {
    decoder.Decode(frame.data(), frame.size(), &out);
    camcapture::BgraFrame next;
    if (!next.Resize(kGoodWidth, kGoodHeight) || !decoder.Decode(good.jpeg.data(), good.jpeg.size(), &next) ||
        std::memcmp(next.data(), good.pixels.data(), next.size()) != 0) {
      std::fprintf(stderr, "a whole picture after this frame did not decode as from a fresh decoder\n");
      std::abort();
    }
  } else {
    const size_t stride = camcapture::YuyvConverter::MinStride(width) + extra;
    yuyv.Convert(frame.data(), frame.size(), stride, &out);
  }
  return 0;
}
