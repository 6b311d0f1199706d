#include "mediaengine/StreamWriter.h"

#include <algorithm>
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
        if (code == MediaEngine::kOutputOk && video) ++framesEncoded_;  // counted once its packet is with the output
        return code;
      })) {}

StreamWriter::~StreamWriter() { Close(); }

bool StreamWriter::IsOpen() const { return muxer_->IsOpen(); }
uint64_t StreamWriter::bytesWritten() const { return muxer_->bytesWritten(); }
uint64_t StreamWriter::acceptedBytes() const { return muxer_->acceptedBytes(); }
void StreamWriter::ResetAccepted() { muxer_->ResetAccepted(); }
bool StreamWriter::StuckPast(std::chrono::milliseconds grace) const { return muxer_->StuckPast(grace); }
void StreamWriter::SetStopDeadline(Clock::time_point deadline) { muxer_->SetStopDeadline(deadline); }

void StreamWriter::Close() {
  muxer_->Close();
  encoders_->Close();
}

void StreamWriter::Abandon() {
  muxer_->Abandon();
  encoders_->Close();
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
  framesTaken_ = 0;
  framesAhead_ = 0;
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
  std::string text;
  uint32_t code = encoders_->EncodeSilenceUntil(slot.ms, &text);
  if (code == MediaEngine::kOutputOk) code = encoders_->EncodeVideo(bgra, slot.ms, slot.key, &text);
  if (code != MediaEngine::kOutputOk) return Failed(code, std::move(text), reason);
  ++framesTaken_;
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
