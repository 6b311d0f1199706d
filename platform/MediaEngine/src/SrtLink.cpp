#include "SrtLink.h"

#include <netdb.h>
#include <srt/srt.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "AvError.h"
#include "MediaEngine/IMediaEngine.h"

namespace mediaengine {
namespace {

// How often a wait looks at the socket and at `interrupted`.
constexpr auto kPollStep = std::chrono::milliseconds(5);
// SRT's header of a data packet, UDP's, and IP's (v4, v6).
constexpr int64_t kSrtHeaderBytes = 16, kUdpHeaderBytes = 8, kIpv4HeaderBytes = 20, kIpv6HeaderBytes = 40;
// SRT's round-trip estimate before it has measured one.
constexpr double kSrtInitialRttMs = 100.0;
// Past the receiver's latency, what its delivery may still take: an
// acknowledgement's period, a round trip's slack, and a receiving program
// that a busy machine holds from reading for a few tenths of a second (it
// drops at the close what it has not read). Within the stop's bound.
constexpr int64_t kPlayMarginMs = 500;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sets an option before the connection; false with SRT's text.
bool SetFlag(int socket, SRT_SOCKOPT option, const void* value, int size, const char* name, std::string* reason) {
  if (srt_setsockflag(socket, option, value, size) == 0) return true;
  if (reason != nullptr)
    *reason = std::string("opening the output: SRT refused its option ") + name + ": " + srt_getlasterror_str();
  return false;
}

bool SetInt(int socket, SRT_SOCKOPT option, int value, const char* name, std::string* reason) {
  return SetFlag(socket, option, &value, sizeof(value), name, reason);
}

bool SetBool(int socket, SRT_SOCKOPT option, bool value, const char* name, std::string* reason) {
  return SetFlag(socket, option, &value, sizeof(value), name, reason);
}

// What a refused or failed handshake means for the stream, from SRT's
// reason.
uint32_t HandshakeFailed(int why, std::string* reason) {
  if (why == SRT_REJ_TIMEOUT) {
    return FailWith(MediaEngine::kOutputTimedOut, "opening the output: the receiver did not answer in time", reason);
  }
  if (why == SRT_REJ_UNKNOWN || why == SRT_REJ_SYSTEM || why == SRT_REJ_RESOURCE || why == SRT_REJ_IPE) {
    return FailWith(MediaEngine::kOutputOpenFailed,
                    std::string("opening the output: SRT failed (") + srt_rejectreason_str(why) + ")", reason);
  }
  // The receiver answered, and refused: its reason is SRT's text, or a
  // code of the receiver's own (a server's access control).
  const std::string said = why >= SRT_REJC_PREDEFINED ? "the receiver's code " + std::to_string(why)
                                                      : std::string(srt_rejectreason_str(why));
  return FailWith(MediaEngine::kOutputRefused, "opening the output: the receiver refused the connection (" + said + ")",
                  reason);
}

}  // namespace

uint32_t SrtLink::Connect(const std::string& address, int port, const SrtOptions& options, int64_t waitMs,
                          std::function<bool()> interrupted, bool* wasInterrupted, std::string* reason) {
  EndRuntime();
  *wasInterrupted = false;
  interrupted_ = std::move(interrupted);
  writeFailure_.clear();
  payloadHanded_ = messagesHanded_ = 0;
  lastHandedNs_ = 0;
  taken_ = 0;
  marks_.clear();
  written_ = 0;
  takenMark_ = Mark{0, 0};
  leastRoundTripUs_ = 0;
  // A numeric address only: nothing is looked up here (Resolve.h did).
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* target = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &target) != 0 || target == nullptr) {
    return FailWith(MediaEngine::kOutputOpenFailed, "opening the output: not a numeric address", reason);
  }
  headerBytes_ =
      kSrtHeaderBytes + kUdpHeaderBytes + (target->ai_family == AF_INET6 ? kIpv6HeaderBytes : kIpv4HeaderBytes);
  if (srt_startup() < 0) {
    freeaddrinfo(target);
    return FailWith(MediaEngine::kOutputOpenFailed,
                    std::string("opening the output: SRT failed to start: ") + srt_getlasterror_str(), reason);
  }
  started_ = true;
  socket_ = srt_create_socket();
  if (socket_ < 0) {
    socket_ = -1;
    freeaddrinfo(target);
    return FailWith(MediaEngine::kOutputOpenFailed,
                    std::string("opening the output: no SRT socket: ") + srt_getlasterror_str(), reason);
  }
  const int waitMsInt = static_cast<int>(std::min<int64_t>(waitMs, 1000000));
  std::string text;
  // Live mode, non-blocking, a sender; SRT never drops what it was handed
  // (above), does not linger at the close (Drain waited for what matters;
  // an output given up closes at once), and its own handshake time-out
  // comes after the output's wait, which decides as it does over TCP.
  bool set = SetInt(socket_, SRTO_TRANSTYPE, SRTT_LIVE, "transtype", &text) &&
             SetInt(socket_, SRTO_PAYLOADSIZE, kPayloadBytes, "payload_size", &text) &&
             SetBool(socket_, SRTO_SENDER, true, "sender", &text) &&
             SetBool(socket_, SRTO_RCVSYN, false, "rcvsyn", &text) &&
             SetBool(socket_, SRTO_SNDSYN, false, "sndsyn", &text) &&
             SetInt(socket_, SRTO_SNDDROPDELAY, -1, "snddropdelay", &text) &&
             SetInt(socket_, SRTO_CONNTIMEO, 2 * waitMsInt, "connect_timeout", &text);
  linger lingerOff = {0, 0};
  set = set && SetFlag(socket_, SRTO_LINGER, &lingerOff, sizeof(lingerOff), "linger", &text);
  if (set && !options.streamId.empty()) {
    set = SetFlag(socket_, SRTO_STREAMID, options.streamId.data(), static_cast<int>(options.streamId.size()),
                  "streamid", &text);
  }
  if (set && !options.passphrase.empty()) {
    set = SetFlag(socket_, SRTO_PASSPHRASE, options.passphrase.data(), static_cast<int>(options.passphrase.size()),
                  "passphrase", &text);
  }
  if (set && options.keyLength != 0) set = SetInt(socket_, SRTO_PBKEYLEN, options.keyLength, "pbkeylen", &text);
  if (set && options.latencyMs >= 0) set = SetInt(socket_, SRTO_LATENCY, options.latencyMs, "latency", &text);
  if (set && options.receiverLatencyMs >= 0) {
    set = SetInt(socket_, SRTO_RCVLATENCY, options.receiverLatencyMs, "rcvlatency", &text);
  }
  if (set && options.peerLatencyMs >= 0) {
    set = SetInt(socket_, SRTO_PEERLATENCY, options.peerLatencyMs, "peerlatency", &text);
  }
  if (!set) {
    freeaddrinfo(target);
    return FailWith(MediaEngine::kOutputOpenFailed, std::move(text), reason);
  }
  const int connected = srt_connect(socket_, target->ai_addr, static_cast<int>(target->ai_addrlen));
  freeaddrinfo(target);
  if (connected == SRT_ERROR) {
    return FailWith(MediaEngine::kOutputOpenFailed,
                    std::string("opening the output: SRT could not connect: ") + srt_getlasterror_str(), reason);
  }
  for (;;) {
    const SRT_SOCKSTATUS state = srt_getsockstate(socket_);
    if (state == SRTS_CONNECTED) break;
    if (state != SRTS_CONNECTING) return HandshakeFailed(srt_getrejectreason(socket_), reason);
    if (interrupted_()) {
      *wasInterrupted = true;
      return FailWith(MediaEngine::kOutputTimedOut, "opening the output: interrupted", reason);
    }
    std::this_thread::sleep_for(kPollStep);
  }
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kPayloadBytes));
  io_ = buffer != nullptr ? avio_alloc_context(buffer, kPayloadBytes, 1, this, nullptr, &SrtLink::Write, nullptr)
                          : nullptr;
  if (io_ == nullptr) {
    av_free(buffer);
    return FailWith(MediaEngine::kOutputOpenFailed, "out of memory", reason);
  }
  io_->max_packet_size = kPayloadBytes;
  io_->seekable = 0;
  return MediaEngine::kOutputOk;
}

int SrtLink::Write(void* opaque, uint8_t* data, int size) { return static_cast<SrtLink*>(opaque)->Send(data, size); }

int SrtLink::Send(const uint8_t* data, int size) {
  // The AVIOContext's buffer is one payload: no write is larger.
  for (;;) {
    if (interrupted_()) return AVERROR_EXIT;
    const int sent = srt_sendmsg2(socket_, reinterpret_cast<const char*>(data), size, nullptr);
    if (sent >= 0) break;
    if (srt_getlasterror(nullptr) != SRT_EASYNCSND) {
      writeFailure_ = std::string("the SRT connection failed (") + srt_getlasterror_str() + ")";
      return AVERROR(EPIPE);
    }
    std::this_thread::sleep_for(kPollStep);  // SRT's buffer is full
  }
  payloadHanded_ += size;
  ++messagesHanded_;
  lastHandedNs_ = NowNs();
  return size;
}

bool SrtLink::Measure(Figures* figures) {
  if (socket_ < 0) return false;
  size_t blocks = 0, bytes = 0;
  const SRT_SOCKSTATUS state = srt_getsockstate(socket_);
  figures->broken = state != SRTS_CONNECTED;
  if (srt_getsndbuffer(socket_, &blocks, &bytes) < 0) {
    figures->broken = true;
    blocks = bytes = 0;
  }
  SRT_TRACEBSTATS stats = {};
  // The round trip SRT measured (smoothed); its first estimate is made up
  // before any acknowledgement came, and is left out.
  if (srt_bstats(socket_, &stats, 0) == 0 && stats.pktRecvACKTotal > 0 && stats.msRTT > 0 &&
      stats.msRTT != kSrtInitialRttMs) {
    const int64_t us = std::max<int64_t>(1, static_cast<int64_t>(stats.msRTT * 1000));
    leastRoundTripUs_ = leastRoundTripUs_ == 0 ? us : std::min(leastRoundTripUs_, us);
  }
  figures->handed = payloadHanded_ + messagesHanded_ * headerBytes_;
  figures->unacknowledged = static_cast<int64_t>(bytes) + static_cast<int64_t>(blocks) * headerBytes_;
  figures->unacknowledged = std::min(figures->unacknowledged, figures->handed);
  figures->leastRoundTripUs = leastRoundTripUs_;
  taken_ = static_cast<uint64_t>(figures->handed - figures->unacknowledged);
  const int64_t taken = static_cast<int64_t>(taken_);
  while (!marks_.empty() && marks_.front().wire <= taken) {
    takenMark_ = marks_.front();
    marks_.pop_front();
  }
  // Within a write whose bytes the receiver acknowledged in part, its
  // packets' bytes are taken in proportion, so that a large packet (a key
  // frame) is not taken in one step when its last datagram is.
  uint64_t writtenTaken = takenMark_.written;
  if (!marks_.empty() && marks_.front().wire > takenMark_.wire) {
    const Mark& next = marks_.front();
    writtenTaken += static_cast<uint64_t>(static_cast<double>(next.written - takenMark_.written) *
                                          static_cast<double>(taken - takenMark_.wire) /
                                          static_cast<double>(next.wire - takenMark_.wire));
  }
  figures->takenWritten = static_cast<int64_t>(writtenTaken);
  figures->unacknowledgedWritten = static_cast<int64_t>(written_ - writtenTaken);
  return true;
}

void SrtLink::NoteWritten(uint64_t written) {
  written_ = written;
  marks_.push_back({payloadHanded_ + messagesHanded_ * headerBytes_, written});
}

bool SrtLink::Drain(bool* wasInterrupted, std::string* reason) {
  *wasInterrupted = false;
  Figures figures;
  for (;;) {
    if (!Measure(&figures) || figures.broken) {
      if (reason != nullptr) *reason = "the SRT connection failed before the receiver had everything";
      return false;
    }
    if (figures.unacknowledged == 0) break;
    if (interrupted_()) {
      *wasInterrupted = true;
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // The receiver plays each packet its latency after it was sent, and drops
  // what it has not played when the connection closes: the last packets
  // get that time, unless the output's waits end first (what the receiver
  // had is acknowledged: no failure).
  int latencyMs = 0;
  int size = sizeof(latencyMs);
  if (srt_getsockflag(socket_, SRTO_PEERLATENCY, &latencyMs, &size) != 0) latencyMs = 0;
  const int64_t playedNs =
      lastHandedNs_ + (static_cast<int64_t>(latencyMs) + kPlayMarginMs) * 1000000 + 2 * leastRoundTripUs_ * 1000;
  while (NowNs() < playedNs && !interrupted_()) std::this_thread::sleep_for(kPollStep);
  return true;
}

void SrtLink::Close() {
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (socket_ >= 0) {
    srt_close(socket_);
    socket_ = -1;
  }
}

void SrtLink::EndRuntime() {
  Close();
  if (started_) {
    srt_cleanup();
    started_ = false;
  }
}

}  // namespace mediaengine
