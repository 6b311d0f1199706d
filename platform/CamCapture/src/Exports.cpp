// The two exports of libCamCapture.so.
#include "CamCapture/ICamCapture.h"
#include "camcapture/CaptureObject.h"

#define CAMCAPTURE_EXPORT extern "C" __attribute__((visibility("default")))

CAMCAPTURE_EXPORT ICamCapture* CreateCamCapture() {
  return new (std::nothrow) camcapture::CaptureObject("/dev");
}

CAMCAPTURE_EXPORT void DestroyCamCapture(ICamCapture* capture) {
  // Stops and joins the capture thread before the object goes.
  delete static_cast<camcapture::CaptureObject*>(capture);
}
