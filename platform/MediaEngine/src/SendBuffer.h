// A live output's send buffer: the packets the encoders give are put here
// and written to the output, in the order they were put, by a thread of the
// buffer's own (the sender), so that encoding never waits for the link; and
// the buffer's drop rule, which keeps a live stream live when the link takes
// it more slowly than its bit rate (an uplink that dips, a receiver that
// falls behind).
//
// Guarantees:
// - Put never waits for the output and never copies a packet's data: it
//   takes the packet's reference. The sender writes each packet whole, one
//   at a time, once the output has room for it (Output::WaitForRoom), so
//   that what lies in the kernel on a TCP link stays small and is seen here.
// - The output is opened by the sender, before its first write
//   (Output::Open), so that the encoders go on while a receiver takes its
//   time to answer: what they give meanwhile waits here and goes out once
//   the output is open, the drop rule below keeping what waits within its
//   bound. Frames the rule drops before the output opened are counted apart
//   (hostDroppedOpening): they were lost to a receiver slow to answer, not
//   to the link.
// - The stream's delay is the stream time from the oldest packet its
//   receiver has not taken (waiting here, being written, or written and not
//   yet acknowledged by a TCP or SRT receiver) to the newest one put, less the
//   path's least round trip (which no rate shortens: a satellite's half
//   second is no slow link); every rule below, the rate's included, bounds
//   that one delay, and the log gives the whole of it, as the receiver sees
//   it. What cannot be sent within kLateMs of its time is dropped: once the
//   delay passes kLateMs, every packet before a video key frame waiting
//   here is dropped (the oldest key frame within kAfterDropMs of the newest
//   packet whose packets from there on the link, at the rate it took at its
//   latest measure, sends within kAfterDropMs too; else the newest), audio
//   with video, so that a player goes on from that key frame with nothing
//   broken, and the stream's timestamps keep the time they had; a key frame
//   that is the first video waiting and none of which has gone out yet is
//   kept (the link took nothing since a drop before went on from it), so
//   that every drop leaves the viewer a frame of its own. While the delay
//   is over kBehindMs, the encoder is asked for a key frame
//   (TakeKeyRequest) whenever none was put over the last kPieceMs (or
//   twice the time the link takes to send the last key frame, when that is
//   longer: a link that cannot carry key frames that often is not asked
//   to), so that a drop always has a recent one to go on from and the
//   stretch a viewer sees no new frame in stays short; when no key frame
//   waits after the first packet, the drop waits for the next one. Packets
//   from before a drop that are already being written, or lie in the
//   kernel, are not counted again for the next drop, since no drop can
//   take them back. A delay that stays over kBehindMs for kSettleMs of the
//   stream (a link back only just above the bit rate, which would take long
//   to catch up) is dropped up to the newest key frame.
// - The video bit rate follows the link (LinkRate.h): while a TCP or SRT
//   receiver takes less than the stream, the encoder is asked for less
//   (videoBitRate), each change logged once; what the link carries that is
//   not video is reckoned from the stream's own packets (the audio's bytes
//   and the bytes each packet costs on the wire beyond its own, per second
//   of the stream), never from what the sender happened to write.
// - What lies in the kernel (or in SRT's buffer) stays small: the sender
//   writes the next packet only once a TCP or SRT receiver has acknowledged
//   all but what the path needs
//   to stay busy: the rate (the encoder's, or while the oldest packet it
//   has not acknowledged was written over kSlowLinkMs ago (twice the path's
//   least round trip on a longer path: a link slower than the encoder), the
//   rate the receiver took at its latest measure) times twice the path's
//   least round trip, kRoomMs at least (Output::WaitForRoom). So a link
//   that falls holds little of the stream that no drop can reach.
// - The host's frames are not kept waiting for repeats: when the host pushes
//   again after a pause while the link is behind, its first frame is made a
//   key frame (KeyForHostFrame) and the repeats waiting ahead of it are
//   dropped.
// - At the stop (Drain), what the receiver cannot take before the stop
//   deadline, at the rate it took at its latest measure, is dropped the
//   same way (up to everything still waiting), so that a slow link ends the
//   stream in order instead of being given up mid-packet.
// - Every drop is counted (the host's frames and the repeats apart) and
//   logged once, with how many frames, how much of the stream and how far
//   behind the stream was.
// - A write or the open that fails ends the sender: its code and reason are
//   kept and handed back by every later Put and by Drain, and nothing more
//   is written; the failure is also told through the wake given to Start
//   (on the sender's thread, outside the buffer's lock). Stop ends the
//   sender at once (interrupting the open, a write or a wait for room when
//   asked to) and frees what waits; the host's frames among it stay
//   counted in hostHeld() until the next Start.
//
// Threads: Start, Put, Drain and Stop come from one thread at a time (the
// writer's, the engine's worker); TakeKeyRequest and the counts from any
// thread. The Output is called from the sender's thread, except its
// thread-safe calls (unacknowledged, accepted, heldAt, stopDeadline,
// Interrupt).
//
// An srt:// output tells its figures in the packets' own bytes, not the
// wire's (SrtLink.h): MPEG-TS and SRT wrap a small packet in several times
// its size, so its link's rate is what the link carries of the packets, and
// what each packet costs beyond its own bytes is in that rate already
// (handed() is not known).
//
// Not guaranteed: what an output's protocol buffers out of sight. A udp://
// output hands its packets to its protocol at once, so the delay seen here
// is only what waits for those writes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <utility>
#include <functional>
#include <string>
#include <thread>

#include "LinkRate.h"
#include "win32/ThreadSafety.h"

struct AVPacket;

namespace mediaengine {

class SendBuffer {
 public:
  using Clock = std::chrono::steady_clock;

  // The longest a packet may wait for its receiver (stream time).
  static constexpr int64_t kLateMs = 2000;
  // A drop for lateness goes on from the oldest key frame within this of
  // the newest packet: what the link can still send in time is kept, and
  // the stretch without a new frame stays short.
  static constexpr int64_t kAfterDropMs = 1000;
  // Behind by more than this, the link is slower than the stream.
  static constexpr int64_t kBehindMs = 500;
  // While behind, a key frame at least this often.
  static constexpr int64_t kPieceMs = 500;
  // Behind for this long (stream time), the delay is dropped as if late.
  static constexpr int64_t kSettleMs = 5000;
  // What the stop keeps back of its deadline for the trailer and the close.
  static constexpr int64_t kStopMarginMs = 250;
  // Unacknowledged this long (or twice the path's least round trip when
  // that is longer), the oldest packet in the kernel says the link is
  // slower than the encoder.
  static constexpr int64_t kSlowLinkMs = 250;
  // The least stretch of the stream the kernel is handed ahead of what the
  // receiver acknowledged (more on a path whose round trip is longer).
  static constexpr int64_t kRoomMs = 50;
  // The kernel found with nothing to send counts as empty from when a
  // measure last found it holding bytes, or a write last handed it some.
  // A spell no longer than this, and no more than twice this of them
  // within a measure's second, idled the link that little, if at all (a
  // receiver that acknowledges into a buffer of its own before the link,
  // as a local proxy does, empties the kernel at once while the link stays
  // busy): the rate's measure stands. More (a sender a loaded machine held
  // up), the link may have idled: no measure of it spans that moment.
  static constexpr int64_t kDryMs = kRoomMs;

  // Where the sender writes (the output's muxer).
  class Output {
   public:
    // Opens the output; the sender's thread, before its first write.
    virtual uint32_t Open(std::string* reason) = 0;
    // Waits until the receiver has acknowledged all but `roomBytes` of
    // what was written (0: the output's least room); the sender's thread.
    // unacknowledged() and accepted() are then what the wait found at its
    // last look.
    virtual uint32_t WaitForRoom(uint64_t roomBytes, std::string* reason) = 0;
    // Writes one packet (takes its reference); the sender's thread.
    virtual uint32_t Write(AVPacket* packet, int index, std::string* reason) = 0;
    // Measures unacknowledged(), leastRoundTripUs() and handed() afresh;
    // the sender's thread.
    virtual void Measure() = 0;
    // Any thread: the bytes handed to the kernel since the output opened,
    // its protocol's and container's own included, at the last measure; -1
    // when not known.
    virtual int64_t handed() const = 0;
    // Any thread: bytes written that the receiver has not acknowledged yet,
    // -1 when not known.
    virtual int64_t unacknowledged() const = 0;
    // Any thread: the least round trip of the receiver's path
    // (microseconds), 0 when not known.
    virtual int64_t leastRoundTripUs() const = 0;
    // Any thread: bytes the receiver has taken so far, and when that was
    // measured.
    virtual uint64_t accepted(Clock::time_point* at) const = 0;
    // Any thread: when a measure (WaitForRoom's looks included) last found
    // bytes the receiver had not acknowledged; Clock::time_point{} while
    // none did.
    virtual Clock::time_point heldAt() const = 0;
    // Any thread: when every wait of the output gives up,
    // Clock::time_point::max() while no stop is under way.
    virtual Clock::time_point stopDeadline() const = 0;
    // Any thread: ends the sender's write or wait at once.
    virtual void Interrupt() = 0;

   protected:
    ~Output() = default;
  };

  SendBuffer() = default;
  ~SendBuffer() { Stop(true); }
  SendBuffer(const SendBuffer&) = delete;
  SendBuffer& operator=(const SendBuffer&) = delete;

  // Starts the sender for a new output whose video and audio are encoded at
  // these rates, the counts from 0: it opens the output, then writes what
  // is put; `wake` (may be empty) is called once when the open or a write
  // fails.
  void Start(Output* output, std::function<void()> wake, uint64_t videoBitsPerSecond, uint64_t audioBitsPerSecond)
      VORNIC_EXCLUDES(lock_);
  bool running() const { return sender_.joinable(); }

  // Puts one packet of stream `index` at `ms` of stream time (its reference
  // is taken; the packet is left empty). kOutputOk, or the sender's failure
  // with its reason (the packet is then freed).
  uint32_t Put(AVPacket* packet, int index, bool video, bool key, bool repeat, int64_t ms, std::string* reason)
      VORNIC_EXCLUDES(lock_);
  // The drop rule asked for a key frame since the last call: the next video
  // frame should be one.
  bool TakeKeyRequest() { return keyRequested_.exchange(false); }
  // Any thread: the video bit rate the encoder is to work at now (bit/s):
  // the one given to Start, or less while the link takes less.
  uint64_t videoBitRate() const { return videoBitRate_.load(); }
  // Before a frame of the host's is encoded: true when it should be a key
  // frame because only repeats of an older frame wait ahead of it and the
  // stream is more than kBehindMs behind (the host pushes again after a
  // pause, on a link slower than the stream). Put then drops those repeats,
  // so the game's frame goes out next.
  bool KeyForHostFrame() VORNIC_EXCLUDES(lock_);
  // Waits until everything put has been written (what cannot be before the
  // stop deadline dropped first), or the sender failed: kOutputOk, or the
  // failure with its reason.
  uint32_t Drain(std::string* reason) VORNIC_EXCLUDES(lock_);
  // Ends the sender and frees what waits; `interrupt`: a write or wait under
  // way ends at once. Nothing when not running.
  void Stop(bool interrupt) VORNIC_EXCLUDES(lock_);
  // The sender's failure (kOutputOk while none) and its reason.
  uint32_t Failure(std::string* reason) const VORNIC_EXCLUDES(lock_);
  // The counts from 0 again (for an output that does not use the buffer);
  // only while not running.
  void ClearCounts();

  // Since Start: the host's frames and the repeats written, the host's
  // frames and the repeats dropped by the rule, and of the host's frames
  // those it dropped before the output opened (not in hostDropped).
  uint64_t hostSent() const { return hostSent_.load(); }
  uint64_t repeatsSent() const { return repeatsSent_.load(); }
  uint64_t hostDropped() const { return hostDropped_.load(); }
  uint64_t repeatsDropped() const { return repeatsDropped_.load(); }
  uint64_t hostDroppedOpening() const { return hostDroppedOpening_.load(); }
  // Any thread: how long the output took to open (ms), -1 while it opens
  // (or failed to).
  int64_t openMs() const { return openMs_.load(); }
  // Any thread: what the link took at its latest measure (bytes a second),
  // and the video bit rate that fits it once its measure settled (bit/s);
  // 0 while not known (LinkRate.h).
  uint64_t measuredLink() const { return measuredLink_.load(); }
  uint64_t fitBitRate() const { return fitBitRate_.load(); }
  // The host's frames put and not written (waiting, or being written);
  // after Stop, those it freed, until the next Start.
  uint64_t hostHeld() const { return hostHeld_.load(); }

 private:
  struct Packet {
    AVPacket* packet = nullptr;
    int index = 0;
    bool video = false, key = false, repeat = false;
    int64_t ms = 0;
    uint64_t bytes = 0;
  };
  // A packet written: the bytes written up to its end, its time, and when
  // it was written.
  struct Sent {
    uint64_t end;
    int64_t ms;
    Clock::time_point at;
  };
  // What a drop did, and a change of the video's rate, logged once the lock
  // is left.
  struct Dropped {
    uint64_t host = 0, repeats = 0;
    int64_t fromMs = 0, toMs = 0, behindMs = 0;
    bool atStop = false;
    LinkRate::Change rate;
  };

  void Run() VORNIC_EXCLUDES(lock_);
  // The stream time of the oldest packet the receiver has not taken
  // (waiting, being written, or in the kernel).
  int64_t OldestUntakenLocked() VORNIC_REQUIRES(lock_);
  // Hands the link's rule what the receiver took, as last measured.
  void SampleLocked() VORNIC_REQUIRES(lock_);
  // The path's least round trip (ms), which no rate shortens.
  int64_t PathMsLocked() const VORNIC_REQUIRES(lock_);
  // The delay a drop can still act on: from the oldest packet not taken
  // that is not older than what the last drop went on from, less the path.
  int64_t DropDelayLocked() VORNIC_REQUIRES(lock_);
  // Measures the output afresh: what the receiver took, what it
  // acknowledged, and whether the kernel has anything left to send.
  void LookLocked() VORNIC_REQUIRES(lock_);
  // The kernel found empty at `now`, last seen holding bytes at `heldAt`:
  // counts the spell, and moves dryAt_ when kDryMs does not allow it.
  void NoteEmptyLocked(Clock::time_point now, Clock::time_point heldAt) VORNIC_REQUIRES(lock_);
  // The room WaitForRoom is given (bytes), from the output as the turn's
  // LookLocked measured it.
  uint64_t RoomBytesLocked() VORNIC_REQUIRES(lock_);
  // What the link carries that is not video: the audio and each packet's
  // bytes on the wire beyond its own, per second of the stream.
  double OtherBytesPerSecondLocked() const VORNIC_REQUIRES(lock_);
  // The video the encoder gave over the last second of the stream (bytes a
  // second), 0 before half a second of it.
  double VideoBytesPerSecondLocked() const VORNIC_REQUIRES(lock_);
  // Applies the rule to what waits; *dropped says what it dropped.
  // `looked`: the output was just measured (LookLocked), so that what the
  // kernel holds is known as of now.
  void ApplyRuleLocked(Dropped* dropped, bool looked) VORNIC_REQUIRES(lock_);
  // Drops what waits before a video key frame waiting after the first
  // packet: the oldest one within `withinMs` of the newest packet (and
  // whose packets from there the link sends within `withinMs`, when its
  // rate is known), else the newest one; false when none waits there.
  bool SkipToKeyLocked(int64_t withinMs, int64_t behindMs, Dropped* dropped) VORNIC_REQUIRES(lock_);
  // Video waits, and all of it repeats (so the last video put was one: a
  // drop never leaves an older packet waiting without the newer ones).
  bool RepeatsOnlyWaitLocked() const VORNIC_REQUIRES(lock_);
  // Drops the packets waiting at positions from..to-1.
  void DropLocked(size_t from, size_t to, Dropped* dropped) VORNIC_REQUIRES(lock_);
  // At the stop: drops what the receiver cannot take before the deadline.
  void TrimForStopLocked(Dropped* dropped) VORNIC_REQUIRES(lock_);
  static void Log(const Dropped& dropped);
  static void Free(Packet* packet);

  mutable vornic::Mutex lock_;
  std::condition_variable wake_;  // the sender: something to write, or stop
  std::condition_variable idle_;  // Drain: written, or failed
  Output* output_ = nullptr;
  std::function<void()> failureWake_;
  std::deque<Packet> queue_ VORNIC_GUARDED_BY(lock_);
  uint64_t queuedBytes_ VORNIC_GUARDED_BY(lock_) = 0;
  bool inFlight_ VORNIC_GUARDED_BY(lock_) = false;
  int64_t inFlightMs_ VORNIC_GUARDED_BY(lock_) = 0;
  std::deque<Sent> sent_ VORNIC_GUARDED_BY(lock_);
  uint64_t sentBytes_ VORNIC_GUARDED_BY(lock_) = 0;
  uint64_t sentPackets_ VORNIC_GUARDED_BY(lock_) = 0;
  uint64_t lastKeyBytes_ VORNIC_GUARDED_BY(lock_) = 0;  // the last video key frame put
  // The packets put: the audio's bytes and packets, the video's packets,
  // and the stream time of the first.
  uint64_t audioBytesPut_ VORNIC_GUARDED_BY(lock_) = 0;
  uint64_t audioPacketsPut_ VORNIC_GUARDED_BY(lock_) = 0;
  uint64_t videoPacketsPut_ VORNIC_GUARDED_BY(lock_) = 0;
  int64_t firstMs_ VORNIC_GUARDED_BY(lock_) = INT64_MIN;
  // The video's bytes put in all, and at each packet of about the last
  // second of the stream.
  struct VideoPut {
    int64_t ms;
    uint64_t bytes;
  };
  uint64_t videoPut_ VORNIC_GUARDED_BY(lock_) = 0;
  std::deque<VideoPut> putVideo_ VORNIC_GUARDED_BY(lock_);
  // The bytes a packet costs on the wire beyond its own, measured from what
  // was handed to the kernel since the first measure (handed, payload,
  // packets then).
  bool wireKnown_ VORNIC_GUARDED_BY(lock_) = false;
  uint64_t wireHanded0_ VORNIC_GUARDED_BY(lock_) = 0, wireSent0_ VORNIC_GUARDED_BY(lock_) = 0,
           wirePackets0_ VORNIC_GUARDED_BY(lock_) = 0;
  double overheadPerPacket_ VORNIC_GUARDED_BY(lock_) = 0;
  // The sender's open returned, and opened the output.
  bool openDone_ VORNIC_GUARDED_BY(lock_) = false;
  bool opened_ VORNIC_GUARDED_BY(lock_) = false;
  // When the kernel was last found empty beyond what kDryMs allows (at a
  // turn's look, or, after a write, with all it held at the wait for room
  // before it taken): since then the link has had all it could carry, but
  // for those short spells, since the kernel only fills by the sender's
  // writes, each after such a look.
  Clock::time_point dryAt_ VORNIC_GUARDED_BY(lock_){};
  // When the latest write that reached the link ended: the kernel (or the
  // receiver's buffer) had its bytes to send then.
  Clock::time_point handedAt_ VORNIC_GUARDED_BY(lock_){};
  // The empty spells since dryAt_ within the last measure's second (when
  // each was seen, how long), and up to when they were counted.
  std::deque<std::pair<Clock::time_point, Clock::duration>> emptySpells_ VORNIC_GUARDED_BY(lock_);
  Clock::time_point emptyCountedTo_ VORNIC_GUARDED_BY(lock_){};
  // What the receiver takes, and the video rate that fits it.
  LinkRate link_ VORNIC_GUARDED_BY(lock_);
  std::atomic<uint64_t> videoBitRate_{0};
  uint64_t audioBitRate_ = 0;  // set before the sender starts
  int64_t newestMs_ VORNIC_GUARDED_BY(lock_) = INT64_MIN;
  int64_t lastKeyMs_ VORNIC_GUARDED_BY(lock_) = INT64_MIN;
  int64_t behindSinceMs_ VORNIC_GUARDED_BY(lock_) = -1;  // newest time when the delay went over kBehindMs
  // The time of the key frame the last drop went on from: what is older was
  // left to the link already (being written, or in the kernel).
  int64_t skippedToMs_ VORNIC_GUARDED_BY(lock_) = INT64_MIN;
  uint32_t failure_ VORNIC_GUARDED_BY(lock_) = 0;
  std::string failureReason_ VORNIC_GUARDED_BY(lock_);
  bool stopping_ VORNIC_GUARDED_BY(lock_) = false;
  std::atomic<bool> keyRequested_{false};
  std::atomic<uint64_t> hostSent_{0}, repeatsSent_{0}, hostDropped_{0}, repeatsDropped_{0}, hostHeld_{0},
      hostDroppedOpening_{0};
  std::atomic<int64_t> openMs_{-1};
  std::atomic<uint64_t> measuredLink_{0}, fitBitRate_{0};
  std::thread sender_;
};

}  // namespace mediaengine
