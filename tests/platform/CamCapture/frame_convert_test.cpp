// The conversions of captured frames to BGRA, on small canned frames, and
// the test-pattern drawing.
#include "camcapture/FrameConvert.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jpeg_samples.h"

namespace {

using camcapture::BgraFrame;
using camcapture::MjpegDecoder;
using camcapture::YuyvConverter;
using camcapture_test::KnownColours;
using camcapture_test::Rgb;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

::testing::AssertionResult PixelNear(const BgraFrame& frame, int x, int y, Rgb want) {
  const uint8_t* p = frame.data() + (static_cast<size_t>(y) * frame.width() + x) * 4;
  if (std::abs(p[0] - want.b) <= 2 && std::abs(p[1] - want.g) <= 2 && std::abs(p[2] - want.r) <= 2 && p[3] == 255) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is B" << int(p[0]) << " G" << int(p[1])
                                       << " R" << int(p[2]) << " A" << int(p[3]) << ", wanted R" << int(want.r)
                                       << " G" << int(want.g) << " B" << int(want.b);
}

// A YUYV frame of one colour per band of 16 columns (colours repeat), rows
// stride bytes apart with the bytes past the pixels set to 0xEE.
std::vector<uint8_t> YuyvBands(int width, int height, size_t stride) {
  std::vector<uint8_t> frame(stride * height, 0xEE);
  const auto& colours = KnownColours();
  for (int y = 0; y < height; ++y) {
    for (int pair = 0; pair < (width + 1) / 2; ++pair) {
      const auto& c = colours[(pair * 2 / 16) % colours.size()];
      uint8_t* p = frame.data() + y * stride + pair * 4;
      p[0] = c.y;
      p[1] = c.u;
      p[2] = c.y;
      p[3] = c.v;
    }
  }
  return frame;
}

TEST(YuyvConverter, KnownColoursComeOutAsBgra) {
  // Bands of 16 columns: every colour of the table appears at least once in
  // 64 columns when there are at most 4 of them; check each band's centre.
  for (size_t stride : {size_t(kWidth * 2), size_t(kWidth * 2 + 32)}) {
    SCOPED_TRACE(stride);
    std::vector<uint8_t> src = YuyvBands(kWidth, kHeight, stride);
    BgraFrame out;
    ASSERT_TRUE(out.Resize(kWidth, kHeight));
    YuyvConverter converter;
    ASSERT_TRUE(converter.Convert(src.data(), src.size(), stride, &out));
    for (int band = 0; band < kWidth / 16; ++band) {
      const auto& c = KnownColours()[band % KnownColours().size()];
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(PixelNear(out, band * 16 + 8, 0, c.rgb));
      EXPECT_TRUE(PixelNear(out, band * 16 + 7, kHeight - 1, c.rgb));
    }
  }
}

TEST(YuyvConverter, EveryKnownColourConverts) {
  // One frame per colour, so that colours past the first four are covered.
  YuyvConverter converter;
  BgraFrame out;
  ASSERT_TRUE(out.Resize(16, 4));
  for (const auto& c : KnownColours()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> src;
    for (int i = 0; i < 16 * 4 / 2; ++i) src.insert(src.end(), {c.y, c.u, c.y, c.v});
    ASSERT_TRUE(converter.Convert(src.data(), src.size(), 32, &out));
    EXPECT_TRUE(PixelNear(out, 0, 0, c.rgb));
    EXPECT_TRUE(PixelNear(out, 15, 3, c.rgb));
  }
}

TEST(YuyvConverter, OddWidthReadsTheLastHalfPair) {
  // Width 5: the last pixel is the first of a pair whose second half lies
  // past the picture; a row is 12 bytes.
  ASSERT_EQ(YuyvConverter::MinStride(5), 12u);
  std::vector<uint8_t> src = YuyvBands(5, 3, 12);
  BgraFrame out;
  ASSERT_TRUE(out.Resize(5, 3));
  YuyvConverter converter;
  ASSERT_TRUE(converter.Convert(src.data(), src.size(), 12, &out));
  EXPECT_TRUE(PixelNear(out, 4, 2, KnownColours()[0].rgb));
}

TEST(YuyvConverter, RefusesFramesThatDoNotHoldThePicture) {
  const size_t stride = kWidth * 2;
  std::vector<uint8_t> src = YuyvBands(kWidth, kHeight, stride);
  BgraFrame out;
  ASSERT_TRUE(out.Resize(kWidth, kHeight));
  BgraFrame empty;
  struct Case {
    const char* name;
    const uint8_t* data;
    size_t size;
    size_t stride;
    BgraFrame* out;
  } cases[] = {
      {"one byte short", src.data(), src.size() - 1, stride, &out},
      {"stride below two bytes a pixel", src.data(), src.size(), stride - 4, &out},
      {"stride so large the size overflows", src.data(), src.size(), SIZE_MAX / 2, &out},
      {"no data", nullptr, src.size(), stride, &out},
      {"no picture size", src.data(), src.size(), stride, &empty},
  };
  YuyvConverter converter;
  for (const Case& c : cases) {
    EXPECT_FALSE(converter.Convert(c.data, c.size, c.stride, c.out)) << c.name;
  }
  // The last row needs only its pixels, not a whole stride.
  const size_t wide = stride + 64;
  std::vector<uint8_t> padded = YuyvBands(kWidth, kHeight, wide);
  EXPECT_TRUE(converter.Convert(padded.data(), wide * (kHeight - 1) + stride, wide, &out));
}

// A BGRA picture of 16 x 24 blocks, one known colour each.
std::vector<uint8_t> BgraBlocks(int width, int height) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = KnownColours()[((y / 24) * 4 + x / 16) % KnownColours().size()].rgb;
      uint8_t* p = px.data() + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 255;
    }
  }
  return px;
}

TEST(MjpegDecoder, KnownColoursComeOutAsBgra) {
  const std::vector<uint8_t> picture = BgraBlocks(kWidth, kHeight);
  struct Case {
    const char* name;
    int subsampling;
    bool stripTables;
  } cases[] = {
      {"4:4:4", TJSAMP_444, false},
      {"4:2:2, the usual camera form", TJSAMP_422, false},
      {"4:2:2 without Huffman tables", TJSAMP_422, true},
      {"4:2:0 without Huffman tables", TJSAMP_420, true},
  };
  MjpegDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string jpeg = camcapture_test::EncodeJpeg(picture, kWidth, kHeight, c.subsampling);
    ASSERT_FALSE(jpeg.empty());
    if (c.stripTables) {
      const std::string stripped = camcapture_test::StripHuffmanTables(jpeg);
      ASSERT_LT(stripped.size(), jpeg.size());
      jpeg = stripped;
    }
    BgraFrame out;
    ASSERT_TRUE(out.Resize(kWidth, kHeight));
    ASSERT_TRUE(decoder.Decode(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &out));
    // Block centres: chroma smoothing only mixes colours near block edges.
    for (int by = 0; by < 2; ++by) {
      for (int bx = 0; bx < 4; ++bx) {
        const Rgb want = KnownColours()[(by * 4 + bx) % KnownColours().size()].rgb;
        EXPECT_TRUE(PixelNear(out, bx * 16 + 8, by * 24 + 12, want)) << "block " << bx << "," << by;
      }
    }
  }
}

TEST(MjpegDecoder, RefusesPicturesItCannotUse) {
  const std::string good = camcapture_test::EncodeJpeg(BgraBlocks(kWidth, kHeight), kWidth, kHeight, TJSAMP_422);
  const std::string narrower = camcapture_test::EncodeJpeg(BgraBlocks(32, kHeight), 32, kHeight, TJSAMP_422);
  const std::string larger = camcapture_test::EncodeJpeg(BgraBlocks(kWidth * 2, kHeight), kWidth * 2, kHeight, TJSAMP_422);
  const std::string garbage(600, '\x5A');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a narrower picture", narrower},
      {"a larger picture", larger},
      {"only the first bytes of the header", good.substr(0, 20)},
      {"not a JPEG", garbage},
      {"nothing", std::string()},
  };
  MjpegDecoder decoder;
  BgraFrame out;
  ASSERT_TRUE(out.Resize(kWidth, kHeight));
  for (const Case& c : cases) {
    EXPECT_FALSE(decoder.Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &out)) << c.name;
  }
  // The decoder is still usable after refusals.
  EXPECT_TRUE(decoder.Decode(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &out));
}

// Where each segment of a JPEG starts, up to and including its start of scan.
struct Segment {
  uint8_t marker;
  size_t at;
  size_t length;  // with the marker's two bytes
};
std::vector<Segment> Segments(const std::string& jpeg) {
  std::vector<Segment> out;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
    const size_t length = (static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]);
    out.push_back({marker, at, 2 + length});
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

TEST(MjpegDecoder, DecodesAGoodPictureAfterEveryKindOfBadOne) {
  // A USB glitch hands the capture thread a frame cut anywhere, or with
  // damaged bytes; the next whole frame must come out again, through the
  // same decoder, as it does from a fresh one.
  constexpr int kW = 640, kH = 480;
  std::vector<uint8_t> picture(static_cast<size_t>(kW) * kH * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  const std::string good = camcapture_test::EncodeJpeg(picture, kW, kH, TJSAMP_422);
  ASSERT_FALSE(good.empty());
  const std::vector<Segment> segments = Segments(good);
  BgraFrame want;
  ASSERT_TRUE(want.Resize(kW, kH));
  ASSERT_TRUE(MjpegDecoder().Decode(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &want));
  auto middleOf = [&](uint8_t marker) {
    for (const Segment& s : segments) {
      if (s.marker == marker) return good.substr(0, s.at + s.length / 2);
    }
    ADD_FAILURE() << "no segment " << int(marker);
    return std::string();
  };
  const size_t scanStart = segments.back().at + segments.back().length;
  std::string badFrameHeader = good;
  for (const Segment& s : segments) {
    if (s.marker == 0xC0) badFrameHeader[s.at + 1] = '\xC3';  // lossless, which the decoder does not support
  }
  std::string badScan = good;
  for (size_t i = scanStart + 100; i < scanStart + 140; i += 2) {
    badScan[i] = '\xFF';
    badScan[i + 1] = '\xD9';
  }
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut at 188 bytes", good.substr(0, 188)},
      {"cut at 600 bytes", good.substr(0, 600)},
      {"cut at 1,889 bytes", good.substr(0, 1889)},
      {"cut inside a quantisation table", middleOf(0xDB)},
      {"cut inside the frame header", middleOf(0xC0)},
      {"cut inside a Huffman table", middleOf(0xC4)},
      {"cut inside the scan header", middleOf(0xDA)},
      {"cut right after the scan header", good.substr(0, scanStart)},
      {"cut halfway through the picture", good.substr(0, good.size() / 2)},
      {"an unsupported frame type", badFrameHeader},
      {"end-of-image markers inside the picture data", badScan},
      {"a picture of another size", camcapture_test::EncodeJpeg(BgraBlocks(kWidth, kHeight), kWidth, kHeight, TJSAMP_422)},
      {"not a JPEG", std::string(600, '\x5A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MjpegDecoder decoder;
    BgraFrame out;
    ASSERT_TRUE(out.Resize(kW, kH));
    decoder.Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &out);
    // Three whole frames: each comes out whole, as from a fresh decoder.
    int whole = 0;
    for (int frame = 0; frame < 3; ++frame) {
      std::fill(out.data(), out.data() + out.size(), 0);
      if (decoder.Decode(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &out) &&
          std::memcmp(out.data(), want.data(), want.size()) == 0) {
        ++whole;
      }
    }
    EXPECT_EQ(whole, 3);
  }
}

TEST(TestPattern, BarsMoveAndEveryPixelIsOpaque) {
  BgraFrame first, later;
  ASSERT_TRUE(first.Resize(kWidth, kHeight));
  ASSERT_TRUE(later.Resize(kWidth, kHeight));
  camcapture::DrawTestPattern(0, &first);
  camcapture::DrawTestPattern(5, &later);
  // The bottom row is below the frame-number box: only the bars differ.
  const size_t row = static_cast<size_t>(kHeight - 1) * kWidth * 4;
  EXPECT_NE(0, std::memcmp(first.data() + row, later.data() + row, kWidth * 4));
  for (size_t i = 3; i < first.size(); i += 4) ASSERT_EQ(first.data()[i], 255);
  // The first bar is white, the last black.
  EXPECT_TRUE(PixelNear(first, 0, kHeight - 1, {255, 255, 255}));
  EXPECT_TRUE(PixelNear(first, kWidth - 1, kHeight - 1, {0, 0, 0}));
}

TEST(TestPattern, FrameNumberIsDrawnIn) {
  // Two pictures whose bars are the same (the shift wraps after 64 frames
  // at this width) differ only where the number is drawn.
  BgraFrame a, b;
  ASSERT_TRUE(a.Resize(kWidth, kHeight));
  ASSERT_TRUE(b.Resize(kWidth, kHeight));
  camcapture::DrawTestPattern(1, &a);
  camcapture::DrawTestPattern(65, &b);
  bool differ = false;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
      if (std::memcmp(a.data() + at, b.data() + at, 4) != 0) {
        differ = true;
        EXPECT_LT(y, 7 * std::max(1, kHeight / 40)) << "outside the number box at " << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(differ);
}

TEST(BgraFrame, RefusesSidesOutsideTheLimits) {
  BgraFrame f;
  for (auto [w, h] : {std::pair{0, 1}, {1, 0}, {-5, 10}, {camcapture::kMaxSide + 1, 1}}) {
    EXPECT_FALSE(f.Resize(w, h)) << w << "x" << h;
    EXPECT_EQ(f.size(), 0u);
  }
  EXPECT_TRUE(f.Resize(3, 2));
  EXPECT_EQ(f.size(), 24u);
}

}  // namespace
