#include "mediaengine/StreamWriter.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "AvError.h"
#include "Encoders.h"
#include "FrameClock.h"
#include "MediaEngine/IMediaEngine.h"
#include "Muxer.h"

namespace mediaengine {
namespace {

bool NotOpen(std::string* reason) {
  FailWith(MediaEngine::kOutputOk, "output not open", reason);
  return false;
}

}  // namespace

StreamWriter::StreamWriter()
    : clock_(std::make_unique<FrameClock>()),
      muxer_(std::make_unique<Muxer>()),
      encoders_(std::make_unique<Encoders>([this](AVPacket* packet, bool video, std::string* reason) {
        const uint32_t code = muxer_->Write(packet, video ? videoIndex_ : audioIndex_, reason);
        // Counted once its packet is with the output.
        if (code == MediaEngine::kOutputOk && video && !inEncoder_.empty()) {
          ++(inEncoder_.front() ? framesRepeated_ : framesEncoded_);
          inEncoder_.pop_front();
        }
        return code;
      })) {}

StreamWriter::~StreamWriter() { Close(); }

bool StreamWriter::IsOpen() const { return muxer_->IsOpen(); }
uint64_t StreamWriter::bytesWritten() const { return muxer_->bytesWritten(); }
uint64_t StreamWriter::acceptedBytes() const { return muxer_->acceptedBytes(); }
void StreamWriter::ResetAccepted() { muxer_->ResetAccepted(); }
bool StreamWriter::StuckPast(std::chrono::milliseconds grace, std::string* what) const {
  return muxer_->StuckPast(grace, what);
}
void StreamWriter::SetStopDeadline(Clock::time_point deadline) { muxer_->SetStopDeadline(deadline); }

void StreamWriter::Close() {
  muxer_->Close();
  encoders_->Close();
}

void StreamWriter::Abandon() {
  muxer_->Abandon();
  encoders_->Close();
}

void StreamWriter::CloseAsFailed(uint32_t code) { Failed(code, std::string(), nullptr); }

uint64_t StreamWriter::framesHeld() const {
  return static_cast<uint64_t>(std::count(inEncoder_.begin(), inEncoder_.end(), false));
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
  inEncoder_.clear();
  failure_ = 0;
  videoIndex_ = audioIndex_ = -1;
  std::string text;
  uint32_t code = muxer_->Create(output, &text);
  if (code == MediaEngine::kOutputOk) code = encoders_->Open(config, muxer_->NeedsGlobalHeader(), &text);
  if (code == MediaEngine::kOutputOk) code = muxer_->AddStream(encoders_->video(), &videoIndex_, &text);
  if (code == MediaEngine::kOutputOk) code = muxer_->AddStream(encoders_->audio(), &audioIndex_, &text);
  if (code == MediaEngine::kOutputOk) code = muxer_->Open(output, &text);
  if (code != MediaEngine::kOutputOk) return Failed(code, std::move(text), reason);
  return true;
}

bool StreamWriter::WriteVideo(const uint8_t* bgra, int64_t ptsMs, std::string* reason) {
  if (!IsOpen()) return NotOpen(reason);
  const FrameClock::Slot slot = clock_->Place(ptsMs);
  if (!slot.placed) {
    ++framesAhead_;
    return true;
  }
  return Encode(bgra, slot.ms, slot.key, reason);
}

bool StreamWriter::RepeatLastFrame(std::string* reason) {
  if (!IsOpen()) return NotOpen(reason);
  if (clock_->lastMs() < 0) {
    FailWith(MediaEngine::kOutputOk, "no frame to repeat yet", reason);
    return false;
  }
  const FrameClock::Slot slot = clock_->PlaceRepeat();
  return Encode(nullptr, slot.ms, slot.key, reason);
}

int64_t StreamWriter::RepeatDueMs() const {
  return IsOpen() ? clock_->RepeatDueMs() : std::numeric_limits<int64_t>::max();
}

bool StreamWriter::Encode(const uint8_t* bgra, int64_t ms, bool key, std::string* reason) {
  std::string text;
  uint32_t code = encoders_->EncodeSilenceUntil(ms, &text);
  if (code == MediaEngine::kOutputOk) {
    const size_t waiting = inEncoder_.size();
    const uint64_t outBefore = framesEncoded_ + framesRepeated_;
    inEncoder_.push_back(bgra == nullptr);
    code = bgra != nullptr ? encoders_->EncodeVideo(bgra, ms, key, &text) : encoders_->RepeatVideo(ms, key, &text);
    // A frame whose own encoding failed is not held: the caller counts it.
    if (code != MediaEngine::kOutputOk && framesEncoded_ + framesRepeated_ - outBefore <= waiting) {
      inEncoder_.pop_back();
    }
  }
  if (code != MediaEngine::kOutputOk) return Failed(code, std::move(text), reason);
  return true;
}

bool StreamWriter::Finish(std::string* reason) {
  if (!IsOpen()) return NotOpen(reason);
  // The audio track reaches the last frame's time; a mux without frames still
  // gets its first audio frame, since a Matroska file without any packet
  // does not read back.
  std::string text;
  uint32_t code = encoders_->EncodeSilenceUntil(std::max<int64_t>(clock_->lastMs(), 0), &text);
  if (code == MediaEngine::kOutputOk) code = encoders_->Flush(&text);
  if (code == MediaEngine::kOutputOk) code = muxer_->Finish(&text);
  if (code != MediaEngine::kOutputOk) return Failed(code, std::move(text), reason);
  Close();
  return true;
}

}  // namespace mediaengine
