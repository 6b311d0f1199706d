// The game-frame path of the media engine control (SendRawData, the media
// engine replaced by one that does nothing), each case beside its baseline
// measured in the same iteration, interleaved frame by frame in alternating
// order (so that neither side always finds the source warm in the cache):
//
// - BM_Scaled: a frame larger than the mux, scaled with bicubic filtering,
//   against the bare scaler call of the same sizes into a canvas of the
//   same layout, with a context made the same way (sws_getContext on one
//   thread; with slice threads, the same options and the same thread count,
//   scaled with sws_scale_frame), in the same process right after the
//   control made its own. The shapes of game windows met in practice, each
//   into a 1280x720 (16:9) mux: 16:9 (1920x1080, 2560x1440); 4:3, 5:4 and
//   16:10 (1920x1200, 2560x1600), pillarboxed; 21:9 (3440x1440, 2560x1080),
//   letterboxed; a portrait window; odd window sizes (1366x768, 1917x1079).
//   Variants: 0 the plain two-step path (scaled picture, cleared canvas, row
//   copy), 1 straight into the canvas on the caller's thread, 2 straight
//   into the canvas with the scaler's slice threads (the machine's choice,
//   the bare call with as many). Counters: push_fps and bare_fps (frames
//   per second), threads, ratio = time of SendRawData / time of the bare
//   call, the median over the frame pairs.
// - BM_Centred: a 1280x720 frame centred in a 1920x1080 mux, against a
//   memset of the canvas plus a memcpy of the rows; ratio as above.
// - BM_Direct: a frame of the mux size; the time per frame is what the
//   control adds, since the engine does nothing.
// Every case checks its work: each SendRawData pushed one frame of the mux
// size to the engine.
// A smoke run (bench_run.h) takes the smallest shape of each path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "bench_run.h"
#include "support/null_media_engine.h"
#include "uzo/UzoLog.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 20;

void DropLog(const UzoLogEntry&, void*) {}

// Frames of the mux size the engine was handed, over the whole run.
uint64_t g_framesPushed = 0;

// Counts the frames of the mux size pushed to it (the work of SendRawData)
// and keeps the pushed pointer alive for the optimiser; nothing else.
class NullEngine final : public vornic_test::NullMediaEngine {
 public:
  int32_t StartMux(const MediaEngine::MuxAudioParams*, const MediaEngine::MuxVideoParams* video) override {
    frameBytes_ = video != nullptr ? video->width * video->height * 4 : 0;
    return 0;
  }
  int32_t PushVideoFrame(const uint8_t* data, uint32_t bytes, uint32_t, int64_t*) override {
    benchmark::DoNotOptimize(data);
    if (data != nullptr && bytes == frameBytes_) ++g_framesPushed;
    return 0;
  }

 private:
  uint32_t frameBytes_ = 0;
};

MediaEngine::IMediaEngine* CreateNull() { return new NullEngine(); }
void DestroyNull(MediaEngine::IMediaEngine* e) { delete static_cast<NullEngine*>(e); }

std::vector<uint8_t> Picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 255;
    }
  }
  return f;
}

std::unique_ptr<GameLiveEngineControl> MakeControl(uint32_t muxW, uint32_t muxH) {
  GameLiveEngineControl::SetEngineLibraryForTesting(&CreateNull, &DestroyNull);
  auto control = std::make_unique<GameLiveEngineControl>(nullptr);
  control->CreateMEngine();
  control->StartMux(30, 4000, muxW, muxH, u"");
  return control;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Times of each side, and the ratio of each pair (push / baseline).
struct Timings {
  double baseline = 0, push = 0;
  std::vector<double> ratios;
};

// Runs kFrames frames of each side, interleaved, in alternating order.
template <class Baseline, class Push>
void TimePairs(Baseline&& baseline, Push&& push, Timings* t) {
  for (int i = 0; i < kFrames; ++i) {
    double pair[2] = {0, 0};  // baseline, push
    for (int side = 0; side < 2; ++side) {
      const bool baselineNow = (side == 0) == (i % 2 == 0);
      const Clock::time_point start = Clock::now();
      if (baselineNow) {
        baseline();
        pair[0] = Since(start);
      } else {
        push();
        pair[1] = Since(start);
      }
    }
    t->baseline += pair[0];
    t->push += pair[1];
    t->ratios.push_back(pair[1] / pair[0]);
  }
}

// False, with the benchmark failed, unless every one of `calls` SendRawData
// calls since the count stood at `before` pushed a frame of the mux size.
bool AllPushed(benchmark::State& state, uint64_t before, uint64_t calls) {
  if (g_framesPushed - before == calls) return true;
  state.SkipWithError("a SendRawData call pushed no frame of the mux size");
  return false;
}

// The ratio is the median of the pairs' ratios, so that a burst of load
// from elsewhere on the machine, which hits one side of a pair, moves it
// little.
void Report(benchmark::State& state, Timings& t, const char* baselineName, uint64_t pushedBefore) {
  if (!AllPushed(state, pushedBefore, state.iterations() * kFrames)) return;
  const double n = static_cast<double>(state.iterations()) * kFrames;
  state.counters["push_fps"] = n / t.push;
  state.counters[std::string(baselineName) + "_fps"] = n / t.baseline;
  state.counters["push_us"] = t.push / n * 1e6;
  std::nth_element(t.ratios.begin(), t.ratios.begin() + t.ratios.size() / 2, t.ratios.end());
  state.counters["ratio"] = t.ratios[t.ratios.size() / 2];
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

void KeepBuffer(void*, uint8_t*) {}

// The bare scaler: a context made as the control makes its own for this
// many slice threads, scaling a whole frame into the content rectangle of a
// canvas of the mux size.
class BareScaler {
 public:
  BareScaler(uint32_t w, uint32_t h, uint32_t tw, uint32_t th, uint32_t threads, uint8_t* at, int canvasStride)
      : m_w(w), m_h(h), m_at(at), m_canvasStride(canvasStride) {
    if (threads <= 1) {
      m_context = sws_getContext(static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_BGRA, static_cast<int>(tw),
                                 static_cast<int>(th), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
      return;
    }
    m_context = sws_alloc_context();
    const struct {
      const char* name;
      int64_t value;
    } options[] = {{"srcw", w},          {"srch", h},          {"src_format", AV_PIX_FMT_BGRA},
                   {"dstw", tw},         {"dsth", th},         {"dst_format", AV_PIX_FMT_BGRA},
                   {"sws_flags", SWS_BICUBIC}, {"threads", threads}};
    for (const auto& option : options) av_opt_set_int(m_context, option.name, option.value, 0);
    if (sws_init_context(m_context, nullptr, nullptr) < 0) abort();  // the control's context was made this way
    static uint8_t viewByte = 0;
    m_view = av_buffer_create(&viewByte, 1, &KeepBuffer, nullptr, 0);
    m_src = av_frame_alloc();
    m_dst = av_frame_alloc();
    m_src->width = static_cast<int>(w);
    m_src->height = static_cast<int>(h);
    m_src->format = AV_PIX_FMT_BGRA;
    m_dst->data[0] = at;
    m_dst->linesize[0] = canvasStride;
    m_dst->width = static_cast<int>(tw);
    m_dst->height = static_cast<int>(th);
    m_dst->format = AV_PIX_FMT_BGRA;
  }
  ~BareScaler() {
    av_frame_free(&m_src);
    av_frame_free(&m_dst);
    av_buffer_unref(&m_view);
    sws_freeContext(m_context);
  }
  BareScaler(const BareScaler&) = delete;
  BareScaler& operator=(const BareScaler&) = delete;

  void Scale(const uint8_t* frame) {
    if (m_src == nullptr) {
      const uint8_t* src[4] = {frame};
      const int srcStride[4] = {static_cast<int>(m_w * 4)};
      uint8_t* dst[4] = {m_at};
      const int dstStride[4] = {m_canvasStride};
      sws_scale(m_context, src, srcStride, 0, static_cast<int>(m_h), dst, dstStride);
      return;
    }
    m_src->data[0] = const_cast<uint8_t*>(frame);
    m_src->linesize[0] = static_cast<int>(m_w * 4);
    m_src->buf[0] = m_view;
    m_dst->buf[0] = m_view;
    sws_scale_frame(m_context, m_dst, m_src);
    m_src->buf[0] = nullptr;
    m_dst->buf[0] = nullptr;
  }

 private:
  uint32_t m_w, m_h;
  uint8_t* m_at;
  int m_canvasStride;
  SwsContext* m_context = nullptr;
  AVBufferRef* m_view = nullptr;
  AVFrame* m_src = nullptr;
  AVFrame* m_dst = nullptr;
};

// Args: source width, height, mux width, height, variant (0 two-step, 1
// canvas single-threaded, 2 canvas threaded).
void BM_Scaled(benchmark::State& state) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  const uint32_t W = static_cast<uint32_t>(state.range(2)), H = static_cast<uint32_t>(state.range(3));
  const int variant = static_cast<int>(state.range(4));
  const std::vector<uint8_t> frame = Picture(w, h);
  auto control = MakeControl(W, H);
  control->SetScalerOptions({variant == 0, variant == 2 ? 0u : 1u});
  // The fitted size and place, as the control computes them.
  uint32_t tw = W, th = H;
  if (uint64_t{w} * H >= uint64_t{W} * h) {
    th = static_cast<uint32_t>(uint64_t{W} * h / w);
  } else {
    tw = static_cast<uint32_t>(uint64_t{w} * H / h);
  }
  std::vector<uint8_t> canvas(size_t{W} * H * 4);
  uint8_t* const at = &canvas[(size_t{(H - th) / 2} * W + (W - tw) / 2) * 4];
  // The control makes its context on the first frame; the bare one is made
  // right after it, the same way.
  control->SendRawData(frame.data(), w, h, w * 4);
  const uint32_t threads = control->FramePusherForTesting().SnapshotForTesting().scalerThreads;
  BareScaler bare(w, h, tw, th, threads, at, static_cast<int>(W * 4));
  bare.Scale(frame.data());
  const uint64_t pushedBefore = g_framesPushed;
  Timings t;
  for (auto _ : state) {
    TimePairs([&] { bare.Scale(frame.data()); }, [&] { control->SendRawData(frame.data(), w, h, w * 4); }, &t);
  }
  Report(state, t, "bare", pushedBefore);
  state.counters["threads"] = threads;
  control->DestroyMEngine();
}

void BM_Centred(benchmark::State& state) {
  const uint32_t w = 1280, h = 720, W = 1920, H = 1080;
  const std::vector<uint8_t> frame = Picture(w, h);
  auto control = MakeControl(W, H);
  std::vector<uint8_t> canvas(size_t{W} * H * 4);
  control->SendRawData(frame.data(), w, h, w * 4);  // makes the canvas
  const uint64_t pushedBefore = g_framesPushed;
  Timings t;
  for (auto _ : state) {
    TimePairs(
        [&] {
          memset(canvas.data(), 0, canvas.size());
          const uint32_t top = (H - h) / 2, left = (W - w) / 2;
          for (uint32_t r = 0; r < h; ++r) {
            memcpy(&canvas[(size_t{top + r} * W + left) * 4], &frame[size_t{r} * w * 4], size_t{w} * 4);
          }
          benchmark::DoNotOptimize(canvas.data());
        },
        [&] { control->SendRawData(frame.data(), w, h, w * 4); }, &t);
  }
  Report(state, t, "copy", pushedBefore);
  control->DestroyMEngine();
}

void BM_Direct(benchmark::State& state) {
  const uint32_t W = 1920, H = 1080;
  const std::vector<uint8_t> frame = Picture(W, H);
  auto control = MakeControl(W, H);
  const uint64_t pushedBefore = g_framesPushed;
  for (auto _ : state) control->SendRawData(frame.data(), W, H, W * 4);
  control->DestroyMEngine();
  if (!AllPushed(state, pushedBefore, state.iterations())) return;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Every shape straight into the canvas on one thread and with threads; the
// two-step path for 16:9 and 4:3. A smoke run: the smallest shape of each
// path.
void Shapes(benchmark::internal::Benchmark* b) {
  if (vornic_bench::SmokeRun()) {
    for (const int64_t variant : {1, 2}) b->Args({1366, 768, 1280, 720, variant});
    b->Args({1440, 1080, 1280, 720, 0});
    return;
  }
  const int64_t shapes[][2] = {{1920, 1080}, {2560, 1440}, {1440, 1080}, {1280, 1024},
                               {3440, 1440}, {2560, 1080}, {1920, 1200}, {2560, 1600},
                               {1080, 1920}, {1366, 768},  {1917, 1079}};
  for (const auto& shape : shapes) {
    for (const int64_t variant : {1, 2}) b->Args({shape[0], shape[1], 1280, 720, variant});
  }
  b->Args({1920, 1080, 1280, 720, 0});
  b->Args({1440, 1080, 1280, 720, 0});
}

BENCHMARK(BM_Scaled)
    ->ArgNames({"w", "h", "muxw", "muxh", "variant"})
    ->Apply(Shapes)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(vornic_bench::MinTime(1.0));
BENCHMARK(BM_Centred)->Unit(benchmark::kMillisecond)->MinTime(vornic_bench::MinTime(0.5));
BENCHMARK(BM_Direct)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  UzoLog_SetSink(&DropLog, nullptr);
  av_log_set_level(AV_LOG_ERROR);
  const int status = vornic_bench::RunBenchmarks(&argc, argv);
  GameLiveEngineControl::ResetEngineLibraryForTesting();
  return status;
}
