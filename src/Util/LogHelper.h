// Log points of the library. Each log point writes its text first to the
// debug log (when it exists) and then as a record to the base library's log
// (level 2, empty tag, source file, line and class-qualified function name).
// A failed precondition is logged in the form "%s (%s:%d)" with the message
// wrapped as !_T("message"), tag "Assert", and execution goes on.
//
// Formats are always program text (string literals); a text from outside is
// only ever an argument, so a '%' in it prints as itself.
#pragma once

#include <cstdint>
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

namespace vornic {

// The low 32 bits of an address, as the loading log lines print a resolved
// function (they print it with %u).
inline uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace vornic

namespace vornic::log {

// "void CIPCDataChnl::OpenIPC(int)" -> u"CIPCDataChnl::OpenIPC".
std::u16string QualifiedName(const char* prettyFunction);

// The name of a source unit as its records carry it: the path below the
// library's "src" folder, without the extension, with backslashes
// ("../../src/AppBase/MsgCenter.cpp" -> u"AppBase\\MsgCenter"). A test unit is
// named from its "tests" folder on ("tests\\Util\\log_test"); any other path
// gives its file name alone. The last such folder of the path counts, so the
// folder the tree was checked out or built in never shows. Computed at
// compile time: no build-machine path reaches the binary or a log.
template <size_t N>
struct UnitName {
  char16_t text[N] = {};
};

namespace detail {
constexpr bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Whether `folder` followed by a separator starts at path[i], as a whole
// path component.
template <size_t N, size_t M>
constexpr bool FolderAt(const char16_t (&path)[N], size_t i, const char16_t (&folder)[M]) {
  if (i > 0 && !IsSeparator(path[i - 1])) return false;
  if (i + M > N - 1) return false;  // the folder's name and a separator
  for (size_t k = 0; k + 1 < M; ++k) {
    if (path[i + k] != folder[k]) return false;
  }
  return IsSeparator(path[i + M - 1]);
}
}  // namespace detail

template <size_t N>
constexpr UnitName<N> MakeUnitName(const char16_t (&path)[N]) {
  constexpr size_t length = N - 1;
  size_t begin = 0;
  bool rooted = false;
  for (size_t i = 0; i < length; ++i) {
    if (detail::FolderAt(path, i, u"src")) {
      begin = i + 4;
      rooted = true;
    } else if (detail::FolderAt(path, i, u"tests")) {
      begin = i;
      rooted = true;
    } else if (!rooted && detail::IsSeparator(path[i])) {
      begin = i + 1;
    }
  }
  // It ends before the extension of the file name.
  size_t end = length;
  for (size_t i = begin; i < length; ++i) {
    if (path[i] == u'.') end = i;
    if (detail::IsSeparator(path[i])) end = length;
  }
  if (end == begin) end = length;  // a name that is all extension stays whole
  UnitName<N> name;
  for (size_t i = begin; i < end; ++i) name.text[i - begin] = detail::IsSeparator(path[i]) ? u'\\' : path[i];
  return name;
}

template <size_t N, class... A>
void Point(const char16_t* file, int line, const char16_t* function, char16_t (&fmt)[N],
           const A&... args) = delete;

template <size_t N, class... A>
void Point(const char16_t* file, int line, const char16_t* function, const char16_t (&fmt)[N],
           const A&... args) {
  if (g_pDebugLog) g_pDebugLog->LogW(fmt, args...);
  if constexpr (sizeof...(A) == 0) {
    LogWriteText(file, line, function, uzo::kLogLevelPoint, u"", fmt);
  } else {
    LogWrite(file, line, function, uzo::kLogLevelPoint, u"", fmt, args...);
  }
}

template <size_t N>
void Assert(const char16_t* file, int line, const char16_t* function, const char16_t (&wrapped)[N]) {
  if (g_pDebugLog) g_pDebugLog->LogW(u"%s (%s:%d)", wrapped, file, line);
  LogWrite(file, line, function, uzo::kLogLevelPoint, u"Assert", u"%s (%s:%d)", wrapped, file, line);
}

}  // namespace vornic::log

// The unit name of the file that uses it, with static lifetime.
#define VORNIC_FILE_W                                                          \
  ([]() -> const char16_t* {                                                   \
    static constexpr auto kUnit = ::vornic::log::MakeUnitName(u"" __FILE__);    \
    return kUnit.text;                                                         \
  }())


// The class-qualified name of the enclosing function, computed once per call
// site and kept for the life of the process.
#define VORNIC_FUNCTION_W                                                               \
  ([](const char* pretty) -> const char16_t* {                                          \
    static const std::u16string name = ::vornic::log::QualifiedName(pretty);             \
    return name.c_str();                                                                \
  }(__PRETTY_FUNCTION__))

// A log point: LOG_POINT(u"text %d", value).
#define LOG_POINT(...) ::vornic::log::Point(VORNIC_FILE_W, __LINE__, VORNIC_FUNCTION_W, __VA_ARGS__)

// An assertion with a fixed message: LOG_ASSERT(u"Share name is NULL.").
#define LOG_ASSERT(message) \
  ::vornic::log::Assert(VORNIC_FILE_W, __LINE__, VORNIC_FUNCTION_W, u"!_T(\"" message u"\")")

// A line for the debug log only.
#define LOG_DEBUG(...)                          \
  do {                                          \
    if (g_pDebugLog) g_pDebugLog->LogW(__VA_ARGS__); \
  } while (0)
