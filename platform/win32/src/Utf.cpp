// UTF-8 <-> UTF-16 conversion. Decoding is strict: every ill-formed sequence
// becomes U+FFFD (one per maximal ill-formed subpart, as Unicode recommends),
// so text that crossed this boundary is always well-formed. Input is never
// read past the given length.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Internal.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at text[i] (a lone surrogate reads as U+FFFD); advances i
// past a whole pair.
inline char32_t NextCodePoint(const char16_t* text, size_t length, size_t& i) {
  // Reads one UTF-16 unit and returns it when it is not a surrogate; a high surrogate (D800..DBFF)
  // followed by a low one (DC00..DFFF) combines, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) +
  // 0x200 = U+1F600, while an unpaired surrogate of either kind consumes only itself.
  char32_t c = text[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (c <= 0xDBFF && i < length && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    return 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
  }
  return kReplacement;
}

// The text must be zero-terminated; callers rule out null first.
size_t Length16(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

namespace win32 {

// Must count exactly what EncodeUtf8 writes, because ToUtf8 sizes its buffer from it; a lone
// surrogate counts 3 bytes, the size of U+FFFD.
size_t Utf8Length(const char16_t* text, size_t length) {
  size_t bytes = 0;
  size_t i = 0;
  while (i < length) {
    if (text[i] < 0x80) {
      ++bytes;
      ++i;
      continue;
    }
    const char32_t c = NextCodePoint(text, length, i);
    bytes += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return bytes;
}

size_t EncodeUtf8(const char16_t* text, size_t length, char* out) {
  auto* o = reinterpret_cast<unsigned char*>(out);
  size_t i = 0;
  while (i < length) {
    if (text[i] < 0x80) {
      *o++ = static_cast<unsigned char>(text[i++]);
      continue;
    }
    const char32_t c = NextCodePoint(text, length, i);
    // The lead byte and any middle bytes are written here; the final continuation byte for every
    // non-ASCII code point is written below, e.g. U+00E9 gives C3 then A9.
    if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    }
    if (c >= 0x80) *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  return static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out));
}

// Writes at most one unit per input byte (a 4-byte sequence yields two units), so out needs room
// for length units.
size_t DecodeUtf8(const char* text, size_t length, char16_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  char16_t* o = out;
  size_t i = 0;
  while (i < length) {
    unsigned char b = s[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    // The sequence length and the valid range of the second byte, which
    // excludes overlong forms, surrogates and values above U+10FFFF.
    int need;
    // E0 needs A0..BF (no overlong 3-byte forms), ED needs 80..9F (no surrogates), F0 needs 90..BF
    // (no overlong 4-byte forms) and F4 needs 80..8F (nothing above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      *o++ = static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    ++i;
    bool complete = true;
    for (int k = 0; k < need; ++k) {
      // The offending byte is not consumed, so it is decoded again as a new lead: E2 82 41 gives
      // U+FFFD then 'A'.
      if (i >= length || s[i] < lo || s[i] > hi) {
        complete = false;
        break;
      }
      c = (c << 6) | (s[i] & 0x3F);
      ++i;
      // Only the second byte has a narrowed range; later bytes accept any continuation.
      lo = 0x80;
      hi = 0xBF;
    }
    if (!complete) c = kReplacement;
    if (c < 0x10000) {
      *o++ = static_cast<char16_t>(c);
    } else {
      // Splits into a surrogate pair, e.g. U+1F600 gives D83D DE00.
      c -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 | (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
  }
  return static_cast<size_t>(o - out);
}

std::string ToUtf8(const char16_t* text) {
  if (text == nullptr) return std::string();
  return ToUtf8(text, Length16(text));
}

std::string ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  if (text == nullptr || length == 0) return out;
  // Two passes: measure, then encode into the exactly sized string.
  out.resize(Utf8Length(text, length));
  EncodeUtf8(text, length, &out[0]);
  return out;
}

std::u16string FromUtf8(const char* text) {
  if (text == nullptr) return std::u16string();
  return FromUtf8(text, std::strlen(text));
}

std::u16string FromUtf8(const char* text, size_t length) {
  std::u16string out;
  if (text == nullptr || length == 0) return out;
  // The input length is an upper bound on the units produced; the string is then shrunk to the
  // real count.
  out.resize(length);
  out.resize(DecodeUtf8(text, length, &out[0]));
  return out;
}

std::string ToNativePath(const char16_t* path) {
  std::string out = ToUtf8(path);
  // Only separators change; nothing else in the path is rewritten.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

namespace detail {

// On success returns the length without the terminator; otherwise the size needed with it, and
// empties the buffer. For "abc", size 3 returns 4 and size 4 copies and returns 3.
DWORD CopyIfFits(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (buffer != nullptr && text.size() < size) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  return static_cast<DWORD>(text.size() + 1);
}

// Copies as much as fits before the terminator: "abcdef" with size 4 leaves "abc" and returns 3.
DWORD CopyTruncated(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t n = std::min<size_t>(text.size(), size - 1);
  std::copy(text.begin(), text.begin() + n, buffer);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

DWORD FileErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      // Any other errno, such as ENOENT or ENOTDIR, reads as a missing path.
      return ERROR_PATH_NOT_FOUND;
  }
}

}  // namespace detail
}  // namespace win32
