// Frames per second the media engine sustains at 1280x720 and 1920x1080,
// beside the bare H.264 encoder with the same settings, measured in the same
// repetition.
//
// One iteration encodes kFrames frames twice, interleaved: first the bare
// encoder (avcodec_send_frame / avcodec_receive_packet of the frames already
// in YUV 4:2:0, packets dropped), then the engine (PushVideoFrame of the
// same frames in BGRA, each pushed as soon as the queue has room, so none is
// dropped; StopMux waits until every frame is encoded and the .mkv closed in
// a temporary folder). Counters: engine_fps and bare_fps (frames per second
// of each), and ratio = engine_fps / bare_fps, which shows what colour
// conversion, the queue, the silent AAC track and writing the file cost.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "MediaEngine/IMediaEngine.h"
#include "mediaengine/StreamWriter.h"
#include "uzo/UzoLog.h"

extern "C" MediaEngine::IMediaEngine* CreateMediaEngine();
extern "C" void DestroyMediaEngine(MediaEngine::IMediaEngine* engine);

namespace {

constexpr int kFrames = 60;
constexpr uint32_t kFps = 30;
constexpr uint32_t kBitRate = 4000000;

using Clock = std::chrono::steady_clock;

void DropLog(const UzoLogEntry&, void*) {}

// kFrames BGRA frames with moving content, and the same frames in YUV.
struct Frames {
  std::vector<std::vector<uint8_t>> bgra;
  std::vector<AVFrame*> yuv;

  Frames(int w, int h) {
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    for (int i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
          p[0] = static_cast<uint8_t>(x + 3 * i);
          p[1] = static_cast<uint8_t>(y + 2 * i);
          p[2] = static_cast<uint8_t>((x ^ y) + i);
          p[3] = 255;
        }
      }
      AVFrame* frame = av_frame_alloc();
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = w;
      frame->height = h;
      av_frame_get_buffer(frame, 0);
      const uint8_t* src[1] = {f.data()};
      const int stride[1] = {w * 4};
      sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
      bgra.push_back(std::move(f));
      yuv.push_back(frame);
    }
    sws_freeContext(sws);
  }
  ~Frames() {
    for (AVFrame*& f : yuv) av_frame_free(&f);
  }
};

double BareEncoderSeconds(const Frames& frames, int w, int h) {
  std::string reason;
  AVCodecContext* enc = mediaengine::OpenVideoEncoder(w, h, kFps, kBitRate, true, &reason);
  if (enc == nullptr) return -1;
  AVPacket* pkt = av_packet_alloc();
  const Clock::time_point start = Clock::now();
  auto drain = [&] {
    while (avcodec_receive_packet(enc, pkt) == 0) av_packet_unref(pkt);
  };
  for (int i = 0; i < kFrames; ++i) {
    frames.yuv[i]->pts = static_cast<int64_t>(i) * 1000 / kFps;
    avcodec_send_frame(enc, frames.yuv[i]);
    drain();
  }
  avcodec_send_frame(enc, nullptr);
  drain();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  av_packet_free(&pkt);
  avcodec_free_context(&enc);
  return seconds;
}

double EngineSeconds(const Frames& frames, uint32_t w, uint32_t h) {
  MediaEngine::IMediaEngine* engine = CreateMediaEngine();
  MediaEngine::MuxAudioParams audio;
  memset(&audio, 0, sizeof(audio));
  audio.kind = 2;
  audio.sampleRate = 48000;
  audio.bitRate = 32000;
  audio.tag = 43960;
  const MediaEngine::MuxVideoParams video = {2, 1, w, h, kFps, kBitRate};
  const uint32_t bytes = w * h * 4;
  const Clock::time_point start = Clock::now();
  engine->StartMux(&audio, &video);
  MediaEngine::MediaEngineStats stats = {};
  for (int i = 0; i < kFrames; ++i) {
    for (;;) {
      engine->Control(MediaEngine::kControlReadStats, nullptr, nullptr, nullptr, nullptr, &stats);
      if (stats.framesQueued < stats.queueCapacity) break;
      sched_yield();
    }
    int64_t pts = static_cast<int64_t>(i) * 1000 / kFps;
    engine->PushVideoFrame(frames.bgra[i].data(), bytes, bytes, &pts);
  }
  engine->StopMux();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  engine->Control(MediaEngine::kControlReadStats, nullptr, nullptr, nullptr, nullptr, &stats);
  DestroyMediaEngine(engine);
  return stats.framesEncoded == static_cast<uint64_t>(kFrames) ? seconds : -1;
}

void BM_MediaEngine(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Frames frames(w, h);
  double bare = 0, engine = 0;
  for (auto _ : state) {
    const double b = BareEncoderSeconds(frames, w, h);
    const double e = EngineSeconds(frames, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    if (b <= 0 || e <= 0) {
      state.SkipWithError("encoding failed");
      return;
    }
    bare += b;
    engine += e;
    state.SetIterationTime(e);
  }
  const double n = static_cast<double>(state.iterations()) * kFrames;
  state.counters["engine_fps"] = n / engine;
  state.counters["bare_fps"] = n / bare;
  state.counters["ratio"] = bare / engine;
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

BENCHMARK(BM_MediaEngine)->Args({1280, 720})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  UzoLog_SetSink(&DropLog, nullptr);
  av_log_set_level(AV_LOG_ERROR);
  // The engine writes its default output into the working folder.
  char pattern[] = "/tmp/media-engine-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr || chdir(dir) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (chdir("/") == 0) std::filesystem::remove_all(dir);
  return 0;
}
