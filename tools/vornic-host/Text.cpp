/*
 * Carries out the helpers Text.h declares; each works from its arguments alone and keeps nothing
 * between calls.
 */
#include "Text.h"

#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace vornic_host {

const char kDash[] = "\u2013";

std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // A result longer than the buffer is cut by vsnprintf to 1023 bytes and still ends in a
  // terminating zero, so the return below always finds one.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX] = {};
  // When the working folder cannot be read, the relative path is returned as given.
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

std::string Count(uint64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

bool EndsWith(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    // Only the bytes of text are lowered, so an upper-case letter in tail never matches.
    if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
  }
  return true;
}

bool StartsWith(const std::string& text, const std::string& head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
  }
  return true;
}

std::string Escaped(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c1) {
      shown += Format("\\x%02X\\x%02X", c, static_cast<unsigned char>(text[++i]));
    } else if (c < 0x20 || c == 0x7F) {
      shown += Format("\\x%02X", c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string Megabytes(uint64_t bytes) { return Format("%.2f MB", bytes / 1e6); }

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace vornic_host
