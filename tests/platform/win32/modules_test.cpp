/*
 * Tests the Win32 module layer, which stands DLL names in for shared libraries. It covers the name
 * rule that turns a .dll file into lib<name>.so in the same folder, loading and symbol lookup
 * through LoadLibraryW and GetProcAddress, and the file names GetModuleFileNameW reports. It also
 * covers finding the module that holds a given address. The helpers take the test program's own
 * path from /proc/self/exe, and the loading tests expect the test module to sit beside that
 * program. Several tests clear the last error first, so an expected error code can only come from
 * the call under test.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "test_util.h"
#include "win32/win32.h"

namespace {

using win32_test::U;

// readlink does not terminate the buffer, so the string is built from the byte count it returns.
// On failure (-1) or an empty link the result is empty.
std::string ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The test module is built into the folder of the test program.
std::string ProgramFolder() {
  std::string path = ProgramPath();
  // For /a/b/test, rfind finds the last slash and this gives /a/b. A path with no slash gives
  // npos, and substr then returns the whole path.
  return path.substr(0, path.rfind('/'));
}

std::u16string ModuleFileName(HMODULE module) {
  char16_t buffer[4096];
  // For names that fit, n is the length without the terminator, so the string holds exactly the
  // name's characters.
  DWORD n = GetModuleFileNameW(module, buffer, 4096);
  return std::u16string(buffer, n);
}

using AnswerFunction = int (*)();

// The folder part is kept and backslashes become slashes. Only a last component ending in .dll, in
// any case and with text before it, is rewritten. Common.dll becomes libCommon.so, while .dll,
// x.dllx, a .dll folder and names without the suffix stay as given.
TEST(Modules, NameRuleMapsDllToLibSoInTheSameFolder) {
  struct Case {
    const char16_t* name;
    const char16_t* file;
  } cases[] = {
      {u"Common.dll", u"libCommon.so"},
      {u"LiveDataChnl.DLL", u"libLiveDataChnl.so"},
      {u"x.Dll", u"libx.so"},
      {u"avcodec-55.dll", u"libavcodec-55.so"},
      {u"C:\\app\\ffmpeg\\swscale-2.dll", u"C:/app/ffmpeg/libswscale-2.so"},
      {u"/opt/app/CamCapture.dll", u"/opt/app/libCamCapture.so"},
      {u"\u4E2D\u6587.dll", u"lib\u4E2D\u6587.so"},
      {u"libz.so.1", u"libz.so.1"},
      {u"dir\\plain", u"dir/plain"},
      {u"folder.dll/inner", u"folder.dll/inner"},
      {u"x.dllx", u"x.dllx"},
      {u".dll", u".dll"},
      {u"dir/.dll", u"dir/.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win32::ToUtf8(c.name));
    char16_t buffer[MAX_PATH];
    DWORD n = Win32ModuleFileName(c.name, buffer, MAX_PATH);
    EXPECT_EQ(std::u16string(buffer, n), c.file);
  }
}

// With too small a buffer or none, the return is the size needed with the terminator: 13 for
// libCommon.so. Once the name fits, the return is its length without the terminator, 12.
TEST(Modules, NameRuleGivesTheSizeNeededWhenTheBufferIsShort) {
  char16_t buffer[13];
  // "libCommon.so" is 12 characters: 13 with the terminator.
  EXPECT_EQ(Win32ModuleFileName(u"Common.dll", buffer, 12), 13u);
  EXPECT_EQ(Win32ModuleFileName(u"Common.dll", nullptr, 0), 13u);
  EXPECT_EQ(Win32ModuleFileName(u"Common.dll", buffer, 13), 12u);
  EXPECT_EQ(std::u16string(buffer), u"libCommon.so");
}

TEST(Modules, DllNameLoadsTheLibSoAndResolvesItsExports) {
  // A backslash before the name, as callers coming from Windows paths write it.
  std::u16string path = U(ProgramFolder()) + u"\\Win32TestModule.dll";
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << dlerror();
  auto answer = reinterpret_cast<AnswerFunction>(GetProcAddress(module, "Win32TestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // The reported file is the mapped lib...so with forward slashes, not the .dll name that was
  // passed in.
  EXPECT_EQ(ModuleFileName(module), U(ProgramFolder() + "/libWin32TestModule.so"));

  // Clearing the last error first means ERROR_PROC_NOT_FOUND can only come from the failed lookup
  // below.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, MissingModuleFailsWithModNotFound) {
  std::u16string path = U(ProgramFolder()) + u"/NoSuchModule.dll";
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LoadLibraryW(path.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Empty and null names fail as well, and FreeLibrary of a null handle returns false.
  EXPECT_EQ(LoadLibraryW(u""), nullptr);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Modules, ModuleOpenedByRelativePathHasAnAbsoluteFileName) {
  std::string folder = ProgramFolder();
  // chdir changes the working directory of the whole process. The file name reported for
  // ./Win32TestModule.dll must still be absolute, joined with this folder.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  HMODULE module = LoadLibraryW(u"./Win32TestModule.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ModuleFileName(module), U(folder + "/libWin32TestModule.so"));
  FreeLibrary(module);
}

TEST(Modules, NullModuleIsTheHostProgram) {
  // A null handle names the host program, whose path readlink gives.
  EXPECT_EQ(ModuleFileName(nullptr), U(ProgramPath()));
}

// With room for 5 characters the name is cut to 4 plus a terminator, and the return is 5, the size
// given, with ERROR_INSUFFICIENT_BUFFER. The sixth slot keeps its '#', so nothing is written past
// the size.
TEST(Modules, LongFileNameIsCutAndTerminatedAsOnWindows) {
  std::u16string full = U(ProgramPath());
  ASSERT_GT(full.size(), 5u);
  char16_t buffer[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), full.substr(0, 4));
  EXPECT_EQ(buffer[5], u'#');

  // Exactly the length plus the terminator fits.
  std::u16string exact(full.size() + 1, u'#');
  SetLastError(ERROR_SUCCESS);
  // When the name plus terminator fits exactly, the return is the length without the terminator
  // and the last error stays cleared.
  EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), static_cast<DWORD>(exact.size())), full.size());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

// An address inside the test program itself, used by the look-up test below.
void FunctionOfTheProgram() {}

TEST(Modules, AddressFindsItsModuleWithoutChangingItsReferenceCount) {
  std::string file = ProgramFolder() + "/libWin32TestModule.so";
  HMODULE module = LoadLibraryW(U(file).c_str());
  ASSERT_NE(module, nullptr);
  FARPROC answer = GetProcAddress(module, "Win32TestModuleAnswer");
  ASSERT_NE(answer, nullptr);
  // Repeated look-ups must each return the handle that LoadLibraryW gave.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetModuleHandleFromAddress(answer), module);

  // One FreeLibrary for the one LoadLibraryW unloads it: the look-ups took
  // no reference.
  ASSERT_TRUE(FreeLibrary(module));
  // RTLD_NOLOAD gives a handle only if the library is still loaded. If it is, that dlopen took a
  // reference, which dlclose gives back.
  void* still = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  if (still != nullptr) dlclose(still);
}

TEST(Modules, AddressInTheProgramOrThisLayerGivesTheirFiles) {
  HMODULE program = GetModuleHandleFromAddress(reinterpret_cast<const void*>(&FunctionOfTheProgram));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(ModuleFileName(program), U(ProgramPath()));

  // GetTickCount is defined in the layer, so its address maps to libwin32.so. Only the last path
  // component is compared, not the folder.
  HMODULE layer = GetModuleHandleFromAddress(reinterpret_cast<const void*>(&GetTickCount));
  ASSERT_NE(layer, nullptr);
  std::u16string name = ModuleFileName(layer);
  EXPECT_EQ(name.substr(name.rfind(u'/')), u"/libwin32.so");
}

TEST(Modules, AddressOutsideAnyModuleGivesNull) {
  int onTheStack = 0;
  SetLastError(ERROR_SUCCESS);
  // A stack variable lies in no module's mapping, so the look-up fails with ERROR_MOD_NOT_FOUND. A
  // null address also gives null.
  EXPECT_EQ(GetModuleHandleFromAddress(&onTheStack), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleFromAddress(nullptr), nullptr);
}

}  // namespace
