// An srt:// output's connection: an SRT caller socket of the engine's own
// (libsrt, live mode), written through an AVIOContext that the MPEG-TS
// muxer fills. FFmpeg's srt protocol keeps its socket out of reach (no
// exported call of FFmpeg 5.1 gives a URLContext's handle), so through it
// nothing is known of what the receiver took; here it is, from SRT's own
// figures, for the send buffer's rules (SendBuffer.h, LinkRate.h).
//
// Guarantees:
// - Connect opens one SRT caller socket to a numeric address, with the
//   URL's options (mediaengine/SrtOptions.h), non-blocking, and polls its
//   handshake every few milliseconds, so that `interrupted` (the output's
//   waits: its own, the stop deadline, InterruptWrites) ends it at once;
//   SRT's own connection time-out is set beyond the output's wait, which
//   decides. A refusal the receiver gives is told with SRT's reason, never
//   with the URL or a value of its options.
// - Each write of the AVIOContext is one SRT message of at most
//   kPayloadBytes (seven TS packets of 188 bytes: the AVIOContext's buffer
//   is one payload, sent when full or flushed). A write waits only while
//   SRT's own buffer is full, within `interrupted`.
// - SRT's sender-side too-late drop is off (SRTO_SNDDROPDELAY -1): a
//   packet handed to SRT is sent until the receiver acknowledges it or the
//   connection ends. The engine's send buffer drops instead, whole frames
//   from one key frame to another, each counted as lost to the link; it
//   hands SRT only about what the link is about to carry (WaitForRoom), so
//   SRT's buffer stays short, and a drop of SRT's would only cut packets
//   out of frames the engine counted as sent, unseen by the host.
// - Measure reads, at that moment, what SRT holds that the receiver has not
//   acknowledged (srt_getsndbuffer: sent or not, so what the engine handed
//   SRT less that is what the receiver took), what was handed (the TS bytes
//   with SRT's, UDP's and IP's headers per datagram: what the link carries)
//   and the least round trip SRT measured (srt_bstats, its first made-up
//   estimate left out); a connection SRT found broken is told too. What
//   the receiver took and lacks is also told in the packets' own bytes (as
//   NoteWritten marks them, a write acknowledged in part taken in
//   proportion): the container's and SRT's bytes around a small packet can
//   be several times its own (a TS packet of 188 bytes for an audio frame
//   of a few bytes), so a rate on the wire set against the packets' bytes
//   would keep several times what a slow link can carry in time.
// - Drain, at the stream's end, waits until the receiver acknowledged
//   everything (false, and the reason, when `interrupted` or a broken
//   connection ends that), then for the receiver's latency and half a
//   second past the last write, unless `interrupted` ends that first (a
//   receiver plays a packet that long after it was sent, a busy one reads
//   it a little later, and one that sees the connection close drops what it
//   has not read; what it acknowledged is no failure).
// - Close frees the socket at once (no lingering) and the AVIOContext;
//   EndRuntime, after it, ends SRT's threads once no link uses them.
//
// Thread: one at a time, the output's owner (the muxer's); the socket's
// figures are read on it too.
//
// Not guaranteed: what a receiver does with late packets of its own: one
// with SRT's receiver-side too-late drop (the default, not
// srt-live-transmit's tlpktdrop=0) skips a packet lost on the way whose
// retransmission comes after its latency, unseen here. SRT's sending thread
// sends at once what it is handed; on a link slower than the stream, a key
// frame's burst may overflow the link's queue and be sent again.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "mediaengine/SrtOptions.h"

struct AVIOContext;

namespace mediaengine {

class SrtLink {
 public:
  // The payload of one SRT message: seven TS packets.
  static constexpr int kPayloadBytes = 1316;

  SrtLink() = default;
  ~SrtLink() { EndRuntime(); }
  SrtLink(const SrtLink&) = delete;
  SrtLink& operator=(const SrtLink&) = delete;

  // Connects to `address` (numeric) at `port`. `waitMs`: the output's wait,
  // which SRT's own time-outs are set beyond. kOutputOk, or the failure
  // with a loggable reason; an interrupted handshake gives kOutputTimedOut
  // with *interrupted set (the caller names it: its wait or its stop).
  uint32_t Connect(const std::string& address, int port, const SrtOptions& options, int64_t waitMs,
                   std::function<bool()> interrupted, bool* wasInterrupted, std::string* reason);
  bool IsOpen() const { return socket_ >= 0; }
  // The AVIOContext the muxer writes to; null while not open. The link
  // owns it (the format context must not free it).
  AVIOContext* io() const { return io_; }

  struct Figures {
    int64_t handed = 0;          // bytes on the wire handed to SRT in all
    int64_t unacknowledged = 0;  // of those, what the receiver has not acknowledged
    // The packets' bytes written whose wire bytes the receiver has all
    // acknowledged, and those it has not (NoteWritten).
    int64_t takenWritten = 0;
    int64_t unacknowledgedWritten = 0;
    int64_t leastRoundTripUs = 0;  // 0 while not measured
    bool broken = false;           // the connection ended
  };
  // The muxer has been written `written` bytes of packets in all, and has
  // handed SRT what it made of them (but what waits in the AVIOContext's
  // buffer for a whole datagram).
  void NoteWritten(uint64_t written);
  // Reads the figures now; false when the socket cannot say (not open).
  bool Measure(Figures* figures);
  // What the receiver has acknowledged in all (bytes on the wire), at the
  // last Measure.
  uint64_t taken() const { return taken_; }

  // Waits until the receiver has everything and has had the time to play
  // it; false when `interrupted` ended it or the connection broke before
  // everything was acknowledged (*reason says which), true otherwise.
  bool Drain(bool* wasInterrupted, std::string* reason);
  // Why the last write failed, for the caller's reason; empty when it was
  // interrupted.
  const std::string& writeFailure() const { return writeFailure_; }

  // Frees the socket and the AVIOContext (what SRT still holds is lost).
  void Close();
  // After Close: ends what this link started of SRT's runtime (the last
  // link to end joins SRT's threads, which a busy machine may take a
  // while to schedule: no wait of the receiver's).
  void EndRuntime();

 private:
  static int Write(void* opaque, uint8_t* data, int size);
  int Send(const uint8_t* data, int size);

  int socket_ = -1;
  bool started_ = false;  // srt_startup was called, for srt_cleanup
  AVIOContext* io_ = nullptr;
  std::function<bool()> interrupted_;
  // The headers a datagram carries beyond its payload: SRT's, UDP's, IP's.
  int64_t headerBytes_ = 0;
  // Handed to SRT: the payload bytes and the messages.
  int64_t payloadHanded_ = 0;
  int64_t messagesHanded_ = 0;
  int64_t lastHandedNs_ = 0;  // steady clock
  uint64_t taken_ = 0;
  // Each write's wire bytes handed by its end and the packets' bytes
  // written by then, oldest first, until the receiver acknowledged them;
  // the last one it acknowledged whole.
  struct Mark {
    int64_t wire;
    uint64_t written;
  };
  std::deque<Mark> marks_;
  Mark takenMark_{0, 0};
  uint64_t written_ = 0;
  int64_t leastRoundTripUs_ = 0;
  std::string writeFailure_;
};

}  // namespace mediaengine
