#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Util/PathUtil.h"
#include "support/temp_dir.h"

namespace {

std::u16string W(const std::string& s) { return win32::FromUtf8(s.c_str()); }

TEST(PathUtil, ModuleDirOfHostAndLibrary) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string dir(exe);
  dir.resize(dir.rfind('/'));
  EXPECT_EQ(win32::ToUtf8(GetModuleDir(nullptr).GetString()), dir);
  // In a test program the library's code lives in the program itself.
  EXPECT_EQ(win32::ToUtf8(GetLibraryDir().GetString()), dir);
  EXPECT_EQ(win32::ToUtf8(GetSettingsFilePath().GetString()), dir + "/ViridOdev.ini");
}

TEST(PathUtil, CreateDirectoryChainTable) {
  vornic_test::TempDir tmp;
  const std::string r = tmp.path();
  struct {
    std::string path;
    bool result;
    std::vector<std::string> made;
    std::vector<std::string> notMade;
  } cases[] = {
      {r + "/a/b/c.txt", true, {r + "/a", r + "/a/b"}, {r + "/a/b/c.txt"}},
      {r + "/x/y/", true, {r + "/x", r + "/x/y"}, {}},
      {r + "\\p\\q\\", true, {r + "/p", r + "/p/q"}, {}},
      {r + "//d//e/", true, {r + "/d", r + "/d/e"}, {}},
      {"relative/dir/", false, {}, {"relative"}},
      {"nofolder", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateDirectoryChain(W(c.path).c_str()), c.result) << c.path;
    for (const auto& m : c.made) EXPECT_TRUE(IsDirectory(W(m).c_str())) << m;
    for (const auto& m : c.notMade) EXPECT_FALSE(FileExists(W(m).c_str())) << m;
  }
  EXPECT_FALSE(CreateDirectoryChain(nullptr));
  // A file in the way makes the creation fail.
  ASSERT_TRUE(CreateDirectoryChain(W(r + "/f/").c_str()));
  FILE* f = fopen((r + "/f/blocker").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_FALSE(CreateDirectoryChain(W(r + "/f/blocker/sub/").c_str()));
}

TEST(PathUtil, ExistenceAndVersion) {
  vornic_test::TempDir tmp;
  EXPECT_TRUE(FileExists(W(tmp.path()).c_str()));
  EXPECT_TRUE(IsDirectory(W(tmp.path()).c_str()));
  EXPECT_FALSE(FileExists(W(tmp.path() + "/none").c_str()));
  EXPECT_FALSE(IsDirectory(nullptr));
  uint16_t v[4] = {9, 9, 9, 9};
  EXPECT_FALSE(GetFileVersion(W(tmp.path()).c_str(), v));
  EXPECT_EQ(v[0], 9);
}

TEST(PathUtil, AppDataDirFollowsTheUserConfigFolder) {
  vornic_test::TempDir tmp;
  const std::string cfg = tmp.path() + "/cfg";
  const char* old = getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  EXPECT_EQ(win32::ToUtf8(GetAppDataDir().GetString()), cfg);
  EXPECT_TRUE(IsDirectory(W(cfg).c_str()));
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
