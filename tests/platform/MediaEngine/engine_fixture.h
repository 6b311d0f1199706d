// What the media engine's tests share: sinks that record what the engine
// tells, the blocks a host hands it, its statistics and the summary lines it
// logs, an engine writing to an output of the test's choosing, and the
// guards that widen its bounds or turn its repeats off for a test's scope.
//
// Thread: the recorders take calls from the engine's threads and are read
// from the test's; everything else is the test's thread's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MediaEngine/IMediaEngine.h"
#include "mediaengine/Exports.h"
#include "mediaengine/TestHooks.h"
#include "support/base_log_capture.h"
#include "support/hold_ups.h"
#include "support/patience.h"
#include "support/recording.h"
#include "support/settings_file.h"

namespace mediaengine_test {

using MediaEngine::IMediaEngine;
using MediaEngine::MediaEngineStats;

// The size and rate of the tests' mux unless a test asks for others.
inline constexpr uint32_t kWidth = 160, kHeight = 90, kFps = 25;
inline constexpr uint32_t kFrameBytes = kWidth * kHeight * 4;

struct Notification {
  int id;
  uint32_t p1;
};

// Counts the calls that come after MarkReleased.
class LateCallWatch {
 public:
  void MarkReleased() {
    std::lock_guard<std::mutex> hold(lock_);
    afterRelease_ = true;
  }
  int lateCalls() {
    std::lock_guard<std::mutex> hold(lock_);
    return lateCalls_;
  }

 protected:
  // Under lock_.
  void CountCall() {
    if (afterRelease_) lateCalls_++;
  }
  std::mutex lock_;

 private:
  bool afterRelease_ = false;
  int lateCalls_ = 0;
};

// Records notifications; can hold the engine's thread inside one call.
class NotifyRecorder : public MediaEngine::IMediaEngineNotify, public LateCallWatch {
 public:
  void Dispatch(int id, uint32_t p1, uint32_t, uint32_t, uint32_t) override {
    std::unique_lock<std::mutex> hold(lock_);
    CountCall();
    seen_.push_back({id, p1});
    changed_.notify_all();
    if (holdNext_) {
      holdNext_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(hold, [&] { return !held_; });
    }
  }
  void HoldNextCall() {
    std::lock_guard<std::mutex> hold(lock_);
    holdNext_ = true;
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return held_; });
  }
  void Let() {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `count` notifications have arrived.
  std::vector<Notification> WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return seen_.size() >= count; });
    return seen_;
  }
  std::vector<Notification> Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

 private:
  std::condition_variable changed_;
  std::vector<Notification> seen_;
  bool holdNext_ = false;
  bool held_ = false;
};

class DataRecorder : public MediaEngine::IMediaEngineDataSink, public LateCallWatch {
 public:
  void OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override {
    std::lock_guard<std::mutex> hold(lock_);
    CountCall();
    last_ = {a, b, c, d, e};
    all_.push_back(last_);
    times_.push_back(std::chrono::steady_clock::now());
  }
  std::vector<uint32_t> Last() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
  }
  // Every report so far: frames encoded, lost, bytes, error, kbit/s (or a
  // causes or link report), and when each came.
  std::vector<std::vector<uint32_t>> All() {
    std::lock_guard<std::mutex> hold(lock_);
    return all_;
  }
  std::vector<std::chrono::steady_clock::time_point> Times() {
    std::lock_guard<std::mutex> hold(lock_);
    return times_;
  }
  // The figures reports so far: every report but the causes and link
  // reports.
  std::vector<std::vector<uint32_t>> Figures() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::vector<uint32_t>> out;
    for (const std::vector<uint32_t>& report : all_) {
      if (report[0] != MediaEngine::kDataCausesReport && report[0] != MediaEngine::kDataLinkReport) {
        out.push_back(report);
      }
    }
    return out;
  }
  // The error of the first figures report that carried one; 0 while none
  // did.
  uint32_t firstError() {
    for (const std::vector<uint32_t>& report : Figures()) {
      if (report[3] != 0) return report[3];
    }
    return 0;
  }

 private:
  std::vector<uint32_t> last_;
  std::vector<std::vector<uint32_t>> all_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

inline MediaEngine::MediaEngineStartParams StartBlock(uint32_t room) {
  MediaEngine::MediaEngineStartParams p;
  memset(&p, 0, sizeof(p));
  p.roomId = room;
  p.kind = 4;
  p.version = 3;
  p.ports[0] = 9201;
  p.ports[1] = 9202;
  p.ports[2] = 9203;
  return p;
}

struct Mux {
  MediaEngine::MuxAudioParams audio;
  MediaEngine::MuxVideoParams video;
  Mux(uint32_t w = kWidth, uint32_t h = kHeight) {
    memset(&audio, 0, sizeof(audio));
    audio.kind = 2;
    audio.sampleRate = 48000;
    audio.bitRate = 32000;
    audio.tag = 43960;
    video = {2, 1, w, h, kFps, 200000};
  }
};

inline MediaEngineStats Stats(IMediaEngine* e) {
  MediaEngineStats s = {};
  EXPECT_EQ(e->Control(MediaEngine::kControlReadStats, nullptr, nullptr, nullptr, nullptr, &s), 0);
  return s;
}

// One of the engine's bounds, set through its test hook (milliseconds, 0
// restoring the engine's own), made as long as the tests' patience while
// this lives.
class BoundWidened {
 public:
  explicit BoundWidened(void (*set)(int)) : set_(set) { set_(vornic_test::kPatienceMs); }
  ~BoundWidened() { set_(0); }
  BoundWidened(const BoundWidened&) = delete;
  BoundWidened& operator=(const BoundWidened&) = delete;

 private:
  void (*const set_)(int);
};

// For a test that reads the recording or the counts after StopMux or
// Release and is not about their bound: each waits for the output to close
// as long as the tests' patience, so that a loaded machine's slowness
// (encoding the frames still queued) never decides the test.
struct StopMuxWaitsForTheClose : BoundWidened {
  StopMuxWaitsForTheClose() : BoundWidened(&MediaEngine_SetStopWaitForTesting) {}
};

// For tests that stream for real and are not about the output's wait: each
// call of the output may wait as long as the tests' patience before it fails
// or is told as stuck, so that a loaded machine holding up one write for
// seconds never ends their stream.
struct OutputWaitsThePatience : BoundWidened {
  OutputWaitsThePatience() : BoundWidened(&MediaEngine_SetOutputWaitForTesting) {}
};

// For tests whose frames carry times of their own, pushed as fast as the
// queue takes them: the engine does not send its last frame again while
// none comes, so the real clock (how fast a loaded machine runs the pushes
// and the encoder) never puts repeats among their frames.
class NoRepeats {
 public:
  NoRepeats() { MediaEngine_SetRepeatsForTesting(false); }
  ~NoRepeats() { MediaEngine_SetRepeatsForTesting(true); }
  NoRepeats(const NoRepeats&) = delete;
  NoRepeats& operator=(const NoRepeats&) = delete;
};

// Every video frame the engine encodes waits `ms` on its worker while this
// lives, as on a machine too busy to encode at the stream's rate.
class EncodeDelay {
 public:
  explicit EncodeDelay(int ms) { MediaEngine_SetEncodeDelayForTesting(ms); }
  ~EncodeDelay() { MediaEngine_SetEncodeDelayForTesting(0); }
  EncodeDelay(const EncodeDelay&) = delete;
  EncodeDelay& operator=(const EncodeDelay&) = delete;
};

// A host pushing frames at the stream's rate, each stamped with the stream
// time read just before it is pushed (Control 0), as the library stamps a
// host's frames; a frame that comes late is not made up. `frame` makes the
// picture of the n-th frame.
class HostPushes {
 public:
  HostPushes(IMediaEngine* engine, uint32_t fps, uint32_t frameBytes,
             std::function<std::vector<uint8_t>(uint32_t)> frame)
      : engine_(engine), interval_(std::chrono::milliseconds(1000 / fps)), bytes_(frameBytes),
        frame_(std::move(frame)) {}

  // Pushes frames while `more()` holds before each.
  void While(const std::function<bool()>& more) {
    auto next = std::chrono::steady_clock::now();
    while (more()) {
      std::this_thread::sleep_until(next);
      Push(StreamTime());
      next = std::max(next + interval_, std::chrono::steady_clock::now());
    }
  }
  void For(std::chrono::steady_clock::duration span) {
    const auto end = std::chrono::steady_clock::now() + span;
    While([&] { return std::chrono::steady_clock::now() < end; });
  }
  // Pushes the next frame stamped `stamp`.
  void Push(int64_t stamp) {
    const std::vector<uint8_t> picture = frame_(static_cast<uint32_t>(stamps_.size()));
    int64_t pts = stamp;
    pushedAt_.push_back(started_ ? StreamTimeAt(std::chrono::steady_clock::now()) : stamp);
    engine_->PushVideoFrame(picture.data(), bytes_, bytes_, &pts);
    stamps_.push_back(stamp);
  }
  int64_t StreamTime() {
    int64_t ms = 0;
    engine_->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &ms);
    if (!started_ && ms > 0) {
      started_ = true;
      origin_ = std::chrono::steady_clock::now() - std::chrono::milliseconds(ms);
    }
    return ms;
  }
  // The stream time at `t`, once the stream has begun.
  int64_t StreamTimeAt(std::chrono::steady_clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - origin_).count();
  }
  // Stretches of real time (a watcher's hold-ups, a relay's, a file's), in
  // the stream's time (from, to ms), for vornic_test::HeldWithin.
  using Span = std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>;
  std::vector<std::pair<int64_t, int64_t>> InStreamTime(const std::vector<Span>& spans) const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const Span& h : spans) out.emplace_back(StreamTimeAt(h.first), StreamTimeAt(h.second));
    return out;
  }
  std::vector<std::pair<int64_t, int64_t>> Held(const vornic_test::HoldUps& holdUps) const {
    return InStreamTime(holdUps.Spans());
  }
  uint32_t pushed() const { return static_cast<uint32_t>(stamps_.size()); }
  int64_t lastStamp() const { return stamps_.empty() ? 0 : stamps_.back(); }
  // The stamp of each frame pushed, by its number.
  const std::vector<int64_t>& stamps() const { return stamps_; }
  // The frames, but the one numbered `except`, pushed more than `ms` after
  // their stamp (the host held up between reading the stream's time and
  // pushing): a repeat may have taken their tick meanwhile.
  uint32_t PushedLate(int64_t ms, size_t except) const {
    uint32_t late = 0;
    for (size_t i = 0; i < stamps_.size(); ++i) late += i != except && pushedAt_[i] - stamps_[i] > ms ? 1 : 0;
    return late;
  }

 private:
  IMediaEngine* const engine_;
  const std::chrono::milliseconds interval_;
  const uint32_t bytes_;
  const std::function<std::vector<uint8_t>(uint32_t)> frame_;
  std::vector<int64_t> stamps_;
  std::vector<int64_t> pushedAt_;  // the stream's time when each was pushed
  bool started_ = false;
  std::chrono::steady_clock::time_point origin_{};  // when the stream time was 0
};

// An engine writing to `output`, with its sinks and the log of its life.
struct EngineWithOutput {
  explicit EngineWithOutput(const std::string& output) : setting("[MediaEngine]\nOutput=" + output + "\n"), engine(CreateMediaEngine()) {
    engine->SetNotifySink(&notify);
    engine->SetDataSink(&data, 1);
  }
  ~EngineWithOutput() { DestroyMediaEngine(engine); }

  vornic_test::SettingsFile setting;
  vornic_test::BaseLogCapture log;
  NotifyRecorder notify;
  DataRecorder data;
  IMediaEngine* engine;
};

// The library log's lines as one text, for the log readers of
// support/recording.h.
inline std::string LogText(const vornic_test::BaseLogCapture& log) {
  std::string text;
  for (const std::string& line : log.Texts()) text += line + "\n";
  return text;
}

// The counts of one "stream stopped" summary line.
using Summary = vornic_test::StreamStopped;

// The summary lines of the log, in order; a line that does not read whole
// fails the test.
inline std::vector<Summary> Summaries(const vornic_test::BaseLogCapture& log) {
  return vornic_test::StopLines(LogText(log));
}

// What the engine logged, a line each, for a failure's message.
inline std::string EngineLines(const vornic_test::BaseLogCapture& log) {
  std::string lines;
  for (const std::string& line : log.Texts()) {
    if (line.find("MediaEngine") != std::string::npos) lines += line + "\n";
  }
  return lines;
}

}  // namespace mediaengine_test
