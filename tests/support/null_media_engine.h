// A media engine that does nothing and reports success: every operation
// returns 0 (the reserved ones 1), Control's stream time is 0. Tests and
// benchmarks derive from it and override what they watch. Header-only.
#pragma once

#include <cstdint>

#include "MediaEngine/IMediaEngine.h"

namespace vornic_test {

class NullMediaEngine : public MediaEngine::IMediaEngine {
 public:
  virtual ~NullMediaEngine() = default;
  int32_t Start(const MediaEngine::MediaEngineStartParams*) override { return 0; }
  int32_t Stop() override { return 0; }
  int32_t SetNotifySink(MediaEngine::IMediaEngineNotify*) override { return 0; }
  int32_t Reserved3() override { return 1; }
  void Release() override {}
  int32_t GetDeviceCount(uint32_t* count) override { return *count = 0; }
  int32_t GetDeviceName(uint32_t, char16_t*) override { return 1; }
  int32_t Reserved7() override { return 1; }
  int32_t Reserved8() override { return 1; }
  int32_t StartMux(const MediaEngine::MuxAudioParams*, const MediaEngine::MuxVideoParams*) override { return 0; }
  int32_t StopMux() override { return 0; }
  int32_t PushVideoFrame(const uint8_t*, uint32_t, uint32_t, int64_t*) override { return 0; }
  int32_t Reserved12() override { return 1; }
  int32_t Reserved13() override { return 1; }
  int32_t Reserved14() override { return 1; }
  int32_t EnableMic(int32_t) override { return 0; }
  int32_t Reserved16() override { return 1; }
  int32_t Reserved17() override { return 1; }
  int32_t SetDataSink(MediaEngine::IMediaEngineDataSink*, uint32_t) override { return 0; }
  int32_t Control(uint32_t command, const void*, const void*, const void*, const void*, void* out) override {
    if (command == MediaEngine::kControlStreamTime && out != nullptr) *static_cast<int64_t*>(out) = 0;
    return 0;
  }
};

}  // namespace vornic_test
