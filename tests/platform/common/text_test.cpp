/*
 * Checks the UTF-16 string class, the text and number conversions in Util::Convert, and the
 * reference-counted byte buffer from Util::Data. The cases pin down how out-of-range positions,
 * null pointers, self-referencing input and invalid encodings are handled. Each expectation
 * therefore states a rule those classes keep.
 */
#include <gtest/gtest.h>

#include <string>

#include "uzo/Convert.h"
#include "uzo/UzoData.h"
#include "uzo/UzoString.h"

namespace {

TEST(CUzoStringW, SearchAndSliceStayInsideTheText) {
  CUzoStringW s(u"C:/Game/Sdk/core.dll");
  // Find returns a zero-based index or -1. In "C:/Game/Sdk/core.dll" the first '/' is at 2, the
  // next one from 3 is at 7 and the last is at 11, while a start past the end or below zero gives
  // -1.
  EXPECT_EQ(s.Find(u"/"), 2);
  EXPECT_EQ(s.Find(u'/', 3), 7);
  EXPECT_EQ(s.Find(u'x'), -1);
  EXPECT_EQ(s.Find(u"/", 100), -1);
  EXPECT_EQ(s.Find(u'/', -1), -1);
  EXPECT_EQ(s.ReverseFind(u'/'), 11);
  EXPECT_EQ(s.Left(s.ReverseFind(u'/')), CUzoStringW(u"C:/Game/Sdk"));
  // Left clamps its count: a negative count gives empty and a count past the length gives the
  // whole string. Mid starting past the end gives empty.
  EXPECT_EQ(s.Left(-3), CUzoStringW());
  EXPECT_EQ(s.Left(1000), s);
  EXPECT_EQ(s.Mid(12), CUzoStringW(u"core.dll"));
  EXPECT_EQ(s.Mid(12, 4), CUzoStringW(u"core"));
  EXPECT_EQ(s.Mid(500), CUzoStringW());
  CUzoStringW d(u"abcdef");
  // Delete returns the new length. Removing 2 from index 1 of "abcdef" leaves "adef" (4), and an
  // index past the end removes nothing.
  EXPECT_EQ(d.Delete(1, 2), 4);
  EXPECT_EQ(d, CUzoStringW(u"adef"));
  EXPECT_EQ(d.Delete(10, 2), 4);
  CUzoStringW t(u"||a|b||");
  // Trim strips only the leading and trailing runs of the given character; inner ones stay.
  EXPECT_EQ(t.Trim(u'|'), CUzoStringW(u"a|b"));
  CUzoStringW l(u"AbC\u00C9");
  // Only A to Z are lowered here; the accented capital is left as it is.
  EXPECT_EQ(l.MakeLower(), CUzoStringW(u"abc\u00C9"));
}

TEST(CUzoStringW, FormatReplacesAndSelfAssignmentIsSafe) {
  CUzoStringW s(u"old");
  s.Format(u"%s\\Image\\Img%u.jpg", u"/lib", 5u);
  EXPECT_EQ(s, CUzoStringW(u"/lib\\Image\\Img5.jpg"));
  // Assigning, then appending, a pointer into the string's own buffer must keep the text. The
  // append doubles the 19 formatted characters to 38.
  s = s.GetString();  // assigning its own content
  EXPECT_EQ(s, CUzoStringW(u"/lib\\Image\\Img5.jpg"));
  s += s.GetString();
  EXPECT_EQ(s.GetLength(), 2 * 19);
  const char16_t* nothing = nullptr;
  // Assigning a null pointer empties the string rather than failing.
  s = nothing;
  EXPECT_TRUE(s.IsEmpty());
}

TEST(CUzoStringW, BufferRoundTrip) {
  CUzoStringW s;
  // GetBuffer gives writable room for 8 characters. ReleaseBuffer with no length takes the length
  // from what was written, so two characters give "hi".
  char16_t* p = s.GetBuffer(8);
  p[0] = u'h';
  p[1] = u'i';
  s.ReleaseBuffer();
  EXPECT_EQ(s, CUzoStringW(u"hi"));
  EXPECT_TRUE(CUzoStringW(u"a") < CUzoStringW(u"b"));
  EXPECT_EQ(CUzoStringW(u"x").Compare(u"x"), 0);
}

TEST(Convert, Utf8BothWaysWithInvalidInputReplaced) {
  struct {
    const char* utf8;
    int len;
    std::u16string wide;
  } cases[] = {
      {"abc", -1, u"abc"},
      {"\xE4\xB8\xAD\xE6\x96\x87", -1, u"\u4e2d\u6587"},
      {"\xF0\x9F\x98\x80", -1, u"\U0001F600"},
      {"a\xFF" "b", -1, u"a\uFFFDb"},
      {"ab\0cd", 5, std::u16string(u"ab\0cd", 5)},
      {"\xE4\xB8", -1, u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Util::Convert::Utf8ToWS(c.utf8, c.len).str(), c.wide) << c.utf8;
  }
  EXPECT_EQ(Util::Convert::Utf8FromWS(u"\u4e2d").str(), "\xE4\xB8\xAD");
  // An unpaired surrogate is written out as the replacement character rather than dropped.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Util::Convert::Utf8FromWS(lone).str(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Util::Convert::Utf8FromWS(u"abcdef", 3).str(), "abc");
  EXPECT_TRUE(Util::Convert::Utf8FromWS(nullptr).IsEmpty());
  EXPECT_TRUE(Util::Convert::Utf8ToWS(nullptr).IsEmpty());
}

TEST(Convert, GbkBothWays) {
  EXPECT_EQ(Util::Convert::UnicodeToGBK(u"\u4e2d\u6587a").str(), "\xD6\xD0\xCE\xC4" "a");
  EXPECT_EQ(Util::Convert::GBKToUnicode("\xD6\xD0\xCE\xC4" "a").str(), u"\u4e2d\u6587a");
  // A character GBK cannot hold becomes one '?'.
  EXPECT_EQ(Util::Convert::UnicodeToGBK(u"a\U0001F600b").str(), "a?b");
  // A cut GBK sequence becomes U+FFFD.
  EXPECT_EQ(Util::Convert::GBKToUnicode("a\xD6").str(), u"a\uFFFD");
}

TEST(Convert, NumbersToAndFromDecimalText) {
  EXPECT_EQ(Util::Convert::IntToWS(-42).str(), u"-42");
  EXPECT_EQ(Util::Convert::UIntToWS(4294967295u).str(), u"4294967295");
  // The low 32 bits come first, then the high: 0x01020304 times 2^32 plus 0x05060708 gives
  // 72623859790382856.
  EXPECT_EQ(Util::Convert::UInt64ToWS(0x05060708u, 0x01020304u).str(), u"72623859790382856");
  struct {
    const char16_t* text;
    uint64_t value;
    bool ok;
  } cases[] = {
      {u"123", 123, true},
      {u"  77x", 77, true},
      {u"18446744073709551615", UINT64_MAX, true},
      {u"18446744073709551616", UINT64_MAX, false},
      {u"abc", 0, false},
      {u"", 0, false},
      {u"-5", 0, false},
      {nullptr, 0, false},
  };
  for (const auto& c : cases) {
    // ok starts opposite to the expected flag, so the check proves WSToUInt64 sets it every time.
    // Leading spaces are skipped, parsing stops at the first non-digit, and overflow yields
    // UINT64_MAX with ok false.
    bool ok = !c.ok;
    EXPECT_EQ(Util::Convert::WSToUInt64(c.text, &ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(UzoBuffer, CopiesBytesAndCountsReferences) {
  IUzoBuffer* a = Util::Data::CreateUzoBuffer();
  ASSERT_NE(a, nullptr);
  // A new buffer is empty and has null data.
  EXPECT_TRUE(a->IsEmpty());
  EXPECT_EQ(a->GetData(), nullptr);
  const char bytes[] = {'t', 0, 'k'};
  EXPECT_TRUE(a->SetData(bytes, 3));
  EXPECT_EQ(a->GetSize(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->GetData()), 3), std::string(bytes, 3));
  // Replacing the content with a part of itself keeps the right bytes.
  EXPECT_TRUE(a->SetData(a->GetData() + 2, 1));
  EXPECT_EQ(a->GetData()[0], 'k');
  IUzoBuffer* b = Util::Data::CreateUzoBuffer();
  // CopyFrom takes the other buffer's current size, which is 1 after the shrink, and refuses null.
  EXPECT_TRUE(b->CopyFrom(a));
  EXPECT_EQ(b->GetSize(), 1u);
  EXPECT_FALSE(b->CopyFrom(nullptr));
  // Creation gives a count of 1, so AddRef reports 2 and two Releases reach 0.
  EXPECT_EQ(a->AddRef(), 2u);
  EXPECT_EQ(a->Release(), 1u);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

}  // namespace
