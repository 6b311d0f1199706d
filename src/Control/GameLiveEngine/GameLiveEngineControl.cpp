/*
 * Drives a media engine whose create and destroy functions are resolved at run time, either from a
 * library or from test overrides. The constructor subscribes to host events and loads FFmpeg for
 * the frame pusher. The host then calls CreateMEngine, StartEngine and StartMux, frames arrive
 * through SendRawData, and StopMux, StopEngine and DestroyMEngine wind it down. Engine
 * notifications reach MediaEngineNotifyMap, which calls the member handler registered for each id
 * under its critical section. Calls that change what frames reach the engine hold the frame
 * pusher's lock, and most calls check that they run on the owner thread.
 */
#include "Control/GameLiveEngine/GameLiveEngineControl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/MsgWnd.h"
#include "BaseInfo/BaseInfo.h"
#include "Util/LogHelper.h"
#include "Util/PathUtil.h"
#include "uzo/Convert.h"
#include "vornic/Records.h"
#include "win32/ThreadSafety.h"

namespace vornic {
namespace media_engine {

// The test overrides (see GameLiveEngineControl.h).
struct TestOverrides {
  // When set, InitMediaEngineFun takes create and destroy from here, even when they are null, and
  // loads no module.
  bool engineOverridden = false;
  MediaEngine::PFN_CreateMediaEngine create = nullptr;
  MediaEngine::PFN_DestroyMediaEngine destroy = nullptr;
};

TestOverrides& Overrides() {
  static TestOverrides overrides;
  return overrides;
}

// Copies at most size bytes of text, without a terminator.
void CopyBytes(uint8_t* to, size_t size, const std::string& text) {
  // No terminator is written. A longer text is cut at size, for example 300 bytes into 260, and
  // bytes past a shorter text keep their earlier value.
  memcpy(to, text.data(), std::min(size, text.size()));
}

// A setting of at most chars characters (a longer one is cut): the read
// gets a buffer of chars + 1, for the terminator.
CUzoStringW ReadSetting(const char16_t* section, const char16_t* key, const char16_t* fallback, DWORD chars) {
  // For chars 259 the buffer holds 260 char16_t, and the read is limited to that count.
  std::vector<char16_t> buffer(chars + 1, 0);
  GetPrivateProfileStringW(section, key, fallback, buffer.data(), chars + 1, GetSettingsFilePath());
  return CUzoStringW(buffer.data());
}

}  // namespace media_engine
}  // namespace vornic

using vornic::Low32;
using vornic::media_engine::Overrides;

// ---- MediaEngineNotifyMap ---------------------------------------------------

MediaEngineNotifyMap::MediaEngineNotifyMap(GameLiveEngineControl* owner) : m_pOwner(owner) {
  InitializeCriticalSection(&m_lock);
}

MediaEngineNotifyMap::~MediaEngineNotifyMap() {
  {
    // Handlers and engine are dropped under the lock, so a Dispatch already inside finishes before
    // the section is deleted.
    vornic::CriticalSectionLock hold(m_lock);
    m_handlers.clear();
    m_pEngine = nullptr;
  }
  DeleteCriticalSection(&m_lock);
}

void MediaEngineNotifyMap::SetEngine(MediaEngine::IMediaEngine* engine) {
  vornic::CriticalSectionLock hold(m_lock);
  m_pEngine = engine;
  // Registers the map as the engine's sink; a null engine only clears the pointer.
  if (engine != nullptr) engine->SetNotifySink(this);
}

MediaEngine::IMediaEngine* MediaEngineNotifyMap::GetEngine() {
  vornic::CriticalSectionLock hold(m_lock);
  return m_pEngine;
}

void MediaEngineNotifyMap::Register(int id, Handler handler) {
  vornic::CriticalSectionLock hold(m_lock);
  // Registering an id again replaces its handler.
  m_handlers[id] = handler;
}

void MediaEngineNotifyMap::Dispatch(int id, uint32_t p1, uint32_t, uint32_t, uint32_t) {
  vornic::CriticalSectionLock hold(m_lock);
  auto it = m_handlers.find(id);
  // Unknown ids and null handlers are ignored. Only the first parameter reaches the handler, which
  // runs while the map lock is held.
  if (it != m_handlers.end() && it->second != nullptr) (m_pOwner->*(it->second))(p1);
}

// ---- GameLiveEngineControl ------------------------------------------------

GameLiveEngineControl::GameLiveEngineControl(IGameLiveEngineControlEvent* owner)
    : m_notifyMap(this), m_pOwner(owner) {
  // Binds the control to the host's thread.
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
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
  // Subscribes to each host event type listed above.
  for (const char16_t* type : kEvents) AddMsgHandler(type);
  // Every thread of the process may run on every online processor (as far
  // as the process's cgroup allows), whatever narrower mask the host set.
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  // Uses the mask of active processors that GetSystemInfo reports.
  SetProcessAffinityMask(GetCurrentProcess(), system.dwActiveProcessorMask);
  m_framePusher.InitFfmpegFun();
  InitMediaEngineFun();
}

GameLiveEngineControl::~GameLiveEngineControl() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_DEBUG(u"AnchorLiveControl::~AnchorLiveControl");
  m_anchorLiveModel.RemoveObserver(this);
}

void GameLiveEngineControl::InitMediaEngineFun() {
  HMODULE module = nullptr;
  // The overrides are read once, here in the constructor, so they apply only to controls built
  // after they were set.
  if (Overrides().engineOverridden) {
    m_pfnCreateMediaEngine = Overrides().create;
    m_pfnDestroyMediaEngine = Overrides().destroy;
  } else {
    // If the load fails, both pointers stay null and CreateMEngine later gets no engine.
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
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  m_anchorLiveModel.OpenVideoAuthReq(uin, gameid);
}

void GameLiveEngineControl::CreateMEngine() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  // Holds the frame lock so no frame can run while the pusher's engine changes.
  vornic::ControlFirstLock hold(m_framePusher.FrameLock());
  LOG_POINT(u"AnchorLiveControl::CreateMEngine");
  if (m_pfnCreateMediaEngine != nullptr) m_pMediaEngine = m_pfnCreateMediaEngine();
  LOG_POINT(u"AnchorLiveControl::CreateMEngine:m_pMediaEngine:%u", Low32(m_pMediaEngine));
  // A null engine only raises the assert. Setup continues, and the pusher then drops every frame.
  if (m_pMediaEngine == nullptr) {
    ::vornic::log::Assert(VORNIC_FILE_W, __LINE__, VORNIC_FUNCTION_W, u"_T(\"CreateMediaEngine failed!\")");
  }
  m_notifyMap.SetEngine(m_pMediaEngine);
  m_notifyMap.Register(MediaEngine::kNotifyStartResult, &GameLiveEngineControl::OnStartReqReturn);
  m_notifyMap.Register(MediaEngine::kNotifyStopResult, &GameLiveEngineControl::OnStopReqReturn);
  m_notifyMap.Register(MediaEngine::kNotifyOutputFailed, &GameLiveEngineControl::OnOutputFailed);
  if (m_pMediaEngine != nullptr) {
    m_pMediaEngine->SetNotifySink(&m_notifyMap);
    m_pMediaEngine->SetDataSink(this, 1);
  }
  m_framePusher.SetEngineLocked(m_pMediaEngine);
}

namespace {

// Posts a start or stop result: (1, empty text) for 0, else (0, failure text).
template <class Event>
void PostLiveResult(IMsgHandler* poster, uint32_t result, const char16_t* failureText) {
  auto* event = new Event();
  // For example, result 0 posts nResult 1 with an empty message, and result 5 posts nResult 0 with
  // the failure text.
  event->nResult = result == 0 ? 1 : 0;
  if (result != 0) event->strMsg = failureText;
  // The event, allocated with new, is handed to the host's queue through PostMessage.
  poster->PostMessage(event);
}

}  // namespace

void GameLiveEngineControl::OnStartReqReturn(uint32_t result) {
  // Runs from Dispatch. The outcome reaches the host as a posted event.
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

void GameLiveEngineControl::OnOutputFailed(uint32_t) { ++m_uOutputFailedCount; }

void GameLiveEngineControl::StartEngine(uint32_t roomId) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u"AnchorLiveControl::StartEngine m_dwCurRoomID(%u)", roomId);
  MediaEngine::MediaEngineStartParams block;
  // The block is zeroed so that unset fields are 0 and text shorter than its field stays
  // terminated.
  memset(&block, 0, sizeof(block));
  const UserInfo* user = GetBaseInfo()->GetUserInfo();
  block.roomId = roomId;
  // Only the low 32 bits of the user id are sent.
  block.userIdLow = static_cast<uint32_t>(user->userId);
  block.kind = MediaEngine::kStartKind;
  block.gameId = user->gameId;
  // Reads at most 259 characters.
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
  // The return value is the length the name needs. At 1024 or more, it is read again into a buffer
  // of that length plus one, then cut to fit the field.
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
    // Marked started only after Start is called on an engine, which lets UpdateST send the ticket.
    m_uStarted = 1;
    UpdateST();
  }
}

void GameLiveEngineControl::UpdateST() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u"GameLiveEngineControl::UpdateST %u", m_uStarted);
  if (m_uStarted == 1 && m_pMediaEngine != nullptr) {
    const SSOTicketInfo* sso = GetBaseInfo()->GetSSOTicketInfo();
    const uint8_t* ticket = sso->ticketA.GetData();
    uint32_t length = sso->ticketA.GetSize();
    // A null ticket is sent with length 0.
    if (ticket == nullptr) length = 0;
    m_pMediaEngine->Control(MediaEngine::kControlSetTicket, ticket, &length, nullptr, nullptr, nullptr);
  }
}

void GameLiveEngineControl::StopEngine() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  // Held so that no frame is inside a push while the engine stops.
  vornic::ControlFirstLock hold(m_framePusher.FrameLock());
  if (m_pMediaEngine == nullptr) return;
  m_pMediaEngine->Stop();
  // Cleared so that later UpdateST calls send nothing until the next StartEngine.
  m_uStarted = 0;
}

void GameLiveEngineControl::StopMux() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  vornic::ControlFirstLock hold(m_framePusher.FrameLock());
  if (m_pMediaEngine != nullptr) m_pMediaEngine->StopMux();
}

void GameLiveEngineControl::StartMux(uint32_t fps, uint32_t kbps, uint32_t width, uint32_t height,
                                     const char16_t* gameFolder) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u"AnchorLiveControl::StartMux m_uVideoFps(%u) 码率 %u %u %u", fps, kbps, width, height);
  // Held until the engine has the new size too, so that no frame of the new
  // size reaches the engine before its mux does.
  vornic::ControlFirstLock hold(m_framePusher.FrameLock());
  // The size is set even without an engine, so the canvas matches the mux once an engine is
  // created.
  m_framePusher.SetMuxSizeLocked(width, height);
  if (m_pMediaEngine == nullptr) return;
  MediaEngine::MuxAudioParams audio;
  memset(&audio, 0, sizeof(audio));
  audio.kind = 2;
  audio.sampleRate = m_uAudioSampleRate;
  // Rates are given in kilobits and sent in bits: for example, 128 becomes 128,000 and a video
  // rate of 2500 becomes 2,500,000.
  audio.bitRate = m_uAudioBitrate * 1000;
  audio.tag = 43960;
  audio.micOn = 0;
  vornic::detail::CopyTerminatedText(audio.gameFolder, gameFolder);
  MediaEngine::MuxVideoParams video = {2, 1, width, height, fps, kbps * 1000};
  LOG_POINT(u"游戏目录 Mic(%u) %s", 0u, gameFolder);
  m_pMediaEngine->StartMux(&audio, &video);
  // The mux always starts with the microphone off; EnableMic turns it on afterwards.
  m_pMediaEngine->EnableMic(0);
}

void GameLiveEngineControl::EnableMic(uint32_t flag) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  // Any flag other than 1 turns the microphone off; for example, 2 sends 0.
  if (m_pMediaEngine != nullptr) m_pMediaEngine->EnableMic(flag == 1 ? 1 : 0);
}

void GameLiveEngineControl::GetDeviceList(DeviceList* out) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (m_pMediaEngine == nullptr || out == nullptr) return;
  uint32_t count = 0;
  m_pMediaEngine->GetDeviceCount(&count);
  // When the engine reports no devices, out is left untouched, including its count.
  if (count == 0) return;
  // Capped at kMaxDevices, so names are written to that many slots at most.
  count = std::min(count, kMaxDevices);
  out->count = count;
  for (uint32_t i = 0; i < count; ++i) m_pMediaEngine->GetDeviceName(i, out->names[i]);
}

void GameLiveEngineControl::DestroyMEngine() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u"AnchorLiveControlInHall::DestroyMEngine");
  // Taken from the frame path first: a frame arriving from now on finds no
  // engine. The engine is stopped outside the lock, so that a sink call
  // that leads back to the control cannot wait on it while Release joins
  // the engine's thread.
  MediaEngine::IMediaEngine* engine = nullptr;
  {
    vornic::ControlFirstLock hold(m_framePusher.FrameLock());
    m_framePusher.SetEngineLocked(nullptr);
    engine = m_pMediaEngine;
    m_pMediaEngine = nullptr;
  }
  // A second call, or a call when creation failed, finds no engine and returns here.
  if (engine == nullptr) return;
  engine->StopMux();
  engine->Stop();
  engine->Release();
  // Nothing calls back after Release; the map forgets the engine before it
  // is freed.
  m_notifyMap.SetEngine(nullptr);
  // Without a destroy function, the engine is released but not destroyed.
  if (m_pfnDestroyMediaEngine != nullptr) m_pfnDestroyMediaEngine(engine);
}

// ---- frame path -------------------------------------------------------------

void GameLiveEngineControl::SendRawData(const BYTE* data, uint32_t width, uint32_t height, uint32_t stride) {
  // Called on the game's frame thread with no owner-thread check. The pusher's own lock orders it
  // against the owner's calls.
  m_framePusher.Push(data, width, height, stride);
}

// Takes the frame lock inside the pusher, so it waits for any frame in progress.
void GameLiveEngineControl::SetScalerOptions(const ScalerOptions& options) { m_framePusher.SetScalerOptions(options); }

void GameLiveEngineControl::AnchorLiveModelEvent_OnOpenVideoAuthReq(uint32_t result, uint64_t, std::string) {
  LOG_POINT(u"ABC AnchorLiveModelEvent_OnOpenVideoAuthReq ");
  // The model's result is passed to the owner as an int.
  if (m_pOwner != nullptr) m_pOwner->OnOpenVideoAuthReq(static_cast<int>(result));
}

void GameLiveEngineControl::OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  // The counter is atomic, since this call is not checked against the owner thread.
  m_uDataReports.fetch_add(1);
  if (m_pOwner != nullptr) m_pOwner->OnMediaEngineData(a, b, c, d, e);
}

void GameLiveEngineControl::SetEngineLibraryForTesting(MediaEngine::PFN_CreateMediaEngine create,
                                                       MediaEngine::PFN_DestroyMediaEngine destroy) {
  // Applies only to controls constructed after this call, since the constructor resolves the
  // functions.
  Overrides().engineOverridden = true;
  Overrides().create = create;
  Overrides().destroy = destroy;
}

void GameLiveEngineControl::ResetEngineLibraryForTesting() {
  // Controls built after this load the engine library again.
  Overrides().engineOverridden = false;
  Overrides().create = nullptr;
  Overrides().destroy = nullptr;
}
