// The real library, loaded into a process as a host loads it. Each case runs
// in a child process of its own: the library, once loaded, stays loaded, and
// its detach runs at process exit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/program_folder.h"
#include "support/temp_dir.h"
#include "uzo/Platform.h"
#include "uzo/UzoLog.h"
#include "win32/win32.h"
#include "win32/win32_com.h"

namespace {

// Ends the child with a message when the condition does not hold.
void Require(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    _exit(1);
  }
}

std::string CoreConfigFile() {
  IUzoCore* core = nullptr;
  Util::Core::GetPlatformCore(&core);
  if (core == nullptr) return "<no core>";
  std::string file = win32::ToUtf8(core->GetConfigFile());
  core->Release();
  return file;
}

bool CoreRuns() { return CoreConfigFile() != "<no core>"; }

std::string PathValue() {
  const char* p = getenv("PATH");
  return p ? p : "<unset>";
}

// True when COM was not yet initialised on this thread (it is left as found).
bool ComUntouched() {
  HRESULT hr = CoInitialize(nullptr);
  CoUninitialize();
  return hr == S_OK;
}

int g_assertions = 0;
void CountAssertions(const UzoLogEntry& e, void*) {
  if (std::u16string(e.tag) == u"Assert") ++g_assertions;
}

// Checked after the library's detach at exit: registered before the library
// is loaded, so it runs after the library's own exit work.
bool g_coreExpectedAfterExit = false;
void CheckAfterDetach() {
  if (CoreRuns() != g_coreExpectedAfterExit) {
    std::fprintf(stderr, "FAILED: after unload the core %s\n", g_coreExpectedAfterExit ? "stopped" : "still runs");
    _exit(2);
  }
  _exit(0);
}

void* Load(const std::string& file) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  Require(handle != nullptr, std::string("load ") + file + ": " + (dlerror() ?: ""));
  return handle;
}

TEST(LibraryLoad, WithoutACoreTheLibraryStartsThePlatformAndEndsItAtExit) {
  const std::string folder = vornic_test::ProgramFolder();
  EXPECT_EXIT(
      {
        setenv("PATH", "/usr/bin:/bin", 1);
        UzoLog_SetSink(&CountAssertions, nullptr);
        Require(!CoreRuns(), "no core before the load");
        g_coreExpectedAfterExit = false;
        atexit(&CheckAfterDetach);
        Load(folder + "/libvornic.so");
        Require(CoreRuns(), "the library started a core");
        Require(CoreConfigFile() == folder + "/RozedEVU.tpc", "configuration file " + CoreConfigFile());
        Require(PathValue() == folder + ":/usr/bin:/bin", "PATH is " + PathValue());
        Require(!ComUntouched(), "COM initialised on the loading thread");
        Require(Util::Misc::GetMainThreadId() == GetCurrentThreadId(), "the loading thread is the main thread");
        Require(g_assertions == 0, "the core centre was made from the library folder");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LibraryLoad, WithARunningCoreTheLibraryChangesNothing) {
  const std::string folder = vornic_test::ProgramFolder();
  EXPECT_EXIT(
      {
        setenv("PATH", "/usr/bin:/bin", 1);
        std::u16string config = u"/nonexistent/host.tpc";
        Require(Util::CoreCenter::InitPlatform(&config[0]) == TRUE, "host started its core");
        g_coreExpectedAfterExit = true;
        atexit(&CheckAfterDetach);
        Load(folder + "/libvornic.so");
        Require(CoreConfigFile() == "/nonexistent/host.tpc", "the host's core is kept");
        Require(PathValue() == "/usr/bin:/bin", "PATH is " + PathValue());
        Require(ComUntouched(), "COM untouched");
        Require(Util::Misc::GetMainThreadId() == 0, "no main thread recorded");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A copy of the library in a folder that holds no base library: the core
// centre cannot be made, which is asserted once; the configuration beside
// the library and the boot steps still run.
TEST(LibraryLoad, WithoutTheBaseLibraryBesideItStartUpGoesOnAfterOneAssertion) {
  const std::string folder = vornic_test::ProgramFolder();
  vornic_test::TempDir dir;
  std::ofstream(dir.path() + "/RozedEVU.tpc") << "platform=1\n";
  std::filesystem::copy_file(folder + "/libvornic.so", dir.path() + "/libvornic.so");
  const std::string lib = dir.path() + "/libvornic.so";
  const std::string config = dir.path() + "/RozedEVU.tpc";
  EXPECT_EXIT(
      {
        UzoLog_SetSink(&CountAssertions, nullptr);
        g_coreExpectedAfterExit = false;
        atexit(&CheckAfterDetach);
        Load(lib);
        Require(g_assertions == 1, "one assertion, not " + std::to_string(g_assertions));
        Require(CoreConfigFile() == config, "configuration file " + CoreConfigFile());
        IUzoCore* core = nullptr;
        Util::Core::GetPlatformCore(&core);
        Require(core != nullptr && core->HasConfig(), "the configuration file was read");
        core->Release();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The library loaded through a link in another folder, as a host loads an
// installed <prefix>/lib/libvornic.so.1 that links into the private folder:
// the library's folder is the real file's, so the base library beside it
// makes the core centre (no assertion) and the configuration is read there,
// never beside the link.
TEST(LibraryLoad, ThroughALinkTheLibrarysFolderIsTheRealFiles) {
  const std::string folder = vornic_test::ProgramFolder();
  vornic_test::TempDir dir;
  std::ofstream(dir.path() + "/RozedEVU.tpc") << "platform=1\n";
  ASSERT_EQ(symlink((folder + "/libvornic.so").c_str(), (dir.path() + "/libvornic.so.1").c_str()), 0);
  const std::string link = dir.path() + "/libvornic.so.1";
  EXPECT_EXIT(
      {
        setenv("PATH", "/usr/bin:/bin", 1);
        UzoLog_SetSink(&CountAssertions, nullptr);
        g_coreExpectedAfterExit = false;
        atexit(&CheckAfterDetach);
        Load(link);
        Require(g_assertions == 0, "assertions: " + std::to_string(g_assertions));
        Require(CoreConfigFile() == folder + "/RozedEVU.tpc", "configuration file " + CoreConfigFile());
        Require(PathValue() == folder + ":/usr/bin:/bin", "PATH is " + PathValue());
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The libpng API that the library makes available, resolved through the
// library's handle (this program does not link libpng) and called: the
// version string, a write struct with its info struct made and destroyed.
TEST(LibraryLoad, TheLibpngApiResolvesThroughTheLibrarysHandle) {
  const std::string folder = vornic_test::ProgramFolder();
  EXPECT_EXIT(
      {
        void* handle = Load(folder + "/libvornic.so");
        auto version = reinterpret_cast<png_const_charp (*)(png_const_structrp)>(dlsym(handle, "png_get_libpng_ver"));
        auto create = reinterpret_cast<png_structp (*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr)>(
            dlsym(handle, "png_create_write_struct"));
        auto createInfo = reinterpret_cast<png_infop (*)(png_const_structrp)>(dlsym(handle, "png_create_info_struct"));
        auto destroy = reinterpret_cast<void (*)(png_structpp, png_infopp)>(dlsym(handle, "png_destroy_write_struct"));
        Require(version != nullptr && create != nullptr && createInfo != nullptr && destroy != nullptr,
                "the png_* functions resolve through the library's handle");
        Dl_info where{};
        Require(dladdr(reinterpret_cast<void*>(create), &where) != 0 && where.dli_fname != nullptr &&
                    std::string(where.dli_fname).find("libpng16.so") != std::string::npos,
                "supplied by libpng 1.6");
        const std::string v = version(nullptr);
        Require(v == PNG_LIBPNG_VER_STRING && v.rfind("1.6.", 0) == 0, "libpng version " + v);
        png_structp png = create(v.c_str(), nullptr, nullptr, nullptr);
        Require(png != nullptr, "a write struct");
        png_infop info = createInfo(png);
        Require(info != nullptr, "an info struct");
        destroy(&png, &info);
        Require(png == nullptr && info == nullptr, "both destroyed");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
