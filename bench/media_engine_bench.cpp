// Frames per second the media engine sustains at 1280x720 and 1920x1080,
// beside the bare H.264 encoder with the same settings, measured in the same
// repetition.
//
// One iteration encodes kFrames frames twice, interleaved: first the bare
// encoder (avcodec_send_frame / avcodec_receive_packet of the frames already
// in YUV 4:2:0, packets dropped), then the engine (PushVideoFrame of the
// same frames in BGRA, into an .mkv in a temporary folder). Like with like:
// for both, opening the encoder (StartMux) and the first frame (a key frame)
// come before the timed part, and flushing and closing (StopMux) after it;
// the timed part runs from the second frame until every frame's packet is
// out. The engine's producer pushes each frame as soon as the queue has
// room, so none is dropped, and sleeps while it waits, so it takes no
// processor from the encoder. Between the two, the engine's stream writer
// alone (the same work on the calling thread, without queue and worker).
// Counters: engine_fps and bare_fps (frames per second of each); ratio, the
// median over the repetitions of engine_fps / bare_fps, which shows what
// colour conversion, the queue, the silent AAC track and writing the file
// cost; cpu_ratio, the processor time of the bare encoder over the engine's
// (all threads of the process) for the same frames, which a busy machine
// disturbs less; writer_ratio and writer_cpu_ratio, the same for the writer
// alone.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "MediaEngine/IMediaEngine.h"
#include "mediaengine/Exports.h"
#include "mediaengine/FrameConvert.h"
#include "mux_params.h"
#include "mediaengine/StreamWriter.h"
#include "support/temp_dir.h"
#include "uzo/UzoLog.h"

namespace {

constexpr int kFrames = 90;
// How long the producer sleeps while the engine's queue is full, and the
// longest wait for the last frame.
constexpr auto kProducerNap = std::chrono::microseconds(200);
constexpr auto kLastFrameDeadline = std::chrono::seconds(60);
constexpr uint32_t kFps = 30;
constexpr uint32_t kBitRate = 4000000;

using Clock = std::chrono::steady_clock;

// Wall time and the processor time of the whole process (every thread: the
// encoder's, the engine's worker, the producer) of one timed part.
struct Timed {
  double wall = -1;
  double cpu = 0;
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class Stopwatch {
 public:
  Stopwatch() : wall_(Clock::now()), cpu_(ProcessCpuSeconds()) {}
  Timed Read() const {
    return {std::chrono::duration<double>(Clock::now() - wall_).count(), ProcessCpuSeconds() - cpu_};
  }

 private:
  Clock::time_point wall_;
  double cpu_;
};

Timed Failed() { return Timed{}; }

void DropLog(const UzoLogEntry&, void*) {}

// kFrames BGRA frames with moving content, and the same frames in YUV.
struct Frames {
  std::vector<std::vector<uint8_t>> bgra;
  std::vector<AVFrame*> yuv;

  Frames(int w, int h) {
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
      mediaengine::ConvertBgraToYuv420(f.data(), w * 4, frame);
      bgra.push_back(std::move(f));
      yuv.push_back(frame);
    }
  }
  ~Frames() {
    for (AVFrame*& f : yuv) av_frame_free(&f);
  }
};

Timed BareEncoder(const Frames& frames, int w, int h) {
  std::string reason;
  AVCodecContext* enc = mediaengine::OpenVideoEncoder(w, h, kFps, kBitRate, true, &reason);
  if (enc == nullptr) return Failed();
  AVPacket* pkt = av_packet_alloc();
  int packets = 0;
  auto encode = [&](int i) {
    frames.yuv[i]->pts = static_cast<int64_t>(i) * 1000 / kFps;
    avcodec_send_frame(enc, frames.yuv[i]);
    while (avcodec_receive_packet(enc, pkt) == 0) {
      ++packets;
      av_packet_unref(pkt);
    }
  };
  encode(0);
  const Stopwatch watch;
  for (int i = 1; i < kFrames; ++i) encode(i);
  const Timed timed = watch.Read();
  const int beforeFlush = packets;
  avcodec_send_frame(enc, nullptr);
  while (avcodec_receive_packet(enc, pkt) == 0) {
    ++packets;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avcodec_free_context(&enc);
  // The encoder hands every frame out at once (zero-latency tuning); were it
  // to hold some back, the timed part would not have covered them.
  return beforeFlush == kFrames && packets == kFrames ? timed : Failed();
}

// The engine's encoding half alone, on this thread: colour conversion,
// encoding, the silent AAC track and writing the .mkv, without the queue
// and the worker thread. Timed like the others.
Timed Writer(const Frames& frames, uint32_t w, uint32_t h) {
  mediaengine::MuxConfig config;
  config.width = w;
  config.height = h;
  config.fps = kFps;
  config.videoBitRate = kBitRate;
  config.sampleRate = 48000;
  config.audioBitRate = 32000;
  mediaengine::StreamWriter writer;
  std::string reason;
  if (!writer.Open("writer.mkv", config, &reason)) return Failed();
  auto write = [&](int i) { return writer.WriteVideo(frames.bgra[i].data(), static_cast<int64_t>(i) * 1000 / kFps, &reason); };
  bool ok = write(0);
  const Stopwatch watch;
  for (int i = 1; ok && i < kFrames; ++i) ok = write(i);
  const Timed timed = watch.Read();
  const bool allOut = writer.framesEncoded() == static_cast<uint64_t>(kFrames);
  ok = ok && writer.Finish(&reason);
  return ok && allOut ? timed : Failed();
}

MediaEngine::MediaEngineStats Stats(MediaEngine::IMediaEngine* engine) {
  MediaEngine::MediaEngineStats stats = {};
  engine->Control(MediaEngine::kControlReadStats, nullptr, nullptr, nullptr, nullptr, &stats);
  return stats;
}

// Sleeps until the engine has encoded count frames; false at the deadline.
bool WaitEncoded(MediaEngine::IMediaEngine* engine, uint64_t count) {
  const Clock::time_point deadline = Clock::now() + kLastFrameDeadline;
  while (Stats(engine).framesEncoded < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kProducerNap);
  }
  return true;
}

Timed Engine(const Frames& frames, uint32_t w, uint32_t h) {
  MediaEngine::IMediaEngine* engine = CreateMediaEngine();
  const MediaEngine::MuxAudioParams audio = vornic_bench::StandardMuxAudio();
  const MediaEngine::MuxVideoParams video = vornic_bench::MuxVideo(w, h, kFps, kBitRate);
  const uint32_t bytes = w * h * 4;
  auto push = [&](int i) {
    while (Stats(engine).framesQueued >= Stats(engine).queueCapacity) std::this_thread::sleep_for(kProducerNap);
    int64_t pts = static_cast<int64_t>(i) * 1000 / kFps;
    engine->PushVideoFrame(frames.bgra[i].data(), bytes, bytes, &pts);
  };
  engine->StartMux(&audio, &video);
  push(0);
  bool ok = WaitEncoded(engine, 1);
  const Stopwatch watch;
  for (int i = 1; ok && i < kFrames; ++i) push(i);
  ok = ok && WaitEncoded(engine, kFrames);
  const Timed timed = watch.Read();
  engine->StopMux();
  const MediaEngine::MediaEngineStats stats = Stats(engine);
  DestroyMediaEngine(engine);
  return ok && stats.framesEncoded == static_cast<uint64_t>(kFrames) && stats.framesDropped == 0 ? timed : Failed();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_MediaEngine(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Frames frames(w, h);
  double bare = 0, engine = 0, bareCpu = 0, engineCpu = 0, writerCpu = 0;
  std::vector<double> ratios, writerRatios;
  for (auto _ : state) {
    const Timed b = BareEncoder(frames, w, h);
    const Timed r = Writer(frames, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    const Timed e = Engine(frames, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    if (b.wall <= 0 || r.wall <= 0 || e.wall <= 0) {
      state.SkipWithError("encoding failed");
      return;
    }
    bare += b.wall;
    engine += e.wall;
    bareCpu += b.cpu;
    engineCpu += e.cpu;
    writerCpu += r.cpu;
    ratios.push_back(b.wall / e.wall);
    writerRatios.push_back(b.wall / r.wall);
    state.SetIterationTime(e.wall);
  }
  const double n = static_cast<double>(state.iterations()) * (kFrames - 1);
  state.counters["engine_fps"] = n / engine;
  state.counters["bare_fps"] = n / bare;
  // On a shared machine single repetitions swing with the load: the median
  // of the per-repetition ratios, and the ratio of the processor time both
  // spent on the same frames.
  state.counters["ratio"] = Median(ratios);
  state.counters["writer_ratio"] = Median(writerRatios);
  state.counters["cpu_ratio"] = bareCpu / engineCpu;
  state.counters["writer_cpu_ratio"] = bareCpu / writerCpu;
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

BENCHMARK(BM_MediaEngine)->Args({1280, 720})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  UzoLog_SetSink(&DropLog, nullptr);
  av_log_set_level(AV_LOG_ERROR);
  // The engine writes its default output into the working folder.
  const vornic_test::TempDir dir;
  if (chdir(dir.path().c_str()) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
