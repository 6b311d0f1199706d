// Small text helpers of vornic-host: printf-style formatting into a string,
// the dash shown for a figure that is not known, ASCII into the engine's
// UTF-16 fields, paths made absolute, text made safe to print. One thread or
// many: none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornic_host {

// What the status line and the summary show for a figure that cannot be
// measured (yet).
extern const char kDash[];

// A count and its noun, singular for 1: "1 paid gift", "2 paid gifts",
// "0 paid gifts".
std::string Count(uint64_t n, const char* noun);

// vsnprintf into a string of at most 1023 bytes.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The path as given when absolute, else under the current working folder.
std::string Absolute(const std::string& path);

// Whether text ends with tail, ASCII letters of text compared without case
// (tail in lower case: ".mp4").
bool EndsWith(const std::string& text, const std::string& tail);
// Whether text starts with head, compared the same way (head in lower case:
// "rtmp://"), as a URL's scheme is read (RFC 3986).
bool StartsWith(const std::string& text, const std::string& head);

// The text with its control characters (C0, DEL, and C1 written in UTF-8)
// shown as \xNN, byte by byte, and every other byte as it is: a sentence
// that quotes what a user or a server gave stays one line and cannot steer
// a terminal. Every sentence the program ends with goes through it.
std::string Escaped(const std::string& text);

// "12.34 MB".
std::string Megabytes(uint64_t bytes);

// ASCII text into a fixed UTF-16 field, cut to fit and always terminated.
template <size_t N>
void SetText(char16_t (&to)[N], const std::string& ascii) {
  size_t i = 0;
  for (; i + 1 < N && i < ascii.size(); ++i) to[i] = static_cast<unsigned char>(ascii[i]);
  to[i] = 0;
}

// ASCII text as UTF-16, byte for unit.
std::u16string Utf16(const std::string& ascii);

}  // namespace vornic_host
