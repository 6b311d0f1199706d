#include "camcapture/FrameConvert.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace camcapture {

namespace {

// Bytes after the pixels of a buffer handed to a library routine: the
// scaler's and decoder's vector code may touch a few bytes past the last row.
constexpr size_t kSlack = 64;

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

bool BgraFrame::Resize(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    width_ = height_ = 0;
    bytes_.clear();
    return false;
  }
  width_ = width;
  height_ = height;
  bytes_.assign(size() + kSlack, 0);
  return true;
}

// ---- YUYV ------------------------------------------------------------------

YuyvConverter::~YuyvConverter() { sws_freeContext(context_); }

size_t YuyvConverter::MinStride(int width) {
  return width <= 0 ? 0 : static_cast<size_t>((width + 1) / 2) * 4;
}

bool YuyvConverter::Convert(const uint8_t* src, size_t size, size_t stride, BgraFrame* out) {
  if (src == nullptr || out == nullptr || out->size() == 0) return false;
  const int width = out->width();
  const int height = out->height();
  const size_t rowBytes = MinStride(width);
  if (stride < rowBytes) return false;
  // The last row needs only its own pixels, not a whole stride.
  const size_t rows = static_cast<size_t>(height);
  if (stride > (SIZE_MAX - rowBytes) / rows) return false;
  if (size < stride * (rows - 1) + rowBytes) return false;

  if (context_ == nullptr || width_ != width || height_ != height) {
    sws_freeContext(context_);
    context_ = sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_BGRA,
                              SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    width_ = context_ != nullptr ? width : 0;
    height_ = context_ != nullptr ? height : 0;
    if (context_ == nullptr) return false;
  }

  // The scaler reads whole vectors and may run past the end of a row; it
  // reads from our own padded copy, never past the caller's bytes.
  const size_t stagingStride = RoundUp(rowBytes, 32);
  staging_.resize(stagingStride * rows + kSlack);
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* row = staging_.data() + y * stagingStride;
    std::memcpy(row, src + y * stride, rowBytes);
    std::memset(row + rowBytes, 0, stagingStride - rowBytes);
  }
  std::memset(staging_.data() + stagingStride * rows, 0, kSlack);

  const uint8_t* srcPlanes[4] = {staging_.data(), nullptr, nullptr, nullptr};
  const int srcStrides[4] = {static_cast<int>(stagingStride), 0, 0, 0};
  uint8_t* dstPlanes[4] = {out->data(), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {width * 4, 0, 0, 0};
  return sws_scale(context_, srcPlanes, srcStrides, 0, height, dstPlanes, dstStrides) == height;
}

// ---- MJPEG -----------------------------------------------------------------

MjpegDecoder::MjpegDecoder() : handle_(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

void MjpegDecoder::Reset() {
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
  handle_ = tjInitDecompress();
}

bool MjpegDecoder::Decode(const uint8_t* src, size_t size, BgraFrame* out) {
  if (src == nullptr || size == 0 || out == nullptr || out->size() == 0) return false;
  if (handle_ == nullptr) Reset();
  if (handle_ == nullptr) return false;
  tjhandle handle = static_cast<tjhandle>(handle_);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // A header that fails to read leaves libjpeg's reader in the middle of
  // it, and every later picture would then fail too: the handle is replaced.
  if (tjDecompressHeader3(handle, src, static_cast<unsigned long>(size), &width, &height, &subsampling,
                          &colorspace) != 0) {
    Reset();
    return false;
  }
  // Checked before anything is decoded: the picture's own size claims are
  // never used to allocate.
  if (width != out->width() || height != out->height()) return false;
  int flags = 0;
#ifdef TJFLAG_LIMITSCANS
  flags |= TJFLAG_LIMITSCANS;  // a progressive picture with endless scans is refused
#endif
  if (tjDecompress2(handle, src, static_cast<unsigned long>(size), out->data(), width, width * 4, height,
                    TJPF_BGRA, flags) == 0) {
    return true;
  }
  const bool recovered = tjGetErrorCode(handle) == TJERR_WARNING;
  // Whatever state a failed or damaged picture left behind, the next one
  // starts from a fresh handle.
  Reset();
  return recovered;
}

// ---- test pattern ------------------------------------------------------------

namespace {

// White, yellow, cyan, green, magenta, red, blue, black, as B, G, R.
constexpr uint8_t kBars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                 {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};

// Digits 0-9, five rows of three pixels each (bit 2 is the left pixel).
constexpr uint8_t kDigits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                    {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                    {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

void FillRect(BgraFrame* out, int x0, int y0, int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  const int x1 = std::min(out->width(), x0 + w);
  const int y1 = std::min(out->height(), y0 + h);
  for (int y = std::max(0, y0); y < y1; ++y) {
    uint8_t* p = out->data() + (static_cast<size_t>(y) * out->width() + std::max(0, x0)) * 4;
    for (int x = std::max(0, x0); x < x1; ++x, p += 4) {
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  }
}

}  // namespace

void DrawTestPattern(uint32_t frameNumber, BgraFrame* out) {
  if (out == nullptr || out->size() == 0) return;
  const int width = out->width();
  const int height = out->height();
  const uint32_t step = static_cast<uint32_t>(std::max(1, width / 64));
  const uint32_t shift = static_cast<uint32_t>((static_cast<uint64_t>(frameNumber) * step) % width);
  for (int y = 0; y < height; ++y) {
    uint8_t* p = out->data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, p += 4) {
      const uint64_t xs = (static_cast<uint64_t>(x) + shift) % static_cast<uint64_t>(width);
      const uint8_t* c = kBars[xs * 8 / static_cast<uint64_t>(width)];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }

  const std::string digits = std::to_string(frameNumber);
  const int scale = std::max(1, height / 40);
  const int count = static_cast<int>(digits.size());
  FillRect(out, 0, 0, (count * 4 + 1) * scale, 7 * scale, 0, 0, 0);
  for (int i = 0; i < count; ++i) {
    const uint8_t* glyph = kDigits[digits[i] - '0'];
    const int left = (1 + i * 4) * scale;
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        if (glyph[row] & (4 >> col)) {
          FillRect(out, left + col * scale, (1 + row) * scale, scale, scale, 255, 255, 255);
        }
      }
    }
  }
}

}  // namespace camcapture
