// The encoding and writing half of the media engine: H.264 video (libx264,
// real-time settings, constant bit rate, a key frame every two seconds) from
// 32-bit BGRA frames converted to YUV 4:2:0 (mediaengine/FrameConvert.h),
// and a silent AAC track, written through libavformat to a file (the
// extension picks .flv, .mp4 or .mkv) or to a streaming URL (rtmp:// as
// FLV, srt:// and udp:// as MPEG-TS).
//
// One thread at a time: the engine's worker thread owns its writer. Every
// failure leaves a reason (program text with FFmpeg's error text, never the
// output's path or URL) and a writer that failed once stays failed: it has
// closed its output and writes nothing more.
#pragma once

#include <cstdint>
#include <string>

#include "mediaengine/Blocks.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace mediaengine {

// Opens the H.264 encoder with the engine's settings: YUV 4:2:0, time base
// 1/1000 (timestamps in milliseconds), the frame rate, constant bit rate,
// a key frame every 2 × fps frames, no B-frames, zero-latency tuning.
// Null with a reason when libx264 is missing or refuses the settings.
AVCodecContext* OpenVideoEncoder(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitRate,
                                 bool globalHeader, std::string* reason);

// The container an output name asks for ("flv", "mpegts", or null to let
// libavformat guess from the file name).
const char* ContainerForOutput(const std::string& output);

// What may be logged of an output: the scheme and host of a URL (a path or
// query may carry a stream key), the file name without its folder.
std::string LoggableOutput(const std::string& output);

class StreamWriter {
 public:
  StreamWriter() = default;
  ~StreamWriter();  // closes without flushing when still open
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Opens the output and both encoders and writes the header.
  bool Open(const std::string& output, const MuxConfig& config, std::string* reason);
  // Encodes one frame of the configured size (width × height × 4 bytes,
  // rows without padding) at ptsMs; timestamps are made strictly increasing.
  // Silent audio is written up to the frame's time first.
  bool WriteVideo(const uint8_t* bgra, int64_t ptsMs, std::string* reason);
  // Flushes both encoders, writes the trailer and closes.
  bool Finish(std::string* reason);

  bool IsOpen() const { return out_ != nullptr; }
  uint64_t framesEncoded() const { return framesEncoded_; }
  uint64_t bytesWritten() const { return bytesWritten_; }

 private:
  bool WriteSilenceUntil(int64_t ms, std::string* reason);
  bool Drain(AVCodecContext* encoder, AVStream* stream, std::string* reason);
  void Close();

  MuxConfig config_;
  AVFormatContext* out_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  AVFrame* yuv_ = nullptr;
  AVFrame* silence_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t lastPts_ = -1;
  int64_t audioNextPts_ = 0;  // in samples
  uint64_t framesEncoded_ = 0;
  uint64_t bytesWritten_ = 0;
};

}  // namespace mediaengine
