/*
 * Connects the capture library to the owner. Either constructor gets the create and destroy
 * exports, loaded from the library's folder or passed in, and Create makes one capture object for
 * the host-thread operations to drive. The capture thread calls back through the sink:
 * OnVideoFormat stores the size under m_lock, and OnFrame reads it under the same lock to accept
 * only frames of matching byte count. The destructor stops the object before destroying it.
 */
#include "Control/CameraControl/CameraControl.h"

#include <cstdint>
#include <memory>
#include <new>

#include "Util/LogHelper.h"
#include "Util/PathUtil.h"
#include "uzo/FileSystem.h"
#include "win32/ThreadSafety.h"

CCameraControl::CCameraControl(ICameraControlEvent* owner) : m_pOwner(owner) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);  // binds the control to the host's thread
  InitializeCriticalSection(&m_lock);
  // Only the library's own folder is tried; without it nothing is loaded.
  CUzoStringW folder = GetLibraryDir();
  if (folder.IsEmpty()) return;
  CUzoStringW path = folder + u"/" + CamCapture::kModuleName;
  HMODULE module = LoadLibraryW(Util::FS::ConvertToPureFile(path));
  if (module == nullptr) return;
  // A missing export yields a null pointer. A null create leaves no capture object; a null destroy
  // leaves one that is only stopped at the end.
  Create(reinterpret_cast<CamCapture::PFN_CreateCamCapture>(
             GetProcAddress(module, CamCapture::kExportCreateCamCapture)),
         reinterpret_cast<CamCapture::PFN_DestroyCamCapture>(
             GetProcAddress(module, CamCapture::kExportDestroyCamCapture)));
}

CCameraControl::CCameraControl(ICameraControlEvent* owner, CamCapture::PFN_CreateCamCapture create,
                               CamCapture::PFN_DestroyCamCapture destroy)
    : m_pOwner(owner) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);  // binds the control to the host's thread
  InitializeCriticalSection(&m_lock);
  Create(create, destroy);
}

void CCameraControl::Create(CamCapture::PFN_CreateCamCapture create, CamCapture::PFN_DestroyCamCapture destroy) {
  m_pfnCreate = create;
  m_pfnDestroy = destroy;
  // m_pCapture stays null when create is null or returns null, and every operation then returns
  // early.
  if (m_pfnCreate != nullptr) m_pCapture = m_pfnCreate();
}

CCameraControl::~CCameraControl() {
  if (m_pCapture != nullptr) {
    m_pCapture->Stop();
    // Without the export the object is only stopped: nothing else may free it.
    if (m_pfnDestroy != nullptr) m_pfnDestroy(m_pCapture);
    m_pCapture = nullptr;
  }
  m_pfnCreate = nullptr;
  m_pfnDestroy = nullptr;
  DeleteCriticalSection(&m_lock);
}

void CCameraControl::StartCamera(const CameraDevice* device, int width, int height, int fps, int bitsPerPixel) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u"CCameraControl::StartCapture %u", reinterpret_cast<uintptr_t>(m_pCapture));
  if (m_pCapture == nullptr) return;
  if (device == nullptr) {
    LOG_ASSERT(u"CCameraControl::StartCamera device is NULL.");
    return;
  }
  // The sink is set on every start, before Start, so the format and frame calls of this run reach
  // this control.
  m_pCapture->SetSink(this);

  // Assignment reads each text only within its array and cuts it to 511
  // units plus the terminator.
  CameraDevice copy;
  copy = *device;
  CamCaptureParams params;
  params.width = width;
  params.height = height;
  params.fps = fps;
  params.bitsPerPixel = bitsPerPixel;
  m_pCapture->Start(&copy, &params);
}

void CCameraControl::StopCamera() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (m_pCapture != nullptr) m_pCapture->Stop();
}

void CCameraControl::GetCameraList(CameraDevice* items, uint32_t count) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (m_pCapture == nullptr) return;
  if (items == nullptr) {
    LOG_ASSERT(u"CCameraControl::GetCameraList items is NULL.");
    return;
  }
  if (count > kMaxListCount) count = kMaxListCount;

  // Fresh records: id -1 and empty texts.
  std::unique_ptr<CameraDevice[]> records(new (std::nothrow) CameraDevice[count]);
  if (!records) return;
  // Any nonzero result leaves the host's array untouched. On success, records are copied in order
  // until the first whose id is still -1, the value a record keeps when the library did not fill
  // it.
  if (m_pCapture->Enum(records.get(), count) != 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (records[i].id == -1) break;
    items[i] = records[i];
  }
}

int32_t CCameraControl::OnVideoFormat(const int32_t* width, const int32_t* height, int32_t bitsPerPixel) {
  if (width == nullptr || height == nullptr) return 0;
  const int32_t w = *width;
  const int32_t h = *height;
  // The byte count of a frame must be a 32-bit frame size, and the stride
  // width x 4 an int.
  if (w <= 0 || h <= 0 || w > INT32_MAX / 4) return 0;
  // Example: 1920 x 1080 x 4 = 8,294,400 bytes is stored. 40000 x 30000 x 4 = 4,800,000,000
  // exceeds UINT32_MAX, so it is ignored and the previous size stays.
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > UINT32_MAX) return 0;
  vornic::CriticalSectionLock hold(m_lock);
  m_nWidth = w;
  m_nHeight = h;
  return 0;
}

int32_t CCameraControl::OnFrame(const CamFrame* frame) {
  if (frame == nullptr || frame->data == nullptr) return 0;
  int32_t width = 0, height = 0;
  {
    vornic::CriticalSectionLock hold(m_lock);
    width = m_nWidth;
    height = m_nHeight;
  }
  // Before any announcement, width and height are 0, so expected is 0 and only a frame of size 0
  // would be passed on, with width and height 0.
  const uint64_t expected = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  if (expected == frame->size && m_pOwner != nullptr) {
    // width * 4 stays within int because OnVideoFormat stores no width above INT32_MAX / 4.
    m_pOwner->OnCameraFrame(frame->data, width, height, width * 4);
  }
  return 0;
}

int32_t CCameraControl::OnCamErrorInfo(int32_t code) {
  // Other codes are ignored, and every sink call returns 0 whatever it did.
  if (code == CAM_ERROR_INITIAL_FAIL) LOG_POINT(u"CCameraControl::OnCamErrorInfo CAM_ERROR_INITIAL_FAIL");
  return 0;
}

int32_t CCameraControl::OnCamNotify(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
