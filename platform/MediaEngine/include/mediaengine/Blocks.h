// Reading the blocks a host hands to the media engine. Each reader takes the
// block as bytes (exactly the block's size), reads every field by its offset
// in little-endian order, checks it, and copies what the engine keeps. A
// reader never reads outside the given bytes and never trusts a text to be
// terminated: texts are read up to their array's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mediaengine {

struct StartConfig {
  uint32_t roomId = 0;
  uint32_t userIdLow = 0;
  uint32_t gameId = 0;
  std::string authPath;   // UTF-8, at most 1024 bytes
  std::string proxyHost;  // 8-bit text, at most 1024 bytes
  uint16_t ports[3] = {0, 0, 0};
  std::u16string audioEngine;
};

// 0 (kStartOk) and the copy, or kStartNullBlock / kStartBadBlock (a null or
// short block, a wrong layout tag, an unterminated path).
uint32_t ReadStartBlock(const uint8_t* bytes, size_t size, StartConfig* out);

struct MuxConfig {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  uint32_t videoBitRate = 0;  // bit/s
  uint32_t sampleRate = 0;
  uint32_t audioBitRate = 0;  // bit/s
  bool micOn = false;
  std::u16string gameFolder;

  uint32_t FrameBytes() const { return width * height * 4; }
};

// Largest frame side the engine accepts, so that a frame's byte count fits
// in 32 bits with room to spare.
inline constexpr uint32_t kMaxSide = 8192;
inline constexpr uint32_t kMaxFps = 240;

// True and the copy, or false with the reason (program text, no content of
// the blocks): a null or short block, a zero, odd or oversized side, a frame
// rate of 0 or above 240, a bit rate of 0, a sample rate the audio encoder
// does not take, an unterminated game folder.
bool ReadMuxBlocks(const uint8_t* audio, size_t audioSize, const uint8_t* video, size_t videoSize,
                   MuxConfig* out, const char** reason);

// Sample rates of the AAC encoder.
bool IsAacSampleRate(uint32_t rate);

}  // namespace mediaengine
