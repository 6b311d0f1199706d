/*
 * Converts bytes to hex text and back. Malformed text is reported through GoogleTest's
 * ADD_FAILURE, not an exception, so the test goes on with the partial result.
 */
#include "support/hex.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vornic_test {

std::string Hex(const void* data, size_t length, const char* sep) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(length * (2 + std::char_traits<char>::length(sep)));
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) out += sep;
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string Hex(const std::string& bytes, const char* sep) { return Hex(bytes.data(), bytes.size(), sep); }

std::string Unhex(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c == ' ') continue;
    // Reading stops at the first character that is neither a blank nor a hex digit; the digits
    // kept before it are still decoded below.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      ADD_FAILURE() << "not a hex digit in \"" << hex << "\"";
      break;
    }
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) ADD_FAILURE() << "odd number of hex digits in \"" << hex << "\"";
  std::string out;
  // The loop stops before an unpaired last digit, so "abc" gives the single byte 0xab after the
  // odd-count failure.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string HexField(const std::string& bytes) { return bytes.empty() ? "-" : Hex(bytes, ""); }

std::string UnhexField(const std::string& field) { return field == "-" ? std::string() : Unhex(field); }

}  // namespace vornic_test
