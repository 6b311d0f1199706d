// The mux blocks the media engine benchmarks start their streams with: the
// audio block the library's control fills (48 kHz, 32 kbit/s), and a video
// block of the given size, frame rate and bit rate.
#pragma once

#include <cstdint>
#include <cstring>

#include "MediaEngine/IMediaEngine.h"

namespace vornic_bench {

inline MediaEngine::MuxAudioParams StandardMuxAudio() {
  MediaEngine::MuxAudioParams audio;
  std::memset(&audio, 0, sizeof(audio));
  audio.kind = 2;
  audio.sampleRate = 48000;
  audio.bitRate = 32000;
  audio.tag = 43960;
  return audio;
}

inline MediaEngine::MuxVideoParams MuxVideo(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitRate) {
  return {2, 1, width, height, fps, bitRate};
}

}  // namespace vornic_bench
