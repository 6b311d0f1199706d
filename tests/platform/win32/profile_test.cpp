/*
 * Tests the layer's INI profile functions GetPrivateProfileStringW, GetPrivateProfileIntW and
 * WritePrivateProfileStringW against Windows parsing rules and the layer's own write guarantees.
 * Each table test writes raw bytes into a file in a fresh TempDir and calls the function. It then
 * compares the returned text and number, or the file's bytes afterwards, so line endings,
 * byte-order marks and untouched lines are all checked exactly. Reads go through ReadString and
 * ReadInt, whose defaults tell a missing key from a found one. Write tests also cover refused
 * input, the size cap, file mode, temporary files and concurrent writers.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "win32/win32.h"

namespace {

using win32_test::ReadBytes;
using win32_test::TempDir;
using win32_test::U;
using win32_test::WriteBytes;

// No case's file holds this number, so a result of 77 means the key was not found.
constexpr int kDefaultInt = 77;

// Builds a UTF-16 little-endian file: the FF FE byte-order mark, then each code unit low byte
// first. For example, u'1' (0x0031) gives 31 00.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::u16string ReadString(const std::string& file, const char16_t* section, const char16_t* key) {
  char16_t buffer[256];
  DWORD n = GetPrivateProfileStringW(section, key, u"dflt", buffer, 256, U(file).c_str());
  // The count must equal the length up to the first terminator, so this also proves the buffer was
  // terminated where the count says.
  EXPECT_EQ(std::u16string(buffer).size(), n);
  return std::u16string(buffer, n);
}

UINT ReadInt(const std::string& file, const char16_t* section, const char16_t* key) {
  return GetPrivateProfileIntW(section, key, kDefaultInt, U(file).c_str());
}

// Each case reads Key in Sec. The number parses leading digits with an optional sign and wraps
// modulo 2^32: -1 gives 0xFFFFFFFF, 4294967297 gives 1, and 12abc gives 12. An empty value reads
// as the empty string but gives the default number. A repeated [Sec] is not searched, and a file
// over the 1 MiB cap reads as missing.
TEST(Profile, ReadsFollowWindowsRules) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::u16string value;                // u"dflt" when the key is not found
    UINT number;
  } cases[] = {
      {"missing file", std::nullopt, u"dflt", kDefaultInt},
      {"empty file", "", u"dflt", kDefaultInt},
      {"binary garbage", std::string("\x00\x01\xC3\x28=\x80\n\x7F\xFE\x00Key=1", 16), u"dflt", kDefaultInt},
      {"key before any section", "Key=5\n[Sec]\n", u"dflt", kDefaultInt},
      {"key in another section", "[Other]\nKey=5\n[Sec]\nX=1\n", u"dflt", kDefaultInt},
      {"names ignore ascii case", "[sEC]\nkEY=5\n", u"5", 5},
      {"blanks around names and values", " \t[ Sec ] \n\t Key \t=  5 6 \t\n", u"5 6", 5},
      {"double quotes", "[Sec]\nKey=\" 4 2 \"\n", u" 4 2 ", 0},
      {"single quotes", "[Sec]\nKey='42'\n", u"42", 42},
      {"unmatched quote kept", "[Sec]\nKey=\"42\n", u"\"42", 0},
      {"crlf", "[Sec]\r\nKey=7\r\n", u"7", 7},
      {"lone cr", "[Sec]\rKey=8\r", u"8", 8},
      {"no final line end", "[Sec]\nKey=9", u"9", 9},
      {"first key wins", "[Sec]\nKey=1\nKey=2\n", u"1", 1},
      {"first section wins", "[Sec]\nA=1\n[Sec]\nKey=2\n", u"dflt", kDefaultInt},
      {"comment line", "[Sec]\n;Key=1\n  ; Key=2\nKey=3\n", u"3", 3},
      {"line without equals", "[Sec]\nKey\n", u"dflt", kDefaultInt},
      {"broken header ends section", "[Sec]\n[Broken\nKey=1\n", u"dflt", kDefaultInt},
      {"digits then letters", "[Sec]\nKey=12abc\n", u"12abc", 12},
      {"no digits", "[Sec]\nKey=abc\n", u"abc", 0},
      {"minus one wraps", "[Sec]\nKey=-1\n", u"-1", 0xFFFFFFFFu},
      {"plus sign", "[Sec]\nKey=+8\n", u"+8", 8},
      {"beyond 32 bits wraps", "[Sec]\nKey=4294967297\n", u"4294967297", 1},
      {"empty value", "[Sec]\nKey=\n", u"", kDefaultInt},
      {"utf-8 mark", "\xEF\xBB\xBF[Sec]\nKey=10\n", u"10", 10},
      {"utf-8 text", "[Sec]\nKey=\xE4\xB8\xAD\xE6\x96\x87\n", u"\u4E2D\u6587", 0},
      {"utf-16 file", Utf16File(u"[Sec]\r\nKey=11\u4E2D\r\n"), u"11\u4E2D", 11},
      {"file over the size cap", "[Sec]\nKey=12\n;" + std::string(1 << 20, 'x') + "\n", u"dflt", kDefaultInt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir / "settings.ini";
    // One folder serves all cases, so each case removes the file first. Without this, a
    // missing-file case would see the previous case's bytes.
    remove(file.c_str());
    if (c.content) WriteBytes(file, *c.content);
    EXPECT_EQ(ReadString(file, u"Sec", u"Key"), c.value);
    EXPECT_EQ(ReadInt(file, u"Sec", u"Key"), c.number);
  }
}

TEST(Profile, FolderOrNullPathReadsAsMissing) {
  TempDir dir;
  // A folder cannot be read as a file, so it acts like a missing one and both reads give their
  // defaults.
  EXPECT_EQ(ReadString(dir.path(), u"Sec", u"Key"), u"dflt");
  EXPECT_EQ(ReadInt(dir.path(), u"Sec", u"Key"), static_cast<UINT>(kDefaultInt));
  // The default -5 comes back as a UINT, so the expected value is its 32-bit wrap.
  EXPECT_EQ(GetPrivateProfileIntW(u"Sec", u"Key", -5, nullptr), static_cast<UINT>(-5));
}

TEST(Profile, StringIsCutToTheBufferAndTerminated) {
  TempDir dir;
  WriteBytes(dir / "a.ini", "[Sec]\nKey=abcdef\n");
  char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
  // With a size of 3 the value is cut to 2 characters plus a terminator, and the return is 2.
  // buffer[3] keeps its '#', so nothing is written past the size.
  EXPECT_EQ(GetPrivateProfileStringW(u"Sec", u"Key", u"", buffer, 3, U(dir / "a.ini").c_str()), 2u);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  EXPECT_EQ(buffer[3], u'#');
  // A null default is the empty string.
  EXPECT_EQ(GetPrivateProfileStringW(u"Sec", u"None", nullptr, buffer, 4, U(dir / "a.ini").c_str()), 0u);
  EXPECT_EQ(buffer[0], 0);
  // A null section or a null buffer gives a return of 0.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, u"Key", u"x", buffer, 4, U(dir / "a.ini").c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileStringW(u"Sec", u"Key", u"x", nullptr, 4, U(dir / "a.ini").c_str()), 0u);
}

// Each case checks the whole file afterwards. An existing key is rewritten in place as key=value,
// keeping the file's spelling and dropping blanks. A new key goes after the section's last
// non-empty line, and a new section comes after a blank line. A null value removes every entry of
// the key in the first matching section. A null key removes every section of that name, in any
// case, with all its lines, comments included.
TEST(Profile, WritesChangeOnlyTheirLines) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    std::optional<std::string> after;  // none: still no file
  } cases[] = {
      {"creates the file", std::nullopt, u"Sec", u"Key", u"1", "[Sec]\nKey=1\n"},
      {"replaces the value", "; top\n[Sec]\nKey=old\nOther=x\n", u"Sec", u"Key", u"new",
       "; top\n[Sec]\nKey=new\nOther=x\n"},
      {"replaced key keeps its spelling", "[SEC]\n  KEY = old\n", u"sec", u"key", u"new", "[SEC]\nKEY=new\n"},
      {"adds a key after the section's last line", "[A]\nx=1\n\n[B]\ny=2\n", u"A", u"z", u"3",
       "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
      {"adds a section", "[A]\nx=1\n", u"B", u"y", u"2", "[A]\nx=1\n\n[B]\ny=2\n"},
      {"adds to the first of two sections", "[A]\nx=1\n[A]\ny=2\n", u"A", u"y", u"3", "[A]\nx=1\ny=3\n[A]\ny=2\n"},
      {"deletes a key", "[A]\nx=1\ny=2\n[B]\nx=3\n", u"A", u"x", nullptr, "[A]\ny=2\n[B]\nx=3\n"},
      {"deletes every entry of the key", "[A]\nx=1\nx=2\n", u"A", u"X", nullptr, "[A]\n"},
      {"deletes a section", "; c\n[A]\nx=1\n; in A\n[B]\ny=2\n", u"A", nullptr, nullptr, "; c\n[B]\ny=2\n"},
      {"deletes every section of the name", "[A]\nx=1\n[B]\n[a]\nx=2\n", u"A", nullptr, nullptr, "[B]\n"},
      {"deleting from no file creates none", std::nullopt, u"A", u"x", nullptr, std::nullopt},
      {"keeps crlf", "[A]\r\nx=1\r\n", u"A", u"y", u"2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"keeps the utf-8 mark", "\xEF\xBB\xBF[A]\nx=1\n", u"A", u"x", u"2", "\xEF\xBB\xBF[A]\nx=2\n"},
      {"keeps other bytes as they are", "junk \xFF\xC3 line\n[A]\nx=1\n", u"A", u"x", u"2",
       "junk \xFF\xC3 line\n[A]\nx=2\n"},
      {"ends the last line", "[A]\nx=1", u"A", u"y", u"2", "[A]\nx=1\ny=2\n"},
      {"writes utf-8", std::nullopt, u"\u4E2D", u"k", u"\u6587", "[\xE4\xB8\xAD]\nk=\xE6\x96\x87\n"},
      {"keeps utf-16", Utf16File(u"[A]\r\nx=1\r\n"), u"A", u"x", u"\u4E2D", Utf16File(u"[A]\r\nx=\u4E2D\r\n")},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir / "settings.ini";
    remove(file.c_str());
    if (c.before) WriteBytes(file, *c.before);
    // Deleting from a missing file still reports success but creates no file, which ReadBytes
    // shows as nullopt.
    EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, U(file).c_str()));
    EXPECT_EQ(ReadBytes(file), c.after);
  }
}

TEST(Profile, WrittenValueReadsBack) {
  TempDir dir;
  std::string file = dir / "RoomID.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"RoomID", u"RoomID", u"4000123", U(file).c_str()));
  // 4000123 fits in a UINT, so the number comes back unchanged. Removing the key then brings back
  // the default.
  EXPECT_EQ(ReadInt(file, u"RoomID", u"RoomID"), 4000123u);
  ASSERT_TRUE(WritePrivateProfileStringW(u"RoomID", u"RoomID", nullptr, U(file).c_str()));
  EXPECT_EQ(ReadInt(file, u"RoomID", u"RoomID"), static_cast<UINT>(kDefaultInt));
}

// Text that would read back as other lines, or as other text (blanks at a
// value's ends, one pair of quotes around it, lone surrogates), is refused
// and the file keeps its bytes.
TEST(Profile, TextThatWouldBecomeOtherLinesIsRefused) {
  TempDir dir;
  std::string file = dir / "a.ini";
  const std::string before = "[A]\nx=1\n";
  WriteBytes(file, before);
  // 0xD800 is a high surrogate with no low one after it, and 0xDC00 a low one with none before it.
  // Neither has a UTF-8 form, so any name or value holding one is refused.
  const char16_t lone[] = {u'v', 0xD800, u'w', 0};
  const char16_t loneLow[] = {u'v', 0xDC00, 0};
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {u"A", u"x", u"1\n[B]"}, {u"A", u"x", u"1\rInjected=1"}, {u"A]x", u"x", u"1"}, {u"A\n", u"x", u"1"},
      {u"A", u"x=y", u"1"},    {u"A", u"[B]", u"1"},           {u"A", u";x", u"1"},  {nullptr, u"x", u"1"},
      {u"A", u"x", u" 1"},     {u"A", u"x", u"1\t"},           {u"A", u"x", u"\"1\""}, {u"A", u"x", u"'1'"},
      {u"A", u"x", lone},      {u"A", u"x", loneLow},          {u"A", lone, u"1"},    {lone, u"x", u"1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win32::ToUtf8(c.section) + "/" + win32::ToUtf8(c.key) + "/" + win32::ToUtf8(c.value));
    SetLastError(ERROR_SUCCESS);
    // Every case must fail with ERROR_INVALID_PARAMETER and leave the file byte for byte as
    // before.
    EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, U(file).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ReadBytes(file), before);
  }
}

TEST(Profile, UnreadableFileIsNotOverwritten) {
  TempDir dir;
  std::string file = dir / "big.ini";
  // The file is over the 1 MiB read cap, so it reads as missing. A write would rebuild the file
  // from nothing and lose its lines, so the write fails and the bytes stay. A folder given as the
  // path fails too.
  const std::string big = "[A]\nx=1\n;" + std::string((1 << 20) + 10, 'x') + "\n";
  WriteBytes(file, big);
  EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"x", u"2", U(file).c_str()));
  EXPECT_EQ(ReadBytes(file), big);
  EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"x", u"2", U(dir.path()).c_str()));
}

TEST(Profile, WriteIntoMissingFolderFails) {
  TempDir dir;
  SetLastError(ERROR_SUCCESS);
  // The folder none does not exist, so the write fails with ERROR_PATH_NOT_FOUND instead of
  // creating it.
  EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"x", u"1", U(dir / "none/a.ini").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Lists a folder's names without . and .., giving an empty list if the folder cannot be opened.
std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

TEST(Profile, ReplacementKeepsTheModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string file = dir / "a.ini";
  WriteBytes(file, "[A]\nx=1\n");
  // A mode set by hand, so the check below shows that the rewritten file keeps it. Afterwards
  // a.ini must be the only entry in the folder.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"x", u"2", U(file).c_str()));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"a.ini"});
}

TEST(Profile, ConcurrentWritersLoseNoUpdate) {
  TempDir dir;
  std::u16string file = U(dir / "a.ini");
  std::vector<std::thread> threads;
  // Each thread adds its own 25 keys to one file. If two read-modify-write passes overlapped, one
  // writer's added key would be overwritten by another's, and the reads below would give 0 for it.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::u16string key = U("k" + std::to_string(t) + "_" + std::to_string(i));
        WritePrivateProfileStringW(u"S", key.c_str(), u"1", file.c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      std::u16string key = U("k" + std::to_string(t) + "_" + std::to_string(i));
      EXPECT_EQ(GetPrivateProfileIntW(u"S", key.c_str(), 0, file.c_str()), 1u) << win32::ToUtf8(key.c_str());
    }
  }
}

}  // namespace

namespace {

TEST(Profile, ValuesNearTheRefusedFormsReadBackAsWritten) {
  TempDir dir;
  std::string file = dir / "a.ini";
  const char16_t pair[] = {u'v', 0xD83D, 0xDE00, 0};  // a surrogate pair is whole
  // Each value is close to a refused form without being one: inner blanks, unmatched or mismatched
  // quotes, a lone quote, empty text, and = or ; inside the value. Each must read back unchanged.
  const std::u16string values[] = {u"a b", u"\"1", u"'1\"", u"1'", u"\"", u"", pair, u"x=y;z"};
  for (const std::u16string& v : values) {
    SCOPED_TRACE(win32::ToUtf8(v.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"x", v.c_str(), U(file).c_str()));
    EXPECT_EQ(ReadString(file, u"A", u"x"), v);
  }
}

// A write whose result the reader would refuse as too large would hide every
// key of the file; it is refused and the file keeps working.
TEST(Profile, WriteThatWouldMakeTheFileTooLargeToReadIsRefused) {
  TempDir dir;
  std::string file = dir / "a.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"x", u"1", U(file).c_str()));
  const std::optional<std::string> before = ReadBytes(file);
  // A value of 1 << 20 characters would push the file past the read cap, so the write fails with
  // ERROR_FILE_TOO_LARGE. The file keeps its bytes and still accepts smaller writes.
  std::u16string big((1u << 20), u'v');
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"big", big.c_str(), U(file).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_EQ(ReadInt(file, u"A", u"x"), 1u);
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"y", u"2", U(file).c_str()));
  EXPECT_EQ(ReadInt(file, u"A", u"y"), 2u);
}

// Removal keeps the lines of other sections and keys in order, also when
// the name repeats; the large case finishes only when removal is one pass.
TEST(Profile, RemovalTakesEveryRepeatOfTheNameInOnePass) {
  TempDir dir;
  std::string file = dir / "a.ini";
  struct Case {
    const char* name;
    std::string before;
    const char16_t* section;
    const char16_t* key;
    std::string after;
  } cases[] = {
      {"sections", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n[C]\n", u"A", nullptr, "[B]\ny=2\n[C]\n"},
      {"keys of the first section", "[A]\nx=1\n;c\nX=2\ny=3\n[A]\nx=4\n", u"A", u"x", "[A]\n;c\ny=3\n[A]\nx=4\n"},
      {"a broken header ends the section", "[A]\nx=1\n[B\nx=2\n", u"A", u"x", "[A]\n[B\nx=2\n"},
  };
  // In the broken-header case, the unterminated [B line ends section A, so the x=2 after it is
  // kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(file, c.before);
    EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, nullptr, U(file).c_str()));
    EXPECT_EQ(ReadBytes(file), c.after);
  }
  // Files of many repeats (one removal is a single pass over the lines).
  std::string many = "[K]\nkeep=1\n";
  for (int i = 0; i < 60000; ++i) many += "[A]\nx=1\n";
  WriteBytes(file, many);
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", nullptr, nullptr, U(file).c_str()));
  EXPECT_EQ(ReadBytes(file), "[K]\nkeep=1\n");
  std::string keys = "[A]\n";
  for (int i = 0; i < 120000; ++i) keys += "x=1\n";
  WriteBytes(file, keys + "y=2\n");
  // Removing x takes all 120000 of its entries, leaving only the header and y=2.
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"x", nullptr, U(file).c_str()));
  EXPECT_EQ(ReadBytes(file), "[A]\ny=2\n");
}

}  // namespace
