/*
 * Turns the host's raw start and mux blocks into StartConfig and MuxConfig by reading each field
 * as little-endian bytes at its offset in the public struct, so the host's struct layout is used
 * without casting the buffer. ReadStartBlock checks the block's exact size, kind and version and
 * that the audio engine name is terminated, and returns a MediaEngine start code. ReadMuxBlocks
 * checks sizes, then frame size, rate, bit rates, sample rate and folder text, and names the first
 * failed check in `reason`. Both write `out` only when every check passes.
 */
#include "mediaengine/Blocks.h"

#include "MediaEngine/IMediaEngine.h"

namespace mediaengine {
namespace {

uint32_t U32(const uint8_t* p) {
  // Little-endian whatever the host's byte order, and with no alignment needed: bytes 01 02 03 04
  // give 0x04030201.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The bytes of a fixed text field up to its first zero or its end.
std::string Bytes(const uint8_t* p, size_t size) {
  // A field with no zero byte keeps all `size` bytes.
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A UTF-16 text that must be terminated within its array.
bool TerminatedText(const uint8_t* p, size_t chars, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = U16(p + 2 * i);
    if (c == 0) return true;
    out->push_back(c);
  }
  // A text with no terminator leaves `out` empty, never half read.
  out->clear();
  return false;
}

}  // namespace

uint32_t ReadStartBlock(const uint8_t* bytes, size_t size, StartConfig* out) {
  using Block = MediaEngine::MediaEngineStartParams;
  if (bytes == nullptr) return MediaEngine::kStartNullBlock;
  // Only an exact size is taken, so every offset below lies inside the block.
  if (size != sizeof(Block)) return MediaEngine::kStartBadBlock;
  if (U32(bytes + offsetof(Block, kind)) != MediaEngine::kStartKind ||
      U32(bytes + offsetof(Block, version)) != MediaEngine::kStartVersion) {
    return MediaEngine::kStartBadBlock;
  }
  StartConfig config;
  if (!TerminatedText(bytes + offsetof(Block, audioEngine), MediaEngine::kDeviceNameChars, &config.audioEngine)) {
    return MediaEngine::kStartBadBlock;
  }
  config.roomId = U32(bytes + offsetof(Block, roomId));
  config.userIdLow = U32(bytes + offsetof(Block, userIdLow));
  config.gameId = U32(bytes + offsetof(Block, gameId));
  config.authPath = Bytes(bytes + offsetof(Block, authPath), sizeof(Block::authPath));
  config.proxyHost = Bytes(bytes + offsetof(Block, proxyHost), sizeof(Block::proxyHost));
  // The three ports sit in 2-byte steps from the ports field.
  for (int i = 0; i < 3; ++i) config.ports[i] = U16(bytes + offsetof(Block, ports) + 2 * i);
  *out = std::move(config);
  return MediaEngine::kStartOk;
}

bool IsAacSampleRate(uint32_t rate) {
  // The sampling frequencies AAC's frequency index can name; any other rate is refused before the
  // AAC encoder is opened.
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                    24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (uint32_t r : kRates) {
    if (r == rate) return true;
  }
  return false;
}

bool ReadMuxBlocks(const uint8_t* audio, size_t audioSize, const uint8_t* video, size_t videoSize,
                   MuxConfig* out, const char** reason) {
  using Audio = MediaEngine::MuxAudioParams;
  using Video = MediaEngine::MuxVideoParams;
  const char* unused = nullptr;
  // Lets every failure below set `*reason` without checking for a null pointer.
  if (reason == nullptr) reason = &unused;
  if (audio == nullptr || video == nullptr) {
    *reason = "missing block";
    return false;
  }
  if (audioSize != sizeof(Audio) || videoSize != sizeof(Video)) {
    *reason = "wrong block size";
    return false;
  }
  MuxConfig config;
  config.width = U32(video + offsetof(Video, width));
  config.height = U32(video + offsetof(Video, height));
  config.fps = U32(video + offsetof(Video, fps));
  config.videoBitRate = U32(video + offsetof(Video, bitRate));
  config.sampleRate = U32(audio + offsetof(Audio, sampleRate));
  config.audioBitRate = U32(audio + offsetof(Audio, bitRate));
  config.micOn = U32(audio + offsetof(Audio, micOn)) != 0;
  // Even sides, because YUV 4:2:0 keeps one chroma sample per 2×2 block of pixels.
  if (config.width == 0 || config.height == 0 || config.width % 2 != 0 || config.height % 2 != 0) {
    *reason = "frame size zero or odd";
    return false;
  }
  if (config.width > kMaxSide || config.height > kMaxSide) {
    *reason = "frame size too large";
    return false;
  }
  if (config.fps == 0 || config.fps > kMaxFps) {
    *reason = "frame rate out of range";
    return false;
  }
  if (config.videoBitRate == 0 || config.audioBitRate == 0) {
    *reason = "bit rate zero";
    return false;
  }
  if (!IsAacSampleRate(config.sampleRate)) {
    *reason = "sample rate not supported";
    return false;
  }
  // The array's size in bytes halved gives its UTF-16 character count.
  if (!TerminatedText(audio + offsetof(Audio, gameFolder), sizeof(Audio::gameFolder) / 2, &config.gameFolder)) {
    *reason = "game folder not terminated";
    return false;
  }
  *out = std::move(config);
  return true;
}

}  // namespace mediaengine
