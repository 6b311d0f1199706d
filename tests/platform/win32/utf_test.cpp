/*
 * Checks win32::FromUtf8 and win32::ToUtf8, which convert between UTF-8 and UTF-16, plus
 * win32::ToNativePath. Well-formed text must survive both directions unchanged. Each ill-formed
 * UTF-8 piece and each lone surrogate must become U+FFFD. An explicit length must bound the read
 * and keep embedded NULs, and null input must give an empty string. RoundTrip pairs a case name
 * with the two encodings of the same text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "win32/win32.h"

namespace {

struct RoundTrip {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf, WellFormedTextConvertsBothWaysUnchanged) {
  const RoundTrip cases[] = {
      {"empty", "", u""},
      {"ascii", "Hello, world", u"Hello, world"},
      {"two byte", "caf\xC3\xA9", u"caf\u00E9"},
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
      {"last bmp", "\xEF\xBF\xBF", u"\uFFFF"},
      {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The c_str overloads stop at the first NUL, so the empty case checks that nothing is produced
    // from a bare terminator.
    EXPECT_EQ(win32::FromUtf8(c.utf8.c_str()), c.utf16);
    EXPECT_EQ(win32::ToUtf8(c.utf16.c_str()), c.utf8);
  }
  // Confirms the test's own premise: the literal is stored as a surrogate pair, so the last two
  // cases exercise pair handling.
  EXPECT_EQ(std::u16string(u"\U0001F600"), (std::u16string{0xD83D, 0xDE00}));
}

TEST(Utf, EachIllFormedUtf8SubpartBecomesOneReplacement) {
  const RoundTrip cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated three bytes", "\xE4\xB8z", u"\uFFFDz"},
      {"truncated four bytes", "\xF0\x9F\x98z", u"\uFFFDz"},
      {"truncated at end", "ab\xE4\xB8", u"ab\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only decoding runs here; utf16 is the required result. A well-begun but cut sequence gives
    // one replacement, while bytes that can never start or continue a valid sequence give one
    // each.
    EXPECT_EQ(win32::FromUtf8(c.utf8.c_str()), c.utf16);
  }
}

TEST(Utf, LoneSurrogatesBecomeReplacement) {
  const RoundTrip cases[] = {
      {"high then letter", "\xEF\xBF\xBD" "a", std::u16string{0xD800, u'a'}},
      {"low alone", "\xEF\xBF\xBD", std::u16string{0xDC00}},
      {"pair reversed", "\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{0xDC00, 0xD800}},
      {"high at end", "x\xEF\xBF\xBD", std::u16string{u'x', 0xDBFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each unpaired surrogate, high or low, becomes the three-byte encoding of the replacement
    // character.
    EXPECT_EQ(win32::ToUtf8(c.utf16.data(), c.utf16.size()), c.utf8);
  }
}

// The buffers below are exactly as long as the given length, without a
// terminator, so that the sanitizer catches any read past the end.
TEST(Utf, SequenceCutByTheLengthIsNotReadPastIt) {
  const std::string bytes = "ab\xE4\xB8\xAD";
  auto narrow = std::make_unique<char[]>(4);
  std::copy(bytes.begin(), bytes.begin() + 4, narrow.get());
  // With length 4, the last two bytes begin a three-byte sequence that the length cuts off. One
  // replacement comes out, and nothing past the fourth byte is read.
  EXPECT_EQ(win32::FromUtf8(narrow.get(), 4), u"ab\uFFFD");

  auto wide = std::make_unique<char16_t[]>(2);
  wide[0] = u'x';
  wide[1] = 0xD83D;
  // A high surrogate as the last unit has its pair cut off; it becomes a replacement without a
  // third unit being read.
  EXPECT_EQ(win32::ToUtf8(wide.get(), 2), "x\xEF\xBF\xBD");
}

TEST(Utf, ExplicitLengthKeepsEmbeddedNul) {
  const char bytes[] = {'a', '\0', 'b'};
  EXPECT_EQ(win32::FromUtf8(bytes, 3), (std::u16string{u'a', 0, u'b'}));
  const char16_t wide[] = {u'a', 0, u'b'};
  EXPECT_EQ(win32::ToUtf8(wide, 3), std::string("a\0b", 3));
}

TEST(Utf, NullTextIsEmpty) {
  EXPECT_EQ(win32::ToUtf8(nullptr), "");
  EXPECT_EQ(win32::FromUtf8(nullptr), u"");
  EXPECT_EQ(win32::ToNativePath(nullptr), "");
}

TEST(Utf, NativePathTurnsBackslashesIntoSlashes) {
  EXPECT_EQ(win32::ToNativePath(u"dir\\sub\\\u4E2D.ini"), "dir/sub/\xE4\xB8\xAD.ini");
  EXPECT_EQ(win32::ToNativePath(u"/already/native"), "/already/native");
}

}  // namespace
