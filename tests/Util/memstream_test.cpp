/*
 * Tests CMemStream in two modes: an owning stream that allocates and grows its own buffer in
 * 512-byte steps, and a wrapping stream over caller memory of fixed size. Writes and reads return
 * the stream so calls chain, and a failed call sets an error flag that stays until ClearError.
 * Numbers go big-endian, except Write8, which copies the value's bytes in memory order. Texts go
 * as a two-byte big-endian count of bytes followed by UTF-8, and ill-formed input becomes U+FFFD.
 * Many tests decode a buffer through a second stream built over GetBuffer and GetLength.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Util/MemStream.h"

namespace {

// Copies only the written bytes, up to GetLength and not to capacity, so the zero-filled spare
// room never enters a comparison.
std::vector<uint8_t> Bytes(const CMemStream& s) {
  return std::vector<uint8_t>(s.GetBuffer(), s.GetBuffer() + s.GetLength());
}

// A default stream owns no buffer until its first write, and that write allocates a whole 512-byte
// step even for four bytes.
TEST(CMemStream, NewOwningStreamGrowsInSteps) {
  CMemStream s;
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(s.GetCapacity(), 0);
  EXPECT_EQ(s.GetBuffer(), nullptr);
  s.WriteU32(1);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(s.GetCapacity(), 512);
  EXPECT_FALSE(s.HasError());
}

// 500 bytes plus 20 crosses the first 512-byte step, so capacity rises to 1024. The reallocation
// keeps the 500 old bytes, and bytes 520 to 1023 read as zero.
TEST(CMemStream, GrowthKeepsBytesAndZeroFillsTheRest) {
  CMemStream s;
  std::vector<uint8_t> first(500, 0xAB);
  s.WriteBytes(first.data(), 500);
  std::vector<uint8_t> more(20, 0xCD);
  s.WriteBytes(more.data(), 20);
  EXPECT_EQ(s.GetCapacity(), 1024);
  EXPECT_EQ(s.GetLength(), 520);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(s.GetBuffer()[i], 0xAB);
  for (int i = 500; i < 520; ++i) ASSERT_EQ(s.GetBuffer()[i], 0xCD);
  for (int i = 520; i < 1024; ++i) ASSERT_EQ(s.GetBuffer()[i], 0);
}

// The running totals 512, 513, 1024, 1025, 1026 and 2626 give capacities 512, 1024, 1024, 1536,
// 1536 and 3072. A write that exactly fills a step does not grow the buffer, and 2626 bytes round
// up to six steps.
TEST(CMemStream, GrowsToTheSmallestMultipleOf512ThatHoldsTheWrite) {
  // Each step writes `bytes` more and expects the capacity after it.
  struct Step {
    int bytes;
    int capacity;
  };
  const Step steps[] = {{512, 512}, {1, 1024}, {511, 1024}, {1, 1536}, {1, 1536}, {1600, 3072}};
  CMemStream s;
  int written = 0;
  for (const Step& step : steps) {
    std::vector<uint8_t> bytes(static_cast<size_t>(step.bytes), static_cast<uint8_t>(written));
    s.WriteBytes(bytes.data(), step.bytes);
    written += step.bytes;
    EXPECT_EQ(s.GetCapacity(), step.capacity) << "after " << written << " bytes";
    EXPECT_EQ(s.GetLength(), written);
  }
  EXPECT_FALSE(s.HasError());
}

// Seek(0, 0) with SetLength(0) rewinds without shrinking, so writing the same 700 bytes again must
// reuse the 1024-byte buffer; the pointer comparison proves no reallocation.
TEST(CMemStream, RewoundStreamWrittenAgainKeepsItsBuffer) {
  CMemStream s;
  std::vector<uint8_t> bytes(700, 0x5A);
  s.WriteBytes(bytes.data(), 700);
  const uint8_t* buffer = s.GetBuffer();
  for (int round = 0; round < 3; ++round) {
    s.Seek(0, 0);
    s.SetLength(0);
    s.WriteBytes(bytes.data(), 700);
    EXPECT_EQ(s.GetBuffer(), buffer);
    EXPECT_EQ(s.GetCapacity(), 1024);
  }
}

// Null and empty texts both write only the zero count. Each of the two characters takes three
// UTF-8 bytes, so the count is 6. The 64-bit case expects reversed bytes, which is memory order on
// a little-endian host.
TEST(CMemStream, EncodingsByteByByte) {
  struct {
    const char* what;
    void (*write)(CMemStream&);
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"u32 big-endian", [](CMemStream& s) { s.WriteU32(0x01020304); }, {1, 2, 3, 4}},
      {"64-bit as in memory", [](CMemStream& s) { s.Write8(uint64_t(0x0102030405060708ull)); },
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"text abc", [](CMemStream& s) { s.WriteString(u"abc"); }, {0, 3, 0x61, 0x62, 0x63}},
      {"empty text", [](CMemStream& s) { s.WriteString(u""); }, {0, 0}},
      {"null text", [](CMemStream& s) { s.WriteString(static_cast<const char16_t*>(nullptr)); }, {0, 0}},
      {"two Chinese characters", [](CMemStream& s) { s.WriteString(u"\u4e2d\u6587"); },
       {0, 6, 0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}},
  };
  // Each case uses a fresh stream, so the expected bytes start at offset 0.
  for (const auto& c : cases) {
    CMemStream s;
    c.write(s);
    EXPECT_EQ(Bytes(s), c.bytes) << c.what;
    EXPECT_FALSE(s.HasError()) << c.what;
  }
}

// Every case starts at position 2 of 4 bytes. Origin 0 counts from the start and origin 1 from the
// current position. Origin 2 counts backward from the end: offset 1 gives 3, and offset 5 gives
// -1, which clamps to 0. Results clamp to 0 through the length, so INT32_MIN from the end lands on
// 4 rather than wrapping. An unknown origin such as 7 leaves the position at 2.
TEST(CMemStream, SeekClampsToTheBytes) {
  struct {
    int offset, origin, want;
  } cases[] = {{-3, 0, 0}, {5, 2, 0}, {100, 1, 4}, {1, 7, 2}, {1, 2, 3}, {-1, 1, 1}, {INT32_MIN, 2, 4}};
  for (const auto& c : cases) {
    CMemStream s;
    s.WriteU32(0);
    s.Seek(2, 0);
    s.Seek(c.offset, c.origin);
    EXPECT_EQ(s.GetPosition(), c.want) << c.offset << "," << c.origin;
  }
}

TEST(CMemStream, OverwriteInPlaceKeepsTheLength) {
  // The frame pattern: placeholder length, body, seek back, real length.
  CMemStream s;
  s.WriteU32(0);
  s.WriteString(u"ab");
  s.Seek(0, 0);
  // Overwriting at position 0 replaces the four placeholder bytes and does not change the length,
  // because the body already reaches past them.
  s.WriteU32(4);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0, 0, 0, 4, 0, 2, 'a', 'b'}));
}

// A wrapping stream cannot grow. A write that would pass its 10 bytes is dropped entirely: the
// error is set, and the position and memory stay as they were.
TEST(CMemStream, WrappingStreamDropsWritesThatDoNotFitAndSaysSo) {
  uint8_t mem[10];
  std::memset(mem, 0xEE, sizeof mem);
  CMemStream s(mem, 10);
  s.Seek(8, 0);
  s.WriteU32(0x01020304);
  EXPECT_TRUE(s.HasError());
  EXPECT_EQ(s.GetPosition(), 8);
  EXPECT_EQ(mem[8], 0xEE);
  // The error flag stays set until cleared, so it is reset before each further check.
  s.ClearError();
  // A text goes in whole or not at all: no count without its bytes.
  s.WriteString(u"ab");
  EXPECT_TRUE(s.HasError());
  EXPECT_EQ(s.GetPosition(), 8);
  EXPECT_EQ(s.GetLength(), 10);
  EXPECT_EQ(mem[8], 0xEE);
  EXPECT_EQ(mem[9], 0xEE);
  // What fits is written.
  s.ClearError();
  s.Seek(0, 0);
  // From position 0, "abcdef" needs 2 + 6 = 8 of the 10 bytes. It fits, so the count bytes 0 and 6
  // land in mem[0] and mem[1], and the position ends at 8.
  s.WriteString(u"abcdef");
  EXPECT_FALSE(s.HasError());
  EXPECT_EQ(s.GetPosition(), 8);
  EXPECT_EQ(mem[0], 0);
  EXPECT_EQ(mem[1], 6);
}

TEST(CMemStream, TextBeyondTheCountIsRefusedWhole) {
  // 0x10000 ASCII characters are 65,536 UTF-8 bytes, one more than the 16-bit count can hold. The
  // whole text is refused, and the length stays at the 4 bytes of the earlier u32.
  std::u16string big(0x10000, u'a');
  CMemStream s;
  s.WriteU32(7);
  s.WriteString(big.c_str());
  EXPECT_TRUE(s.HasError());
  EXPECT_EQ(s.GetLength(), 4);
  // 65,535 bytes is the largest text that fits the count.
  std::u16string edge(0xFFFF, u'b');
  CMemStream t;
  t.WriteString(edge.c_str());
  EXPECT_FALSE(t.HasError());
  EXPECT_EQ(t.GetLength(), 2 + 0xFFFF);
  // A count of 0xFFFF is stored as the two bytes FF FF.
  EXPECT_EQ(t.GetBuffer()[0], 0xFF);
  EXPECT_EQ(t.GetBuffer()[1], 0xFF);
  // Three-byte characters: 21,846 of them are 65,538 bytes, one too many.
  std::u16string wide(21846, u'\u4e2d');
  CMemStream w;
  w.WriteString(wide.c_str());
  EXPECT_TRUE(w.HasError());
  EXPECT_EQ(w.GetLength(), 0);
}

TEST(CMemStream, ShortReadsTakeWhatIsThereAndFlagIt) {
  uint8_t two[] = {0x12, 0x34};
  CMemStream s(two, 2);
  uint32_t v = 0;
  // Only two of the four bytes exist. They fill the high end of the big-endian value and the rest
  // stays zero; the position stops at the end and the error is set.
  s.ReadU32(&v);
  EXPECT_EQ(v, 0x12340000u);
  EXPECT_EQ(s.GetPosition(), 2);
  EXPECT_TRUE(s.HasError());
  uint32_t z = 0;
  // With nothing left to read, z ends as 0.
  s.ReadU32(&z);
  EXPECT_EQ(z, 0u);

  // The count says 5 but only two text bytes follow. The text takes what is there, the read
  // consumes to the end, and the shortfall is flagged.
  uint8_t cut[] = {0x00, 0x05, 'a', 'b'};
  CMemStream t(cut, 4);
  CUzoStringW text;
  t.ReadString(text);
  EXPECT_EQ(text, CUzoStringW(u"ab"));
  EXPECT_EQ(t.GetRemaining(), 0);
  EXPECT_TRUE(t.HasError());

  uint8_t one[] = {0x01};
  CMemStream u(one, 1);
  u.ReadString(text);  // a lone count byte is the high byte of the count
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(u.HasError());
}

// With a one-byte count, 0x03 reads "xyz". With a two-byte count, the same bytes give the count
// 0x0378, far past the end. Nothing is consumed, the position stays 0, and the old text is
// cleared.
TEST(CMemStream, TheCountWidthDecidesWhatIsReadAndACountPastTheEndReadsNothing) {
  uint8_t bytes[] = {0x03, 'x', 'y', 'z'};
  CMemStream a(bytes, 4);
  CUzoStringW text(u"old");
  a.ReadStringEx(text, 1);
  EXPECT_EQ(text, CUzoStringW(u"xyz"));
  EXPECT_FALSE(a.HasError());
  CMemStream b(bytes, 4);
  text = u"old";
  b.ReadStringEx(text, 2);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(b.GetPosition(), 0);
}

TEST(CMemStream, TextStopsAtAZeroByteAndInvalidUtf8IsReplaced) {
  // Count 3 covers a zero byte and then "ab". The text ends at the zero byte, yet all three
  // counted bytes are consumed and the old contents become empty.
  uint8_t zero[] = {0x00, 0x03, 0x00, 'a', 'b'};
  CMemStream a(zero, 5);
  CUzoStringW text(u"old");
  a.ReadString(text);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(a.GetRemaining(), 0);
  // 0xFF can begin no UTF-8 sequence, so it reads as a single U+FFFD and 'q' follows.
  uint8_t bad[] = {0x00, 0x02, 0xFF, 'q'};
  CMemStream b(bad, 4);
  b.ReadString(text);
  EXPECT_EQ(text, CUzoStringW(u"\uFFFDq"));
}

// Texts as they lie on the wire, written by one reused stream and read into
// one reused string: mixed ASCII and other text, surrogate pairs, lone
// surrogates (written as U+FFFD), and ill-formed or truncated UTF-8 read
// back as U+FFFD per maximal bad subpart.
TEST(CMemStream, TextsConvertExactlyThroughReusedStreamsAndStrings) {
  struct Written {
    std::u16string text;
    std::vector<uint8_t> utf8;
    std::u16string readBack;
  };
  const Written written[] = {
      {u"IEnterRoomControl", {'I', 'E', 'n', 't', 'e', 'r', 'R', 'o', 'o', 'm', 'C', 'o', 'n', 't', 'r', 'o', 'l'},
       u"IEnterRoomControl"},
      {u"ab\u00e9", {'a', 'b', 0xC3, 0xA9}, u"ab\u00e9"},
      {u"\u623f\u95f4 12", {0xE6, 0x88, 0xBF, 0xE9, 0x97, 0xB4, ' ', '1', '2'}, u"\u623f\u95f4 12"},
      {u"x\U0001F600y", {'x', 0xF0, 0x9F, 0x98, 0x80, 'y'}, u"x\U0001F600y"},
      {u"a\xD800" u"b", {'a', 0xEF, 0xBF, 0xBD, 'b'}, u"a\uFFFDb"},
      {u"\xDC00", {0xEF, 0xBF, 0xBD}, u"\uFFFD"},
      {u"z\xD83D", {'z', 0xEF, 0xBF, 0xBD}, u"z\uFFFD"},
      {u"", {}, u""},
  };
  CMemStream w;
  // The string starts longer than any text in the table, so each read must shrink it; a leftover
  // tail would fail the comparison.
  CUzoStringW back(u"a text longer than any of the table's texts");
  const uint8_t* firstBuffer = nullptr;
  for (const Written& c : written) {
    SCOPED_TRACE(std::string(c.utf8.begin(), c.utf8.end()));
    w.Seek(0, 0);
    w.SetLength(0);
    w.WriteString(c.text.c_str());
    // The expected frame is the body's size as two big-endian bytes followed by the UTF-8 body.
    std::vector<uint8_t> expected{static_cast<uint8_t>(c.utf8.size() >> 8), static_cast<uint8_t>(c.utf8.size())};
    expected.insert(expected.end(), c.utf8.begin(), c.utf8.end());
    EXPECT_EQ(Bytes(w), expected);
    // A rewound stream writes into the buffer it already has.
    if (firstBuffer == nullptr) firstBuffer = w.GetBuffer();
    EXPECT_EQ(w.GetBuffer(), firstBuffer);
    // A wrapping stream over the writer's bytes reads the frame back.
    CMemStream r(w.GetBuffer(), w.GetLength());
    r.ReadString(back);
    EXPECT_EQ(back.str(), c.readBack);
    EXPECT_FALSE(r.HasError());
  }
  struct Read {
    std::vector<uint8_t> utf8;
    std::u16string text;
  };
  // A sequence cut off at the end, such as E6 88 or the trailing C3, becomes one U+FFFD. Where the
  // second byte cannot follow the first (overlong E0 80, surrogate ED A0, F4 90 beyond U+10FFFF),
  // each byte becomes its own U+FFFD.
  const Read read[] = {
      {{'o', 'k', 0xE6, 0x88}, u"ok\uFFFD"},
      {{0xE0, 0x80, 0x80, 'a'}, u"\uFFFD\uFFFD\uFFFDa"},
      {{0xED, 0xA0, 0x80}, u"\uFFFD\uFFFD\uFFFD"},
      {{0xF4, 0x90, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {{0xC3, 0xA9, 0xC3}, u"\u00e9\uFFFD"},
      {{'a', 'b', 0, 'c'}, u"ab"},
      {{0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
  };
  for (const Read& c : read) {
    // Every body here is under 256 bytes, so the high byte of the count is 0.
    std::vector<uint8_t> frame{0, static_cast<uint8_t>(c.utf8.size())};
    frame.insert(frame.end(), c.utf8.begin(), c.utf8.end());
    CMemStream r(frame.data(), static_cast<int>(frame.size()));
    r.ReadString(back);
    EXPECT_EQ(back.str(), c.text) << frame.size();
    EXPECT_FALSE(r.HasError());
    EXPECT_EQ(r.GetRemaining(), 0);
  }
}

// A null buffer, zero size or negative size returns 0 and reads nothing. Asking for 8 bytes
// returns the 3 that exist, and a further read returns 0.
TEST(CMemStream, ReadsStopAtTheEndAndRefuseNullOrNegativeRequests) {
  uint8_t bytes[] = {1, 2, 3};
  CMemStream s(bytes, 3);
  uint8_t out[8] = {};
  EXPECT_EQ(s.Read(nullptr, 2), 0);
  EXPECT_EQ(s.Read(out, 0), 0);
  EXPECT_EQ(s.Read(out, -1), 0);
  EXPECT_EQ(s.Read(out, 8), 3);
  EXPECT_EQ(s.Read(out, 1), 0);
  uint64_t id = 0;
  s.Seek(0, 0);
  // Read8 with only 3 bytes fills the low-order memory bytes, giving 0x030201 on a little-endian
  // host, and flags the error.
  s.Read8(&id);
  EXPECT_EQ(id, 0x030201u);
  EXPECT_TRUE(s.HasError());
}

// Reading in the same order as writing recovers every value and ends exactly at the end with no
// error.
TEST(CMemStream, RoundTripOfAFrame) {
  CMemStream w;
  w.WriteString(u"IEnterRoomControl_OnEnterRoomResult").WriteU32(1).WriteU32(123456).Write8(uint64_t(42));
  w.WriteString(u"\u4f60\u597d");
  CMemStream r(w.GetBuffer(), w.GetLength());
  CUzoStringW name, text;
  uint32_t a = 0, b = 0;
  uint64_t id = 0;
  r.ReadString(name).ReadU32(&a).ReadU32(&b).Read8(&id).ReadString(text);
  EXPECT_EQ(name, CUzoStringW(u"IEnterRoomControl_OnEnterRoomResult"));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 123456u);
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(text, CUzoStringW(u"\u4f60\u597d"));
  EXPECT_FALSE(r.HasError());
  EXPECT_EQ(r.GetRemaining(), 0);
}

TEST(CMemStream, FreeResetAttachAndSetLength) {
  uint8_t mem[4] = {1, 2, 3, 4};
  CMemStream wrap(mem, 4);
  // Free on a wrapping stream keeps the caller's memory and its length of 4.
  wrap.Free();
  EXPECT_EQ(wrap.GetLength(), 4);
  EXPECT_EQ(wrap.GetBuffer(), mem);

  CMemStream own;
  for (int i = 0; i < 3; ++i) own.WriteU32(0xFFFFFFFF);
  // Reset moves the position to 0 and zeroes the whole buffer, but the length stays at the 12
  // bytes written.
  own.Reset();
  EXPECT_EQ(own.GetPosition(), 0);
  EXPECT_EQ(own.GetLength(), 12);
  for (int i = 0; i < own.GetCapacity(); ++i) ASSERT_EQ(own.GetBuffer()[i], 0);
  // SetLength clamps to the capacity (512 here) and, for negative values, to 0.
  own.SetLength(100000);
  EXPECT_EQ(own.GetLength(), 512);
  own.SetLength(-5);
  EXPECT_EQ(own.GetLength(), 0);
  // Attach turns the stream into a wrapper over caller memory, with a capacity equal to the given
  // size; a later Free leaves that memory in place.
  own.Attach(mem, 4);
  EXPECT_FALSE(own.IsOwningForTesting());
  EXPECT_EQ(own.GetCapacity(), 4);
  own.Free();
  EXPECT_EQ(own.GetBuffer(), mem);
  // Null memory with a size of 10 gives an empty stream whose writes fail.
  CMemStream nothing(nullptr, 10);
  EXPECT_EQ(nothing.GetLength(), 0);
  nothing.WriteU32(1);
  EXPECT_TRUE(nothing.HasError());
}

}  // namespace

namespace {

// A text read without the error flag can always be written again (and reads
// back the same); one whose UTF-8 form grew past the count's reach is
// flagged, so a peer's event that could not be re-sent is not accepted.
TEST(CMemStream, TextReadWithoutErrorCanBeWrittenAgain) {
  // 0xFFFF/3 = 21,845 bytes of 0xFF each become a three-byte U+FFFD, 65,535 bytes in all, which
  // still fits the count; one more byte makes 65,538, and that read is flagged. The E4 B8 pieces
  // each become one U+FFFD: 32,767 of them, or 98,301 bytes, far past the count.
  struct Case {
    const char* name;
    std::string bytes;
    bool flagged;
  } cases[] = {
      {"largest well-formed text", std::string(0xFFFF, 'a'), false},
      {"ill-formed bytes that still fit once replaced", std::string(0xFFFF / 3, '\xFF'), false},
      {"one ill-formed byte too many", std::string(0xFFFF / 3 + 1, '\xFF'), true},
      {"largest count of ill-formed bytes", std::string(0xFFFF, '\xFF'), true},
      {"cut sequences", [] {
         std::string s;
         while (s.size() + 2 <= 0xFFFF) s += "\xE4\xB8";
         return s;
       }(), true},
      {"well-formed text of three-byte characters", [] {
         std::string s;
         while (s.size() + 3 <= 0xFFFF) s += "\xE4\xB8\xAD";
         return s;
       }(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> frame = {static_cast<uint8_t>(c.bytes.size() >> 8), static_cast<uint8_t>(c.bytes.size())};
    frame.insert(frame.end(), c.bytes.begin(), c.bytes.end());
    CMemStream in(frame.data(), static_cast<int>(frame.size()));
    CUzoStringW text;
    in.ReadString(text);
    EXPECT_EQ(in.HasError(), c.flagged);
    EXPECT_EQ(in.GetRemaining(), 0);
    // Only a text read without the flag is written again, and it must read back unchanged.
    if (in.HasError()) continue;
    CMemStream out;
    out.WriteString(text);
    ASSERT_FALSE(out.HasError());
    out.Seek(0, 0);
    CUzoStringW again;
    out.ReadString(again);
    EXPECT_FALSE(out.HasError());
    EXPECT_EQ(again, text);
  }
}

}  // namespace
