/*
 * Reads back what the tests produce: encoded recordings and the library's log text. MarkFrame
 * paints a band of 20 black or white blocks (16 bits of a number, then a 4-bit check from
 * MarkCheck) into a source frame. ReadRecording demuxes a file with libavformat, counts and
 * timestamps packets of the first video and first audio stream, decodes the video, and reads each
 * picture's number back from its luma with ReadMark. VideoBehindMs joins the packets' end offsets
 * with a FileGrowth's arrival times, and the remaining helpers pull numbers from the media
 * engine's log lines by regex or sscanf.
 */
#include "support/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <regex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vornic_test {
namespace {

// The mark: kMarkBits blocks of the number, then kCheckBits of a check,
// across the frame's width, a sixth of its height tall.
constexpr int kMarkBits = 16, kCheckBits = 4, kBlocks = kMarkBits + kCheckBits;

uint32_t MarkCheck(uint32_t number) {
  // The four nibbles XORed together and with 0x5, kept to 4 bits: 0x1234 gives 4^3^2^1^5 = 1. The
  // 0x5 makes 0 check as 5, so an all-black band (bits 0, check 0) reads as -1, not as frame 0.
  return (number ^ (number >> 4) ^ (number >> 8) ^ (number >> 12) ^ 0x5) & 0xF;
}

// The number drawn into a decoded picture's luma, -1 when its check fails.
int64_t ReadMark(const uint8_t* luma, int stride, int width, int height) {
  // Integer division, as in MarkFrame: at 80 × 48, blocks are 4 wide and 8 tall, and only x from 1
  // to 3 and y from 2 to 6 of each are sampled (8 pixels); columns beyond 20 blocks are never
  // read.
  const int blockWidth = width / kBlocks, blockHeight = height / 6;
  uint32_t bits = 0;
  for (int b = 0; b < kBlocks; ++b) {
    // The middle of the block, away from its edges' blur.
    uint64_t sum = 0;
    int count = 0;
    for (int y = blockHeight / 4; y < blockHeight * 3 / 4; ++y) {
      for (int x = b * blockWidth + blockWidth / 4; x < b * blockWidth + blockWidth * 3 / 4; ++x) {
        sum += luma[y * stride + x];
        ++count;
      }
    }
    // A block too narrow to give any sample (width under 20 pixels, so blockWidth under 2) counts
    // as 0 rather than dividing by zero.
    if (count > 0 && sum / static_cast<uint64_t>(count) > 128) bits |= 1u << b;
  }
  const uint32_t number = bits & 0xFFFF;
  return (bits >> kMarkBits) == MarkCheck(number) ? static_cast<int64_t>(number) : -1;
}

}  // namespace

void MarkFrame(uint8_t* bgra, int width, int height, uint32_t number) {
  // Shift binds before |, so the check lands in bits 16 to 19 above the masked number.
  const uint32_t bits = (number & 0xFFFF) | MarkCheck(number & 0xFFFF) << kMarkBits;
  const int blockWidth = width / kBlocks, blockHeight = height / 6;
  for (int y = 0; y < blockHeight; ++y) {
    for (int x = 0; x < blockWidth * kBlocks; ++x) {
      // x / blockWidth is the block's index, so block b shows bit b; equal B, G and R give a luma
      // near 0 or 255 after conversion, far from ReadMark's threshold of 128.
      const uint8_t level = (bits >> (x / blockWidth)) & 1 ? 255 : 0;
      uint8_t* p = bgra + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = p[1] = p[2] = level;
      p[3] = 255;
    }
  }
}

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
  // The container's duration is in AV_TIME_BASE units; rescaled to ms, and left at -1 when
  // unknown.
  if (in->duration != AV_NOPTS_VALUE) r.durationMs = av_rescale(in->duration, 1000, AV_TIME_BASE);
  int video = -1, audio = -1;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* p = in->streams[i]->codecpar;
    // Only the first stream of each kind is read; packets of any later ones are ignored in the
    // loop below.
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
    // If parameters or open fail, the context is freed and decoder becomes null, so packets are
    // still counted but no frames are decoded or shown.
    if (decoder != nullptr && (avcodec_parameters_to_context(decoder, in->streams[video]->codecpar) < 0 ||
                               avcodec_open2(decoder, codec, nullptr) < 0)) {
      ADD_FAILURE() << "cannot open a decoder for the video of " << path;
      avcodec_free_context(&decoder);
    }
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Drains every frame the decoder has ready; called after each sent packet and once more after
  // the flush.
  auto decoded = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      ++r.framesDecoded;
      if (frame->width != r.width || frame->height != r.height) ++r.framesOfOtherSize;
      // Other pixel formats or smaller pictures are still counted and timed, with mark -1.
      const bool readable = frame->format == AV_PIX_FMT_YUV420P && frame->width >= 80 && frame->height >= 48;
      r.shown.push_back({av_rescale_q(frame->best_effort_timestamp, in->streams[video]->time_base, AVRational{1, 1000}),
                         readable ? ReadMark(frame->data[0], frame->linesize[0], frame->width, frame->height) : -1});
      av_frame_unref(frame);
    }
  };
  // Uses the time base of pkt's stream, so it is only valid while pkt holds the packet being
  // handled.
  auto ms = [&](int64_t t) { return av_rescale_q(t, in->streams[pkt->stream_index]->time_base, AVRational{1, 1000}); };
  while (av_read_frame(in, pkt) >= 0) {
    if (pkt->stream_index == video) {
      r.videoPackets++;
      r.videoBytes += pkt->size;
      r.largestVideoPacket = std::max<int64_t>(r.largestVideoPacket, pkt->size);
      r.videoPts.push_back(ms(pkt->pts));
      r.videoDts.push_back(ms(pkt->dts));
      r.videoEnds.push_back(pkt->pos >= 0 ? pkt->pos + pkt->size : -1);
      if (pkt->flags & AV_PKT_FLAG_KEY) {
        r.keyFrames++;
        r.keyPts.push_back(ms(pkt->pts));
      }
      if (decoder != nullptr && avcodec_send_packet(decoder, pkt) >= 0) decoded();
    } else if (pkt->stream_index == audio) {
      r.audioPackets++;
      r.audioBytes += pkt->size;
      r.audioPts.push_back(ms(pkt->pts));
    }
    av_packet_unref(pkt);
  }
  if (decoder != nullptr) {
    // A null packet flushes the decoder, so frames it delayed (reordering) come out in the final
    // drain.
    avcodec_send_packet(decoder, nullptr);
    decoded();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&decoder);
  avformat_close_input(&in);
  return r;
}

std::vector<int64_t> VideoBehindMs(const Recording& r, const FileGrowth& growth) {
  // Packets without a known end or arrival stay 0 and do not change the running least.
  std::vector<int64_t> behind(r.videoPts.size(), 0);
  const FileGrowth::Clock::time_point first = growth.FirstByte();
  int64_t least = INT64_MAX;
  for (size_t i = 0; i < r.videoPts.size() && i < r.videoEnds.size(); ++i) {
    if (r.videoEnds[i] < 0) continue;
    const FileGrowth::Clock::time_point at = growth.Reached(static_cast<uint64_t>(r.videoEnds[i]));
    if (at == FileGrowth::Clock::time_point::max() || first == FileGrowth::Clock::time_point::max()) continue;
    const int64_t lag =
        std::chrono::duration_cast<std::chrono::milliseconds>(at - first).count() - r.videoPts[i];
    least = std::min(least, lag);
    behind[i] = lag - least;
  }
  return behind;
}

uint64_t RepeatedFramesLogged(const std::string& libraryLog) {
  // Adds the third count of every stop line; the log may hold several streams' stops.
  const std::regex line("MediaEngine stream stopped: [0-9]+ frames pushed, [0-9]+ encoded, ([0-9]+) repeated");
  uint64_t repeated = 0;
  for (std::sregex_iterator it(libraryLog.begin(), libraryLog.end(), line), end; it != end; ++it) {
    repeated += std::stoull((*it)[1]);
  }
  return repeated;
}

std::vector<StreamStopped> StopLines(const std::string& libraryLog) {
  static const char kStopped[] = "MediaEngine stream stopped: ";
  std::vector<StreamStopped> out;
  // Searching from at + 1 finds each occurrence once; a line without a trailing newline runs to
  // the end of the text, since substr clamps its length.
  for (size_t at = libraryLog.find(kStopped); at != std::string::npos; at = libraryLog.find(kStopped, at + 1)) {
    const std::string line = libraryLog.substr(at, libraryLog.find('\n', at) - at);
    StreamStopped s;
    int end = 0;
    // %n stores how many characters were consumed without counting as a conversion, so a full
    // match returns 13, and end equals the line's length only if nothing follows the "ms".
    const int read = sscanf(line.c_str(),
                            "MediaEngine stream stopped: %llu frames pushed, %llu encoded, %llu repeated, %llu dropped "
                            "(queue full %llu, output slow %llu, no mux %llu, output failed %llu, ahead of the "
                            "stream's clock %llu, too late for the output %llu), %llu rejected, %llu bytes written, "
                            "%lld ms%n",
                            &s.pushed, &s.encoded, &s.repeated, &s.dropped, &s.queueFull, &s.outputSlow, &s.noMux,
                            &s.outputFailed, &s.ahead, &s.late, &s.rejected, &s.bytes, &s.ms, &end);
    EXPECT_EQ(read, 13) << line;
    EXPECT_EQ(static_cast<size_t>(end), line.size()) << line;
    out.push_back(s);
  }
  return out;
}

namespace {

// Each match of `line` in the log: its two captured numbers.
std::vector<std::pair<int64_t, int64_t>> Pairs(const std::string& libraryLog, const std::regex& line) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (std::sregex_iterator it(libraryLog.begin(), libraryLog.end(), line), end; it != end; ++it) {
    // Both groups must capture numbers, as every regex passed here has exactly two.
    out.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
  }
  return out;
}

}  // namespace

std::vector<std::pair<int64_t, int64_t>> DroppedStretches(const std::string& libraryLog) {
  return Pairs(libraryLog,
               std::regex("MediaEngine output -?[0-9]+ ms behind[^\n]*: dropped [^\n]* from (-?[0-9]+) to (-?[0-9]+) "
                          "ms of the stream"));
}

std::vector<std::pair<int64_t, int64_t>> SkippedStretches(const std::string& libraryLog) {
  return Pairs(libraryLog, std::regex("ticks skipped, from (-?[0-9]+) to (-?[0-9]+) ms of the stream"));
}

int64_t SkippedMs(const std::string& libraryLog) {
  int64_t total = 0;
  // Overlapping stretches would be counted twice; the sum is of each logged stretch as it stands.
  for (const auto& [from, to] : SkippedStretches(libraryLog)) total += to - from;
  return total;
}

uint64_t RepeatsDroppedLate(const std::string& libraryLog) {
  uint64_t repeats = 0;
  // The first capture (the host's frames) is read but only the second, the repeated ones, is
  // summed.
  for (const auto& p : Pairs(libraryLog, std::regex("MediaEngine output [^\n]*\\(([0-9]+) of the host's, ([0-9]+) repeated\\)"))) {
    repeats += static_cast<uint64_t>(p.second);
  }
  return repeats;
}

}  // namespace vornic_test
