// Log points of the library. Each log point writes its text first to the
// debug log (when it exists) and then as a record to the base library's log
// (level 2, empty tag, source file, line and class-qualified function name).
// A failed precondition is logged in the form "%s (%s:%d)" with the message
// wrapped as !_T("message"), tag "Assert", and execution goes on.
//
// Formats are always program text (string literals); a text from outside is
// only ever an argument, so a '%' in it prints as itself.
#pragma once

#include <string>

#include "Util/DebugLog.h"
#include "uzo/Format.h"
#include "uzo/UzoLog.h"

// Fills a record and hands it to the base library's log.
void LogWriteV(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
               const char16_t* fmt, uzo::FormatArgList args);

// Formats are program text: a writable array is refused at compile time.
template <size_t N, class... A>
void LogWrite(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
              char16_t (&fmt)[N], const A&... args) = delete;

template <size_t N, class... A>
void LogWrite(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
              const char16_t (&fmt)[N], const A&... args) {
  LogWriteV(file, line, function, level, tag, fmt, uzo::FormatArgs<A...>(args...).list());
}

// The text is printed as it is ("%s" with the text as its argument).
void LogWriteText(const char16_t* file, int line, const char16_t* function, int level, const char16_t* tag,
                  const char16_t* text);

namespace vornic_log {

// "void CIPCDataChnl::OpenIPC(int)" -> u"CIPCDataChnl::OpenIPC".
std::u16string QualifiedName(const char* prettyFunction);

template <size_t N, class... A>
void Point(const char16_t* file, int line, const char16_t* function, char16_t (&fmt)[N],
           const A&... args) = delete;

template <size_t N, class... A>
void Point(const char16_t* file, int line, const char16_t* function, const char16_t (&fmt)[N],
           const A&... args) {
  if (g_pDebugLog) g_pDebugLog->LogW(fmt, args...);
  if constexpr (sizeof...(A) == 0) {
    LogWriteText(file, line, function, 2, u"", fmt);
  } else {
    LogWrite(file, line, function, 2, u"", fmt, args...);
  }
}

template <size_t N>
void Assert(const char16_t* file, int line, const char16_t* function, const char16_t (&wrapped)[N]) {
  if (g_pDebugLog) g_pDebugLog->LogW(u"%s (%s:%d)", wrapped, file, line);
  LogWrite(file, line, function, 2, u"Assert", u"%s (%s:%d)", wrapped, file, line);
}

}  // namespace vornic_log

#define VORNIC_FILE_W u"" __FILE__

// The class-qualified name of the enclosing function, computed once per call
// site and kept for the life of the process.
#define VORNIC_FUNCTION_W                                                               \
  ([](const char* pretty) -> const char16_t* {                                          \
    static const std::u16string name = ::vornic_log::QualifiedName(pretty);             \
    return name.c_str();                                                                \
  }(__PRETTY_FUNCTION__))

// A log point: LOG_POINT(u"text %d", value).
#define LOG_POINT(...) ::vornic_log::Point(VORNIC_FILE_W, __LINE__, VORNIC_FUNCTION_W, __VA_ARGS__)

// An assertion with a fixed message: LOG_ASSERT(u"Share name is NULL.").
#define LOG_ASSERT(message) \
  ::vornic_log::Assert(VORNIC_FILE_W, __LINE__, VORNIC_FUNCTION_W, u"!_T(\"" message u"\")")

// A line for the debug log only.
#define LOG_DEBUG(...)                          \
  do {                                          \
    if (g_pDebugLog) g_pDebugLog->LogW(__VA_ARGS__); \
  } while (0)
