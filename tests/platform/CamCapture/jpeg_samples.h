// Pictures for the camera tests: solid-colour blocks encoded as YUYV and as
// JPEG the way cameras send them, and the BGRA colour expected back.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace camcapture_test {

struct Rgb {
  uint8_t r, g, b;
};

// One colour in BT.601 limited range, with the RGB it stands for.
struct YuvColour {
  const char* name;
  uint8_t y, u, v;
  Rgb rgb;
};

inline const std::vector<YuvColour>& KnownColours() {
  static const std::vector<YuvColour> colours = {
      {"black", 16, 128, 128, {0, 0, 0}},     {"white", 235, 128, 128, {255, 255, 255}},
      {"red", 81, 90, 240, {255, 0, 0}},      {"green", 145, 54, 34, {0, 255, 0}},
      {"blue", 41, 240, 110, {0, 0, 255}},    {"grey", 126, 128, 128, {128, 128, 128}},
  };
  return colours;
}

// A JPEG of width x height BGRA pixels, or empty on failure.
inline std::string EncodeJpeg(const std::vector<uint8_t>& bgra, int width, int height, int subsampling) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::string jpeg;
  if (tjCompress2(handle, bgra.data(), width, width * 4, height, TJPF_BGRA, &out, &size, subsampling, 100, 0) == 0) {
    jpeg.assign(reinterpret_cast<const char*>(out), size);
  }
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

// The JPEG without its Huffman tables (DHT segments), as many cameras send
// their motion-JPEG frames; the decoder must supply the standard tables.
inline std::string StripHuffmanTables(const std::string& jpeg) {
  std::string out = jpeg.substr(0, 2);  // SOI
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
    const size_t length = (static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]);
    if (marker == 0xDA) break;  // start of scan: the rest is kept as it is
    if (marker != 0xC4) out.append(jpeg, at, 2 + length);
    at += 2 + length;
  }
  out.append(jpeg, at, std::string::npos);
  return out;
}

}  // namespace camcapture_test
