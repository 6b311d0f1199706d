#include "uzo/Convert.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "win32/win32.h"

namespace Util {
namespace Convert {
namespace {

size_t WideLength(const char16_t* text, int length) {
  if (length >= 0) return static_cast<size_t>(length);
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

size_t NarrowLength(const char* bytes, int length) {
  if (length >= 0) return static_cast<size_t>(length);
  size_t n = 0;
  while (bytes[n]) ++n;
  return n;
}

// Runs iconv over the whole input; an unconvertible or invalid sequence is
// replaced by `bad` (in the target encoding) and skipped by `skip` bytes.
std::string Iconv(const char* to, const char* from, const char* in, size_t inLen,
                  const std::string& bad, size_t skip) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  char buf[1024];
  char* src = const_cast<char*>(in);
  size_t left = inLen;
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (cut sequence at the end): replace and go on.
      out += bad;
      size_t step = skip < left ? skip : left;
      src += step;
      left -= step;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, static_cast<size_t>(dst - buf));
  iconv_close(cd);
  return out;
}

}  // namespace

CUzoStringA Utf8FromWS(const char16_t* text, int length) {
  if (text == nullptr) return CUzoStringA();
  return CUzoStringA(win32::ToUtf8(text, WideLength(text, length)));
}

CUzoStringW Utf8ToWS(const char* bytes, int length) {
  if (bytes == nullptr) return CUzoStringW();
  return CUzoStringW(win32::FromUtf8(bytes, NarrowLength(bytes, length)));
}

CUzoStringA UnicodeToGBK(const char16_t* text, int length) {
  if (text == nullptr) return CUzoStringA();
  // Through UTF-8, so that lone surrogates are already U+FFFD.
  std::string utf8 = win32::ToUtf8(text, WideLength(text, length));
  // A character GBK lacks is one whole UTF-8 sequence: skip its lead byte and
  // let the continuation bytes be skipped as invalid in turn, without extra '?'.
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    if (i + n > utf8.size()) n = utf8.size() - i;
    std::string piece = Iconv("GBK", "UTF-8", utf8.data() + i, n, "?", n);
    out += piece;
    i += n;
  }
  return CUzoStringA(out);
}

CUzoStringW GBKToUnicode(const char* bytes, int length) {
  if (bytes == nullptr) return CUzoStringW();
  std::string utf8 = Iconv("UTF-8", "GBK", bytes, NarrowLength(bytes, length), "\xEF\xBF\xBD", 1);
  return CUzoStringW(win32::FromUtf8(utf8.data(), utf8.size()));
}

CUzoStringW IntToWS(int32_t value) {
  std::string s = std::to_string(value);
  return CUzoStringW(std::u16string(s.begin(), s.end()));
}

CUzoStringW UIntToWS(uint32_t value) {
  std::string s = std::to_string(value);
  return CUzoStringW(std::u16string(s.begin(), s.end()));
}

CUzoStringW UInt64ToWS(uint32_t low, uint32_t high) {
  std::string s = std::to_string((static_cast<uint64_t>(high) << 32) | low);
  return CUzoStringW(std::u16string(s.begin(), s.end()));
}

uint64_t WSToUInt64(const char16_t* text, bool* ok) {
  if (ok) *ok = false;
  if (text == nullptr) return 0;
  while (*text == u' ' || *text == u'\t') ++text;
  uint64_t v = 0;
  bool any = false, overflow = false;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    any = true;
    unsigned d = static_cast<unsigned>(*text - u'0');
    if (v > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  if (overflow) v = UINT64_MAX;
  if (ok) *ok = any && !overflow;
  return v;
}

}  // namespace Convert
}  // namespace Util
