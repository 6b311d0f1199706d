// GameFramePusher: the game-frame path of the media engine control. It loads
// FFmpeg's scaler (libswscale and libavutil, by their system sonames) and
// pushes each of the host's game frames to the media engine at the mux
// size: a frame of the mux size with unpadded rows as it is, any other frame
// through a canvas of the mux size (centred when it fits, else scaled down
// with bicubic filtering, aspect ratio kept, bands black).
//
// Guarantees:
// - Threads: Push runs on the game's frame thread, the ...Locked operations
//   on the owner's (the host's); any of them may run on any thread, since
//   one lock (FrameLock()) guards the mux size, the canvas, both pictures,
//   the scaler context and the engine frames go to. Push and
//   SetScalerOptions take it themselves; the ...Locked operations need it
//   held by the caller, who may so keep a frame from reaching the engine
//   between two of its own calls (a new mux size and the engine's new mux,
//   a stop, the engine's destruction). InitFfmpegFun runs once, before
//   frames flow.
// - The owner's calls go first: a frame takes the lock only while no other
//   call waits for it, so an owner's call that finds a frame in progress
//   gets the lock when that frame is done, however fast frames follow one
//   another (see ControlFirstMutex).
// - One scaler context per source and target size: made on the first frame
//   that needs it, reused while the sizes stay, freed when a frame needs
//   other sizes (or the options change).
// - A frame's size is checked before any of its bytes is read; frames of a
//   bad size (logged once per size), frames without an engine, data or mux
//   size, and frames the scaler cannot take are dropped, never pushed
//   half-made. Without FFmpeg no scaled picture is allocated and the canvas
//   is pushed black.
// - The scaled content is the same, byte for byte, as one plain sws_scale
//   call of the whole frame to its fitted size, whichever ScalerOptions run.
// - Frames 1, 301, 601 ... of each path (direct, canvas) are logged and
//   offered to the debug frame dump.
// - The destructor frees the scaler context, both pictures and the views;
//   the canvas goes with the object.
//
// Not guaranteed: the frame counters that pace the debug log and the frame
// dump are shared by every pusher of the process. The engine pointer is
// not owned: whoever sets it clears it (under the lock) before the engine
// goes. Frames are not dropped while an owner's call waits: the frame
// thread waits too. Owner's calls that follow one another without pause
// would keep frames out; the host makes a few per session.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <vector>

#include "MediaEngine/IMediaEngine.h"
#include "Util/FrameLayout.h"
#include "win32/ThreadSafety.h"
#include "win32/win32.h"

struct AVBufferRef;
struct AVFrame;
struct SwsContext;

namespace vornic {

// A mutex whose ordinary takers (lock(), the owner's calls) go before the
// frames (LockAfterOthers()): a frame waits while any ordinary taker waits,
// and unlock() hands the lock to a waiting ordinary taker first. So a thread
// that pushes frames back to back, asking for the lock again the moment it
// let it go, cannot keep a waiting owner's call out for longer than the
// frame in progress. Takers of one kind are served in no set order among
// themselves. Built on a vornic::Mutex and a condition variable; as a
// capability of its own, it is checked by the thread-safety analysis like
// any vornic::Mutex (ScopedLock<ControlFirstMutex> holds it for a scope,
// FrameTurn holds it for a frame).
class VORNIC_CAPABILITY("mutex") ControlFirstMutex {
 public:
  ControlFirstMutex() = default;
  ControlFirstMutex(const ControlFirstMutex&) = delete;
  ControlFirstMutex& operator=(const ControlFirstMutex&) = delete;

  void lock() VORNIC_ACQUIRE();
  void unlock() VORNIC_RELEASE();
  // Waits until the lock is free and no lock() waits for it.
  void LockAfterOthers() VORNIC_ACQUIRE();

 private:
  Mutex m_state;
  std::condition_variable m_changed;
  bool m_bHeld VORNIC_GUARDED_BY(m_state) = false;
  uint32_t m_uOthersWaiting VORNIC_GUARDED_BY(m_state) = 0;  // lock() calls waiting
  uint32_t m_uFramesWaiting VORNIC_GUARDED_BY(m_state) = 0;  // LockAfterOthers() calls waiting
};

using ControlFirstLock = ScopedLock<ControlFirstMutex>;

// Holds a ControlFirstMutex for one frame, taken with LockAfterOthers().
class VORNIC_SCOPED_CAPABILITY FrameTurn {
 public:
  explicit FrameTurn(ControlFirstMutex& mu) VORNIC_ACQUIRE(mu) : m_mu(mu) { m_mu.LockAfterOthers(); }
  ~FrameTurn() VORNIC_RELEASE() { m_mu.unlock(); }
  FrameTurn(const FrameTurn&) = delete;
  FrameTurn& operator=(const FrameTurn&) = delete;

 private:
  ControlFirstMutex& m_mu;
};

}  // namespace vornic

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

class GameFramePusher {
 public:
  // The sonames of FFmpeg's scaler and utility libraries.
  static constexpr char16_t kScalerLibrary[] = u"libswscale.so.6";
  static constexpr char16_t kUtilLibrary[] = u"libavutil.so.57";

  GameFramePusher() = default;
  ~GameFramePusher();
  GameFramePusher(const GameFramePusher&) = delete;
  GameFramePusher& operator=(const GameFramePusher&) = delete;

  // Loads FFmpeg's scaler and image functions (nothing while the missing
  // flag of the test hook is set) and logs what was resolved.
  void InitFfmpegFun();

  // Taken by the owner's calls with vornic::ControlFirstLock; frames wait
  // while one of them waits.
  vornic::ControlFirstMutex& FrameLock() VORNIC_RETURN_CAPABILITY(m_frameLock) { return m_frameLock; }
  // The engine frames go to; null drops every frame from now on.
  void SetEngineLocked(MediaEngine::IMediaEngine* engine) VORNIC_REQUIRES(m_frameLock);
  // Sets the mux size; when it changed, reallocates the scaled picture at
  // the new size and forgets what was known of the canvas's bands.
  void SetMuxSizeLocked(uint32_t width, uint32_t height) VORNIC_REQUIRES(m_frameLock);

  // Pushes one 32-bit BGRA game frame (stride: bytes from one row's start
  // to the next) to the engine at the mux size, stamped with the engine's
  // stream time.
  void Push(const BYTE* data, uint32_t width, uint32_t height, uint32_t stride) VORNIC_EXCLUDES(m_frameLock);
  // Chooses how the scaler runs; the next scaled frame makes a new context.
  // Takes the lock as the owner's calls do.
  void SetScalerOptions(const ScalerOptions& options) VORNIC_EXCLUDES(m_frameLock);

  // For tests only; each takes the lock.
  static void SetScalerMissingForTesting(bool missing);
  // Sets the process-wide frame counters of both paths back to 0.
  static void ResetFrameCountersForTesting();
  // FFmpeg's functions as loaded, and a replacement for them (a wrapper that
  // counts or fails calls).
  ScalerFunctions ScalerFunctionsForTesting() VORNIC_EXCLUDES(m_frameLock);
  void SetScalerFunctionsForTesting(const ScalerFunctions& functions) VORNIC_EXCLUDES(m_frameLock);
  // What the pusher holds, read at one moment.
  struct StateForTesting {
    bool scalerLoaded;  // every function the plain path needs was resolved
    ScalerPicture scaledPicture;
    uint32_t scaledAllocations;
    uint32_t muxWidth, muxHeight;
    size_t canvasBytes;
    uint32_t scalerThreads;  // slice threads of the current context
  };
  StateForTesting SnapshotForTesting() VORNIC_EXCLUDES(m_frameLock);

 private:
  void FreePicturesLocked() VORNIC_REQUIRES(m_frameLock);
  void FreeScalerLocked() VORNIC_REQUIRES(m_frameLock);
  // Fits a frame into the canvas as the plan says; false when the frame
  // must be dropped (no scaler context for its size).
  bool ScaleFrameLocked(const BYTE* data, uint32_t w, uint32_t h, uint32_t stride, const vornic::frame::FramePlan& plan)
      VORNIC_REQUIRES(m_frameLock);
  // Makes the context for these sizes unless the current one was made for
  // them; false when none can be made.
  bool MakeScalerLocked(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) VORNIC_REQUIRES(m_frameLock);
  // A context with slice threads, set up through its options; null when
  // one cannot be made.
  SwsContext* MakeThreadedContextLocked(uint32_t w, uint32_t h, uint32_t tw, uint32_t th, uint32_t threads)
      VORNIC_REQUIRES(m_frameLock);
  SwsContext* MakePlainContextLocked(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) VORNIC_REQUIRES(m_frameLock);
  // Makes every canvas byte outside the plan's content rectangle zero,
  // clearing only when they are not known to be zero already.
  void ClearBandsLocked(const vornic::frame::FramePlan& plan) VORNIC_REQUIRES(m_frameLock);
  void NoteDroppedLocked(uint32_t width, uint32_t height, uint32_t stride) VORNIC_REQUIRES(m_frameLock);

  vornic::ControlFirstMutex m_frameLock;
  MediaEngine::IMediaEngine* m_pEngine VORNIC_GUARDED_BY(m_frameLock) = nullptr;
  uint32_t m_uMuxWidth VORNIC_GUARDED_BY(m_frameLock) = 0;
  uint32_t m_uMuxHeight VORNIC_GUARDED_BY(m_frameLock) = 0;
  // The sizes the scaler context was made for: source, then target.
  uint32_t m_uSrcWidth VORNIC_GUARDED_BY(m_frameLock) = 0;
  uint32_t m_uSrcHeight VORNIC_GUARDED_BY(m_frameLock) = 0;
  uint32_t m_uDstWidth VORNIC_GUARDED_BY(m_frameLock) = 0;
  uint32_t m_uDstHeight VORNIC_GUARDED_BY(m_frameLock) = 0;
  // One frame of the mux size, BGRA, rows without padding.
  std::vector<uint8_t> m_canvas VORNIC_GUARDED_BY(m_frameLock);
  // While m_bBandsKnown is set, every canvas byte outside this rectangle is
  // zero: the content rectangle of the last frame fitted (nothing writes
  // outside the rectangle of the frame being fitted), or an empty one while
  // the whole canvas is zero. A frame whose rectangle contains it finds its
  // bands black already. Not known after the mux size changes.
  vornic::frame::FramePlan m_bandsPlan VORNIC_GUARDED_BY(m_frameLock);
  bool m_bBandsKnown VORNIC_GUARDED_BY(m_frameLock) = false;
  ScalerFunctions m_ffmpeg VORNIC_GUARDED_BY(m_frameLock);
  ScalerPicture m_srcPicture VORNIC_GUARDED_BY(m_frameLock);     // points into a caller's frame, never allocated
  ScalerPicture m_scaledPicture VORNIC_GUARDED_BY(m_frameLock);  // allocated at the mux size
  SwsContext* m_pSwsContext VORNIC_GUARDED_BY(m_frameLock) = nullptr;
  uint32_t m_uScaledAllocations VORNIC_GUARDED_BY(m_frameLock) = 0;
  ScalerOptions m_scalerOptions VORNIC_GUARDED_BY(m_frameLock);
  uint32_t m_uScalerThreads VORNIC_GUARDED_BY(m_frameLock) = 1;  // slice threads of the current context
  AVFrame* m_pSrcFrame VORNIC_GUARDED_BY(m_frameLock) = nullptr;  // the threaded scaler's views of a frame
  AVFrame* m_pDstFrame VORNIC_GUARDED_BY(m_frameLock) = nullptr;  // and of the canvas
  AVBufferRef* m_pViewBuffer VORNIC_GUARDED_BY(m_frameLock) = nullptr;  // owns nothing: marks both views as set
  // The size of the last frame dropped for its size (logged once per size).
  uint32_t m_uDroppedWidth VORNIC_GUARDED_BY(m_frameLock) = 0;
  uint32_t m_uDroppedHeight VORNIC_GUARDED_BY(m_frameLock) = 0;
  uint32_t m_uDroppedStride VORNIC_GUARDED_BY(m_frameLock) = 0;
};
