// The debug frame dump: when the settings beside the library ask for it, a
// frame becomes Image/Img<n>.jpg there, whole and the right way up; in every
// other case nothing is written.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Util/DebugFrame.h"
#include "support/library_folder.h"

namespace {

using vornic_test::LibraryFolder;

// Fields run blue, green, red, alpha, the byte order of the frame and of the TJPF_BGRA decode, so
// one Colour compares directly against both.
struct Colour {
  uint8_t b, g, r, a;
};
constexpr Colour kTop = {30, 140, 220, 255};
// The two colours differ most in blue and red (30 against 220, 200 against 20), so swapping those
// channels moves a sample far past the tolerance of 6.
constexpr Colour kBottom = {200, 60, 20, 255};

// A frame whose upper half is kTop and lower half kBottom, with rows padded
// by 64 bytes of 0xFF that must never show.
struct Frame {
  uint32_t width, height, stride;
  std::vector<uint8_t> bytes;
  // Each row is width × 4 pixel bytes, then 64 padding bytes left at 0xFF; for 1280 × 720 the
  // stride is 5184 and the buffer 3732480 bytes.
  Frame(uint32_t w, uint32_t h) : width(w), height(h), stride(w * 4 + 64), bytes(size_t{w * 4 + 64} * h, 0xFF) {
    for (uint32_t y = 0; y < h; ++y) {
      // Rows below h / 2 take kTop: for a height of 720, rows 0 to 359 are the top colour and rows
      // 360 to 719 the bottom.
      const Colour c = y < h / 2 ? kTop : kBottom;
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &bytes[size_t{y} * stride + x * 4];
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
      }
    }
  }
};

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  // Reads pixel (x, y) from the tightly packed rows that Decode fills, four bytes per pixel, with
  // no bounds check.
  Colour At(int x, int y) const {
    const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Reads the whole file and takes the size from the header, then decompresses into top-down BGRA
// rows; a file that is not a JPEG fails at the header step and returns false.
bool Decode(const std::string& file, Decoded* out) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tjhandle d = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  bool ok = tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &out->width, &out->height, &subsampling,
                                &colourspace) == 0;
  if (ok) {
    out->bgra.resize(size_t(out->width) * out->height * 4);
    // Pitch 0 makes each row exactly width × 4 bytes, the layout At assumes.
    ok = tjDecompress2(d, jpeg.data(), jpeg.size(), out->bgra.data(), out->width, 0, out->height, TJPF_BGRA, 0) == 0;
  }
  tjDestroy(d);
  return ok;
}

// Only blue, green and red are compared, within 6, to allow for lossy compression; alpha is
// skipped since a JPEG carries none.
void ExpectNear(const Colour& got, const Colour& want, const char* where) {
  EXPECT_NEAR(got.b, want.b, 6) << where;
  EXPECT_NEAR(got.g, want.g, 6) << where;
  EXPECT_NEAR(got.r, want.r, 6) << where;
}

// Lists the names directly inside the folder; directory_iterator throws if the folder is missing,
// so a case without an Image folder must never list it.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(DebugFrameTest, TheSettingsDecideWhetherAndHowTheFrameIsSaved) {
  struct Case {
    const char* name;
    const char* settings;
    bool imageFolder;
    int wantWidth;  // 0: no picture
    int wantHeight;
  };
  // A picture appears only for SaveImg=1 with an existing Image folder; Scale=1 shrinks it to 192
  // × 108, while Scale 0, 2 or none keep 1280 × 720.
  const Case cases[] = {
      {"saved at its own size", "[Debug]\nSaveImg=1\nScale=0\n", true, 1280, 720},
      {"saved at 192 x 108", "[Debug]\nSaveImg=1\nScale=1\n", true, 192, 108},
      {"Scale other than 1 keeps the size", "[Debug]\nSaveImg=1\nScale=2\n", true, 1280, 720},
      {"SaveImg 2 saves nothing", "[Debug]\nSaveImg=2\nScale=1\n", true, 0, 0},
      {"SaveImg missing saves nothing", "[Debug]\nScale=1\n", true, 0, 0},
      {"no settings file saves nothing", nullptr, true, 0, 0},
      {"no Image folder saves nothing", "[Debug]\nSaveImg=1\n", false, 0, 0},
  };
  const Frame frame(1280, 720);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library folder for each case, so no settings or picture carries over from the one
    // before.
    LibraryFolder folder(ANCHOR_MODULE);
    if (c.settings != nullptr) folder.WriteSettings(c.settings);
    const std::string image = folder.path() + "/Image";
    if (c.imageFolder) std::filesystem::create_directory(image);
    // Snapshot before the call, so any new entry beside the library, such as an Image folder made
    // on its own, shows as a difference.
    const std::set<std::string> before = Names(folder.path());

    // The last argument, 5, is the number that must appear in the file name Img5.jpg.
    SaveDebugFrame(frame.bytes.data(), frame.width, frame.height, frame.stride, 5);

    EXPECT_EQ(Names(folder.path()), before);  // no folder made, nothing beside the library
    if (!c.imageFolder) continue;
    if (c.wantWidth == 0) {
      EXPECT_TRUE(Names(image).empty());
      continue;
    }
    EXPECT_EQ(Names(image), std::set<std::string>{"Img5.jpg"});
    Decoded d;
    ASSERT_TRUE(Decode(image + "/Img5.jpg", &d));
    EXPECT_EQ(d.width, c.wantWidth);
    EXPECT_EQ(d.height, c.wantHeight);
    // The first row is the top of the picture; blue and red keep their places.
    ExpectNear(d.At(d.width / 2, 2), kTop, "top");
    // The bottom sample is the last column, right beside where the 0xFF padding begins, and three
    // rows above the end, far from the colour boundary that compression blurs; reading the rows
    // wrongly or upside down would fail here or at the top sample.
    ExpectNear(d.At(d.width - 1, d.height - 3), kBottom, "bottom");
  }
}

TEST(DebugFrameTest, APictureOfTheSameNumberIsReplacedWholeAndNoTemporaryFileStays) {
  LibraryFolder folder(ANCHOR_MODULE);
  folder.WriteSettings("[Debug]\nSaveImg=1\n");
  const std::string image = folder.path() + "/Image";
  std::filesystem::create_directory(image);
  // An existing file of the same number that is not even a JPEG must be overwritten.
  std::ofstream(image + "/Img6.jpg") << "an older, broken picture";
  const Frame small(64, 36), large(320, 180);

  SaveDebugFrame(small.bytes.data(), small.width, small.height, small.stride, 6);
  // With no Scale in the settings each frame keeps its size, so reading 320 × 180 back proves the
  // later save of number 6 replaced the earlier 64 × 36 one.
  SaveDebugFrame(large.bytes.data(), large.width, large.height, large.stride, 6);
  SaveDebugFrame(small.bytes.data(), small.width, small.height, small.stride, 5);

  // Exactly these two names means the broken Img6.jpg was replaced in place and no temporary file
  // was left beside the pictures.
  EXPECT_EQ(Names(image), (std::set<std::string>{"Img5.jpg", "Img6.jpg"}));
  Decoded d;
  ASSERT_TRUE(Decode(image + "/Img6.jpg", &d));
  EXPECT_EQ(d.width, 320);
  EXPECT_EQ(d.height, 180);
}

TEST(DebugFrameTest, AFrameOfABadSizeIsNotReadAndNothingIsWritten) {
  LibraryFolder folder(ANCHOR_MODULE);
  folder.WriteSettings("[Debug]\nSaveImg=1\nScale=1\n");
  const std::string image = folder.path() + "/Image";
  std::filesystem::create_directory(image);
  struct Case {
    const char* name;
    uint32_t width, height, stride;
  };
  // Each buffer holds stride × height bytes only; reading width × 4 bytes
  // of its last row would run past its end.
  const Case cases[] = {
      {"rows shorter than the width", 100, 10, 396},
      {"width 0", 0, 10, 400},
      {"height 0", 100, 0, 400},
      {"wider than 16384", 16385, 1, 16385 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One extra byte keeps the allocation non-empty, so even height 0 passes a real pointer; the
    // null pointer gets its own call below.
    std::vector<uint8_t> bytes(size_t{c.stride} * c.height + 1, 0x40);
    SaveDebugFrame(bytes.data(), c.width, c.height, c.stride, 5);
    // Checking inside the loop shows which case, if any, wrote a file.
    EXPECT_TRUE(Names(image).empty());
  }
  // A null pointer with an otherwise valid size, 100 × 10 with stride 400, must also write
  // nothing.
  SaveDebugFrame(nullptr, 100, 10, 400, 5);
  EXPECT_TRUE(Names(image).empty());
}

}  // namespace
