// The game-frame path of the media engine control: where each frame lands
// in the mux-sized canvas, that scaling matches FFmpeg's own bicubic scaler
// byte for byte in every variant, when the scaler context is made, which
// frames are dropped unread, the 1/301 pacing of the debug log and the frame
// dump, frames racing StartMux on another thread, and the host's calls
// getting the frame lock while a thread pushes frames without pause.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <pthread.h>
#include <sched.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppBase/MsgWnd.h"
#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "support/library_folder.h"
#include "support/log_capture.h"
#include "support/null_media_engine.h"
#include "support/patience.h"

namespace {

// ---- an engine that records what it is pushed -----------------------------

struct Push {
  const uint8_t* pointer;
  uint32_t bytes, bytes2;
  int64_t timestamp;
  std::vector<uint8_t> copy;  // the frame's bytes when the engine keeps them
  bool matches = false;       // the frame's bytes were the expected ones
};

class FrameEngine final : public vornic_test::NullMediaEngine {
 public:
  int32_t StartMux(const MediaEngine::MuxAudioParams*, const MediaEngine::MuxVideoParams* v) override {
    std::lock_guard<std::mutex> hold(lock);
    muxBytes = v->width * v->height * 4;
    return 0;
  }
  int32_t PushVideoFrame(const uint8_t* data, uint32_t bytes, uint32_t bytes2, int64_t* timestamp) override {
    std::lock_guard<std::mutex> hold(lock);
    if (bytes != muxBytes) ++wrongSize;
    if (!keepBytes) {
      ++pushCount;
      return 0;
    }
    if (expected != nullptr) {
      const bool same = bytes == expected->size() && memcmp(data, expected->data(), bytes) == 0;
      pushes.push_back({data, bytes, bytes2, *timestamp, {}, same});
      return 0;
    }
    pushes.push_back({data, bytes, bytes2, *timestamp, std::vector<uint8_t>(data, data + bytes)});
    return 0;
  }
  int32_t Control(uint32_t command, const void*, const void*, const void*, const void*, void* out) override {
    std::lock_guard<std::mutex> hold(lock);
    ++controls;
    if (command == MediaEngine::kControlStreamTime) *static_cast<int64_t*>(out) = ++streamTime;
    return 0;
  }

  std::mutex lock;
  bool keepBytes = true;
  // When set, each push is compared with these bytes rather than copied
  // (a copy of every large canvas costs more than the scaling).
  const std::vector<uint8_t>* expected = nullptr;
  uint32_t muxBytes = 0;
  uint32_t wrongSize = 0;
  uint32_t controls = 0;
  uint32_t pushCount = 0;
  int64_t streamTime = 1000;
  std::vector<Push> pushes;
};

FrameEngine* g_engine = nullptr;
MediaEngine::IMediaEngine* CreateFrameEngine() { return g_engine = new FrameEngine(); }
void DestroyFrameEngine(MediaEngine::IMediaEngine* e) {
  delete static_cast<FrameEngine*>(e);
  g_engine = nullptr;
}

// ---- scaler contexts, counted, and made to fail on demand -------------------

ScalerFunctions::GetContext g_realGetContext = nullptr;
ScalerFunctions::InitContext g_realInitContext = nullptr;
int g_contextsMade = 0;
bool g_failContexts = false;

SwsContext* CountingGetContext(int sw, int sh, int sf, int dw, int dh, int df, int flags, void* a, void* b,
                               const double* p) {
  if (g_failContexts) return nullptr;
  ++g_contextsMade;
  return g_realGetContext(sw, sh, sf, dw, dh, df, flags, a, b, p);
}
int CountingInitContext(SwsContext* c, void* a, void* b) {
  if (g_failContexts) return -1;
  ++g_contextsMade;
  return g_realInitContext(c, a, b);
}

// ---- frames -----------------------------------------------------------------

struct Colour {
  uint8_t b, g, r, a;
};
constexpr Colour kColour = {30, 140, 220, 255};

struct Frame {
  uint32_t width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bytes;
};

// Every byte of the padding beyond width × 4 is 0xEE and must never show.
Frame UniformFrame(uint32_t w, uint32_t h, uint32_t stride, Colour c) {
  Frame f{w, h, stride, std::vector<uint8_t>(size_t{stride} * h, 0xEE)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f.bytes[size_t{y} * stride + x * 4];
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
    }
  }
  return f;
}

// A frame whose every pixel differs from its neighbours (a fixed noise).
Frame NoiseFrame(uint32_t w, uint32_t h, uint32_t stride) {
  Frame f{w, h, stride, std::vector<uint8_t>(size_t{stride} * h, 0xEE)};
  uint32_t state = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w * 4; ++x) {
      state = state * 1103515245u + 12345u;
      f.bytes[size_t{y} * stride + x] = static_cast<uint8_t>((state >> 16) ^ (x + y));
    }
  }
  return f;
}

// FFmpeg's own bicubic scaling of the frame to tw × th, rows without padding.
std::vector<uint8_t> Reference(const Frame& f, uint32_t tw, uint32_t th) {
  SwsContext* c = sws_getContext(static_cast<int>(f.width), static_cast<int>(f.height), AV_PIX_FMT_BGRA,
                                 static_cast<int>(tw), static_cast<int>(th), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                 nullptr, nullptr);
  std::vector<uint8_t> out(size_t{tw} * th * 4);
  const uint8_t* src[4] = {f.bytes.data()};
  const int srcStride[4] = {static_cast<int>(f.stride)};
  uint8_t* dst[4] = {out.data()};
  const int dstStride[4] = {static_cast<int>(tw * 4)};
  sws_scale(c, src, srcStride, 0, static_cast<int>(f.height), dst, dstStride);
  sws_freeContext(c);
  return out;
}

struct Rect {
  uint32_t left, top, width, height;
  bool Contains(uint32_t x, uint32_t y) const {
    return x >= left && x < left + width && y >= top && y < top + height;
  }
};

// ---- the fixture --------------------------------------------------------------

class FramePushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetMsgWnd()->GetHwnd(), 0u);
    GameLiveEngineControl::SetEngineLibraryForTesting(&CreateFrameEngine, &DestroyFrameEngine);
    GameFramePusher::ResetFrameCountersForTesting();
    g_contextsMade = 0;
    g_failContexts = false;
    MakeControl();
  }
  void TearDown() override {
    control_->DestroyMEngine();
    control_.reset();
    GameLiveEngineControl::ResetEngineLibraryForTesting();
    GameFramePusher::SetScalerMissingForTesting(false);
  }
  void MakeControl() {
    if (control_) control_->DestroyMEngine();
    control_.reset();
    control_ = std::make_unique<GameLiveEngineControl>(nullptr);
    GameFramePusher& pusher = control_->FramePusherForTesting();
    ScalerFunctions f = pusher.ScalerFunctionsForTesting();
    if (f.sws_getContext != nullptr) {
      g_realGetContext = f.sws_getContext;
      f.sws_getContext = &CountingGetContext;
    }
    if (f.sws_init_context != nullptr) {
      g_realInitContext = f.sws_init_context;
      f.sws_init_context = &CountingInitContext;
    }
    pusher.SetScalerFunctionsForTesting(f);
    control_->CreateMEngine();
    ASSERT_NE(g_engine, nullptr);
  }
  void Mux(uint32_t w, uint32_t h) { control_->StartMux(25, 800, w, h, u""); }
  void Send(const Frame& f) { control_->SendRawData(f.bytes.data(), f.width, f.height, f.stride); }
  std::vector<Push>& Pushes() { return g_engine->pushes; }

  // The frame path's state, read now.
  GameFramePusher::StateForTesting FrameState() { return control_->FramePusherForTesting().SnapshotForTesting(); }

  std::unique_ptr<GameLiveEngineControl> control_;
};

// Mux 640 × 360. Frames of every shape, sent one after the other to the same
// control, so that a band left over from the previous shape shows too.
struct GeometryCase {
  const char* name;
  uint32_t width, height, stride;
  bool direct;
  Rect content;  // where the frame lands in the canvas
  bool scaled;
};
const GeometryCase kGeometry[] = {
    {"the mux size goes directly", 640, 360, 2560, true, {0, 0, 640, 360}, false},
    {"smaller is centred", 320, 180, 1280, false, {160, 90, 320, 180}, false},
    {"wider is letterboxed", 800, 270, 3200, false, {0, 72, 640, 216}, true},
    {"the mux size with padded rows is copied", 640, 360, 2600, false, {0, 0, 640, 360}, false},
    {"taller is pillarboxed", 960, 600, 3840, false, {32, 0, 576, 360}, true},
    {"odd smaller sizes are centred", 321, 181, 321 * 4 + 12, false, {159, 89, 321, 181}, false},
    {"narrower but taller is scaled", 500, 400, 2000, false, {95, 0, 450, 360}, true},
    {"larger of the same aspect fills", 1280, 720, 5120, false, {0, 0, 640, 360}, true},
    {"odd larger sizes leave one row", 1001, 563, 1001 * 4 + 4, false, {0, 0, 640, 359}, true},
};

TEST_F(FramePushTest, EachFrameLandsWhereItsShapeSaysWithBlackBands) {
  Mux(640, 360);
  for (const bool noise : {false, true}) {
    for (const GeometryCase& c : kGeometry) {
      SCOPED_TRACE(std::string(c.name) + (noise ? " (noise)" : " (uniform)"));
      const Frame f = noise ? NoiseFrame(c.width, c.height, c.stride)
                            : UniformFrame(c.width, c.height, c.stride, kColour);
      Pushes().clear();
      Send(f);
      ASSERT_EQ(Pushes().size(), 1u);
      const Push& p = Pushes()[0];
      EXPECT_EQ(p.timestamp, g_engine->streamTime);  // stamped with the engine's time
      if (c.direct) {
        EXPECT_EQ(p.pointer, f.bytes.data());  // no copy
        EXPECT_EQ(p.bytes, c.stride * c.height);
        EXPECT_EQ(p.bytes2, p.bytes);
        continue;
      }
      ASSERT_EQ(p.bytes, 640u * 360 * 4);
      ASSERT_EQ(p.bytes2, p.bytes);
      const std::vector<uint8_t> scaled =
          c.scaled && noise ? Reference(f, c.content.width, c.content.height) : std::vector<uint8_t>();
      int wrong = 0;
      for (uint32_t y = 0; y < 360 && wrong < 5; ++y) {
        for (uint32_t x = 0; x < 640 && wrong < 5; ++x) {
          const uint8_t* got = &p.copy[(size_t{y} * 640 + x) * 4];
          uint8_t want[4] = {0, 0, 0, 0};
          int tolerance = 0;
          if (c.content.Contains(x, y)) {
            const uint32_t sx = x - c.content.left, sy = y - c.content.top;
            if (!noise) {
              memcpy(want, &kColour, 4);
              tolerance = c.scaled ? 1 : 0;
            } else if (c.scaled) {
              memcpy(want, &scaled[(size_t{sy} * c.content.width + sx) * 4], 4);
            } else {
              memcpy(want, &f.bytes[size_t{sy} * f.stride + sx * 4], 4);
            }
          }
          for (int k = 0; k < 4; ++k) {
            if (std::abs(got[k] - want[k]) > tolerance) {
              ADD_FAILURE() << "pixel (" << x << ", " << y << ") byte " << k << ": " << int(got[k]) << " not "
                            << int(want[k]);
              ++wrong;
              break;
            }
          }
        }
      }
    }
  }
}

// The canvas a frame of another size must give in a W × H mux: black, with
// one plain bicubic scaling of the whole frame to its fitted size placed
// centred, or the frame itself centred when it fits.
std::vector<uint8_t> ExpectedCanvas(const Frame& f, uint32_t W, uint32_t H) {
  uint32_t tw = f.width, th = f.height;
  std::vector<uint8_t> content;
  if (f.width > W || f.height > H) {
    if (uint64_t{f.width} * H >= uint64_t{W} * f.height) {
      tw = W;
      th = static_cast<uint32_t>(uint64_t{W} * f.height / f.width);
    } else {
      th = H;
      tw = static_cast<uint32_t>(uint64_t{f.width} * H / f.height);
    }
    content = Reference(f, tw, th);
  } else {
    for (uint32_t y = 0; y < th; ++y) {
      const uint8_t* row = &f.bytes[size_t{y} * f.stride];
      content.insert(content.end(), row, row + size_t{tw} * 4);
    }
  }
  std::vector<uint8_t> canvas(size_t{W} * H * 4, 0);
  const uint32_t left = (W - tw) / 2, top = (H - th) / 2;
  for (uint32_t y = 0; y < th; ++y) {
    memcpy(&canvas[(size_t{top + y} * W + left) * 4], &content[size_t{y} * tw * 4], size_t{tw} * 4);
  }
  return canvas;
}

// The shapes of game windows met in practice, one after the other into the
// same control (so that bands left by the previous shape would show), in
// every way the scaler can run.
TEST_F(FramePushTest, EveryScalerVariantGivesTheBytesOfOnePlainScalerCallForEveryShape) {
  struct Case {
    uint32_t muxW, muxH, w, h;
  };
  const Case cases[] = {
      {1280, 720, 1920, 1080},  // 16:9
      {1280, 720, 1440, 1080},  // 4:3, pillarboxed
      {1280, 720, 2560, 1080},  // 21:9, letterboxed
      {1280, 720, 1280, 1024},  // 5:4
      {1280, 720, 3440, 1440},  // 21:9
      {1280, 720, 1080, 1920},  // portrait
      {1280, 720, 640, 480},    // centred, unscaled
      {1280, 720, 1920, 1200},  // 16:10
      {1280, 720, 1366, 768},   // odd sizes
      {1280, 720, 2560, 1600},  // 16:10
      {1280, 720, 1917, 1079},
      {1280, 720, 2560, 1440},
      {640, 360, 1001, 563},  // a smaller mux in the larger canvas
      {640, 360, 960, 600},
      {1280, 720, 1250, 730},  // back: a rectangle that holds the last one's numbers
  };
  std::vector<Frame> frames;
  std::vector<std::vector<uint8_t>> expected;
  for (const Case& c : cases) {
    frames.push_back(NoiseFrame(c.w, c.h, c.w * 4 + 32));
    expected.push_back(ExpectedCanvas(frames.back(), c.muxW, c.muxH));
  }
  // Three threads cut the picture into slices of unequal height; the
  // machine's choice (0) is whatever this machine's processors give.
  // The bytes do not depend on the build; what ThreadSanitizer adds is its
  // view of the pusher beside the scaler's slice threads, which one threaded
  // variant shows.
#if defined(__SANITIZE_THREAD__)
  const ScalerOptions variants[] = {{false, 2}};
#else
  const ScalerOptions variants[] = {{true, 1}, {false, 0}, {false, 1}, {false, 2}, {false, 3}, {false, 4}};
#endif
  for (const ScalerOptions& v : variants) {
    control_->SetScalerOptions(v);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " into " + std::to_string(c.muxW) +
                   (v.twoStep ? " two steps" : " threads " + std::to_string(v.threads)));
      Mux(c.muxW, c.muxH);
      Pushes().clear();
      g_engine->expected = &expected[i];
      Send(frames[i]);
      Send(frames[i]);  // the second frame reuses the context and the bands
      ASSERT_EQ(Pushes().size(), 2u);
      EXPECT_TRUE(Pushes()[0].matches);
      EXPECT_TRUE(Pushes()[1].matches);
    }
  }
  g_engine->expected = nullptr;
  Pushes().clear();
}

// One context per source and target size, made on the first frame that
// needs it, with one slice thread and with several: reused while the sizes
// stay, made again for another source or another target.
TEST_F(FramePushTest, TheScalerContextIsMadeOncePerSourceAndTargetSize) {
  for (const uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    control_->SetScalerOptions({false, threads});
    Mux(640, 360);
    g_contextsMade = 0;
    const Frame large = UniformFrame(1280, 720, 5120, kColour);
    const Frame tall = UniformFrame(960, 600, 3840, kColour);
    const Frame small = UniformFrame(320, 180, 1280, kColour);
    Send(large);
    Send(large);
    EXPECT_EQ(g_contextsMade, 1);
    EXPECT_EQ(FrameState().scalerThreads, threads);
    Send(small);  // centred: no scaler
    for (int i = 0; i < 8; ++i) Send(large);
    EXPECT_EQ(g_contextsMade, 1);
    Send(tall);
    EXPECT_EQ(g_contextsMade, 2);
    Send(large);
    EXPECT_EQ(g_contextsMade, 3);
    Mux(320, 180);  // another target for the same source
    Send(large);
    Send(large);
    EXPECT_EQ(g_contextsMade, 4);
  }
}

TEST_F(FramePushTest, WithoutTheScalerTheCanvasIsPushedBlack) {
  GameFramePusher::SetScalerMissingForTesting(true);
  MakeControl();
  Mux(640, 360);
  Send(UniformFrame(1280, 720, 5120, kColour));
  Send(UniformFrame(320, 180, 1280, kColour));
  ASSERT_EQ(Pushes().size(), 2u);
  for (const Push& p : Pushes()) {
    ASSERT_EQ(p.bytes, 640u * 360 * 4);
    EXPECT_TRUE(std::all_of(p.copy.begin(), p.copy.end(), [](uint8_t b) { return b == 0; }));
  }
  const Frame exact = UniformFrame(640, 360, 2560, kColour);
  Send(exact);
  ASSERT_EQ(Pushes().size(), 3u);
  EXPECT_EQ(Pushes()[2].pointer, exact.bytes.data());
}

TEST_F(FramePushTest, AFrameTheScalerCannotTakeIsDroppedNotPushed) {
  Mux(640, 360);
  const Frame large = UniformFrame(1280, 720, 5120, kColour);
  g_failContexts = true;
  Send(large);
  EXPECT_TRUE(Pushes().empty());
  // A fitted band 0 rows high (16384 × 8 into 640 × 360) never reaches it.
  g_failContexts = false;
  const Frame strip = UniformFrame(16384, 8, 16384 * 4, kColour);
  Send(strip);
  EXPECT_TRUE(Pushes().empty());
  EXPECT_EQ(g_contextsMade, 0);
  Send(large);
  EXPECT_EQ(Pushes().size(), 1u);
}

TEST_F(FramePushTest, FramesOfABadSizeAreDroppedUnreadAndLoggedOncePerSize) {
  vornic_test::LogCapture logs;
  Mux(640, 360);
  struct Case {
    const char* name;
    uint32_t width, height, stride;
    size_t bufferBytes;  // what the caller really has; reading more is caught
  };
  const Case cases[] = {
      {"width 0", 0, 360, 2560, 16},
      {"height 0", 640, 0, 2560, 16},
      {"rows shorter than the width", 640, 360, 2556, 2556u * 360},
      {"wider than 16384", 16385, 10, 16385 * 4, 16},
      {"taller than 16384", 10, 16385, 40, 16},
      {"more bytes than 32 bits count", 1000, 2000, 3000000, 16},
      {"a row step beyond int", 10, 1, 0x80000000u, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(c.bufferBytes, 0x55);
    logs.Clear();
    control_->SendRawData(buffer.data(), c.width, c.height, c.stride);
    control_->SendRawData(buffer.data(), c.width, c.height, c.stride);
    EXPECT_TRUE(Pushes().empty());
    EXPECT_EQ(g_engine->controls, 0u);
    const std::string line = "SendRawData dropped frames of " + std::to_string(c.width) + " x " +
                             std::to_string(c.height) + ", stride " + std::to_string(c.stride) +
                             ", for mux 640 x 360";
    const std::vector<std::string> texts = logs.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), line), 1);
  }
}

TEST_F(FramePushTest, FramesBeforeStartMuxWithoutDataOrWithoutEngineAreDropped) {
  const Frame f = UniformFrame(640, 360, 2560, kColour);
  Send(f);  // no mux size yet
  Mux(640, 360);
  control_->SendRawData(nullptr, 640, 360, 2560);
  EXPECT_TRUE(Pushes().empty());
  EXPECT_EQ(g_engine->controls, 0u);
  EXPECT_EQ(FrameState().canvasBytes, 0u);  // the direct path never needs the canvas
  control_->DestroyMEngine();
  Send(f);  // no engine: nothing to reach
}

// Each path logs and dumps its 1st, 301st, 601st ... frame; the two paths
// count apart. Frames of both paths alternate.
TEST_F(FramePushTest, EachPathLogsAndDumpsFrames1And301And601) {
  vornic_test::LogCapture logs;
  vornic_test::LibraryFolder folder(ANCHOR_MODULE);
  folder.WriteSettings("[Debug]\nSaveImg=1\n");
  const std::string image = folder.path() + "/Image";
  std::filesystem::create_directory(image);
  Mux(64, 36);
  const Frame direct = UniformFrame(64, 36, 256, kColour);
  const Frame centred = UniformFrame(32, 18, 136, kColour);
  std::vector<int> directDumps, canvasDumps;
  auto taken = [&](const char* name) {
    const std::string file = image + "/" + name;
    return std::filesystem::remove(file);
  };
  for (int frame = 1; frame <= 602; ++frame) {
    Send(direct);
    if (taken("Img6.jpg")) directDumps.push_back(frame);
    if (frame == 1) {
      Send(centred);
      // The canvas path dumps the canvas, at the mux size.
      std::ifstream in(image + "/Img5.jpg", std::ios::binary);
      const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      tjhandle d = tjInitDecompress();
      int w = 0, h = 0, sub = 0, space = 0;
      EXPECT_EQ(tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &w, &h, &sub, &space), 0);
      tjDestroy(d);
      EXPECT_EQ(w, 64);
      EXPECT_EQ(h, 36);
    } else if (frame % 2 == 0) {
      Send(centred);
    }
    if (taken("Img5.jpg")) canvasDumps.push_back(frame);
  }
  // Canvas frames are sent at frames 1, 2, 4, 6, ...: its 301st is frame 600.
  EXPECT_EQ(directDumps, (std::vector<int>{1, 301, 601}));
  EXPECT_EQ(canvasDumps, (std::vector<int>{1, 600}));
  const std::vector<std::string> lines = logs.DebugLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SendRawData 64 36 256"), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SendRawData 32 18 136"), 2);
}

// Frames on one thread, StartMux with changing sizes on another: every
// pushed frame has the size of the engine's mux at that moment, and the
// sanitizers see no access to a freed picture or canvas.
TEST_F(FramePushTest, FramesRacingStartMuxAlwaysMatchTheEnginesMuxSize) {
  // Two slice threads stand for any number: what races is the same.
  const ScalerOptions variants[] = {{true, 1}, {false, 1}, {false, 2}};
  const Frame frames[] = {UniformFrame(800, 450, 3200, kColour), UniformFrame(640, 360, 2560, kColour),
                          UniformFrame(320, 180, 1280, kColour)};
  const uint32_t sizes[][2] = {{640, 360}, {320, 180}, {1280, 720}, {400, 300}};
  for (const ScalerOptions& v : variants) {
    SCOPED_TRACE(std::to_string(v.twoStep) + " " + std::to_string(v.threads));
    control_->SetScalerOptions(v);
    g_engine->keepBytes = false;
    Mux(640, 360);
    std::atomic<bool> done{false};
    std::thread sender([&] {
      for (int i = 0; !done.load() || i < 50; ++i) {
        Send(frames[i % 3]);
      }
    });
    for (int i = 0; i < 60; ++i) Mux(sizes[i % 4][0], sizes[i % 4][1]);
    done = true;
    sender.join();
    std::lock_guard<std::mutex> hold(g_engine->lock);
    EXPECT_GT(g_engine->pushCount, 0u);
    EXPECT_EQ(g_engine->wrongSize, 0u);
  }
}

// A game that renders uncapped pushes frames back to back from its own
// thread, on another core than the host's. The host's calls that take the
// frame lock (leaving: StopEngine and StopMux; entering again: StartMux,
// with a larger and a smaller mux in turn) must each get it while the
// pusher keeps asking, and the pusher must go on pushing after them. Each
// frame (1920 × 1200, scaled down on the pusher's thread) holds the lock a
// while, and the pusher asks for it again the moment it let it go: an
// unfair lock is taken back by the pusher nearly every time. The pusher
// stops by itself once the patience runs out, so that a host's call starved
// of the lock shows as a failure here, not as a hang of the program.
TEST_F(FramePushTest, HostCallsCompleteWhileAPusherLoopsWithoutPause) {
  control_->SetScalerOptions({false, 1});
  g_engine->keepBytes = false;
  const uint32_t muxSizes[][2] = {{640, 360}, {854, 480}};  // both scale the frame down
  Mux(muxSizes[0][0], muxSizes[0][1]);
  const Frame frame = UniformFrame(1920, 1200, 7680, kColour);
  // The host keeps one processor, the pusher gets the others.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  cpu_set_t hostCpu, pusherCpus = allowed;
  CPU_ZERO(&hostCpu);
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &hostCpu);
      CPU_CLR(cpu, &pusherCpus);
      break;
    }
  }
  const bool apart = CPU_COUNT(&pusherCpus) > 0;
  if (apart) {
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(hostCpu), &hostCpu), 0);
  }
  std::atomic<bool> hostDone{false};
  std::atomic<bool> pusherGaveUp{false};
  std::atomic<uint64_t> sent{0};
  std::thread pusher([&] {
    if (apart) pthread_setaffinity_np(pthread_self(), sizeof(pusherCpus), &pusherCpus);
    const auto giveUp = std::chrono::steady_clock::now() + vornic_test::kPatience;
    while (!hostDone.load()) {
      if (std::chrono::steady_clock::now() > giveUp) {
        pusherGaveUp = true;
        return;
      }
      Send(frame);
      ++sent;
    }
  });
  // The pusher is under way before the host's first call.
  const bool started = vornic_test::WaitUntil([&] { return sent.load() > 0; });
  constexpr int kRounds = 100;
  int rounds = 0;
  for (; started && rounds < kRounds && !pusherGaveUp.load(); ++rounds) {
    control_->StopEngine();
    control_->StopMux();
    const uint32_t* size = muxSizes[(rounds + 1) % 2];
    Mux(size[0], size[1]);
  }
  const uint64_t sentAfterRounds = sent.load();
  const bool keptPushing =
      vornic_test::WaitUntil([&] { return pusherGaveUp.load() || sent.load() > sentAfterRounds + 2; });
  hostDone = true;
  pusher.join();
  if (apart) pthread_setaffinity_np(pthread_self(), sizeof(allowed), &allowed);
  ASSERT_TRUE(started);
  EXPECT_FALSE(pusherGaveUp.load()) << "a host's call waited for the frame lock until the patience ran out";
  EXPECT_EQ(rounds, kRounds);
  EXPECT_TRUE(keptPushing);
  std::lock_guard<std::mutex> hold(g_engine->lock);
  EXPECT_GT(g_engine->pushCount, 2u);
  EXPECT_EQ(g_engine->wrongSize, 0u);
}

}  // namespace
