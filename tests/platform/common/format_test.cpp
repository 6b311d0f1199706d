/*
 * Checks that FormatW and FormatA print each conversion by the type of the argument actually
 * passed, not only by the conversion letter. It also checks that formats with missing arguments,
 * unknown letters or a cut-off conversion print the conversion literally instead of reading
 * further arguments. Each row pairs a label with the result and the expected text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "uzo/Format.h"
#include "uzo/UzoString.h"
#include "win32/win32.h"

namespace {

// One table row; the label names the case in a failure message.
struct Case {
  const char* what;
  std::u16string got;
  std::u16string want;
};

TEST(FormatW, WindowsConversionsPrintByArgumentType) {
  const char16_t* nullText = nullptr;
  const uint32_t allOnes = 0xFFFFFFFFu;
  const int minusOne = -1;
  const uint64_t big = 0x0102030405060708ull;
  // Worked numbers: 0x0102030405060708 prints 72623859790382856 under both %I64u and %llu, 65535
  // under %hd narrows to 16 bits and prints -1, and -1 under %u prints 4294967295.
  const Case cases[] = {
      {"plain", uzo::FormatW(u"x=%d", 5), u"x=5"},
      {"percent", uzo::FormatW(u"100%%"), u"100%"},
      {"u32 all ones as %d", uzo::FormatW(u"%d", allOnes), u"-1"},
      {"int -1 as %u", uzo::FormatW(u"%u", minusOne), u"4294967295"},
      {"int -1 as %lu", uzo::FormatW(u"%lu", minusOne), u"4294967295"},
      {"u64 with I64u", uzo::FormatW(u"%I64u", big), u"72623859790382856"},
      {"u64 with llu", uzo::FormatW(u"%llu", big), u"72623859790382856"},
      {"hex upper padded", uzo::FormatW(u"%.2X", 10), u"0A"},
      {"hex lower", uzo::FormatW(u"%x", 255u), u"ff"},
      {"width blank", uzo::FormatW(u"[%2d]", 3), u"[ 3]"},
      {"width zero", uzo::FormatW(u"[%02d]", 7), u"[07]"},
      {"left", uzo::FormatW(u"[%-4d]", 7), u"[7   ]"},
      {"short narrowing", uzo::FormatW(u"%hd", 65535), u"-1"},
      {"wide text", uzo::FormatW(u"<%s>", u"ab\u4e2d"), u"<ab\u4e2d>"},
      {"narrow text under wide %s", uzo::FormatW(u"<%s>", "caf\xC3\xA9"), u"<caf\u00e9>"},
      {"%S takes any text", uzo::FormatW(u"<%S>", u"w"), u"<w>"},
      {"string class", uzo::FormatW(u"<%s>", CUzoStringW(u"cls")), u"<cls>"},
      {"null text", uzo::FormatW(u"<%s>", nullText), u"<(null)>"},
      {"text precision", uzo::FormatW(u"<%.2s>", u"abcdef"), u"<ab>"},
      {"text width", uzo::FormatW(u"<%5s>", u"ab"), u"<   ab>"},
      {"char", uzo::FormatW(u"%c%c", u'\u4e2d', 'a'), u"\u4e2da"},
      {"double", uzo::FormatW(u"%.2f", 3.14159), u"3.14"},
      {"missing argument prints the conversion", uzo::FormatW(u"a%db%s", 1), u"a1b%s"},
      {"surplus argument ignored", uzo::FormatW(u"a", 1, 2), u"a"},
      {"%n writes nothing", uzo::FormatW(u"a%nb", 1), u"ab"},
      {"unknown conversion literal", uzo::FormatW(u"%y"), u"%y"},
      {"format ends inside conversion", uzo::FormatW(u"abc%-0"), u"abc%-0"},
      {"number under %s prints the number", uzo::FormatW(u"%s", 42), u"42"},
      {"text under %d prints the text", uzo::FormatW(u"%d", u"t"), u"t"},
      {"huge width is bounded", uzo::FormatW(u"%99999999d", 1).size() <= 4096 ? u"ok" : u"big", u"ok"},
  };
  // Both sides go through ToUtf8, so a mismatch prints as readable text.
  for (const auto& c : cases) EXPECT_EQ(win32::ToUtf8(c.got.c_str()), win32::ToUtf8(c.want.c_str())) << c.what;
}

TEST(FormatA, NarrowFormatsTakeWideTextAsUtf8) {
  // Wide text under a narrow %s comes out as UTF-8 bytes, and so does a wide char under %c.
  EXPECT_EQ(uzo::FormatA("[%s|%s]", u"\u4e2d", "x"), "[\xE4\xB8\xAD|x]");
  EXPECT_EQ(uzo::FormatA("%u:%02d", 7u, 5), "7:05");
  EXPECT_EQ(uzo::FormatA("%c", u'\u00e9'), "\xC3\xA9");
}

TEST(FormatW, TextFromOutsideIsNeverAFormat) {
  // A hostile text as an argument prints as itself and reads no argument.
  const char16_t* hostile = u"%s%s%n%d%999999999s";
  // The argument is printed, never parsed, so its conversions read nothing and the output equals
  // the input.
  EXPECT_EQ(uzo::FormatW(u"%s", hostile), std::u16string(hostile));
}

}  // namespace
