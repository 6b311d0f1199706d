// The media engine as a host drives it: notifications, encoding into a real
// file read back with libavformat, frame checks and counting, and shutdown.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/IMediaEngine.h"
#include "mediaengine/Exports.h"
#include "mediaengine/StreamWriter.h"
#include "mediaengine/TestHooks.h"
#include "engine_fixture.h"
#include "support/base_log_capture.h"
#include "support/file_growth.h"
#include "support/gate.h"
#include "support/hold_ups.h"
#include "support/ingest_servers.h"
#include "support/patience.h"
#include "support/process_counts.h"
#include "support/program_folder.h"
#include "support/rate_relay.h"
#include "support/recording.h"
#include "support/run_program.h"
#include "support/settings_file.h"
#include "support/silent_listener.h"
#include "support/stand_in_dns.h"
#include "support/temp_dir.h"
#include "support/vtable_slots.h"
#include "support/watchdog.h"

namespace {

using namespace mediaengine_test;


std::vector<uint8_t> Frame(uint32_t index) {
  std::vector<uint8_t> f(kFrameBytes);
  for (uint32_t i = 0; i < kFrameBytes; ++i) f[i] = static_cast<uint8_t>(i * 7 + index * 13);
  return f;
}

// Pushes a frame once the queue has room, so that none is dropped.
void PushPaced(IMediaEngine* e, const std::vector<uint8_t>& frame, int64_t pts) {
  while (Stats(e).framesQueued >= Stats(e).queueCapacity) sched_yield();
  ASSERT_EQ(e->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &pts), 0);
}

// Runs each test in a fresh working folder, where the engine writes its
// default output file. Its frames carry times of their own (NoRepeats), and
// its output is not ended by a loaded machine's pauses (OutputWaitsThePatience).
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    engine_ = CreateMediaEngine();
    ASSERT_NE(engine_, nullptr);
    engine_->SetNotifySink(&notify_);
    engine_->SetDataSink(&data_, 1);
  }
  void TearDown() override {
    if (engine_ != nullptr) DestroyMediaEngine(engine_);
    EXPECT_EQ(chdir(previous_.c_str()), 0);
  }

  // The files of the working folder.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.path().c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }

  StopMuxWaitsForTheClose stopWait_;
  OutputWaitsThePatience outputWait_;
  NoRepeats noRepeats_;
  vornic_test::TempDir dir_;
  std::string previous_;
  IMediaEngine* engine_ = nullptr;
  NotifyRecorder notify_;
  DataRecorder data_;
};

using vornic_test::ReadRecording;

TEST_F(EngineTest, SixtyFramesBecomeAnH264StreamWithSilentAacInTheDefaultFile) {
  const MediaEngine::MediaEngineStartParams start = StartBlock(4242);
  ASSERT_EQ(engine_->Start(&start), 0);
  Mux mux;
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  for (uint32_t i = 0; i < 60; ++i) PushPaced(engine_, Frame(i), 40 * i);
  ASSERT_EQ(engine_->StopMux(), 0);

  const MediaEngineStats stats = Stats(engine_);
  EXPECT_EQ(stats.framesEncoded, 60u);
  EXPECT_EQ(stats.framesDropped, 0u);
  EXPECT_EQ(stats.framesRejected, 0u);
  EXPECT_GT(stats.bytesWritten, 0u);
  // The final report of the mux carries the totals.
  const std::vector<uint32_t> last = data_.Last();
  ASSERT_EQ(last.size(), 5u);
  EXPECT_EQ(last[0], 60u);
  EXPECT_EQ(last[1], 0u);
  EXPECT_EQ(last[2], static_cast<uint32_t>(stats.bytesWritten));

  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("live-4242-", 0), 0u) << files[0];
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".mkv");
  const vornic_test::Recording s = ReadRecording(dir_.path() + "/" + files[0]);
  EXPECT_EQ(s.videoCodec, "h264");
  EXPECT_EQ(s.width, static_cast<int>(kWidth));
  EXPECT_EQ(s.height, static_cast<int>(kHeight));
  EXPECT_EQ(s.videoPackets, 60);
  // 60 frames at 25 fps span 2.4 s: key frames at 0 s and 2 s.
  EXPECT_EQ(s.keyFrames, 2);
  EXPECT_EQ(s.audioCodec, "aac");
  EXPECT_EQ(s.sampleRate, 48000);
  EXPECT_GT(s.audioPackets, 0);
}

TEST_F(EngineTest, StartAndStopReportTheirResultsFromTheEnginesThread) {
  const MediaEngine::MediaEngineStartParams good = StartBlock(1);
  MediaEngine::MediaEngineStartParams bad = StartBlock(1);
  bad.version = 2;
  EXPECT_EQ(engine_->Start(&good), 0);
  EXPECT_NE(engine_->Start(nullptr), 0);
  EXPECT_NE(engine_->Start(&bad), 0);
  EXPECT_EQ(engine_->Stop(), 0);
  const std::vector<Notification> seen = notify_.WaitFor(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].id, 3);
  EXPECT_EQ(seen[0].p1, 0u);
  EXPECT_EQ(seen[1].id, 3);
  EXPECT_EQ(seen[1].p1, MediaEngine::kStartNullBlock);
  EXPECT_EQ(seen[2].id, 3);
  EXPECT_EQ(seen[2].p1, MediaEngine::kStartBadBlock);
  EXPECT_EQ(seen[3].id, 5);
  EXPECT_EQ(seen[3].p1, 0u);
}

TEST_F(EngineTest, FramesOfAnotherSizeAreRejectedAndCounted) {
  Mux mux;
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  const std::vector<uint8_t> frame = Frame(0);
  std::vector<uint8_t> big(kFrameBytes + 4);
  int64_t pts = 0;
  struct Case {
    const uint8_t* data;
    uint32_t bytes, bytes2;
  };
  const Case cases[] = {
      {frame.data(), kFrameBytes - 4, kFrameBytes - 4},
      {big.data(), kFrameBytes + 4, kFrameBytes + 4},
      {frame.data(), kFrameBytes, kFrameBytes - 4},
      {frame.data(), 0, 0},
      {nullptr, kFrameBytes, kFrameBytes},
  };
  for (const Case& c : cases) EXPECT_NE(engine_->PushVideoFrame(c.data, c.bytes, c.bytes2, &pts), 0);
  EXPECT_EQ(engine_->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &pts), 0);
  ASSERT_EQ(engine_->StopMux(), 0);
  const MediaEngineStats stats = Stats(engine_);
  EXPECT_EQ(stats.framesRejected, 5u);
  EXPECT_EQ(stats.framesEncoded, 1u);
  EXPECT_EQ(data_.Last().at(1), 5u) << "rejected frames are reported as lost";
}

TEST_F(EngineTest, AFullQueueDropsItsOldestFramesAndCountsThem) {
  // The engine's thread is held inside the start notification, so nothing
  // leaves the queue while the frames arrive.
  notify_.HoldNextCall();
  const MediaEngine::MediaEngineStartParams start = StartBlock(5);
  ASSERT_EQ(engine_->Start(&start), 0);
  notify_.WaitUntilHeld();
  Mux mux;
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  const uint32_t capacity = Stats(engine_).queueCapacity;
  ASSERT_GT(capacity, 0u);
  for (uint32_t i = 0; i < capacity + 5; ++i) {
    const std::vector<uint8_t> frame = Frame(i);
    int64_t pts = 40 * i;
    EXPECT_EQ(engine_->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &pts), 0);
  }
  MediaEngineStats stats = Stats(engine_);
  EXPECT_EQ(stats.framesQueued, capacity);
  EXPECT_EQ(stats.framesDropped, 5u);
  EXPECT_EQ(stats.droppedQueueFull, 5u);
  vornic_test::BaseLogCapture log;
  notify_.Let();
  ASSERT_EQ(engine_->StopMux(), 0);
  stats = Stats(engine_);
  EXPECT_EQ(stats.framesPushed, capacity + 5);
  EXPECT_EQ(stats.framesEncoded, capacity);
  EXPECT_EQ(stats.framesDropped, 5u);
  EXPECT_TRUE(log.Contains("MediaEngine stream stopped: " + std::to_string(capacity + 5) + " frames pushed, " +
                           std::to_string(capacity) +
                           " encoded, 0 repeated, 5 dropped (queue full 5, output slow 0, no mux 0, output failed 0, "
                           "ahead of the stream's clock 0, too late for the output 0), 0 rejected, "));
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadRecording(dir_.path() + "/" + files[0]).videoPackets, static_cast<int>(capacity));
  // The host is told why: a causes report, once, right before the figures
  // it explains, with the frames lost to the encoder's pace (none to a
  // link) and the video's own bit rate; the stream's last report is the
  // figures.
  const std::vector<std::vector<uint32_t>> reports = data_.All();
  ASSERT_GE(reports.size(), 2u);
  size_t causes = 0;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (reports[i][0] != MediaEngine::kDataCausesReport) continue;
    ++causes;
    EXPECT_EQ(reports[i], (std::vector<uint32_t>{MediaEngine::kDataCausesReport, 0, 5, 0, mux.video.bitRate / 1000}));
    ASSERT_LT(i + 1, reports.size());
    EXPECT_NE(reports[i + 1][0], MediaEngine::kDataCausesReport);
  }
  EXPECT_EQ(causes, 1u);
  EXPECT_EQ(reports.back()[1], 5u) << "the figures count every frame lost";
}

TEST_F(EngineTest, AMuxReplacedByStartMuxLogsItsOwnCountsAndDuration) {
  // The engine's thread is held inside the start notification, so the first
  // mux's frames are still queued when a second StartMux replaces it, and
  // the second mux's frames push the oldest of them out of the full queue.
  notify_.HoldNextCall();
  const MediaEngine::MediaEngineStartParams start = StartBlock(7);
  ASSERT_EQ(engine_->Start(&start), 0);
  notify_.WaitUntilHeld();
  vornic_test::BaseLogCapture log;
  const uint32_t capacity = Stats(engine_).queueCapacity;
  const uint32_t first = 3, second = capacity - first + 1;  // one frame too many
  ASSERT_GT(capacity, first);
  const auto push = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const std::vector<uint8_t> frame = Frame(i);
      int64_t pts = 40 * i;
      EXPECT_EQ(engine_->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &pts), 0);
    }
  };
  Mux mux;
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  const auto firstStarted = std::chrono::steady_clock::now();
  push(first);
  const std::vector<uint8_t> small(kFrameBytes - 4);
  int64_t pts = 0;
  EXPECT_NE(engine_->PushVideoFrame(small.data(), kFrameBytes - 4, kFrameBytes - 4, &pts), 0);
  // Lets the first mux last measurably longer than its calls took; the
  // check below is a lower bound measured here, whatever the machine's speed.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  const auto secondStarting = std::chrono::steady_clock::now();
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  push(second);
  notify_.Let();
  ASSERT_EQ(engine_->StopMux(), 0);
  const auto secondStopped = std::chrono::steady_clock::now();

  const std::vector<Summary> lines = Summaries(log);
  ASSERT_EQ(lines.size(), 2u) << "one line for each mux";
  struct Expected {
    unsigned long long pushed, encoded, queueFull, rejected;
  };
  // The frame the full queue dropped was the first mux's.
  const Expected expected[] = {{first, first - 1, 1, 1}, {second, second, 0, 0}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("mux " + std::to_string(i + 1));
    EXPECT_EQ(lines[i].pushed, expected[i].pushed);
    EXPECT_EQ(lines[i].encoded, expected[i].encoded);
    EXPECT_EQ(lines[i].dropped, expected[i].queueFull);
    EXPECT_EQ(lines[i].queueFull, expected[i].queueFull);
    EXPECT_EQ(lines[i].noMux + lines[i].outputFailed + lines[i].ahead, 0u);
    EXPECT_EQ(lines[i].rejected, expected[i].rejected);
    EXPECT_GT(lines[i].bytes, 0u);
  }
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  EXPECT_GE(lines[0].ms, duration_cast<milliseconds>(secondStarting - firstStarted).count());
  EXPECT_LE(lines[1].ms, duration_cast<milliseconds>(secondStopped - secondStarting).count());
  // The host's statistics and the last data report are the second mux's.
  const MediaEngineStats stats = Stats(engine_);
  EXPECT_EQ(stats.framesPushed, second);
  EXPECT_EQ(stats.framesEncoded, second);
  EXPECT_EQ(stats.framesDropped + stats.framesRejected, 0u);
  EXPECT_EQ(stats.bytesWritten, lines[1].bytes);
  EXPECT_EQ(data_.Last().at(0), second);
  EXPECT_EQ(data_.Last().at(2), lines[1].bytes);
}

// Stands the engine's clock of default output names still for the scope, at
// 2026-01-01 12:00:05 in UTC (the zone is set for the scope too), so that
// every StartMux in it falls within that one second.
class FrozenWallClock {
 public:
  FrozenWallClock() {
    const char* zone = getenv("TZ");
    hadZone_ = zone != nullptr;
    if (hadZone_) zone_ = zone;
    setenv("TZ", "UTC0", 1);
    tzset();
    MediaEngine_SetWallClockForTesting(&Now);
  }
  ~FrozenWallClock() {
    MediaEngine_SetWallClockForTesting(nullptr);
    if (hadZone_) {
      setenv("TZ", zone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  FrozenWallClock(const FrozenWallClock&) = delete;
  FrozenWallClock& operator=(const FrozenWallClock&) = delete;

 private:
  static time_t Now() { return 1767268805; }
  bool hadZone_ = false;
  std::string zone_;
};

TEST_F(EngineTest, MuxesStartedInOneSecondEachKeepTheirOwnRecording) {
  // A mux replaced by StartMux, one ended by StopMux and the one after it,
  // all in the same second. The engine's thread is held inside the start
  // notification, so the second mux is named before the writer has opened
  // the first one's file; none truncates another.
  FrozenWallClock sameSecond;
  notify_.HoldNextCall();
  const MediaEngine::MediaEngineStartParams start = StartBlock(8);
  ASSERT_EQ(engine_->Start(&start), 0);
  notify_.WaitUntilHeld();
  const uint32_t frames[] = {3, 4, 30};
  ASSERT_LE(frames[0] + frames[1], Stats(engine_).queueCapacity) << "the first two muxes' frames all wait in the queue";
  Mux mux;
  const auto queue = [&](uint32_t count) {
    ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
    for (uint32_t i = 0; i < count; ++i) {
      const std::vector<uint8_t> frame = Frame(i);
      int64_t pts = 40 * i;
      EXPECT_EQ(engine_->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &pts), 0);
    }
  };
  queue(frames[0]);
  queue(frames[1]);  // replaces the first mux
  notify_.Let();
  ASSERT_EQ(engine_->StopMux(), 0);
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  for (uint32_t i = 0; i < frames[2]; ++i) PushPaced(engine_, Frame(i), 40 * i);
  ASSERT_EQ(engine_->StopMux(), 0);

  const std::vector<std::string> expected = {"live-8-20260101-120005.mkv", "live-8-20260101-120005-2.mkv",
                                             "live-8-20260101-120005-3.mkv"};
  std::vector<std::string> files = Files(), sortedExpected = expected;
  std::sort(files.begin(), files.end());
  std::sort(sortedExpected.begin(), sortedExpected.end());
  ASSERT_EQ(files, sortedExpected);
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(expected[i]);
    const vornic_test::Recording s = ReadRecording(dir_.path() + "/" + expected[i]);
    EXPECT_EQ(s.videoCodec, "h264");
    EXPECT_EQ(s.videoPackets, static_cast<int>(frames[i]));
    EXPECT_EQ(s.framesDecoded, static_cast<int>(frames[i]));
  }
}

TEST_F(EngineTest, FilesAlreadyUnderTheDefaultNamesAreLeftUntouched) {
  // An earlier process recorded twice in this second: both names are taken
  // on disk before this engine hands out any.
  FrozenWallClock sameSecond;
  const MediaEngine::MediaEngineStartParams start = StartBlock(9);
  ASSERT_EQ(engine_->Start(&start), 0);
  const std::string earlier[] = {"live-9-20260101-120005.mkv", "live-9-20260101-120005-2.mkv"};
  for (const std::string& name : earlier) std::ofstream(dir_.path() + "/" + name) << "earlier recording " << name;
  Mux mux;
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  for (uint32_t i = 0; i < 5; ++i) PushPaced(engine_, Frame(i), 40 * i);
  ASSERT_EQ(engine_->StopMux(), 0);

  for (const std::string& name : earlier) {
    EXPECT_TRUE(vornic_test::ReadAll(dir_.path() + "/" + name) == "earlier recording " + name)
        << name << " was overwritten";
  }
  EXPECT_EQ(Files().size(), 3u);
  EXPECT_EQ(ReadRecording(dir_.path() + "/live-9-20260101-120005-3.mkv").videoPackets, 5);
}

using vornic_test::ThreadCount;

TEST_F(EngineTest, NothingIsCalledBackAfterDestroyReturns) {
  DestroyMediaEngine(engine_);
  engine_ = nullptr;
  vornic_test::SettleThreads();
  const int threadsBefore = ThreadCount();

  IMediaEngine* engine = CreateMediaEngine();
  engine->SetNotifySink(&notify_);
  engine->SetDataSink(&data_, 1);
  const MediaEngine::MediaEngineStartParams start = StartBlock(6);
  engine->Start(&start);
  Mux mux;
  ASSERT_EQ(engine->StartMux(&mux.audio, &mux.video), 0);
  for (uint32_t i = 0; i < 20; ++i) PushPaced(engine, Frame(i), 40 * i);
  engine->Stop();
  // Neither StopMux nor Release: destroying alone must stop everything.
  DestroyMediaEngine(engine);
  notify_.MarkReleased();
  data_.MarkReleased();

  EXPECT_TRUE(vornic_test::WaitUntil([&] { return ThreadCount() == threadsBefore; }))
      << "the engine's threads are gone: " << ThreadCount() << " threads, " << threadsBefore << " before";
  EXPECT_EQ(notify_.lateCalls(), 0);
  EXPECT_EQ(data_.lateCalls(), 0);
  // The stop asked for before destruction was still reported, and the
  // output was closed into a readable file.
  const std::vector<Notification> seen = notify_.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().id, 5);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadRecording(dir_.path() + "/" + files[0]).videoCodec, "h264");
}

TEST_F(EngineTest, AMuxWithoutFramesClosesIntoAReadableFile) {
  Mux mux;
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  ASSERT_EQ(engine_->StopMux(), 0);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  const vornic_test::Recording s = ReadRecording(dir_.path() + "/" + files[0]);
  EXPECT_EQ(s.videoCodec, "h264");
  EXPECT_EQ(s.videoPackets, 0);
}

TEST_F(EngineTest, BadMuxBlocksAreRefusedAndLaterFramesDropped) {
  struct Case {
    const char* name;
    void (*spoil)(Mux&);
  };
  const Case cases[] = {
      {"zero width", [](Mux& m) { m.video.width = 0; }},
      {"odd height", [](Mux& m) { m.video.height = 91; }},
      {"frame rate 0", [](Mux& m) { m.video.fps = 0; }},
      {"frame rate 241", [](Mux& m) { m.video.fps = 241; }},
      {"bit rate 0", [](Mux& m) { m.video.bitRate = 0; }},
  };
  vornic_test::BaseLogCapture log;
  for (const Case& c : cases) {
    Mux mux;
    c.spoil(mux);
    EXPECT_NE(engine_->StartMux(&mux.audio, &mux.video), 0) << c.name;
  }
  Mux good;
  EXPECT_NE(engine_->StartMux(nullptr, &good.video), 0);
  EXPECT_NE(engine_->StartMux(&good.audio, nullptr), 0);
  EXPECT_TRUE(log.Contains("MediaEngine::StartMux refused: frame rate out of range"));

  const std::vector<uint8_t> frame = Frame(0);
  int64_t pts = 0;
  EXPECT_NE(engine_->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &pts), 0);
  EXPECT_EQ(Stats(engine_).framesDropped, 1u);
  EXPECT_EQ(Stats(engine_).droppedNoMux, 1u);
  EXPECT_TRUE(Files().empty());
}

TEST_F(EngineTest, AnOutputThatCannotBeOpenedIsReportedAndItsFramesDropped) {
  // The working folder disappears: the default output file cannot be made.
  ASSERT_EQ(chdir(previous_.c_str()), 0);
  vornic_test::TempDir gone;
  const std::string path = gone.path() + "/missing";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(chdir(path.c_str()), 0);
  ASSERT_EQ(rmdir(path.c_str()), 0);

  vornic_test::BaseLogCapture log;
  Mux mux;
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  for (uint32_t i = 0; i < 3; ++i) PushPaced(engine_, Frame(i), 40 * i);
  ASSERT_EQ(engine_->StopMux(), 0);
  const MediaEngineStats stats = Stats(engine_);
  EXPECT_EQ(stats.framesEncoded, 0u);
  EXPECT_EQ(stats.framesDropped, 3u);
  EXPECT_EQ(stats.droppedOutputFailed, 3u);
  const std::vector<Notification> seen = notify_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, MediaEngine::kNotifyOutputFailed);
  EXPECT_EQ(seen[0].p1, MediaEngine::kOutputOpenFailed);
  EXPECT_TRUE(log.Contains("MediaEngine output closed: opening the output: No such file or directory"));
  EXPECT_FALSE(log.Contains(path)) << "the folder is not logged";
}

TEST_F(EngineTest, TheTicketIsKeptWithoutBeingLogged) {
  vornic_test::BaseLogCapture log;
  const std::string ticket = "TICKET-0123456789-abcdef";
  const uint32_t length = static_cast<uint32_t>(ticket.size());
  EXPECT_EQ(engine_->Control(MediaEngine::kControlSetTicket, ticket.data(), &length, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(log.Contains("ticket of 24 bytes"));
  EXPECT_FALSE(log.Contains("TICKET"));
  const uint32_t zero = 0;
  EXPECT_EQ(engine_->Control(MediaEngine::kControlSetTicket, nullptr, &zero, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(engine_->Control(99, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(EngineTest, StreamTimeIsZeroUntilTheMuxsFirstFrame) {
  int64_t t = -5;
  ASSERT_EQ(engine_->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &t), 0);
  EXPECT_EQ(t, 0);
  Mux mux;
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  // However long the output takes to open, the video starts at 0 with the
  // audio: the clock runs from the first frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(engine_->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &t), 0);
  EXPECT_EQ(t, 0);
  const std::vector<uint8_t> frame = Frame(0);
  ASSERT_EQ(engine_->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &t), 0);
  ASSERT_EQ(engine_->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &t), 0);
  EXPECT_GE(t, 0);
  ASSERT_EQ(engine_->StopMux(), 0);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  const vornic_test::Recording s = ReadRecording(dir_.path() + "/" + files[0]);
  ASSERT_FALSE(s.videoPts.empty());
  ASSERT_FALSE(s.audioPts.empty());
  EXPECT_LE(s.videoPts[0] - s.audioPts[0], 25) << "the first frame comes with the first audio";
}

TEST_F(EngineTest, FramesTakeTicksOfTheFrameClockAndKeyFramesComeEveryTwoSeconds) {
  // 25 fps, but the host pushes 10 frames a second with jitter and one
  // repeated timestamp: every frame still gets a tick of its own (a dts
  // strictly above the one before, on the 40 ms grid), and key frames come
  // every 2 s of stream time, not every 50 frames.
  Mux mux;
  ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
  constexpr int kPushed = 60;
  const int jitter[] = {0, 13, -12, 7, -19, 19};
  for (int i = 0; i < kPushed; ++i) {
    const int64_t pts = i == 31 ? 30 * 100 : i * 100 + jitter[i % 6];
    PushPaced(engine_, Frame(i), pts < 0 ? 0 : pts);
  }
  ASSERT_EQ(engine_->StopMux(), 0);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  const vornic_test::Recording s = ReadRecording(dir_.path() + "/" + files[0]);
  ASSERT_EQ(s.videoDts.size(), static_cast<size_t>(kPushed));
  for (size_t i = 1; i < s.videoDts.size(); ++i) {
    EXPECT_GT(s.videoDts[i], s.videoDts[i - 1]) << "frame " << i;
    EXPECT_EQ((s.videoPts[i] - s.videoPts[0]) % 40, 0) << "frame " << i;
  }
  ASSERT_GE(s.keyPts.size(), 3u);
  for (size_t i = 1; i < s.keyPts.size(); ++i) EXPECT_LE(s.keyPts[i] - s.keyPts[i - 1], 2000) << "key " << i;
}

TEST_F(EngineTest, TheBitRateAskedIsPerSecondOfStreamWhateverTheFramesPushed) {
  // 20 s of stream time at the asked frame rate and at half of it (every
  // other tick of the frame clock, stamped explicitly, so that the run does
  // not depend on the machine's speed): the video carries the asked bit rate
  // per second of its own timestamps either way.
  constexpr uint32_t kAskedFps = 30, kAskedBitRate = 300000, kSeconds = 20;
  for (const uint32_t every : {1u, 2u}) {
    SCOPED_TRACE("one frame in " + std::to_string(every));
    Mux mux;
    mux.video.fps = kAskedFps;
    mux.video.bitRate = kAskedBitRate;
    ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
    const uint32_t frames = kSeconds * kAskedFps / every;
    for (uint32_t i = 0; i < frames; ++i) PushPaced(engine_, Frame(i), int64_t{i} * every * 1000 / kAskedFps);
    ASSERT_EQ(engine_->StopMux(), 0);
    EXPECT_EQ(Stats(engine_).framesEncoded, frames);
    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 1u);
    const vornic_test::Recording s = ReadRecording(dir_.path() + "/" + files[0]);
    ASSERT_EQ(s.videoPackets, static_cast<int>(frames));
    // The stream's span: from the first frame to the end of the last.
    const int64_t spanMs = s.videoPts.back() - s.videoPts.front() + every * 1000 / kAskedFps;
    const double bitRate = s.videoBytes * 8.0 * 1000.0 / static_cast<double>(spanMs);
    EXPECT_NEAR(bitRate, kAskedBitRate, kAskedBitRate * 0.10) << s.videoBytes << " bytes in " << spanMs << " ms";
    std::filesystem::remove(dir_.path() + "/" + files[0]);
  }
}

TEST_F(EngineTest, TheStreamsTimeFollowsThePushesWhateverTheirRate) {
  // Frames pushed for four seconds of their own timestamps into a 30 fps
  // stream, each case at another rate. Faster than the stream: the frames
  // that would run ahead of the stream's clock are dropped and counted under
  // their own cause, about one in two at 60 fps. At the stream's rate with
  // jitter of most of a frame interval, making up a stall, after a first
  // frame that came late, or slower: none is lost. Either way the recording,
  // its audio included, lasts as long as the pushing did (from the first
  // push, or the moment a late first frame was due, to one frame interval
  // after the last), within a frame interval, and key frames stay at most
  // 2 s apart.
  constexpr uint32_t kStreamFps = 30;
  constexpr uint32_t kSeconds = 4;
  constexpr int64_t kInterval = 1000 / kStreamFps;
  constexpr uint32_t kTicks = kStreamFps * kSeconds;
  // Up to 25 ms late and 20 ms early, a late frame right before an early one.
  static constexpr int kJitter[] = {0, 25, -20, 10, -5, 22, -18, 3};
  struct Case {
    const char* name;
    uint32_t pushFps;
    int64_t (*shift)(uint32_t i, int64_t pts);  // null: on time
    uint64_t encodedAtLeast, encodedAtMost;
    int64_t firstLateMs = 0;  // how late the first frame came
  };
  // The first push also makes the scaler's context: it ends (and the
  // frame's timestamp is read) this much later than the pushes after it.
  constexpr int64_t kFirstLate = 70;
  const Case cases[] = {
      {"60 fps", 60, nullptr, kTicks, kTicks + 1},
      {"144 fps", 144, nullptr, kTicks, kTicks + 1},
      {"30 fps with jitter", 30,
       [](uint32_t i, int64_t pts) -> int64_t { return pts + (i > 0 ? kJitter[i % std::size(kJitter)] : 0); }, kTicks,
       kTicks},
      // Frames 40 and 41 held up until 1395 ms and pushed at once, the next
      // on time: the stall made up with a frame pushed early.
      {"30 fps making up a stall", 30,
       [](uint32_t i, int64_t pts) -> int64_t { return i == 40 ? 1395 : i == 41 ? 1397 : pts; }, kTicks, kTicks},
      {"12 fps", 12, nullptr, 12 * kSeconds, 12 * kSeconds},
      // Every frame after the first stamped 70 ms (two intervals and more)
      // early against it, and with the jitter above on top.
      {"30 fps after a first frame that came late", 30,
       [](uint32_t i, int64_t pts) -> int64_t {
         return i > 0 ? std::max<int64_t>(0, pts - kFirstLate + kJitter[i % std::size(kJitter)]) : 0;
       },
       kTicks, kTicks, kFirstLate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornic_test::BaseLogCapture log;
    Mux mux;
    mux.video.fps = kStreamFps;
    ASSERT_EQ(engine_->StartMux(&mux.audio, &mux.video), 0);
    const uint32_t pushed = c.pushFps * kSeconds;
    int64_t lastPush = 0;
    for (uint32_t i = 0; i < pushed; ++i) {
      int64_t pts = int64_t{i} * 1000 / c.pushFps;
      if (c.shift != nullptr) pts = c.shift(i, pts);
      lastPush = std::max(lastPush, pts);
      PushPaced(engine_, Frame(i), pts);
    }
    ASSERT_EQ(engine_->StopMux(), 0);

    const MediaEngineStats stats = Stats(engine_);
    EXPECT_EQ(stats.framesPushed, pushed);
    EXPECT_GE(stats.framesEncoded, c.encodedAtLeast);
    EXPECT_LE(stats.framesEncoded, c.encodedAtMost);
    EXPECT_EQ(stats.droppedAhead, pushed - stats.framesEncoded);
    EXPECT_EQ(stats.framesDropped, stats.droppedAhead) << "no other cause";
    const std::vector<Summary> lines = Summaries(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].ahead, pushed - stats.framesEncoded);
    EXPECT_EQ(lines[0].dropped, lines[0].ahead);

    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 1u);
    const vornic_test::Recording s = ReadRecording(dir_.path() + "/" + files[0]);
    ASSERT_EQ(s.videoPackets, static_cast<int>(stats.framesEncoded));
    // The pushes' times are whole milliseconds, up to one short of the real.
    const int64_t pushedFor = lastPush + kInterval + c.firstLateMs;
    EXPECT_NEAR(s.durationMs, pushedFor, kInterval + 1) << "pushed for " << pushedFor << " ms";
    ASSERT_FALSE(s.audioPts.empty());
    EXPECT_LE(s.audioPts.back(), pushedFor + kInterval) << "the audio follows the video's time, not padded beyond it";
    ASSERT_FALSE(s.keyPts.empty());
    EXPECT_EQ(s.keyPts.front(), s.videoPts.front());
    for (size_t i = 1; i < s.keyPts.size(); ++i) EXPECT_LE(s.keyPts[i] - s.keyPts[i - 1], 2000) << "key " << i;
    EXPECT_GE(s.keyPts.size(), 2u);
    std::filesystem::remove(dir_.path() + "/" + files[0]);
  }
}

TEST_F(EngineTest, TheDefaultDeviceListHasOneMicrophone) {
  uint32_t count = 0;
  ASSERT_EQ(engine_->GetDeviceCount(&count), 0);
  ASSERT_EQ(count, 1u);
  char16_t name[MediaEngine::kDeviceNameChars];
  ASSERT_EQ(engine_->GetDeviceName(0, name), 0);
  EXPECT_EQ(std::u16string(name), u"Default microphone");
  EXPECT_NE(engine_->GetDeviceName(1, name), 0);
  EXPECT_EQ(name[0], 0);
}

TEST(EngineInterface, OperationsKeepTheirTablePositions) {
  // Looked up through the table by position in code built separately.
  using vornic_test::SlotOf;
  const vornic_test::Slot slots[] = {
      {"Start", SlotOf(&IMediaEngine::Start)},
      {"Stop", SlotOf(&IMediaEngine::Stop)},
      {"SetNotifySink", SlotOf(&IMediaEngine::SetNotifySink)},
      {"Release", SlotOf(&IMediaEngine::Release)},
      {"GetDeviceCount", SlotOf(&IMediaEngine::GetDeviceCount)},
      {"GetDeviceName", SlotOf(&IMediaEngine::GetDeviceName)},
      {"StartMux", SlotOf(&IMediaEngine::StartMux)},
      {"StopMux", SlotOf(&IMediaEngine::StopMux)},
      {"PushVideoFrame", SlotOf(&IMediaEngine::PushVideoFrame)},
      {"EnableMic", SlotOf(&IMediaEngine::EnableMic)},
      {"SetDataSink", SlotOf(&IMediaEngine::SetDataSink)},
      {"Control", SlotOf(&IMediaEngine::Control)},
  };
  const long expected[] = {0, 1, 2, 4, 5, 6, 9, 10, 11, 15, 18, 19};
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i].slot, expected[i]) << slots[i].name;
}

}  // namespace

namespace {

// A copy of libMediaEngine.so in a folder of its own, beside its own
// "ViridOdev.ini", so that a test can choose the engine's settings without
// touching the build's folder. Its StopMux waits for the output to close,
// and each call of its output for the receiver, as long as the tests'
// patience (StopMuxWaitsForTheClose, OutputWaitsThePatience), and it sends
// no frame again (NoRepeats).
class EngineCopy {
 public:
  explicit EngineCopy(const std::string& settings) {
    const std::string library = dir_.path() + "/libMediaEngine.so";
    std::filesystem::copy_file(vornic_test::ProgramFolder() + "/libMediaEngine.so", library);
    std::ofstream(dir_.path() + "/ViridOdev.ini") << settings;
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    create_ = reinterpret_cast<MediaEngine::PFN_CreateMediaEngine>(dlsym(handle_, "CreateMediaEngine"));
    destroy_ = reinterpret_cast<MediaEngine::PFN_DestroyMediaEngine>(dlsym(handle_, "DestroyMediaEngine"));
    for (const char* wait : {"MediaEngine_SetStopWaitForTesting", "MediaEngine_SetOutputWaitForTesting"}) {
      const auto set = reinterpret_cast<void (*)(int)>(dlsym(handle_, wait));
      if (set != nullptr) set(vornic_test::kPatienceMs);
    }
    // Its tests' frames carry times of their own (NoRepeats).
    const auto repeats = reinterpret_cast<void (*)(bool)>(dlsym(handle_, "MediaEngine_SetRepeatsForTesting"));
    if (repeats != nullptr) repeats(false);
  }
  ~EngineCopy() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool loaded() const { return create_ != nullptr && destroy_ != nullptr; }
  IMediaEngine* Create() { return create_(); }
  void Destroy(IMediaEngine* engine) { destroy_(engine); }
  const std::string& dir() const { return dir_.path(); }

 private:
  vornic_test::TempDir dir_;
  void* handle_ = nullptr;
  MediaEngine::PFN_CreateMediaEngine create_ = nullptr;
  MediaEngine::PFN_DestroyMediaEngine destroy_ = nullptr;
};

TEST(EngineSettings, OutputAndDevicesComeFromTheSettingsBesideTheLibrary) {
  vornic_test::TempDir out;
  const std::string target = out.path() + "/chosen.flv";
  EngineCopy copy("[MediaEngine]\nOutput=" + target + "\nAudioDevices=Mic A|Mic B\n");
  ASSERT_TRUE(copy.loaded());
  IMediaEngine* engine = copy.Create();
  uint32_t count = 0;
  engine->GetDeviceCount(&count);
  ASSERT_EQ(count, 2u);
  char16_t name[MediaEngine::kDeviceNameChars];
  engine->GetDeviceName(1, name);
  EXPECT_EQ(std::u16string(name), u"Mic B");
  Mux mux;
  ASSERT_EQ(engine->StartMux(&mux.audio, &mux.video), 0);
  for (uint32_t i = 0; i < 10; ++i) PushPaced(engine, Frame(i), 40 * i);
  ASSERT_EQ(engine->StopMux(), 0);
  copy.Destroy(engine);
  const vornic_test::Recording s = ReadRecording(target);
  EXPECT_EQ(s.videoCodec, "h264");
  EXPECT_EQ(s.videoPackets, 10);
  EXPECT_EQ(s.audioCodec, "aac");
}

TEST(EngineSettings, AnOutputThatFailsWhileWritingIsClosedAndLaterFramesDropped) {
  // A file that takes no bytes: the header fits in the output's buffer, the
  // first flush fails.
  vornic_test::TempDir out;
  const std::string target = out.path() + "/full.mkv";
  ASSERT_EQ(symlink("/dev/full", target.c_str()), 0);
  EngineCopy copy("[MediaEngine]\nOutput=" + target + "\n");
  ASSERT_TRUE(copy.loaded());
  vornic_test::BaseLogCapture log;
  NotifyRecorder notify;
  IMediaEngine* engine = copy.Create();
  engine->SetNotifySink(&notify);
  Mux mux;
  mux.video.bitRate = 2000000;  // enough bytes to fill the buffer soon
  ASSERT_EQ(engine->StartMux(&mux.audio, &mux.video), 0);
  constexpr uint32_t kPushed = 120;
  for (uint32_t i = 0; i < kPushed; ++i) PushPaced(engine, Frame(i), 40 * i);
  ASSERT_EQ(engine->StopMux(), 0);
  const MediaEngineStats stats = Stats(engine);
  copy.Destroy(engine);
  const std::vector<Notification> seen = notify.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, MediaEngine::kNotifyOutputFailed);
  EXPECT_EQ(seen[0].p1, MediaEngine::kOutputNoSpace) << "a full disk is told as such";
  EXPECT_LT(stats.framesEncoded, kPushed);
  EXPECT_GT(stats.framesDropped, 0u);
  EXPECT_EQ(stats.framesEncoded + stats.framesDropped, kPushed) << "every frame is encoded or counted";
  EXPECT_TRUE(log.Contains("MediaEngine output closed: writing: No space left on device"));
}

}  // namespace

namespace {



TEST(EngineOutputFaults, AnOutputThatCannotBeOpenedIsToldAtOnceWithItsReason) {
  vornic_test::TempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/folder.mkv").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir.path() + "/unread.flv").c_str(), 0600), 0);
  uint16_t closedPort = 0;
  {
    vornic_test::SilentListener gone;
    ASSERT_TRUE(gone.listening());
    closedPort = gone.port();
  }
  struct Case {
    std::string output;
    uint32_t error;
    const char* logged;
  };
  const Case cases[] = {
      {dir.path() + "/folder.mkv", MediaEngine::kOutputOpenFailed, "opening the output: Is a directory"},
      {dir.path() + "/missing/video.mkv", MediaEngine::kOutputOpenFailed, "opening the output: No such file"},
      {dir.path() + "/unread.flv", MediaEngine::kOutputOpenFailed, "opening the output: No such device"},
      {dir.path() + "/video", MediaEngine::kOutputUnsupported, "choosing the container"},
      {"nosuch://127.0.0.1/live.flv", MediaEngine::kOutputUnsupported, "choosing the output: not a file, rtmp://"},
      {"http://127.0.0.1/live.flv", MediaEngine::kOutputUnsupported, "choosing the output: not a file, rtmp://"},
      {"rtmp://127.0.0.1:" + std::to_string(closedPort) + "/live/key", MediaEngine::kOutputRefused,
       "opening the output: Connection refused"},
      // The engine calls an SRT receiver; it never waits for one to call it.
      {"srt://127.0.0.1:" + std::to_string(closedPort) + "?mode=listener", MediaEngine::kOutputUnsupported,
       "opening the output: the srt:// address's options: mode must be caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EngineWithOutput e(c.output);
    Mux mux;
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    // Told while the mux still runs, before the host stops it.
    const std::vector<Notification> seen = e.notify.WaitFor(1);
    EXPECT_EQ(seen[0].id, MediaEngine::kNotifyOutputFailed);
    EXPECT_EQ(seen[0].p1, c.error);
    EXPECT_EQ(e.data.firstError(), c.error) << "the data report carries the reason too";
    EXPECT_TRUE(e.log.Contains(std::string("MediaEngine output closed: ") + c.logged));
    EXPECT_FALSE(e.log.Contains("/live/key")) << "the stream's path is not logged";
    const std::vector<uint8_t> frame = Frame(0);
    int64_t pts = 0;
    e.engine->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &pts);
    ASSERT_EQ(e.engine->StopMux(), 0);
    EXPECT_EQ(Stats(e.engine).droppedOutputFailed, 1u);
  }
}

TEST(EngineSrt, AStreamOnAFreeLinkLosesNothingAndKeepsItsRate) {
  // An SRT stream to srt-live-transmit on a link that takes it freely: every
  // frame the engine sent is in the recording, none is dropped as late, and
  // the video keeps the rate asked (unless a loaded machine held the test
  // up for longer than the stream may fall behind before it drops).
  constexpr uint32_t kStreamBitRate = 1000000;
  const StopMuxWaitsForTheClose stopWait;
  const OutputWaitsThePatience outputWait;
  vornic_test::SrtListenerServer server;
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  vornic_test::HoldUps holdUps;
  EngineWithOutput e(server.Url());
  Mux mux;
  mux.video.bitRate = kStreamBitRate;
  ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
  HostPushes host(e.engine, kFps, kFrameBytes, [](uint32_t n) { return Frame(n); });
  host.For(std::chrono::seconds(8));
  {
    vornic_test::Watchdog hang("StopMux");
    EXPECT_EQ(e.engine->StopMux(), 0);
  }
  const bool failed = !e.notify.Seen().empty();
  const MediaEngineStats stats = Stats(e.engine);
  ASSERT_TRUE(server.WaitUntilStreamEnded()) << server.Log();
  holdUps.Stop();
  const vornic_test::Recording r = ReadRecording(server.Recording());
  EXPECT_EQ(stats.framesPushed, host.pushed());
  EXPECT_EQ(static_cast<uint64_t>(r.videoPackets), stats.framesEncoded + stats.framesRepeated)
      << "every frame sent reached the receiver\n"
      << EngineLines(e.log);
  EXPECT_EQ(r.framesDecoded, r.videoPackets);
  int64_t longestHoldUp = 0;
  for (const auto& span : holdUps.Spans()) {
    longestHoldUp = std::max<int64_t>(
        longestHoldUp, std::chrono::duration_cast<std::chrono::milliseconds>(span.second - span.first).count());
  }
  // Held up for half a second, or behind the frames (its queue gave some
  // up), the machine put the stream behind: a drop, a lower rate or a close
  // that outlasted its wait may then be right, and the run measured the
  // machine.
  if (longestHoldUp >= 500 || stats.droppedQueueFull > 0) {
    GTEST_SKIP() << "the machine held the test up for " << longestHoldUp << " ms at once and the queue gave up "
                 << stats.droppedQueueFull << " frames\n"
                 << EngineLines(e.log);
  }
  EXPECT_FALSE(failed) << EngineLines(e.log);
  EXPECT_EQ(stats.droppedLate, 0u) << EngineLines(e.log);
  for (const std::vector<uint32_t>& report : e.data.All()) {
    if (report[0] != MediaEngine::kDataCausesReport) continue;
    EXPECT_EQ(report[4], kStreamBitRate / 1000) << EngineLines(e.log);
  }
}

TEST(EngineOutputFaults, AnSrtReceiverThatRefusesTheCallerIsToldWithSrtsReasonAndNoPassphraseIsLogged) {
  // srt-live-transmit asks for a passphrase: a caller with another one, or
  // with none, is refused in the handshake, and SRT says why.
  const std::string passphrase = "the-listeners-passphrase";
  const std::string wrong = "not-the-listeners-passphrase";
  struct Case {
    std::string query;
    const char* why;  // SRT's words
  };
  const Case cases[] = {
      {"?passphrase=" + wrong, "(Incorrect passphrase)"},
      {"", "(Password required or unexpected)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    vornic_test::SrtListenerServer server("passphrase=" + passphrase);
    std::string reason;
    ASSERT_TRUE(server.Start(&reason)) << reason;
    EngineWithOutput e(server.Url() + c.query);
    Mux mux;
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    const std::vector<Notification> seen = e.notify.WaitFor(1);
    EXPECT_EQ(seen[0].id, MediaEngine::kNotifyOutputFailed);
    EXPECT_EQ(seen[0].p1, MediaEngine::kOutputRefused);
    EXPECT_TRUE(e.log.Contains(std::string("MediaEngine output closed: opening the output: the receiver refused the "
                                           "connection ") +
                               c.why))
        << EngineLines(e.log);
    EXPECT_FALSE(e.log.Contains(wrong) || e.log.Contains(passphrase)) << "no passphrase is logged\n"
                                                                       << EngineLines(e.log);
    ASSERT_EQ(e.engine->StopMux(), 0);
  }
}

TEST(EngineOutputFaults, StopMuxAndReleaseReturnWhateverAStalledReceiverDoes) {
  // An RTMP server that takes the connection and never answers the
  // handshake, an SRT peer that never answers its handshake; a pipe whose
  // reader never reads, so that writes stall once its buffer is full.
  vornic_test::SilentListener silent, silentUdp(SOCK_DGRAM);
  ASSERT_TRUE(silent.listening());
  ASSERT_TRUE(silentUdp.listening());
  vornic_test::TempDir dir;
  const std::string fifo = dir.path() + "/stalled.flv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string outputs[] = {silent.Url("rtmp", "/live/key"), silentUdp.Url("srt"), fifo};
  std::string skipped;  // the outputs a held-up machine took over
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    EngineWithOutput e(output);
    vornic_test::HoldUps holdUps;
    Mux mux;
    mux.video.bitRate = 4000000;  // fills the pipe within a few frames
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    for (uint32_t i = 0; i < 40; ++i) {
      const std::vector<uint8_t> frame = Frame(i);
      int64_t pts = 40 * i;
      e.engine->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &pts);
    }
    {
      vornic_test::Watchdog hang("StopMux against " + output);
      e.engine->StopMux();
    }
    {
      vornic_test::Watchdog hang("Release against " + output);
      e.engine->Release();
    }
    holdUps.Stop();
    // A machine that held the engine's worker past both bounds left it
    // behind, still in its work: its counts and its failure come later
    // than Release, and the run measured the machine.
    if (e.log.Contains("MediaEngine::Release leaves the engine's thread behind") && !holdUps.Spans().empty()) {
      skipped += output + ": the machine held the test up and Release left the engine's thread behind; ";
      continue;
    }
    // Every frame pushed is either with the receiver or counted as lost.
    const MediaEngineStats stats = Stats(e.engine);
    EXPECT_EQ(stats.framesEncoded + stats.framesDropped, stats.framesPushed) << EngineLines(e.log);
    EXPECT_GT(stats.droppedOutputFailed, 0u);
    const std::vector<Notification> seen = e.notify.Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().id, MediaEngine::kNotifyOutputFailed);
    EXPECT_EQ(seen.back().p1, MediaEngine::kOutputTimedOut);
    EXPECT_TRUE(e.log.Contains("MediaEngine stream stopped: 40 frames pushed"));
  }
  close(reader);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(EngineOutputFaults, FramesPushedWhileAReceiverNeverAnswersAreTheOutputsLossNotTheMachines) {
  // A server that takes the connection and never answers, while the host
  // pushes at the stream's rate: the engine encodes on meanwhile (the
  // output opens on a thread of its own), so its queue never fills and no
  // frame is the machine's loss. What waits longer than a live output keeps
  // is dropped as the output's (the link report says so before the
  // failure), the rest goes down with the output when its wait ends.
  vornic_test::SilentListener silent, silentUdp(SOCK_DGRAM);
  ASSERT_TRUE(silent.listening());
  ASSERT_TRUE(silentUdp.listening());
  // A loaded machine may really fall behind the frames (its encoder held
  // from running): the queue's losses are then the machine's, rightly, and
  // the run measured the machine: told as skipped with the figures.
  std::string skipped;
  for (const std::string& output : {silent.Url("rtmp", "/live/key"), silentUdp.Url("srt")}) {
    SCOPED_TRACE(output);
    EngineWithOutput e(output);
    Mux mux;
    vornic_test::HoldUps holdUps;
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    HostPushes host(e.engine, kFps, kFrameBytes, [](uint32_t n) { return Frame(n); });
    host.While([&] { return e.notify.Seen().empty(); });
    {
      vornic_test::Watchdog hang("StopMux against " + output);
      e.engine->StopMux();
    }
    holdUps.Stop();
    const MediaEngineStats stats = Stats(e.engine);
    const int64_t heldMs = holdUps.TotalMs();
    const bool machineHeld = stats.droppedQueueFull > 0 && heldMs > 0;
    if (machineHeld) {
      skipped += output + ": the machine held the test up for " + std::to_string(heldMs) + " ms and the queue gave up " +
                 std::to_string(stats.droppedQueueFull) + " frames; ";
    } else {
      EXPECT_EQ(stats.droppedQueueFull, 0u) << "the machine kept up";
    }
    EXPECT_GT(stats.droppedOutputSlow, 0u) << "more than 2 s waited for the receiver";
    // A frame the machine held up between its stamp and its push may find
    // its tick taken (ahead of the stream's clock): exactly those.
    EXPECT_LE(stats.droppedAhead, host.PushedLate(1000 / kFps, SIZE_MAX));
    EXPECT_EQ(stats.framesEncoded + stats.droppedQueueFull + stats.droppedOutputSlow + stats.droppedOutputFailed +
                  stats.droppedNoMux + stats.droppedAhead,
              stats.framesPushed);
    const std::vector<std::vector<uint32_t>> reports = e.data.All();
    uint32_t slow = 0, failedAt = 0;
    for (const std::vector<uint32_t>& r : reports) {
      if (r[0] == MediaEngine::kDataCausesReport && !machineHeld) {
        EXPECT_EQ(r[2], 0u) << "a causes report names the machine";
      }
      if (r[0] == MediaEngine::kDataLinkReport) {
        slow = r[3];
        EXPECT_EQ(r[4], 0u) << "the output never opened";
      }
      if (r[0] != MediaEngine::kDataCausesReport && r[0] != MediaEngine::kDataLinkReport && r[3] != 0 &&
          failedAt == 0) {
        failedAt = r[3];
        EXPECT_GT(slow, 0u) << "the output's loss was told before the failure";
      }
    }
    EXPECT_EQ(failedAt, MediaEngine::kOutputTimedOut);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(EngineOutputFaults, AnOpenThatEndsWhileTheStopDrainsIsToldWithItsTime) {
  // A receiver that answers 4 s late while the host pushes for 3 s and then
  // stops: the frames that waited more than about 2 s are the output's
  // loss, and the open, which completes while the stop drains the output,
  // is told with its time in the link report before the output closes.
  vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  constexpr int64_t kHoldMs = 4000;
  vornic_test::RateRelay relay(server.port(), 0);
  relay.HoldFirstAnswer(kHoldMs);
  ASSERT_TRUE(relay.Start(&reason)) << reason;
  const StopMuxWaitsForTheClose stopWait;  // the drain outlasts the hold
  EngineWithOutput e("rtmp://127.0.0.1:" + std::to_string(relay.port()) + "/live/stream");
  Mux mux;
  vornic_test::HoldUps holdUps;
  ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
  HostPushes host(e.engine, kFps, kFrameBytes, [](uint32_t n) { return Frame(n); });
  host.For(std::chrono::milliseconds(3000));
  {
    vornic_test::Watchdog hang("StopMux while the receiver holds its answer");
    e.engine->StopMux();
  }
  holdUps.Stop();
  const MediaEngineStats stats = Stats(e.engine);
  // A machine held up from encoding and pushing: its queue gave frames up,
  // or none waited long enough for the receiver to be lost to it; or held up
  // for longer than the output's wait leaves past the hold, so that the
  // answer came too late and the open rightly timed out. That run measured
  // the machine.
  bool timedOut = false;
  for (const Notification& n : e.notify.Seen()) timedOut = timedOut || n.p1 == MediaEngine::kOutputTimedOut;
  if (!holdUps.Spans().empty() && (stats.droppedQueueFull > 0 || stats.droppedOutputSlow == 0 ||
                                   (timedOut && holdUps.TotalMs() >= mediaengine::kOutputWaitMs - kHoldMs))) {
    GTEST_SKIP() << "the machine held the test up " << holdUps.TotalMs() << " ms: " << EngineLines(e.log);
  }
  EXPECT_TRUE(e.notify.Seen().empty()) << EngineLines(e.log);
  EXPECT_GT(stats.droppedOutputSlow, 0u) << EngineLines(e.log);
  EXPECT_GT(stats.framesEncoded, 0u) << "what waited less went out once the receiver answered";
  uint32_t slow = 0, opened = 0;
  for (const std::vector<uint32_t>& r : e.data.All()) {
    if (r[0] != MediaEngine::kDataLinkReport) continue;
    slow = r[3];
    opened = r[4];
  }
  EXPECT_EQ(slow, stats.droppedOutputSlow);
  // The open's time plus one (0 is "not opened").
  EXPECT_GE(opened, static_cast<uint32_t>(kHoldMs) + 1) << EngineLines(e.log);
}

TEST(EngineOutputFaults, FlvIntoAPipeKeepsItsHeaderAndReadsBack) {
  // A pipe cannot seek back: the FLV header is written once, and FFmpeg's
  // own messages (had it any) go to the library's log.
  vornic_test::TempDir dir;
  const std::string fifo = dir.path() + "/live.flv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string received;
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(reader, buffer, sizeof(buffer));
      if (n > 0) {
        received.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 && stop.load()) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
  {
    const NoRepeats noRepeats;  // the frames' times are their own
    EngineWithOutput e(fifo);
    Mux mux;
    // No ASSERT before the reader's thread is joined.
    EXPECT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    for (uint32_t i = 0; i < 30; ++i) PushPaced(e.engine, Frame(i), 40 * i);
    EXPECT_EQ(e.engine->StopMux(), 0);
    EXPECT_EQ(Stats(e.engine).framesEncoded, 30u);
    EXPECT_TRUE(e.notify.Seen().empty());
    EXPECT_FALSE(e.log.Contains("Failed to update header"));
  }
  stop = true;
  drain.join();
  close(reader);
  const std::string copy = dir.path() + "/copy.flv";
  std::ofstream(copy, std::ios::binary) << received;
  EXPECT_EQ(ReadRecording(copy).videoPackets, 30);
}

}  // namespace

namespace {

using vornic_test::WaitUntil;

// Holds a file write until the test opens it.
vornic_test::Gate gate;

void WriteAtTheGate() { gate.Enter(); }

// A stand-in DNS server that the engine's lookups ask, for the scope.
struct DnsInPlace {
  DnsInPlace() {
    EXPECT_TRUE(dns.listening());
    EXPECT_TRUE(MediaEngine_SetNameServersForTesting(dns.Servers().c_str()));
  }
  ~DnsInPlace() { MediaEngine_SetNameServersForTesting(nullptr); }
  vornic_test::StandInDns dns;
};

constexpr auto kHeldOverTcp = vornic_test::StandInDns::Hold::kTruncatedThenSilent;

// Waits for the first notification under the patience.
bool FirstNotification(NotifyRecorder& notify, Notification* first) {
  if (!WaitUntil([&] { return !notify.Seen().empty(); })) return false;
  *first = notify.Seen()[0];
  return true;
}

// Pushes frames at the frame clock's pace, as a host does.
class PacedPush {
 public:
  explicit PacedPush(IMediaEngine* engine) : engine_(engine) {}
  // Pushes one frame after another until done() holds after one; false
  // when the patience ran out first.
  bool Until(const std::function<bool()>& done) {
    return WaitUntil([&] {
      std::this_thread::sleep_until(started_ + std::chrono::milliseconds(frames_ * 40));
      int64_t pts = frames_ * 40;
      engine_->PushVideoFrame(frame_.data(), kFrameBytes, kFrameBytes, &pts);
      ++frames_;
      return done();
    });
  }

 private:
  IMediaEngine* const engine_;
  const std::vector<uint8_t> frame_ = Frame(0);
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  int64_t frames_ = 0;
};

// Whether the last data report shows the receiver taking the stream.
bool ReceiverTakes(DataRecorder& data) {
  const auto all = data.All();
  return !all.empty() && all.back()[4] > 0;
}

// A port nothing listens on.
uint16_t ClosedPort() {
  vornic_test::SilentListener gone;
  EXPECT_TRUE(gone.listening());
  return gone.port();
}

// nginx named by a host name that the stand-in DNS server answers with
// 127.0.0.1, and an engine whose output is an RTMP stream at 1 Mbit/s to
// that name; the engine is destroyed before its sinks.
struct StreamToNamedNginx {
  static constexpr const char* kName = "ingest.example.test";
  StreamToNamedNginx() : server(vornic_test::ReadmeNginxConf()), engine(CreateMediaEngine()) {
    d.dns.Answer(kName, {"127.0.0.1"});
    engine->SetNotifySink(&notify);
    engine->SetDataSink(&data, 1);
    mux.video.bitRate = 1000000;
  }
  ~StreamToNamedNginx() { DestroyMediaEngine(engine); }
  // Starts nginx and points the output at it; false with the reason.
  bool ServerStarted(std::string* reason) {
    if (!server.Start(reason)) return false;
    setting.Write("[MediaEngine]\nOutput=rtmp://" + std::string(kName) + ":" + std::to_string(server.port()) +
                  "/live/stream\n");
    return true;
  }

  vornic_test::NginxRtmpServer server;
  DnsInPlace d;
  vornic_test::SettingsFile setting;
  vornic_test::BaseLogCapture log;
  NotifyRecorder notify;
  DataRecorder data;
  Mux mux;
  IMediaEngine* const engine;
};

TEST(EngineNameResolution, AHostNameIsResolvedWithinTheOutputsWaitAndEachFailureIsItsOwnReason) {
  const uint16_t closedPort = ClosedPort();
  struct Case {
    const char* name;
    bool known;  // the name server has the name
    bool held;   // and moves the answer to TCP, then falls silent
    uint32_t error;
    const char* logged;
  };
  const Case cases[] = {
      {"missing.example.test", false, false, MediaEngine::kOutputNameNotResolved,
       "MediaEngine output closed: resolving the host: no such name"},
      // The address the name server gave is the one connected to.
      {"closed.example.test", true, false, MediaEngine::kOutputRefused,
       "MediaEngine output closed: opening the output: Connection refused"},
      {"silent.example.test", true, true, MediaEngine::kOutputNameNotResolved,
       "MediaEngine output closed: resolving the host: the resolver did not answer in time"},
  };
  DnsInPlace d;
  vornic_test::SettleThreads();
  const int threadsBefore = ThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    if (c.known) d.dns.Answer(name, {"127.0.0.1"});
    if (c.held) d.dns.HoldName(name, kHeldOverTcp);
    {
      EngineWithOutput e("rtmp://" + name + ":" + std::to_string(closedPort) + "/live/key");
      Mux mux;
      ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
      Notification first = {};
      ASSERT_TRUE(FirstNotification(e.notify, &first));
      EXPECT_EQ(first.id, MediaEngine::kNotifyOutputFailed);
      EXPECT_EQ(first.p1, c.error);
      EXPECT_EQ(e.data.firstError(), c.error);
      EXPECT_TRUE(e.log.Contains(c.logged));
      EXPECT_FALSE(e.log.Contains("/live/key"));
      EXPECT_GT(d.dns.Queries(name), 0);
      EXPECT_EQ(d.dns.TcpQueries(name) > 0, c.held);
      vornic_test::Watchdog hang("StopMux and Release");
      e.engine->StopMux();
      e.engine->Release();
    }
    // The lookup ended with the start: no thread, no connection is left.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore && d.dns.OpenConnections() == 0; }))
      << ThreadCount() << " threads, " << threadsBefore << " before; " << d.dns.OpenConnections() << " connections open";
  }
}

TEST(EngineNameResolution, ReleaseDuringALookupThatNeverEndsReturnsAndLeavesNothingBehind) {
  DnsInPlace d;
  vornic_test::SettleThreads();
  const int threadsBefore = ThreadCount();
  const std::string name = "ingest.example.test";
  d.dns.Answer(name, {"127.0.0.1"});
  d.dns.HoldName(name, kHeldOverTcp);
  vornic_test::SettingsFile setting("[MediaEngine]\nOutput=srt://" + name + ":9000\n");
  vornic_test::BaseLogCapture log;  // no log writer's thread
  NotifyRecorder notify;
  DataRecorder data;
  IMediaEngine* engine = CreateMediaEngine();
  engine->SetNotifySink(&notify);
  engine->SetDataSink(&data, 1);
  Mux mux;
  ASSERT_EQ(engine->StartMux(&mux.audio, &mux.video), 0);
  ASSERT_TRUE(WaitUntil([&] { return d.dns.TcpQueries(name) > 0; })) << "the lookup waits over TCP";
  {
    vornic_test::Watchdog hang("Release during the lookup");
    engine->Release();
  }
  notify.MarkReleased();
  data.MarkReleased();
  DestroyMediaEngine(engine);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore && d.dns.OpenConnections() == 0; }))
      << ThreadCount() << " threads, " << threadsBefore << " before; " << d.dns.OpenConnections() << " connections open";
  EXPECT_EQ(notify.lateCalls(), 0);
  EXPECT_EQ(data.lateCalls(), 0);
}

TEST(EngineNameResolution, NamesStuckOverTcpHoldBackNoOtherNameAndRestartsTowardThemLeaveNothingBehind) {
  // A name server that moves the answers of some names to TCP (TC over UDP)
  // and then holds the TCP connections without a word. Streams toward four
  // such names wait for their lookups while a stream toward a fifth name is
  // resolved and connected to at once; each of the four fails on its own
  // within the output's wait. Then a stream restarted sixteen times toward
  // the stuck names asks the name server afresh each time, and while a
  // lookup waits the process holds the engine's own threads and that one
  // lookup's sockets, whatever the starts before it; once the streams have
  // ended, nothing of any lookup is left.
  constexpr int kStuck = 4, kRestarts = 16;
  DnsInPlace d;
  vornic_test::SettleThreads();
  const int threadsBefore = ThreadCount();
  const int descriptorsBefore = vornic_test::DescriptorCount();
  const uint16_t closedPort = ClosedPort();
  vornic_test::SettingsFile setting;
  vornic_test::BaseLogCapture log;
  struct Started {
    IMediaEngine* engine = CreateMediaEngine();
    NotifyRecorder notify;
    ~Started() { DestroyMediaEngine(engine); }
  };
  const auto start = [&](Started& s, const std::string& name) {
    setting.Write("[MediaEngine]\nOutput=rtmp://" + name + ":" + std::to_string(closedPort) + "/live/key\n");
    s.engine->SetNotifySink(&s.notify);
    Mux mux;
    EXPECT_EQ(s.engine->StartMux(&mux.audio, &mux.video), 0);
  };
  const auto told = [](Started& s) { return WaitUntil([&] { return !s.notify.Seen().empty(); }); };
  std::vector<std::string> names;
  for (int n = 0; n < kStuck; ++n) {
    names.push_back("stuck" + std::to_string(n) + ".example.test");
    d.dns.Answer(names.back(), {"127.0.0.1"});
    d.dns.HoldName(names.back(), kHeldOverTcp);
  }
  d.dns.Answer("fifth.example.test", {"127.0.0.1"});
  {
    std::vector<std::unique_ptr<Started>> stuck;
    for (const std::string& name : names) {
      stuck.push_back(std::make_unique<Started>());
      start(*stuck.back(), name);
    }
    for (const std::string& name : names) {
      EXPECT_TRUE(WaitUntil([&] { return d.dns.TcpQueries(name) > 0; })) << name;
    }
    Started fifth;
    start(fifth, "fifth.example.test");
    ASSERT_TRUE(told(fifth));
    EXPECT_EQ(fifth.notify.Seen()[0].p1, MediaEngine::kOutputRefused) << "connected to the address it was given";
    for (const auto& s : stuck) {
      ASSERT_TRUE(told(*s));
      EXPECT_EQ(s->notify.Seen()[0].p1, MediaEngine::kOutputNameNotResolved);
    }
    vornic_test::Watchdog hang("Release of every stream");
    for (const auto& s : stuck) s->engine->Release();
    fifth.engine->Release();
  }
  const std::vector<std::string> texts = log.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "MediaEngine output closed: resolving the host: the resolver did not answer in time"),
            kStuck);
  {
    Started restarting;
    for (int i = 0; i < kRestarts; ++i) {
      SCOPED_TRACE(i);
      const std::string& name = names[static_cast<size_t>(i % kStuck)];
      const int asked = d.dns.TcpQueries(name);
      start(restarting, name);
      // This start's own query reached the name server, and the server has
      // closed the connections of the starts before it.
      ASSERT_TRUE(WaitUntil([&] { return d.dns.TcpQueries(name) > asked && d.dns.OpenConnections() <= 1; }));
      // The engine's two threads and the live output's sender, which opens
      // it, and no other; the lookup's UDP socket and TCP connection, and
      // the server's end of it (in this process).
      EXPECT_LE(ThreadCount(), threadsBefore + 3);
      EXPECT_LE(vornic_test::DescriptorCount(), descriptorsBefore + 3);
      vornic_test::Watchdog hang("StopMux during the lookup");
      restarting.engine->StopMux();
    }
    restarting.engine->Release();
  }
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore && d.dns.OpenConnections() == 0; }))
      << ThreadCount() << " threads, " << threadsBefore << " before; " << d.dns.OpenConnections() << " connections open";
  EXPECT_EQ(vornic_test::DescriptorCount(), descriptorsBefore);
}

TEST(EngineNameResolution, AStartUnderASilentNameServerFailsAsNoAnswerAndTheNextOneAfterItRecoversStreams) {
  // An RTMP stream to nginx named by a host name whose name server moves
  // the answer to TCP and falls silent: the start fails within the output's
  // wait as a name not resolved, the resolver named as the one that did not
  // answer. Once the name server answers again, the next start asks it
  // afresh, and nginx takes the stream.
  StreamToNamedNginx s;
  std::string reason;
  ASSERT_TRUE(s.ServerStarted(&reason)) << reason;
  const std::string name = StreamToNamedNginx::kName;
  s.d.dns.HoldName(name, kHeldOverTcp);
  ASSERT_EQ(s.engine->StartMux(&s.mux.audio, &s.mux.video), 0);
  Notification first = {};
  ASSERT_TRUE(FirstNotification(s.notify, &first));
  EXPECT_EQ(first.id, MediaEngine::kNotifyOutputFailed);
  EXPECT_EQ(first.p1, MediaEngine::kOutputNameNotResolved);
  EXPECT_TRUE(s.log.Contains("MediaEngine output closed: resolving the host: the resolver did not answer in time"));
  EXPECT_GT(s.d.dns.TcpQueries(name), 0);

  s.d.dns.ReleaseAll();
  const int asked = s.d.dns.Queries(name);
  s.engine->StopMux();
  ASSERT_EQ(s.engine->StartMux(&s.mux.audio, &s.mux.video), 0);
  PacedPush push(s.engine);
  EXPECT_TRUE(push.Until([&] { return ReceiverTakes(s.data); })) << "nginx takes the stream";
  EXPECT_GT(s.d.dns.Queries(name), asked) << "the name server was asked again";
  vornic_test::Watchdog hang("StopMux and Release");
  s.engine->StopMux();
  s.engine->Release();
}

// A file output whose file system froze: each write blocks at the gate,
// which nothing but the test opens. Holds one write there and waits until
// the engine has told it as timed out.
struct FrozenFileOutput {
  FrozenFileOutput() : setting("[MediaEngine]\nOutput=" + dir.path() + "/frozen.mkv\n") {
    gate.Close();
    MediaEngine_SetFileWriteHookForTesting(&WriteAtTheGate);
    engine = CreateMediaEngine();
    engine->SetNotifySink(&notify);
    engine->SetDataSink(&data, 1);
  }
  ~FrozenFileOutput() {
    gate.Open();
    MediaEngine_SetFileWriteHookForTesting(nullptr);
    if (engine != nullptr) DestroyMediaEngine(engine);
  }
  FrozenFileOutput(const FrozenFileOutput&) = delete;
  FrozenFileOutput& operator=(const FrozenFileOutput&) = delete;

  // Pushes frames until a write is held, then waits for the failure told.
  void HoldAWriteUntilTold() {
    Mux mux;
    mux.video.bitRate = 4000000;  // the output's buffer fills within a few frames
    ASSERT_EQ(engine->StartMux(&mux.audio, &mux.video), 0);
    ASSERT_TRUE(WaitUntil([&] {
      Push();
      return gate.inside() == 1;
    }));
    Notification first = {};
    ASSERT_TRUE(FirstNotification(notify, &first));
    EXPECT_EQ(first.id, MediaEngine::kNotifyOutputFailed);
    EXPECT_EQ(first.p1, MediaEngine::kOutputTimedOut);
    // The line names the call and how long it went on past its end.
    EXPECT_TRUE(log.Contains("MediaEngine output stuck in a call past its wait: told as timed out ("));
    EXPECT_TRUE(log.Contains(" ms past its end)"));
    const size_t reports = data.All().size();
    EXPECT_TRUE(WaitUntil([&] { return data.All().size() >= reports + 2; })) << "reports go on meanwhile";
    EXPECT_EQ(data.Last().at(3), MediaEngine::kOutputTimedOut);
  }
  void Push() {
    engine->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &pts);
    pts += 40;
  }

  vornic_test::TempDir dir;
  vornic_test::SettingsFile setting;
  vornic_test::BaseLogCapture log;
  NotifyRecorder notify;
  DataRecorder data;
  IMediaEngine* engine = nullptr;
  const std::vector<uint8_t> frame = Frame(0);
  int64_t pts = 0;
};

TEST(EngineStuckOutput, AWriteThatNeverReturnsIsToldAndReleaseLeavesItBehindSafely) {
  // The write blocks in a call nothing can interrupt. The host is still
  // told (reports go on, the output is told as timed out), StopMux and
  // Release return while the write still blocks, and once the write
  // returns, the thread left behind ends without calling back or touching
  // freed memory.
  const int threadsBefore = ThreadCount();
  FrozenFileOutput f;
  f.HoldAWriteUntilTold();
  {
    vornic_test::Watchdog hang("StopMux and Release with a write that never returns");
    f.engine->StopMux();
    f.engine->Release();
  }
  EXPECT_EQ(gate.inside(), 1) << "Release returned while the write still blocks";
  EXPECT_TRUE(f.log.Contains("MediaEngine::Release leaves the engine's thread behind"));
  f.notify.MarkReleased();
  f.data.MarkReleased();
  DestroyMediaEngine(f.engine);
  f.engine = nullptr;
  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return gate.inside() == 0 && ThreadCount() == threadsBefore; }));
  EXPECT_EQ(f.notify.lateCalls(), 0);
  EXPECT_EQ(f.data.lateCalls(), 0);
  EXPECT_EQ(f.notify.Seen().size(), 1u) << "the failure is told once";
}

TEST(EngineStuckOutput, AWriteToldAsTimedOutThatComesBackAfterAllClosesTheOutput) {
  // What the host was told holds: once the held write comes back, the
  // output is closed and every later frame is dropped as the output's
  // failure, nothing more is written, and nothing more is told.
  FrozenFileOutput f;
  f.HoldAWriteUntilTold();
  gate.Open();
  EXPECT_TRUE(WaitUntil([&] {
    f.Push();
    return f.log.Contains("MediaEngine output closed: the call told as timed out came back after its wait");
  }));
  const MediaEngineStats closed = Stats(f.engine);
  constexpr uint64_t kLater = 5;
  for (uint64_t i = 0; i < kLater; ++i) f.Push();
  EXPECT_TRUE(WaitUntil([&] {
    return Stats(f.engine).droppedOutputFailed >= closed.droppedOutputFailed + kLater;
  })) << "later frames are dropped";
  const MediaEngineStats later = Stats(f.engine);
  EXPECT_EQ(later.framesEncoded, closed.framesEncoded);
  EXPECT_EQ(later.bytesWritten, closed.bytesWritten);
  {
    vornic_test::Watchdog hang("StopMux and Release after the write came back");
    EXPECT_EQ(f.engine->StopMux(), 0);
    f.engine->Release();
  }
  EXPECT_FALSE(f.log.Contains("MediaEngine::Release leaves the engine's thread behind"));
  EXPECT_EQ(f.notify.Seen().size(), 1u) << "the failure is told once";
  EXPECT_EQ(f.data.Last().at(3), MediaEngine::kOutputTimedOut);
}

// Streams at 4 Mbit/s (a few frames fill a pipe's buffer, and a cluster of
// an .mkv spans many of the output's buffers) until the output fails, then
// stops and releases the engine, which must return: the failure told
// first, or 0 when none was told within the patience.
uint32_t StreamUntilTheOutputFails(EngineWithOutput& e) {
  Mux mux;
  mux.video.bitRate = 4000000;
  if (e.engine->StartMux(&mux.audio, &mux.video) != 0) {
    ADD_FAILURE() << "StartMux failed";
    return 0;
  }
  PacedPush push(e.engine);
  EXPECT_TRUE(push.Until([&] { return !e.notify.Seen().empty(); }));
  {
    vornic_test::Watchdog hang("StopMux and Release after the output failed");
    e.engine->StopMux();
    e.engine->Release();
  }
  const std::vector<Notification> told = e.notify.Seen();
  return told.empty() ? 0 : told[0].p1;
}

// Each write of a file output waits a little, as on a slow disk.
void SlowWrite() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(EngineOutputFaults, AFileUrlIsWrittenAsTheFileItNames) {
  // "file:" and a path, as FFmpeg's own file protocol reads it, names the
  // file, and is written as a file is: every packet kept however slowly the
  // disk writes (no stream's drop rule), and a pipe whose reader stopped
  // reading fails within the output's wait as a receiver that stopped
  // taking the stream, leaving no thread behind.
  vornic_test::TempDir dir;
  {
    SCOPED_TRACE("a slow disk");
    const std::string path = dir.path() + "/slow.flv";
    const NoRepeats noRepeats;  // the frames' times are their own
    // Not about the stop's bound: the last writes finish however slowly a
    // loaded machine runs them.
    const StopMuxWaitsForTheClose stopWait;
    const OutputWaitsThePatience outputWait;
    EngineWithOutput e("file://" + path);
    MediaEngine_SetFileWriteHookForTesting(&SlowWrite);
    Mux mux;
    mux.video.bitRate = 2000000;  // many writes of the output's buffer
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    constexpr uint32_t kPushed = 75;
    for (uint32_t i = 0; i < kPushed; ++i) PushPaced(e.engine, Frame(i), 40 * i);
    EXPECT_EQ(e.engine->StopMux(), 0);
    MediaEngine_SetFileWriteHookForTesting(nullptr);
    const MediaEngineStats stats = Stats(e.engine);
    EXPECT_EQ(stats.framesEncoded, kPushed) << "a file keeps every frame";
    EXPECT_EQ(stats.droppedLate, 0u);
    EXPECT_FALSE(e.log.Contains(" behind: dropped ")) << EngineLines(e.log);
    EXPECT_TRUE(e.log.Contains("to slow.flv")) << "a file is logged by its name: " << EngineLines(e.log);
    EXPECT_EQ(ReadRecording(path).videoPackets, static_cast<int>(kPushed));
  }
  {
    SCOPED_TRACE("a pipe nobody reads any more");
    const std::string fifo = dir.path() + "/unread.flv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // there, never reading
    ASSERT_GE(reader, 0);
    EngineWithOutput e("file:" + fifo);
    const uint32_t failure = StreamUntilTheOutputFails(e);
    close(reader);
    EXPECT_EQ(failure, MediaEngine::kOutputStalled) << EngineLines(e.log);
    EXPECT_FALSE(e.log.Contains("leaves the engine's thread behind")) << EngineLines(e.log);
  }
}

// The output's wait while a test shortens it, and a write of a file output
// that takes longer than that, as on a disk that crawls.
constexpr int kShortOutputWaitMs = 100;
void CrawlingWrite() { std::this_thread::sleep_for(std::chrono::milliseconds(kShortOutputWaitMs * 3 / 2)); }

TEST(EngineOutputFaults, AFileWriteThatOutlastsTheWaitIsToldAsTimedOutNotAsAReceiverThatStopped) {
  // A regular file has no receiver: a write that takes longer than the
  // output's wait (a disk that froze or crawls) is a time-out (code 3), as
  // the interface says, while a pipe whose reader stopped reading stays a
  // receiver that stopped taking the stream (AFileUrlIsWrittenAsTheFileItNames).
  // Each write waits half as long again as the wait, so the write after it
  // within one call of the output (a cluster of the .mkv spans several)
  // finds the wait over.
  vornic_test::TempDir dir;
  MediaEngine_SetOutputWaitForTesting(kShortOutputWaitMs);
  EngineWithOutput e(dir.path() + "/crawling.mkv");
  MediaEngine_SetFileWriteHookForTesting(&CrawlingWrite);
  const uint32_t failure = StreamUntilTheOutputFails(e);
  MediaEngine_SetFileWriteHookForTesting(nullptr);
  MediaEngine_SetOutputWaitForTesting(0);
  EXPECT_EQ(failure, MediaEngine::kOutputTimedOut) << EngineLines(e.log);
  // The reason logged is the file's, whichever of the write's own wait and
  // the watch for stuck calls told the host first.
  EXPECT_TRUE(e.log.Contains("the file's disk did not take the write in time")) << EngineLines(e.log);
  EXPECT_FALSE(e.log.Contains("the receiver stopped taking the stream")) << EngineLines(e.log);
}

TEST(EngineStamps, AStampFarAheadIsHeldBackSoNoPacketGrowsAndTheStreamGoesOn) {
  // A frame stamped far ahead of the one before (through PushVideoFrame's
  // own timestamp): on the engine's clock, a single wild stamp between
  // frames stamped as the library stamps them; on a timeline of the
  // caller's own, pushed faster than real time, a leap the timeline then
  // keeps. Whatever the stamp, INT64_MAX included: nothing overflows, no
  // packet carries more than a second of bits, the stream opens no hole of
  // the leap's length, and the frames after it are encoded at their pace.
  constexpr uint32_t kStreamFps = 30, kBitRate = 6000000;
  constexpr int64_t kOneSecondsBytes = kBitRate / 8;
  enum class Stamps { kEnginesClock, kOwnTimeline };
  struct Case {
    const char* name;
    Stamps stamps;
    int64_t leap;  // the wild frame's stamp: the one before's plus this, or INT64_MAX when 0
  };
  const Case cases[] = {
      {"20 s ahead on the engine's clock", Stamps::kEnginesClock, 20000},
      {"70 s ahead on the engine's clock", Stamps::kEnginesClock, 70000},
      {"INT64_MAX on the engine's clock", Stamps::kEnginesClock, 0},
      {"20 s ahead on the caller's own timeline", Stamps::kOwnTimeline, 20000},
      {"a single INT64_MAX on the caller's own timeline", Stamps::kOwnTimeline, 0},
  };
  const StopMuxWaitsForTheClose stopWait;
  const OutputWaitsThePatience outputWait;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornic_test::TempDir dir;
    const std::string output = dir.path() + "/stamps.mkv";
    EngineWithOutput e(output);
    // Frames stamped with a timeline of their own are pushed faster than
    // real time: no repeats among them (NoRepeats' reason).
    std::unique_ptr<NoRepeats> noRepeats;
    if (c.stamps == Stamps::kOwnTimeline) noRepeats = std::make_unique<NoRepeats>();
    Mux mux;
    mux.video.fps = kStreamFps;
    mux.video.bitRate = kBitRate;
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    constexpr uint32_t kEachSide = 20;
    int64_t last = 0, stay = 0;
    const auto pushStart = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 2 * kEachSide + 1; ++i) {
      int64_t stamp = 0;
      if (c.stamps == Stamps::kEnginesClock) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kStreamFps));
        e.engine->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &stamp);
        stay = stamp;
      } else {
        stamp = i == 0 ? 0 : last + 1000 / kStreamFps;
        stay += 1000 / kStreamFps;
      }
      if (i == kEachSide) stamp = c.leap == 0 ? INT64_MAX : last + c.leap;
      // A caller's own timeline goes on from a leap it keeps; the engine's
      // clock, and a timeline after a single INT64_MAX, go on as they were.
      if (i != kEachSide || (c.stamps == Stamps::kOwnTimeline && c.leap != 0)) last = stamp;
      const std::vector<uint8_t> frame = Frame(i);
      if (c.stamps == Stamps::kOwnTimeline) {
        PushPaced(e.engine, frame, stamp);
      } else {
        ASSERT_EQ(e.engine->PushVideoFrame(frame.data(), kFrameBytes, kFrameBytes, &stamp), 0);
      }
    }
    // The real time the pushes took: the stream may follow it (a loaded
    // machine may hold the pushes up), never the leap.
    const int64_t pushedFor = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - pushStart)
                                  .count();
    ASSERT_EQ(e.engine->StopMux(), 0);
    EXPECT_TRUE(e.notify.Seen().empty()) << "the stream failed";
    const MediaEngineStats stats = Stats(e.engine);
    EXPECT_EQ(stats.framesEncoded + stats.droppedAhead + stats.droppedQueueFull + stats.droppedOutputSlow,
              2u * kEachSide + 1);
    EXPECT_LE(stats.droppedAhead, 2u) << "the frames after the leap keep their pace";
    const vornic_test::Recording r = ReadRecording(output);
    ASSERT_TRUE(r.opened);
    ASSERT_FALSE(r.videoPts.empty());
    EXPECT_LE(r.largestVideoPacket, kOneSecondsBytes);
    EXPECT_LE(r.videoPts.back() - r.videoPts.front(), std::max(stay, pushedFor) + 1000)
        << "the leap opened a hole in the stream";
    for (size_t i = 1; i < r.videoDts.size(); ++i) EXPECT_GT(r.videoDts[i], r.videoDts[i - 1]);
  }
}

TEST(EngineStamps, AFramePushedLateHoldsNoLaterFrameBack) {
  // A host held for 3 s between reading the stream time and pushing the
  // frame stamped with it: that frame's stamp is 3 s old when it comes, the
  // frames after it are stamped with the stream time again. None of those is
  // a leap: the repeats fill the stall, no later frame is dropped as ahead
  // of the stream, and the recording lasts as long as the pushing.
  constexpr uint32_t kStreamFps = 30;
  // Three ticks of the stream's clock (33, 33 and 34 ms at 30 fps).
  constexpr int64_t kThreeTicks = (3 * 1000 + kStreamFps - 1) / kStreamFps;
  const StopMuxWaitsForTheClose stopWait;
  const OutputWaitsThePatience outputWait;
  // A loaded machine may hold the host and the engine's worker up at once:
  // a frame then lasts as long besides (the host's next frame takes the tick
  // of its own time), measured by a thread held alike.
  vornic_test::HoldUps holdUps;
  vornic_test::TempDir dir;
  const std::string output = dir.path() + "/late.mkv";
  EngineWithOutput e(output);
  Mux mux;
  mux.video.fps = kStreamFps;
  ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
  HostPushes host(e.engine, kStreamFps, kFrameBytes, &Frame);
  host.For(std::chrono::seconds(2));
  const int64_t stamp = host.StreamTime();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const size_t late = host.pushed();
  host.Push(stamp);
  host.For(std::chrono::seconds(3));
  const int64_t stay = host.StreamTime();
  ASSERT_EQ(e.engine->StopMux(), 0);
  EXPECT_TRUE(e.notify.Seen().empty());
  const MediaEngineStats stats = Stats(e.engine);
  holdUps.Stop();
  vornic_test::HeldAllowance allowance(host.Held(holdUps));
  // A frame the machine held up between its stamp and its push (more than
  // a tick) may find its tick taken by a repeat: those are allowed for,
  // exactly, and where they exceed the bound the count measured the machine.
  const uint32_t pushedLate = host.PushedLate(1000 / kStreamFps, late);
  if (pushedLate > 2) {
    allowance.Exceed(std::to_string(pushedLate) + " frames pushed more than a tick after their stamp");
  }
  EXPECT_LE(stats.droppedAhead, 2u + pushedLate) << "the frames after the late one are dropped as ahead\n"
                                                 << EngineLines(e.log);
  const vornic_test::Recording r = ReadRecording(output);
  ASSERT_TRUE(r.opened);
  ASSERT_FALSE(r.videoPts.empty());
  EXPECT_GE(r.videoPts.back(), stay - 1000) << "the recording is short of the pushing";
  // Through the stall, the repeats (or, on a machine that held the engine
  // up, the skips it logged) keep every frame short: no longer than the
  // engine's second of lateness, and what the machine held the test up.
  const std::vector<std::pair<int64_t, int64_t>> skipped = vornic_test::SkippedStretches(LogText(e.log));
  std::ostringstream longer;
  for (size_t i = 1; i < r.videoPts.size(); ++i) {
    const bool skip = std::any_of(skipped.begin(), skipped.end(), [&](const std::pair<int64_t, int64_t>& k) {
      return k.second == r.videoPts[i];
    });
    const int64_t gap = r.videoPts[i] - r.videoPts[i - 1];
    if (!skip && gap > allowance.Widen(1000 + kThreeTicks, r.videoPts[i - 1], r.videoPts[i])) {
      longer << "a frame lasted " << gap << " ms from " << r.videoPts[i - 1] << "; ";
    }
  }
  EXPECT_EQ(longer.str(), "") << EngineLines(e.log);
  if (allowance.Exceeded()) GTEST_SKIP() << allowance.Report();
}

TEST(EnginePause, WhileNoFrameComesTheStreamGoesOnWithTheLastOneAndNoPacketGrows) {
  // A host that pushes nothing for a while (a loading screen, a game in the
  // background, a debugger) at 6000 kbit/s: the stream goes on at its rate
  // with the last frame, and its audio too, so no frame lasts longer and no
  // packet grows with the pause, and nginx (whose RTMP messages may not
  // exceed 1 MiB) records the whole stay. When instead the engine's own
  // writes waited for a file while the host went on pushing, the host's
  // frames that waited go first, each at its own time, with no repeat of
  // an older frame before them: the frame before the wait lasts through it,
  // and its packet still does not grow. Nothing is sent before the first
  // frame, and StopMux or Release during a pause ends the stream with the
  // pause in it. The repeats are counted apart from the host's frames.
  constexpr uint32_t kStreamFps = 30, kBitRate = 6000000;
  constexpr int64_t kInterval = 1000 / kStreamFps;
  constexpr int64_t kOneSecondsBytes = kBitRate / 8;
  enum class Middle { kPause, kWritesWait };
  enum class End { kPushAgain, kStopMux, kRelease };
  struct Case {
    const char* name;
    bool toNginx;
    Middle middle;
    int seconds;  // of the pause, or of the writes' wait
    End end;
  };
  const Case cases[] = {
      {"a 10 s pause, to a file", false, Middle::kPause, 10, End::kPushAgain},
      {"a 10 s pause, to nginx-rtmp", true, Middle::kPause, 10, End::kPushAgain},
      {"writes that wait 2 s for the receiver while frames come", false, Middle::kWritesWait, 2, End::kPushAgain},
      {"StopMux during a 2 s pause", false, Middle::kPause, 2, End::kStopMux},
      {"Release during a 2 s pause", false, Middle::kPause, 2, End::kRelease},
  };
  const StopMuxWaitsForTheClose stopWait;
  const OutputWaitsThePatience outputWait;
  vornic_test::HeldAllowance allowance;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornic_test::TempDir dir;
    std::unique_ptr<vornic_test::NginxRtmpServer> server;
    std::string output = dir.path() + "/paused.mkv";
    if (c.toNginx) {
      server = std::make_unique<vornic_test::NginxRtmpServer>(vornic_test::ReadmeNginxConf());
      std::string reason;
      ASSERT_TRUE(server->Start(&reason)) << reason;
      output = server->Url();
    }
    EngineWithOutput e(output);
    Mux mux;
    mux.video.fps = kStreamFps;
    mux.video.bitRate = kBitRate;
    ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Stats(e.engine).framesRepeated, 0u) << "nothing is sent before the first frame";

    // The recording's growth on the server: a drop on this sound link is
    // only right after the server took nothing for a while (a loaded
    // machine holding it or the engine's sender up).
    std::unique_ptr<vornic_test::FileGrowth> growth;
    if (server) growth = std::make_unique<vornic_test::FileGrowth>(server->Recording());
    // When a loaded machine held the test's threads, and so most likely the
    // engine's too.
    vornic_test::HoldUps holdUps;
    HostPushes host(e.engine, kStreamFps, kFrameBytes, &Frame);
    host.For(std::chrono::seconds(1));
    // The pause, in stream time: from the last frame pushed before it to
    // the first one after (or the end); the writes' wait, from then to
    // pauseTo.
    const int64_t pauseFrom = host.lastStamp();
    const size_t pushedBeforeThePause = host.pushed();
    int64_t pauseTo = INT64_MAX;
    if (c.middle == Middle::kPause) {
      if (c.end == End::kPushAgain) {
        std::this_thread::sleep_for(std::chrono::seconds(c.seconds));
      } else {
        // The pause lasts until its ticks have had their repeats, counted
        // from once the pushed frames are through (a loaded machine may have
        // late pushes, and so repeats, among them).
        uint64_t before = 0;
        EXPECT_TRUE(vornic_test::WaitUntil([&] {
          const MediaEngineStats now = Stats(e.engine);
          before = now.framesRepeated + now.ticksSkipped;
          return now.framesEncoded + now.framesDropped == host.pushed();
        }));
        EXPECT_TRUE(vornic_test::WaitUntil([&] {
          const MediaEngineStats now = Stats(e.engine);
          return now.framesRepeated + now.ticksSkipped >= before + static_cast<uint64_t>(c.seconds) * kStreamFps;
        }));
      }
    } else {
      // A write of the output (the file's, standing for a receiver that
      // takes nothing for a while) is held while the host goes on pushing.
      gate.Close();
      MediaEngine_SetFileWriteHookForTesting(&WriteAtTheGate);
      const auto giveUp = std::chrono::steady_clock::now() + vornic_test::kPatience;
      host.While([&] { return gate.inside() == 0 && std::chrono::steady_clock::now() < giveUp; });
      EXPECT_EQ(gate.inside(), 1) << "no write was held";
      host.For(std::chrono::seconds(c.seconds));
      const uint64_t encodedBefore = Stats(e.engine).framesEncoded;
      gate.Open();
      MediaEngine_SetFileWriteHookForTesting(nullptr);
      // The wait lasts, in stream time, until the engine has encoded again
      // (a loaded machine may run its worker late after the write returns).
      EXPECT_TRUE(vornic_test::WaitUntil([&] { return Stats(e.engine).framesEncoded > encodedBefore; }));
      e.engine->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &pauseTo);
    }
    {
      vornic_test::Watchdog hang("the end of the stream");
      switch (c.end) {
        case End::kPushAgain:
          host.For(std::chrono::seconds(1));
          EXPECT_EQ(e.engine->StopMux(), 0);
          break;
        case End::kStopMux:
          EXPECT_EQ(e.engine->StopMux(), 0);
          break;
        case End::kRelease:
          e.engine->Release();
          break;
      }
    }
    for (const Notification& n : e.notify.Seen()) {
      ADD_FAILURE() << "the stream failed: notification " << n.id << " (" << n.p1 << ")\n" << EngineLines(e.log);
    }

    // The host's frames and the repeats, each counted once.
    holdUps.Stop();
    allowance.Set(host.Held(holdUps));
    const MediaEngineStats stats = Stats(e.engine);
    EXPECT_EQ(stats.framesPushed, host.pushed());
    EXPECT_EQ(stats.framesEncoded + stats.droppedQueueFull + stats.droppedOutputSlow + stats.droppedAhead +
                  stats.droppedLate,
              stats.framesPushed);
    EXPECT_EQ(stats.droppedNoMux + stats.droppedOutputFailed + stats.framesRejected, 0u);
    const std::vector<Summary> lines = Summaries(e.log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].encoded, stats.framesEncoded);
    EXPECT_EQ(lines[0].repeated, stats.framesRepeated);
    ASSERT_FALSE(e.data.All().empty());
    EXPECT_EQ(e.data.Last().at(0), stats.framesEncoded + stats.framesRepeated)
        << "the data sink counts what the recording holds: the host's frames and the repeats";

    if (server) {
      ASSERT_TRUE(server->WaitUntilStreamEnded()) << server->Log();
      EXPECT_TRUE(server->Stop());
      growth->Stop();
    }
    const vornic_test::Recording r = ReadRecording(server ? server->Recording() : output);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.videoPackets, static_cast<int>(stats.framesEncoded + stats.framesRepeated));
    EXPECT_EQ(r.framesDecoded, r.videoPackets);
    ASSERT_GE(r.videoPts.size(), 2u);
    ASSERT_GE(r.audioPts.size(), 2u);
    EXPECT_EQ(r.keyPts.front(), r.videoPts.front());
    // A stretch that a live output dropped because a loaded machine held
    // its sending up, or whose ticks the engine skipped as too late, is no
    // frame that lasted: both are logged.
    // A skip is logged with the ticks' times and the recording holds the
    // container's, within a few ticks of them: a skip excuses the frame
    // whose stretch it overlaps.
    const std::vector<std::pair<int64_t, int64_t>> dropped = vornic_test::DroppedStretches(LogText(e.log));
    const std::vector<std::pair<int64_t, int64_t>> skipped = vornic_test::SkippedStretches(LogText(e.log));
    const auto droppedWithin = [&](int64_t from, int64_t to) {
      return std::any_of(dropped.begin(), dropped.end(),
                         [&](const std::pair<int64_t, int64_t>& d) { return d.first > from && d.first < to; }) ||
             std::any_of(skipped.begin(), skipped.end(),
                         [&](const std::pair<int64_t, int64_t>& k) { return k.first < to && k.second > from; });
    };
    // On this sound link (nginx on the loopback, nothing between), a drop
    // for lateness is right only where the server took nothing for a
    // second or more shortly before it (the machine held it or the sender
    // up): anywhere else the delay was measured wrong.
    if (server) {
      const std::vector<std::pair<int64_t, int64_t>> still = host.InStreamTime(growth->StillFor(1000));
      for (const auto& d : vornic_test::DroppedStretches(LogText(e.log))) {
        const bool held = std::any_of(still.begin(), still.end(), [&](const std::pair<int64_t, int64_t>& h) {
          return h.second >= d.first - 1000 && h.first <= d.second + 3000;
        });
        EXPECT_TRUE(held) << "dropped from " << d.first << " to " << d.second
                          << " ms on a sound link, with the server taking the stream\n"
                          << EngineLines(e.log);
      }
    }
    // Through a pause, no frame lasts longer than a tick or two: the repeats
    // take tick after tick, however late a loaded machine runs them (up to
    // a second late; later, the ticks between are skipped and logged). Where
    // a frame the host pushed waited for a worker that a loaded machine held
    // up, it took its own tick with nothing before it, so the bound holds
    // from the first repeat of the pause. The host's first frame after the
    // pause (placed at the tick nearest its stamp, or later) takes the tick
    // of its own time too: where the machine held the worker up right
    // before it, the last repeat lasted that much longer, bounded here by
    // the engine's second of lateness and what the test's threads measured.
    const int64_t resumedAt = c.end == End::kPushAgain && host.pushed() > pushedBeforeThePause
                                  ? host.stamps()[pushedBeforeThePause] - kInterval / 2 - 1
                                  : INT64_MAX;
    int64_t longestVideo = 0, longestAudio = 0, longestHeld = 0, resumeGap = 0;
    for (size_t i = 1; i < r.videoPts.size(); ++i) {
      // A frame's tick is its time: the engine encodes no frame out of
      // order, and Matroska keeps only that time (the decode time FFmpeg
      // reads back from it is a guess, none until it has decoded a few
      // frames).
      EXPECT_GT(r.videoPts[i], r.videoPts[i - 1]) << "frame " << i << " took a tick already taken";
      if (droppedWithin(r.videoPts[i - 1], r.videoPts[i])) continue;
      const int64_t gap = r.videoPts[i] - r.videoPts[i - 1];
      const int64_t heldWithin = vornic_test::HeldWithin(allowance.held(), r.videoPts[i - 1], r.videoPts[i]);
      const bool inThePause = r.videoPts[i - 1] > pauseFrom && r.videoPts[i - 1] < resumedAt;
      if (c.middle == Middle::kPause && inThePause && r.videoPts[i] >= resumedAt) {
        resumeGap = gap;
        EXPECT_LE(gap, allowance.Widen(1000 + 2 * kInterval, r.videoPts[i - 1], r.videoPts[i]))
            << "the last repeat before the host pushed again lasted that long (ms), " << heldWithin
            << " ms of it held up";
      } else if ((c.middle != Middle::kPause || inThePause) && gap - heldWithin > longestVideo - longestHeld) {
        longestVideo = gap;
        longestHeld = heldWithin;
      }
    }
    // Every tick of a pause has its repeat, but for those a loaded machine
    // made the engine skip (more than a second late) or its live output
    // drop (held up for seconds), and those the host's first frame after
    // the pause passed by: each is counted or logged, or measured above,
    // and allowed for exactly.
    if (c.middle == Middle::kPause) {
      const uint64_t repeatsDropped = vornic_test::RepeatsDroppedLate(LogText(e.log));
      // The ticks between the last repeat and the host's first frame after
      // the pause (a gap of one tick passes none by).
      const int64_t passedBy = std::max<int64_t>((resumeGap + kInterval / 2) / kInterval - 1, 0);
      // The host's last frame before the pause, placed ticks after its own
      // (a worker held up when it came), took those ticks of the pause.
      // The tick nearest a stamp is within half a tick of it (and a
      // millisecond of rounding).
      const auto last = std::lower_bound(r.videoPts.begin(), r.videoPts.end(), pauseFrom - kInterval / 2 - 1);
      const int64_t lateMs = last == r.videoPts.end() ? 0 : *last - pauseFrom;
      const int64_t placedLate = lateMs > kInterval / 2 + 1 ? (lateMs + kInterval / 2) / kInterval : 0;
      EXPECT_GE(static_cast<int64_t>(stats.framesRepeated + stats.ticksSkipped + repeatsDropped),
                static_cast<int64_t>(c.seconds) * kStreamFps - 2 - passedBy - placedLate)
          << stats.framesRepeated << " repeated, " << stats.ticksSkipped << " ticks skipped, " << repeatsDropped
          << " repeats dropped late, " << passedBy << " ticks passed by at the resume (a gap of " << resumeGap
          << " ms), the last frame before the "
          << "pause placed " << placedLate << " ticks late\n"
          << EngineLines(e.log);
    }
    for (size_t i = 1; i < r.audioPts.size(); ++i) {
      // A live output drops the audio with the video it drops.
      if (droppedWithin(r.audioPts[i - 1], r.audioPts[i] + 1)) continue;
      longestAudio = std::max(longestAudio, r.audioPts[i] - r.audioPts[i - 1]);
    }
    // Through the writes' wait, the frame before it lasts, and no longer:
    // the frames pushed meanwhile wait in the queue (its oldest dropped as
    // new ones come) and go on from the oldest of them. The frame before may
    // have waited in the queue itself while the worker was behind, up to
    // the queue's length of pushes.
    const int64_t longestBound =
        c.middle == Middle::kPause ? 2 * kInterval + 1
                                   : pauseTo - pauseFrom + static_cast<int64_t>(stats.queueCapacity + 2) * kInterval;
    if (longestHeld > longestBound) {
      allowance.Exceed("the longest frame, " + std::to_string(longestVideo) + " ms, held up for " +
                       std::to_string(longestHeld) + " ms");
    }
    const int64_t longestAllowed = longestBound + std::min(longestHeld, longestBound);
    EXPECT_LE(longestVideo, longestAllowed) << "a frame lasted that long (ms), " << longestHeld
                                            << " ms of it while the machine held the test up\n"
                                            << EngineLines(e.log);
    EXPECT_LE(longestAudio, 2 * kInterval + 1) << "the audio stopped that long (ms)";
    EXPECT_LE(r.largestVideoPacket, kOneSecondsBytes);
    // A key frame comes at the first frame 2 s or more after the one before
    // (no frame of the recording lies between), however long a frame lasted.
    for (size_t key = 1; key < r.keyPts.size(); ++key) {
      const int64_t due = r.keyPts[key - 1] + 2000;
      if (droppedWithin(r.keyPts[key - 1], r.keyPts[key])) continue;
      const bool frameBetween = std::any_of(r.videoPts.begin(), r.videoPts.end(),
                                            [&](int64_t pts) { return pts >= due && pts < r.keyPts[key]; });
      EXPECT_FALSE(frameBetween) << "no key frame from " << r.keyPts[key - 1] << " to " << r.keyPts[key] << " ms";
    }
    // The whole stay: up to the last frame pushed, or through the pause's
    // repeats to the stop.
    // Times are the stream's own, from its first frame pushed: a loaded
    // machine may drop the first frames at a full queue, so the recording's
    // first packet may come later, never its end.
    const int64_t reached = r.videoPts.back();
    std::ostringstream what;
    what << "video from " << r.videoPts.front() << " to " << r.videoPts.back() << " ms, " << r.videoPackets
         << " packets; " << stats.framesEncoded << " encoded, " << stats.framesRepeated << " repeated, "
         << stats.droppedAhead << " dropped ahead, " << stats.droppedQueueFull << " dropped as the queue was full";
    if (c.end == End::kPushAgain) {
      EXPECT_GE(reached, host.lastStamp() - kInterval) << what.str();
    } else {
      EXPECT_GE(reached, host.lastStamp() + c.seconds * 1000 - 2 * kInterval) << what.str();
    }
  }
  if (allowance.Exceeded()) GTEST_SKIP() << allowance.Report();
}

TEST(EnginePause, AnEncoderSlowerThanTheStreamKeepsThePauseOnRealTime) {
  // Each frame takes the encoder 1.5 intervals (50 ms at 30 fps), and the
  // host pauses 10 s. The repeats cannot fill every tick: the ticks they
  // would be more than a second late for are skipped (counted and logged),
  // so through the pause the video keeps within about a second of real
  // time, and when the host pushes again no frame has lasted longer than
  // that.
  constexpr uint32_t kStreamFps = 30;
  constexpr int64_t kInterval = 1000 / kStreamFps;
  const StopMuxWaitsForTheClose stopWait;
  const OutputWaitsThePatience outputWait;
  const EncodeDelay slow(50);
  // A loaded machine may hold the engine's worker up beyond that: the
  // test's own thread, held alike, measures for how long.
  vornic_test::HoldUps holdUps;
  vornic_test::TempDir dir;
  const std::string output = dir.path() + "/paused.mkv";
  EngineWithOutput e(output);
  Mux mux;
  mux.video.fps = kStreamFps;
  ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
  HostPushes host(e.engine, kStreamFps, kFrameBytes, &Frame);
  host.For(std::chrono::seconds(2));
  // Within the pause, the ticks the engine gave a repeat or skipped keep up
  // with the stream's time: measured between its third and ninth second.
  // Each count is read between two readings of the stream's time, so that
  // a machine that holds the test up between them widens the time the
  // count may stand for by exactly as long.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int64_t earlyFrom = host.StreamTime();
  const MediaEngineStats early = Stats(e.engine);
  const int64_t earlyTo = host.StreamTime();
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const int64_t lateFrom = host.StreamTime();
  const MediaEngineStats late = Stats(e.engine);
  const int64_t lateTo = host.StreamTime();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t resumed = host.StreamTime();
  host.For(std::chrono::seconds(2));
  ASSERT_EQ(e.engine->StopMux(), 0);
  EXPECT_TRUE(e.notify.Seen().empty());
  const MediaEngineStats stats = Stats(e.engine);

  const int64_t ticks = static_cast<int64_t>(late.framesRepeated + late.ticksSkipped) -
                        static_cast<int64_t>(early.framesRepeated + early.ticksSkipped);
  const int64_t dueLeast = (lateFrom - earlyTo) * kStreamFps / 1000, dueMost = (lateTo - earlyFrom) * kStreamFps / 1000;
  EXPECT_GE(ticks, dueLeast - (kStreamFps + 2)) << "the pause's ticks fell behind real time";
  EXPECT_LE(ticks, dueMost + kStreamFps + 2) << "the pause's ticks ran ahead of real time";
  EXPECT_GT(stats.ticksSkipped, 0u) << "the encoder kept up after all";
  EXPECT_FALSE(vornic_test::SkippedStretches(LogText(e.log)).empty()) << "skips are logged with their stretch";
  const vornic_test::Recording r = ReadRecording(output);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.videoPackets, static_cast<int>(stats.framesEncoded + stats.framesRepeated));
  holdUps.Stop();
  vornic_test::HeldAllowance allowance(host.Held(holdUps));
  if (dueMost - dueLeast > kStreamFps + 2) {
    allowance.Exceed("the pause's ticks, counted while the machine held the test up for " +
                     std::to_string(dueMost - dueLeast) + " ticks between its readings of the stream's time");
  }
  // A skip, or the first frame after the pause, comes a second after the
  // tick it was due at, and a frame interval or two more while the encoder
  // was busy with the frame before (and as long as the machine held the
  // engine up besides).
  std::ostringstream longer;
  for (size_t i = 1; i < r.videoPts.size(); ++i) {
    const int64_t gap = r.videoPts[i] - r.videoPts[i - 1];
    if (gap > allowance.Widen(1000 + 3 * kInterval, r.videoPts[i - 1], r.videoPts[i])) {
      longer << "a frame lasted " << gap << " ms from " << r.videoPts[i - 1]
             << (r.videoPts[i - 1] < resumed && r.videoPts[i] >= resumed ? " when the host pushed again" : "") << "; ";
    }
  }
  EXPECT_EQ(longer.str(), "") << EngineLines(e.log);
  int64_t longestAudio = 0;
  for (size_t i = 1; i < r.audioPts.size(); ++i) longestAudio = std::max(longestAudio, r.audioPts[i] - r.audioPts[i - 1]);
  EXPECT_LE(longestAudio, 2 * kInterval + 1) << "the audio goes on through the skips";
  if (allowance.Exceeded()) GTEST_SKIP() << allowance.Report();
}

// Runs mediaengine_exit_child in `mode`, its file output in a folder of its
// own and its second output a silent SRT receiver, until it exits; *log
// gets the library's log.
vornic_test::Outcome RunExitChild(const char* mode, std::string* log) {
  vornic_test::TempDir dir;
  vornic_test::SettingsFile setting;  // the child rewrites it
  vornic_test::SilentListener silentUdp(SOCK_DGRAM);
  EXPECT_TRUE(silentUdp.listening());
  const std::string path = dir.path() + "/library.log";
  const vornic_test::Outcome o = vornic_test::RunProgram(
      "mediaengine_exit_child", {dir.path() + "/frozen.mkv", silentUdp.Url("srt"), mode}, dir.path(),
      {"VORNIC_LOG_FILE=" + path}, {},
      [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "the process did not exit"; });
  *log = vornic_test::ReadAll(path);
  return o;
}

TEST(EngineExit, AThreadLeftBehindEndsBeforeTheProcessExitsAndOneThatDoesNotIsNamed) {
  // A host that exits right after a Release that left the engine's thread
  // in a frozen file write (mediaengine_exit_child). When the write returns
  // as the host exits, the thread goes on into libsrt (a second output,
  // srt://) while the process exits: the exit waits for it, so it ends
  // before libsrt's exit-time clean-up (under ThreadSanitizer: no report),
  // and its last log lines are written. When the write never returns, the
  // exit waits its bound, names the thread in the log, and goes on.
  struct Case {
    const char* mode;
    bool endsInTime;
  };
  for (const Case& c : {Case{"thaws", true}, Case{"stays", false}}) {
    SCOPED_TRACE(c.mode);
    std::string text;
    const vornic_test::Outcome o = RunExitChild(c.mode, &text);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(text.find("MediaEngine::Release leaves the engine's thread behind"), std::string::npos) << text;
    if (c.endsInTime) {
      EXPECT_EQ(text.find("exits with a thread left behind"), std::string::npos) << text;
      // Both muxes' summaries: the thread got to its end during the exit.
      const size_t first = text.find("MediaEngine stream stopped:");
      EXPECT_NE(first, std::string::npos) << text;
      EXPECT_NE(text.find("MediaEngine stream stopped:", first + 1), std::string::npos) << text;
    } else {
      // The write that froze is the header's or a frame's.
      EXPECT_TRUE(std::regex_search(text, std::regex("MediaEngine exits with a thread left behind still running after "
                                                     "5000 ms: the engine's thread, (opening|writing to) the output "
                                                     "frozen\\.mkv\n")))
          << text;
    }
  }
}

TEST(EngineExit, AForkedChildNeitherWaitsForItsParentsThreadLeftBehindNorNamesIt) {
  // The host of the "stays" case forks a child before it exits; the child
  // exits at once (as after a failed exec). The thread left behind is the
  // parent's: the child's exit does not wait for it, and so writes no line
  // about it (the line is written when that wait ends); the parent's exit
  // still waits and names it, once.
  std::string text;
  const vornic_test::Outcome o = RunExitChild("forks", &text);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("child's exit: "), std::string::npos) << "the child ran and ended\n" << o.out << o.err;
  size_t named = 0;
  for (size_t at = text.find("exits with a thread left behind"); at != std::string::npos;
       at = text.find("exits with a thread left behind", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 1u) << "only the parent names its thread\n" << text;
}

}  // namespace

namespace {

TEST(EngineReceiverStall, AServerThatFreezesMidStreamIsToldWithinTheOutputsWaitOfWhatItLastTook) {
  // nginx takes an RTMP stream, then its process is stopped (SIGSTOP) with
  // the connection open: the kernel still takes bytes until the buffers
  // are full, the server takes none. The output fails as stalled within
  // the output's wait of the server's last progress, and meanwhile the data
  // reports show what the server took (nothing), not what was encoded.
  // The server is named by a host name the test's name server answers, so
  // that the stream goes to the address resolved in advance.
  StreamToNamedNginx s;
  std::string reason;
  ASSERT_TRUE(s.ServerStarted(&reason)) << reason;
  NotifyRecorder& notify = s.notify;
  DataRecorder& data = s.data;
  IMediaEngine* const engine = s.engine;
  ASSERT_EQ(engine->StartMux(&s.mux.audio, &s.mux.video), 0);
  PacedPush push(engine);
  ASSERT_TRUE(push.Until([&] { return ReceiverTakes(data); })) << "the server takes the stream";
  EXPECT_GT(s.d.dns.Queries(StreamToNamedNginx::kName), 0);
  ASSERT_TRUE(s.server.Signal(SIGSTOP));
  const size_t reportsBefore = data.All().size();
  const bool told = push.Until([&] { return !notify.Seen().empty(); });
  s.server.Signal(SIGCONT);
  ASSERT_TRUE(told);
  const Notification first = notify.Seen()[0];
  EXPECT_EQ(first.id, MediaEngine::kNotifyOutputFailed);
  EXPECT_EQ(first.p1, MediaEngine::kOutputStalled) << "a receiver that stopped taking the stream, not one that never answered";
  EXPECT_TRUE(s.log.Contains("MediaEngine output closed: writing: the receiver stopped taking the stream"));
  // The reports while the server was frozen and the stream not yet failed:
  // at least one shows the rate the server took, 0.
  const auto all = data.All();
  bool zeroWhileFrozen = false;
  for (size_t i = reportsBefore; i < all.size(); ++i) {
    if (all[i][3] == 0 && all[i][4] == 0) zeroWhileFrozen = true;
  }
  EXPECT_TRUE(zeroWhileFrozen) << "the status showed the encoder's rate, not what the server took";
  vornic_test::Watchdog hang("StopMux and Release after the freeze");
  engine->StopMux();
  engine->Release();
}

TEST(EngineReceiverStall, AnSrtReceiverThatFreezesMidStreamIsToldAsSilentWithinTheOutputsWait) {
  // srt-live-transmit takes an SRT stream, then its process is stopped:
  // over UDP nothing answers any more, not even SRT's acknowledgements, as
  // from a receiver that went away. The output fails as a receiver that did
  // not answer, within the output's wait (made shorter than SRT's own idle
  // time-out, so that the engine's wait is what ends it), and meanwhile the
  // data reports show what the receiver took (nothing), not what was
  // encoded.
  constexpr int kWaitMs = 2000;
  vornic_test::SrtListenerServer server;
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  MediaEngine_SetOutputWaitForTesting(kWaitMs);
  EngineWithOutput e(server.Url());
  Mux mux;
  mux.video.bitRate = 1000000;
  ASSERT_EQ(e.engine->StartMux(&mux.audio, &mux.video), 0);
  PacedPush push(e.engine);
  EXPECT_TRUE(push.Until([&] { return ReceiverTakes(e.data); })) << "srt-live-transmit takes the stream";
  ASSERT_TRUE(server.Signal(SIGSTOP));
  const size_t reportsBefore = e.data.All().size();
  const bool told = push.Until([&] { return !e.notify.Seen().empty(); });
  server.Signal(SIGCONT);
  MediaEngine_SetOutputWaitForTesting(0);
  ASSERT_TRUE(told);
  const Notification first = e.notify.Seen()[0];
  EXPECT_EQ(first.id, MediaEngine::kNotifyOutputFailed);
  EXPECT_EQ(first.p1, MediaEngine::kOutputTimedOut) << EngineLines(e.log);
  EXPECT_TRUE(e.log.Contains("MediaEngine output closed: writing: the receiver did not answer in time"))
      << EngineLines(e.log);
  const auto all = e.data.All();
  bool zeroWhileFrozen = false;
  for (size_t i = reportsBefore; i < all.size(); ++i) {
    if (all[i][0] != MediaEngine::kDataCausesReport && all[i][0] != MediaEngine::kDataLinkReport &&
        all[i][3] == 0 && all[i][4] == 0) {
      zeroWhileFrozen = true;
    }
  }
  EXPECT_TRUE(zeroWhileFrozen) << "the status showed the encoder's rate, not what the receiver took";
  vornic_test::Watchdog hang("StopMux and Release after the freeze");
  e.engine->StopMux();
}

}  // namespace
