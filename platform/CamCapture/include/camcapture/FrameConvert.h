// The picture work of the camera-capture library, callable on its own: the
// BGRA frame buffer the library delivers, the YUYV and MJPEG conversions of
// captured frames, and the test-pattern drawing.
//
// Guarantees:
// - A converter reads only the bytes it is given (a YUYV frame is copied into
//   a padded buffer of the converter's own before the scaler reads it) and
//   writes only into the BgraFrame, whose buffer has slack after its pixels.
// - A frame that is too short, a stride too small for the width, or a JPEG
//   whose size differs from the frame's is refused (false), and the frame's
//   pixels are then unspecified. Nothing is allocated from sizes a frame
//   claims for itself.
// - Colours: YUYV is read as BT.601 limited range, the usual webcam form;
//   every output pixel has alpha 255.
// Not guaranteed: a converter is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwsContext;

namespace camcapture {

// The largest picture side the library works with.
inline constexpr int kMaxSide = 8192;

// A picture of width x height 32-bit BGRA pixels, rows of width x 4 bytes.
class BgraFrame {
 public:
  // False (and an empty frame) for a side outside 1..kMaxSide.
  bool Resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  // width x height x 4; the buffer itself is a little larger.
  size_t size() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> bytes_;
};

// YUYV 4:2:2 (Y0 U Y1 V per pair of pixels) to BGRA through FFmpeg's scaler.
class YuyvConverter {
 public:
  YuyvConverter() = default;
  ~YuyvConverter();
  YuyvConverter(const YuyvConverter&) = delete;
  YuyvConverter& operator=(const YuyvConverter&) = delete;

  // The bytes of one row of a picture of that width: pixel pairs of 4
  // bytes, an odd width rounded up to a whole pair.
  static size_t MinStride(int width);

  // Converts a frame of out->width() x out->height() pixels whose rows are
  // stride bytes apart. False when size < stride x height, stride <
  // MinStride(width), the frame is empty or the scaler fails.
  bool Convert(const uint8_t* src, size_t size, size_t stride, BgraFrame* out);

 private:
  SwsContext* context_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> staging_;
};

// Motion-JPEG frames (whole JPEG pictures, with or without Huffman tables)
// to BGRA through libjpeg-turbo.
class MjpegDecoder {
 public:
  MjpegDecoder();
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder&) = delete;
  MjpegDecoder& operator=(const MjpegDecoder&) = delete;

  // Decodes one picture that must be exactly out->width() x out->height().
  // A picture with recoverable damage (a cut-off end) is accepted with what
  // could be decoded. A refused or damaged picture never spoils the next:
  // after any header or decode error the decoder starts afresh.
  bool Decode(const uint8_t* src, size_t size, BgraFrame* out);

 private:
  // Replaces the library handle with a fresh one (null if that fails; the
  // next Decode tries again).
  void Reset();

  void* handle_ = nullptr;
};

// Draws test-pattern picture number frameNumber: eight colour bars that move
// left by a few pixels per frame, with the frame number in decimal in a
// black box at the top left.
void DrawTestPattern(uint32_t frameNumber, BgraFrame* out);

}  // namespace camcapture
