#include "Control/GameLiveEngine/GameLiveEngineControl.h"

#include <algorithm>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "AppBase/GameRoomTypes.h"
#include "AppBase/MsgWnd.h"
#include "BaseInfo/BaseInfo.h"
#include "Util/DebugFrame.h"
#include "Util/LogHelper.h"
#include "Util/PathUtil.h"
#include "uzo/Convert.h"
#include "vornic/Records.h"

namespace vornic {
namespace media_engine {

// The test overrides (see GameLiveEngineControl.h).
struct TestOverrides {
  bool engineOverridden = false;
  MediaEngine::PFN_CreateMediaEngine create = nullptr;
  MediaEngine::PFN_DestroyMediaEngine destroy = nullptr;
  bool scalerMissing = false;
};

TestOverrides& Overrides() {
  static TestOverrides overrides;
  return overrides;
}

// Entered on construction, left on destruction.
class CritSecLock {
 public:
  explicit CritSecLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
  ~CritSecLock() { LeaveCriticalSection(m_cs); }
  CritSecLock(const CritSecLock&) = delete;
  CritSecLock& operator=(const CritSecLock&) = delete;

 private:
  CRITICAL_SECTION* m_cs;
};

uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Copies at most size bytes of text, without a terminator.
void CopyBytes(uint8_t* to, size_t size, const std::string& text) {
  memcpy(to, text.data(), std::min(size, text.size()));
}

// A setting of at most chars characters (a longer one is cut): the read
// gets a buffer of chars + 1, for the terminator.
CUzoStringW ReadSetting(const char16_t* section, const char16_t* key, const char16_t* fallback, DWORD chars) {
  std::vector<char16_t> buffer(chars + 1, 0);
  GetPrivateProfileStringW(section, key, fallback, buffer.data(), chars + 1, GetSettingsFilePath());
  return CUzoStringW(buffer.data());
}

// The frame counters of the two paths (frames pushed directly, frames
// pushed through the canvas), one pair each, shared by the process.
struct FrameCounters {
  std::mutex lock;
  uint32_t directDump = 0, directLog = 0, canvasDump = 0, canvasLog = 0;
};

FrameCounters& Counters() {
  static FrameCounters counters;
  return counters;
}

// Steps a counter: true on the 1st, 301st, 601st ... step.
bool StepCounter(uint32_t& counter) {
  if (counter == 300) counter = 0;
  return counter++ == 0;
}

// Steps one path's pair; tells which of them fired.
void StepPath(bool direct, bool* dump, bool* log) {
  FrameCounters& c = Counters();
  std::lock_guard<std::mutex> hold(c.lock);
  *dump = StepCounter(direct ? c.directDump : c.canvasDump);
  *log = StepCounter(direct ? c.directLog : c.canvasLog);
}

// The scaler's slice threads when the options leave it to the machine.
uint32_t AutomaticScalerThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors < 4) return 1;
  return std::min(4u, processors / 2);
}

void KeepBuffer(void*, uint8_t*) {}

template <class F>
void Resolve(HMODULE module, const char* name, F* to) {
  *to = reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace media_engine
}  // namespace vornic

using vornic::media_engine::CritSecLock;
using vornic::media_engine::Low32;
using vornic::media_engine::Overrides;
using vornic::media_engine::Resolve;
using vornic::frame::FramePath;
using vornic::frame::FramePlan;

// ---- MediaEngineNotifyMap ---------------------------------------------------

MediaEngineNotifyMap::MediaEngineNotifyMap(GameLiveEngineControl* owner) : m_pOwner(owner) {
  InitializeCriticalSection(&m_lock);
}

MediaEngineNotifyMap::~MediaEngineNotifyMap() {
  {
    CritSecLock hold(&m_lock);
    m_handlers.clear();
    m_pEngine = nullptr;
  }
  DeleteCriticalSection(&m_lock);
}

void MediaEngineNotifyMap::SetEngine(MediaEngine::IMediaEngine* engine) {
  CritSecLock hold(&m_lock);
  m_pEngine = engine;
  if (engine != nullptr) engine->SetNotifySink(this);
}

MediaEngine::IMediaEngine* MediaEngineNotifyMap::GetEngine() {
  CritSecLock hold(&m_lock);
  return m_pEngine;
}

void MediaEngineNotifyMap::Register(int id, Handler handler) {
  CritSecLock hold(&m_lock);
  m_handlers[id] = handler;
}

void MediaEngineNotifyMap::Dispatch(int id, uint32_t p1, uint32_t, uint32_t, uint32_t) {
  CritSecLock hold(&m_lock);
  auto it = m_handlers.find(id);
  if (it != m_handlers.end() && it->second != nullptr) (m_pOwner->*(it->second))(p1);
}

// ---- GameLiveEngineControl ------------------------------------------------

GameLiveEngineControl::GameLiveEngineControl(IGameLiveEngineControlEvent* owner)
    : m_notifyMap(this), m_pOwner(owner) {
  // The media engine's results are posted from its own thread. The
  // framework's window belongs to the thread that first uses it, so it is
  // made here, on the host's thread: were the first post the media engine's,
  // every event of the library would be delivered on a thread that never
  // runs its queue.
  GetMsgWnd()->GetHwnd();
  m_anchorLiveModel.AddObserver(this);
  static const char16_t* const kEvents[] = {
      u"IEnterRoomControl_OnEnterRoomResult", u"IRecordCtrl_OnRecordStart",
      u"IAnchorLiveControl_RecFirstImg",      u"IGameMonitor_OnGameEnd",
      u"IGameRecord_OnGameRecordInit",        u"IGameMonitor_LoadingFinish",
      u"IMainFrameControl_OnLiveStatusChange", u"IVideoShareDPCtrl_OnWebShareRlt",
      u"IMainFrameControl_EnableMic"};
  for (const char16_t* type : kEvents) AddMsgHandler(type);
  // Every thread of the process may run on every online processor (as far
  // as the process's cgroup allows), whatever narrower mask the host set.
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  SetProcessAffinityMask(GetCurrentProcess(), system.dwActiveProcessorMask);
  InitFfmpegFun();
  InitMediaEngineFun();
}

GameLiveEngineControl::~GameLiveEngineControl() {
  FreePictures();
  std::vector<uint8_t>().swap(m_canvas);
  LOG_DEBUG(u"AnchorLiveControl::~AnchorLiveControl");
  m_anchorLiveModel.RemoveObserver(this);
}

void GameLiveEngineControl::FreeScalerLocked() {
  for (SwsContext** context : {&m_pSwsContext, &m_pSwsSpare}) {
    if (*context != nullptr && m_ffmpeg.sws_freeContext != nullptr) m_ffmpeg.sws_freeContext(*context);
    *context = nullptr;
  }
  m_uSrcWidth = m_uSrcHeight = m_uDstWidth = m_uDstHeight = 0;
}

void GameLiveEngineControl::FreePictures() {
  FreeScalerLocked();
  if (m_pSrcFrame != nullptr) m_ffmpeg.av_frame_free(&m_pSrcFrame);
  if (m_pDstFrame != nullptr) m_ffmpeg.av_frame_free(&m_pDstFrame);
  if (m_pViewBuffer != nullptr) m_ffmpeg.av_buffer_unref(&m_pViewBuffer);
  if (m_scaledPicture.data[0] != nullptr && m_ffmpeg.av_freep != nullptr) m_ffmpeg.av_freep(&m_scaledPicture.data[0]);
  m_scaledPicture = ScalerPicture();
  m_srcPicture = ScalerPicture();  // it only ever pointed into a caller's frame
}

void GameLiveEngineControl::InitFfmpegFun() {
  HMODULE scaler = nullptr;
  HMODULE util = nullptr;
  if (!Overrides().scalerMissing) {
    scaler = LoadLibraryW(kScalerLibrary);
    util = LoadLibraryW(kUtilLibrary);
  }
  if (scaler != nullptr) {
    m_ffmpeg.sws_getContext =
        reinterpret_cast<ScalerFunctions::GetContext>(GetProcAddress(scaler, "sws_getContext"));
    m_ffmpeg.sws_freeContext =
        reinterpret_cast<ScalerFunctions::FreeContext>(GetProcAddress(scaler, "sws_freeContext"));
    m_ffmpeg.sws_scale = reinterpret_cast<ScalerFunctions::Scale>(GetProcAddress(scaler, "sws_scale"));
  }
  if (util != nullptr) {
    m_ffmpeg.av_image_fill_arrays =
        reinterpret_cast<ScalerFunctions::ImageFillArrays>(GetProcAddress(util, "av_image_fill_arrays"));
    m_ffmpeg.av_image_alloc = reinterpret_cast<ScalerFunctions::ImageAlloc>(GetProcAddress(util, "av_image_alloc"));
    m_ffmpeg.av_freep = reinterpret_cast<ScalerFunctions::Freep>(GetProcAddress(util, "av_freep"));
    Resolve(util, "av_opt_set_int", &m_ffmpeg.av_opt_set_int);
    Resolve(util, "av_frame_alloc", &m_ffmpeg.av_frame_alloc);
    Resolve(util, "av_frame_free", &m_ffmpeg.av_frame_free);
    Resolve(util, "av_buffer_create", &m_ffmpeg.av_buffer_create);
    Resolve(util, "av_buffer_unref", &m_ffmpeg.av_buffer_unref);
  }
  if (scaler != nullptr) {
    Resolve(scaler, "sws_alloc_context", &m_ffmpeg.sws_alloc_context);
    Resolve(scaler, "sws_init_context", &m_ffmpeg.sws_init_context);
    Resolve(scaler, "sws_scale_frame", &m_ffmpeg.sws_scale_frame);
  }
  LOG_POINT(u"AnchorLiveControlInHall::InitFfmpegFun %u %u %u %u %u %u %u %u %s", Low32(util),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.sws_getContext)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.sws_freeContext)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.sws_scale)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.av_image_fill_arrays)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.av_image_alloc)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.av_freep)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.av_freep)), kUtilLibrary);
}

void GameLiveEngineControl::InitMediaEngineFun() {
  HMODULE module = nullptr;
  if (Overrides().engineOverridden) {
    m_pfnCreateMediaEngine = Overrides().create;
    m_pfnDestroyMediaEngine = Overrides().destroy;
  } else {
    const CUzoStringW path = GetLibraryDir() + u"/" + MediaEngine::kModuleName;
    module = LoadLibraryW(path);
    if (module != nullptr) {
      m_pfnCreateMediaEngine = reinterpret_cast<MediaEngine::PFN_CreateMediaEngine>(
          GetProcAddress(module, MediaEngine::kExportCreateMediaEngine));
      m_pfnDestroyMediaEngine = reinterpret_cast<MediaEngine::PFN_DestroyMediaEngine>(
          GetProcAddress(module, MediaEngine::kExportDestroyMediaEngine));
    }
  }
  LOG_POINT(u"AnchorLiveControlInHall::InitMediaEngineFun %u %u %u", Low32(module),
            Low32(reinterpret_cast<const void*>(m_pfnCreateMediaEngine)),
            Low32(reinterpret_cast<const void*>(m_pfnDestroyMediaEngine)));
}

void GameLiveEngineControl::OpenVideoAuthReq(uint64_t uin, uint32_t gameid) {
  m_anchorLiveModel.OpenVideoAuthReq(uin, gameid);
}

void GameLiveEngineControl::CreateMEngine() {
  std::lock_guard<std::mutex> hold(m_frameLock);
  LOG_POINT(u"AnchorLiveControl::CreateMEngine");
  if (m_pfnCreateMediaEngine != nullptr) m_pMediaEngine = m_pfnCreateMediaEngine();
  LOG_POINT(u"AnchorLiveControl::CreateMEngine:m_pMediaEngine:%u", Low32(m_pMediaEngine));
  if (m_pMediaEngine == nullptr) {
    ::vornic::log::Assert(VORNIC_FILE_W, __LINE__, VORNIC_FUNCTION_W, u"_T(\"CreateMediaEngine failed!\")");
  }
  m_notifyMap.SetEngine(m_pMediaEngine);
  m_notifyMap.Register(MediaEngine::kNotifyStartResult, &GameLiveEngineControl::OnStartReqReturn);
  m_notifyMap.Register(MediaEngine::kNotifyStopResult, &GameLiveEngineControl::OnStopReqReturn);
  m_notifyMap.Register(MediaEngine::kNotifyOutputFailed, &GameLiveEngineControl::OnNotify7);
  if (m_pMediaEngine != nullptr) {
    m_pMediaEngine->SetNotifySink(&m_notifyMap);
    m_pMediaEngine->SetDataSink(this, 1);
  }
}

namespace {

// Posts a start or stop result: (1, empty text) for 0, else (0, failure text).
template <class Event>
void PostLiveResult(IMsgHandler* poster, uint32_t result, const char16_t* failureText) {
  auto* event = new Event();
  event->nResult = result == 0 ? 1 : 0;
  if (result != 0) event->strMsg = failureText;
  poster->PostMessage(event);
}

}  // namespace

void GameLiveEngineControl::OnStartReqReturn(uint32_t result) {
  PostLiveResult<IAnchorLiveControl_OnOpenLiveResult>(this, result, u"开启媒体引擎失败!");
  if (result == 0) {
    LOG_POINT(u"开启媒体引擎成功");
  } else {
    LOG_POINT(u"开启媒体引擎失败");
  }
}

void GameLiveEngineControl::OnStopReqReturn(uint32_t result) {
  PostLiveResult<IAnchorLiveControl_OnStopLiveResult>(this, result, u"停止媒体引擎失败!");
  if (result == 0) {
    LOG_POINT(u"停止媒体引擎成功！");
  } else {
    LOG_POINT(u"停止媒体引擎失败！");
  }
}

void GameLiveEngineControl::OnNotify7(uint32_t) { ++m_uNotify7Count; }

void GameLiveEngineControl::StartEngine(uint32_t roomId) {
  LOG_POINT(u"AnchorLiveControl::StartEngine m_dwCurRoomID(%u)", roomId);
  MediaEngine::MediaEngineStartParams block;
  memset(&block, 0, sizeof(block));
  const UserInfo* user = GetBaseInfo()->GetUserInfo();
  block.roomId = roomId;
  block.userIdLow = static_cast<uint32_t>(user->userId);
  block.kind = MediaEngine::kStartKind;
  block.gameId = user->gameId;
  const CUzoStringW authPath = vornic::media_engine::ReadSetting(u"AuthInfo", u"Path", u"", 259);
  vornic::media_engine::CopyBytes(block.authPath, sizeof(block.authPath),
                                  Util::Convert::Utf8FromWS(authPath).str());
  const CUzoStringW proxyHost = vornic::media_engine::ReadSetting(u"MediaEngine", u"ProxyHost", u"127.0.0.1", 1024);
  vornic::media_engine::CopyBytes(block.proxyHost, sizeof(block.proxyHost),
                                  Util::Convert::Utf8FromWS(proxyHost).str());
  block.ports[0] = 9201;
  block.ports[1] = 9202;
  block.ports[2] = 9203;
  block.version = MediaEngine::kStartVersion;
  char16_t audioEngine[1024] = {};
  const CUzoStringW audioName = GetLibraryDir() + u"/Ondry_Brisp.dll";
  const DWORD needed = Win32ModuleFileName(audioName, audioEngine, 1024);
  if (needed >= 1024) {
    // Too long for the field: cut and terminated.
    std::vector<char16_t> full(needed + 1, 0);
    Win32ModuleFileName(audioName, full.data(), needed + 1);
    vornic::detail::CopyTerminatedText(block.audioEngine, full.data());
  } else {
    vornic::detail::CopyTerminatedText(block.audioEngine, audioEngine);
  }
  LOG_DEBUG(u"AnchorLiveControl::StartEngine %s", authPath);
  if (m_pMediaEngine != nullptr) {
    m_pMediaEngine->Start(&block);
    m_uStarted = 1;
    UpdateST();
  }
}

void GameLiveEngineControl::UpdateST() {
  LOG_POINT(u"GameLiveEngineControl::UpdateST %u", m_uStarted);
  if (m_uStarted == 1 && m_pMediaEngine != nullptr) {
    const SSOTicketInfo* sso = GetBaseInfo()->GetSSOTicketInfo();
    const uint8_t* ticket = sso->ticketA.GetData();
    uint32_t length = sso->ticketA.GetSize();
    if (ticket == nullptr) length = 0;
    m_pMediaEngine->Control(MediaEngine::kControlSetTicket, ticket, &length, nullptr, nullptr, nullptr);
  }
}

void GameLiveEngineControl::StopEngine() {
  std::lock_guard<std::mutex> hold(m_frameLock);
  if (m_pMediaEngine == nullptr) return;
  m_pMediaEngine->Stop();
  m_uStarted = 0;
}

void GameLiveEngineControl::StopMux() {
  std::lock_guard<std::mutex> hold(m_frameLock);
  if (m_pMediaEngine != nullptr) m_pMediaEngine->StopMux();
}

void GameLiveEngineControl::StartMux(uint32_t fps, uint32_t kbps, uint32_t width, uint32_t height,
                                     const char16_t* gameFolder) {
  LOG_POINT(u"AnchorLiveControl::StartMux m_uVideoFps(%u) 码率 %u %u %u", fps, kbps, width, height);
  // Held until the engine has the new size too, so that no frame of the new
  // size reaches the engine before its mux does.
  std::lock_guard<std::mutex> hold(m_frameLock);
  {
    if (m_ffmpeg.av_image_alloc != nullptr && (width != m_uMuxWidth || height != m_uMuxHeight)) {
      if (m_scaledPicture.data[0] != nullptr && m_ffmpeg.av_freep != nullptr) {
        m_ffmpeg.av_freep(&m_scaledPicture.data[0]);
      }
      m_scaledPicture = ScalerPicture();
      if (m_ffmpeg.av_image_alloc(m_scaledPicture.data, m_scaledPicture.linesize, static_cast<int>(width),
                                  static_cast<int>(height), AV_PIX_FMT_BGRA, 1) < 0) {
        m_scaledPicture = ScalerPicture();
      } else {
        ++m_uScaledAllocations;
      }
    }
    // A canvas kept for another mux size has its rows elsewhere.
    if (width != m_uMuxWidth || height != m_uMuxHeight) m_bBandsKnown = false;
    m_uMuxWidth = width;
    m_uMuxHeight = height;
  }
  if (m_pMediaEngine == nullptr) return;
  MediaEngine::MuxAudioParams audio;
  memset(&audio, 0, sizeof(audio));
  audio.kind = 2;
  audio.sampleRate = m_uAudioSampleRate;
  audio.bitRate = m_uAudioBitrate * 1000;
  audio.tag = 43960;
  audio.micOn = 0;
  vornic::detail::CopyTerminatedText(audio.gameFolder, gameFolder);
  MediaEngine::MuxVideoParams video = {2, 1, width, height, fps, kbps * 1000};
  LOG_POINT(u"游戏目录 Mic(%u) %s", 0u, gameFolder);
  m_pMediaEngine->StartMux(&audio, &video);
  m_pMediaEngine->EnableMic(0);
}

void GameLiveEngineControl::EnableMic(uint32_t flag) {
  if (m_pMediaEngine != nullptr) m_pMediaEngine->EnableMic(flag == 1 ? 1 : 0);
}

void GameLiveEngineControl::GetDeviceList(DeviceList* out) {
  if (m_pMediaEngine == nullptr || out == nullptr) return;
  uint32_t count = 0;
  m_pMediaEngine->GetDeviceCount(&count);
  if (count == 0) return;
  count = std::min(count, kMaxDevices);
  out->count = count;
  for (uint32_t i = 0; i < count; ++i) m_pMediaEngine->GetDeviceName(i, out->names[i]);
}

void GameLiveEngineControl::DestroyMEngine() {
  LOG_POINT(u"AnchorLiveControlInHall::DestroyMEngine");
  // Taken from the frame path first: a frame arriving from now on finds no
  // engine. The engine is stopped outside the lock, so that a sink call
  // that leads back to the control cannot wait on it while Release joins
  // the engine's thread.
  MediaEngine::IMediaEngine* engine = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_frameLock);
    engine = m_pMediaEngine;
    m_pMediaEngine = nullptr;
  }
  if (engine == nullptr) return;
  engine->StopMux();
  engine->Stop();
  engine->Release();
  // Nothing calls back after Release; the map forgets the engine before it
  // is freed.
  m_notifyMap.SetEngine(nullptr);
  if (m_pfnDestroyMediaEngine != nullptr) m_pfnDestroyMediaEngine(engine);
}

// ---- frame path -------------------------------------------------------------

void GameLiveEngineControl::SendRawData(const BYTE* data, uint32_t width, uint32_t height, uint32_t stride) {
  std::lock_guard<std::mutex> hold(m_frameLock);
  if (m_pMediaEngine == nullptr || data == nullptr) return;
  if (m_uMuxWidth == 0 || m_uMuxHeight == 0) return;  // no mux yet: nothing to fit the frame to
  const FramePlan plan = vornic::frame::PlanFrame(width, height, stride, m_uMuxWidth, m_uMuxHeight);
  if (plan.path == FramePath::kDrop) {
    NoteDroppedLocked(width, height, stride);
    return;
  }
  bool dump = false, log = false;
  if (plan.path == FramePath::kDirect) {
    int64_t timestamp = -1;
    m_pMediaEngine->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &timestamp);
    const uint32_t bytes = stride * height;
    m_pMediaEngine->PushVideoFrame(data, bytes, bytes, &timestamp);
    vornic::media_engine::StepPath(true, &dump, &log);
    if (dump) SaveDebugFrame(data, width, height, stride, 6);
    if (log) LOG_DEBUG(u"SendRawData %u %u %u", width, height, stride);
    return;
  }
  const size_t needed = static_cast<size_t>(m_uMuxWidth) * m_uMuxHeight * 4;
  if (m_canvas.size() < needed) {
    std::vector<uint8_t>().swap(m_canvas);
    m_canvas.assign(needed, 0);
    m_bandsPlan = FramePlan();  // all of it zero
    m_bBandsKnown = true;
  }
  if (!ScaleFrame(data, width, height, stride, plan)) return;
  int64_t timestamp = -1;
  m_pMediaEngine->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &timestamp);
  const uint32_t bytes = static_cast<uint32_t>(needed);
  m_pMediaEngine->PushVideoFrame(m_canvas.data(), bytes, bytes, &timestamp);
  vornic::media_engine::StepPath(false, &dump, &log);
  if (dump) SaveDebugFrame(m_canvas.data(), m_uMuxWidth, m_uMuxHeight, m_uMuxWidth * 4, 5);
  if (log) LOG_DEBUG(u"SendRawData %u %u %u", width, height, stride);
}

void GameLiveEngineControl::NoteDroppedLocked(uint32_t width, uint32_t height, uint32_t stride) {
  if (width == m_uDroppedWidth && height == m_uDroppedHeight && stride == m_uDroppedStride) return;
  m_uDroppedWidth = width;
  m_uDroppedHeight = height;
  m_uDroppedStride = stride;
  LOG_POINT(u"SendRawData dropped frames of %u x %u, stride %u, for mux %u x %u", width, height, stride,
            m_uMuxWidth, m_uMuxHeight);
}

bool GameLiveEngineControl::ScaleFrame(const BYTE* data, uint32_t w, uint32_t h, uint32_t stride,
                                       const FramePlan& plan) {
  const uint32_t W = m_uMuxWidth, H = m_uMuxHeight;
  uint8_t* canvas = m_canvas.data();
  // Without the scaler the canvas is pushed as it is (black).
  if (m_ffmpeg.sws_getContext == nullptr || m_ffmpeg.sws_freeContext == nullptr || m_ffmpeg.sws_scale == nullptr ||
      m_ffmpeg.av_image_fill_arrays == nullptr) {
    return true;
  }
  if (plan.path == FramePath::kCentre) {
    ClearBandsLocked(plan);
    vornic::frame::CopyIntoCanvas(canvas, W, plan, data, stride);
    return true;
  }
  if (!MakeScalerLocked(w, h, plan.width, plan.height)) return false;
  if (m_ffmpeg.av_image_fill_arrays(m_srcPicture.data, m_srcPicture.linesize, data, AV_PIX_FMT_BGRA,
                                    static_cast<int>(w), static_cast<int>(h), 1) < 0) {
    return false;
  }
  m_srcPicture.linesize[0] = static_cast<int>(stride);
  if (m_scalerOptions.twoStep) {
    // Scaled picture first, then the rows into a cleared canvas.
    memset(canvas, 0, static_cast<size_t>(W) * H * 4);
    m_bandsPlan = FramePlan();
    m_bBandsKnown = true;
    if (m_scaledPicture.data[0] == nullptr) return true;  // no scaled picture: a black canvas
    m_bandsPlan = plan;
    ScalerTrial trial(this);
    m_ffmpeg.sws_scale(trial.Context(), m_srcPicture.data, m_srcPicture.linesize, 0, static_cast<int>(h),
                       m_scaledPicture.data, m_scaledPicture.linesize);
    uint8_t* const rows = m_scaledPicture.data[0];
    const size_t rowBytes = static_cast<size_t>(plan.width) * 4;
    for (uint32_t r = 0; r < plan.height; ++r) {
      memcpy(canvas + (static_cast<size_t>(plan.top + r) * W + plan.left) * 4,
             rows + static_cast<size_t>(m_scaledPicture.linesize[0]) * r, rowBytes);
    }
    return true;
  }
  ClearBandsLocked(plan);
  uint8_t* const at = canvas + (static_cast<size_t>(plan.top) * W + plan.left) * 4;
  const int canvasStride = static_cast<int>(W * 4);
  if (m_uScalerThreads > 1) {
    // Views of the frame and of the content rectangle; the scaler's own
    // references to them are dropped before sws_scale_frame returns.
    m_pSrcFrame->data[0] = const_cast<uint8_t*>(data);
    m_pSrcFrame->linesize[0] = static_cast<int>(stride);
    m_pSrcFrame->width = static_cast<int>(w);
    m_pSrcFrame->height = static_cast<int>(h);
    m_pSrcFrame->format = AV_PIX_FMT_BGRA;
    m_pSrcFrame->buf[0] = m_pViewBuffer;
    m_pDstFrame->data[0] = at;
    m_pDstFrame->linesize[0] = canvasStride;
    m_pDstFrame->width = static_cast<int>(plan.width);
    m_pDstFrame->height = static_cast<int>(plan.height);
    m_pDstFrame->format = AV_PIX_FMT_BGRA;
    m_pDstFrame->buf[0] = m_pViewBuffer;
    ScalerTrial trial(this);
    const int result = m_ffmpeg.sws_scale_frame(trial.Context(), m_pDstFrame, m_pSrcFrame);
    m_pSrcFrame->buf[0] = nullptr;
    m_pDstFrame->buf[0] = nullptr;
    return result >= 0;
  }
  uint8_t* const dst[4] = {at, nullptr, nullptr, nullptr};
  const int dstStride[4] = {canvasStride, 0, 0, 0};
  ScalerTrial trial(this);
  m_ffmpeg.sws_scale(trial.Context(), m_srcPicture.data, m_srcPicture.linesize, 0, static_cast<int>(h), dst, dstStride);
  return true;
}

void GameLiveEngineControl::ClearBandsLocked(const FramePlan& plan) {
  if (!m_bBandsKnown || !vornic::frame::ContentWithin(m_bandsPlan, plan)) {
    vornic::frame::ClearBands(m_canvas.data(), m_uMuxWidth, m_uMuxHeight, plan);
  }
  m_bandsPlan = plan;
  m_bBandsKnown = true;
}

GameLiveEngineControl::ScalerTrial::ScalerTrial(GameLiveEngineControl* control)
    : m_pControl(control),
      m_uSide(control->m_pSwsSpare != nullptr ? control->m_uTrialFrames % 2 : 0),
      m_start(std::chrono::steady_clock::now()) {}

SwsContext* GameLiveEngineControl::ScalerTrial::Context() const {
  return m_uSide == 0 ? m_pControl->m_pSwsContext : m_pControl->m_pSwsSpare;
}

GameLiveEngineControl::ScalerTrial::~ScalerTrial() {
  GameLiveEngineControl& c = *m_pControl;
  if (c.m_pSwsSpare == nullptr) return;
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count();
  c.m_trialNs[m_uSide] = std::min(c.m_trialNs[m_uSide], ns);
  if (++c.m_uTrialFrames < kScalerTrialFrames) return;
  if (c.m_trialNs[1] < c.m_trialNs[0]) std::swap(c.m_pSwsContext, c.m_pSwsSpare);
  c.m_ffmpeg.sws_freeContext(c.m_pSwsSpare);
  c.m_pSwsSpare = nullptr;
}

bool GameLiveEngineControl::MakeScalerLocked(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
  if (m_pSwsContext != nullptr && w == m_uSrcWidth && h == m_uSrcHeight && tw == m_uDstWidth && th == m_uDstHeight) {
    return true;
  }
  FreeScalerLocked();
  uint32_t threads = m_scalerOptions.twoStep ? 1 : m_scalerOptions.threads;
  if (threads == 0) threads = vornic::media_engine::AutomaticScalerThreads();
  if (threads > 1 && !m_ffmpeg.CanThread()) threads = 1;
  if (threads > 1 && m_pViewBuffer == nullptr) {
    // One byte stands for every view: the scaler only ever references it.
    static uint8_t viewByte = 0;
    m_pViewBuffer = m_ffmpeg.av_buffer_create(&viewByte, 1, &vornic::media_engine::KeepBuffer, nullptr, 0);
    if (m_pSrcFrame == nullptr) m_pSrcFrame = m_ffmpeg.av_frame_alloc();
    if (m_pDstFrame == nullptr) m_pDstFrame = m_ffmpeg.av_frame_alloc();
  }
  if (threads > 1 && (m_pViewBuffer == nullptr || m_pSrcFrame == nullptr || m_pDstFrame == nullptr)) threads = 1;
  // With slice threads: a context set up through its options.
  auto makeThreaded = [&]() -> SwsContext* {
    SwsContext* context = m_ffmpeg.sws_alloc_context();
    const struct {
      const char* name;
      int64_t value;
    } options[] = {{"srcw", w},          {"srch", h},          {"src_format", AV_PIX_FMT_BGRA},
                   {"dstw", tw},         {"dsth", th},         {"dst_format", AV_PIX_FMT_BGRA},
                   {"sws_flags", SWS_BICUBIC}, {"threads", threads}};
    bool set = context != nullptr;
    for (const auto& option : options) {
      if (set && m_ffmpeg.av_opt_set_int(context, option.name, option.value, 0) < 0) set = false;
    }
    if (set && m_ffmpeg.sws_init_context(context, nullptr, nullptr) < 0) set = false;
    if (!set && context != nullptr) {
      m_ffmpeg.sws_freeContext(context);
      context = nullptr;
    }
    return context;
  };
  auto makePlain = [&]() -> SwsContext* {
    return m_ffmpeg.sws_getContext(static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_BGRA, static_cast<int>(tw),
                                   static_cast<int>(th), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  };
  SwsContext* context = threads > 1 ? makeThreaded() : nullptr;
  if (context == nullptr) {
    threads = 1;
    context = makePlain();
  }
  if (context == nullptr) {
    LOG_POINT(u"ScaleFrame: no scaler for %u x %u to %u x %u", w, h, tw, th);
    return false;
  }
  m_pSwsContext = context;
  // Made while the first one holds its memory, so laid out elsewhere.
  m_pSwsSpare = threads > 1 ? makeThreaded() : makePlain();
  m_uTrialFrames = 0;
  m_trialNs[0] = m_trialNs[1] = INT64_MAX;
  m_uScalerThreads = threads;
  m_uSrcWidth = w;
  m_uSrcHeight = h;
  m_uDstWidth = tw;
  m_uDstHeight = th;
  return true;
}

void GameLiveEngineControl::SetScalerOptions(const ScalerOptions& options) {
  std::lock_guard<std::mutex> hold(m_frameLock);
  m_scalerOptions = options;
  FreeScalerLocked();
}

void GameLiveEngineControl::AnchorLiveModelEvent_OnOpenVideoAuthReq(uint32_t result, uint64_t, std::string) {
  LOG_POINT(u"ABC AnchorLiveModelEvent_OnOpenVideoAuthReq ");
  if (m_pOwner != nullptr) m_pOwner->OnOpenVideoAuthReq(static_cast<int>(result));
}

void GameLiveEngineControl::OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  if (m_pOwner != nullptr) m_pOwner->OnMediaEngineData(a, b, c, d, e);
}

void GameLiveEngineControl::SetEngineLibraryForTesting(MediaEngine::PFN_CreateMediaEngine create,
                                                       MediaEngine::PFN_DestroyMediaEngine destroy) {
  Overrides().engineOverridden = true;
  Overrides().create = create;
  Overrides().destroy = destroy;
}

void GameLiveEngineControl::ResetEngineLibraryForTesting() {
  Overrides().engineOverridden = false;
  Overrides().create = nullptr;
  Overrides().destroy = nullptr;
}

void GameLiveEngineControl::SetScalerMissingForTesting(bool missing) { Overrides().scalerMissing = missing; }

void GameLiveEngineControl::ResetFrameCountersForTesting() {
  vornic::media_engine::FrameCounters& c = vornic::media_engine::Counters();
  std::lock_guard<std::mutex> hold(c.lock);
  c.directDump = c.directLog = c.canvasDump = c.canvasLog = 0;
}
