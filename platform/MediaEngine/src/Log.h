// Log points of the media engine: level 2 records in the base library's log.
// Only sizes, counts, codes, FFmpeg's error texts and the loggable part of
// the output (see LoggableOutput) are ever logged; tickets, frame bytes,
// paths of the host and stream keys never are.
#pragma once

#include "uzo/UzoLog.h"

namespace mediaengine {

void LogV(int line, const char16_t* format, uzo::FormatArgList args);

template <size_t N, class... A>
void Log(int line, char16_t (&format)[N], const A&... args) = delete;  // formats are program text

template <size_t N, class... A>
void Log(int line, const char16_t (&format)[N], const A&... args) {
  LogV(line, format, uzo::FormatArgs<A...>(args...).list());
}

}  // namespace mediaengine

#define ME_LOG(...) ::mediaengine::Log(__LINE__, __VA_ARGS__)
