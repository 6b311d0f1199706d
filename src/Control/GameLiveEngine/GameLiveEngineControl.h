// GameLiveEngineControl: owns the media engine (libMediaEngine.so, loaded
// from the library's folder) and FFmpeg's scaler (libswscale and libavutil,
// loaded by their system sonames). It fills the blocks that start the engine
// and its mux, hands the engine the login ticket, switches the microphone,
// lists the engine's audio devices, pushes the host's game frames at the mux
// size, and passes the open-video authorisation of its AnchorLiveModel and
// the engine's data reports on to its owner.
//
// Guarantees:
// - Without the engine library or its exports no engine is ever created and
//   every engine operation does nothing; without FFmpeg no scaled picture
//   is allocated.
// - The engine's notifications (3 start result, 5 stop result, 7 output
//   failed) reach the notification map on the engine's thread; the map's
//   lock guards its engine pointer and handler table, and handlers run
//   while it is held. Start and stop results are posted as events
//   (IAnchorLiveControl_OnOpenLiveResult, IAnchorLiveControl_OnStopLiveResult)
//   through the message center, so they reach handlers on its window's
//   thread.
// - DestroyMEngine stops the mux and the engine, releases it (after which
//   the engine calls nothing back), clears the map's engine pointer, then
//   destroys it. The destructor frees the scaler context, both pictures and
//   the canvas (its pusher's); the engine must have been destroyed before.
// - Construction lets every thread of the process run on every online
//   processor (the kernel narrows it to the process's cgroup), replacing
//   any narrower affinity the host set.
// - The login ticket and the sign ticket are never logged.
// - The frame path (SendRawData) is its GameFramePusher's (see
//   GameFramePusher.h): every frame goes to the engine at the mux size.
//   The pusher's frame lock is also held by StartMux (until the engine has
//   the new mux size too, so that no frame of the new size reaches the
//   engine before its mux does; StartMux never frees a picture a frame is
//   being scaled into), by StopMux and StopEngine, and by CreateMEngine and
//   DestroyMEngine while they hand the pusher its engine or take it back,
//   so no frame reaches an engine being destroyed. Each of them that waits
//   for that lock gets it as soon as the frame in progress is done: frames
//   wait while it waits, so a game pushing frames back to back cannot hold
//   the host's thread.
//
// Threads: construction, destruction and every operation of the host
// (OpenVideoAuthReq, CreateMEngine, StartEngine, UpdateST, StopEngine,
// StopMux, StartMux, EnableMic, GetDeviceList, DestroyMEngine) run on the
// host's thread, the one that made the control and pumps its queue (where
// the data channels' replies, and so the authorisation outcome, arrive);
// builds with thread checks stop the program when one of them is called on
// another thread. SendRawData and SetScalerOptions may run on any one
// thread (the game's frame thread); the notification handlers and
// OnMediaEngineData run on the engine's.
//
// Not guaranteed: the frame counters that pace the debug log and the frame
// dump are shared by every control of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "Control/ControlEvents.h"
#include "Control/GameLiveEngine/GameFramePusher.h"
#include "MediaEngine/IMediaEngine.h"
#include "Model/GameLiveEngine/AnchorLiveModel.h"
#include "Util/OwnerThread.h"
#include "vornic/Records.h"
#include "win32/ThreadAnnotations.h"
#include "win32/win32.h"

class GameLiveEngineControl;

// Receives the engine's notifications and hands each registered id to its
// handler, under the map's critical section.
class MediaEngineNotifyMap : public MediaEngine::IMediaEngineNotify {
 public:
  using Handler = void (GameLiveEngineControl::*)(uint32_t);

  explicit MediaEngineNotifyMap(GameLiveEngineControl* owner);
  ~MediaEngineNotifyMap();
  MediaEngineNotifyMap(const MediaEngineNotifyMap&) = delete;
  MediaEngineNotifyMap& operator=(const MediaEngineNotifyMap&) = delete;

  // Stores the engine and, when it is not null, makes this map its sink.
  void SetEngine(MediaEngine::IMediaEngine* engine);
  MediaEngine::IMediaEngine* GetEngine();
  void Register(int id, Handler handler);

  void Dispatch(int id, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) override;

 private:
  GameLiveEngineControl* m_pOwner;
  CRITICAL_SECTION m_lock;
  MediaEngine::IMediaEngine* m_pEngine VORNIC_GUARDED_BY(m_lock) = nullptr;
  std::map<int, Handler> m_handlers VORNIC_GUARDED_BY(m_lock);
};

class GameLiveEngineControl : public IMsgHandler,
                              public IAnchorLiveModelEvent,
                              public ISvrHandler,
                              public MediaEngine::IMediaEngineDataSink {
 public:
  static constexpr uint32_t kMaxDevices = 5;

  explicit GameLiveEngineControl(IGameLiveEngineControlEvent* owner);
  ~GameLiveEngineControl() override;

  void OpenVideoAuthReq(uint64_t uin, uint32_t gameid);
  void CreateMEngine();
  void StartEngine(uint32_t roomId);
  void UpdateST();
  void StopEngine();
  void StopMux();
  void StartMux(uint32_t fps, uint32_t kbps, uint32_t width, uint32_t height, const char16_t* gameFolder);
  void EnableMic(uint32_t flag);
  void GetDeviceList(DeviceList* out);
  void DestroyMEngine();

  // Pushes one 32-bit BGRA game frame (stride: bytes from one row's start
  // to the next) to the engine at the mux size, stamped with the engine's
  // stream time. Runs on the host's frame thread.
  void SendRawData(const BYTE* data, uint32_t width, uint32_t height, uint32_t stride);
  // Chooses how the scaler runs (see ScalerOptions); the next scaled frame
  // makes a new scaler context.
  void SetScalerOptions(const ScalerOptions& options);

  // IMsgHandler: every event is ignored.
  void OnMessage(TMSGBASE* msg) override {}
  // IAnchorLiveModelEvent
  void AnchorLiveModelEvent_OnOpenVideoAuthReq(uint32_t result, uint64_t uin, std::string ticket) override;
  // IMediaEngineDataSink: passed to the owner unchanged.
  void OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;

  // Notification handlers.
  void OnStartReqReturn(uint32_t result);
  void OnStopReqReturn(uint32_t result);
  // Notification 7: the engine's output failed; only counted.
  void OnOutputFailed(uint32_t param);

  // ---- for tests only -------------------------------------------------------
  // Process-wide: the next controls take these entry points in place of
  // loading libMediaEngine.so (both null: no engine library), or load it
  // again after ResetEngineLibraryForTesting. (FFmpeg's hooks are
  // GameFramePusher's.)
  static void SetEngineLibraryForTesting(MediaEngine::PFN_CreateMediaEngine create,
                                         MediaEngine::PFN_DestroyMediaEngine destroy);
  static void ResetEngineLibraryForTesting();
  // The frame path, with its own test surface.
  GameFramePusher& FramePusherForTesting() { return m_framePusher; }
  // The started flag; on the host's thread.
  uint32_t StartedForTesting() const { return m_uStarted; }
  // How often the engine reported its output failed (notification 7).
  uint32_t OutputFailedCountForTesting() const { return m_uOutputFailedCount.load(); }
  // How many data reports the engine made to this control, counted before
  // each is passed on (whether or not the owner lets it reach the host);
  // final once DestroyMEngine has returned.
  uint32_t DataReportsForTesting() const { return m_uDataReports.load(); }
  // The engine the notification map holds.
  MediaEngine::IMediaEngine* NotifyMapEngineForTesting() { return m_notifyMap.GetEngine(); }

 private:
  void InitMediaEngineFun();

  MediaEngineNotifyMap m_notifyMap;
  IGameLiveEngineControlEvent* m_pOwner;
  AnchorLiveModel m_anchorLiveModel;
  // The engine, for the host's operations: set and read on the host's
  // thread only (the frame path has its own copy, under its lock).
  MediaEngine::IMediaEngine* m_pMediaEngine = nullptr;
  uint32_t m_uAudioSampleRate = 48000;
  uint32_t m_uAudioBitrate = 32;  // kbit/s
  MediaEngine::PFN_CreateMediaEngine m_pfnCreateMediaEngine = nullptr;
  MediaEngine::PFN_DestroyMediaEngine m_pfnDestroyMediaEngine = nullptr;
  uint32_t m_uStarted = 0;
  std::atomic<uint32_t> m_uOutputFailedCount{0};  // counted on the engine's thread
  std::atomic<uint32_t> m_uDataReports{0};        // counted on whichever thread reports
  GameFramePusher m_framePusher;
  vornic::COwnerThread m_ownerThread;
};
