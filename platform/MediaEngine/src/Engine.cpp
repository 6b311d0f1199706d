#include "Engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "FfmpegLog.h"
#include "Log.h"
#include "Settings.h"
#include "mediaengine/LeftBehind.h"

namespace mediaengine {
namespace {

// A data-sink value: never kDataCausesReport nor kDataLinkReport, which mark
// the reports that are not figures.
uint32_t Cap32(uint64_t v) {
  return v >= MediaEngine::kDataLinkReport ? MediaEngine::kDataLinkReport - 1 : static_cast<uint32_t>(v);
}

void Wipe(std::string* secret) {
  if (!secret->empty()) explicit_bzero(&(*secret)[0], secret->size());
  secret->clear();
}

// The clock of default output names while a test stands it still.
std::atomic<time_t (*)()> wallClockForTesting{nullptr};
// StopMux's wait and budget set by a test, 0 for kStopWaitMs and
// kStopBudgetMs.
std::atomic<int> stopWaitForTesting{0};
// False while a test whose frames carry times of their own has the last
// frame not sent again when none comes.
std::atomic<bool> repeatsForTesting{true};

time_t WallClock() {
  time_t (*now)() = wallClockForTesting.load();
  return now != nullptr ? now() : time(nullptr);
}

// The engine whose sink this thread is calling, so that Release called from
// inside that sink does not wait for its own call.
thread_local const void* sinkCallOf = nullptr;

class SinkCallScope {
 public:
  explicit SinkCallScope(const void* engine) : previous_(sinkCallOf) { sinkCallOf = engine; }
  ~SinkCallScope() { sinkCallOf = previous_; }

 private:
  const void* previous_;
};

}  // namespace

Engine::Engine()
    : counts_(std::make_shared<MuxCounts>(Clock::now(), 0)),
      devices_(ReadAudioDevices()),
      workerTracked_(TrackThread()),
      reporterTracked_(TrackThread()) {
  RouteFfmpegLog();
  // A live output whose write fails while the worker waits for work is
  // told at once, not at the next frame.
  writer_.SetOutputFailureWake([this] {
    vornic::MutexLock hold(lock_);
    outputFailed_ = true;
    wake_.notify_one();
  });
  worker_ = std::thread(&Engine::Run, this);
  reporter_ = std::thread(&Engine::RunReporter, this);
}

// Reached through Destroy only, once both threads have ended or been left
// to end on their own (neither is joinable then).
Engine::~Engine() = default;

void Engine::Destroy(Engine* engine) {
  engine->Release();
  bool now = false;
  {
    vornic::MutexLock hold(engine->lock_);
    now = engine->threadsRunning_ == 0;
    if (!now) engine->orphaned_ = true;  // the last thread to end frees it
  }
  if (now) delete engine;
}

void Engine::ThreadEnds(bool worker) {
  bool last = false;
  {
    vornic::MutexLock hold(lock_);
    if (worker) {
      workerDone_ = true;
      reporterWake_.notify_all();
    }
    last = --threadsRunning_ == 0 && orphaned_;
    progress_.notify_all();
  }
  if (last) delete this;
}

int32_t Engine::Start(const MediaEngine::MediaEngineStartParams* params) {
  StartConfig config;
  const uint32_t result = ReadStartBlock(reinterpret_cast<const uint8_t*>(params),
                                         params == nullptr ? 0 : sizeof(*params), &config);
  vornic::MutexLock hold(lock_);
  if (released_) return 1;
  if (result == MediaEngine::kStartOk) {
    start_ = std::move(config);
    started_ = true;
    ME_LOG(u"MediaEngine::Start room %u game %u", start_.roomId, start_.gameId);
  } else {
    ME_LOG(u"MediaEngine::Start refused the start block: %u", result);
  }
  Item item{Item::kNotify};
  item.id = MediaEngine::kNotifyStartResult;
  item.param = result;
  queue_.push_back(std::move(item));
  wake_.notify_one();
  return result == MediaEngine::kStartOk ? 0 : 1;
}

int32_t Engine::Stop() {
  vornic::MutexLock hold(lock_);
  if (released_) return 1;
  started_ = false;
  Item item{Item::kNotify};
  item.id = MediaEngine::kNotifyStopResult;
  item.param = 0;
  queue_.push_back(std::move(item));
  wake_.notify_one();
  return 0;
}

int32_t Engine::SetNotifySink(MediaEngine::IMediaEngineNotify* sink) {
  vornic::MutexLock hold(lock_);
  if (released_) return 1;
  notify_ = sink;
  return 0;
}

int32_t Engine::SetDataSink(MediaEngine::IMediaEngineDataSink* sink, uint32_t enable) {
  vornic::MutexLock hold(lock_);
  if (released_) return 1;
  dataSink_ = sink;
  dataEnabled_ = enable != 0;
  return 0;
}

void Engine::Release() {
  bool leftBehind = false;
  std::string workerDoing;
  {
    vornic::UniqueLock hold(lock_);
    if (released_) return;
    released_ = true;
    // Frames still waiting are not encoded; what was asked of the engine
    // before (notifications, stopping a mux) still runs, so that a mux's
    // output is closed properly.
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->kind == Item::kFrame) {
        it->counts->droppedOutputFailed.fetch_add(1);  // abandoned with the output
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    queuedFrames_ = 0;
    // A call already past its own deadline is one nothing can interrupt
    // (StopMux may have waited for it already): it gets a short moment only.
    const bool stuck = writer_.StuckPast(std::chrono::milliseconds(0));
    if (muxing_) RequestStopLocked();
    // Also a stop asked for before and not done yet ends its waits in time.
    const int testWaitMs = stopWaitForTesting.load();
    writer_.SetStopDeadline(Clock::now() + std::chrono::milliseconds(testWaitMs > 0 ? testWaitMs : kStopBudgetMs));
    quit_ = true;
    wake_.notify_one();
    reporterWake_.notify_one();
    if (OnWorker()) {
      // Called from a sink: the thread cannot wait for itself. It ends on
      // its own once this call returns.
      stopReporting_ = true;
    } else {
      // Every wait of the output ends within the stop budget; only a call
      // nothing can interrupt (a file system that never answers) outlasts
      // this.
      const int waitMs = stuck ? kStuckWaitMs : testWaitMs > 0 ? testWaitMs : kStopWaitMs;
      const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
      while (!workerDone_ && progress_.wait_until(hold.Native(), deadline) == std::cv_status::no_timeout) {
      }
      if (!workerDone_) {
        leftBehind = true;
        stopReporting_ = true;
      }
    }
    // A worker that is not joined (left in a call, or ending on its own
    // after this call from its own sink) is waited for at the exit.
    if (leftBehind || OnWorker()) workerDoing = WorkerDoingLocked();
    reporterWake_.notify_one();
  }
  if (reporter_.joinable()) {
    if (OnReporter()) {
      LeaveThreadBehind(reporterTracked_, "the engine's reporting thread, in a call of a sink");
      reporter_.detach();  // ends on its own once the sink call returns
    } else {
      reporter_.join();
    }
  }
  if (worker_.joinable()) {
    if (OnWorker()) {
      ME_LOG(u"MediaEngine::Release called on the engine's thread");
      LeaveThreadBehind(workerTracked_, workerDoing);
      worker_.detach();
    } else if (leftBehind) {
      // Its code stays mapped however the host unloads the library (pinned
      // by LeaveThreadBehind); the engine stays alive until the thread ends
      // (see Destroy).
      ME_LOG(u"MediaEngine::Release leaves the engine's thread behind, still in a call of the output");
      LeaveThreadBehind(workerTracked_, workerDoing);
      worker_.detach();
    } else {
      worker_.join();
    }
  }
  vornic::UniqueLock hold(lock_);
  notify_ = nullptr;
  dataSink_ = nullptr;
  Wipe(&ticket_);
  pool_.clear();
  // A sink call that took its sink before the lines above ends before
  // Release returns; the one this thread may be inside of is not waited for.
  const int own = sinkCallOf == this ? 1 : 0;
  while (sinkCalls_ > own) progress_.wait(hold.Native());
}

int32_t Engine::GetDeviceCount(uint32_t* count) {
  if (count == nullptr) return 1;
  *count = static_cast<uint32_t>(devices_.size());
  return 0;
}

int32_t Engine::GetDeviceName(uint32_t index, char16_t name[MediaEngine::kDeviceNameChars]) {
  if (name == nullptr) return 1;
  if (index >= devices_.size()) {
    name[0] = 0;
    return 1;
  }
  const std::u16string& text = devices_[index];
  const size_t n = std::min(text.size(), MediaEngine::kDeviceNameChars - 1);
  std::copy(text.begin(), text.begin() + n, name);
  name[n] = 0;
  return 0;
}

void Engine::SetWallClockForTesting(time_t (*now)()) { wallClockForTesting.store(now); }

void Engine::SetStopWaitForTesting(int ms) { stopWaitForTesting.store(ms > 0 ? ms : 0); }

void Engine::SetRepeatsForTesting(bool on) { repeatsForTesting.store(on); }

// The Output setting as given, else the first default name of its second
// that no entry on disk holds, claimed by creating its file (O_EXCL, so a
// name taken meanwhile by another engine or process is passed by, a link
// included). A name that cannot be claimed for another reason (a folder that
// cannot be written) is handed out: the writer's open then fails and is
// reported with the reason.
std::string Engine::OutputNameLocked() {
  std::string output = ReadOutputSetting();
  if (!output.empty()) return output;
  char stamp[32] = {};
  const time_t now = WallClock();
  struct tm local = {};
  localtime_r(&now, &local);
  strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  const std::string base = "live-" + std::to_string(start_.roomId) + "-" + stamp;
  for (uint32_t n = 1;; ++n) {
    std::string name = n == 1 ? base + ".mkv" : base + "-" + std::to_string(n) + ".mkv";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
    if (fd >= 0 || errno != EEXIST) return name;
  }
}

int32_t Engine::StartMux(const MediaEngine::MuxAudioParams* audio, const MediaEngine::MuxVideoParams* video) {
  MuxConfig config;
  const char* reason = "";
  if (!ReadMuxBlocks(reinterpret_cast<const uint8_t*>(audio), audio == nullptr ? 0 : sizeof(*audio),
                     reinterpret_cast<const uint8_t*>(video), video == nullptr ? 0 : sizeof(*video), &config,
                     &reason)) {
    ME_LOG(u"MediaEngine::StartMux refused: %s", reason);
    return 1;
  }
  vornic::MutexLock hold(lock_);
  if (released_) return 1;
  if (muxing_) RequestStopLocked();
  micOn_ = config.micOn;
  mux_ = config;
  muxing_ = true;
  clockStarted_ = false;
  // The replaced mux keeps its own counts: its start item and its frames
  // still queued hold them until the worker has logged its summary.
  counts_ = std::make_shared<MuxCounts>(Clock::now(), config.videoBitRate / 1000);
  Item item{Item::kMuxStart};
  item.seq = stopSeq_;
  item.counts = counts_;
  item.mux = config;
  item.output = OutputNameLocked();
  ME_LOG(u"MediaEngine::StartMux %ux%u %u fps %u bit/s to %s", config.width, config.height, config.fps,
         config.videoBitRate, LoggableOutput(item.output).c_str());
  queue_.push_back(std::move(item));
  wake_.notify_one();
  return 0;
}

// Under lock_: ends the current mux. The frames already queued are still
// encoded and sent, but the output's waits end kStopBudgetMs from now.
void Engine::RequestStopLocked() {
  muxing_ = false;
  Item item{Item::kMuxStop};
  item.seq = ++stopSeq_;
  queue_.push_back(std::move(item));
  const int budgetMs = stopWaitForTesting.load() > 0 ? stopWaitForTesting.load() : kStopBudgetMs;
  writer_.SetStopDeadline(Clock::now() + std::chrono::milliseconds(budgetMs));
  wake_.notify_one();
}

int32_t Engine::StopMux() {
  vornic::UniqueLock hold(lock_);
  if (released_ || !muxing_) return 1;
  RequestStopLocked();
  const uint64_t seq = stopSeq_;
  if (OnWorker() || OnReporter()) return 0;
  const int waitMs = stopWaitForTesting.load() > 0 ? stopWaitForTesting.load() : kStopWaitMs;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  while (stopsDone_ < seq && progress_.wait_until(hold.Native(), deadline) == std::cv_status::no_timeout) {
  }
  if (stopsDone_ < seq) {
    // Only encoding still runs (every wait of the output has ended by now);
    // the worker closes the output on its own.
    ME_LOG(u"MediaEngine::StopMux returns before the output has closed");
  }
  return 0;
}

std::string Engine::WorkerDoingLocked() const {
  switch (doing_) {
    case Item::kMuxStart:
      return "the engine's thread, opening the output " + doingOutput_;
    case Item::kFrame:
      return "the engine's thread, writing to the output " + doingOutput_;
    case Item::kMuxStop:
      return "the engine's thread, closing the output " + doingOutput_;
    case Item::kNotify:
      return "the engine's thread, in a call of the notification sink";
    default:
      return "the engine's thread, ending";
  }
}

void Engine::Recycle(std::unique_ptr<Buffer> buffer) {
  if (buffer && pool_.size() < kQueueCapacity + 2) pool_.push_back(std::move(buffer));
}

int64_t Engine::StreamTimeLocked() const {
  if (!muxing_ || !clockStarted_) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstFrame_).count();
}

int32_t Engine::PushVideoFrame(const uint8_t* data, uint32_t bytes, uint32_t bytes2, int64_t* timestamp) {
  std::unique_ptr<Buffer> buffer;
  uint32_t expected = 0;
  uint64_t generation = 0;
  std::shared_ptr<MuxCounts> counts;  // of the mux the frame is pushed to
  {
    vornic::MutexLock hold(lock_);
    if (released_) return 1;
    if (!muxing_) {
      counts_->droppedNoMux.fetch_add(1);
      return 1;
    }
    expected = mux_.FrameBytes();
    if (data == nullptr || bytes != expected || bytes2 != expected) {
      counts_->rejected.fetch_add(1);
      return 1;
    }
    generation = stopSeq_;
    counts = counts_;
    if (!pool_.empty()) {
      buffer = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  // The copy runs outside the lock, so the worker is never held up by it.
  if (!buffer) buffer = std::make_unique<Buffer>();
  buffer->resize(expected);
  memcpy(buffer->data(), data, expected);

  vornic::MutexLock hold(lock_);
  if (released_ || !muxing_ || stopSeq_ != generation) {
    // The mux stopped or changed meanwhile: counted for the current one, as
    // the replaced one may already have logged its summary.
    counts_->droppedNoMux.fetch_add(1);
    Recycle(std::move(buffer));
    return 1;
  }
  if (queuedFrames_ >= kQueueCapacity) {
    auto oldest = std::find_if(queue_.begin(), queue_.end(), [](const Item& i) { return i.kind == Item::kFrame; });
    if (oldest != queue_.end()) {
      // The dropped frame's own mux; while the writer waits for the output
      // (a slow disk, a file's open), the output is too slow, not the
      // machine.
      (writer_.WaitingOnOutput() ? oldest->counts->droppedOutputWait : oldest->counts->droppedQueueFull).fetch_add(1);
      Recycle(std::move(oldest->frame));
      queue_.erase(oldest);
      --queuedFrames_;
    }
  }
  counts->pushed.fetch_add(1);
  const Clock::time_point now = Clock::now();
  if (!clockStarted_) {
    // The frame clock starts with the mux's first frame, at 0.
    clockStarted_ = true;
    firstFrame_ = now;
  }
  Item item{Item::kFrame};
  item.frame = std::move(buffer);
  item.counts = std::move(counts);
  item.pushedAt = now;
  item.streamMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - firstFrame_).count();
  item.ptsMs = (timestamp != nullptr && *timestamp >= 0) ? *timestamp : item.streamMs;
  queue_.push_back(std::move(item));
  ++queuedFrames_;
  wake_.notify_one();
  return 0;
}

int32_t Engine::EnableMic(int32_t on) {
  vornic::MutexLock hold(lock_);
  micOn_ = on != 0;
  return 0;
}

int32_t Engine::Control(uint32_t command, const void* a1, const void* a2, const void*, const void*, void* out) {
  switch (command) {
    case MediaEngine::kControlStreamTime: {
      if (out == nullptr) return 1;
      vornic::MutexLock hold(lock_);
      *static_cast<int64_t*>(out) = StreamTimeLocked();
      return 0;
    }
    case MediaEngine::kControlReadStats: {
      if (out == nullptr) return 1;
      MediaEngine::MediaEngineStats stats = {};
      vornic::MutexLock hold(lock_);
      const MuxCounts& counts = *counts_;
      stats.framesEncoded = counts.encoded.load();
      stats.framesRepeated = counts.repeated.load();
      stats.framesDropped = counts.Dropped();
      stats.framesPushed = counts.pushed.load();
      stats.droppedQueueFull = counts.droppedQueueFull.load();
      stats.droppedNoMux = counts.droppedNoMux.load();
      stats.droppedOutputFailed = counts.droppedOutputFailed.load();
      stats.droppedAhead = counts.droppedAhead.load();
      stats.droppedLate = counts.droppedLate.load();
      stats.ticksSkipped = counts.ticksSkipped.load();
      stats.droppedOutputSlow = counts.OutputSlow();
      stats.framesRejected = counts.rejected.load();
      stats.bytesWritten = counts.bytes.load();
      stats.framesQueued = queuedFrames_;
      stats.queueCapacity = kQueueCapacity;
      *static_cast<MediaEngine::MediaEngineStats*>(out) = stats;
      return 0;
    }
    case MediaEngine::kControlSetTicket: {
      const uint32_t length = a2 != nullptr ? *static_cast<const uint32_t*>(a2) : 0;
      vornic::MutexLock hold(lock_);
      if (released_) return 1;
      Wipe(&ticket_);
      if (a1 != nullptr && length > 0) ticket_.assign(static_cast<const char*>(a1), length);
      ME_LOG(u"MediaEngine::Control ticket of %u bytes", static_cast<uint32_t>(ticket_.size()));
      return 0;
    }
    default:
      return 1;
  }
}

void Engine::Notify(int id, uint32_t param) {
  MediaEngine::IMediaEngineNotify* sink = nullptr;
  {
    vornic::MutexLock hold(lock_);
    sink = notify_;
    if (sink == nullptr) return;
    ++sinkCalls_;
  }
  {
    SinkCallScope scope(this);
    sink->Dispatch(id, param, 0, 0, 0);
  }
  vornic::MutexLock hold(lock_);
  --sinkCalls_;
  progress_.notify_all();
}

void Engine::Report(MuxCounts& counts, bool live) {
  MediaEngine::IMediaEngineDataSink* sink = nullptr;
  uint32_t kbps = 0;
  bool causes = false;
  const uint32_t late = Cap32(counts.droppedLate.load()), behind = Cap32(counts.droppedQueueFull.load()),
                 error = counts.outputError.load(), videoKbps = counts.videoKbps.load();
  const int64_t openMs = counts.openMs.load();
  const uint32_t linkKbps = Cap32(counts.linkKbps.load()), fitKbps = Cap32(counts.fitKbps.load()),
                 slow = Cap32(counts.OutputSlow()), opened = openMs < 0 ? 0 : Cap32(static_cast<uint64_t>(openMs) + 1);
  bool link = false;
  {
    vornic::MutexLock hold(lock_);
    // The rate is what the receiver took, not what was handed to the
    // kernel: a receiver that froze shows as 0.
    const Clock::time_point now = Clock::now();
    const uint64_t accepted = live ? writer_.acceptedBytes() : counts.acceptedAtStop.load();
    const int64_t ms = std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(now - counts.reportedAt).count());
    kbps = accepted > counts.reportedAccepted ? Cap32((accepted - counts.reportedAccepted) * 8 / static_cast<uint64_t>(ms))
                                              : 0;
    counts.reportedAccepted = std::max(counts.reportedAccepted, accepted);
    counts.reportedAt = now;
    if (dataEnabled_) sink = dataSink_;
    if (sink == nullptr) return;
    ++sinkCalls_;
    causes = late != counts.reportedLate || behind != counts.reportedBehind || error != counts.reportedError ||
             videoKbps != counts.reportedVideoKbps;
    counts.reportedLate = late;
    counts.reportedBehind = behind;
    counts.reportedError = error;
    counts.reportedVideoKbps = videoKbps;
    // Only a stream whose link or output was measured slow has one: the
    // open's time goes with frames lost while it opened.
    link = linkKbps != counts.reportedLinkKbps || fitKbps != counts.reportedFitKbps || slow != counts.reportedSlow ||
           (slow > 0 && opened != counts.reportedOpenMs);
    counts.reportedLinkKbps = linkKbps;
    counts.reportedFitKbps = fitKbps;
    counts.reportedSlow = slow;
    counts.reportedOpenMs = opened;
  }
  {
    SinkCallScope scope(this);
    // Why frames were lost, before the figures, so that the figures are
    // always the last word.
    if (causes) sink->OnMediaEngineData(MediaEngine::kDataCausesReport, late, behind, error, videoKbps);
    if (link) sink->OnMediaEngineData(MediaEngine::kDataLinkReport, linkKbps, fitKbps, slow, opened);
    // What the recording holds: the host's frames and the repeats.
    sink->OnMediaEngineData(Cap32(counts.encoded.load() + counts.repeated.load()),
                            Cap32(counts.Dropped() + counts.rejected.load()),
                            Cap32(counts.bytes.load()), counts.outputError.load(), kbps);
  }
  vornic::MutexLock hold(lock_);
  --sinkCalls_;
  progress_.notify_all();
}

// The output failed: closed by the writer; told once per mux through both
// sinks by the reporter; its frames are dropped from now until the next mux.
void Engine::FailOutput(const std::shared_ptr<MuxCounts>& counts, const std::string& reason, uint32_t code) {
  ME_LOG(u"MediaEngine output closed: %s", reason.c_str());
  if (code == MediaEngine::kOutputOk) code = MediaEngine::kOutputWriteFailed;
  // Frames the encoder still held went down with the output.
  if (counts) counts->droppedOutputFailed.fetch_add(writer_.framesHeld());
  if (!counts || counts->failureTold.exchange(true)) return;  // told already (a call that was stuck)
  counts->outputError.store(code);
  vornic::MutexLock hold(lock_);
  failures_.push_back({counts, code});
  reporterWake_.notify_one();
}

void Engine::CloseIfToldStuck(MuxCounts& counts) {
  if (!counts.failureTold.load() || !writer_.IsOpen()) return;
  // Only the watch for stuck calls tells a failure while the output is
  // still open (every other failure closed it first), and always as timed
  // out; its code may not be stored yet when its flag is seen.
  counts.droppedOutputFailed.fetch_add(writer_.framesHeld());
  writer_.CloseAsFailed(MediaEngine::kOutputTimedOut);
  ME_LOG(u"MediaEngine output closed: the call told as timed out came back after its wait");
}

// Flushes and closes the current output. What the receiver does not take
// before the stop deadline is abandoned; the frames that had not reached
// it are counted as lost to the output.
void Engine::StopOutput() {
  if (!writer_.IsOpen()) return;
  std::string reason;
  if (!Counted(*running_, [&] { return writer_.Finish(&reason); })) FailOutput(running_, reason, writer_.failure());
}

void Engine::LogSummary(const MuxCounts& counts) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - counts.start).count();
  ME_LOG(u"MediaEngine stream stopped: %llu frames pushed, %llu encoded, %llu repeated, %llu dropped "
         u"(queue full %llu, output slow %llu, no mux %llu, output failed %llu, ahead of the stream's clock %llu, too "
         u"late for the output %llu), %llu rejected, %llu bytes written, %lld ms",
         static_cast<unsigned long long>(counts.pushed.load()), static_cast<unsigned long long>(counts.encoded.load()),
         static_cast<unsigned long long>(counts.repeated.load()), static_cast<unsigned long long>(counts.Dropped()),
         static_cast<unsigned long long>(counts.droppedQueueFull.load()),
         static_cast<unsigned long long>(counts.OutputSlow()),
         static_cast<unsigned long long>(counts.droppedNoMux.load()),
         static_cast<unsigned long long>(counts.droppedOutputFailed.load()),
         static_cast<unsigned long long>(counts.droppedAhead.load()),
         static_cast<unsigned long long>(counts.droppedLate.load()),
         static_cast<unsigned long long>(counts.rejected.load()), static_cast<unsigned long long>(counts.bytes.load()),
         static_cast<long long>(ms));
}

void Engine::Process(Item& item) {
  switch (item.kind) {
    case Item::kNotify:
      Notify(item.id, item.param);
      break;
    case Item::kMuxStart: {
      running_ = std::move(item.counts);
      streamClock_ = StreamClock();
      pace_.Start();
      {
        vornic::MutexLock hold(lock_);
        // A mux already stopped again opens under its stop's deadline.
        if (stopSeq_ == item.seq) writer_.SetStopDeadline(Clock::time_point::max());
        writer_.ResetAccepted();
        running_->reportedAt = Clock::now();
        reportCounts_ = running_;
        nextReport_ = running_->reportedAt + std::chrono::seconds(1);
        reporterWake_.notify_one();
      }
      std::string reason;
      const bool opened = writer_.Open(item.output, item.mux, &reason);
      OutputOpened();  // before anything can wait on the libraries it started
      if (!opened) {
        FailOutput(running_, reason, writer_.failure());
      } else {
        CloseIfToldStuck(*running_);
      }
      break;
    }
    case Item::kMuxStop: {
      StopOutput();
      if (running_) {
        LogSummary(*running_);
        running_->acceptedAtStop.store(writer_.acceptedBytes());
      }
      vornic::MutexLock hold(lock_);
      if (running_) {
        if (reportCounts_ == running_) reportCounts_.reset();
        // The reporter sends the mux's last report, then completes the stop.
        finals_.push_back({std::move(running_), item.seq});
        reporterWake_.notify_one();
      } else {
        stopsDone_ = std::max(stopsDone_, item.seq);
        progress_.notify_all();
      }
      running_.reset();
      break;
    }
    case Item::kFrame: {
      // The host's frame goes first: no repeat of an older one is sent
      // before it, whatever ticks passed while the worker was busy (a slow
      // encoder, a slow disk); it takes its own tick, and the encoder gives
      // it no more bits for the gap (StreamWriter).
      const int64_t ms = pace_.Paced(item.ptsMs, item.streamMs);
      if (!writer_.IsOpen()) {
        item.counts->droppedOutputFailed.fetch_add(1);
      } else {
        std::string reason;
        if (!Counted(*item.counts, [&] { return writer_.WriteVideo(item.frame->data(), ms, &reason); })) {
          item.counts->droppedOutputFailed.fetch_add(1);
          FailOutput(item.counts, reason, writer_.failure());
        }
      }
      streamClock_.known = true;
      streamClock_.ms = std::min(ms, item.streamMs);
      streamClock_.at = item.pushedAt;
      vornic::MutexLock hold(lock_);
      Recycle(std::move(item.frame));
      break;
    }
  }
}

bool Engine::RepeatDue(int64_t nowMs, std::string* reason) {
  if (!repeatsForTesting.load() || writer_.RepeatDueMs() > nowMs) return true;
  return writer_.RepeatLastFrame(nowMs, reason);
}

std::chrono::nanoseconds Engine::UntilRepeat() const {
  if (!running_ || !streamClock_.known || !repeatsForTesting.load()) return std::chrono::nanoseconds::max();
  const int64_t due = writer_.RepeatDueMs();
  if (due == std::numeric_limits<int64_t>::max()) return std::chrono::nanoseconds::max();
  // Far ahead (a host whose timestamps run ahead of real time): looked at
  // again in a minute, without overflowing.
  if (due - streamClock_.ms > 60000) return std::chrono::minutes(1);
  return std::chrono::milliseconds(due) - streamClock_.At(Clock::now());
}

void Engine::RepeatOnTime() {
  std::string reason;
  const int64_t now = streamClock_.MsAt(Clock::now());
  if (!Counted(*running_, [&] { return RepeatDue(now, &reason); })) {
    FailOutput(running_, reason, writer_.failure());
  }
}

void Engine::CheckOutput() {
  if (!running_) return;
  std::string reason;
  if (!Counted(*running_, [&] { return writer_.CheckOutput(&reason); })) {
    FailOutput(running_, reason, writer_.failure());
  }
}

void Engine::Run() {
  // Goes last: the engine may be freed before (ThreadEnds).
  const ThreadEndMark end(workerTracked_);
  // An output whose reader went away (a pipe, a closed socket) must fail the
  // write with EPIPE, not end the host's process. The signal is blocked on
  // this thread only (the encoder threads it starts inherit that), so the
  // host's own signal handling is left as it is; a SIGPIPE raised here stays
  // pending on this thread and is discarded when it ends.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  {
    vornic::UniqueLock hold(lock_);
    for (;;) {
      while (queue_.empty() && !quit_) {
        if (outputFailed_) {
          outputFailed_ = false;
          doing_ = Item::kFrame;
          hold.Unlock();
          CheckOutput();
          hold.Lock();
          doing_ = kIdle;
          continue;
        }
        // While the host pushes nothing, the stream goes on: the last frame
        // again at each tick of the stream's clock once it is due.
        const std::chrono::nanoseconds until = UntilRepeat();
        if (until == std::chrono::nanoseconds::max()) {
          wake_.wait(hold.Native());
        } else if (until > std::chrono::nanoseconds::zero()) {
          wake_.wait_for(hold.Native(), until);
        } else {
          doing_ = Item::kFrame;
          hold.Unlock();
          RepeatOnTime();
          hold.Lock();
          doing_ = kIdle;
        }
      }
      if (queue_.empty()) break;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      if (item.kind == Item::kFrame) --queuedFrames_;
      doing_ = item.kind;
      if (item.kind == Item::kMuxStart) doingOutput_ = LoggableOutput(item.output);
      hold.Unlock();
      Process(item);
      hold.Lock();
      doing_ = kIdle;
    }
  }
  // A worker left behind by Release may get here long after: the engine it
  // runs in is still alive (Destroy leaves freeing it to the last thread).
  writer_.Abandon();
  ThreadEnds(true);
}

// The reporter: nothing here waits for the output, so reports go on while
// the worker sits in a call, and such a call is told as timed out.
void Engine::RunReporter() {
  const ThreadEndMark end(reporterTracked_);
  {
    vornic::UniqueLock hold(lock_);
    for (;;) {
      if (!failures_.empty()) {
        Failure failure = std::move(failures_.front());
        failures_.pop_front();
        const bool live = failure.counts == reportCounts_;
        hold.Unlock();
        // The data report first, so that a host told by notification 7
        // finds the reason in the data sink's last values too.
        Report(*failure.counts, live);
        Notify(MediaEngine::kNotifyOutputFailed, failure.code);
        hold.Lock();
        continue;
      }
      if (!finals_.empty()) {
        Final last = std::move(finals_.front());
        finals_.pop_front();
        hold.Unlock();
        Report(*last.counts, false);
        hold.Lock();
        stopsDone_ = std::max(stopsDone_, last.seq);
        progress_.notify_all();
        continue;
      }
      if (quit_ && (workerDone_ || stopReporting_)) break;
      const Clock::time_point now = Clock::now();
      if (reportCounts_ && now >= nextReport_ && !stopReporting_) {
        std::shared_ptr<MuxCounts> counts = reportCounts_;
        nextReport_ = now + std::chrono::seconds(1);
        hold.Unlock();
        std::string stuck;
        if (writer_.StuckPast(std::chrono::milliseconds(kStuckGraceMs), &stuck) &&
            !counts->failureTold.exchange(true)) {
          ME_LOG(u"MediaEngine output stuck in a call past its wait: told as timed out (%s)", stuck.c_str());
          counts->outputError.store(MediaEngine::kOutputTimedOut);
          Report(*counts, true);
          Notify(MediaEngine::kNotifyOutputFailed, MediaEngine::kOutputTimedOut);
        } else {
          Report(*counts, true);
        }
        hold.Lock();
        continue;
      }
      if (reportCounts_ && !stopReporting_) {
        reporterWake_.wait_until(hold.Native(), nextReport_);
      } else {
        reporterWake_.wait(hold.Native());
      }
    }
  }
  ThreadEnds(false);
}

}  // namespace mediaengine
