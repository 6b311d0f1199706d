// Video4Linux2 capture devices: listing, the choice of pixel format and size,
// and one open capture session with memory-mapped buffers.
//
// Only character devices named video<N> (N from 0 to 255) in the given folder
// are considered, and only those that capture video by streaming in YUYV or
// MJPEG. A device's record holds N as its id; starting a camera opens the
// device by that number, never by a path from outside.
//
// Not guaranteed: a session is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camcapture/FrameConvert.h"

struct CameraDevice;

namespace camcapture {

inline constexpr int kMaxDeviceNumber = 255;

struct DeviceInfo {
  int number = -1;   // N of video<N>
  std::string card;  // the driver's card name, UTF-8
  std::string path;  // folder + "/video<N>"
};

// The usable capture devices in folder (normally "/dev"), by number.
std::vector<DeviceInfo> ListDevices(const std::string& folder);

// Fills records with the devices and then the test-pattern camera, up to
// count; records past those filled are not touched. Texts are cut to 511
// UTF-16 units. Returns the number filled.
uint32_t FillDeviceRecords(const std::vector<DeviceInfo>& devices, CameraDevice* records, uint32_t count);

// One size range a device offers for a pixel format (a discrete size has
// min == max).
struct SizeOption {
  uint32_t pixelFormat = 0;  // V4L2 four-character code
  uint32_t minWidth = 0, maxWidth = 0, stepWidth = 1;
  uint32_t minHeight = 0, maxHeight = 0, stepHeight = 1;
};

struct SizeChoice {
  uint32_t pixelFormat = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The offered size nearest to width x height (least sum of the two
// differences); on a tie YUYV before MJPEG, then the larger size. Options
// of other pixel formats are ignored. False when none is usable.
bool ChooseSize(const std::vector<SizeOption>& options, int width, int height, SizeChoice* choice);

// One capture session on an opened device.
class V4l2Session {
 public:
  enum class Result { kFrame, kSkipped, kStopped, kLost };

  V4l2Session() = default;
  ~V4l2Session();
  V4l2Session(const V4l2Session&) = delete;
  V4l2Session& operator=(const V4l2Session&) = delete;

  // Opens the device, sets the format nearest to the request and the nearest
  // rate it offers, maps its buffers and starts streaming. False on any
  // failure, with everything released.
  bool Open(const std::string& path, int width, int height, int fps);
  int width() const { return frame_.width(); }
  int height() const { return frame_.height(); }

  // Waits for the next frame, or for stopFd to become readable. kFrame: the
  // converted picture is in frame(); kSkipped: a damaged frame was dropped;
  // kStopped: stopFd was signalled; kLost: the device failed.
  Result Next(int stopFd);
  const BgraFrame& frame() const { return frame_; }

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };
  bool Setup(int width, int height, int fps);
  void Close();

  int fd_ = -1;
  bool streaming_ = false;
  uint32_t pixelFormat_ = 0;
  size_t stride_ = 0;
  std::vector<Buffer> buffers_;
  BgraFrame frame_;
  YuyvConverter yuyv_;
  MjpegDecoder mjpeg_;
};

}  // namespace camcapture
