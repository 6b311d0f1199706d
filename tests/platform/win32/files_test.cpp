/*
 * Tests the file-system wrappers GetFileAttributesW, CreateDirectoryW and SHGetFolderPathW for the
 * application-data folder, using UTF-16 paths built by U inside temporary directories. The
 * attribute cases separate a missing last component (ERROR_FILE_NOT_FOUND) from a parent that is
 * missing or is not a folder (ERROR_PATH_NOT_FOUND). The AppData fixture points HOME at a fresh
 * directory and clears XDG_CONFIG_HOME, so the folder found depends only on each test's own
 * settings.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "test_util.h"
#include "win32/win32.h"

namespace {

using win32_test::TempDir;
using win32_test::U;

TEST(Files, AttributesTellFilesFoldersAndWhatIsMissing) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  win32_test::WriteBytes(dir / "file.txt", "x");
  struct Case {
    const char* name;
    std::string path;
    DWORD attributes;
    DWORD error;
  } cases[] = {
      {"folder", dir / "sub", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"file", dir / "file.txt", FILE_ATTRIBUTE_NORMAL, 0},
      {"backslash path", dir.path() + "\\sub\\..\\file.txt", FILE_ATTRIBUTE_NORMAL, 0},
      {"missing file", dir / "none.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {"missing folder", dir / "none/file.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {"file as folder", dir / "file.txt/x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {"empty", "", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset so the error check proves the call set the error itself.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetFileAttributesW(U(c.path).c_str()), c.attributes);
    if (c.attributes == INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST(Files, CreateDirectoryReportsExistingAndMissingParent) {
  TempDir dir;
  // The expected 0755 holds under umask 022; the old umask is restored right after, so later tests
  // keep it.
  mode_t old = umask(022);
  std::u16string path = U(dir / "made");
  EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((dir / "made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A second create of the same folder fails with ERROR_ALREADY_EXISTS; a missing parent fails
  // with ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(CreateDirectoryW(path.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(U(dir / "none/made").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

class AppData : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", home_.path().c_str(), 1);
  }
  TempDir home_;
};

TEST_F(AppData, IsConfigUnderHomeAndCreatedOnlyWithTheFlag) {
  char16_t path[MAX_PATH] = {u'#'};
  // Without the create flag a missing folder fails, and the buffer is still set to an empty
  // string.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path), E_FAIL);
  EXPECT_EQ(path[0], 0);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::u16string(path), U(home_ / ".config"));
  struct stat st {};
  ASSERT_EQ(stat((home_ / ".config").c_str(), &st), 0);
  // The folder is created private to the user.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Once the folder exists, the lookup succeeds without the flag.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
}

TEST_F(AppData, XdgConfigHomeWinsWhenAbsolute) {
  char16_t path[MAX_PATH];
  setenv("XDG_CONFIG_HOME", (home_ / "a/b/").c_str(), 1);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  // The trailing slash of the variable is dropped from the result.
  EXPECT_EQ(std::u16string(path), U(home_ / "a/b"));
  EXPECT_EQ(GetFileAttributesW(path), FILE_ATTRIBUTE_DIRECTORY);

  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  // A relative value is ignored, and the lookup falls back to HOME/.config.
  EXPECT_EQ(std::u16string(path), U(home_ / ".config"));
}

TEST_F(AppData, FolderThatCannotBeGivenFails) {
  char16_t path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0005, nullptr, 0, path), E_FAIL);  // another folder
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr), E_FAIL);
  // "/" plus MAX_PATH letters is MAX_PATH + 1 characters, which with its terminator cannot fit the
  // buffer.
  setenv("XDG_CONFIG_HOME", ("/" + std::string(MAX_PATH, 'x')).c_str(), 1);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), E_FAIL);
  unsetenv("XDG_CONFIG_HOME");
  // With neither variable set, no folder can be derived.
  unsetenv("HOME");
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), E_FAIL);
}

}  // namespace
