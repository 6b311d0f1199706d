// Log points of the data-channel library: level 2 records in the base
// library's log. Only addresses, channels and counts are ever logged; request
// bodies, session tickets and keys never are.
#pragma once

#include "uzo/UzoLog.h"

namespace livedatachnl {

void LogV(int line, const char16_t* format, uzo::FormatArgList args);

template <size_t N, class... A>
void Log(int line, char16_t (&format)[N], const A&... args) = delete;  // formats are program text

template <size_t N, class... A>
void Log(int line, const char16_t (&format)[N], const A&... args) {
  LogV(line, format, uzo::FormatArgs<A...>(args...).list());
}

}  // namespace livedatachnl

#define LDC_LOG(...) ::livedatachnl::Log(__LINE__, __VA_ARGS__)
