#include "mediaengine/StreamWriter.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "mediaengine/FrameConvert.h"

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

}  // namespace

// The encoders' own notes (their settings at the start, their statistics
// at the end) are a level less urgent than FFmpeg says: not on the host's
// standard error at FFmpeg's default level, while warnings and errors still
// are. Per encoder, so the host's own FFmpeg logging is left alone.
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
  // players and relays join a live stream at its key frames.
  av_opt_set(c->priv_data, "x264-params", "scenecut=0", 0);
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

void StreamWriter::Close() {
  if (out_ != nullptr) {
    if (!(out_->oformat->flags & AVFMT_NOFILE)) avio_closep(&out_->pb);
    avformat_free_context(out_);
    out_ = nullptr;
  }
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  av_frame_free(&yuv_);
  av_frame_free(&silence_);
  av_packet_free(&packet_);
  videoStream_ = nullptr;
  audioStream_ = nullptr;
}

bool StreamWriter::Open(const std::string& output, const MuxConfig& config, std::string* reason) {
  Close();
  config_ = config;
  lastPts_ = -1;
  audioNextPts_ = 0;
  framesEncoded_ = 0;
  bytesWritten_ = 0;

  int rc = avformat_alloc_output_context2(&out_, nullptr, ContainerForOutput(output), output.c_str());
  if (rc < 0 || out_ == nullptr) {
    out_ = nullptr;
    return Fail(reason, ErrorText("choosing the container", rc < 0 ? rc : AVERROR(EINVAL)));
  }
  const bool globalHeader = (out_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  video_ = OpenVideoEncoder(config.width, config.height, config.fps, config.videoBitRate, globalHeader, reason);
  if (video_ == nullptr) {
    Close();
    return false;
  }

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  audio_ = aac != nullptr ? avcodec_alloc_context3(aac) : nullptr;
  if (audio_ == nullptr) {
    Close();
    return Fail(reason, "AAC encoder not available");
  }
  audio_->log_level_offset = kQuietEncoder;
  audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  audio_->sample_rate = static_cast<int>(config.sampleRate);
  audio_->bit_rate = config.audioBitRate;
  audio_->time_base = AVRational{1, audio_->sample_rate};
  av_channel_layout_default(&audio_->ch_layout, 1);
  if (globalHeader) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  rc = avcodec_open2(audio_, aac, nullptr);
  if (rc < 0) {
    Close();
    return Fail(reason, ErrorText("opening the AAC encoder", rc));
  }

  videoStream_ = avformat_new_stream(out_, nullptr);
  audioStream_ = avformat_new_stream(out_, nullptr);
  if (videoStream_ == nullptr || audioStream_ == nullptr) {
    Close();
    return Fail(reason, "out of memory");
  }
  videoStream_->time_base = video_->time_base;
  audioStream_->time_base = audio_->time_base;
  if (avcodec_parameters_from_context(videoStream_->codecpar, video_) < 0 ||
      avcodec_parameters_from_context(audioStream_->codecpar, audio_) < 0) {
    Close();
    return Fail(reason, "copying the encoder parameters");
  }

  yuv_ = av_frame_alloc();
  silence_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (yuv_ == nullptr || silence_ == nullptr || packet_ == nullptr) {
    Close();
    return Fail(reason, "out of memory");
  }
  yuv_->format = AV_PIX_FMT_YUV420P;
  yuv_->width = video_->width;
  yuv_->height = video_->height;
  silence_->format = audio_->sample_fmt;
  silence_->sample_rate = audio_->sample_rate;
  silence_->nb_samples = audio_->frame_size > 0 ? audio_->frame_size : 1024;
  av_channel_layout_copy(&silence_->ch_layout, &audio_->ch_layout);
  if (av_frame_get_buffer(yuv_, 0) < 0 || av_frame_get_buffer(silence_, 0) < 0) {
    Close();
    return Fail(reason, "out of memory");
  }
  av_samples_set_silence(silence_->data, 0, silence_->nb_samples, silence_->ch_layout.nb_channels,
                         static_cast<AVSampleFormat>(silence_->format));

  if (!(out_->oformat->flags & AVFMT_NOFILE)) {
    rc = avio_open(&out_->pb, output.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
      Close();
      return Fail(reason, ErrorText("opening the output", rc));
    }
  }
  rc = avformat_write_header(out_, nullptr);
  if (rc < 0) {
    Close();
    return Fail(reason, ErrorText("writing the header", rc));
  }
  return true;
}

bool StreamWriter::Drain(AVCodecContext* encoder, AVStream* stream, std::string* reason) {
  for (;;) {
    int rc = avcodec_receive_packet(encoder, packet_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      Close();
      return Fail(reason, ErrorText("encoding", rc));
    }
    const bool video = encoder == video_;
    const int size = packet_->size;
    av_packet_rescale_ts(packet_, encoder->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    rc = av_interleaved_write_frame(out_, packet_);  // takes the packet's reference
    if (rc < 0) {
      Close();
      return Fail(reason, ErrorText("writing", rc));
    }
    bytesWritten_ += static_cast<uint64_t>(size);
    if (video) ++framesEncoded_;  // counted once its packet is with the output
  }
}

bool StreamWriter::WriteSilenceUntil(int64_t ms, std::string* reason) {
  while (audioNextPts_ * 1000 / config_.sampleRate <= ms) {
    if (av_frame_make_writable(silence_) < 0) {
      Close();
      return Fail(reason, "out of memory");
    }
    silence_->pts = audioNextPts_;
    audioNextPts_ += silence_->nb_samples;
    const int rc = avcodec_send_frame(audio_, silence_);
    if (rc < 0) {
      Close();
      return Fail(reason, ErrorText("encoding audio", rc));
    }
    if (!Drain(audio_, audioStream_, reason)) return false;
  }
  return true;
}

bool StreamWriter::WriteVideo(const uint8_t* bgra, int64_t ptsMs, std::string* reason) {
  if (out_ == nullptr) return Fail(reason, "output not open");
  if (ptsMs <= lastPts_) ptsMs = lastPts_ + 1;
  lastPts_ = ptsMs;
  if (!WriteSilenceUntil(ptsMs, reason)) return false;
  if (av_frame_make_writable(yuv_) < 0) {
    Close();
    return Fail(reason, "out of memory");
  }
  if (!ConvertBgraToYuv420(bgra, static_cast<int>(config_.width * 4), yuv_)) {
    Close();
    return Fail(reason, "converting the frame");
  }
  yuv_->pts = ptsMs;
  const int rc = avcodec_send_frame(video_, yuv_);
  if (rc < 0) {
    Close();
    return Fail(reason, ErrorText("encoding video", rc));
  }
  return Drain(video_, videoStream_, reason);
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
  const int rc = av_write_trailer(out_);
  Close();
  if (rc < 0) return Fail(reason, ErrorText("writing the trailer", rc));
  return true;
}

}  // namespace mediaengine
