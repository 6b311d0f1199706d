/*
 * Runs one capture at a time on its own thread and forwards its output to the sink. Start copies
 * the request, ends any earlier capture, opens a fresh wake descriptor and launches Run, which
 * checks the parameters and hands over to either the test-pattern loop or the Video4Linux2 loop.
 * Both loops report format, frames and errors through the Report methods, each under sinkLock_.
 * Stop signals the descriptor and joins under controlLock_. captureThread_ lets Start and Stop
 * recognise a call made from inside a sink callback, so that the capture thread never tries to
 * join itself.
 */
#include "camcapture/CaptureObject.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "camcapture/Devices.h"
#include "camcapture/FrameConvert.h"
#include "win32/WakeFd.h"

namespace camcapture {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the deadline or until the stop descriptor is readable; true
// when it is.
bool WaitForStop(int stopFd, Clock::time_point deadline) {
  // The remaining time is recomputed on each pass, so a retry after EINTR does not lengthen the
  // wait beyond the deadline. For example, 5 ms left gives a timespec of {0, 5000000}.
  for (;;) {
    // A deadline already in the past gives a zero timeout, so ppoll only checks whether the
    // descriptor is ready.
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd fd{stopFd, POLLIN, 0};
    const int r = ppoll(&fd, 1, &timeout, nullptr);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // cannot wait: end the capture rather than spin
  }
}

}  // namespace

CaptureObject::CaptureObject(std::string deviceFolder) : deviceFolder_(std::move(deviceFolder)) {}

// Stop, called from any other thread, joins the capture thread before the members Run uses are
// destroyed.
CaptureObject::~CaptureObject() { Stop(); }

bool CaptureObject::OnCaptureThread() const {
  // A default-constructed id matches no running thread, so before Run stores its id, or after
  // StopLocked clears it, this is false on every thread.
  return captureThread_.load() == std::this_thread::get_id();
}

int32_t CaptureObject::SetSink(ICamCaptureSink* sink) {
  vornic::RecursiveMutexLock hold(sinkLock_);
  sink_ = sink;
  return 0;
}

int32_t CaptureObject::Start(const CameraDevice* device, const CamCaptureParams* params) {
  // Here StopLocked would have the capture thread join itself, so the call is refused.
  if (OnCaptureThread()) return -1;
  // Both blocks are copied here: the caller's live only during the call.
  const int32_t id = device != nullptr ? device->id : -1;
  const CamCaptureParams copy = params != nullptr ? *params : CamCaptureParams{};

  vornic::MutexLock hold(controlLock_);
  // Ends and joins the previous capture first, so only one capture thread exists and stopFd_ is
  // replaced only while none runs.
  StopLocked();
  stopFd_ = win32::OpenWakeFd();
  if (stopFd_ < 0) {
    ReportError(CAM_ERROR_INITIAL_FAIL);
    return -1;
  }
  // Run receives the parameters and the descriptor number by value, not by reference to members.
  worker_ = std::thread(&CaptureObject::Run, this, id, copy, stopFd_);
  return 0;
}

int32_t CaptureObject::Stop() {
  if (OnCaptureThread()) {
    // From inside a sink call: the thread cannot join itself. It ends after
    // the call; the next Start or Stop from another thread joins it. The
    // descriptor stays open until that join.
    if (stopFd_ >= 0) win32::SignalWakeFd(stopFd_);
    // 1 tells the caller the stop is pending, while 0 means the thread has already been joined.
    return 1;
  }
  vornic::MutexLock hold(controlLock_);
  StopLocked();
  return 0;
}

void CaptureObject::StopLocked() {
  if (stopFd_ >= 0) win32::SignalWakeFd(stopFd_);
  // The signal comes first so that a thread blocked in ppoll or poll wakes; otherwise the join
  // could wait forever.
  if (worker_.joinable()) worker_.join();
  // Cleared after the join, because a finished thread's id may be reused by a later, unrelated
  // thread.
  captureThread_.store(std::thread::id());
  // Closed only after the join, so the thread never polls a descriptor number that has been closed
  // and reused.
  if (stopFd_ >= 0) close(stopFd_);
  stopFd_ = -1;
}

int32_t CaptureObject::Enum(CameraDevice* records, uint32_t count) {
  if (records == nullptr) return -1;
  // The number of records filled is discarded; the result is 0 whether or not any device was
  // found.
  FillDeviceRecords(ListDevices(deviceFolder_), records, count);
  return 0;
}

void CaptureObject::Run(int32_t deviceId, CamCaptureParams params, int stopFd) {
  // Stored before any sink call, so a Start or Stop made from inside a callback sees
  // OnCaptureThread as true.
  captureThread_.store(std::this_thread::get_id());
  // For example, fps 0 becomes 1 and fps 240 becomes 120. The lower bound also keeps the period
  // division in RunTestPattern away from zero.
  params.fps = std::clamp(params.fps, kMinFps, kMaxFps);
  if (params.width < 1 || params.height < 1 || params.width > kMaxSide || params.height > kMaxSide) {
    ReportError(CAM_ERROR_INITIAL_FAIL);
  } else if (deviceId == CamCapture::kTestPatternId) {
    RunTestPattern(params, stopFd);
  } else if (deviceId >= 0 && deviceId <= kMaxDeviceNumber) {
    RunDevice(deviceId, params, stopFd);
  } else {
    ReportError(CAM_ERROR_INITIAL_FAIL);
  }
}

void CaptureObject::RunTestPattern(const CamCaptureParams& params, int stopFd) {
  BgraFrame frame;
  if (!frame.Resize(params.width, params.height)) {
    ReportError(CAM_ERROR_INITIAL_FAIL);
    return;
  }
  ReportFormat(frame.width(), frame.height());
  // For example, fps 30 gives one second divided by 30, about 33.3 ms, in clock ticks.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / params.fps;
  auto next = Clock::now();
  // The counter wraps to 0 after 2^32 frames.
  for (uint32_t number = 0;; ++number) {
    DrawTestPattern(number, &frame);
    ReportFrame(frame);
    next += period;
    // After a stall, keep the rate from now on rather than catch up in a burst.
    const auto now = Clock::now();
    if (next < now) next = now;
    // Also returns when ppoll fails with anything but EINTR.
    if (WaitForStop(stopFd, next)) return;
  }
}

void CaptureObject::RunDevice(int32_t number, const CamCaptureParams& params, int stopFd) {
  V4l2Session session;
  // The path is rebuilt from the number and the object's own folder, not taken from a caller's
  // record.
  if (!session.Open(deviceFolder_ + "/video" + std::to_string(number), params.width, params.height, params.fps)) {
    ReportError(CAM_ERROR_INITIAL_FAIL);
    return;
  }
  ReportFormat(session.width(), session.height());
  for (;;) {
    switch (session.Next(stopFd)) {
      case V4l2Session::Result::kFrame:
        ReportFrame(session.frame());
        break;
      case V4l2Session::Result::kSkipped:
        break;
      case V4l2Session::Result::kStopped:
        return;
      case V4l2Session::Result::kLost:
        ReportError(CAM_ERROR_CAPTURE_LOST);
        return;
    }
  }
}

void CaptureObject::ReportFormat(int width, int height) {
  // The recursive lock lets a callback call SetSink on the same object without deadlocking.
  vornic::RecursiveMutexLock hold(sinkLock_);
  // Any values the sink writes through these pointers are not read back; 32 is the bits per BGRA
  // pixel.
  if (sink_ != nullptr) sink_->OnVideoFormat(&width, &height, 32);
}

void CaptureObject::ReportFrame(const BgraFrame& frame) {
  CamFrame record;
  record.data = frame.data();
  // Fits in 32 bits: the largest frame is 8192 x 8192 x 4 = 268435456 bytes.
  record.size = static_cast<uint32_t>(frame.size());
  vornic::RecursiveMutexLock hold(sinkLock_);
  // The pixels are overwritten by the next picture, so the data pointer is only meaningful during
  // the call.
  if (sink_ != nullptr) sink_->OnFrame(&record);
}

void CaptureObject::ReportError(int32_t code) {
  vornic::RecursiveMutexLock hold(sinkLock_);
  if (sink_ != nullptr) sink_->OnCamErrorInfo(code);
}

}  // namespace camcapture
