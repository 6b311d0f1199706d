// The interface of the camera-capture library ("CamCapture.dll", the file
// libCamCapture.so beside this library): its two exports, the capture object
// they hand out, the sink through which it reports, and the blocks passed
// across. The camera control alone loads the library and calls it.
//
// What a capture object guarantees:
// - Start copies the device record and the parameter block during the call;
//   the caller may free both as soon as it returns. A start stops the capture
//   that runs, if any, first.
// - After a start the sink hears, from the object's own capture thread, first
//   OnVideoFormat with the size of the frames that follow, then OnFrame once
//   per picture: 32-bit BGRA pixels, rows of width x 4 bytes, top row first.
//   The frame buffer is valid only during the call.
// - A device it cannot find or open is reported as OnCamErrorInfo
//   (CAM_ERROR_INITIAL_FAIL) from the capture thread, and no frame follows.
// - Stop, and SetSink, return only once no call into the previous sink is
//   running, and none follows: after Stop returns the sink may be destroyed.
//   Neither may be called from inside a sink call (Stop then only asks the
//   thread to end and returns nonzero).
// - Enum fills at most count records and leaves the others as they were.
//
// The blocks keep their field order; CamFrame holds a native pointer, so its
// size follows the pointer's (16 bytes on a 64-bit system): only our own
// capture library fills it.
#pragma once

#include <cstdint>

#include "vornic/Records.h"

// The start parameters; zero-filled before the fields are set. 16 bytes.
struct CamCaptureParams {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;           // frames per second
  int32_t bitsPerPixel = 0;  // frames are always delivered as 32-bit BGRA
};
static_assert(sizeof(CamCaptureParams) == 16, "CamCaptureParams is 16 bytes");

// One captured picture, valid during OnFrame only.
struct CamFrame {
  const uint8_t* data = nullptr;  // the pixels
  uint32_t size = 0;              // byte size of the data
};

// Error codes of OnCamErrorInfo.
enum ECamError : int32_t {
  CAM_ERROR_INITIAL_FAIL = 0,  // the device is unknown or could not be opened and set up
  CAM_ERROR_CAPTURE_LOST = 1,  // a running capture ended (device gone, read failed)
};

// Implemented by the library's user, called on the capture thread. Each
// operation returns 0.
class ICamCaptureSink {
 public:
  // 0: the size of the frames that follow; bitsPerPixel is always 32.
  virtual int32_t OnVideoFormat(const int32_t* width, const int32_t* height, int32_t bitsPerPixel) = 0;
  // 1
  virtual int32_t OnFrame(const CamFrame* frame) = 0;
  // 2: an ECamError.
  virtual int32_t OnCamErrorInfo(int32_t code) = 0;
  // 3: not sent by this library.
  virtual int32_t OnCamNotify(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;
  // 4
  virtual ~ICamCaptureSink() = default;
};

// The capture object. Made by CreateCamCapture, destroyed only by
// DestroyCamCapture. Results are 0 for success.
class ICamCapture {
 public:
  // 0: the sink of the next start (null: reports are dropped).
  virtual int32_t SetSink(ICamCaptureSink* sink) = 0;
  // 1: starts capturing; see the guarantees above.
  virtual int32_t Start(const CameraDevice* device, const CamCaptureParams* params) = 0;
  // 2: stops capturing and joins the capture thread.
  virtual int32_t Stop() = 0;
  // 3: the cameras, the test pattern last; records it does not fill keep
  // what they held (id -1 in fresh records).
  virtual int32_t Enum(CameraDevice* records, uint32_t count) = 0;

 protected:
  ~ICamCapture() = default;
};

namespace CamCapture {

// ---- exports of the library (extern "C", looked up by these names) --------
typedef ICamCapture* (*PFN_CreateCamCapture)();
typedef void (*PFN_DestroyCamCapture)(ICamCapture* capture);

inline constexpr char kExportCreateCamCapture[] = "CreateCamCapture";
inline constexpr char kExportDestroyCamCapture[] = "DestroyCamCapture";

// The module name, under the platform's module-name rule.
inline constexpr char16_t kModuleName[] = u"CamCapture.dll";

// The test-pattern camera, always listed after the real ones.
inline constexpr int32_t kTestPatternId = 256;  // above every video device number (0 to 255)
inline constexpr char16_t kTestPatternName[] = u"Test pattern";
inline constexpr char16_t kTestPatternPath[] = u"test://pattern";

}  // namespace CamCapture
