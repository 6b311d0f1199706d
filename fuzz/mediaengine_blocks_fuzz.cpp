// The media engine's readers of the host's start block and mux blocks. The
// input is laid over a start block (first 4136 bytes, zero-padded) and over
// an audio and a video block (the bytes that follow); the readers must
// accept or refuse without reading outside the blocks. The same bytes, as
// text, are an output name (the Output setting): its kind, what of it may be
// logged, and as a URL split and its host replaced by an address.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MediaEngine/IMediaEngine.h"
#include "mediaengine/Blocks.h"
#include "mediaengine/Resolve.h"
#include "mediaengine/StreamWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kStart = sizeof(MediaEngine::MediaEngineStartParams);
  constexpr size_t kAudio = sizeof(MediaEngine::MuxAudioParams);
  constexpr size_t kVideo = sizeof(MediaEngine::MuxVideoParams);
  std::vector<uint8_t> bytes(kStart + kAudio + kVideo, 0);
  memcpy(bytes.data(), data, size < bytes.size() ? size : bytes.size());

  mediaengine::StartConfig start;
  mediaengine::ReadStartBlock(bytes.data(), kStart, &start);
  // The exact-size copy, so that a read past the block's end is caught.
  std::vector<uint8_t> exact(data, data + (size < kStart ? size : kStart));
  mediaengine::ReadStartBlock(exact.data(), exact.size(), &start);

  mediaengine::MuxConfig mux;
  const char* reason = nullptr;
  std::vector<uint8_t> audio(bytes.begin() + kStart, bytes.begin() + kStart + kAudio);
  std::vector<uint8_t> video(bytes.begin() + kStart + kAudio, bytes.end());
  if (mediaengine::ReadMuxBlocks(audio.data(), audio.size(), video.data(), video.size(), &mux, &reason)) {
    (void)mux.FrameBytes();
  }

  const std::string output(reinterpret_cast<const char*>(data), size);
  mediaengine::ResolvableUrl url;
  if (mediaengine::SplitOutputUrl(output, &url)) {
    (void)url.WithAddress("192.0.2.1");
  }
  if (mediaengine::KindOfOutput(output) == mediaengine::OutputKind::kFile) (void)mediaengine::FilePathOf(output);
  (void)mediaengine::LoggableOutput(output);
  return 0;
}
