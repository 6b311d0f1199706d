// How the writer's parts tell a failure: an MediaEngine::OutputError code,
// and a reason in program text (with FFmpeg's text for its error codes).
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

namespace mediaengine {

// "<what>: <FFmpeg's text for code>".
inline std::string AvErrorText(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return std::string(what) + ": " + text;
}

// Hands `text` out as the reason (when asked for) and gives `code`.
inline uint32_t FailWith(uint32_t code, std::string text, std::string* reason) {
  if (reason != nullptr) *reason = std::move(text);
  return code;
}

}  // namespace mediaengine
