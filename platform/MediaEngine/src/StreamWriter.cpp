#include "mediaengine/StreamWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "AvError.h"
#include "Encoders.h"
#include "FrameClock.h"
#include "Log.h"
#include "MediaEngine/IMediaEngine.h"
#include "Muxer.h"
#include "SendBuffer.h"
#include "mediaengine/LeftBehind.h"

namespace mediaengine {
namespace {

bool NotOpen(std::string* reason) {
  FailWith(MediaEngine::kOutputOk, "output not open", reason);
  return false;
}

std::atomic<int> encodeDelayForTesting{0};

}  // namespace

void SetEncodeDelayForTesting(int ms) { encodeDelayForTesting.store(ms > 0 ? ms : 0); }

// The send buffer's view of the muxer: written from the sender's thread,
// each packet once the receiver has room for it (SendBuffer.h).
class StreamWriter::LiveOutput final : public SendBuffer::Output {
 public:
  explicit LiveOutput(Muxer* muxer) : muxer_(muxer) {}
  // What Open opens; set before the send buffer starts.
  void SetTarget(const std::string& output) { target_ = output; }
  uint32_t Open(std::string* reason) override {
    const uint32_t code = muxer_->Open(target_, reason);
    OutputOpened();  // before anything can wait on the libraries it started
    return code;
  }
  uint32_t WaitForRoom(uint64_t roomBytes, std::string* reason) override {
    return muxer_->WaitForRoom(roomBytes, reason);
  }
  uint32_t Write(AVPacket* packet, int index, std::string* reason) override {
    return muxer_->Write(packet, index, reason);
  }
  void Measure() override { muxer_->Measure(); }
  int64_t unacknowledged() const override { return muxer_->unacknowledged(); }
  int64_t handed() const override { return muxer_->handed(); }
  int64_t leastRoundTripUs() const override { return muxer_->leastRoundTripUs(); }
  SendBuffer::Clock::time_point heldAt() const override { return muxer_->heldAt(); }
  uint64_t accepted(SendBuffer::Clock::time_point* at) const override { return muxer_->AcceptedSample(at); }
  SendBuffer::Clock::time_point stopDeadline() const override { return muxer_->stopDeadline(); }
  void Interrupt() override { muxer_->InterruptWrites(); }

 private:
  Muxer* const muxer_;
  std::string target_;
};

// Marks the writer's own thread as waiting for the output while it lives.
class StreamWriter::OutputWait {
 public:
  explicit OutputWait(std::atomic<bool>* flag) : flag_(flag) { flag_->store(true); }
  ~OutputWait() { flag_->store(false); }
  OutputWait(const OutputWait&) = delete;
  OutputWait& operator=(const OutputWait&) = delete;

 private:
  std::atomic<bool>* const flag_;
};

StreamWriter::StreamWriter()
    : clock_(std::make_unique<FrameClock>()),
      muxer_(std::make_unique<Muxer>()),
      encoders_(std::make_unique<Encoders>(
          [this](AVPacket* packet, bool video, std::string* reason) { return Deliver(packet, video, reason); })),
      sendBuffer_(std::make_unique<SendBuffer>()),
      liveOutput_(std::make_unique<LiveOutput>(muxer_.get())) {}

StreamWriter::~StreamWriter() { Close(); }

uint32_t StreamWriter::Deliver(AVPacket* packet, bool video, std::string* reason) {
  if (!video) {
    const int64_t ms = packet->pts * 1000 / static_cast<int64_t>(sampleRate_);
    if (live_) return sendBuffer_->Put(packet, audioIndex_, false, false, false, ms, reason);
    const OutputWait wait(&waitingOnOutput_);
    return muxer_->Write(packet, audioIndex_, reason);
  }
  // The packet is that of the oldest frame in the encoder: it goes out at
  // the frame's time in the stream, however much shorter the step before it
  // was for the encoder.
  InEncoder frame{false, packet->pts, packet->pts};
  if (!inEncoder_.empty()) frame = inEncoder_.front();
  const int64_t shift = frame.streamMs - frame.encoderMs;
  packet->pts += shift;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
  const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  uint32_t code = MediaEngine::kOutputOk;
  if (live_) {
    code = sendBuffer_->Put(packet, videoIndex_, true, key, frame.repeat, frame.streamMs, reason);
  } else {
    const OutputWait wait(&waitingOnOutput_);
    code = muxer_->Write(packet, videoIndex_, reason);
  }
  // With the output, or with the send buffer that counts it from here on.
  if (code == MediaEngine::kOutputOk && !inEncoder_.empty()) {
    if (!live_) ++(frame.repeat ? framesRepeated_ : framesEncoded_);
    inEncoder_.pop_front();
  }
  return code;
}

bool StreamWriter::IsOpen() const { return muxer_->IsOpen(); }
uint64_t StreamWriter::bytesWritten() const { return muxer_->bytesWritten(); }
uint64_t StreamWriter::framesEncoded() const { return framesEncoded_ + sendBuffer_->hostSent(); }
uint64_t StreamWriter::framesRepeated() const { return framesRepeated_ + sendBuffer_->repeatsSent(); }
uint64_t StreamWriter::framesLate() const { return sendBuffer_->hostDropped(); }
uint64_t StreamWriter::framesLostOpening() const { return sendBuffer_->hostDroppedOpening(); }
int64_t StreamWriter::openMs() const { return live_ ? sendBuffer_->openMs() : openMs_; }
uint64_t StreamWriter::linkBytesPerSecond() const { return sendBuffer_->measuredLink(); }
uint64_t StreamWriter::fitBitRate() const { return sendBuffer_->fitBitRate(); }
uint64_t StreamWriter::acceptedBytes() const { return muxer_->acceptedBytes(); }
void StreamWriter::ResetAccepted() { muxer_->ResetAccepted(); }
bool StreamWriter::StuckPast(std::chrono::milliseconds grace, std::string* what) const {
  return muxer_->StuckPast(grace, what);
}
void StreamWriter::SetStopDeadline(Clock::time_point deadline) { muxer_->SetStopDeadline(deadline); }

void StreamWriter::Close() {
  // The sender first: it may be inside a write of the muxer.
  sendBuffer_->Stop(true);
  muxer_->Close();
  encoders_->Close();
}

void StreamWriter::Abandon() {
  sendBuffer_->Stop(true);
  muxer_->Abandon();
  encoders_->Close();
}

void StreamWriter::CloseAsFailed(uint32_t code) { Failed(code, std::string(), nullptr); }

bool StreamWriter::CheckOutput(std::string* reason) {
  if (!live_ || !IsOpen()) return true;
  std::string text;
  const uint32_t code = sendBuffer_->Failure(&text);
  if (code == MediaEngine::kOutputOk) return true;
  return Failed(code, std::move(text), reason);
}

uint64_t StreamWriter::framesHeld() const {
  const uint64_t inEncoder = static_cast<uint64_t>(
      std::count_if(inEncoder_.begin(), inEncoder_.end(), [](const InEncoder& f) { return !f.repeat; }));
  return inEncoder + sendBuffer_->hostHeld();
}

bool StreamWriter::Failed(uint32_t code, std::string text, std::string* reason) {
  failure_ = code;
  Close();
  FailWith(code, std::move(text), reason);
  return false;
}

bool StreamWriter::Open(const std::string& output, const MuxConfig& config, std::string* reason) {
  Close();
  clock_->Start(config.fps);
  framesEncoded_ = 0;
  framesRepeated_ = 0;
  framesAhead_ = 0;
  ticksSkipped_ = 0;
  inEncoder_.clear();
  lastStreamMs_ = lastEncoderMs_ = -1;
  failure_ = 0;
  live_ = false;
  openMs_ = -1;
  sendBuffer_->ClearCounts();
  sampleRate_ = config.sampleRate;
  videoIndex_ = audioIndex_ = -1;
  std::string text;
  const bool live = KindOfOutput(output) == OutputKind::kLive;
  videoBitRate_ = config.videoBitRate;
  uint32_t code = muxer_->Create(output, &text);
  // A TCP or SRT stream's video rate follows its link (the send buffer
  // measures the receiver), so its encoder keeps no hypothetical reference
  // decoder's constant rate that would forbid that; files and udp:// streams
  // keep it.
  const bool followsLink = live && (StartsWithScheme(output, "rtmp://") || StartsWithScheme(output, "rtmps://") ||
                                    StartsWithScheme(output, "srt://"));
  if (code == MediaEngine::kOutputOk) code = encoders_->Open(config, muxer_->NeedsGlobalHeader(), followsLink, &text);
  if (code == MediaEngine::kOutputOk) code = muxer_->AddStream(encoders_->video(), &videoIndex_, &text);
  if (code == MediaEngine::kOutputOk) code = muxer_->AddStream(encoders_->audio(), &audioIndex_, &text);
  if (code == MediaEngine::kOutputOk && !live) {
    const Clock::time_point started = Clock::now();
    const OutputWait wait(&waitingOnOutput_);
    code = muxer_->Open(output, &text);
    openMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  }
  if (code != MediaEngine::kOutputOk) return Failed(code, std::move(text), reason);
  if (live) {
    // The send buffer's sender opens the output and writes the stream, so
    // that frames are encoded while a receiver takes its time to answer.
    liveOutput_->SetTarget(output);
    sendBuffer_->Start(liveOutput_.get(), wake_, config.videoBitRate, config.audioBitRate);
    live_ = true;
  }
  return true;
}

bool StreamWriter::WriteVideo(const uint8_t* bgra, int64_t ptsMs, std::string* reason) {
  if (!IsOpen()) return NotOpen(reason);
  const FrameClock::Slot slot = clock_->Place(ptsMs);
  if (!slot.placed) {
    ++framesAhead_;
    return true;
  }
  return Encode(bgra, slot.tick, slot.ms, slot.key, reason);
}

bool StreamWriter::RepeatLastFrame(int64_t nowMs, std::string* reason) {
  if (!IsOpen()) return NotOpen(reason);
  if (clock_->lastMs() < 0) {
    FailWith(MediaEngine::kOutputOk, "no frame to repeat yet", reason);
    return false;
  }
  const int64_t dueMs = clock_->RepeatDueMs();
  const int64_t fromMs = clock_->lastMs();
  const FrameClock::Slot slot = clock_->PlaceRepeat(nowMs);
  if (slot.skipped > 0) {
    ticksSkipped_ += static_cast<uint64_t>(slot.skipped);
    ME_LOG(u"MediaEngine repeats %lld ms late: %lld ticks skipped, from %lld to %lld ms of the stream",
           static_cast<long long>(nowMs - dueMs), static_cast<long long>(slot.skipped), static_cast<long long>(fromMs),
           static_cast<long long>(slot.ms));
  }
  return Encode(nullptr, slot.tick, slot.ms, slot.key, reason);
}

int64_t StreamWriter::RepeatDueMs() const {
  return IsOpen() ? clock_->RepeatDueMs() : std::numeric_limits<int64_t>::max();
}

bool StreamWriter::Encode(const uint8_t* bgra, int64_t tick, int64_t ms, bool key, std::string* reason) {
  if (const int delay = encodeDelayForTesting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // A key frame the send buffer asked for (a piece to drop up to) counts
  // for the clock's 2 s rule as well.
  if (live_ && (sendBuffer_->TakeKeyRequest() || (bgra != nullptr && sendBuffer_->KeyForHostFrame())) && !key) {
    key = true;
    clock_->MarkKey(tick);
  }
  // The rate the link fits, from this frame on.
  if (live_ && sendBuffer_->videoBitRate() != videoBitRate_) {
    videoBitRate_ = sendBuffer_->videoBitRate();
    encoders_->SetVideoBitRate(videoBitRate_);
  }
  // The audio follows the stream's time; the video encoder sees each step
  // up to kLongestStepMs, so that a frame after a gap gets no more bits.
  const int64_t encoderMs = lastEncoderMs_ < 0 ? ms : lastEncoderMs_ + std::min(ms - lastStreamMs_, kLongestStepMs);
  std::string text;
  uint32_t code = encoders_->EncodeSilenceUntil(ms, &text);
  if (code == MediaEngine::kOutputOk) {
    const size_t waiting = inEncoder_.size();
    inEncoder_.push_back({bgra == nullptr, ms, encoderMs});
    code = bgra != nullptr ? encoders_->EncodeVideo(bgra, encoderMs, key, &text)
                           : encoders_->RepeatVideo(encoderMs, key, &text);
    // A frame whose own encoding failed is not held: the caller counts it.
    if (code != MediaEngine::kOutputOk && inEncoder_.size() > waiting && inEncoder_.back().streamMs == ms) {
      inEncoder_.pop_back();
    }
  }
  if (code != MediaEngine::kOutputOk) return Failed(code, std::move(text), reason);
  lastStreamMs_ = ms;
  lastEncoderMs_ = encoderMs;
  return true;
}

bool StreamWriter::Finish(std::string* reason) {
  if (!IsOpen()) return NotOpen(reason);
  const OutputWait wait(&waitingOnOutput_);
  // The audio track reaches the last frame's time; a mux without frames still
  // gets its first audio frame, since a Matroska file without any packet
  // does not read back.
  std::string text;
  uint32_t code = encoders_->EncodeSilenceUntil(std::max<int64_t>(clock_->lastMs(), 0), &text);
  if (code == MediaEngine::kOutputOk) code = encoders_->Flush(&text);
  if (code == MediaEngine::kOutputOk && live_) {
    code = sendBuffer_->Drain(&text);
    if (code == MediaEngine::kOutputOk) sendBuffer_->Stop(false);
  }
  if (code == MediaEngine::kOutputOk) code = muxer_->Finish(&text);
  if (code != MediaEngine::kOutputOk) return Failed(code, std::move(text), reason);
  Close();
  return true;
}

}  // namespace mediaengine
