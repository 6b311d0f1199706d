// The encoding and writing half of the media engine: H.264 video (libx264,
// real-time settings, constant bit rate, a key frame every two seconds) from
// 32-bit BGRA frames converted to YUV 4:2:0 (mediaengine/FrameConvert.h),
// and a silent AAC track, written through libavformat to a file (the
// extension picks .flv, .mp4 or .mkv) or to a streaming URL (rtmp:// as
// FLV, srt:// and udp:// as MPEG-TS).
//
// The last frame can be sent again at the next tick (RepeatLastFrame), so
// that the stream goes on while no frame comes; the engine decides when.
//
// A live output (rtmp://, rtmps://, srt://, udp://) is opened and written by
// a thread of its own through a send buffer and its drop rule (SendBuffer.h,
// in platform/MediaEngine/src), so that encoding never waits for the
// receiver's answer nor for the link, and
// what the link cannot send within about 2 s of its time is dropped from
// one key frame to another (counted in framesLate()); the encoder makes the
// key frames the rule asks for, and an rtmp:// or srt:// stream's encoder
// works at the video bit rate the link fits (lowered while it takes less
// than the stream, up to the mux's own again once it takes more), so such a
// stream keeps its frames. A file's and a udp:// stream's video keeps a
// strictly constant bit rate (libx264's CBR hypothetical reference
// decoder); an rtmp:// or srt:// stream's is at most its rate. A file
// output (a pipe and a device included) is written on the writer's thread
// and keeps every packet: a slow disk holds the writer, within the output's
// wait.
//
// The video encoder never sees a frame last longer than kLongestStepMs,
// however long the stream went without one (a writer held up by a slow
// disk, ticks passed by): the frame after such a gap keeps its time in the
// stream, and its packet gets the bits of that step at most, never the
// gap's, so no packet grows beyond a fraction of a second of bits.
//
// The writer composes three parts, kept apart as FFmpeg's own command-line
// tool keeps its encoders apart from its muxer (their headers are in
// platform/MediaEngine/src): the stream's frame clock places each frame
// (FrameClock.h), the encoders turn frames and silence into packets
// (Encoders.h), and the muxer writes the packets to the output, each
// operation within its deadline, watching a TCP or SRT receiver's progress
// (Muxer.h, ReceiverWatch.h, SrtLink.h).
//
// One thread at a time: the engine's worker thread owns its writer (only
// SetStopDeadline, StuckPast and the accepted bytes may come from another
// thread); a live output's sender is the writer's own thread, started by
// Open and ended before the writer finishes, closes or opens again, and a
// failure of its writes comes back as the writer's next operation's (or
// CheckOutput's) failure. Every failure leaves a
// reason (program text with FFmpeg's error text, never the output's path or
// URL) and a code (failure()), and a writer that failed once stays failed:
// it has closed its output and writes nothing more. No operation waits for
// a receiver that takes nothing longer than kOutputWaitMs, nor anything past
// the stop deadline; a call
// the output cannot interrupt (a file system that froze) is seen from other
// threads through StuckPast.
//
// A host name in a URL is resolved before the output is opened, within the
// output's wait (mediaengine/Resolve.h), and a name that does not resolve is
// its own failure (kOutputNameNotResolved). Over a TCP connection (rtmp://,
// rtmps://) and over SRT (srt://, an SRT socket of the engine's own) the
// writer watches what the receiver has taken (what it acknowledged), not
// what the kernel or SRT buffered: a receiver that takes nothing of what
// waits for it for kOutputWaitMs fails the output, and acceptedBytes()
// follows the receiver (for srt://, in the packets' own bytes).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "mediaengine/Blocks.h"

struct AVCodecContext;
struct AVPacket;

namespace mediaengine {

// Opens the H.264 encoder with the engine's settings: YUV 4:2:0, time base
// 1/1000 (timestamps in milliseconds), the frame rate, constant bit rate
// per second of the frames' timestamps (a host that pushes fewer frames than
// asked still gets the asked bit rate; with `strictCbr`, padded to it frame
// by frame, else at most it, and the rate may be changed as it runs),
// a key frame at least every 2 × fps frames (and wherever a frame asks for
// one), no B-frames, zero-latency tuning.
// Null with a reason when libx264 is missing or refuses the settings.
AVCodecContext* OpenVideoEncoder(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitRate,
                                 bool globalHeader, bool strictCbr, std::string* reason);

// Whether an output name begins with prefix ("rtmp://", "file:"), letters
// compared without case: a URL's scheme is case-insensitive (RFC 3986), so
// "RTMP://" names the stream "rtmp://" does.
bool StartsWithScheme(const std::string& output, const char* prefix);

// The container an output name asks for ("flv", "mpegts", or null to let
// libavformat guess from the file name).
const char* ContainerForOutput(const std::string& output);

// What an output name names: a file (a path; or "file:" and a path, as
// FFmpeg's file protocol reads it, so "file:///tmp/a.flv" is /tmp/a.flv), a
// live stream (rtmp://, rtmps://, srt://, udp://), or another scheme, which
// the engine does not write (refused as unsupported).
enum class OutputKind { kFile, kLive, kUnsupported };
OutputKind KindOfOutput(const std::string& output);
// The path of a file output: the name without its "file:".
std::string FilePathOf(const std::string& output);

// What may be logged of an output: the scheme and host of a URL (a path or
// query may carry a stream key), the file name without its folder.
std::string LoggableOutput(const std::string& output);

// How long one network or file operation of an output may wait for its
// receiver (connecting and the handshake, one write) before the output fails
// as timed out.
inline constexpr int kOutputWaitMs = 5000;

// Tests only: every output opened from now on waits `ms` milliseconds where
// it would wait kOutputWaitMs (0 restores that). Any thread.
void SetOutputWaitForTesting(int ms);

// Tests only: `hook` runs before every write of a file output, on the
// writer's thread (it may block there, as a frozen file system would); null
// removes it. Any thread.
void SetFileWriteHookForTesting(void (*hook)());

// Tests only: every video frame encoded from now on (the host's and the
// repeats) first waits `ms` milliseconds on the writer's thread, as on a
// machine too busy to encode at the stream's rate (0 removes the wait).
// Any thread.
void SetEncodeDelayForTesting(int ms);

// The longest a frame lasts for the video encoder's rate control.
inline constexpr int64_t kLongestStepMs = 500;

class Encoders;
class FrameClock;
class Muxer;
class SendBuffer;

class StreamWriter {
 public:
  using Clock = std::chrono::steady_clock;

  StreamWriter();
  ~StreamWriter();  // closes without flushing when still open
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Opens the output and both encoders and writes the header. A file output
  // is opened without blocking and must be a regular file, a pipe with a
  // reader or a character device; writing to it never blocks either. A
  // live output is opened by its sender's thread, after this returns (a
  // name resolved, connected, the handshake and the header), while frames
  // are encoded and wait for it; its failure comes back as the next
  // operation's (or CheckOutput's).
  bool Open(const std::string& output, const MuxConfig& config, std::string* reason);
  // Encodes one frame of the configured size (width × height × 4 bytes,
  // rows without padding) stamped at ptsMs of the stream's frame clock: it
  // takes a tick of 1/fps at its time, later than the tick of the frame
  // before, and a key frame is forced once 2 s of ticks have passed since
  // the last one. Silent audio is written up to the frame's time first. A
  // frame that would run the stream ahead of real time (frames pushed faster
  // than the stream's rate; the rule is FrameClock.h's) is dropped instead
  // and counted in framesAhead(); that is not a failure.
  bool WriteVideo(const uint8_t* bgra, int64_t ptsMs, std::string* reason);
  // Sends the last frame WriteVideo encoded again at the next tick of the
  // frame clock (a key frame under the same 2 s rule), with silent audio up
  // to its time, so that the stream goes on while no frame comes; counted in
  // framesRepeated(), never in framesEncoded(). At `nowMs` of stream time
  // more than a second past the tick's due time, the ticks that late are
  // skipped (FrameClock::PlaceRepeat; counted in ticksSkipped() and logged
  // with the stretch they leave). False with a reason when the output
  // failed, or (not a failure: failure() stays 0) when no frame has been
  // placed since Open.
  bool RepeatLastFrame(int64_t nowMs, std::string* reason);
  // A live output's sender failed since the last call: false with the
  // reason, the output then closed as failed; true otherwise.
  bool CheckOutput(std::string* reason);
  // `wake` is called, on the sender's thread, when a live output's write
  // fails while the writer's thread may be waiting for other work; set it
  // before Open. Null: none.
  void SetOutputFailureWake(std::function<void()> wake) { wake_ = std::move(wake); }
  // The stream time (milliseconds of the frame clock) from which the next
  // repeat is due: once the tick after the one it would take has begun, so
  // that a frame stamped from then on takes a later tick than the repeat.
  // INT64_MAX while none can come (no frame placed yet, or not open).
  int64_t RepeatDueMs() const;
  // Flushes both encoders, writes the trailer and closes.
  bool Finish(std::string* reason);
  // Closes at once without writing anything more.
  void Abandon();
  // Closes at once without writing anything more, as failed with `code` (an
  // MediaEngine::OutputError, given by failure()): a failure decided outside
  // the writer.
  void CloseAsFailed(uint32_t code);

  bool IsOpen() const;
  // Frames WriteVideo took whose packets are with the output (written to
  // it), since Open.
  uint64_t framesEncoded() const;
  // Repeats (RepeatLastFrame) whose packets are with the output, since Open.
  uint64_t framesRepeated() const;
  // Frames WriteVideo took that have not reached the output yet (the
  // encoder holds one frame to learn its duration from the next one's
  // timestamp; a live output's send buffer holds what waits for the link);
  // lost when the output fails (still told after the failure, until the
  // next Open). Repeats are not counted, nor a frame whose own WriteVideo
  // failed.
  uint64_t framesHeld() const;
  // Frames WriteVideo dropped because they would have run ahead of the
  // stream's clock, since Open.
  uint64_t framesAhead() const { return framesAhead_; }
  // Ticks RepeatLastFrame left without a frame, too late to fill, since
  // Open.
  uint64_t ticksSkipped() const { return ticksSkipped_; }
  // The video bit rate the encoder works at (bit/s): the mux's own, or less
  // while a live output's link takes less (SendBuffer.h).
  uint64_t videoBitRate() const { return videoBitRate_; }
  // Frames WriteVideo took that a live output dropped because the link
  // could not send them in time, since Open; and those it dropped before
  // the output had opened (a receiver slow to answer), not counted in
  // framesLate.
  uint64_t framesLate() const;
  uint64_t framesLostOpening() const;
  // How long the output took to open (ms), -1 while it opens or when it
  // failed to (a live output opens on its sender's thread, after Open).
  int64_t openMs() const;
  // What a live output's link took at its latest measure (bytes a second),
  // and the video bit rate that fits it once that measure settled (bit/s);
  // 0 while not known.
  uint64_t linkBytesPerSecond() const;
  uint64_t fitBitRate() const;
  // Thread-safe: the writer's own thread waits for the output right now
  // (opening it, writing a file, the trailer), not for the encoder.
  bool WaitingOnOutput() const { return waitingOnOutput_.load(); }
  // The bytes of the packets written to the output, since Open.
  uint64_t bytesWritten() const;
  // Thread-safe: the bytes of the current output its receiver has taken (a
  // TCP output: acknowledged by the peer; otherwise handed to the output).
  uint64_t acceptedBytes() const;
  void ResetAccepted();
  // Thread-safe: true while an operation of the output has gone on for
  // longer than `grace` past the moment its wait (or the stop deadline)
  // should have ended it: a call nothing can interrupt.
  // *what (when given): the operation and how long past its end, for the log.
  bool StuckPast(std::chrono::milliseconds grace, std::string* what = nullptr) const;
  // Why the last failure happened: an MediaEngine::OutputError.
  uint32_t failure() const { return failure_; }

  // Thread-safe, from any thread: every wait of the output (open, write,
  // trailer, close) gives up once `deadline` has passed; the output then
  // fails as timed out. Holds for later outputs too, until the deadline is
  // set again (to Clock::time_point::max() to clear it).
  void SetStopDeadline(Clock::time_point deadline);

 private:
  // Closes everything; `code` (an OutputError) is kept as the failure and
  // `text` handed out as the reason. False.
  bool Failed(uint32_t code, std::string text, std::string* reason);
  void Close();
  // Encodes a frame at its slot (silence up to its time first): the
  // host's, or the last one again when `bgra` is null; a key frame when
  // the slot is one or the send buffer asked for one.
  bool Encode(const uint8_t* bgra, int64_t tick, int64_t ms, bool key, std::string* reason);
  // Where a packet of the encoders goes: the send buffer, or the muxer.
  uint32_t Deliver(AVPacket* packet, bool video, std::string* reason);

  // A frame sent to the video encoder whose packet has not come yet: a
  // repeat or the host's, its time in the stream and for the encoder.
  struct InEncoder {
    bool repeat;
    int64_t streamMs;
    int64_t encoderMs;
  };
  class LiveOutput;
  class OutputWait;

  // Made once with the writer and never replaced, so that the thread-safe
  // calls above may reach the muxer from any thread.
  const std::unique_ptr<FrameClock> clock_;
  const std::unique_ptr<Muxer> muxer_;
  const std::unique_ptr<Encoders> encoders_;
  const std::unique_ptr<SendBuffer> sendBuffer_;
  const std::unique_ptr<LiveOutput> liveOutput_;
  std::function<void()> wake_;
  bool live_ = false;  // this output's packets go through the send buffer
  int videoIndex_ = -1;  // the streams of the output
  int audioIndex_ = -1;
  uint32_t sampleRate_ = 0;
  uint64_t framesEncoded_ = 0;  // written on this thread (a file output)
  uint64_t framesRepeated_ = 0;
  uint64_t framesAhead_ = 0;
  uint64_t ticksSkipped_ = 0;
  uint64_t videoBitRate_ = 0;
  int64_t openMs_ = -1;  // a file output's open
  std::atomic<bool> waitingOnOutput_{false};
  // Oldest first; packets come in the same order.
  std::deque<InEncoder> inEncoder_;
  // The last frame sent to the video encoder: its time in the stream and
  // for the encoder, -1 before the first.
  int64_t lastStreamMs_ = -1;
  int64_t lastEncoderMs_ = -1;
  uint32_t failure_ = 0;
};

}  // namespace mediaengine
