#include "FfmpegLog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "Log.h"
#include "ServerWords.h"

namespace mediaengine {
namespace {

bool g_routed = false;

const char* LevelName(int level) {
  if (level <= AV_LOG_ERROR) return "error";
  if (level <= AV_LOG_WARNING) return "warning";
  return "info";
}

// How FFmpeg's RTMP protocol logs what a server said of why it refused or
// ended the stream.
constexpr char kServerError[] = "Server error: ";

void ToLibraryLog(void* object, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO) return;
  // FFmpeg may write one line in several calls: the pieces of a thread are
  // gathered until the line ends.
  thread_local std::string pending;
  thread_local int printPrefix = 1;
  thread_local bool serverLine = false;
  serverLine = serverLine || std::strncmp(format, kServerError, sizeof kServerError - 1) == 0;
  char piece[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(object, level, format, copy, piece, sizeof(piece), &printPrefix);
  va_end(copy);
  pending += piece;
  if (pending.empty() || pending.back() != '\n') return;
  while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r')) pending.pop_back();
  if (!pending.empty()) ME_LOG(u"FFmpeg %s: %s", LevelName(level), pending.c_str());
  // The server's own words, for the failure of the output this thread opens.
  if (serverLine && pending.find(kServerError) != std::string::npos) {
    NoteServerWords(pending.substr(pending.find(kServerError) + sizeof kServerError - 1));
  }
  serverLine = false;
  pending.clear();
}

struct RestoreAtUnload {
  ~RestoreAtUnload() {
    if (g_routed) av_log_set_callback(av_log_default_callback);
  }
} g_restore;

}  // namespace

void RouteFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_callback(&ToLibraryLog);
    g_routed = true;
  });
}

}  // namespace mediaengine
