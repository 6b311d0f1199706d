// A live output's send buffer and its drop rule, driven directly against an
// output of the test's: one whose writes the test holds and lets go, and
// whose receiver's backlog, intake and stop deadline the test sets.
#include "SendBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "MediaEngine/IMediaEngine.h"
#include "support/base_log_capture.h"
#include "support/patience.h"

namespace {

using mediaengine::SendBuffer;
using Clock = SendBuffer::Clock;

// What the receiver got: each packet's stream index and time.
struct Written {
  int index;
  int64_t ms;
};

class TestOutput final : public SendBuffer::Output {
 public:
  // Held, writes wait for permits (Allow); let go, they write at once.
  // Interrupt ends a waiting write as failed.
  void Hold() {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = true;
  }
  void Let() {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = false;
    changed_.notify_all();
  }
  void Allow(int writes) {
    std::lock_guard<std::mutex> hold(lock_);
    permits_ += writes;
    changed_.notify_all();
  }
  // The next write fails with `code`.
  void FailNextWrite(uint32_t code) { failNext_.store(code); }
  // Waits until a write waits for a permit; or until `count` packets were
  // written.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, vornic_test::kPatience, [&] { return waiting_; });
  }
  bool WaitUntilWritten(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, vornic_test::kPatience, [&] { return written_.size() >= count; });
  }
  std::vector<Written> written() {
    std::lock_guard<std::mutex> hold(lock_);
    return written_;
  }
  void SetStopDeadline(Clock::time_point at) {
    std::lock_guard<std::mutex> hold(lock_);
    deadline_ = at;
  }

  // Held, the open waits until let go (Let) or interrupted.
  void HoldOpen() {
    std::lock_guard<std::mutex> hold(lock_);
    openHeld_ = true;
  }
  void LetOpen() {
    std::lock_guard<std::mutex> hold(lock_);
    openHeld_ = false;
    changed_.notify_all();
  }
  uint32_t Open(std::string* reason) override {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return !openHeld_ || interrupted_; });
    if (interrupted_) {
      *reason = "interrupted";
      return MediaEngine::kOutputTimedOut;
    }
    return MediaEngine::kOutputOk;
  }
  // A link that takes `bytesPerSecond` of what was written, in order, and
  // acknowledges it as it takes it. With `idle`, every wait for room lasts
  // until the link has taken all but `leftBytes` of what was written, and
  // then `idle` more without a look: a sender that a loaded machine holds
  // up while the kernel runs dry. With `bufferBytes`, the receiver has a
  // buffer of that size before the link (a local proxy's): it acknowledges
  // what it puts there, in bursts, once half of it is free (as a kernel
  // reopens its window), the link taking from it at its rate; and the
  // waits for room last, looked at every 2 ms, until the kernel holds less
  // than the room.
  void SetLink(uint64_t bytesPerSecond, std::chrono::milliseconds idle, int64_t leftBytes = 0,
               uint64_t bufferBytes = 0) {
    std::lock_guard<std::mutex> hold(lock_);
    linkRate_ = bytesPerSecond;
    linkIdle_ = idle;
    linkLeft_ = leftBytes;
    bufferCap_ = bufferBytes;
    linkAt_ = Clock::now();
    unacknowledged_.store(0);
  }
  uint32_t WaitForRoom(uint64_t roomBytes, std::string* reason) override {
    std::unique_lock<std::mutex> hold(lock_);
    if (linkRate_ == 0) return MediaEngine::kOutputOk;
    LookLocked();
    if (bufferCap_ > 0) {
      const Clock::time_point giveUp = Clock::now() + vornic_test::kPatience;
      while (linkBacklog_ >= std::max<uint64_t>(roomBytes, 2048)) {
        if (changed_.wait_for(hold, std::chrono::milliseconds(2), [&] { return interrupted_; })) {
          *reason = "interrupted";
          return MediaEngine::kOutputTimedOut;
        }
        if (Clock::now() >= giveUp) {
          *reason = "the test's link never took what was written";
          return MediaEngine::kOutputTimedOut;
        }
        LookLocked();
      }
      return MediaEngine::kOutputOk;
    }
    if (linkIdle_ <= std::chrono::milliseconds::zero()) return MediaEngine::kOutputOk;
    // Until the link has taken all but linkLeft_ of what was written, looked
    // at every 2 ms as the engine's output does (or ended by Interrupt),
    // within the tests' patience.
    const Clock::time_point giveUp = Clock::now() + vornic_test::kPatience;
    while (static_cast<int64_t>(linkBacklog_) > linkLeft_) {
      if (changed_.wait_until(hold, std::min(Clock::now() + std::chrono::milliseconds(2), giveUp),
                              [&] { return interrupted_; })) {
        *reason = "interrupted";
        return MediaEngine::kOutputTimedOut;
      }
      if (Clock::now() >= giveUp) {
        *reason = "the test's link never took what was written";
        return MediaEngine::kOutputTimedOut;
      }
      LookLocked();
    }
    // The hold-up itself, which the test makes (no wait for work): the
    // sender stays away from the kernel for linkIdle_ while the link takes
    // the rest and runs dry. Interrupt ends it.
    if (changed_.wait_for(hold, linkIdle_, [&] { return interrupted_; })) {
      *reason = "interrupted";
      return MediaEngine::kOutputTimedOut;
    }
    return MediaEngine::kOutputOk;
  }
  uint32_t Write(AVPacket* packet, int index, std::string* reason) override {
    std::unique_lock<std::mutex> hold(lock_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(hold, [&] { return !held_ || permits_ > 0 || interrupted_; });
    waiting_ = false;
    if (interrupted_) {
      *reason = "interrupted";
      return MediaEngine::kOutputTimedOut;
    }
    if (held_) --permits_;
    if (const uint32_t code = failNext_.exchange(0)) {
      *reason = "the receiver went away";
      return code;
    }
    written_.push_back({index, packet->pts});
    if (linkRate_ > 0) {
      TakeLocked(Clock::now());  // the link took what it could before these bytes came
      linkBacklog_ += static_cast<uint64_t>(packet->size);
      if (bufferCap_ > 0) TakeLocked(Clock::now());  // into the receiver's buffer at once, when it has room
    }
    if (roundTrip_.load() > std::chrono::milliseconds::zero()) inFlight_.push_back({Clock::now(), packet->size});
    av_packet_unref(packet);
    changed_.notify_all();
    return MediaEngine::kOutputOk;
  }
  // With a round trip set, what was written is acknowledged a round trip
  // later, whatever its size: a path with ample bandwidth.
  void SetRoundTrip(std::chrono::milliseconds rtt) { roundTrip_.store(rtt); }
  void Measure() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (linkRate_ > 0) {
      LookLocked();
      return;
    }
    if (roundTrip_.load() <= std::chrono::milliseconds::zero()) return;
    int64_t waiting = 0;
    while (!inFlight_.empty() && Clock::now() - inFlight_.front().first >= roundTrip_.load()) {
      accepted_.fetch_add(static_cast<uint64_t>(inFlight_.front().second));
      inFlight_.erase(inFlight_.begin());
    }
    for (const auto& p : inFlight_) waiting += p.second;
    unacknowledged_.store(waiting);
    if (waiting > 0) heldAt_ = Clock::now();
  }
  int64_t unacknowledged() const override { return unacknowledged_.load(); }
  int64_t handed() const override { return -1; }
  int64_t leastRoundTripUs() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(roundTrip_.load()).count();
  }
  uint64_t accepted(Clock::time_point* at) const override {
    *at = Clock::now();
    return accepted_.load();
  }
  Clock::time_point heldAt() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return heldAt_;
  }
  Clock::time_point stopDeadline() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return deadline_;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> hold(lock_);
    interrupted_ = true;
    changed_.notify_all();
  }

  std::atomic<int64_t> unacknowledged_{-1};
  std::atomic<uint64_t> accepted_{0};

 private:
  // What the link (SetLink) took up to `now`: from the kernel, acknowledged
  // as taken; or, with a receiver's buffer, from that buffer, the receiver
  // taking what the kernel holds into it once half of it is free.
  void TakeLocked(Clock::time_point now) {
    if (bufferCap_ == 0) {
      accepted_.fetch_add(LinkTakesLocked(&linkBacklog_, now));
      return;
    }
    LinkTakesLocked(&buffered_, now);
    if (bufferCap_ - buffered_ >= bufferCap_ / 2) {
      const uint64_t moved = std::min(linkBacklog_, bufferCap_ - buffered_);
      linkBacklog_ -= moved;
      buffered_ += moved;
      accepted_.fetch_add(moved);
    }
  }

  // Takes from `*bytes` what the link carried up to `now`, and returns it.
  // Its clock moves on by what it took, so that no fraction of a byte is
  // lost between two looks; an empty link's is `now`.
  uint64_t LinkTakesLocked(uint64_t* bytes, Clock::time_point now) {
    const auto taken = std::min<uint64_t>(
        *bytes,
        static_cast<uint64_t>(std::chrono::duration<double>(now - linkAt_).count() * static_cast<double>(linkRate_)));
    *bytes -= taken;
    linkAt_ = *bytes == 0 ? now
                          : linkAt_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                          static_cast<double>(taken) / static_cast<double>(linkRate_)));
    return taken;
  }

  // What the link (SetLink) took up to now, and what it has not taken yet.
  void LookLocked() {
    const Clock::time_point now = Clock::now();
    TakeLocked(now);
    unacknowledged_.store(static_cast<int64_t>(linkBacklog_));
    if (linkBacklog_ > 0) heldAt_ = now;
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false, waiting_ = false, interrupted_ = false, openHeld_ = false;
  std::atomic<std::chrono::milliseconds> roundTrip_{std::chrono::milliseconds::zero()};
  std::vector<std::pair<Clock::time_point, int>> inFlight_;  // written, not yet acknowledged
  uint64_t linkRate_ = 0, linkBacklog_ = 0;                   // SetLink: bytes a second, bytes not yet taken
  uint64_t bufferCap_ = 0, buffered_ = 0;                     // the receiver's buffer (SetLink): its size, its bytes
  std::chrono::milliseconds linkIdle_{0};
  int64_t linkLeft_ = 0;
  Clock::time_point linkAt_{};  // up to when the link's rate was reckoned
  Clock::time_point heldAt_{};  // the latest look that found bytes not yet taken
  int permits_ = 0;
  std::atomic<uint32_t> failNext_{0};
  std::vector<Written> written_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// The lines of the log that tell a drop.
size_t DropLines(const vornic_test::BaseLogCapture& log) {
  size_t n = 0;
  for (const std::string& line : log.Texts()) n += line.find(" behind") != std::string::npos ? 1 : 0;
  return n;
}

constexpr int kVideo = 0, kAudio = 1;

// A packet of `bytes` bytes stamped `ms` (its pts, for the test to read).
AVPacket* Packet(int64_t ms, int bytes = 1000) {
  AVPacket* p = av_packet_alloc();
  av_new_packet(p, bytes);
  p->pts = p->dts = ms;
  return p;
}

// Puts a frame of the host's (or a repeat) at `ms`, a key frame when `key`.
uint32_t PutFrame(SendBuffer& buffer, int64_t ms, bool key, bool repeat = false, int bytes = 1000) {
  AVPacket* p = Packet(ms, bytes);
  std::string reason;
  const uint32_t code = buffer.Put(p, kVideo, true, key, repeat, ms, &reason);
  av_packet_free(&p);
  return code;
}

uint32_t PutAudio(SendBuffer& buffer, int64_t ms) {
  AVPacket* p = Packet(ms, 10);
  std::string reason;
  const uint32_t code = buffer.Put(p, kAudio, false, false, false, ms, &reason);
  av_packet_free(&p);
  return code;
}

std::vector<int64_t> VideoTimes(const std::vector<Written>& written) {
  std::vector<int64_t> out;
  for (const Written& w : written) {
    if (w.index == kVideo) out.push_back(w.ms);
  }
  return out;
}

// The send buffer started on a test output, stopped at the end.
struct Started {
  Started() { buffer.Start(&output, [this] { wakes.fetch_add(1); }, 1000000, 32000); }
  ~Started() {
    output.Let();
    buffer.Stop(true);
  }
  TestOutput output;
  SendBuffer buffer;
  std::atomic<int> wakes{0};
};

TEST(SendBufferRule, WhatCannotBeSentWithinTwoSecondsIsDroppedUpToAKeyFrameAndCounted) {
  // The receiver takes nothing while frames at 30 a second, a key frame
  // every half second, pile up. Once the oldest waits more than 2 s, what
  // lies before the oldest key frame within a second of the newest is
  // dropped, audio with video; the rest is written in order, and the drop
  // is counted (the host's frames and the repeats apart) and logged once.
  vornic_test::BaseLogCapture log;
  Started s;
  s.output.Hold();
  ASSERT_EQ(PutFrame(s.buffer, 0, true), MediaEngine::kOutputOk);
  ASSERT_TRUE(s.output.WaitUntilHeld());  // frame 0 is being written
  int64_t ms = 0;
  for (int i = 1; ms < 2100; ++i) {
    ms = i * 33;
    const bool key = i % 15 == 0;  // 495, 990, 1485, 1980 ms
    ASSERT_EQ(PutAudio(s.buffer, ms - 10), MediaEngine::kOutputOk);
    ASSERT_EQ(PutFrame(s.buffer, ms, key, i % 2 == 0 && !key), MediaEngine::kOutputOk);
  }
  // The delay passed 2 s at 2013 ms: dropped up to 1485 ms, the oldest key
  // frame within a second of the newest frame then.
  EXPECT_GT(s.buffer.hostDropped() + s.buffer.repeatsDropped(), 0u);
  s.output.Let();
  std::string reason;
  ASSERT_EQ(s.buffer.Drain(&reason), MediaEngine::kOutputOk) << reason;
  const std::vector<int64_t> video = VideoTimes(s.output.written());
  ASSERT_GE(video.size(), 2u);
  EXPECT_EQ(video[0], 0);
  EXPECT_EQ(video[1], 1485) << "the first frame after the one written is the key frame dropped up to";
  for (size_t i = 1; i < video.size(); ++i) EXPECT_GT(video[i], video[i - 1]);
  const std::vector<Written> all = s.output.written();
  for (const Written& w : all) {
    if (w.index == kAudio) {
      EXPECT_GT(w.ms, 1485) << "audio from before the key frame kept";
    }
  }
  // Frames 1 to 44 (33 to 1452 ms) were dropped: the even ones but the key
  // frame at 990 ms repeats, the others the host's.
  EXPECT_EQ(s.buffer.hostDropped(), 23u);
  EXPECT_EQ(s.buffer.repeatsDropped(), 21u);
  EXPECT_EQ(s.buffer.hostSent() + s.buffer.repeatsSent(), video.size());
  EXPECT_EQ(s.buffer.hostHeld(), 0u);
  EXPECT_EQ(DropLines(log), 1u) << "one drop, one line";
  EXPECT_TRUE(log.Contains("ms behind: dropped 44 frames (23 of the host's, 21 repeated) from 33 to 1452 ms"));
}

TEST(SendBufferRule, APathWithALongRoundTripAndAmpleBandwidthIsNeverBehind) {
  // A receiver half a second away each way (a satellite's path): what was
  // written is acknowledged 600 ms later, however little. The delay the
  // rules bound is the one less that round trip, so nothing is dropped, no
  // key frame is asked for and the rate stays the mux's own, for as long as
  // the stream lasts.
  Started s;
  s.output.SetRoundTrip(std::chrono::milliseconds(600));
  int keyRequests = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 120; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(33 * i));
    ASSERT_EQ(PutAudio(s.buffer, i * 33), MediaEngine::kOutputOk);
    ASSERT_EQ(PutFrame(s.buffer, i * 33, i % 60 == 0), MediaEngine::kOutputOk);
    if (i > 30 && s.buffer.TakeKeyRequest()) ++keyRequests;
  }
  EXPECT_EQ(keyRequests, 0);
  EXPECT_EQ(s.buffer.hostDropped() + s.buffer.repeatsDropped(), 0u);
  EXPECT_EQ(s.buffer.videoBitRate(), 1000000u);
}

TEST(SendBufferRate, ALinkIdleWhileALoadedMachineHeldTheSenderUpIsNoMeasureOfIt) {
  // A link that takes 50 kB/s under a stream of about 130: the stream falls
  // behind, and the video's rate is lowered to fit the link; so it is when
  // the receiver acknowledges into a buffer of its own before the link, in
  // bursts that leave the kernel empty now and then while the link stays
  // busy (a local proxy's, bigger than what the kernel is handed). The same
  // link, with the sender held up at each packet while the kernel ran dry
  // (a loaded machine), a fifth of a second in its wait for room or after
  // it, before the write, or a little each time: what the receiver took
  // meanwhile is the sender's idleness, not the link's rate, and lowers
  // nothing. Each case pushes 30
  // frames a second of 4 kB; the held ones for twice as long as the link
  // alone took to be lowered, and two measures at least.
  constexpr uint64_t kLinkBytesPerSecond = 50000;
  constexpr int kFrameBytes = 4166;
  struct Held {
    const char* name;
    int idleMs;         // how long the sender was held up at each packet
    int64_t leftBytes;  // what the kernel still held when the sender was held up
  };
  const Held cases[] = {
      {"held in the wait once the kernel ran dry", 200, 0},
      {"held after the wait, less than a packet still in the kernel", 200, kFrameBytes / 2},
      {"held a little at every packet, a quarter of the time in all", 30, 0},
  };
  const auto push = [](Started& s, const std::function<bool(Clock::duration)>& until) {
    const Clock::time_point start = Clock::now();
    for (int i = 0;; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(33 * i));
      if (until(Clock::now() - start)) return;
      ASSERT_EQ(PutAudio(s.buffer, i * 33), MediaEngine::kOutputOk);
      ASSERT_EQ(PutFrame(s.buffer, i * 33, i % 60 == 0, false, kFrameBytes), MediaEngine::kOutputOk);
    }
  };
  Clock::duration lowered{};
  for (const uint64_t bufferBytes : {uint64_t{0}, uint64_t{32000}}) {
    SCOPED_TRACE(bufferBytes == 0 ? "the link alone" : "the link behind the receiver's buffer");
    Started s;
    s.output.SetLink(kLinkBytesPerSecond, std::chrono::milliseconds(0), 0, bufferBytes);
    push(s, [&](Clock::duration since) {
      lowered = std::max(lowered, since);
      return s.buffer.videoBitRate() < 1000000 || since > vornic_test::kPatience;
    });
    ASSERT_LT(s.buffer.videoBitRate(), 1000000u) << "a link slower than the stream lowers the rate";
  }
  const Clock::duration heldFor =
      std::max<Clock::duration>(2 * lowered, std::chrono::milliseconds(2 * mediaengine::LinkRate::kMeasureMs + 2000));
  for (const Held& c : cases) {
    SCOPED_TRACE(c.name);
    Started s;
    s.output.SetLink(kLinkBytesPerSecond, std::chrono::milliseconds(c.idleMs), c.leftBytes);
    push(s, [&](Clock::duration since) { return since > heldFor; });
    EXPECT_EQ(s.buffer.videoBitRate(), 1000000u) << "lowered on a link the sender left idle";
  }
}

TEST(SendBufferOpen, WhatIsPutWhileTheOutputOpensGoesOutOnceItOpensAndWhatWaitsTooLongIsTheReceivers) {
  // The receiver takes its time to answer: what the encoders give meanwhile
  // waits, and goes out in order once the output is open. What would wait
  // more than 2 s is dropped from one key frame to another, as a late
  // frame is, but counted as lost while the receiver answered, not to the
  // link.
  struct Case {
    const char* name;
    int64_t putMs;  // stream time put while the output opens
    bool drops;
  };
  for (const Case& c : {Case{"a second and a half", 1500, false}, Case{"three seconds", 3000, true}}) {
    SCOPED_TRACE(c.name);
    TestOutput output;
    output.HoldOpen();
    SendBuffer buffer;
    buffer.Start(&output, [] {}, 1000000, 32000);
    EXPECT_EQ(buffer.openMs(), -1);
    size_t put = 0;
    for (int64_t ms = 0; ms <= c.putMs; ms += 33, ++put) {
      ASSERT_EQ(PutFrame(buffer, ms, ms % 495 == 0), MediaEngine::kOutputOk);
    }
    output.LetOpen();
    std::string reason;
    ASSERT_EQ(buffer.Drain(&reason), MediaEngine::kOutputOk) << reason;
    EXPECT_GE(buffer.openMs(), 0);
    const std::vector<int64_t> video = VideoTimes(output.written());
    for (size_t i = 1; i < video.size(); ++i) EXPECT_GT(video[i], video[i - 1]);
    EXPECT_EQ(buffer.hostDropped(), 0u) << "no link had its chance yet";
    if (c.drops) {
      EXPECT_GT(buffer.hostDroppedOpening(), 0u);
      EXPECT_EQ(buffer.hostSent() + buffer.hostDroppedOpening(), put);
    } else {
      EXPECT_EQ(buffer.hostDroppedOpening(), 0u);
      EXPECT_EQ(buffer.hostSent(), put);
    }
    buffer.Stop(true);
  }
}

TEST(SendBufferRule, ADropKeepsTheKeyFrameTheLinkHasNotBegunToSend) {
  // The link takes nothing for long: the first drop goes on from a key frame
  // that is still waiting when the delay passes 2 s again. The next drop
  // keeps that key frame and drops what follows it, so that each drop
  // leaves the viewer a new frame once the link takes anything.
  Started s;
  s.output.Hold();
  ASSERT_EQ(PutFrame(s.buffer, 0, true), MediaEngine::kOutputOk);
  ASSERT_TRUE(s.output.WaitUntilHeld());
  for (int i = 1; i * 33 < 3600; ++i) ASSERT_EQ(PutFrame(s.buffer, i * 33, i % 15 == 0), MediaEngine::kOutputOk);
  s.output.Let();
  std::string reason;
  ASSERT_EQ(s.buffer.Drain(&reason), MediaEngine::kOutputOk) << reason;
  const std::vector<int64_t> video = VideoTimes(s.output.written());
  ASSERT_GE(video.size(), 3u);
  // Dropped at 2013 ms up to 1485 ms; at 3498 ms what lies between 1485 and
  // 2970 ms.
  EXPECT_EQ(video[0], 0);
  EXPECT_EQ(video[1], 1485);
  EXPECT_EQ(video[2], 2970);
}

TEST(SendBufferRule, AFrameOfTheHostsAfterAPauseGoesBeforeTheRepeatsWaiting) {
  // The link is behind while the host pushes nothing: repeats pile up. The
  // host's next frame is made a key frame, and the repeats waiting ahead of
  // it give way. Not while the link keeps up, nor when a frame of the
  // host's waits among them.
  struct Case {
    const char* name;
    int64_t repeatsUntilMs;
    bool hostFrameAmongThem;
    bool givesWay;
  };
  for (const Case& c : {Case{"a second of repeats", 1000, false, true}, Case{"a few repeats", 300, false, false},
                        Case{"a host's frame among them", 1000, true, false}}) {
    SCOPED_TRACE(c.name);
    Started s;
    s.output.Hold();
    ASSERT_EQ(PutFrame(s.buffer, 0, true), MediaEngine::kOutputOk);
    ASSERT_TRUE(s.output.WaitUntilHeld());
    int64_t ms = 33;
    for (; ms <= c.repeatsUntilMs; ms += 33) {
      ASSERT_EQ(PutFrame(s.buffer, ms, false, !(c.hostFrameAmongThem && ms == 99)), MediaEngine::kOutputOk);
    }
    EXPECT_EQ(s.buffer.KeyForHostFrame(), c.givesWay);
    ASSERT_EQ(PutFrame(s.buffer, ms, c.givesWay), MediaEngine::kOutputOk);
    s.output.Let();
    std::string reason;
    ASSERT_EQ(s.buffer.Drain(&reason), MediaEngine::kOutputOk) << reason;
    const std::vector<int64_t> video = VideoTimes(s.output.written());
    ASSERT_GE(video.size(), 2u);
    EXPECT_EQ(video[1] == ms, c.givesWay) << "the host's frame went out next";
    EXPECT_EQ(s.buffer.hostDropped(), 0u);
  }
}

TEST(SendBufferRule, WhileBehindAKeyFrameIsAskedForEveryHalfSecond) {
  Started s;
  s.output.Hold();
  ASSERT_EQ(PutFrame(s.buffer, 0, true), MediaEngine::kOutputOk);
  ASSERT_TRUE(s.output.WaitUntilHeld());
  // Not behind yet: no key frame asked for.
  for (int64_t ms = 33; ms <= 495; ms += 33) ASSERT_EQ(PutFrame(s.buffer, ms, false), MediaEngine::kOutputOk);
  EXPECT_FALSE(s.buffer.TakeKeyRequest());
  // Behind by more than half a second, none for half a second: asked for,
  // once, until a key frame comes and half a second passes again.
  ASSERT_EQ(PutFrame(s.buffer, 528, false), MediaEngine::kOutputOk);
  EXPECT_TRUE(s.buffer.TakeKeyRequest());
  EXPECT_FALSE(s.buffer.TakeKeyRequest());
  ASSERT_EQ(PutFrame(s.buffer, 561, true), MediaEngine::kOutputOk);
  for (int64_t ms = 594; ms < 1061; ms += 33) ASSERT_EQ(PutFrame(s.buffer, ms, false), MediaEngine::kOutputOk);
  EXPECT_FALSE(s.buffer.TakeKeyRequest()) << "the key frame at 561 ms is recent";
  ASSERT_EQ(PutFrame(s.buffer, 1062, false), MediaEngine::kOutputOk);
  EXPECT_TRUE(s.buffer.TakeKeyRequest());
}

TEST(SendBufferRule, ADelayThatStaysOverHalfASecondForFiveSecondsIsDroppedToTheNewestKeyFrame) {
  // A link just above the bit rate, after it was slower: a second of frames
  // waits, and the receiver takes one frame for each one put, so the delay
  // stays at about a second, never 2 s. Once it has stayed over half a
  // second for 5 s of the stream, what waits is dropped up to the newest key
  // frame, and the delay is back under half a second.
  Started s;
  s.output.Hold();
  int64_t ms = 0, lastKey = 0;
  const auto put = [&] {
    const bool key = ms == 0 || s.buffer.TakeKeyRequest();
    if (key) lastKey = ms;
    ASSERT_EQ(PutFrame(s.buffer, ms, key), MediaEngine::kOutputOk);
    ms += 33;
  };
  while (ms < 1000) put();
  ASSERT_TRUE(s.output.WaitUntilHeld());
  size_t written = 0;
  int64_t droppedAt = -1, keyThen = -1;
  while (ms < 8000 && droppedAt < 0) {
    put();
    if (s.buffer.hostDropped() > 0) {
      droppedAt = ms - 33;
      keyThen = lastKey;
      break;
    }
    s.output.Allow(1);
    ASSERT_TRUE(s.output.WaitUntilWritten(++written));
  }
  ASSERT_GE(droppedAt, 0) << "never dropped";
  // Behind from 528 ms on (the first frame at which the delay passed half a
  // second), so dropped 5 s of stream after.
  EXPECT_GE(droppedAt, 528 + 5000);
  EXPECT_LE(droppedAt, 528 + 5000 + 66);
  s.output.Let();
  std::string reason;
  ASSERT_EQ(s.buffer.Drain(&reason), MediaEngine::kOutputOk) << reason;
  const std::vector<int64_t> video = VideoTimes(s.output.written());
  // The one gap in what was written: up to the newest key frame then.
  const auto gap = std::adjacent_find(video.begin(), video.end(), [](int64_t a, int64_t b) { return b - a > 33; });
  ASSERT_NE(gap, video.end());
  EXPECT_EQ(*(gap + 1), keyThen);
  EXPECT_EQ(std::adjacent_find(gap + 1, video.end(), [](int64_t a, int64_t b) { return b - a > 33; }), video.end());
  EXPECT_LE(droppedAt - keyThen, SendBuffer::kPieceMs + 33);
}

TEST(SendBufferStop, WhatTheReceiverCannotTakeBeforeTheStopDeadlineIsDroppedNotGivenUp) {
  // At the stop, the receiver has taken about 10 kB a second; 2 s of
  // frames of 2 kB wait, and the stop deadline is 1 s away: what cannot be
  // taken by then is dropped, the rest written, and the drain ends in order.
  // Without a known rate, or with time enough, everything is written.
  struct Case {
    const char* name;
    bool rateKnown;
    int deadlineMs;
    bool drops;
  };
  for (const Case& c : {Case{"a slow receiver", true, 1000, true}, Case{"time enough", true, 60000, false},
                        Case{"no rate measured", false, 1000, false}}) {
    SCOPED_TRACE(c.name);
    Started s;
    ASSERT_EQ(PutFrame(s.buffer, 0, true, false, 2000), MediaEngine::kOutputOk);
    ASSERT_TRUE(s.output.WaitUntilWritten(1));
    // The receiver's intake: about 10 kB a second from the first write on,
    // however long a loaded machine takes over the steps below (the rate
    // is measured over the last second).
    const Clock::time_point taking = Clock::now();
    const auto take = [&] {
      if (!c.rateKnown) return;
      s.output.accepted_.store(
          static_cast<uint64_t>(10 * std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - taking).count()));
    };
    if (c.rateKnown) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      take();
      ASSERT_EQ(PutFrame(s.buffer, 33, false, false, 2000), MediaEngine::kOutputOk);
      ASSERT_TRUE(s.output.WaitUntilWritten(2));
    }
    s.output.Hold();
    take();
    ASSERT_EQ(PutFrame(s.buffer, 66, false, false, 2000), MediaEngine::kOutputOk);
    ASSERT_TRUE(s.output.WaitUntilHeld());
    for (int64_t ms = 99; ms < 1100; ms += 33) {
      take();
      ASSERT_EQ(PutFrame(s.buffer, ms, ms == 495 || ms == 990, false, 2000), MediaEngine::kOutputOk);
    }
    s.output.SetStopDeadline(Clock::now() + std::chrono::milliseconds(c.deadlineMs));
    std::thread let([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s.output.Let();
    });
    std::string reason;
    EXPECT_EQ(s.buffer.Drain(&reason), MediaEngine::kOutputOk) << reason;
    let.join();
    EXPECT_EQ(s.buffer.hostDropped() > 0, c.drops);
    EXPECT_EQ(s.buffer.hostSent() + s.buffer.hostDropped(), c.rateKnown ? 34u : 33u) << "every frame counted";
    EXPECT_EQ(s.buffer.hostHeld(), 0u);
  }
}

TEST(SendBufferFailure, AFailedWriteIsHandedBackAndToldOnceAndStopIsNoFailure) {
  {
    Started s;
    s.output.FailNextWrite(MediaEngine::kOutputWriteFailed);
    ASSERT_EQ(PutFrame(s.buffer, 0, true), MediaEngine::kOutputOk);
    ASSERT_TRUE(vornic_test::WaitUntil([&] { return s.wakes.load() == 1; }));
    std::string reason;
    EXPECT_EQ(s.buffer.Failure(&reason), MediaEngine::kOutputWriteFailed);
    EXPECT_EQ(reason, "the receiver went away");
    EXPECT_EQ(PutFrame(s.buffer, 33, false), MediaEngine::kOutputWriteFailed) << "a later put is refused with it";
    EXPECT_EQ(s.buffer.Drain(&reason), MediaEngine::kOutputWriteFailed);
    EXPECT_EQ(s.buffer.hostHeld(), 1u) << "the frame whose write failed went down with the output";
  }
  {
    // A write held when Stop comes: interrupted, no failure, nothing told;
    // what waited stays counted as held until the next start.
    Started s;
    s.output.Hold();
    ASSERT_EQ(PutFrame(s.buffer, 0, true), MediaEngine::kOutputOk);
    ASSERT_TRUE(s.output.WaitUntilHeld());
    ASSERT_EQ(PutFrame(s.buffer, 33, false), MediaEngine::kOutputOk);
    s.buffer.Stop(true);
    std::string reason;
    EXPECT_EQ(s.buffer.Failure(&reason), MediaEngine::kOutputOk);
    EXPECT_EQ(s.wakes.load(), 0);
    EXPECT_EQ(s.buffer.hostHeld(), 2u);
  }
}

}  // namespace
