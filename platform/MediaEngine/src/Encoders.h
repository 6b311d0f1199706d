// The two encoders of a mux: H.264 video (libx264, OpenVideoEncoder's
// settings: constant bit rate per second of the frames' timestamps, key
// frames where the frame clock asks) from 32-bit BGRA frames converted to
// YUV 4:2:0, and a silent mono AAC track.
//
// Guarantees:
// - Every packet an encoder gives is handed to the sink at once, on the
//   calling thread, in the order the encoder gave it; a sink that fails ends
//   the call with the sink's code and reason.
// - A failure gives an MediaEngine::OutputError code (kOutputOpenFailed while
//   opening, kOutputWriteFailed while encoding, or the sink's) and a reason
//   (program text with FFmpeg's error text); the encoders are then left as
//   they are, for Close.
// - Silence is encoded in whole AAC frames, its timestamps counted in
//   samples from 0, up to and including the first frame that starts after
//   the time asked.
// - The video encoder keeps one frame until the next one's timestamp tells
//   its duration (rate control by timestamps); Flush hands it out. Its
//   packets come in the order of the frames sent (no B-frames).
//
// Not thread-safe: one thread at a time (the writer's, the engine's worker).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mediaengine/Blocks.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace mediaengine {

class Encoders {
 public:
  // Takes one encoded packet (video or audio); kOutputOk, or why it could
  // not, with the reason. The packet's reference may be taken.
  using PacketSink = std::function<uint32_t(AVPacket* packet, bool video, std::string* reason)>;

  explicit Encoders(PacketSink sink) : sink_(std::move(sink)) {}
  ~Encoders() { Close(); }
  Encoders(const Encoders&) = delete;
  Encoders& operator=(const Encoders&) = delete;

  // Opens both encoders for the mux's sizes, rates and sample rate;
  // `globalHeader` when the container keeps the codecs' headers itself;
  // `adaptable` when the video's rate may be changed while it runs
  // (SetVideoBitRate), else it is kept strictly constant.
  uint32_t Open(const MuxConfig& config, bool globalHeader, bool adaptable, std::string* reason);
  // The video encoder works at `bitsPerSecond` from its next frame on
  // (libx264 takes the new rate and buffer as it encodes that frame); only
  // an adaptable one.
  void SetVideoBitRate(uint64_t bitsPerSecond);
  // Encodes one frame of the configured size (width × height × 4 bytes, rows
  // without padding) at `ms`, as a key frame when `key`.
  uint32_t EncodeVideo(const uint8_t* bgra, int64_t ms, bool key, std::string* reason);
  // Encodes the picture of the last EncodeVideo again at `ms`, as a key
  // frame when `key`, without converting it again. Only after an
  // EncodeVideo that succeeded.
  uint32_t RepeatVideo(int64_t ms, bool key, std::string* reason);
  // Encodes silence until the audio track has passed `ms`.
  uint32_t EncodeSilenceUntil(int64_t ms, std::string* reason);
  // Flushes both encoders (video first): every packet they still hold.
  uint32_t Flush(std::string* reason);
  // Frees both encoders; nothing more is encoded until Open.
  void Close();

  // Null until opened.
  const AVCodecContext* video() const { return video_; }
  const AVCodecContext* audio() const { return audio_; }

 private:
  uint32_t Drain(AVCodecContext* encoder, std::string* reason);
  // Sends yuv_, which holds the picture to encode, at `ms`.
  uint32_t SendVideo(int64_t ms, bool key, std::string* reason);

  const PacketSink sink_;
  uint32_t width_ = 0;
  uint32_t sampleRate_ = 0;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVFrame* yuv_ = nullptr;
  AVFrame* silence_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t audioNextPts_ = 0;  // in samples
};

}  // namespace mediaengine
