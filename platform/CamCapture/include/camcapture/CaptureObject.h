// The capture object that CreateCamCapture hands out: real cameras through
// Video4Linux2 and the test-pattern camera, each run on one capture thread
// per start. It keeps every guarantee of ICamCapture (src/Include/CamCapture/
// ICamCapture.h); in particular Stop joins the capture thread, so no call
// reaches the sink after Stop returns.
//
// Threads: SetSink, Start, Stop and Enum may be called from any thread but
// the capture thread; calls into the sink happen on the capture thread only,
// one at a time.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "CamCapture/ICamCapture.h"
#include "win32/ThreadSafety.h"

namespace camcapture {

class BgraFrame;

class CaptureObject final : public ICamCapture {
 public:
  // Frame rates are kept within these bounds.
  static constexpr int kMinFps = 1;
  static constexpr int kMaxFps = 120;

  // deviceFolder: where the video<N> nodes are ("/dev" for the library).
  explicit CaptureObject(std::string deviceFolder);
  ~CaptureObject();
  CaptureObject(const CaptureObject&) = delete;
  CaptureObject& operator=(const CaptureObject&) = delete;

  int32_t SetSink(ICamCaptureSink* sink) override;
  int32_t Start(const CameraDevice* device, const CamCaptureParams* params) override;
  int32_t Stop() override;
  int32_t Enum(CameraDevice* records, uint32_t count) override;

 private:
  void Run(int32_t deviceId, CamCaptureParams params, int stopFd);
  void RunTestPattern(const CamCaptureParams& params, int stopFd);
  void RunDevice(int32_t number, const CamCaptureParams& params, int stopFd);
  void ReportFormat(int width, int height);
  void ReportFrame(const BgraFrame& frame);
  void ReportError(int32_t code);
  void StopLocked() VORNIC_REQUIRES(controlLock_);
  // Whether the caller is the capture thread (inside a sink call).
  bool OnCaptureThread() const;

  const std::string deviceFolder_;
  vornic::RecursiveMutex sinkLock_;  // held during every call into the sink
  ICamCaptureSink* sink_ VORNIC_GUARDED_BY(sinkLock_) = nullptr;
  vornic::Mutex controlLock_;  // Start and Stop
  std::thread worker_ VORNIC_GUARDED_BY(controlLock_);
  // Written by the capture thread itself before its first sink call, and
  // cleared after it is joined; never compared against a thread object that
  // another thread may be assigning.
  std::atomic<std::thread::id> captureThread_{};
  // eventfd; readable once the capture is to end. Written under controlLock_
  // while no capture thread runs, and read by the capture thread it was made
  // for (a Stop from a sink call) without the lock, so it is not annotated.
  int stopFd_ = -1;
};

}  // namespace camcapture
