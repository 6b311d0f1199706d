// Text conversions of the base library. Invalid input never fails a
// conversion: a malformed UTF-8 sequence or a lone surrogate becomes U+FFFD,
// a character GBK cannot hold becomes '?'.
#pragma once

#include <cstdint>

#include "uzo/UzoApi.h"
#include "uzo/UzoString.h"

namespace Util {
namespace Convert {

// length -1: up to the terminating zero. A null text gives the empty text.
UZO_API CUzoStringA Utf8FromWS(const char16_t* text, int length = -1);
UZO_API CUzoStringW Utf8ToWS(const char* bytes, int length = -1);
UZO_API CUzoStringA UnicodeToGBK(const char16_t* text, int length = -1);
UZO_API CUzoStringW GBKToUnicode(const char* bytes, int length = -1);

// Decimal text of numbers. A 64-bit number is given as its two halves, the
// low half first.
UZO_API CUzoStringW IntToWS(int32_t value);
UZO_API CUzoStringW UIntToWS(uint32_t value);
UZO_API CUzoStringW UInt64ToWS(uint32_t low, uint32_t high);
// Parses decimal text: blanks, then digits up to the first non-digit. No
// digits (or a null text) reads 0; a number beyond 64 bits reads
// 18446744073709551615. ok, when given, tells whether any digit was read and
// the number fitted.
UZO_API uint64_t WSToUInt64(const char16_t* text, bool* ok = nullptr);

}  // namespace Convert
}  // namespace Util
