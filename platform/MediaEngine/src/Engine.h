// The media engine object behind CreateMediaEngine. Guarantees of the
// interface (MediaEngine/IMediaEngine.h) hold; in addition:
// - Two threads of its own: the worker (output open, encoding, writing,
//   the notifications of Start and Stop) and the reporter (every data-sink
//   call, and notification 7 right after the data report that carries the
//   same failure). The output cannot block the reporter: the once-a-second
//   report comes while the worker sits in a call, and a call of the output
//   that goes on kStuckGraceMs past its wait (a file system that froze) is
//   told as timed out from there; when that call comes back after all, the
//   output is closed then, as after any failure told.
// - The host's calls take the engine's lock only briefly; neither thread
//   holds it while it encodes, writes or calls a sink.
// - Release waits kStopWaitMs at most for the worker (kStuckWaitMs when its
//   call of the output is already past its deadline, as after a StopMux
//   that waited for it). A worker still in a call then is left behind
//   (logged): it keeps the engine alive (the last
//   of the engine's threads to end frees it when DestroyMediaEngine came
//   first), the library is pinned in memory so that its code stays, it
//   calls no sink once Release has returned (a sink call under way when
//   Release is called is waited for), and the process's exit waits for it,
//   a bounded time, before the libraries it may be inside of are finalised
//   (mediaengine/LeftBehind.h); so does it for a thread that Release,
//   called from inside one of its sink calls, leaves to end on its own.
// - Output open, encoding and writing run on the worker thread, in the order
//   the host's calls queued them (a live output's open and writes on its
//   sender's thread, below); StopMux waits until the mux it stops has
//   been flushed and closed and its last data report sent (unless it is
//   called on one of the engine's threads).
// - No receiver can hold the host: from StopMux or Release on, every wait of
//   the output ends within kStopBudgetMs, after which the output is
//   abandoned (its unsent bytes lost, the loss logged); StopMux returns
//   within kStopWaitMs in any case.
// - An output that cannot be opened or breaks (EPIPE included: SIGPIPE is
//   blocked on the worker thread) is closed and reported at once, as
//   notification 7 and as a data-sink report carrying the reason; the
//   process goes on.
// - Frames that cannot be encoded are counted by cause: a full queue while
//   the worker encoded (the machine's), or while it waited for the output
//   (a slow disk: the output's, as are a live output's frames dropped
//   before its receiver answered), no mux, an output that failed, ahead of
//   the stream's clock (pushed faster than the stream's rate: dropped); a
//   size other than the mux size (rejected); encoded but too late for a
//   live output. Frames sent again
//   while none was pushed are counted apart ("repeated"). Each mux, when it
//   stops or a StartMux replaces it, logs one summary line of its own counts
//   and duration: a frame counts for the mux it was pushed to, whatever the
//   host's calls do meanwhile.
// - Timestamps come from the stream's frame clock, which starts at the
//   mux's first frame (with the audio), not at StartMux, and follows the
//   frames' times: a frame's time is the timestamp the host stamped it with
//   (normally the stream time it read just before, Control 0), else the
//   stream time at its push, both on the engine's own steady clock. A stamp
//   that leaps ahead of the one before by more than the real time between
//   their pushes and StampPace::kLeapMs is held back (StampPace), so no
//   stamp, INT64_MAX included, opens a hole in the stream or stops it.
// - The host's frames go first: while a pushed frame waits, nothing else is
//   encoded before it (it takes its own tick, the ticks before it that
//   passed while the worker was busy get nothing), and a full queue gives up
//   its oldest frame. While its queue is empty, the worker sends the last
//   frame again at each tick that has passed on the stream's time as the
//   pushes set it: the lesser of the last frame's timestamp and the stream
//   time at its push, plus the time since (kept by the worker alone), one
//   repeat at a time, looking at its queue between two. So a host that
//   pushes nothing for a while leaves no long frame, a pushed frame waits
//   for one repeat at most, and a host whose timestamps run ahead of real
//   time (a whole timeline pushed at once) gets no repeats. Nothing is repeated before the
//   mux's first frame nor once its output failed; a stop or a frame the
//   host pushes ends the wait at once. A repeat more than a second late
//   (an encoder slower than the stream) takes the latest tick due instead,
//   the ticks between skipped (FrameClock::PlaceRepeat), so the pause stays
//   on real time.
// - A live output (rtmp://, srt://) is opened and written by its own sender
//   thread through a send buffer that drops, from one key frame to another,
//   what the link cannot send within about 2 s (StreamWriter.h,
//   SendBuffer.h): the worker never waits for the receiver's answer nor for
//   the link, and those frames are counted as too late for the output (or,
//   dropped before the receiver answered, as the output's); over TCP and
//   SRT the video's bit rate follows the link (LinkRate.h). A sender that
//   fails wakes the worker, which tells the failure at once.
// - Data reports: the figures once a second, at a failure and at the stop;
//   right before one, a causes report (MediaEngine::kDataCausesReport)
//   whenever the frames lost to the link or to the encoder's pace, the
//   failure, or the video's bit rate changed, and a link report
//   (MediaEngine::kDataLinkReport) whenever the link's measure, the rate
//   that fits it or the frames lost to a slow output changed.
// - Without an Output setting, each mux gets a file name of its own in the
//   current folder, chosen at StartMux: "live-<room>-<YYYYmmdd-HHMMSS>.mkv",
//   then "-2", "-3", ... before ".mkv" for the next muxes of the same second.
//   StartMux claims the name by creating its file empty, and passes by a
//   name whose entry already exists, so no later mux of this or another
//   engine or process is handed it before the writer opens it on the worker,
//   and no earlier recording is truncated. A claimed file stays empty when
//   its mux ends before the writer could open it. An Output setting is used
//   exactly as given, and a file already there is overwritten.
// - A frame that never reached the queue because its mux stopped or was
//   replaced while the frame was being copied counts as "no mux" for the
//   mux that is current when it is dropped (the replaced one may already
//   have logged its summary).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FrameClock.h"
#include "MediaEngine/IMediaEngine.h"
#include "mediaengine/Blocks.h"
#include "mediaengine/StreamWriter.h"
#include "win32/ThreadSafety.h"

namespace mediaengine {

// Frames the queue holds before it drops its oldest one.
inline constexpr uint32_t kQueueCapacity = 8;
// From a stop on, how long the output may still wait for its receiver.
inline constexpr int kStopBudgetMs = 1500;
// The longest StopMux waits for the output to close, and Release for the
// worker to end.
inline constexpr int kStopWaitMs = 2000;
// How long a call of the output may go on past its wait before the reporter
// tells the output as timed out.
inline constexpr int kStuckGraceMs = 1000;
// How long Release waits for a worker whose call of the output is already
// past its deadline.
inline constexpr int kStuckWaitMs = 100;

class Engine final : public MediaEngine::IMediaEngine {
 public:
  Engine();
  // Releases the engine when Release was not called, and frees it now, or
  // when the last of its threads ends if one was left behind. The only way
  // an engine is freed.
  static void Destroy(Engine* engine);

  // Default output names are stamped with the time `now` gives from then on,
  // in every engine; null restores the system's clock. Any thread.
  static void SetWallClockForTesting(time_t (*now)());
  // For tests only: StopMux and Release wait `ms` for the output to close,
  // and the output's waits end `ms` after either (0: kStopWaitMs,
  // kStopBudgetMs).
  static void SetStopWaitForTesting(int ms);
  // For tests only: with `on` false, the last frame is not sent again while
  // none comes (true restores it). Any thread; it holds from the worker's
  // next look at a repeat on.
  static void SetRepeatsForTesting(bool on);

  int32_t Start(const MediaEngine::MediaEngineStartParams* params) override;
  int32_t Stop() override;
  int32_t SetNotifySink(MediaEngine::IMediaEngineNotify* sink) override;
  int32_t Reserved3() override { return 1; }
  void Release() override;
  int32_t GetDeviceCount(uint32_t* count) override;
  int32_t GetDeviceName(uint32_t index, char16_t name[MediaEngine::kDeviceNameChars]) override;
  int32_t Reserved7() override { return 1; }
  int32_t Reserved8() override { return 1; }
  int32_t StartMux(const MediaEngine::MuxAudioParams* audio, const MediaEngine::MuxVideoParams* video) override;
  int32_t StopMux() override;
  int32_t PushVideoFrame(const uint8_t* data, uint32_t bytes, uint32_t bytes2, int64_t* timestamp) override;
  int32_t Reserved12() override { return 1; }
  int32_t Reserved13() override { return 1; }
  int32_t Reserved14() override { return 1; }
  int32_t EnableMic(int32_t on) override;
  int32_t Reserved16() override { return 1; }
  int32_t Reserved17() override { return 1; }
  int32_t SetDataSink(MediaEngine::IMediaEngineDataSink* sink, uint32_t enable) override;
  int32_t Control(uint32_t command, const void* a1, const void* a2, const void* a3, const void* a4,
                  void* out) override;

 private:
  using Clock = std::chrono::steady_clock;
  using Buffer = std::vector<uint8_t>;

  // The counts of one mux, from its StartMux on. The host's calls count
  // under lock_ and the worker without it, so each count is atomic. The
  // mux's start item, its queued frames and the host's statistics share one
  // object, so that a replaced mux's frames still count for it.
  struct MuxCounts {
    MuxCounts(Clock::time_point started, uint32_t askedVideoKbps)
        : start(started), videoKbps(askedVideoKbps), reportedVideoKbps(askedVideoKbps) {}
    const Clock::time_point start;  // when StartMux accepted the mux
    std::atomic<uint64_t> pushed{0};
    std::atomic<uint64_t> encoded{0};
    std::atomic<uint64_t> repeated{0};  // the last frame sent again while none was pushed
    std::atomic<uint64_t> droppedQueueFull{0};
    std::atomic<uint64_t> droppedNoMux{0};
    std::atomic<uint64_t> droppedOutputFailed{0};
    std::atomic<uint64_t> droppedAhead{0};
    std::atomic<uint64_t> droppedLate{0};  // encoded, then dropped: the live output could not send it in time
    // The output took them too slowly while the machine kept up: the queue
    // was full while the writer waited for the output, or a live output's
    // receiver had not answered yet when they were dropped.
    std::atomic<uint64_t> droppedOutputWait{0};
    std::atomic<uint64_t> droppedOpening{0};
    std::atomic<uint64_t> ticksSkipped{0};  // ticks of a pause left empty: the repeats were too late
    std::atomic<uint64_t> rejected{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint32_t> outputError{0};     // why its output failed, 0 while sound
    std::atomic<bool> failureTold{false};     // the failure has been handed to the reporter
    std::atomic<uint64_t> acceptedAtStop{0};  // what the receiver had taken when the output closed
    std::atomic<uint32_t> videoKbps;          // the video bit rate the encoder works at now
    // A live output's link at its latest measure and the video rate that
    // fits it (kbit/s, 0 while not known); how long the output took to
    // open (ms, -1 while it opens).
    std::atomic<uint32_t> linkKbps{0}, fitKbps{0};
    std::atomic<int64_t> openMs{-1};
    // The last data report of the mux, and the last causes and link
    // reports' values, under the engine's lock.
    uint64_t reportedAccepted = 0;
    Clock::time_point reportedAt;
    uint32_t reportedLate = 0, reportedBehind = 0, reportedError = 0, reportedVideoKbps;
    uint32_t reportedLinkKbps = 0, reportedFitKbps = 0, reportedSlow = 0, reportedOpenMs = 0;
    uint64_t OutputSlow() const { return droppedOutputWait + droppedOpening; }
    uint64_t Dropped() const {
      return droppedQueueFull + droppedNoMux + droppedOutputFailed + droppedAhead + droppedLate + OutputSlow();
    }
  };

  struct Item {
    enum Kind { kNotify, kMuxStart, kMuxStop, kFrame } kind;
    int id = 0;                  // kNotify
    uint32_t param = 0;          // kNotify
    MuxConfig mux;               // kMuxStart
    std::string output;          // kMuxStart
    uint64_t seq = 0;            // kMuxStop: completion number; kMuxStart: the stops before it
    std::shared_ptr<MuxCounts> counts;  // kMuxStart, kFrame: the mux's counts
    std::unique_ptr<Buffer> frame;  // kFrame
    int64_t ptsMs = 0;           // kFrame
    // kFrame: when it was queued, and the stream time then.
    Clock::time_point pushedAt;
    int64_t streamMs = 0;
  };

  // Where the host's pushes put the stream's time, from the last frame the
  // worker took: the lesser of its timestamp and the stream time at its
  // push (what both the host's and the engine's clock had reached), plus
  // the time since. Worker only.
  struct StreamClock {
    bool known = false;
    int64_t ms = 0;
    Clock::time_point at;
    std::chrono::nanoseconds At(Clock::time_point when) const {
      return std::chrono::milliseconds(ms) + (when - at);
    }
    int64_t MsAt(Clock::time_point when) const {
      return std::chrono::duration_cast<std::chrono::milliseconds>(At(when)).count();
    }
  };

  ~Engine();

  bool OnWorker() const { return std::this_thread::get_id() == worker_.get_id(); }
  bool OnReporter() const { return std::this_thread::get_id() == reporter_.get_id(); }
  void Run() VORNIC_EXCLUDES(lock_);
  void RunReporter() VORNIC_EXCLUDES(lock_);
  // The last thing each thread does; may free the engine.
  void ThreadEnds(bool worker) VORNIC_EXCLUDES(lock_);
  void Process(Item& item) VORNIC_EXCLUDES(lock_);
  void Notify(int id, uint32_t param) VORNIC_EXCLUDES(lock_);
  // A data report of the mux: `live` while its output may still be open
  // (what the receiver took is read from the writer), else its final one;
  // a causes report first when one of its values changed since the last.
  void Report(MuxCounts& counts, bool live) VORNIC_EXCLUDES(lock_);
  // Hands an output failure to the reporter, once per mux.
  void FailOutput(const std::shared_ptr<MuxCounts>& counts, const std::string& reason, uint32_t code)
      VORNIC_EXCLUDES(lock_);
  void StopOutput() VORNIC_EXCLUDES(lock_);
  // Runs one writer operation of the running mux, then takes what its
  // output has encoded, written and dropped (ahead of the stream's clock,
  // late for a live output) into the mux's counts: the writer counts since
  // the mux's output opened, and a live output's sender counts on its own
  // thread between the worker's operations, so the counts are taken whole,
  // not as what changed during the operation. Gives the operation's result.
  template <class Operation>
  bool Counted(MuxCounts& counts, const Operation& operation) {
    const bool ok = operation();
    counts.bytes.store(writer_.bytesWritten());
    counts.encoded.store(writer_.framesEncoded());
    counts.repeated.store(writer_.framesRepeated());
    counts.droppedAhead.store(writer_.framesAhead());
    counts.droppedLate.store(writer_.framesLate());
    counts.droppedOpening.store(writer_.framesLostOpening());
    counts.ticksSkipped.store(writer_.ticksSkipped());
    if (writer_.IsOpen()) {
      counts.videoKbps.store(static_cast<uint32_t>(writer_.videoBitRate() / 1000));
      counts.linkKbps.store(static_cast<uint32_t>(writer_.linkBytesPerSecond() * 8 / 1000));
      counts.fitKbps.store(static_cast<uint32_t>(writer_.fitBitRate() / 1000));
    }
    // An open that completes while the stop drains the output is closed by
    // the time the operation returns: its time still goes with the frames
    // lost while it opened.
    if (const int64_t openMs = writer_.openMs(); openMs >= 0) counts.openMs.store(openMs);
    if (ok) CloseIfToldStuck(counts);
    return ok;
  }
  // A call of the output told as timed out while it was stuck (a file
  // system that froze) that comes back after all: the output is closed
  // then, so that what the host was told holds. Nothing more is told.
  void CloseIfToldStuck(MuxCounts& counts) VORNIC_EXCLUDES(lock_);
  // Sends the last frame again at the next tick when one is due by `nowMs`
  // of the stream's time (StreamWriter::RepeatDueMs); false when the output
  // failed. One a call: the worker looks at its queue between two.
  bool RepeatDue(int64_t nowMs, std::string* reason);
  // A live output's sender failed: told as any failure of the output.
  void CheckOutput() VORNIC_EXCLUDES(lock_);
  // How long until the next repeat is due while no frame comes; max() when
  // none can be (no mux, no frame yet, a failed output).
  std::chrono::nanoseconds UntilRepeat() const;
  // The repeat that is due now, while the queue is empty.
  void RepeatOnTime() VORNIC_EXCLUDES(lock_);
  static void LogSummary(const MuxCounts& counts);
  // What the worker is doing, for the log of a worker left behind.
  std::string WorkerDoingLocked() const VORNIC_REQUIRES(lock_);
  void RequestStopLocked() VORNIC_REQUIRES(lock_);
  void Recycle(std::unique_ptr<Buffer> buffer) VORNIC_REQUIRES(lock_);
  int64_t StreamTimeLocked() const VORNIC_REQUIRES(lock_);
  std::string OutputNameLocked() VORNIC_REQUIRES(lock_);

  // The queue lock: what the host's calls and the worker share.
  mutable vornic::Mutex lock_;
  std::condition_variable wake_;      // the worker waits for work
  std::condition_variable reporterWake_;
  std::condition_variable progress_;  // StopMux, Release and Destroy wait for the threads and sink calls
  std::deque<Item> queue_ VORNIC_GUARDED_BY(lock_);
  uint32_t queuedFrames_ VORNIC_GUARDED_BY(lock_) = 0;
  std::vector<std::unique_ptr<Buffer>> pool_ VORNIC_GUARDED_BY(lock_);
  bool quit_ VORNIC_GUARDED_BY(lock_) = false;
  bool released_ VORNIC_GUARDED_BY(lock_) = false;
  bool started_ VORNIC_GUARDED_BY(lock_) = false;
  StartConfig start_ VORNIC_GUARDED_BY(lock_);
  bool muxing_ VORNIC_GUARDED_BY(lock_) = false;  // a StartMux was accepted and not stopped
  MuxConfig mux_ VORNIC_GUARDED_BY(lock_);
  // The counts of the current mux, or of the last one while none runs: what
  // the host's statistics read. Replaced, never reset, by StartMux.
  std::shared_ptr<MuxCounts> counts_ VORNIC_GUARDED_BY(lock_);
  bool clockStarted_ VORNIC_GUARDED_BY(lock_) = false;     // the mux's first frame came
  Clock::time_point firstFrame_ VORNIC_GUARDED_BY(lock_);  // the frame clock's zero
  uint64_t stopSeq_ VORNIC_GUARDED_BY(lock_) = 0;
  uint64_t stopsDone_ VORNIC_GUARDED_BY(lock_) = 0;
  MediaEngine::IMediaEngineNotify* notify_ VORNIC_GUARDED_BY(lock_) = nullptr;
  MediaEngine::IMediaEngineDataSink* dataSink_ VORNIC_GUARDED_BY(lock_) = nullptr;
  bool dataEnabled_ VORNIC_GUARDED_BY(lock_) = false;
  int sinkCalls_ VORNIC_GUARDED_BY(lock_) = 0;  // sink calls under way
  bool outputFailed_ VORNIC_GUARDED_BY(lock_) = false;  // a live output's sender failed
  // The reporter's work: the running mux (reported once a second), failures
  // to tell, final reports of stopped muxes (each completes its stop).
  std::shared_ptr<MuxCounts> reportCounts_ VORNIC_GUARDED_BY(lock_);
  Clock::time_point nextReport_ VORNIC_GUARDED_BY(lock_);
  struct Failure {
    std::shared_ptr<MuxCounts> counts;
    uint32_t code;
  };
  std::deque<Failure> failures_ VORNIC_GUARDED_BY(lock_);
  struct Final {
    std::shared_ptr<MuxCounts> counts;
    uint64_t seq;
  };
  std::deque<Final> finals_ VORNIC_GUARDED_BY(lock_);
  bool workerDone_ VORNIC_GUARDED_BY(lock_) = false;
  // The kind of item the worker is processing, kIdle between items, and the
  // loggable name of the output of its last mux start.
  static constexpr int kIdle = -1;
  int doing_ VORNIC_GUARDED_BY(lock_) = kIdle;
  std::string doingOutput_ VORNIC_GUARDED_BY(lock_);
  bool stopReporting_ VORNIC_GUARDED_BY(lock_) = false;  // the reporter ends without waiting for the worker
  int threadsRunning_ VORNIC_GUARDED_BY(lock_) = 2;
  bool orphaned_ VORNIC_GUARDED_BY(lock_) = false;  // destroyed while a thread still runs
  std::string ticket_ VORNIC_GUARDED_BY(lock_);
  bool micOn_ VORNIC_GUARDED_BY(lock_) = false;
  const std::vector<std::u16string> devices_;  // read once, at construction
  // The threads' numbers in the registry of threads that may be left
  // behind (mediaengine/LeftBehind.h); set before the threads start.
  const uint64_t workerTracked_;
  const uint64_t reporterTracked_;

  // Worker only (the writer's thread-safe calls excepted).
  std::shared_ptr<MuxCounts> running_;  // the worker's mux, from its start item to its stop
  StreamClock streamClock_;             // of the running mux
  StampPace pace_;                      // the host's stamps of the running mux
  StreamWriter writer_;

  std::thread worker_;
  std::thread reporter_;
};

}  // namespace mediaengine
