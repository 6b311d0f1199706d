/*
 * Fits each 32-bit BGRA game frame to the mux size and hands it to the media engine. Push asks
 * PlanFrame for a path: frames already fitting the mux go out as they are, frames that fit are
 * copied into a canvas with zeroed bands, and the rest are scaled into it through FFmpeg functions
 * resolved at run time. All pusher state lives under m_frameLock, a ControlFirstMutex: owner calls
 * take lock(), frames take LockAfterOthers() and yield to waiting owner calls. SetMuxSizeLocked
 * must give a nonzero size before any frame is pushed. MakeScalerLocked caches one scaler context
 * per source and target size, single- or slice-threaded as the options and resolved functions
 * allow.
 */
#include "Control/GameLiveEngine/GameFramePusher.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "Util/DebugFrame.h"
#include "Util/LogHelper.h"

namespace vornic {
namespace frame_push {

// Set by the test hook: pushers made from then on find FFmpeg missing.
std::atomic<bool> g_scalerMissing{false};

// The frame counters of the two paths (frames pushed directly, frames
// pushed through the canvas), one pair each, shared by the process.
struct FrameCounters {
  // One lock for all four counters, since Push can run on frame threads of several pushers at
  // once.
  vornic::Mutex lock;
  uint32_t directDump VORNIC_GUARDED_BY(lock) = 0;
  uint32_t directLog VORNIC_GUARDED_BY(lock) = 0;
  uint32_t canvasDump VORNIC_GUARDED_BY(lock) = 0;
  uint32_t canvasLog VORNIC_GUARDED_BY(lock) = 0;
};

// A function-local static, so the counters are built on first use and shared by every pusher in
// the process.
FrameCounters& Counters() {
  static FrameCounters counters;
  return counters;
}

// Steps a counter: true on the 1st, 301st, 601st ... step.
bool StepCounter(uint32_t& counter) {
  // Wraps after 300 steps: for example, the 301st step finds 300, resets to 0 and fires like the
  // 1st.
  if (counter == 300) counter = 0;
  return counter++ == 0;
}

// Steps one path's pair; tells which of them fired.
void StepPath(bool direct, bool* dump, bool* log) {
  // Both counters of the path advance under one hold, so dump and log stay in step with each
  // other.
  FrameCounters& c = Counters();
  vornic::MutexLock hold(c.lock);
  *dump = StepCounter(direct ? c.directDump : c.canvasDump);
  *log = StepCounter(direct ? c.directLog : c.canvasLog);
}

// The scaler's slice threads when the options leave it to the machine.
uint32_t AutomaticScalerThreads() {
  // hardware_concurrency may return 0, which falls under the same rule. Examples: 0 to 3 give 1, 6
  // gives 3, 8 and anything above give 4.
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors < 4) return 1;
  return std::min(4u, processors / 2);
}

// The free callback of the view buffer does nothing, so unreferencing that buffer never frees the
// static byte it wraps.
void KeepBuffer(void*, uint8_t*) {}

// Stores the exported address, or null when the library lacks the name, which later null checks
// rely on.
template <class F>
void Resolve(HMODULE module, const char* name, F* to) {
  *to = reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace frame_push

// The state of the lock is guarded by m_state; a waiter sleeps on m_changed
// and looks again at every change.
void ControlFirstMutex::lock() {
  UniqueLock wait(m_state);
  // Counted before waiting, even when the lock is free, so a LockAfterOthers running meanwhile
  // sees an owner call pending.
  ++m_uOthersWaiting;
  while (m_bHeld) m_changed.wait(wait.Native());
  --m_uOthersWaiting;
  m_bHeld = true;
}

// While m_uFramesWaiting is raised, unlock() knows it must wake this frame too.
void ControlFirstMutex::LockAfterOthers() {
  UniqueLock wait(m_state);
  if (m_bHeld || m_uOthersWaiting > 0) {
    ++m_uFramesWaiting;
    while (m_bHeld || m_uOthersWaiting > 0) m_changed.wait(wait.Native());
    --m_uFramesWaiting;
  }
  m_bHeld = true;
}

void ControlFirstMutex::unlock() {
  MutexLock hold(m_state);
  // Woken threads take m_state in turn. Only lock() callers can win while any of them wait,
  // because frames keep waiting while m_uOthersWaiting is nonzero.
  m_bHeld = false;
  // Every waiter looks again: a waiting lock() takes it, a frame sees the
  // lock() waiting and goes on waiting.
  if (m_uOthersWaiting + m_uFramesWaiting > 0) m_changed.notify_all();
}

}  // namespace vornic

using vornic::frame::FramePath;
using vornic::frame::FramePlan;
using vornic::Low32;
using vornic::frame_push::Resolve;

GameFramePusher::~GameFramePusher() {
  // Taken as an owner call, so a frame in progress finishes before the scaler and pictures are
  // freed.
  vornic::ControlFirstLock hold(m_frameLock);
  FreePicturesLocked();
}

void GameFramePusher::FreeScalerLocked() {
  // The context is freed only when the free function was resolved. The pointer is cleared either
  // way.
  if (m_pSwsContext != nullptr && m_ffmpeg.sws_freeContext != nullptr) m_ffmpeg.sws_freeContext(m_pSwsContext);
  m_pSwsContext = nullptr;
  // Zeroed sizes mean no later request matches the cached ones, so the next scaled frame makes a
  // new context.
  m_uSrcWidth = m_uSrcHeight = m_uDstWidth = m_uDstHeight = 0;
}

void GameFramePusher::FreePicturesLocked() {
  FreeScalerLocked();
  if (m_pSrcFrame != nullptr) m_ffmpeg.av_frame_free(&m_pSrcFrame);
  if (m_pDstFrame != nullptr) m_ffmpeg.av_frame_free(&m_pDstFrame);
  if (m_pViewBuffer != nullptr) m_ffmpeg.av_buffer_unref(&m_pViewBuffer);
  // av_image_alloc puts every plane in one buffer starting at data[0], so freeing data[0] releases
  // the whole scaled picture.
  if (m_scaledPicture.data[0] != nullptr && m_ffmpeg.av_freep != nullptr) m_ffmpeg.av_freep(&m_scaledPicture.data[0]);
  m_scaledPicture = ScalerPicture();
  m_srcPicture = ScalerPicture();  // it only ever pointed into a caller's frame
}

void GameFramePusher::InitFfmpegFun() {
  vornic::ControlFirstLock hold(m_frameLock);
  HMODULE scaler = nullptr;
  HMODULE util = nullptr;
  // With the test flag set, nothing is loaded and every function pointer stays as it was, null for
  // a new pusher.
  if (!vornic::frame_push::g_scalerMissing.load()) {
    scaler = LoadLibraryW(kScalerLibrary);
    util = LoadLibraryW(kUtilLibrary);
  }
  if (scaler != nullptr) {
    Resolve(scaler, "sws_getContext", &m_ffmpeg.sws_getContext);
    Resolve(scaler, "sws_freeContext", &m_ffmpeg.sws_freeContext);
    Resolve(scaler, "sws_scale", &m_ffmpeg.sws_scale);
    Resolve(scaler, "sws_alloc_context", &m_ffmpeg.sws_alloc_context);
    Resolve(scaler, "sws_init_context", &m_ffmpeg.sws_init_context);
    Resolve(scaler, "sws_scale_frame", &m_ffmpeg.sws_scale_frame);
  }
  if (util != nullptr) {
    Resolve(util, "av_image_fill_arrays", &m_ffmpeg.av_image_fill_arrays);
    Resolve(util, "av_image_alloc", &m_ffmpeg.av_image_alloc);
    Resolve(util, "av_freep", &m_ffmpeg.av_freep);
    Resolve(util, "av_opt_set_int", &m_ffmpeg.av_opt_set_int);
    Resolve(util, "av_frame_alloc", &m_ffmpeg.av_frame_alloc);
    Resolve(util, "av_frame_free", &m_ffmpeg.av_frame_free);
    Resolve(util, "av_buffer_create", &m_ffmpeg.av_buffer_create);
    Resolve(util, "av_buffer_unref", &m_ffmpeg.av_buffer_unref);
  }
  // Logs the utility library handle and the resolved addresses by their low 32 bits; zero marks
  // something not loaded or not found.
  LOG_POINT(u"AnchorLiveControlInHall::InitFfmpegFun %u %u %u %u %u %u %u %u %s", Low32(util),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.sws_getContext)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.sws_freeContext)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.sws_scale)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.av_image_fill_arrays)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.av_image_alloc)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.av_freep)),
            Low32(reinterpret_cast<const void*>(m_ffmpeg.av_freep)), kUtilLibrary);
}

// Callers hold the frame lock, so no frame is inside PushVideoFrame on the old engine while the
// pointer changes.
void GameFramePusher::SetEngineLocked(MediaEngine::IMediaEngine* engine) { m_pEngine = engine; }

void GameFramePusher::SetMuxSizeLocked(uint32_t width, uint32_t height) {
  const bool changed = width != m_uMuxWidth || height != m_uMuxHeight;
  // Reallocated only on a real change, with align 1, so linesize[0] is width*4. For 1280x720 that
  // gives 3,686,400 bytes.
  if (m_ffmpeg.av_image_alloc != nullptr && changed) {
    if (m_scaledPicture.data[0] != nullptr && m_ffmpeg.av_freep != nullptr) m_ffmpeg.av_freep(&m_scaledPicture.data[0]);
    m_scaledPicture = ScalerPicture();
    if (m_ffmpeg.av_image_alloc(m_scaledPicture.data, m_scaledPicture.linesize, static_cast<int>(width),
                                static_cast<int>(height), AV_PIX_FMT_BGRA, 1) < 0) {
      // A failed allocation leaves the picture empty; the two-step path then pushes a black
      // canvas.
      m_scaledPicture = ScalerPicture();
    } else {
      // Counts successful allocations only, for SnapshotForTesting.
      ++m_uScaledAllocations;
    }
  }
  // A canvas kept for another mux size has its rows elsewhere.
  if (changed) m_bBandsKnown = false;
  m_uMuxWidth = width;
  m_uMuxHeight = height;
}

void GameFramePusher::Push(const BYTE* data, uint32_t width, uint32_t height, uint32_t stride) {
  // Waits while an owner's call waits: frames pushed back to back never
  // keep it out for longer than the frame in progress.
  vornic::FrameTurn hold(m_frameLock);
  // A null engine, set by SetEngineLocked(nullptr), drops every frame before the plan is computed.
  if (m_pEngine == nullptr || data == nullptr) return;
  if (m_uMuxWidth == 0 || m_uMuxHeight == 0) return;  // no mux yet: nothing to fit the frame to
  // The plan sees only sizes and stride, so a bad size is caught before any frame byte is read.
  const FramePlan plan = vornic::frame::PlanFrame(width, height, stride, m_uMuxWidth, m_uMuxHeight);
  if (plan.path == FramePath::kDrop) {
    NoteDroppedLocked(width, height, stride);
    return;
  }
  bool dump = false, log = false;
  if (plan.path == FramePath::kDirect) {
    // The -1 stays if the stream-time control leaves the value unset.
    int64_t timestamp = -1;
    m_pEngine->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &timestamp);
    // The frame goes out with its own stride, padding included. For example, height 720 and stride
    // 5120 give 3,686,400 bytes.
    const uint32_t bytes = stride * height;
    m_pEngine->PushVideoFrame(data, bytes, bytes, &timestamp);
    vornic::frame_push::StepPath(true, &dump, &log);
    if (dump) SaveDebugFrame(data, width, height, stride, 6);
    if (log) LOG_DEBUG(u"SendRawData %u %u %u", width, height, stride);
    return;
  }
  // Canvas rows have no padding: 1280x720 needs 1280*720*4 = 3,686,400 bytes.
  const size_t needed = static_cast<size_t>(m_uMuxWidth) * m_uMuxHeight * 4;
  if (m_canvas.size() < needed) {
    // Swapping with an empty vector frees the old buffer before the larger one is allocated. The
    // canvas never shrinks, and only its first needed bytes are pushed.
    std::vector<uint8_t>().swap(m_canvas);
    m_canvas.assign(needed, 0);
    // A fresh canvas is all zero, so the empty plan marks the bands as already black.
    m_bandsPlan = FramePlan();  // all of it zero
    m_bBandsKnown = true;
  }
  // False drops the frame here, before the engine is asked for a timestamp, so a half-made canvas
  // is never pushed.
  if (!ScaleFrameLocked(data, width, height, stride, plan)) return;
  int64_t timestamp = -1;
  m_pEngine->Control(MediaEngine::kControlStreamTime, nullptr, nullptr, nullptr, nullptr, &timestamp);
  const uint32_t bytes = static_cast<uint32_t>(needed);
  m_pEngine->PushVideoFrame(m_canvas.data(), bytes, bytes, &timestamp);
  vornic::frame_push::StepPath(false, &dump, &log);
  if (dump) SaveDebugFrame(m_canvas.data(), m_uMuxWidth, m_uMuxHeight, m_uMuxWidth * 4, 5);
  if (log) LOG_DEBUG(u"SendRawData %u %u %u", width, height, stride);
}

void GameFramePusher::NoteDroppedLocked(uint32_t width, uint32_t height, uint32_t stride) {
  // Repeats of the last dropped size stay silent, so a stream of bad frames logs once until its
  // size changes.
  if (width == m_uDroppedWidth && height == m_uDroppedHeight && stride == m_uDroppedStride) return;
  m_uDroppedWidth = width;
  m_uDroppedHeight = height;
  m_uDroppedStride = stride;
  LOG_POINT(u"SendRawData dropped frames of %u x %u, stride %u, for mux %u x %u", width, height, stride,
            m_uMuxWidth, m_uMuxHeight);
}

bool GameFramePusher::ScaleFrameLocked(const BYTE* data, uint32_t w, uint32_t h, uint32_t stride,
                                       const FramePlan& plan) {
  const uint32_t W = m_uMuxWidth, H = m_uMuxHeight;
  uint8_t* canvas = m_canvas.data();
  // Without the scaler the canvas is pushed as it is (black).
  if (m_ffmpeg.sws_getContext == nullptr || m_ffmpeg.sws_freeContext == nullptr || m_ffmpeg.sws_scale == nullptr ||
      m_ffmpeg.av_image_fill_arrays == nullptr) {
    return true;
  }
  if (plan.path == FramePath::kCentre) {
    // Centred frames need no scaler: the bands are cleared as needed and the rows are copied at
    // their offset.
    ClearBandsLocked(plan);
    vornic::frame::CopyIntoCanvas(canvas, W, plan, data, stride);
    return true;
  }
  // False when no context can be made for these sizes, and the frame is dropped.
  if (!MakeScalerLocked(w, h, plan.width, plan.height)) return false;
  if (m_ffmpeg.av_image_fill_arrays(m_srcPicture.data, m_srcPicture.linesize, data, AV_PIX_FMT_BGRA,
                                    static_cast<int>(w), static_cast<int>(h), 1) < 0) {
    return false;
  }
  // Fill with align 1 gives linesize w*4; the real stride replaces it so padded rows are read
  // right. For example, w=1000 with stride 4096 gives 4000, then 4096.
  m_srcPicture.linesize[0] = static_cast<int>(stride);
  if (m_scalerOptions.twoStep) {
    // Scaled picture first, then the rows into a cleared canvas.
    memset(canvas, 0, static_cast<size_t>(W) * H * 4);
    m_bandsPlan = FramePlan();
    m_bBandsKnown = true;
    if (m_scaledPicture.data[0] == nullptr) return true;  // no scaled picture: a black canvas
    // Recorded only once content will be written, so an empty scaled picture leaves the canvas
    // recorded as all zero.
    m_bandsPlan = plan;
    m_ffmpeg.sws_scale(m_pSwsContext, m_srcPicture.data, m_srcPicture.linesize, 0, static_cast<int>(h),
                       m_scaledPicture.data, m_scaledPicture.linesize);
    uint8_t* const rows = m_scaledPicture.data[0];
    const size_t rowBytes = static_cast<size_t>(plan.width) * 4;
    for (uint32_t r = 0; r < plan.height; ++r) {
      // Each scaled row lands at ((top + r) * W + left) * 4. For example, with W=1280, top=40 and
      // left=0, row 0 starts at byte 204,800.
      memcpy(canvas + (static_cast<size_t>(plan.top + r) * W + plan.left) * 4,
             rows + static_cast<size_t>(m_scaledPicture.linesize[0]) * r, rowBytes);
    }
    return true;
  }
  ClearBandsLocked(plan);
  // The scaler writes straight into the content rectangle. The canvas stride W*4 makes it skip
  // band pixels at the end of each row.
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
    // A non-null buf[0] makes the frames count as allocated, so the scaler writes into the given
    // data instead of allocating its own.
    m_pSrcFrame->buf[0] = m_pViewBuffer;
    m_pDstFrame->data[0] = at;
    m_pDstFrame->linesize[0] = canvasStride;
    m_pDstFrame->width = static_cast<int>(plan.width);
    m_pDstFrame->height = static_cast<int>(plan.height);
    m_pDstFrame->format = AV_PIX_FMT_BGRA;
    m_pDstFrame->buf[0] = m_pViewBuffer;
    const int result = m_ffmpeg.sws_scale_frame(m_pSwsContext, m_pDstFrame, m_pSrcFrame);
    // Cleared after the call so that freeing these frames later does not unreference the view
    // buffer through them.
    m_pSrcFrame->buf[0] = nullptr;
    m_pDstFrame->buf[0] = nullptr;
    return result >= 0;
  }
  uint8_t* const dst[4] = {at, nullptr, nullptr, nullptr};
  const int dstStride[4] = {canvasStride, 0, 0, 0};
  m_ffmpeg.sws_scale(m_pSwsContext, m_srcPicture.data, m_srcPicture.linesize, 0, static_cast<int>(h), dst, dstStride);
  return true;
}

void GameFramePusher::ClearBandsLocked(const FramePlan& plan) {
  // Clearing is skipped only when the bands are known and ContentWithin holds for the last
  // rectangle against this one. Otherwise the bands are zeroed for this plan.
  if (!m_bBandsKnown || !vornic::frame::ContentWithin(m_bandsPlan, plan)) {
    vornic::frame::ClearBands(m_canvas.data(), m_uMuxWidth, m_uMuxHeight, plan);
  }
  // Recorded even when nothing was cleared, so the next frame compares against this frame's
  // rectangle.
  m_bandsPlan = plan;
  m_bBandsKnown = true;
}

SwsContext* GameFramePusher::MakeThreadedContextLocked(uint32_t w, uint32_t h, uint32_t tw, uint32_t th,
                                                       uint32_t threads) {
  // Any failure below leaves null, and MakeScalerLocked then falls back to the plain context.
  SwsContext* context = m_ffmpeg.sws_alloc_context();
  const struct {
    const char* name;
    int64_t value;
  } options[] = {{"srcw", w},          {"srch", h},          {"src_format", AV_PIX_FMT_BGRA},
                 {"dstw", tw},         {"dsth", th},         {"dst_format", AV_PIX_FMT_BGRA},
                 {"sws_flags", SWS_BICUBIC}, {"threads", threads}};
  bool set = context != nullptr;
  for (const auto& option : options) {
    // After the first failed option, `set` stays false and no further option is tried.
    if (set && m_ffmpeg.av_opt_set_int(context, option.name, option.value, 0) < 0) set = false;
  }
  if (set && m_ffmpeg.sws_init_context(context, nullptr, nullptr) < 0) set = false;
  // A context that was allocated but not set up is freed here, so a failure leaks nothing.
  if (!set && context != nullptr) {
    m_ffmpeg.sws_freeContext(context);
    context = nullptr;
  }
  return context;
}

SwsContext* GameFramePusher::MakePlainContextLocked(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
  // Plain bicubic context with no filters or parameters; it runs on the calling thread.
  return m_ffmpeg.sws_getContext(static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_BGRA, static_cast<int>(tw),
                                 static_cast<int>(th), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
}

// One context per (w, h, tw, th): the one made for these sizes is reused;
// otherwise the old one is freed and one new one made, with sws_getContext
// (BGRA to BGRA, bicubic, no filters) on one thread, or with the same
// options and a thread count for slice threads, which sws_getContext has no
// argument for. Its bytes are the same either way.
bool GameFramePusher::MakeScalerLocked(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
  if (m_pSwsContext != nullptr && w == m_uSrcWidth && h == m_uSrcHeight && tw == m_uDstWidth && th == m_uDstHeight) {
    return true;
  }
  FreeScalerLocked();
  // Two-step scaling always uses one thread. An options value of 0 is then resolved from the
  // processor count.
  uint32_t threads = m_scalerOptions.twoStep ? 1 : m_scalerOptions.threads;
  if (threads == 0) threads = vornic::frame_push::AutomaticScalerThreads();
  if (threads > 1 && !m_ffmpeg.CanThread()) threads = 1;
  // The view buffer and both frames are made once and kept across contexts until
  // FreePicturesLocked.
  if (threads > 1 && m_pViewBuffer == nullptr) {
    // One byte stands for every view: the scaler only ever references it.
    static uint8_t viewByte = 0;
    m_pViewBuffer = m_ffmpeg.av_buffer_create(&viewByte, 1, &vornic::frame_push::KeepBuffer, nullptr, 0);
    if (m_pSrcFrame == nullptr) m_pSrcFrame = m_ffmpeg.av_frame_alloc();
    if (m_pDstFrame == nullptr) m_pDstFrame = m_ffmpeg.av_frame_alloc();
  }
  // If any view object is missing, the context falls back to one thread, since the threaded call
  // needs all three.
  if (threads > 1 && (m_pViewBuffer == nullptr || m_pSrcFrame == nullptr || m_pDstFrame == nullptr)) threads = 1;
  SwsContext* context = threads > 1 ? MakeThreadedContextLocked(w, h, tw, th, threads) : nullptr;
  if (context == nullptr) {
    threads = 1;
    context = MakePlainContextLocked(w, h, tw, th);
  }
  // The old context is already freed, so the next frame needing a scaler tries again.
  if (context == nullptr) {
    LOG_POINT(u"ScaleFrame: no scaler for %u x %u to %u x %u", w, h, tw, th);
    return false;
  }
  m_pSwsContext = context;
  // Records the thread count actually used, since ScaleFrameLocked chooses sws_scale_frame only
  // when it is above 1.
  m_uScalerThreads = threads;
  m_uSrcWidth = w;
  m_uSrcHeight = h;
  m_uDstWidth = tw;
  m_uDstHeight = th;
  return true;
}

void GameFramePusher::SetScalerOptions(const ScalerOptions& options) {
  vornic::ControlFirstLock hold(m_frameLock);
  m_scalerOptions = options;
  // Frees the context so the next scaled frame rebuilds it under the new options. The scaled
  // picture and view objects stay.
  FreeScalerLocked();
}

// ---- test surface -------------------------------------------------------------

void GameFramePusher::SetScalerMissingForTesting(bool missing) { vornic::frame_push::g_scalerMissing = missing; }

void GameFramePusher::ResetFrameCountersForTesting() {
  vornic::frame_push::FrameCounters& c = vornic::frame_push::Counters();
  vornic::MutexLock hold(c.lock);
  // After the reset, the next frame on each path fires both dump and log.
  c.directDump = c.directLog = c.canvasDump = c.canvasLog = 0;
}

ScalerFunctions GameFramePusher::ScalerFunctionsForTesting() {
  vornic::ControlFirstLock hold(m_frameLock);
  // Returned as a copy, so a test can wrap these pointers and install the wrappers with
  // SetScalerFunctionsForTesting.
  return m_ffmpeg;
}

void GameFramePusher::SetScalerFunctionsForTesting(const ScalerFunctions& functions) {
  vornic::ControlFirstLock hold(m_frameLock);
  // Only the pointers change; an existing context is kept and later freed through the new free
  // function.
  m_ffmpeg = functions;
}

GameFramePusher::StateForTesting GameFramePusher::SnapshotForTesting() {
  vornic::ControlFirstLock hold(m_frameLock);
  const ScalerFunctions& f = m_ffmpeg;
  StateForTesting state;
  // Checks the six functions the plain path and mux allocation use; the threading functions are
  // not part of this test.
  state.scalerLoaded = f.sws_getContext && f.sws_freeContext && f.sws_scale && f.av_image_fill_arrays &&
                       f.av_image_alloc && f.av_freep;
  state.scaledPicture = m_scaledPicture;
  state.scaledAllocations = m_uScaledAllocations;
  state.muxWidth = m_uMuxWidth;
  state.muxHeight = m_uMuxHeight;
  state.canvasBytes = m_canvas.size();
  state.scalerThreads = m_uScalerThreads;
  return state;
}
