// How long StopMux takes when the receiver stalls, beside StopMux of the same
// stream into a file, measured in the same repetition.
//
// One iteration runs two muxes of 640x360 at 30 fps, interleaved: first into
// a file in a temporary folder (the baseline: encoding what is queued,
// flushing, closing), then to an RTMP server that takes the connection and
// never answers the handshake (a silent listening socket on 127.0.0.1). Each
// gets the same 30 frames, pushed without waiting, then StopMux is timed.
// The stalled run is checked to have been given up (notification 7, timed
// out), the file run to have encoded its frames. Counters: stalled_stop_ms,
// file_stop_ms, and ratio = stalled / file.
// A smoke run (bench_run.h): one iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "MediaEngine/IMediaEngine.h"
#include "bench_run.h"
#include "mediaengine/Exports.h"
#include "mux_params.h"
#include "support/settings_file.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "uzo/UzoLog.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 360, kFps = 30;
constexpr int kFrames = 30;

using Clock = std::chrono::steady_clock;

void DropLog(const UzoLogEntry&, void*) {}

class FailureWatch : public MediaEngine::IMediaEngineNotify {
 public:
  void Dispatch(int id, uint32_t p1, uint32_t, uint32_t, uint32_t) override {
    if (id == MediaEngine::kNotifyOutputFailed) failure = p1;
  }
  std::atomic<uint32_t> failure{0};
};

// Streams the frames to `output` and returns how long StopMux took, in
// seconds; the engine's failure code and encoded count come back too.
double StopSeconds(const std::string& output, const std::vector<uint8_t>& frame, uint32_t* failure,
                   uint64_t* encoded) {
  const vornic_test::SettingsFile settings("[MediaEngine]\nOutput=" + output + "\n");
  FailureWatch watch;
  MediaEngine::IMediaEngine* engine = CreateMediaEngine();
  engine->SetNotifySink(&watch);
  const MediaEngine::MuxAudioParams audio = vornic_bench::StandardMuxAudio();
  const MediaEngine::MuxVideoParams video = vornic_bench::MuxVideo(kWidth, kHeight, kFps, 1000000);
  engine->StartMux(&audio, &video);
  const uint32_t bytes = kWidth * kHeight * 4;
  for (int i = 0; i < kFrames; ++i) {
    int64_t pts = static_cast<int64_t>(i) * 1000 / kFps;
    engine->PushVideoFrame(frame.data(), bytes, bytes, &pts);
  }
  const Clock::time_point start = Clock::now();
  engine->StopMux();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  MediaEngine::MediaEngineStats stats = {};
  engine->Control(MediaEngine::kControlReadStats, nullptr, nullptr, nullptr, nullptr, &stats);
  DestroyMediaEngine(engine);
  *failure = watch.failure.load();
  *encoded = stats.framesEncoded;
  return seconds;
}

void BM_StopAgainstAStalledReceiver(benchmark::State& state) {
  UzoLog_SetSink(&DropLog, nullptr);
  av_log_set_level(AV_LOG_QUIET);
  const vornic_test::TempDir folder;
  vornic_test::SilentListener silent;
  if (!silent.listening()) {
    state.SkipWithError("cannot listen on 127.0.0.1");
    return;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  const std::string file = folder.path() + "/baseline.mkv";
  double stalled = 0, baseline = 0;
  for (auto _ : state) {
    uint32_t failure = 0;
    uint64_t encoded = 0;
    const double f = StopSeconds(file, frame, &failure, &encoded);
    if (failure != 0 || encoded == 0) {
      state.SkipWithError("the file output failed");
      return;
    }
    const double s = StopSeconds(silent.Url("rtmp", "/live/x"), frame, &failure, &encoded);
    if (failure != MediaEngine::kOutputTimedOut) {
      state.SkipWithError("the stalled output was not given up as timed out");
      return;
    }
    baseline += f;
    stalled += s;
    state.SetIterationTime(s);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stalled_stop_ms"] = stalled * 1000 / n;
  state.counters["file_stop_ms"] = baseline * 1000 / n;
  state.counters["ratio"] = stalled / baseline;
}

BENCHMARK(BM_StopAgainstAStalledReceiver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(vornic_bench::Iterations(3));

}  // namespace


VORNIC_BENCHMARK_MAIN()
