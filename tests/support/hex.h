// Bytes written as hexadecimal text and read back, for tests that compare
// wire bytes or pass them through a line protocol to a peer process.
#pragma once

#include <string>

namespace vornic_test {

// Bytes as two-digit lower-case hex, sep between pairs: "08 96 01" by
// default, "089601" with an empty sep.
std::string Hex(const std::string& bytes, const char* sep = " ");
std::string Hex(const void* data, size_t length, const char* sep = " ");

// The inverse of Hex: bytes from two-digit hex pairs, blanks ignored
// ("08 96 01" and "089601" read the same). A malformed text fails the
// calling test and gives the bytes read before the fault.
std::string Unhex(const std::string& hex);

// The peer processes' line protocol writes "-" for no bytes, so that every
// field of a line is one word: HexField gives packed hex or "-", UnhexField
// reads either back.
std::string HexField(const std::string& bytes);
std::string UnhexField(const std::string& field);

}  // namespace vornic_test
