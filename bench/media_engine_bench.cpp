// Frames per second the media engine sustains at 1280x720 and 1920x1080,
// beside the bare H.264 encoder made the same way, measured in the same
// repetition.
//
// One iteration encodes kFrames frames three times, interleaved: first the
// bare encoder (avcodec_send_frame / avcodec_receive_packet of the frames
// already in YUV 4:2:0, packets dropped), then the engine's stream writer
// alone (the engine's work on the calling thread, without queue and worker),
// then the engine (PushVideoFrame of the same frames in BGRA, into an .mkv
// in a temporary folder).
//
// Like with like: the bare encoder is opened by the engine's own function
// (mediaengine::OpenVideoEncoder: libx264, veryfast preset, zero-latency
// tuning, its threads, constant bit rate budgeted by the frames' timestamps,
// time base 1/1000, a global header as Matroska asks), and its frames carry
// the timestamps and key-frame marks the engine's frame clock gives them:
// frame i at i × 1000 / fps ms, a key frame every 2 × fps frames. The
// engine is pushed the same stamps (its frame clock advanced one tick per
// frame, as a host pushing at the stream's rate would stamp them), so
// however fast the bench pushes, no frame lands on a tick already taken.
//
// Rate control by timestamps keeps one frame in the encoder until the next
// one tells its duration (kHeld). So on every side the first two frames come
// before the timed part (opening the encoder, the first frame out, one frame
// held), and the timed part runs from the third frame until every frame but
// the held one is out: the same kFrames - 2 frames on each side. Flushing
// (the held frame), the trailer and closing come after it. The engine's
// producer pushes each frame as soon as the queue has room and sleeps while
// it waits, so that it takes no processor from the encoder and no frame is
// dropped for a full queue.
//
// The work is checked as done on every side, or the run fails: every frame
// out (all but the held one before the flush, all after it). Should the
// engine drop a frame it finds ahead of its own stream clock (a clock of
// real time, which a bench that pushes faster than the stream's rate runs
// ahead of), the frame counts as dealt with: the engine must then have
// encoded every pushed frame but those, the timed part counts only what it
// encoded, and dropped_ahead says how many there were.
//
// Counters: engine_fps and bare_fps (frames per second of each in the timed
// parts); ratio, the median over the repetitions of engine_fps / bare_fps,
// which shows what colour conversion, the queue, the silent AAC track and
// writing the file cost; cpu_ratio, the processor time per frame of the bare
// encoder over the engine's (all threads of the process), which a busy
// machine disturbs less; writer_ratio and writer_cpu_ratio, the same for the
// writer alone; dropped_ahead, frames the engine dropped as ahead of its
// clock (0 when the figures compare like with like).
// A smoke run (bench_run.h): 1280x720, one iteration.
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
#include "bench_run.h"
#include "mediaengine/Exports.h"
#include "mediaengine/FrameConvert.h"
#include "mux_params.h"
#include "mediaengine/StreamWriter.h"
#include "support/temp_dir.h"
#include "uzo/UzoLog.h"

namespace {

constexpr int kFrames = 90;
// Frames the encoder keeps until the next one's timestamp tells their
// duration (mediaengine::StreamWriter::framesHeld).
constexpr int kHeld = 1;
// Frames before the timed part: the first one out, the held one after it.
constexpr int kWarmFrames = 1 + kHeld;
// How long the producer sleeps while the engine's queue is full, and the
// longest wait for the engine's frames.
constexpr auto kProducerNap = std::chrono::microseconds(200);
constexpr auto kEncodeDeadline = std::chrono::seconds(60);
constexpr uint32_t kFps = 30;
constexpr uint32_t kBitRate = 4000000;

using Clock = std::chrono::steady_clock;

// One timed part: its wall time, the processor time of the whole process
// (every thread: the encoder's, the engine's worker, the producer), and the
// frames that came out in it; or why the work was not done.
struct Timed {
  double wall = 0;
  double cpu = 0;
  uint64_t frames = 0;
  const char* error = nullptr;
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
  Timed Read(uint64_t frames) const {
    Timed timed;
    timed.wall = std::chrono::duration<double>(Clock::now() - wall_).count();
    timed.cpu = ProcessCpuSeconds() - cpu_;
    timed.frames = frames;
    return timed;
  }

 private:
  Clock::time_point wall_;
  double cpu_;
};

Timed Failed(const char* why) {
  Timed timed;
  timed.error = why;
  return timed;
}

void DropLog(const UzoLogEntry&, void*) {}

// The engine's frame clock for a host pushing at the stream's rate: frame i
// on tick i, a key frame every 2 s of ticks.
int64_t FramePtsMs(int i) { return static_cast<int64_t>(i) * 1000 / kFps; }
bool KeyFrame(int i) { return i % (2 * kFps) == 0; }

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
  // A Matroska output asks for a global header, as the engine's .mkv does.
  AVCodecContext* enc = mediaengine::OpenVideoEncoder(w, h, kFps, kBitRate, true, true, &reason);
  if (enc == nullptr) return Failed("the bare encoder did not open");
  AVPacket* pkt = av_packet_alloc();
  uint64_t packets = 0;
  auto drain = [&] {
    while (avcodec_receive_packet(enc, pkt) == 0) {
      ++packets;
      av_packet_unref(pkt);
    }
  };
  auto encode = [&](int i) {
    AVFrame* frame = frames.yuv[i];
    frame->pts = FramePtsMs(i);
    frame->pict_type = KeyFrame(i) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    avcodec_send_frame(enc, frame);
    drain();
  };
  for (int i = 0; i < kWarmFrames; ++i) encode(i);
  const uint64_t warm = packets;
  const Stopwatch watch;
  for (int i = kWarmFrames; i < kFrames; ++i) encode(i);
  Timed timed = watch.Read(packets - warm);
  const uint64_t beforeFlush = packets;
  avcodec_send_frame(enc, nullptr);
  drain();
  av_packet_free(&pkt);
  avcodec_free_context(&enc);
  if (warm != kWarmFrames - kHeld || beforeFlush != kFrames - kHeld) {
    return Failed("the bare encoder did not hand out every frame but the held one before the flush");
  }
  if (packets != kFrames) return Failed("the bare encoder lost a frame at the flush");
  return timed;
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
  if (!writer.Open("writer.mkv", config, &reason)) return Failed("the stream writer did not open");
  auto write = [&](int i) { return writer.WriteVideo(frames.bgra[i].data(), FramePtsMs(i), &reason); };
  bool ok = true;
  for (int i = 0; ok && i < kWarmFrames; ++i) ok = write(i);
  const uint64_t warm = writer.framesEncoded();
  const Stopwatch watch;
  for (int i = kWarmFrames; ok && i < kFrames; ++i) ok = write(i);
  Timed timed = watch.Read(writer.framesEncoded() - warm);
  const uint64_t beforeFlush = writer.framesEncoded();
  ok = ok && writer.Finish(&reason);
  if (!ok) return Failed("the stream writer failed");
  if (warm != kWarmFrames - kHeld || beforeFlush != kFrames - kHeld) {
    return Failed("the stream writer did not write every frame but the held one before the flush");
  }
  if (writer.framesEncoded() != kFrames) return Failed("the stream writer lost a frame at the flush");
  return timed;
}

MediaEngine::MediaEngineStats Stats(MediaEngine::IMediaEngine* engine) {
  MediaEngine::MediaEngineStats stats = {};
  engine->Control(MediaEngine::kControlReadStats, nullptr, nullptr, nullptr, nullptr, &stats);
  return stats;
}

// Frames the engine dropped as ahead of the stream's clock.
uint64_t DroppedAhead(const MediaEngine::MediaEngineStats& s) { return s.droppedAhead; }

// Pushed frames the engine has dealt with: encoded, or dropped as ahead of
// its clock.
uint64_t Settled(const MediaEngine::MediaEngineStats& s) { return s.framesEncoded + DroppedAhead(s); }

// Sleeps until the engine has dealt with every pushed frame but the one its
// encoder holds; false at the deadline.
bool WaitAllButHeld(MediaEngine::IMediaEngine* engine) {
  const Clock::time_point deadline = Clock::now() + kEncodeDeadline;
  for (;;) {
    const MediaEngine::MediaEngineStats stats = Stats(engine);
    if (Settled(stats) + kHeld >= stats.framesPushed) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kProducerNap);
  }
}

Timed Engine(const Frames& frames, uint32_t w, uint32_t h, uint64_t* droppedAhead) {
  MediaEngine::IMediaEngine* engine = CreateMediaEngine();
  const MediaEngine::MuxAudioParams audio = vornic_bench::StandardMuxAudio();
  const MediaEngine::MuxVideoParams video = vornic_bench::MuxVideo(w, h, kFps, kBitRate);
  const uint32_t bytes = w * h * 4;
  auto push = [&](int i) {
    for (;;) {
      const MediaEngine::MediaEngineStats stats = Stats(engine);
      if (stats.framesQueued < stats.queueCapacity) break;
      std::this_thread::sleep_for(kProducerNap);
    }
    int64_t pts = FramePtsMs(i);
    engine->PushVideoFrame(frames.bgra[i].data(), bytes, bytes, &pts);
  };
  Timed timed;
  engine->StartMux(&audio, &video);
  for (int i = 0; i < kWarmFrames; ++i) push(i);
  if (!WaitAllButHeld(engine)) {
    timed = Failed("the engine did not encode its first frame in time");
  } else {
    const uint64_t warm = Stats(engine).framesEncoded;
    const Stopwatch watch;
    for (int i = kWarmFrames; i < kFrames; ++i) push(i);
    const bool out = WaitAllButHeld(engine);
    timed = watch.Read(Stats(engine).framesEncoded - warm);
    if (!out) timed = Failed("the engine did not encode every frame but the held one in time");
  }
  engine->StopMux();
  const MediaEngine::MediaEngineStats stats = Stats(engine);
  DestroyMediaEngine(engine);
  *droppedAhead += DroppedAhead(stats);
  if (timed.error != nullptr) return timed;
  if (stats.framesPushed != kFrames || stats.framesRejected != 0) return Failed("the engine refused a frame");
  if (stats.droppedQueueFull + stats.droppedNoMux + stats.droppedOutputFailed != 0) {
    return Failed("the engine dropped a frame (full queue, no mux or a failed output)");
  }
  if (Settled(stats) != kFrames) return Failed("the engine lost a frame at the flush");
  if (timed.frames == 0) return Failed("the engine encoded nothing in the timed part");
  return timed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Sums of the timed parts of one side over the repetitions.
struct Side {
  double wall = 0, cpu = 0;
  uint64_t frames = 0;

  void Add(const Timed& t) {
    wall += t.wall;
    cpu += t.cpu;
    frames += t.frames;
  }
  double Fps() const { return static_cast<double>(frames) / wall; }
  double CpuPerFrame() const { return cpu / static_cast<double>(frames); }
};

double FpsOf(const Timed& t) { return static_cast<double>(t.frames) / t.wall; }

void BM_MediaEngine(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Frames frames(w, h);
  Side bare, writer, engine;
  uint64_t droppedAhead = 0;
  std::vector<double> ratios, writerRatios;
  for (auto _ : state) {
    const Timed b = BareEncoder(frames, w, h);
    const Timed r = Writer(frames, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    const Timed e = Engine(frames, static_cast<uint32_t>(w), static_cast<uint32_t>(h), &droppedAhead);
    for (const Timed* t : {&b, &r, &e}) {
      if (t->error != nullptr) {
        state.SkipWithError(t->error);
        return;
      }
    }
    bare.Add(b);
    writer.Add(r);
    engine.Add(e);
    ratios.push_back(FpsOf(e) / FpsOf(b));
    writerRatios.push_back(FpsOf(r) / FpsOf(b));
    state.SetIterationTime(e.wall);
  }
  state.counters["engine_fps"] = engine.Fps();
  state.counters["bare_fps"] = bare.Fps();
  // On a shared machine single repetitions swing with the load: the median
  // of the per-repetition ratios, and the ratio of the processor time both
  // spent per frame.
  state.counters["ratio"] = Median(ratios);
  state.counters["writer_ratio"] = Median(writerRatios);
  state.counters["cpu_ratio"] = bare.CpuPerFrame() / engine.CpuPerFrame();
  state.counters["writer_cpu_ratio"] = bare.CpuPerFrame() / writer.CpuPerFrame();
  state.counters["dropped_ahead"] = static_cast<double>(droppedAhead);
  state.SetItemsProcessed(static_cast<int64_t>(engine.frames));
}

// Both sizes; a smoke run, the smaller.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1280, 720});
  if (!vornic_bench::SmokeRun()) b->Args({1920, 1080});
}

BENCHMARK(BM_MediaEngine)
    ->Apply(Sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vornic_bench::Iterations(9));

}  // namespace

int main(int argc, char** argv) {
  UzoLog_SetSink(&DropLog, nullptr);
  av_log_set_level(AV_LOG_ERROR);
  // The engine writes its default output into the working folder.
  const vornic_test::TempDir dir;
  if (chdir(dir.path().c_str()) != 0) return 1;
  return vornic_bench::RunBenchmarks(&argc, argv);
}
