#include "mediaengine/StreamWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "MediaEngine/IMediaEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "mediaengine/FrameConvert.h"
#include "mediaengine/Resolve.h"

namespace mediaengine {
namespace {

std::string ErrorText(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return std::string(what) + ": " + text;
}

bool Fail(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(StreamWriter::Clock::now().time_since_epoch()).count();
}

constexpr int kFileBufferBytes = 64 * 1024;
// How often the receiver of a TCP output is sampled while the worker writes
// or waits.
constexpr int64_t kWatchIntervalNs = 50 * 1000000LL;

std::atomic<void (*)()> fileWriteHookForTesting{nullptr};

// The sockets of the process now: descriptor and inode, read from the
// descriptors' links ("socket:[inode]"), so that nothing is done with the
// descriptors of the host's and other libraries' threads.
std::set<std::pair<int, ino_t>> Sockets() {
  std::set<std::pair<int, ino_t>> found;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    unsigned long long inode = 0;
    if (n > 0 && sscanf(target, "socket:[%llu]", &inode) == 1) found.emplace(atoi(e->d_name), static_cast<ino_t>(inode));
  }
  closedir(d);
  return found;
}

// The one socket opened since `before` that is connected to `address`
// (numeric) at `port`; -1 when there is none or more than one.
int NewConnectionTo(const std::set<std::pair<int, ino_t>>& before, const std::string& address, int port) {
  addrinfo hints = {};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* wanted = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &wanted) != 0) return -1;
  int match = -1, matches = 0;
  for (const auto& socket : Sockets()) {
    if (before.count(socket) != 0) continue;
    sockaddr_storage peer = {};
    socklen_t size = sizeof(peer);
    if (getpeername(socket.first, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (size == wanted->ai_addrlen && memcmp(&peer, wanted->ai_addr, size) == 0) {
      match = socket.first;
      ++matches;
    }
  }
  freeaddrinfo(wanted);
  return matches == 1 ? match : -1;
}

}  // namespace

void SetFileWriteHookForTesting(void (*hook)()) { fileWriteHookForTesting.store(hook); }

// The encoders' own notes (their settings at the start, their statistics
// at the end) are a level less urgent than FFmpeg says, below the info level
// that the library's log takes, while warnings and errors still go there.
// Per encoder, so the host's own FFmpeg logging is left alone.
constexpr int kQuietEncoder = AV_LOG_VERBOSE - AV_LOG_INFO;

AVCodecContext* OpenVideoEncoder(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitRate,
                                 bool globalHeader, std::string* reason) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    Fail(reason, "H.264 encoder libx264 not available");
    return nullptr;
  }
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) {
    Fail(reason, "out of memory");
    return nullptr;
  }
  c->log_level_offset = kQuietEncoder;
  c->width = static_cast<int>(width);
  c->height = static_cast<int>(height);
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 1000};
  c->framerate = AVRational{static_cast<int>(fps), 1};
  c->gop_size = static_cast<int>(2 * fps);
  c->max_b_frames = 0;
  c->bit_rate = bitRate;
  c->rc_min_rate = bitRate;
  c->rc_max_rate = bitRate;
  c->rc_buffer_size = static_cast<int>(bitRate);
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "preset", "veryfast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "nal-hrd", "cbr", 0);
  // Key frames exactly every two seconds, never earlier on a scene change:
  // players and relays join a live stream at its key frames. The rate
  // control budgets by the frames' timestamps (the zero-latency tuning would
  // budget per frame at the nominal rate): the bit rate asked is per second
  // of stream, however many frames the host manages to push in it.
  av_opt_set(c->priv_data, "x264-params", "scenecut=0:force-cfr=0", 0);
  // A frame marked as a key frame becomes an IDR frame, where a player can
  // start.
  av_opt_set(c->priv_data, "forced-idr", "1", 0);
  const int rc = avcodec_open2(c, codec, nullptr);
  if (rc < 0) {
    Fail(reason, ErrorText("opening the H.264 encoder", rc));
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

const char* ContainerForOutput(const std::string& output) {
  if (StartsWith(output, "rtmp://") || StartsWith(output, "rtmps://")) return "flv";
  if (StartsWith(output, "srt://") || StartsWith(output, "udp://")) return "mpegts";
  return nullptr;
}

std::string LoggableOutput(const std::string& output) {
  const size_t scheme = output.find("://");
  if (scheme != std::string::npos) {
    const size_t hostEnd = output.find_first_of("/?#", scheme + 3);
    std::string host = output.substr(0, hostEnd);
    const size_t at = host.find('@', scheme + 3);  // user:password@host
    if (at != std::string::npos) host = host.substr(0, scheme + 3) + host.substr(at + 1);
    return host;
  }
  const size_t slash = output.rfind('/');
  return slash == std::string::npos ? output : output.substr(slash + 1);
}

StreamWriter::~StreamWriter() { Close(); }

void StreamWriter::SetStopDeadline(Clock::time_point deadline) {
  stopDeadline_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
}

// libavformat's interrupt callback: polled by every wait of the output's
// protocols (connect, handshake, read, write, close) and by the file
// output's own writes.
int StreamWriter::Interrupted(void* self) {
  StreamWriter* w = static_cast<StreamWriter*>(self);
  const int64_t now = NowNs();
  w->WatchReceiver(now);
  return now >= w->waitDeadline_.load() || now >= w->stopDeadline_.load() || w->receiverStalled_.load() ? 1 : 0;
}

void StreamWriter::ArmWait() {
  const int64_t end = NowNs() + int64_t{kOutputWaitMs} * 1000000;
  waitDeadline_.store(end);
  operationEnd_.store(end);
}

void StreamWriter::EndOperation() {
  waitDeadline_.store(INT64_MAX);
  operationEnd_.store(INT64_MAX);
}

bool StreamWriter::StuckPast(std::chrono::milliseconds grace) const {
  const int64_t end = std::min(operationEnd_.load(), stopDeadline_.load());
  if (operationEnd_.load() == INT64_MAX) return false;
  return NowNs() > end + std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count();
}

void StreamWriter::WatchReceiver(int64_t nowNs) {
  if (receiverFd_ < 0 || nowNs < nextWatchNs_) return;
  nextWatchNs_ = nowNs + kWatchIntervalNs;
  tcp_info info = {};
  socklen_t size = sizeof(info);
  int unsent = 0;
  if (getsockopt(receiverFd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked) ||
      ioctl(receiverFd_, SIOCOUTQ, &unsent) != 0) {
    receiverFd_ = -1;  // not measurable after all: the output's own waits remain
    return;
  }
  const uint64_t acked = info.tcpi_bytes_acked;
  // Progress: the receiver took bytes since the last sample, or had taken
  // everything then (what waits now was written since).
  if (acked != receiverAcked_ || receiverUnsent_ == 0) receiverProgressNs_ = nowNs;
  receiverAcked_ = acked;
  receiverUnsent_ = unsent;
  accepted_.store(acked - receiverAckedAtOpen_);
  if (unsent > 0 && nowNs - receiverProgressNs_ >= int64_t{kOutputWaitMs} * 1000000) receiverStalled_.store(true);
}

namespace {

// A file output's I/O: its own descriptor, opened without blocking, so that
// a pipe whose reader stops reading makes a write wait (for the writer's
// deadlines) instead of block.
struct FileOutput {
  int fd;
  StreamWriter* writer;
  int (*interrupted)(void*);
};

int WriteFile(void* opaque, uint8_t* data, int size) {
  FileOutput* f = static_cast<FileOutput*>(opaque);
  int done = 0;
  while (done < size) {
    // A write that could not be interrupted (a file system that froze) and
    // came back after the output's wait or the stop gives up here.
    if (f->interrupted(f->writer)) return AVERROR_EXIT;
    if (void (*hook)() = fileWriteHookForTesting.load()) hook();
    const ssize_t n = write(f->fd, data + done, static_cast<size_t>(size - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (f->interrupted(f->writer)) return AVERROR_EXIT;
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

void StreamWriter::Close() {
  // Closing here is giving up: what is still buffered may be lost, and no
  // wait of the close (a stream's goodbye) may hold the thread.
  waitDeadline_.store(INT64_MIN);
  operationEnd_.store(NowNs());
  receiverFd_ = -1;
  if (out_ != nullptr) {
    if (fd_ >= 0) {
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
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  av_frame_free(&yuv_);
  av_frame_free(&silence_);
  av_packet_free(&packet_);
  videoStream_ = nullptr;
  audioStream_ = nullptr;
  EndOperation();
}

void StreamWriter::Abandon() {
  // Nothing more may wait for the receiver: the buffered bytes are dropped.
  stopDeadline_.store(INT64_MIN);
  Close();
}

bool StreamWriter::Failed(uint32_t code, std::string text, std::string* reason) {
  failure_ = code;
  Close();
  return Fail(reason, std::move(text));
}

// Names what an FFmpeg error means for the stream.
bool StreamWriter::FailedAt(const char* what, int rc, bool opening, std::string* reason) {
  uint32_t code = opening ? MediaEngine::kOutputOpenFailed : MediaEngine::kOutputWriteFailed;
  std::string text = ErrorText(what, rc);
  if (rc == AVERROR_EXIT || rc == AVERROR(ETIMEDOUT)) {
    code = MediaEngine::kOutputTimedOut;
    text = std::string(what) + ": " +
           (NowNs() >= stopDeadline_.load() ? "given up at the stop"
            : receiverStalled_.load()      ? "the receiver stopped taking the stream"
                                           : "the receiver did not answer in time");
  } else if (rc == AVERROR(ECONNREFUSED)) {
    code = MediaEngine::kOutputRefused;
  } else if (rc == AVERROR_PROTOCOL_NOT_FOUND || rc == AVERROR_MUXER_NOT_FOUND) {
    code = MediaEngine::kOutputUnsupported;
  }
  return Failed(code, std::move(text), reason);
}

bool StreamWriter::OpenFile(const std::string& path, std::string* reason) {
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
    return Failed(MediaEngine::kOutputUnsupported, "opening the output: not a file, pipe or character device",
                  reason);
  }
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kFileBufferBytes));
  FileOutput* io = buffer != nullptr ? new FileOutput{fd_, this, &StreamWriter::Interrupted} : nullptr;
  AVIOContext* pb = io != nullptr ? avio_alloc_context(buffer, kFileBufferBytes, 1, io, nullptr, &WriteFile,
                                                       regular ? &SeekFile : nullptr)
                                  : nullptr;
  if (pb == nullptr) {
    delete io;
    av_free(buffer);
    return Failed(MediaEngine::kOutputOpenFailed, "out of memory", reason);
  }
  pb->seekable = regular ? AVIO_SEEKABLE_NORMAL : 0;
  out_->pb = pb;
  out_->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

bool StreamWriter::OpenUrl(const std::string& url, std::string* reason) {
  AVDictionary* options = nullptr;
  // Each read or write of the protocol waits at most this long (µs).
  av_dict_set(&options, "rw_timeout", std::to_string(int64_t{kOutputWaitMs} * 1000).c_str(), 0);
  // SRT drops what it has not sent when it closes, unless it may linger:
  // one second lets the last frames out without holding a stop for long.
  if (StartsWith(url, "srt://")) {
    av_dict_set(&options, "linger", "1", 0);
    // SRT gives up on an unanswered handshake after its own connection
    // time-out (3 s by default) with a bare I/O error, which would pass for
    // an output that cannot be opened. A longer one leaves the output's own
    // wait to end the handshake, as a receiver that did not answer in time,
    // the same as over TCP.
    av_dict_set(&options, "connect_timeout", std::to_string(int64_t{kOutputWaitMs} * 2).c_str(), 0);
  }
  // A host name is resolved here, within the output's wait, and the
  // protocol is handed the address: its own lookup could not be interrupted.
  std::string target = url;
  std::string address;
  ResolvableUrl parts;
  const bool hasHost = SplitOutputUrl(url, &parts);
  if (hasHost && IsNumericHost(parts.host)) {
    address = parts.host;
  } else if (hasHost) {
    std::string error;
    const int type = StartsWith(url, "srt://") || StartsWith(url, "udp://") ? SOCK_DGRAM : SOCK_STREAM;
    const Lookup found =
        ResolveHost(parts.host, type, [this] { return Interrupted(this) != 0; }, &address, &error);
    if (found != Lookup::kResolved) {
      av_dict_free(&options);
      if (found == Lookup::kNoSuchName) {
        return Failed(MediaEngine::kOutputNameNotResolved, "resolving the host: " + error, reason);
      }
      if (NowNs() >= stopDeadline_.load()) {
        return Failed(MediaEngine::kOutputTimedOut, "resolving the host: given up at the stop", reason);
      }
      return Failed(MediaEngine::kOutputNameNotResolved, "resolving the host: the resolver did not answer in time",
                    reason);
    }
    target = parts.WithAddress(address);
    // What the server and the certificate check still see: the name.
    if (!parts.tcUrl.empty()) av_dict_set(&options, "rtmp_tcurl", parts.tcUrl.c_str(), 0);
    if (parts.scheme == "rtmps") av_dict_set(&options, "verifyhost", parts.host.c_str(), 0);
    ArmWait();  // connecting and the handshake get a wait of their own
  }
  const bool overTcp = parts.defaultPort > 0 && !address.empty();
  std::set<std::pair<int, ino_t>> before;
  if (overTcp) before = Sockets();
  const AVIOInterruptCB interrupt = {&StreamWriter::Interrupted, this};
  const int rc = avio_open2(&out_->pb, target.c_str(), AVIO_FLAG_WRITE, &interrupt, &options);
  av_dict_free(&options);
  if (rc < 0) return FailedAt("opening the output", rc, true, reason);
  if (overTcp) {
    receiverFd_ = NewConnectionTo(before, address, parts.port >= 0 ? parts.port : parts.defaultPort);
    if (receiverFd_ >= 0) {
      tcp_info info = {};
      socklen_t size = sizeof(info);
      if (getsockopt(receiverFd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
          size >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked)) {
        receiverAckedAtOpen_ = receiverAcked_ = info.tcpi_bytes_acked;
        receiverUnsent_ = 0;
        receiverProgressNs_ = nextWatchNs_ = NowNs();
      } else {
        receiverFd_ = -1;
      }
    }
  }
  return true;
}

bool StreamWriter::Open(const std::string& output, const MuxConfig& config, std::string* reason) {
  Close();
  config_ = config;
  lastTick_ = -1;
  lastKeyTick_ = -1;
  lastPts_ = -1;
  audioNextPts_ = 0;
  framesEncoded_ = 0;
  framesTaken_ = 0;
  bytesWritten_ = 0;
  failure_ = 0;
  accepted_.store(0);
  receiverStalled_.store(false);
  EndOperation();

  int rc = avformat_alloc_output_context2(&out_, nullptr, ContainerForOutput(output), output.c_str());
  if (rc < 0 || out_ == nullptr) {
    out_ = nullptr;
    return Failed(MediaEngine::kOutputUnsupported, ErrorText("choosing the container", rc < 0 ? rc : AVERROR(EINVAL)),
                  reason);
  }
  out_->interrupt_callback = AVIOInterruptCB{&StreamWriter::Interrupted, this};
  const bool globalHeader = (out_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  video_ = OpenVideoEncoder(config.width, config.height, config.fps, config.videoBitRate, globalHeader, reason);
  if (video_ == nullptr) {
    failure_ = MediaEngine::kOutputOpenFailed;
    Close();
    return false;
  }

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  audio_ = aac != nullptr ? avcodec_alloc_context3(aac) : nullptr;
  if (audio_ == nullptr) return Failed(MediaEngine::kOutputOpenFailed, "AAC encoder not available", reason);
  audio_->log_level_offset = kQuietEncoder;
  audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  audio_->sample_rate = static_cast<int>(config.sampleRate);
  audio_->bit_rate = config.audioBitRate;
  audio_->time_base = AVRational{1, audio_->sample_rate};
  av_channel_layout_default(&audio_->ch_layout, 1);
  if (globalHeader) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  rc = avcodec_open2(audio_, aac, nullptr);
  if (rc < 0) return Failed(MediaEngine::kOutputOpenFailed, ErrorText("opening the AAC encoder", rc), reason);

  videoStream_ = avformat_new_stream(out_, nullptr);
  audioStream_ = avformat_new_stream(out_, nullptr);
  if (videoStream_ == nullptr || audioStream_ == nullptr) {
    return Failed(MediaEngine::kOutputOpenFailed, "out of memory", reason);
  }
  videoStream_->time_base = video_->time_base;
  audioStream_->time_base = audio_->time_base;
  if (avcodec_parameters_from_context(videoStream_->codecpar, video_) < 0 ||
      avcodec_parameters_from_context(audioStream_->codecpar, audio_) < 0) {
    return Failed(MediaEngine::kOutputOpenFailed, "copying the encoder parameters", reason);
  }

  yuv_ = av_frame_alloc();
  silence_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (yuv_ == nullptr || silence_ == nullptr || packet_ == nullptr) {
    return Failed(MediaEngine::kOutputOpenFailed, "out of memory", reason);
  }
  yuv_->format = AV_PIX_FMT_YUV420P;
  yuv_->width = video_->width;
  yuv_->height = video_->height;
  silence_->format = audio_->sample_fmt;
  silence_->sample_rate = audio_->sample_rate;
  silence_->nb_samples = audio_->frame_size > 0 ? audio_->frame_size : 1024;
  av_channel_layout_copy(&silence_->ch_layout, &audio_->ch_layout);
  if (av_frame_get_buffer(yuv_, 0) < 0 || av_frame_get_buffer(silence_, 0) < 0) {
    return Failed(MediaEngine::kOutputOpenFailed, "out of memory", reason);
  }
  av_samples_set_silence(silence_->data, 0, silence_->nb_samples, silence_->ch_layout.nb_channels,
                         static_cast<AVSampleFormat>(silence_->format));

  // Connecting, the handshake and the header share one wait.
  ArmWait();
  if (!(out_->oformat->flags & AVFMT_NOFILE)) {
    const bool isFile = output.find("://") == std::string::npos;
    if (!(isFile ? OpenFile(output, reason) : OpenUrl(output, reason))) return false;
  }
  AVDictionary* muxerOptions = nullptr;
  // A stream that cannot seek back (a live URL, a pipe) keeps its header:
  // FLV would otherwise try to rewrite duration and size at the end.
  if (out_->pb != nullptr && !(out_->pb->seekable & AVIO_SEEKABLE_NORMAL) &&
      strcmp(out_->oformat->name, "flv") == 0) {
    av_dict_set(&muxerOptions, "flvflags", "no_duration_filesize", 0);
  }
  rc = avformat_write_header(out_, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (rc < 0) return FailedAt("writing the header", rc, true, reason);
  EndOperation();
  return true;
}

bool StreamWriter::Drain(AVCodecContext* encoder, AVStream* stream, std::string* reason) {
  for (;;) {
    int rc = avcodec_receive_packet(encoder, packet_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return Failed(MediaEngine::kOutputWriteFailed, ErrorText("encoding", rc), reason);
    const bool video = encoder == video_;
    const int size = packet_->size;
    av_packet_rescale_ts(packet_, encoder->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    ArmWait();
    rc = av_interleaved_write_frame(out_, packet_);  // takes the packet's reference
    EndOperation();
    if (rc < 0) return FailedAt("writing", rc, false, reason);
    bytesWritten_ += static_cast<uint64_t>(size);
    if (receiverFd_ < 0) accepted_.store(bytesWritten_);
    if (video) ++framesEncoded_;  // counted once its packet is with the output
  }
}

bool StreamWriter::WriteSilenceUntil(int64_t ms, std::string* reason) {
  while (audioNextPts_ * 1000 / config_.sampleRate <= ms) {
    if (av_frame_make_writable(silence_) < 0) return Failed(MediaEngine::kOutputWriteFailed, "out of memory", reason);
    silence_->pts = audioNextPts_;
    audioNextPts_ += silence_->nb_samples;
    const int rc = avcodec_send_frame(audio_, silence_);
    if (rc < 0) return Failed(MediaEngine::kOutputWriteFailed, ErrorText("encoding audio", rc), reason);
    if (!Drain(audio_, audioStream_, reason)) return false;
  }
  return true;
}

bool StreamWriter::WriteVideo(const uint8_t* bgra, int64_t ptsMs, std::string* reason) {
  if (out_ == nullptr) return Fail(reason, "output not open");
  // The frame clock: ticks of 1/fps. Rounding to the nearest tick keeps the
  // frames of a steady host on consecutive ticks despite jitter; a frame that
  // lands on a tick already taken takes the next one.
  const int64_t fps = config_.fps;
  int64_t tick = ptsMs < 0 ? 0 : (ptsMs * fps + 500) / 1000;
  if (tick <= lastTick_) tick = lastTick_ + 1;
  lastTick_ = tick;
  const int64_t ms = tick * 1000 / fps;
  lastPts_ = ms;
  if (!WriteSilenceUntil(ms, reason)) return false;
  if (av_frame_make_writable(yuv_) < 0) return Failed(MediaEngine::kOutputWriteFailed, "out of memory", reason);
  if (!ConvertBgraToYuv420(bgra, static_cast<int>(config_.width * 4), yuv_)) {
    return Failed(MediaEngine::kOutputWriteFailed, "converting the frame", reason);
  }
  yuv_->pts = ms;
  // Key frames at most 2 s of stream time apart, however slowly frames come.
  const bool key = lastKeyTick_ < 0 || tick - lastKeyTick_ >= 2 * fps;
  yuv_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (key) lastKeyTick_ = tick;
  const int rc = avcodec_send_frame(video_, yuv_);
  if (rc < 0) return Failed(MediaEngine::kOutputWriteFailed, ErrorText("encoding video", rc), reason);
  if (!Drain(video_, videoStream_, reason)) return false;
  ++framesTaken_;
  return true;
}

bool StreamWriter::Finish(std::string* reason) {
  if (out_ == nullptr) return Fail(reason, "output not open");
  // The audio track reaches the last frame's time; a mux without frames still
  // gets its first audio frame, since a Matroska file without any packet
  // does not read back.
  if (!WriteSilenceUntil(lastPts_ < 0 ? 0 : lastPts_, reason)) return false;
  avcodec_send_frame(video_, nullptr);
  if (!Drain(video_, videoStream_, reason)) return false;
  avcodec_send_frame(audio_, nullptr);
  if (!Drain(audio_, audioStream_, reason)) return false;
  // The trailer and the close (a stream's goodbye, SRT's lingering) wait for
  // the receiver like a write.
  ArmWait();
  int rc = av_write_trailer(out_);
  if (rc >= 0 && fd_ < 0 && out_->pb != nullptr && !(out_->oformat->flags & AVFMT_NOFILE)) {
    rc = avio_closep(&out_->pb);
  }
  EndOperation();
  if (rc < 0) return FailedAt("writing the trailer", rc, false, reason);
  Close();
  return true;
}

}  // namespace mediaengine
