// One type-safe printf-style formatter for the whole platform: the debug log,
// CUzoStringW::Format and the base log all go through it.
//
// Format strings are the Windows ones, unchanged: in a wide format "%s" is
// wide text, "%lu" a 32-bit number, "%I64d" a 64-bit one. Each argument is
// formatted by its C++ type, so a mismatched or missing argument can never
// read outside its value:
// - integers keep their width; a conversion's signedness applies to that
//   width (%d of a 32-bit 0xFFFFFFFF prints -1, %u of int -1 prints
//   4294967295); "h" and "hh" narrow to 16 and 8 bits;
// - any text (wide, narrow UTF-8, string classes) prints as text under %s,
//   %S, %hs, %ls, and a null text prints "(null)";
// - a conversion without an argument prints itself literally; surplus
//   arguments are ignored; "%n" writes nothing and prints nothing.
// Formats are always program text: the wrappers below accept only arrays
// (string literals), never a pointer computed at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "uzo/UzoApi.h"

namespace uzo {

struct FormatArg {
  enum Kind : uint8_t { kNone, kInt, kUInt, kDouble, kWText, kText, kPtr };
  Kind kind = kNone;
  uint8_t size = 0;  // bytes of the integer type
  union {
    int64_t i;
    uint64_t u;
    double d;
    const char16_t* ws;
    const char* s;
    const void* p;
  };
  size_t len = static_cast<size_t>(-1);  // text length; -1: zero-terminated

  FormatArg() : i(0) {}
};

// Arguments as handed to the formatting functions and to the base log.
struct FormatArgList {
  const FormatArg* args = nullptr;
  size_t count = 0;
};

template <class T>
inline FormatArg MakeFormatArg(T v) {
  FormatArg a;
  if constexpr (std::is_enum_v<T>) {
    return MakeFormatArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    a.kind = FormatArg::kInt;
    a.size = 4;
    a.i = v ? 1 : 0;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    a.kind = FormatArg::kInt;
    a.size = sizeof(T);
    a.i = v;
  } else if constexpr (std::is_integral_v<T>) {
    a.kind = FormatArg::kUInt;
    a.size = sizeof(T);
    a.u = v;
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = FormatArg::kDouble;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_same_v<P, char16_t>) {
      a.kind = FormatArg::kWText;
      a.ws = v;
    } else if constexpr (std::is_same_v<P, char>) {
      a.kind = FormatArg::kText;
      a.s = v;
    } else {
      a.kind = FormatArg::kPtr;
      a.p = static_cast<const void*>(v);
    }
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    a.kind = FormatArg::kPtr;
    a.p = nullptr;
  } else {
    static_assert(sizeof(T) == 0, "no formatting for this argument type");
  }
  return a;
}

inline FormatArg MakeFormatArg(const std::u16string& v) {
  FormatArg a;
  a.kind = FormatArg::kWText;
  a.ws = v.c_str();
  a.len = v.size();
  return a;
}

inline FormatArg MakeFormatArg(const std::string& v) {
  FormatArg a;
  a.kind = FormatArg::kText;
  a.s = v.c_str();
  a.len = v.size();
  return a;
}

// The formatting engines. fmt may be null (empty result).
UZO_API std::u16string VFormatW(const char16_t* fmt, FormatArgList args);
UZO_API std::string VFormatA(const char* fmt, FormatArgList args);

// Builds the argument array on the stack; the array lives until the end of
// the full expression that uses it.
template <class... A>
struct FormatArgs {
  FormatArg items[sizeof...(A) + 1];
  explicit FormatArgs(const A&... a) : items{MakeFormatArg(a)..., FormatArg()} {}
  FormatArgList list() const { return FormatArgList{items, sizeof...(A)}; }
};

// A writable array may hold text from outside, so it is never a format.
template <size_t N, class... A>
std::u16string FormatW(char16_t (&fmt)[N], const A&... a) = delete;
template <size_t N, class... A>
std::string FormatA(char (&fmt)[N], const A&... a) = delete;

template <size_t N, class... A>
std::u16string FormatW(const char16_t (&fmt)[N], const A&... a) {
  return VFormatW(fmt, FormatArgs<A...>(a...).list());
}

template <size_t N, class... A>
std::string FormatA(const char (&fmt)[N], const A&... a) {
  return VFormatA(fmt, FormatArgs<A...>(a...).list());
}

}  // namespace uzo
