// CCameraControl: the engine's camera. It loads the camera-capture library
// ("CamCapture.dll", libCamCapture.so in the library's folder) once, makes
// one capture object, lists the cameras, starts and stops capture, and hands
// every captured picture of the announced size to its owner.
//
// Guarantees:
// - StartCamera, StopCamera and GetCameraList run on the host's thread,
//   the one that made the control (builds with thread checks stop the
//   program when one is called on another). Without a capture object
//   (library or export missing, creation failed) they do nothing beyond the
//   start log line.
// - Device records and texts from the host are read only within their
//   arrays; what reaches the capture library is a fresh record with both
//   texts cut to 511 units and terminated. At most kMaxListCount records are
//   listed per call; entries of the host's array past the last copied one,
//   and the whole array when listing fails, are left as they were.
// - The sink operations run on the capture library's thread. The announced
//   width and height are guarded by a lock; OnFrame forwards only frames of
//   exactly width x height x 4 bytes, with stride width x 4, without copying
//   and outside the lock. Announcements with a missing or non-positive size,
//   or a size whose byte count does not fit in 32 bits (or whose stride
//   does not fit an int), are ignored, so the
//   previous size stays in force; null frames and null data are dropped.
// - The destructor stops the capture object (which joins its thread), then
//   destroys it through the library's export, so no sink call runs or
//   follows once it has returned. The library is never unloaded.
//
// Not guaranteed: the owner must outlive the control; the control is not
// destroyed from inside one of its own sink calls.
#pragma once

#include <cstdint>

#include "CamCapture/ICamCapture.h"
#include "Control/ControlEvents.h"
#include "Util/OwnerThread.h"
#include "win32/ThreadAnnotations.h"
#include "win32/win32.h"

class CCameraControl : public ICamCaptureSink {
 public:
  // The most records one GetCameraList asks the capture library for.
  static constexpr uint32_t kMaxListCount = 64;

  // Loads the capture library from the library's folder and makes the
  // capture object.
  explicit CCameraControl(ICameraControlEvent* owner);
  // Makes the capture object with the given exports (either may be null).
  CCameraControl(ICameraControlEvent* owner, CamCapture::PFN_CreateCamCapture create,
                 CamCapture::PFN_DestroyCamCapture destroy);
  ~CCameraControl() override;

  CCameraControl(const CCameraControl&) = delete;
  CCameraControl& operator=(const CCameraControl&) = delete;

  void StartCamera(const CameraDevice* device, int width, int height, int fps, int bitsPerPixel);
  void StopCamera();
  void GetCameraList(CameraDevice* items, uint32_t count);

  // ICamCaptureSink, called by the capture library.
  int32_t OnVideoFormat(const int32_t* width, const int32_t* height, int32_t bitsPerPixel) override;
  int32_t OnFrame(const CamFrame* frame) override;
  int32_t OnCamErrorInfo(int32_t code) override;
  int32_t OnCamNotify(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;

 private:
  void Create(CamCapture::PFN_CreateCamCapture create, CamCapture::PFN_DestroyCamCapture destroy);

  ICamCapture* m_pCapture = nullptr;
  ICameraControlEvent* m_pOwner = nullptr;
  CamCapture::PFN_CreateCamCapture m_pfnCreate = nullptr;
  CamCapture::PFN_DestroyCamCapture m_pfnDestroy = nullptr;
  CRITICAL_SECTION m_lock;  // guards the announced size
  int32_t m_nWidth VORNIC_GUARDED_BY(m_lock) = 0;
  int32_t m_nHeight VORNIC_GUARDED_BY(m_lock) = 0;
  vornic::COwnerThread m_ownerThread;
};
