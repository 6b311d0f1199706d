#include "Avformat.h"

#include <chrono>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/log.h>
}

namespace vornic_host {
namespace {

// libavformat's interrupt callback: every wait of its reads polls it.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  static int Passed(void* self) {
    return std::chrono::steady_clock::now() >= static_cast<Deadline*>(self)->at ? 1 : 0;
  }
};

}  // namespace

bool AvformatWrites(const char* protocol) {
  void* next = nullptr;
  while (const char* name = avio_enum_protocols(&next, 1)) {
    if (std::strcmp(name, protocol) == 0) return true;
  }
  return false;
}

FileFrames ReadBack(const std::string& path, int ms) {
  FileFrames found;
  Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)};
  // A file whose end was lost makes the demuxer complain; the summary says
  // what it found instead.
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* in = avformat_alloc_context();
  if (in != nullptr) in->interrupt_callback = {&Deadline::Passed, &deadline};
  if (in != nullptr && avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) {
    in = nullptr;  // freed by the failed open
    if (!Deadline::Passed(&deadline)) found.state = FileFrames::kUnplayable;
  } else if (in != nullptr) {
    const int video = avformat_find_stream_info(in, nullptr) < 0
                          ? -1
                          : av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    if (video < 0) {
      if (!Deadline::Passed(&deadline)) found.state = FileFrames::kUnplayable;
    } else if (packet != nullptr) {
      // Up to the file's end, or where what is left of its last write
      // cannot be read.
      while (av_read_frame(in, packet) >= 0 && !Deadline::Passed(&deadline)) {
        if (packet->stream_index == video) ++found.videoFrames;
        av_packet_unref(packet);
      }
      if (!Deadline::Passed(&deadline)) found.state = FileFrames::kRead;
    }
    av_packet_free(&packet);
    avformat_close_input(&in);
  }
  av_log_set_level(level);
  return found;
}

}  // namespace vornic_host
