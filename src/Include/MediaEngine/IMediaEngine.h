// The interface of the media engine library ("MediaEngine.dll", the file
// libMediaEngine.so beside this library): its two exports, the engine object
// with its operation table, the two sinks the engine reports through, and
// the parameter blocks handed to Start and StartMux. The media engine
// control alone loads the library and calls the engine.
//
// What an engine guarantees:
// - Start checks and copies its block and reports notification 3 (parameter
//   0 on success, a nonzero code for a missing or malformed block); Stop
//   reports notification 5 with 0. Notifications and data-sink calls come
//   from the engine's own threads, never from inside the call that caused
//   them, and never while the engine holds a lock of its own.
// - PushVideoFrame never waits for the encoder: it copies the frame into a
//   bounded queue; a full queue drops its oldest frame and counts it. The
//   host's frames come first: while one waits, no repeat of an older frame
//   is encoded before it, so an encoder slower than the stream's rate (a
//   busy machine) shows the newest frames, each at its own time.
// - Release stops the engine and waits for its threads (a thread stuck in a
//   call of the output that nothing can interrupt is waited for about 2 s,
//   then left to end on its own): nothing calls a sink after Release has
//   returned. DestroyMediaEngine releases an engine that was not released
//   and frees it (once a thread left behind has ended).
// - No receiver holds a caller: StopMux and Release return within about
//   2 s whatever the output's receiver, the name resolver or the disk does
//   (what the receiver has not taken by then is abandoned and counted). A
//   failed output is reported at once, as notification 7 and in the data
//   sink's fourth value; a receiver that stops taking the stream fails it
//   within the output's wait (5 s) of the last bytes it took.
// - The host name of an output URL is looked up with c-ares, as
//   /etc/resolv.conf and /etc/hosts say, on the engine's own thread within
//   the output's wait; nothing of a lookup outlives its start. A name server
//   that does not answer (or moves the answer to TCP and falls silent) fails
//   that start as a name not resolved (code 6, logged as "the resolver did
//   not answer in time"), and the next start asks it afresh; a name that
//   does not exist is code 6 as well, logged as "no such name" ("the name
//   has no address" for a name without one), and so is any other failure
//   of the resolver (a name server that refuses the query, none that can
//   be reached), logged as "the resolver failed: " and why.
// - Timestamps follow the stream's frame clock (ticks of 1/fps from the
//   mux's first frame), never going back; key frames come at least every 2 s
//   of stream time. The stream's time follows the frames' times (the
//   timestamp given to PushVideoFrame, normally the stream time read with
//   Control 0 just before): frames pushed faster than the stream's rate that
//   would run more than a frame interval ahead of it are dropped and
//   counted, never given later timestamps, so N seconds of pushing give N
//   seconds of stream at any steady push rate. (While the host has pushed
//   no more than one frame beyond the stream's rate, two intervals ahead
//   are allowed, so that a stall made up with one frame pushed early costs
//   no frame.)
// - While the host pushes nothing (a loading screen, a game in the
//   background, a hitch), the stream goes on at its rate: each tick that
//   passes without a frame gets the last frame again once the next tick has
//   begun (and the audio goes on), so no frame lasts more than a frame
//   interval or two, no packet grows with a pause (a frame gets the bits of
//   the interval or two it lasts), and StopMux and Release end the stream
//   as at any other time. The same holds for ticks that passed while the
//   engine was held up in a write. Nothing is sent before the mux's first
//   frame, and the host's frames keep their places on the clock when it
//   pushes again. Frames sent again are counted apart (framesRepeated),
//   never as frames encoded. Ticks that passed while the engine itself was
//   held up (a slow encoder or disk) are not repeated before a frame the
//   host pushed meanwhile: the frame before lasts through them, its packet
//   no larger for it. Repeats keep real time: an encoder slower than the
//   stream's rate fills the ticks it can, and those it would be more than a
//   second late for are skipped (counted in ticksSkipped and logged), so a
//   pause never puts the video more than about a second behind real time
//   and its audio, nor leaves a longer gap when the host pushes again.
// - A stamp far ahead of the one before (beyond the real time between their
//   pushes by more than a second, INT64_MAX included) is held back to that
//   real time, and so is every later stamp of the mux by as much: no stamp
//   overflows, opens a hole or stops the stream, while a caller stamping its
//   own timeline faster than real time keeps every stamp. A stamp within a
//   second of the stream time at its own push is never such a leap, however
//   late the frame before it came (a host held between reading the stream
//   time and pushing). However long a frame lasts, its packet carries at
//   most half a second of bits.
// - A live output (rtmp://, rtmps://, srt://, udp://) whose link takes the
//   stream more slowly than its bit rate stays live: encoding never waits
//   for the link, what the link cannot send within about 2 s of its time is
//   dropped in pieces a player can skip (from one key frame to another, the
//   encoder asked for key frames every half second while the link is
//   behind, or as often as the link can carry one), the stream's timestamps
//   keep real time, and each drop is counted (droppedLate, and the data
//   sink's frames lost) and logged once with how much and the delay the
//   receiver saw. A delay that stays over half a second for 5 s (a link
//   back only just above the bit rate) is dropped the same way, so it is
//   back under a second within that. At the stop, what the receiver cannot
//   take before the stop's bound is dropped too, so a slow link ends the
//   stream in order. Over TCP (rtmp://, rtmps://) and SRT (srt://) the
//   video bit rate follows the link: measured by what the receiver
//   acknowledged while the stream waited for it, the video is given 85 % of
//   it less the audio and the protocol's bytes (never less than a 50th of
//   the mux's rate), and raised again by probes while the link keeps up, a
//   probe above the link's measure kept only once the link carried more;
//   each change is logged and told in a causes report, the link's measure
//   and the rate that fits it in a link report. So a link far below the bit
//   rate (a twentieth of it) gets a smooth, smaller picture, and no packet
//   reaches the receiver much more than 3 s after its time, even when the
//   link falls mid-stream (over SRT, whose MPEG-TS costs a slow link more
//   bytes of its own, about 3.5 s with the receiver's latency): a TCP or
//   SRT receiver is handed only what the path needs to stay busy (twice its
//   least round trip at the rate, 50 ms and 2 KiB at least; at the rate it
//   takes, at its latest measure, once it takes less than the encoder
//   gives) ahead of what it has acknowledged, so neither the kernel's nor
//   SRT's buffers hide a delay; SRT's own sender drops nothing it was
//   handed, so every frame lost to the link is one the engine dropped and
//   counted. Every bound here is on the delay less the path's least round
//   trip, which no rate shortens. A live output opens on a thread of its
//   own while frames are encoded: those that waited longer than the delay
//   bound for a receiver slow to answer are dropped and counted as the
//   output's (droppedOutputSlow), as are frames the queue gave up while the
//   engine waited for a slow file's writes. A file output (a path, or
//   "file:" and a path) keeps every packet: a slow disk holds the engine,
//   within the output's wait; other schemes are refused as unsupported.
//
// Not guaranteed: the operations are not meant to be called from inside a
// notification or a data-sink call (StopMux and Release detect that case and
// do not wait for the engine's own thread).
//
// Blocks are passed by pointer and read during the call only; their layout
// is fixed and checked below. Texts are UTF-16 (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>

namespace MediaEngine {

// ---- notifications ----------------------------------------------------
enum NotifyId : int {
  kNotifyStartResult = 3,   // p1: 0 started, else a StartError
  kNotifyStopResult = 5,    // p1: 0 stopped
  // The stream failed: p1 is an OutputError. The output has been closed
  // (or never opened; or, told while a call of the output was stuck past
  // its wait, it is closed once that call comes back) and frames are
  // dropped until the next StartMux. The data sink is told at once as well
  // (its fourth value), since the data sink is the road that reaches the
  // host.
  kNotifyOutputFailed = 7,
};

enum StartError : uint32_t {
  kStartOk = 0,
  kStartNullBlock = 1,
  kStartBadBlock = 2,  // a layout tag is wrong or a text is not terminated
};

// Why a stream failed: the parameter of notification 7 and the fourth value
// of the data sink. 0 while the stream is sound.
enum OutputError : uint32_t {
  kOutputOk = 0,
  kOutputOpenFailed = 1,   // the output or an encoder could not be opened
  kOutputWriteFailed = 2,  // writing failed (a broken pipe, a reset; a full disk is kOutputNoSpace)
  // The receiver did not answer in time (connecting, the handshake, the
  // stop's bound; an SRT receiver that acknowledged nothing for the output's
  // wait, silent over UDP as one that went away), a write of a regular file
  // outlasted the wait (a disk that froze or crawls), or a call of the output
  // stuck past its wait (a file system that froze).
  kOutputTimedOut = 3,
  kOutputRefused = 4,      // the receiver refused the connection
  // An unknown scheme or extension, not a file, pipe or character device,
  // or an srt:// address's option the engine does not take.
  kOutputUnsupported = 5,
  kOutputNameNotResolved = 6,  // the receiver's host name did not resolve (no such name, or no answer in time)
  kOutputNoSpace = 7,      // the file's disk or file system is full (no space left, or the user's quota)
  kOutputStalled = 8,      // the receiver stopped taking the stream: it took nothing for the output's wait
};

// ---- Control commands ---------------------------------------------------
enum ControlCommand : uint32_t {
  // out: int64_t*, the stream time in milliseconds: 0 when not muxing and
  // until the mux's first frame, then the time since that frame.
  kControlStreamTime = 0,
  // out: MediaEngineStats*, the counters of the current or last mux.
  kControlReadStats = 1,
  // a1: the ticket bytes (may be null), a2: const uint32_t* their length.
  // The engine keeps a copy, never logs it and wipes it on Release.
  kControlSetTicket = 2,
};

// What Control(kControlReadStats) writes.
struct MediaEngineStats {
  uint64_t framesEncoded;   // the host's frames encoded and handed to the output
  uint64_t framesDropped;   // the sum of the five causes below
  uint64_t framesRejected;  // wrong size
  uint64_t bytesWritten;    // encoded bytes handed to the output
  uint32_t framesQueued;    // frames waiting in the queue now
  uint32_t queueCapacity;
  uint64_t framesPushed;    // frames of the mux size taken by PushVideoFrame
  uint64_t droppedQueueFull;     // the oldest waiting frame gave way to a new one
  uint64_t droppedNoMux;         // no mux was running (or it stopped meanwhile)
  uint64_t droppedOutputFailed;  // the output failed, was abandoned, or never opened
  uint64_t droppedAhead;         // pushed faster than the stream's rate: it would have run ahead of the stream's clock
  uint64_t framesRepeated;  // the last frame sent again at a tick while none was pushed (not in framesEncoded)
  uint64_t droppedLate;     // encoded, then dropped: a live output could not send it within its delay bound
  // Ticks while none was pushed that got no repeat: the engine was more than
  // a second late for them (an encoder slower than the stream), so the
  // stream went on from the latest tick due instead of falling behind.
  uint64_t ticksSkipped;
  // Dropped because the output took them too slowly while the machine kept
  // up: the queue was full while the engine waited for the output (a file's
  // disk, a pipe's reader), or a stream's receiver had not answered yet and
  // they waited longer than a live output keeps them (in framesDropped, not
  // in droppedQueueFull nor droppedLate).
  uint64_t droppedOutputSlow;
};

// ---- blocks -------------------------------------------------------------
// The start block: 4136 bytes, zeroed before it is filled.
struct MediaEngineStartParams {
  uint32_t roomId;
  uint32_t userIdLow;
  uint32_t kind;             // 4
  uint32_t gameId;
  uint8_t authPath[1024];    // UTF-8, not terminated when full, rest zero
  uint8_t proxyHost[1024];   // 8-bit text, not terminated when full, rest zero
  uint16_t ports[3];         // 9201, 9202, 9203
  uint8_t zero2070[14];
  uint32_t version;          // 3
  char16_t audioEngine[1024];  // path of the audio engine library, terminated
};

// The audio block: 4132 bytes, zeroed before it is filled.
struct MuxAudioParams {
  uint32_t kind;        // 2
  uint32_t sampleRate;  // samples per second
  uint32_t bitRate;     // bit/s
  uint8_t zero12[16];
  uint32_t tag;         // 43960
  uint32_t micOn;       // 0 off, 1 on
  uint8_t zero36[2048];
  char16_t gameFolder[1024];  // terminated
};

// The video block: 24 bytes.
struct MuxVideoParams {
  uint32_t kind;     // 2
  uint32_t format;   // 1: 32-bit BGRA frames
  uint32_t width;
  uint32_t height;
  uint32_t fps;
  uint32_t bitRate;  // bit/s
};

inline constexpr uint32_t kStartKind = 4;
inline constexpr uint32_t kStartVersion = 3;
inline constexpr size_t kDeviceNameChars = 1024;

static_assert(sizeof(MediaEngineStartParams) == 4136, "start block is 4136 bytes");
static_assert(offsetof(MediaEngineStartParams, authPath) == 16, "");
static_assert(offsetof(MediaEngineStartParams, proxyHost) == 1040, "");
static_assert(offsetof(MediaEngineStartParams, ports) == 2064, "");
static_assert(offsetof(MediaEngineStartParams, version) == 2084, "");
static_assert(offsetof(MediaEngineStartParams, audioEngine) == 2088, "");
static_assert(sizeof(MuxAudioParams) == 4132, "audio block is 4132 bytes");
static_assert(offsetof(MuxAudioParams, tag) == 28, "");
static_assert(offsetof(MuxAudioParams, micOn) == 32, "");
static_assert(offsetof(MuxAudioParams, gameFolder) == 2084, "");
static_assert(sizeof(MuxVideoParams) == 24, "video block is 24 bytes");

// The first value of a data-sink call that is a causes report or a link
// report (below), never a count of frames. A sink built against a header
// without them takes such a report for figures (4294967295 or 4294967294
// frames encoded).
inline constexpr uint32_t kDataCausesReport = 0xFFFFFFFFu;
inline constexpr uint32_t kDataLinkReport = 0xFFFFFFFEu;

// ---- sinks ----------------------------------------------------------------
class IMediaEngineNotify {
 public:
  virtual void Dispatch(int id, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) = 0;

 protected:
  ~IMediaEngineNotify() = default;
};

class IMediaEngineDataSink {
 public:
  // Once a second while muxing, at once when the output fails, and once
  // more when a mux stops:
  //   framesEncoded  the video frames handed to the output: the host's
  //                  frames (MediaEngineStats::framesEncoded) and the last
  //                  frame sent again at a tick where the host sent none
  //                  (framesRepeated), so what the recording holds
  //   framesLost     the host's frames dropped (any cause of
  //                  MediaEngineStats, a live output's late ones included)
  //                  or rejected
  //   bytesWritten   encoded bytes handed to the output (all frames)
  //   outputError    0 while the stream is sound; otherwise the stream has
  //                  failed and this is why (an OutputError)
  //   kbps           the output bit rate in kbit/s over the last interval
  // Counts are since the mux started, capped at 0xFFFFFFFD.
  //
  // A call whose first value is kDataCausesReport is a causes report
  // instead, which comes right before a figures report whenever one of its
  // values changed since the last one (so never after a mux's last report):
  //   kDataCausesReport
  //   framesLate     the host's frames a live output's link could not send
  //                  within its delay bound (MediaEngineStats::droppedLate)
  //   framesBehind   the host's frames the encoder could not keep up with:
  //                  the queue was full while the engine encoded
  //                  (droppedQueueFull), a machine too slow for the
  //                  settings
  //   outputError    as in the figures report
  //   videoKbps      the video bit rate the encoder works at now (kbit/s):
  //                  the mux's own, or less while a live output's link takes
  //                  less than the stream (the engine lowers it to fit the
  //                  link and raises it again once the link takes more)
  // A call whose first value is kDataLinkReport is a link report instead,
  // which comes right before a figures report (after a causes report, when
  // both come) whenever one of its first three values changed since the
  // last one (or the fourth, once frames were lost to a slow output), so a
  // stream whose link and output kept up has none:
  //   kDataLinkReport
  //   linkKbps       what a live output's link carried at its latest
  //                  measure (kbit/s, all the receiver took: video, audio
  //                  and the protocol's own bytes), taken while the link
  //                  held the stream back; 0 while it never did
  //   fitKbps        the video bit rate (kbit/s) that fits that link, so
  //                  that a mux asked for at that rate keeps up with it: what
  //                  the link carried less what is not video, less a margin;
  //                  0 until the measure settled (two measures in a row
  //                  agreeing, or the link keeping up for 5 s with the rate
  //                  fitted to one)
  //   framesSlow     the host's frames the output took too slowly while the
  //                  machine kept up (MediaEngineStats::droppedOutputSlow): a
  //                  receiver slow to answer when the stream opened, a
  //                  file's disk or a pipe's reader slower than the stream
  //   openMs         how long the output took to open (ms; a stream's: its
  //                  name resolved, connecting, the handshake and the
  //                  header), at least 1; 0 while it opens, or when it
  //                  failed to
  // The figures report's framesLost less framesLate, framesBehind and
  // framesSlow are the frames lost otherwise (no mux, a failed output,
  // pushed ahead of the stream's rate, rejected).
  virtual void OnMediaEngineData(uint32_t framesEncoded, uint32_t framesLost, uint32_t bytesWritten,
                                 uint32_t outputError, uint32_t kbps) = 0;

 protected:
  ~IMediaEngineDataSink() = default;
};

// ---- the engine -------------------------------------------------------------
// Operations keep their table positions; the reserved ones are never called.
// Results are 0 on success, nonzero otherwise.
class IMediaEngine {
 public:
  virtual int32_t Start(const MediaEngineStartParams* params) = 0;    // 0
  virtual int32_t Stop() = 0;                                          // 1
  virtual int32_t SetNotifySink(IMediaEngineNotify* sink) = 0;         // 2
  virtual int32_t Reserved3() = 0;                                     // 3
  virtual void Release() = 0;                                          // 4
  virtual int32_t GetDeviceCount(uint32_t* count) = 0;                 // 5
  virtual int32_t GetDeviceName(uint32_t index, char16_t name[kDeviceNameChars]) = 0;  // 6
  virtual int32_t Reserved7() = 0;                                     // 7
  virtual int32_t Reserved8() = 0;                                     // 8
  virtual int32_t StartMux(const MuxAudioParams* audio, const MuxVideoParams* video) = 0;  // 9
  virtual int32_t StopMux() = 0;                                       // 10
  virtual int32_t PushVideoFrame(const uint8_t* data, uint32_t bytes, uint32_t bytes2,
                                 int64_t* timestamp) = 0;              // 11
  virtual int32_t Reserved12() = 0;                                    // 12
  virtual int32_t Reserved13() = 0;                                    // 13
  virtual int32_t Reserved14() = 0;                                    // 14
  virtual int32_t EnableMic(int32_t on) = 0;                           // 15
  virtual int32_t Reserved16() = 0;                                    // 16
  virtual int32_t Reserved17() = 0;                                    // 17
  virtual int32_t SetDataSink(IMediaEngineDataSink* sink, uint32_t enable) = 0;  // 18
  virtual int32_t Control(uint32_t command, const void* a1, const void* a2, const void* a3,
                          const void* a4, void* out) = 0;             // 19

 protected:
  ~IMediaEngine() = default;
};

// ---- exports of the library (extern "C", looked up by these names) --------
typedef IMediaEngine* (*PFN_CreateMediaEngine)();
typedef void (*PFN_DestroyMediaEngine)(IMediaEngine* engine);

inline constexpr char kExportCreateMediaEngine[] = "CreateMediaEngine";
inline constexpr char kExportDestroyMediaEngine[] = "DestroyMediaEngine";

// The module name, under the platform's module-name rule.
inline constexpr char16_t kModuleName[] = u"MediaEngine.dll";

}  // namespace MediaEngine
