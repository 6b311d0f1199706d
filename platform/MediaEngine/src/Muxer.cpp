#include "Muxer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "MediaEngine/IMediaEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "AvError.h"
#include "mediaengine/Resolve.h"
#include "mediaengine/SrtOptions.h"
#include "mediaengine/StreamWriter.h"
#include "ServerWords.h"

namespace mediaengine {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Muxer::Clock::now().time_since_epoch()).count();
}

constexpr int kFileBufferBytes = 64 * 1024;
// An SRT receiver's acknowledgements are read at most this often (SRT
// acknowledges every 10 ms): what a TCP receiver's watch samples too.
constexpr int64_t kSrtSampleNs = 10 * 1000000;
// The MPEG-TS muxer's delay for an srt:// output: it gathers the audio into
// one PES per half of it.
constexpr int kSrtMuxDelayUs = 200000;

std::atomic<void (*)()> fileWriteHookForTesting{nullptr};
std::atomic<int> outputWaitForTesting{0};

// A file output's I/O: its own descriptor, opened without blocking, so that
// a pipe whose reader stops reading makes a write wait (for the output's
// deadlines) instead of block.
struct FileOutput {
  int fd;
  void* muxer;
  int (*interrupted)(void*);
};

int WriteFile(void* opaque, uint8_t* data, int size) {
  FileOutput* f = static_cast<FileOutput*>(opaque);
  int done = 0;
  while (done < size) {
    // A write that could not be interrupted (a file system that froze) and
    // came back after the output's wait or the stop gives up here.
    if (f->interrupted(f->muxer)) return AVERROR_EXIT;
    if (void (*hook)() = fileWriteHookForTesting.load()) hook();
    const ssize_t n = write(f->fd, data + done, static_cast<size_t>(size - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (f->interrupted(f->muxer)) return AVERROR_EXIT;
      pollfd p = {f->fd, POLLOUT, 0};
      poll(&p, 1, 50);
      continue;
    }
    return AVERROR(n < 0 ? errno : EIO);
  }
  return size;
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
  FileOutput* f = static_cast<FileOutput*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st = {};
    return fstat(f->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(f->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace

bool StartsWithScheme(const std::string& output, const char* prefix) {
  return strncasecmp(output.c_str(), prefix, strlen(prefix)) == 0;
}

void SetFileWriteHookForTesting(void (*hook)()) { fileWriteHookForTesting.store(hook); }

void SetOutputWaitForTesting(int ms) { outputWaitForTesting.store(ms > 0 ? ms : 0); }

const char* ContainerForOutput(const std::string& output) {
  if (StartsWithScheme(output, "rtmp://") || StartsWithScheme(output, "rtmps://")) return "flv";
  if (StartsWithScheme(output, "srt://") || StartsWithScheme(output, "udp://")) return "mpegts";
  return nullptr;
}

OutputKind KindOfOutput(const std::string& output) {
  if (StartsWithScheme(output, "file:")) return OutputKind::kFile;
  if (ContainerForOutput(output) != nullptr) return OutputKind::kLive;
  // A scheme: letters, then letters, digits, '+', '-' or '.', then "://".
  const size_t scheme = output.find("://");
  if (scheme == std::string::npos || scheme == 0 || !isalpha(static_cast<unsigned char>(output[0]))) {
    return OutputKind::kFile;
  }
  for (size_t i = 1; i < scheme; ++i) {
    const unsigned char c = static_cast<unsigned char>(output[i]);
    if (!isalnum(c) && c != '+' && c != '-' && c != '.') return OutputKind::kFile;
  }
  return OutputKind::kUnsupported;
}

std::string FilePathOf(const std::string& output) {
  return StartsWithScheme(output, "file:") ? output.substr(5) : output;
}

std::string LoggableOutput(const std::string& output) {
  const size_t scheme = output.find("://");
  if (scheme != std::string::npos && KindOfOutput(output) != OutputKind::kFile) {
    const size_t hostEnd = output.find_first_of("/?#", scheme + 3);
    std::string host = output.substr(0, hostEnd);
    const size_t at = host.find('@', scheme + 3);  // user:password@host
    if (at != std::string::npos) host = host.substr(0, scheme + 3) + host.substr(at + 1);
    return host;
  }
  const std::string path = FilePathOf(output);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Muxer::Muxer() : waitMs_(kOutputWaitMs), watch_(waitMs_ * 1000000) {}

void Muxer::SetStopDeadline(Clock::time_point deadline) {
  stopDeadline_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
}

// libavformat's interrupt callback: polled by every wait of the output's
// protocols (connect, handshake, read, write, close) and by the file
// output's own writes.
int Muxer::Interrupted(void* self) {
  Muxer* m = static_cast<Muxer*>(self);
  const int64_t now = NowNs();
  bool sampled = false;
  if (m->watch_.Sample(now)) {
    m->SetAccepted(m->watch_.Taken());
    sampled = true;
  }
  // An SRT receiver's acknowledgements (SrtMeasure sets what it accepted),
  // as often as a TCP receiver's.
  if (m->srt_.IsOpen() && now - m->srtSampledNs_ >= kSrtSampleNs) {
    m->srtSampledNs_ = now;
    m->SrtMeasure();
    sampled = true;
  }
  if (sampled) {
    const uint64_t taken = m->Taken();
    // A receiver that takes the stream, however slowly, is no receiver
    // that stopped: each step it takes gives the operation under way its
    // whole wait again (one that takes nothing for the wait still ends it).
    if (taken > m->takenAtArm_ && m->operationEnd_.load() != INT64_MAX) m->ArmWait(m->operation_.load());
  }
  return now >= m->waitDeadline_.load() || now >= m->stopDeadline_.load() || m->watch_.Stalled() ||
                 m->interruptWrites_.load()
             ? 1
             : 0;
}

Muxer::Clock::time_point Muxer::stopDeadline() const {
  const int64_t ns = stopDeadline_.load();
  if (ns == INT64_MAX) return Clock::time_point::max();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

void Muxer::ArmWait(Operation operation) {
  takenAtArm_ = Taken();
  operation_.store(operation);
  const int64_t end = NowNs() + waitMs_ * 1000000;
  waitDeadline_.store(end);
  operationEnd_.store(end);
}

void Muxer::EndOperation() {
  waitDeadline_.store(INT64_MAX);
  operationEnd_.store(INT64_MAX);
}

bool Muxer::StuckPast(std::chrono::milliseconds grace, std::string* what) const {
  // One reading of the operation's end: read twice, an operation starting
  // in between would pair "no operation" with the stop deadline, which
  // while streaming is "never" and would then overflow into "long past".
  const int64_t operationEnd = operationEnd_.load();
  if (operationEnd == INT64_MAX) return false;
  const int64_t end = std::min(operationEnd, stopDeadline_.load());
  // The grace is taken from now, not added to an end that may be far off.
  const int64_t now = NowNs();
  if (now - std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count() <= end) return false;
  if (what != nullptr) {
    static const char* const kNames[] = {"opening", "writing", "the trailer", "the close"};  // by Operation
    *what = std::string(kNames[operation_.load()]) + ", " + std::to_string((now - end) / 1000000) + " ms past its end";
  }
  return true;
}

void Muxer::Close() {
  waitDeadline_.store(INT64_MIN);
  operation_.store(kClosing);
  operationEnd_.store(NowNs());
  watch_.Stop();
  if (out_ != nullptr) {
    if (srt_.IsOpen() && out_->pb == srt_.io()) {
      out_->pb = nullptr;  // the link's own
    } else if (fd_ >= 0) {
      if (out_->pb != nullptr) {
        delete static_cast<FileOutput*>(out_->pb->opaque);
        av_freep(&out_->pb->buffer);
        avio_context_free(&out_->pb);
      }
    } else if (!(out_->oformat->flags & AVFMT_NOFILE)) {
      avio_closep(&out_->pb);
    }
    avformat_free_context(out_);
    out_ = nullptr;
  }
  tracks_.clear();
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  srt_.Close();
  EndOperation();
  // SRT's threads end outside the close's wait: joining them is the
  // machine's time, not the receiver's.
  srt_.EndRuntime();
}

void Muxer::Abandon() {
  stopDeadline_.store(INT64_MIN);
  Close();
}

uint32_t Muxer::FailedAt(const char* what, int rc, bool opening, std::string* reason) const {
  if (srt_.IsOpen()) return SrtFailedAt(what, rc, opening, reason);
  uint32_t code = opening ? MediaEngine::kOutputOpenFailed : MediaEngine::kOutputWriteFailed;
  std::string text = AvErrorText(what, rc);
  if (rc == AVERROR_EXIT || rc == AVERROR(ETIMEDOUT)) {
    // A receiver that took nothing of a write for the whole wait (a TCP
    // receiver watched as stalled, a pipe whose reader stopped reading)
    // stopped taking the stream; one that never answered an open, or a stop
    // that gave up, timed out. A regular file has no receiver: a write of
    // it that outlasted the wait is a disk that froze or crawls, which timed
    // out too. Only a regular file's output is seekable (OpenFile).
    const bool atStop = NowNs() >= stopDeadline_.load();
    const bool regularFile =
        fd_ >= 0 && out_ != nullptr && out_->pb != nullptr && (out_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    const bool stalled = !atStop && !regularFile && (watch_.Stalled() || !opening);
    code = stalled ? MediaEngine::kOutputStalled : MediaEngine::kOutputTimedOut;
    text = std::string(what) + ": " +
           (atStop        ? "given up at the stop"
            : stalled     ? "the receiver stopped taking the stream"
            : regularFile ? "the file's disk did not take the write in time"
                          : "the receiver did not answer in time");
  } else if (rc == AVERROR(ENOSPC) || rc == AVERROR(EDQUOT)) {
    code = MediaEngine::kOutputNoSpace;
  } else if (rc == AVERROR(ECONNREFUSED)) {
    code = MediaEngine::kOutputRefused;
  } else if (rc == AVERROR_PROTOCOL_NOT_FOUND || rc == AVERROR_MUXER_NOT_FOUND) {
    code = MediaEngine::kOutputUnsupported;
  }
  return FailWith(code, std::move(text), reason);
}

uint32_t Muxer::Create(const std::string& output, std::string* reason) {
  Close();
  if (KindOfOutput(output) == OutputKind::kUnsupported) {
    return FailWith(MediaEngine::kOutputUnsupported,
                    "choosing the output: not a file, rtmp://, rtmps://, srt:// or udp:// address", reason);
  }
  bytesWritten_.store(0);
  unacknowledged_.store(-1);
  handed_.store(-1);
  leastRoundTripUs_.store(0);
  heldAt_.store(0);
  interruptWrites_.store(false);
  SetAccepted(0);
  srtSampledNs_ = 0;
  waitMs_ = outputWaitForTesting.load() > 0 ? outputWaitForTesting.load() : kOutputWaitMs;
  watch_.Reset(waitMs_ * 1000000);
  const int rc = avformat_alloc_output_context2(&out_, nullptr, ContainerForOutput(output), output.c_str());
  if (rc < 0 || out_ == nullptr) {
    out_ = nullptr;
    return FailWith(MediaEngine::kOutputUnsupported,
                  AvErrorText("choosing the container", rc < 0 ? rc : AVERROR(EINVAL)), reason);
  }
  out_->interrupt_callback = AVIOInterruptCB{&Muxer::Interrupted, this};
  return MediaEngine::kOutputOk;
}

bool Muxer::NeedsGlobalHeader() const { return out_ != nullptr && (out_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

uint32_t Muxer::AddStream(const AVCodecContext* encoder, int* index, std::string* reason) {
  AVStream* stream = avformat_new_stream(out_, nullptr);
  if (stream == nullptr) return FailWith(MediaEngine::kOutputOpenFailed, "out of memory", reason);
  stream->time_base = encoder->time_base;
  if (avcodec_parameters_from_context(stream->codecpar, encoder) < 0) {
    return FailWith(MediaEngine::kOutputOpenFailed, "copying the encoder parameters", reason);
  }
  *index = stream->index;
  tracks_.resize(std::max<size_t>(tracks_.size(), static_cast<size_t>(stream->index) + 1));
  tracks_[static_cast<size_t>(stream->index)] = Track{stream, encoder->time_base};
  return MediaEngine::kOutputOk;
}

uint32_t Muxer::OpenFile(const std::string& path, std::string* reason) {
  // O_NONBLOCK: opening a pipe without a reader fails at once (ENXIO)
  // instead of waiting for one, and later writes never block.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const int error = errno;
    return FailedAt("opening the output", AVERROR(error), true, reason);
  }
  struct stat st = {};
  if (fstat(fd_, &st) != 0) return FailedAt("opening the output", AVERROR(errno), true, reason);
  const bool regular = S_ISREG(st.st_mode);
  if (!regular && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    return FailWith(MediaEngine::kOutputUnsupported, "opening the output: not a file, pipe or character device",
                  reason);
  }
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kFileBufferBytes));
  FileOutput* io = buffer != nullptr ? new FileOutput{fd_, this, &Muxer::Interrupted} : nullptr;
  AVIOContext* pb = io != nullptr ? avio_alloc_context(buffer, kFileBufferBytes, 1, io, nullptr, &WriteFile,
                                                       regular ? &SeekFile : nullptr)
                                  : nullptr;
  if (pb == nullptr) {
    delete io;
    av_free(buffer);
    return FailWith(MediaEngine::kOutputOpenFailed, "out of memory", reason);
  }
  pb->seekable = regular ? AVIO_SEEKABLE_NORMAL : 0;
  out_->pb = pb;
  out_->flags |= AVFMT_FLAG_CUSTOM_IO;
  return MediaEngine::kOutputOk;
}

uint32_t Muxer::OpenUrl(const std::string& url, std::string* reason) {
  AVDictionary* options = nullptr;
  // The output's own wait (Interrupted) ends every read or write of the
  // protocol that waits on a silent receiver, and tells why; the protocol's
  // own time-out, which FFmpeg tells only as an input/output error, is a
  // backstop past it (its wait begins at a read's first retry, before a
  // receiver's step re-arms the output's, and would otherwise end first).
  av_dict_set(&options, "rw_timeout", std::to_string(2 * waitMs_ * 1000).c_str(), 0);
  // A host name is resolved here, within the output's wait, and the
  // protocol is handed the address: its own lookup could not be interrupted.
  // FFmpeg finds a protocol by its lower-case name only: the scheme, read
  // in any case, is handed to it in lower case.
  std::string target = WithLowerScheme(url);
  std::string address;
  ResolvableUrl parts;
  const bool hasHost = SplitOutputUrl(url, &parts);
  if (hasHost && IsNumericHost(parts.host)) {
    address = parts.host;
  } else if (hasHost) {
    std::string error;
    const int type = StartsWithScheme(url, "srt://") || StartsWithScheme(url, "udp://") ? SOCK_DGRAM : SOCK_STREAM;
    const Lookup found =
        ResolveHost(parts.host, type, [this] { return Interrupted(this) != 0; }, &address, &error);
    if (found != Lookup::kResolved) {
      av_dict_free(&options);
      if (found == Lookup::kNoSuchName || found == Lookup::kFailed) {
        return FailWith(MediaEngine::kOutputNameNotResolved, "resolving the host: " + error, reason);
      }
      if (found == Lookup::kGaveUp && NowNs() >= stopDeadline_.load()) {
        return FailWith(MediaEngine::kOutputTimedOut, "resolving the host: given up at the stop", reason);
      }
      return FailWith(MediaEngine::kOutputNameNotResolved, "resolving the host: the resolver did not answer in time",
                    reason);
    }
    target = parts.WithAddress(address);
    // What the server and the certificate check still see: the name.
    if (!parts.tcUrl.empty()) av_dict_set(&options, "rtmp_tcurl", parts.tcUrl.c_str(), 0);
    if (parts.scheme == "rtmps") av_dict_set(&options, "verifyhost", parts.host.c_str(), 0);
    ArmWait(kOpening);  // connecting and the handshake get a wait of their own
  }
  if (parts.scheme == "srt") {
    av_dict_free(&options);
    return OpenSrt(url, hasHost ? address : std::string(), parts.port, reason);
  }
  const bool overTcp = parts.defaultPort > 0 && !address.empty();
  ReceiverWatch::Sockets before;
  if (overTcp) before = ReceiverWatch::OpenSockets();
  const AVIOInterruptCB interrupt = {&Muxer::Interrupted, this};
  TakeServerWords(url);  // what this thread noted before is not this open's
  const int rc = avio_open2(&out_->pb, target.c_str(), AVIO_FLAG_WRITE, &interrupt, &options);
  av_dict_free(&options);
  if (rc < 0) {
    // A server that refused the stream may have said why (nginx: "Already
    // publishing", a second publisher to one stream name): its words follow
    // the reason, with the address's private parts hidden.
    const uint32_t code = FailedAt("opening the output", rc, true, reason);
    const std::string said = TakeServerWords(url);
    if (!said.empty() && reason != nullptr) *reason += "; the server said \"" + said + "\"";
    return code;
  }
  if (overTcp) watch_.Attach(before, address, parts.port >= 0 ? parts.port : parts.defaultPort, NowNs());
  return MediaEngine::kOutputOk;
}

uint32_t Muxer::Open(const std::string& output, std::string* reason) {
  // Connecting, the handshake and the header share one wait.
  ArmWait(kOpening);
  if (!(out_->oformat->flags & AVFMT_NOFILE)) {
    const bool isFile = KindOfOutput(output) == OutputKind::kFile;
    if (const uint32_t code = isFile ? OpenFile(FilePathOf(output), reason) : OpenUrl(output, reason)) return code;
  }
  AVDictionary* muxerOptions = nullptr;
  // A stream that cannot seek back (a live URL, a pipe) keeps its header:
  // FLV would otherwise try to rewrite duration and size at the end.
  if (out_->pb != nullptr && !(out_->pb->seekable & AVIO_SEEKABLE_NORMAL) &&
      strcmp(out_->oformat->name, "flv") == 0) {
    av_dict_set(&muxerOptions, "flvflags", "no_duration_filesize", 0);
  }
  const int rc = avformat_write_header(out_, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (rc < 0) return FailedAt("writing the header", rc, true, reason);
  EndOperation();
  return MediaEngine::kOutputOk;
}

uint32_t Muxer::Write(AVPacket* packet, int index, std::string* reason) {
  const Track& track = tracks_.at(static_cast<size_t>(index));
  const int size = packet->size;
  av_packet_rescale_ts(packet, track.from, track.stream->time_base);
  packet->stream_index = index;
  ArmWait(kWriting);
  const int rc = av_interleaved_write_frame(out_, packet);  // takes the packet's reference
  EndOperation();
  if (rc < 0) return FailedAt("writing", rc, false, reason);
  const uint64_t written = bytesWritten_.fetch_add(static_cast<uint64_t>(size)) + static_cast<uint64_t>(size);
  if (srt_.IsOpen()) {
    srt_.NoteWritten(written);
  } else if (!watch_.Watching()) {
    SetAccepted(written);
  }
  return MediaEngine::kOutputOk;
}

uint32_t Muxer::WaitForRoom(uint64_t roomBytes, std::string* reason) {
  if (srt_.IsOpen()) return SrtWaitForRoom(roomBytes, reason);
  if (out_ == nullptr || !watch_.Watching()) {
    unacknowledged_.store(-1);
    return MediaEngine::kOutputOk;
  }
  const uint64_t room = std::max<uint64_t>(kMinRoomBytes, roomBytes);
  return WaitWhileFull(
      [&](uint32_t*, std::string*) {
        Measure();
        const int64_t queued = unacknowledged_.load();
        // Not measurable: the writes wait as the protocol does.
        return queued >= 0 && static_cast<uint64_t>(queued) >= room;
      },
      reason);
}

uint32_t Muxer::WaitWhileFull(const std::function<bool(uint32_t*, std::string*)>& full, std::string* reason) {
  ArmWait(kWriting);
  uint32_t failure = MediaEngine::kOutputOk;
  while (full(&failure, reason)) {
    if (Interrupted(this)) {
      EndOperation();
      return FailedAt("writing", AVERROR_EXIT, false, reason);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EndOperation();
  return failure;
}

void Muxer::Measure() {
  if (srt_.IsOpen()) {
    SrtMeasure();
    return;
  }
  int64_t queued = 0, acked = 0, leastUs = 0;
  if (out_ == nullptr || !watch_.Watching()) return;
  if (!watch_.Queued(&queued, &acked, &leastUs)) {
    unacknowledged_.store(-1);
    handed_.store(-1);
    return;
  }
  unacknowledged_.store(queued);
  if (queued > 0) heldAt_.store(Clock::now().time_since_epoch().count());
  handed_.store(acked + queued);
  leastRoundTripUs_.store(leastUs);
  SetAccepted(static_cast<uint64_t>(acked));
}

void Muxer::SetAccepted(uint64_t bytes) {
  vornic::MutexLock hold(acceptedLock_);
  accepted_.store(bytes);
  acceptedAt_ = Clock::now();
}

uint64_t Muxer::AcceptedSample(Clock::time_point* at) const {
  vornic::MutexLock hold(acceptedLock_);
  *at = acceptedAt_;
  return accepted_.load();
}

uint32_t Muxer::Finish(std::string* reason) {
  // The trailer and the close (a stream's goodbye, SRT's lingering) wait for
  // the receiver like a write.
  ArmWait(kFinishing);
  int rc = av_write_trailer(out_);
  if (rc >= 0 && srt_.IsOpen()) {
    if (const uint32_t code = SrtDrain(reason)) return code;
  } else if (rc >= 0 && fd_ < 0 && out_->pb != nullptr && !(out_->oformat->flags & AVFMT_NOFILE)) {
    rc = avio_closep(&out_->pb);
  }
  EndOperation();
  if (rc < 0) return FailedAt("writing the trailer", rc, false, reason);
  Close();
  return MediaEngine::kOutputOk;
}

// ---- srt:// ----------------------------------------------------------------

uint32_t Muxer::OpenSrt(const std::string& url, const std::string& address, int port, std::string* reason) {
  SrtOptions options;
  std::string text;
  if (!ReadSrtOptions(url, &options, &text)) {
    return FailWith(MediaEngine::kOutputUnsupported, "opening the output: " + text, reason);
  }
  if (address.empty() || port <= 0 || port > 65535) {
    return FailWith(MediaEngine::kOutputOpenFailed, "opening the output: an srt:// address needs a host and a port",
                    reason);
  }
  bool interrupted = false;
  const uint32_t code =
      srt_.Connect(address, port, options, waitMs_, [this] { return Interrupted(this) != 0; }, &interrupted, &text);
  if (interrupted) return FailedAt("opening the output", AVERROR_EXIT, true, reason);
  if (code != MediaEngine::kOutputOk) return FailWith(code, std::move(text), reason);
  out_->pb = srt_.io();
  out_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Datagrams go out full (seven TS packets), a packet's last ones with the
  // next packet's first, as FFmpeg's srt protocol sends them: a datagram a
  // packet would cost a slow link SRT's and UDP's headers and an
  // acknowledgement for each of the stream's small packets (the audio's).
  out_->flush_packets = 0;
  // MPEG-TS's own bytes, which a slow link pays before any picture: an
  // audio frame in a PES of its own fills a TS packet of 188 bytes (47 a
  // second, 70 kbit/s for the silent track's few bytes), and the tables
  // (PAT, PMT) go ten times a second (30 kbit/s). The audio is gathered
  // into one PES per 100 ms (the muxer holds it that long, and places the
  // stream's timestamps 400 ms later, as it does for any such delay), and
  // the tables go once a second, and before each key frame, where a player
  // that joins starts.
  out_->max_delay = kSrtMuxDelayUs;
  av_opt_set(out_->priv_data, "pat_period", "1", 0);
  SrtMeasure();
  return MediaEngine::kOutputOk;
}

bool Muxer::SrtMeasure(int64_t* unacknowledgedOnTheWire) {
  SrtLink::Figures figures;
  if (!srt_.Measure(&figures)) {
    unacknowledged_.store(-1);
    handed_.store(-1);
    return false;
  }
  if (unacknowledgedOnTheWire != nullptr) *unacknowledgedOnTheWire = figures.unacknowledged;
  // The send buffer is told in the packets' own bytes (SrtLink.h): its
  // rates, what it keeps and the room it gives are all set against them.
  // What the wire carries beyond them is in what the link's rate, so
  // measured, leaves for the packets: no per-packet overhead is told.
  unacknowledged_.store(figures.unacknowledgedWritten);
  if (figures.unacknowledgedWritten > 0) heldAt_.store(Clock::now().time_since_epoch().count());
  handed_.store(-1);
  leastRoundTripUs_.store(figures.leastRoundTripUs);
  SetAccepted(static_cast<uint64_t>(figures.takenWritten));
  return !figures.broken;
}

uint32_t Muxer::SrtWaitForRoom(uint64_t roomBytes, std::string* reason) {
  return WaitWhileFull(
      [&](uint32_t* failure, std::string* text) {
        int64_t onTheWire = 0;
        if (!SrtMeasure(&onTheWire)) {
          *failure = FailWith(MediaEngine::kOutputWriteFailed,
                              "writing: the SRT connection ended (the receiver closed it, or stopped answering)", text);
          return false;
        }
        // The room is in the packets' bytes; a few datagrams on the wire are
        // always let through, so that acknowledgements come steadily.
        return static_cast<uint64_t>(unacknowledged_.load()) >= roomBytes &&
               static_cast<uint64_t>(onTheWire) >= kMinRoomBytes;
      },
      reason);
}

uint32_t Muxer::SrtFailedAt(const char* what, int rc, bool opening, std::string* reason) const {
  if (rc == AVERROR_EXIT || rc == AVERROR(ETIMEDOUT)) {
    // Over UDP a receiver that acknowledges nothing is silent: gone, frozen
    // or cut off, which nothing tells apart; it did not answer in time.
    const bool atStop = NowNs() >= stopDeadline_.load();
    const char* why = atStop ? "given up at the stop" : "the receiver did not answer in time";
    return FailWith(MediaEngine::kOutputTimedOut, std::string(what) + ": " + why, reason);
  }
  std::string text =
      srt_.writeFailure().empty() ? AvErrorText(what, rc) : std::string(what) + ": " + srt_.writeFailure();
  return FailWith(opening ? MediaEngine::kOutputOpenFailed : MediaEngine::kOutputWriteFailed, std::move(text), reason);
}

uint32_t Muxer::SrtDrain(std::string* reason) {
  bool interrupted = false;
  std::string text;
  const bool drained = srt_.Drain(&interrupted, &text);
  if (drained) return MediaEngine::kOutputOk;
  EndOperation();
  if (interrupted) return FailedAt("writing the trailer", AVERROR_EXIT, false, reason);
  return FailWith(MediaEngine::kOutputWriteFailed, "writing the trailer: " + text, reason);
}

}  // namespace mediaengine
