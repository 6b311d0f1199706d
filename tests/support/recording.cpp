#include "support/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vornic_test {

Recording ReadRecording(const std::string& path) {
  Recording r;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return r;
  }
  if (avformat_find_stream_info(in, nullptr) < 0) {
    ADD_FAILURE() << "cannot find the streams of " << path;
    avformat_close_input(&in);
    return r;
  }
  r.opened = true;
  if (in->duration != AV_NOPTS_VALUE) r.durationMs = av_rescale(in->duration, 1000, AV_TIME_BASE);
  int video = -1, audio = -1;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* p = in->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) {
      video = static_cast<int>(i);
      r.videoCodec = avcodec_get_name(p->codec_id);
      r.width = p->width;
      r.height = p->height;
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && audio < 0) {
      audio = static_cast<int>(i);
      r.audioCodec = avcodec_get_name(p->codec_id);
      r.sampleRate = p->sample_rate;
    }
  }
  AVCodecContext* decoder = nullptr;
  if (video >= 0) {
    const AVCodec* codec = avcodec_find_decoder(in->streams[video]->codecpar->codec_id);
    decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder != nullptr && (avcodec_parameters_to_context(decoder, in->streams[video]->codecpar) < 0 ||
                               avcodec_open2(decoder, codec, nullptr) < 0)) {
      ADD_FAILURE() << "cannot open a decoder for the video of " << path;
      avcodec_free_context(&decoder);
    }
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto decoded = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      ++r.framesDecoded;
      if (frame->width != r.width || frame->height != r.height) ++r.framesOfOtherSize;
      av_frame_unref(frame);
    }
  };
  auto ms = [&](int64_t t) { return av_rescale_q(t, in->streams[pkt->stream_index]->time_base, AVRational{1, 1000}); };
  while (av_read_frame(in, pkt) >= 0) {
    if (pkt->stream_index == video) {
      r.videoPackets++;
      r.videoBytes += pkt->size;
      r.largestVideoPacket = std::max<int64_t>(r.largestVideoPacket, pkt->size);
      r.videoPts.push_back(ms(pkt->pts));
      r.videoDts.push_back(ms(pkt->dts));
      if (pkt->flags & AV_PKT_FLAG_KEY) {
        r.keyFrames++;
        r.keyPts.push_back(ms(pkt->pts));
      }
      if (decoder != nullptr && avcodec_send_packet(decoder, pkt) >= 0) decoded();
    } else if (pkt->stream_index == audio) {
      r.audioPackets++;
      r.audioPts.push_back(ms(pkt->pts));
    }
    av_packet_unref(pkt);
  }
  if (decoder != nullptr) {
    avcodec_send_packet(decoder, nullptr);
    decoded();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&decoder);
  avformat_close_input(&in);
  return r;
}

uint64_t RepeatedFramesLogged(const std::string& libraryLog) {
  const std::regex line("MediaEngine stream stopped: [0-9]+ frames pushed, [0-9]+ encoded, ([0-9]+) repeated");
  uint64_t repeated = 0;
  for (std::sregex_iterator it(libraryLog.begin(), libraryLog.end(), line), end; it != end; ++it) {
    repeated += std::stoull((*it)[1]);
  }
  return repeated;
}

}  // namespace vornic_test
