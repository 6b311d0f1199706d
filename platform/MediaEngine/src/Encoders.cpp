#include "Encoders.h"

#include "MediaEngine/IMediaEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "AvError.h"
#include "mediaengine/FrameConvert.h"
#include "mediaengine/StreamWriter.h"

namespace mediaengine {
// The encoders' own notes (their settings at the start, their statistics
// at the end) are a level less urgent than FFmpeg says, below the info level
// that the library's log takes, while warnings and errors still go there.
// Per encoder, so the host's own FFmpeg logging is left alone.
constexpr int kQuietEncoder = AV_LOG_VERBOSE - AV_LOG_INFO;

AVCodecContext* OpenVideoEncoder(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitRate,
                                 bool globalHeader, bool strictCbr, std::string* reason) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    FailWith(MediaEngine::kOutputOpenFailed, "H.264 encoder libx264 not available", reason);
    return nullptr;
  }
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) {
    FailWith(MediaEngine::kOutputOpenFailed, "out of memory", reason);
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
  // The reference decoder's constant rate pads every frame to the rate;
  // libx264 then refuses a new rate, so a stream whose rate follows its
  // link goes without it (at most its rate, by the same buffer).
  if (strictCbr) av_opt_set(c->priv_data, "nal-hrd", "cbr", 0);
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
    FailWith(MediaEngine::kOutputOpenFailed, AvErrorText("opening the H.264 encoder", rc), reason);
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

uint32_t Encoders::Open(const MuxConfig& config, bool globalHeader, bool adaptable, std::string* reason) {
  Close();
  width_ = config.width;
  sampleRate_ = config.sampleRate;
  audioNextPts_ = 0;
  video_ = OpenVideoEncoder(config.width, config.height, config.fps, config.videoBitRate, globalHeader, !adaptable,
                            reason);
  if (video_ == nullptr) return MediaEngine::kOutputOpenFailed;

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  audio_ = aac != nullptr ? avcodec_alloc_context3(aac) : nullptr;
  if (audio_ == nullptr) return FailWith(MediaEngine::kOutputOpenFailed, "AAC encoder not available", reason);
  audio_->log_level_offset = kQuietEncoder;
  audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  audio_->sample_rate = static_cast<int>(config.sampleRate);
  audio_->bit_rate = config.audioBitRate;
  audio_->time_base = AVRational{1, audio_->sample_rate};
  av_channel_layout_default(&audio_->ch_layout, 1);
  if (globalHeader) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(audio_, aac, nullptr);
  if (rc < 0) return FailWith(MediaEngine::kOutputOpenFailed, AvErrorText("opening the AAC encoder", rc), reason);

  yuv_ = av_frame_alloc();
  silence_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (yuv_ == nullptr || silence_ == nullptr || packet_ == nullptr) {
    return FailWith(MediaEngine::kOutputOpenFailed, "out of memory", reason);
  }
  yuv_->format = AV_PIX_FMT_YUV420P;
  yuv_->width = video_->width;
  yuv_->height = video_->height;
  silence_->format = audio_->sample_fmt;
  silence_->sample_rate = audio_->sample_rate;
  silence_->nb_samples = audio_->frame_size > 0 ? audio_->frame_size : 1024;
  av_channel_layout_copy(&silence_->ch_layout, &audio_->ch_layout);
  if (av_frame_get_buffer(yuv_, 0) < 0 || av_frame_get_buffer(silence_, 0) < 0) {
    return FailWith(MediaEngine::kOutputOpenFailed, "out of memory", reason);
  }
  av_samples_set_silence(silence_->data, 0, silence_->nb_samples, silence_->ch_layout.nb_channels,
                         static_cast<AVSampleFormat>(silence_->format));
  return MediaEngine::kOutputOk;
}

void Encoders::Close() {
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  av_frame_free(&yuv_);
  av_frame_free(&silence_);
  av_packet_free(&packet_);
}

uint32_t Encoders::Drain(AVCodecContext* encoder, std::string* reason) {
  for (;;) {
    const int rc = avcodec_receive_packet(encoder, packet_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return MediaEngine::kOutputOk;
    if (rc < 0) return FailWith(MediaEngine::kOutputWriteFailed, AvErrorText("encoding", rc), reason);
    if (const uint32_t code = sink_(packet_, encoder == video_, reason)) return code;
  }
}

void Encoders::SetVideoBitRate(uint64_t bitsPerSecond) {
  if (video_ == nullptr) return;
  // As OpenVideoEncoder sets them: the rate, its ceiling and floor, and a
  // buffer of one second of it, which bounds a frame (a key frame too).
  video_->bit_rate = static_cast<int64_t>(bitsPerSecond);
  video_->rc_min_rate = static_cast<int64_t>(bitsPerSecond);
  video_->rc_max_rate = static_cast<int64_t>(bitsPerSecond);
  video_->rc_buffer_size = static_cast<int>(bitsPerSecond);
}

uint32_t Encoders::EncodeSilenceUntil(int64_t ms, std::string* reason) {
  while (audioNextPts_ * 1000 / sampleRate_ <= ms) {
    if (av_frame_make_writable(silence_) < 0) return FailWith(MediaEngine::kOutputWriteFailed, "out of memory", reason);
    silence_->pts = audioNextPts_;
    audioNextPts_ += silence_->nb_samples;
    const int rc = avcodec_send_frame(audio_, silence_);
    if (rc < 0) return FailWith(MediaEngine::kOutputWriteFailed, AvErrorText("encoding audio", rc), reason);
    if (const uint32_t code = Drain(audio_, reason)) return code;
  }
  return MediaEngine::kOutputOk;
}

uint32_t Encoders::EncodeVideo(const uint8_t* bgra, int64_t ms, bool key, std::string* reason) {
  if (av_frame_make_writable(yuv_) < 0) return FailWith(MediaEngine::kOutputWriteFailed, "out of memory", reason);
  if (!ConvertBgraToYuv420(bgra, static_cast<int>(width_ * 4), yuv_)) {
    return FailWith(MediaEngine::kOutputWriteFailed, "converting the frame", reason);
  }
  return SendVideo(ms, key, reason);
}

uint32_t Encoders::RepeatVideo(int64_t ms, bool key, std::string* reason) {
  // yuv_ still holds that picture: only EncodeVideo writes into it.
  return SendVideo(ms, key, reason);
}

uint32_t Encoders::SendVideo(int64_t ms, bool key, std::string* reason) {
  yuv_->pts = ms;
  yuv_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  const int rc = avcodec_send_frame(video_, yuv_);
  if (rc < 0) return FailWith(MediaEngine::kOutputWriteFailed, AvErrorText("encoding video", rc), reason);
  return Drain(video_, reason);
}

uint32_t Encoders::Flush(std::string* reason) {
  avcodec_send_frame(video_, nullptr);
  if (const uint32_t code = Drain(video_, reason)) return code;
  avcodec_send_frame(audio_, nullptr);
  return Drain(audio_, reason);
}

}  // namespace mediaengine
