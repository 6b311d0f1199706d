// The output of a mux: libavformat's muxer for the container the output
// names (.flv, .mp4, .mkv by extension; rtmp:// as FLV, srt:// and udp:// as
// MPEG-TS) and where it writes, a file or a streaming URL.
//
// Guarantees:
// - No operation waits for a receiver that takes nothing longer than
//   kOutputWaitMs, nor anything past the stop deadline (a TCP receiver that
//   takes the stream, however slowly, gives the operation its wait again
//   at each step): opening (a host name resolved within that wait,
//   mediaengine/Resolve.h, then connecting, the handshake and the header),
//   each packet, and the trailer with the close each get a wait of their
//   own, checked through libavformat's interrupt callback and, for a file,
//   by its own writes. A call nothing can interrupt (a file system that
//   froze) is seen from other threads through StuckPast.
// - A file output is opened without blocking and must be a regular file, a
//   pipe with a reader or a character device; writing to it never blocks.
// - Over TCP (rtmp://, rtmps://) the receiver's progress is watched
//   (ReceiverWatch.h): one that takes nothing of what waits for it for
//   kOutputWaitMs ends the wait, and acceptedBytes() follows what it took.
//   An srt:// output is written through an SRT socket of the engine's own
//   (SrtLink.h), whose receiver's acknowledgements are followed the same
//   way; one that acknowledges nothing for kOutputWaitMs is silent (gone,
//   frozen, or its link cut: over UDP nothing tells them apart), and the
//   output fails as a receiver that did not answer in time. Otherwise
//   acceptedBytes() is what was handed to the output.
// - A failure gives an MediaEngine::OutputError code naming what it means
//   for the stream (timed out, refused, unsupported, name not resolved,
//   open or write failed) and a reason (program text with FFmpeg's error
//   text, never the output's path or URL); the output is then left as it is,
//   for Close.
//
// - A live output may be opened and have its packets written by a thread of
//   its own (the send buffer's, SendBuffer.h): WaitForRoom holds that
//   thread while a TCP or SRT receiver has not acknowledged more than the
//   room the send buffer gives, so that the kernel's and SRT's buffers never
//   hide how far behind the stream is, and InterruptWrites ends that
//   thread's waits at once. An srt:// output's trailer waits until its
//   receiver has acknowledged everything and has had its latency to play
//   it (SrtLink::Drain) before the socket closes.
// - An srt:// output's MPEG-TS spends little of a slow link on itself: full
//   datagrams, the audio gathered into one PES per 100 ms, the tables once
//   a second and before each key frame. Its timestamps therefore begin
//   0.4 s into the stream (twice the muxer's delay, as libavformat places
//   them), as a player takes them.
//
// Thread: one thread at a time owns it (the writer's, the engine's worker,
// or while it streams the send buffer's, which opens it, writes and waits
// for room); SetStopDeadline, stopDeadline, StuckPast, InterruptWrites,
// bytesWritten, unacknowledged, handed, leastRoundTripUs, heldAt,
// acceptedBytes and ResetAccepted are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "ReceiverWatch.h"
#include "SrtLink.h"
#include "win32/ThreadSafety.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace mediaengine {

class Muxer {
 public:
  using Clock = std::chrono::steady_clock;

  // The least a TCP or SRT receiver may hold unacknowledged before
  // WaitForRoom waits: a segment or so (a datagram or two), which at a slow
  // link's rate is little of the stream.
  static constexpr uint64_t kMinRoomBytes = 2 * 1024;

  Muxer();
  ~Muxer() { Close(); }  // without flushing
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // Chooses the container for `output` and starts over: nothing is opened
  // yet, no stream added. kOutputUnsupported for an unknown one.
  uint32_t Create(const std::string& output, std::string* reason);
  // The container keeps the codecs' headers itself (after Create).
  bool NeedsGlobalHeader() const;
  // Adds a stream with the encoder's parameters; its packets come in the
  // encoder's time base. *index: what Write takes.
  uint32_t AddStream(const AVCodecContext* encoder, int* index, std::string* reason);
  // Opens the output (unless the container writes none) and writes the
  // header, the streams added.
  uint32_t Open(const std::string& output, std::string* reason);
  // Writes one packet of a stream (interleaved with the others); takes the
  // packet's reference.
  uint32_t Write(AVPacket* packet, int index, std::string* reason);
  // Writes the trailer and closes the output, waiting for the receiver like
  // a write; then Close.
  uint32_t Finish(std::string* reason);
  // Closes at once: what is still buffered may be lost, and no wait of the
  // close (a stream's goodbye) holds the thread.
  void Close();
  // Closes at once, and from now on nothing may wait for the receiver
  // (until SetStopDeadline is called again).
  void Abandon();

  // Waits until a TCP or SRT receiver has acknowledged all but `roomBytes`
  // (kMinRoomBytes at least; for SRT, `roomBytes` of the packets' own
  // bytes, or kMinRoomBytes on the wire), within the output's waits: a
  // receiver that takes nothing for kOutputWaitMs fails the output as timed
  // out, one that takes some keeps it waiting, and the stop deadline and
  // InterruptWrites end the wait. At once when the receiver is not watched.
  uint32_t WaitForRoom(uint64_t roomBytes, std::string* reason);

  // Measures now what a TCP or SRT receiver has not acknowledged, what was
  // handed to the kernel in all (not told for SRT, whose figures are the
  // packets' own bytes: SrtLink.h) and the path's least round trip
  // (unacknowledged(), handed(), leastRoundTripUs()); nothing when the
  // receiver is not watched. The thread that owns the output.
  void Measure();

  bool IsOpen() const { return out_ != nullptr; }
  // Thread-safe: the bytes of the packets written since Create.
  uint64_t bytesWritten() const { return bytesWritten_.load(); }
  // Thread-safe: what a TCP or SRT receiver had not acknowledged at the
  // last measure (bytes; SRT's in the packets' own bytes), -1 when not
  // known.
  int64_t unacknowledged() const { return unacknowledged_.load(); }
  // Thread-safe: the bytes handed to a TCP receiver's connection since it
  // was watched (acknowledged or not), at the last measure; -1 when not
  // known (and for SRT).
  int64_t handed() const { return handed_.load(); }
  // Thread-safe: the least round trip a TCP receiver's connection, or SRT,
  // has seen (microseconds) at the last measure, 0 when not known.
  int64_t leastRoundTripUs() const { return leastRoundTripUs_.load(); }
  // Thread-safe: when a measure (WaitForRoom's looks included) last found
  // bytes the receiver had not acknowledged; Clock::time_point{} while
  // none did.
  Clock::time_point heldAt() const { return Clock::time_point(Clock::duration(heldAt_.load())); }
  // Thread-safe: every wait of the output, and WaitForRoom, gives up at once
  // from now until the next Create (the thread that writes is stopping).
  void InterruptWrites() { interruptWrites_.store(true); }
  // Thread-safe: the stop deadline, Clock::time_point::max() while none.
  Clock::time_point stopDeadline() const;

  // Thread-safe: the bytes of the current output its receiver has taken;
  // with *at, when that was measured (a rate is read from two such samples,
  // so a figure and its time go together).
  uint64_t acceptedBytes() const { return accepted_.load(); }
  uint64_t AcceptedSample(Clock::time_point* at) const VORNIC_EXCLUDES(acceptedLock_);
  void ResetAccepted() { SetAccepted(0); }
  // Thread-safe: true while an operation has gone on for longer than
  // `grace` past the moment its wait (or the stop deadline) should have
  // ended it; then *what (when given) names the operation and how long it
  // has gone on past that moment, for the log.
  bool StuckPast(std::chrono::milliseconds grace, std::string* what = nullptr) const;
  // Thread-safe: every wait gives up once `deadline` has passed, for later
  // outputs too, until set again (Clock::time_point::max() clears it).
  void SetStopDeadline(Clock::time_point deadline);

 private:
  struct Track {
    AVStream* stream;
    AVRational from;  // the encoder's time base
  };

  // What the output is doing, for the log of a call that is stuck.
  enum Operation : int { kOpening, kWriting, kFinishing, kClosing };

  static int Interrupted(void* self);
  // Gives the operation about to start its own wait of waitMs_.
  void ArmWait(Operation operation);
  void EndOperation();
  uint32_t OpenFile(const std::string& path, std::string* reason);
  uint32_t OpenUrl(const std::string& url, std::string* reason);
  // An srt:// output: its own SRT socket to `address` (numeric), with the
  // URL's options, as the output's I/O.
  uint32_t OpenSrt(const std::string& url, const std::string& address, int port, std::string* reason);
  // Waits as a write does (armed as one; the output's waits and the stop
  // end it, as FailedAt tells) while `full` says the receiver has no room;
  // `full` may end the wait with a failure of its own (*failure, *reason).
  uint32_t WaitWhileFull(const std::function<bool(uint32_t* failure, std::string* reason)>& full,
                         std::string* reason);
  // The SRT paths of WaitForRoom, Measure, FailedAt and Finish.
  uint32_t SrtWaitForRoom(uint64_t roomBytes, std::string* reason);
  // Measures the SRT receiver now (*unacknowledgedOnTheWire, when given:
  // what SRT and the link hold, in bytes on the wire); false once the
  // connection ended.
  bool SrtMeasure(int64_t* unacknowledgedOnTheWire = nullptr);
  uint32_t SrtFailedAt(const char* what, int rc, bool opening, std::string* reason) const;
  uint32_t SrtDrain(std::string* reason);
  // What the receiver has taken since its connection was watched.
  uint64_t Taken() const { return srt_.IsOpen() ? srt_.taken() : watch_.Taken(); }
  // Names what an FFmpeg error of `what` means for the stream.
  uint32_t FailedAt(const char* what, int rc, bool opening, std::string* reason) const;
  // What the receiver has taken, measured now.
  void SetAccepted(uint64_t bytes) VORNIC_EXCLUDES(acceptedLock_);

  AVFormatContext* out_ = nullptr;
  std::vector<Track> tracks_;
  int fd_ = -1;  // a file output's descriptor (custom I/O), else -1
  std::atomic<uint64_t> bytesWritten_{0};
  std::atomic<int64_t> unacknowledged_{-1};
  std::atomic<int64_t> handed_{-1};
  std::atomic<int64_t> leastRoundTripUs_{0};
  std::atomic<Clock::rep> heldAt_{0};  // heldAt(), since the clock's epoch
  std::atomic<bool> interruptWrites_{false};
  // Each operation's wait: kOutputWaitMs, unless a test widened it when the
  // output was created.
  int64_t waitMs_;
  ReceiverWatch watch_;
  // An srt:// output's connection; its figures feed the same measures as
  // the watch's. When the SRT receiver was last sampled (ns), by Interrupted.
  SrtLink srt_;
  int64_t srtSampledNs_ = 0;
  // Nanoseconds on the steady clock; the earlier of the two ends a wait.
  std::atomic<int64_t> waitDeadline_{INT64_MAX};
  std::atomic<int64_t> stopDeadline_{INT64_MAX};
  // When the operation under way must have ended, INT64_MAX between
  // operations: what StuckPast reads.
  std::atomic<int64_t> operationEnd_{INT64_MAX};
  std::atomic<Operation> operation_{kOpening};  // set before operationEnd_
  // What the receiver had taken when the operation's wait was last armed;
  // the thread of the output's operations only.
  uint64_t takenAtArm_ = 0;
  std::atomic<uint64_t> accepted_{0};
  mutable vornic::Mutex acceptedLock_;
  Clock::time_point acceptedAt_ VORNIC_GUARDED_BY(acceptedLock_){};
};

}  // namespace mediaengine
