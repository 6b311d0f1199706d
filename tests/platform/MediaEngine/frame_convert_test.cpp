// The media engine's colour conversion: BT.601 limited-range values of
// known colours, chroma as the mean of each 2 x 2 block, padded source
// rows, and arguments it refuses without writing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "mediaengine/FrameConvert.h"

namespace {

struct Yuv {
  explicit Yuv(int w, int h, int format = AV_PIX_FMT_YUV420P) : frame(av_frame_alloc()) {
    frame->format = format;
    frame->width = w;
    frame->height = h;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  }
  ~Yuv() { av_frame_free(&frame); }
  uint8_t Y(int x, int y) const { return frame->data[0][y * frame->linesize[0] + x]; }
  uint8_t U(int x, int y) const { return frame->data[1][y * frame->linesize[1] + x]; }
  uint8_t V(int x, int y) const { return frame->data[2][y * frame->linesize[2] + x]; }
  AVFrame* frame;
};

// A w x h BGRA frame of one colour, rows of stride bytes.
std::vector<uint8_t> Solid(int w, int h, int stride, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> f(static_cast<size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &f[static_cast<size_t>(y) * stride + x * 4];
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  }
  return f;
}

TEST(FrameConvert, KnownColoursGetTheirLimitedRangeValues) {
  struct {
    const char* name;
    uint8_t b, g, r;
    int y, u, v;
  } cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},     {"white", 255, 255, 255, 235, 128, 128},
      {"red", 0, 0, 255, 82, 90, 240},      {"green", 0, 255, 0, 145, 54, 34},
      {"blue", 255, 0, 0, 41, 240, 110},
  };
  for (const auto& c : cases) {
    for (int stride : {64 * 4, 64 * 4 + 32}) {  // rows as they are, and padded
      const std::vector<uint8_t> bgra = Solid(64, 16, stride, c.b, c.g, c.r);
      Yuv yuv(64, 16);
      ASSERT_TRUE(mediaengine::ConvertBgraToYuv420(bgra.data(), stride, yuv.frame)) << c.name;
      for (int y = 0; y < 16; y += 5) {
        for (int x = 0; x < 64; x += 7) {
          EXPECT_NEAR(yuv.Y(x, y), c.y, 1) << c.name << " " << x << "," << y;
          EXPECT_NEAR(yuv.U(x / 2, y / 2), c.u, 1) << c.name;
          EXPECT_NEAR(yuv.V(x / 2, y / 2), c.v, 1) << c.name;
        }
      }
    }
  }
}

TEST(FrameConvert, ChromaIsTheMeanOfEachTwoByTwoBlock) {
  // Columns alternate black and white: every block is half of each, so its
  // chroma is neutral, while luma follows each pixel.
  std::vector<uint8_t> bgra(32 * 4 * 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint8_t v = x % 2 == 0 ? 0 : 255;
      uint8_t* p = &bgra[(y * 32 + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  Yuv yuv(32, 4);
  ASSERT_TRUE(mediaengine::ConvertBgraToYuv420(bgra.data(), 32 * 4, yuv.frame));
  EXPECT_NEAR(yuv.Y(0, 0), 16, 1);
  EXPECT_NEAR(yuv.Y(1, 0), 235, 1);
  for (int x = 0; x < 16; ++x) {
    EXPECT_NEAR(yuv.U(x, 1), 128, 1) << x;
    EXPECT_NEAR(yuv.V(x, 1), 128, 1) << x;
  }
}

TEST(FrameConvert, RefusedArgumentsWriteNothing) {
  const std::vector<uint8_t> bgra = Solid(64, 16, 64 * 4, 0, 0, 0);
  Yuv yuv(64, 16);
  Yuv odd(63, 15);
  Yuv rgb(64, 16, AV_PIX_FMT_RGB24);
  for (AVFrame* f : {yuv.frame, odd.frame}) {
    for (int p = 0; p < 3; ++p) memset(f->data[p], 7, static_cast<size_t>(f->linesize[p]) * (p == 0 ? f->height : f->height / 2));
  }
  EXPECT_FALSE(mediaengine::ConvertBgraToYuv420(nullptr, 64 * 4, yuv.frame));
  EXPECT_FALSE(mediaengine::ConvertBgraToYuv420(bgra.data(), 64 * 4, nullptr));
  EXPECT_FALSE(mediaengine::ConvertBgraToYuv420(bgra.data(), 64 * 4 - 1, yuv.frame));  // a row cut short
  EXPECT_FALSE(mediaengine::ConvertBgraToYuv420(bgra.data(), 64 * 4, odd.frame));
  EXPECT_FALSE(mediaengine::ConvertBgraToYuv420(bgra.data(), 64 * 4, rgb.frame));
  EXPECT_EQ(yuv.Y(0, 0), 7);
  EXPECT_EQ(odd.Y(0, 0), 7);
}

}  // namespace
