/*
 * Checks path helpers and two system helpers against tables of inputs and expected results:
 * finding a parent folder, folding dots and doubled separators, loading a library only from fixed
 * places, and the characters of the disk serial.
 */
#include <gtest/gtest.h>

#include "uzo/FileSystem.h"

namespace {

// A trailing separator is dropped before the last name, so "/a/b/" gives "/a", and a backslash
// counts as a separator; a null, empty or bare name gives an empty parent.
TEST(FileSystem, ParentDirDropsTheLastNameAndReadsBothSeparators) {
  struct {
    const char16_t* path;
    const char16_t* parent;
  } cases[] = {
      {u"/a/b/c.txt", u"/a/b"}, {u"/a/b/", u"/a"}, {u"/a", u"/"},   {u"a", u""},
      {u"a\\b\\c", u"a/b"},     {u"", u""},        {nullptr, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Util::FS::GetParentDir(c.path).str(), std::u16string(c.parent));
  }
}

// ".." above the root stays at the root, so "/../x" gives "/x", while a relative path keeps its
// leading "..": "a\\..\\..\\b" gives "../b".
TEST(FileSystem, PureFileFoldsDotsAndDoubleSeparators) {
  struct {
    const char16_t* path;
    const char16_t* pure;
  } cases[] = {
      {u"/a//b/./c", u"/a/b/c"}, {u"/a/b/../c", u"/a/c"}, {u"/../x", u"/x"},
      {u"a\\..\\..\\b", u"../b"}, {u"./", u"."},          {u"/a/b/", u"/a/b/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Util::FS::ConvertToPureFile(c.path).str(), std::u16string(c.pure));
  }
}

TEST(FileSystem, SafeLoadLibraryNeverSearches) {
  EXPECT_EQ(Util::Sys::SafeLoadLibrary(nullptr), nullptr);
  EXPECT_EQ(Util::Sys::SafeLoadLibrary(u""), nullptr);
  // A bare name is only looked for beside the platform's libraries.
  EXPECT_EQ(Util::Sys::SafeLoadLibrary(u"NoSuchModule.dll"), nullptr);
  HMODULE self = Util::Sys::SafeLoadLibrary(u"Common.dll");
  ASSERT_NE(self, nullptr);
  char16_t path[4096];
  ASSERT_GT(GetModuleFileNameW(self, path, 4096), 0u);
  // The Windows-style name resolves to libCommon.so in the same folder as the returned module
  // path.
  EXPECT_EQ(Util::FS::GetParentDir(path).str() + u"/libCommon.so", std::u16string(path));
  FreeLibrary(self);
}

TEST(FileSystem, DiskSerialIsPrintableOrEmpty) {
  CUzoStringA s = CHardDiskSerialReader::GetPhysicsSerial();
  for (int i = 0; i < s.GetLength(); ++i) {
    // Each character must lie strictly between space and 0x7f, so the serial holds no space,
    // control character or byte above ASCII.
    EXPECT_GT(s.GetString()[i], ' ');
    EXPECT_LT(s.GetString()[i], 0x7f);
  }
}

}  // namespace
