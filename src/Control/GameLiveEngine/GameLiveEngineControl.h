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
//   the canvas; the engine must have been destroyed before.
// - Construction lets every thread of the process run on every online
//   processor (the kernel narrows it to the process's cgroup), replacing
//   any narrower affinity the host set.
// - The login ticket and the sign ticket are never logged.
// - The frame path (SendRawData) pushes every frame at the mux size: a frame
//   of the mux size with unpadded rows as it is, any other frame through the
//   canvas (centred when it fits, else scaled down with bicubic filtering,
//   aspect ratio kept, bands black). A frame's size is checked before any of
//   its bytes is read; frames of a bad size, frames before StartMux and
//   frames the scaler cannot take are dropped, never pushed half-made. The
//   scaled content is the same, byte for byte, whichever ScalerOptions run
//   (and whichever of the two contexts tried on a new size's first frames);
//   frames 1, 301, 601 ... of each path are logged and offered to the
//   debug frame dump.
// - One lock (m_frameLock) guards the mux size, the canvas, both pictures,
//   the scaler context and the engine pointer. SendRawData, StartMux,
//   StopMux, StopEngine, CreateMEngine and DestroyMEngine take it, so
//   StartMux on the data channels' reply thread never frees a picture a
//   frame is being scaled into, and no frame reaches an engine being
//   destroyed.
//
// Not guaranteed: the host's other calls (microphone, devices, ticket) and
// the authorisation outcome (delivered on the thread that pumps the data
// channels) must not overlap. The frame counters that pace the debug log
// and the frame dump are shared by every control of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "Control/GameLiveEngine/FrameLayout.h"
#include "Control/ControlEvents.h"
#include "MediaEngine/IMediaEngine.h"
#include "Model/GameLiveEngine/AnchorLiveModel.h"
#include "vornic/Records.h"
#include "win32/win32.h"

struct AVBufferRef;
struct AVFrame;
struct SwsContext;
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
  MediaEngine::IMediaEngine* m_pEngine = nullptr;
  std::map<int, Handler> m_handlers;
  CRITICAL_SECTION m_lock;
};

// FFmpeg's scaler and image functions, resolved at run time.
struct ScalerFunctions {
  using GetContext = SwsContext* (*)(int, int, int, int, int, int, int, void*, void*, const double*);
  using FreeContext = void (*)(SwsContext*);
  using Scale = int (*)(SwsContext*, const uint8_t* const[], const int[], int, int, uint8_t* const[], const int[]);
  using ImageFillArrays = int (*)(uint8_t* [4], int[4], const uint8_t*, int, int, int, int);
  using ImageAlloc = int (*)(uint8_t* [4], int[4], int, int, int, int);
  using Freep = void (*)(void*);
  // For slice-threaded scaling.
  using AllocContext = SwsContext* (*)();
  using InitContext = int (*)(SwsContext*, void*, void*);
  using ScaleFrame = int (*)(SwsContext*, AVFrame*, const AVFrame*);
  using OptSetInt = int (*)(void*, const char*, int64_t, int);
  using FrameAlloc = AVFrame* (*)();
  using FrameFree = void (*)(AVFrame**);
  using BufferCreate = AVBufferRef* (*)(uint8_t*, size_t, void (*)(void*, uint8_t*), void*, int);
  using BufferUnref = void (*)(AVBufferRef**);

  GetContext sws_getContext = nullptr;
  FreeContext sws_freeContext = nullptr;
  Scale sws_scale = nullptr;
  ImageFillArrays av_image_fill_arrays = nullptr;
  ImageAlloc av_image_alloc = nullptr;
  Freep av_freep = nullptr;
  AllocContext sws_alloc_context = nullptr;
  InitContext sws_init_context = nullptr;
  ScaleFrame sws_scale_frame = nullptr;
  OptSetInt av_opt_set_int = nullptr;
  FrameAlloc av_frame_alloc = nullptr;
  FrameFree av_frame_free = nullptr;
  BufferCreate av_buffer_create = nullptr;
  BufferUnref av_buffer_unref = nullptr;

  bool CanThread() const {
    return sws_alloc_context && sws_init_context && sws_scale_frame && av_opt_set_int && av_frame_alloc &&
           av_frame_free && av_buffer_create && av_buffer_unref;
  }
};

// How the canvas path runs the scaler. Every variant produces the same
// bytes; they differ in speed only.
struct ScalerOptions {
  // Scale into the scaled picture, clear the whole canvas, then copy the
  // rows; otherwise scale straight into the canvas and clear only the bands.
  bool twoStep = false;
  // Slice threads of the scaler: 0 picks from the processors the machine
  // has (one thread when it has fewer than four), 1 scales on the caller's
  // thread.
  uint32_t threads = 0;
};

// A picture as FFmpeg's image functions describe one: up to four planes.
struct ScalerPicture {
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
};

class GameLiveEngineControl : public IMsgHandler,
                              public IAnchorLiveModelEvent,
                              public ISvrHandler,
                              public MediaEngine::IMediaEngineDataSink {
 public:
  // The sonames of FFmpeg's scaler and utility libraries.
  static constexpr char16_t kScalerLibrary[] = u"libswscale.so.6";
  static constexpr char16_t kUtilLibrary[] = u"libavutil.so.57";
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
  void OnNotify7(uint32_t param);

  // For tests, process-wide: the next controls take these entry points in
  // place of loading libMediaEngine.so (both null: no engine library), or
  // load it again after ResetEngineLibraryForTesting; and they find FFmpeg
  // missing while the flag is set.
  static void SetEngineLibraryForTesting(MediaEngine::PFN_CreateMediaEngine create,
                                         MediaEngine::PFN_DestroyMediaEngine destroy);
  static void ResetEngineLibraryForTesting();
  static void SetScalerMissingForTesting(bool missing);
  // Sets the process-wide frame counters of both paths back to 0.
  static void ResetFrameCountersForTesting();

 private:
  friend class GameLiveEngineControlTestPeer;

  void InitFfmpegFun();
  void InitMediaEngineFun();
  void FreePictures();
  void FreeScalerLocked();
  // Fits a frame into the canvas as the plan says; false when the frame
  // must be dropped (no scaler context for its size).
  bool ScaleFrame(const BYTE* data, uint32_t w, uint32_t h, uint32_t stride, const vornic::frame::FramePlan& plan);
  bool MakeScalerLocked(uint32_t w, uint32_t h, uint32_t tw, uint32_t th);
  // Makes every canvas byte outside the plan's content rectangle zero,
  // clearing only when they are not known to be zero already.
  void ClearBandsLocked(const vornic::frame::FramePlan& plan);
  void NoteDroppedLocked(uint32_t width, uint32_t height, uint32_t stride);

  // Two contexts of the same sizes give the same bytes, but not always at
  // the same speed: the scaler allocates the line buffers of its vertical
  // filter itself, and where the heap puts them they can all lie a multiple
  // of 4 KiB apart (each line of a 960-pixel-wide target, 4:3 into 720p,
  // takes just under 4 KiB); every tap of the filter then falls into the
  // same few L1 cache sets and a frame costs up to half as much again. So a
  // spare context is made right after the first one (its memory lies
  // elsewhere), the first kScalerTrialFrames scaled frames alternate between
  // the two, and the one with the shorter fastest frame is kept.
  static constexpr uint32_t kScalerTrialFrames = 6;
  // Times one scaling with the context whose turn it is; when the trial is
  // over, keeps the faster context and frees the other.
  class ScalerTrial {
   public:
    explicit ScalerTrial(GameLiveEngineControl* control);
    ~ScalerTrial();
    ScalerTrial(const ScalerTrial&) = delete;
    ScalerTrial& operator=(const ScalerTrial&) = delete;
    SwsContext* Context() const;

   private:
    GameLiveEngineControl* m_pControl;
    uint32_t m_uSide;  // 0: the first context, 1: the spare
    std::chrono::steady_clock::time_point m_start;
  };

  MediaEngineNotifyMap m_notifyMap;
  IGameLiveEngineControlEvent* m_pOwner;
  AnchorLiveModel m_anchorLiveModel;
  MediaEngine::IMediaEngine* m_pMediaEngine = nullptr;
  uint32_t m_uMuxWidth = 0;
  uint32_t m_uMuxHeight = 0;
  uint32_t m_uAudioSampleRate = 48000;
  uint32_t m_uAudioBitrate = 32;  // kbit/s
  // The sizes the scaler context was made for: source, then target.
  uint32_t m_uSrcWidth = 0, m_uSrcHeight = 0, m_uDstWidth = 0, m_uDstHeight = 0;
  // One frame of the mux size, BGRA, rows without padding (the frame path).
  std::vector<uint8_t> m_canvas;
  // While m_bBandsKnown is set, every canvas byte outside this rectangle is
  // zero: the content rectangle of the last frame fitted (nothing writes
  // outside the rectangle of the frame being fitted), or an empty one while
  // the whole canvas is zero. A frame whose rectangle contains it finds its
  // bands black already. Not known after the mux size changes.
  vornic::frame::FramePlan m_bandsPlan;
  bool m_bBandsKnown = false;
  ScalerFunctions m_ffmpeg;
  ScalerPicture m_srcPicture;     // points into a caller's frame, never allocated
  ScalerPicture m_scaledPicture;  // allocated by StartMux at the mux size
  SwsContext* m_pSwsContext = nullptr;
  SwsContext* m_pSwsSpare = nullptr;  // the other context while the trial runs
  uint32_t m_uTrialFrames = 0;
  int64_t m_trialNs[2] = {0, 0};  // the fastest frame of each, in nanoseconds
  MediaEngine::PFN_CreateMediaEngine m_pfnCreateMediaEngine = nullptr;
  MediaEngine::PFN_DestroyMediaEngine m_pfnDestroyMediaEngine = nullptr;
  uint32_t m_uStarted = 0;
  uint32_t m_uNotify7Count = 0;  // how often notification 7 came
  uint32_t m_uScaledAllocations = 0;
  ScalerOptions m_scalerOptions;
  uint32_t m_uScalerThreads = 1;  // slice threads of the current context
  AVFrame* m_pSrcFrame = nullptr;  // the threaded scaler's views of a frame
  AVFrame* m_pDstFrame = nullptr;  // and of the canvas
  AVBufferRef* m_pViewBuffer = nullptr;  // owns nothing: marks both views as set
  // The size of the last frame dropped for its size (logged once per size).
  uint32_t m_uDroppedWidth = 0, m_uDroppedHeight = 0, m_uDroppedStride = 0;
  // Guards the mux size, canvas, pictures, scaler context and engine pointer.
  std::mutex m_frameLock;
};
