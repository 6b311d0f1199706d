/*
 * Tests LibraryEntryPoint and InitPlatform by handing them RecordingPlatform, an IPlatformServices
 * implementation that logs each call's name in order and answers from public fields a test sets
 * beforehand. Process attach without a running core runs the kStartUp sequence and sets g_hModule,
 * g_pDebugLog, g_bOwnPlatform and g_spCoreCenter; process detach tears these down in a fixed
 * order. The fixture sends UzoLog output to a vector so assertions raised during start-up can be
 * counted, and resets the globals after each test. SearchPathWithFolder is tested directly for how
 * it puts the library folder in front of PATH.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Util/DebugLog.h"
#include "Util/PathUtil.h"
#include "Vornic/Vornic.h"
#include "uzo/UzoLog.h"
#include "win32/win32.h"

namespace {

// Converts with an explicit length, so the whole string is passed rather than stopping at a
// terminator.
std::string U8(const std::u16string& s) { return win32::ToUtf8(s.c_str(), s.size()); }

// Platform services that record every call in order and answer as set up.
class RecordingPlatform final : public IPlatformServices {
 public:
  // The interfaces the stand-in hands out, recording their own calls.
  class Core final : public IUzoCore {
   public:
    // The objects are members of the platform, so AddRef and Release only return fixed counts;
    // Release also records its call.
    explicit Core(std::vector<std::string>* calls) : calls_(calls) {}
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override {
      calls_->push_back("Core.Release");
      return 1;
    }
    const char16_t* GetConfigFile() const override { return u""; }
    bool HasConfig() const override { return false; }

   private:
    std::vector<std::string>* calls_;
  };
  class Center final : public IUzoCoreCenter {
   public:
    // Release returns 0 and ShutDown records its call, so the tests can check that detach calls
    // both, in order.
    explicit Center(std::vector<std::string>* calls) : calls_(calls) {}
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override {
      calls_->push_back("CoreCenter.Release");
      return 0;
    }
    void ShutDown() override { calls_->push_back("CoreCenter.ShutDown"); }

   private:
    std::vector<std::string>* calls_;
  };

  // What the stand-in answers.
  bool coreRuns = false;
  bool commonMissing = false;
  std::u16string moduleFile = u"/opt/app/lib/libvornic.so";
  bool pathSet = true;
  std::u16string path = u"/usr/bin:/bin";

  // What it saw.
  std::vector<std::string> calls;
  DWORD mainThreadId = 1, logicThreadId = 1;
  INITCOMMONCONTROLSEX controls{};
  std::u16string commonFile, configFile;
  CLSID clsid{};
  IID iid{};
  // Starts non-null, so a test can see that start-up passes null as the outer object.
  IUzoUnknown* outer = reinterpret_cast<IUzoUnknown*>(1);

  // Records the request and hands out core_ or null, depending on coreRuns.
  void GetPlatformCore(IUzoCore** core) override {
    calls.push_back("GetPlatformCore");
    *core = coreRuns ? &core_ : nullptr;
  }
  void SetMainAndLogicThreadId(DWORD main, DWORD logic) override {
    calls.push_back("SetMainAndLogicThreadId");
    mainThreadId = main;
    logicThreadId = logic;
  }
  HRESULT CoInitialize(LPVOID) override {
    calls.push_back("CoInitialize");
    return S_OK;
  }
  // A name that does not fit is cut to size - 1 characters, terminated, and reported as size, so
  // the caller must treat a return equal to size as a cut name. An empty moduleFile returns 0.
  DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD size) override {
    calls.push_back("GetModuleFileNameW");
    if (moduleFile.size() >= size) {  // cut and terminated, as the system does
      std::copy(moduleFile.begin(), moduleFile.begin() + (size - 1), buffer);
      buffer[size - 1] = 0;
      return size;
    }
    std::copy(moduleFile.begin(), moduleFile.end(), buffer);
    buffer[moduleFile.size()] = 0;
    return static_cast<DWORD>(moduleFile.size());
  }
  // Returns 0 when PATH is unset. When the buffer is too small it copies nothing and returns the
  // size needed, including the terminator. Otherwise it copies PATH and returns its length without
  // the terminator; the 70,000-character case relies on the caller asking again with a larger
  // buffer.
  DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) override {
    calls.push_back("GetEnvironmentVariableW " + U8(name));
    if (!pathSet) return 0;
    if (path.size() >= size) return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
  }
  BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) override {
    calls.push_back("SetEnvironmentVariableW " + U8(name));
    // Stores the new value, so tests read the result of start-up from path.
    path = value;
    pathSet = true;
    return TRUE;
  }
  BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) override {
    calls.push_back("InitCommonControlsEx");
    controls = *init;
    return TRUE;
  }
  HRESULT CreateObjectFromDllFile(const char16_t* file, const CLSID& c, const IID& i, void** object,
                                  IUzoUnknown* o) override {
    // Records every argument. With commonMissing set it yields a null object and
    // CLASS_E_CLASSNOTAVAILABLE; otherwise it hands out center_.
    calls.push_back("CreateObjectFromDllFile");
    commonFile = file;
    clsid = c;
    iid = i;
    outer = o;
    if (commonMissing) {
      *object = nullptr;
      return CLASS_E_CLASSNOTAVAILABLE;
    }
    *object = static_cast<IUzoCoreCenter*>(&center_);
    return S_OK;
  }
  BOOL InitPlatform(LPWSTR file) override {
    calls.push_back("CoreCenter::InitPlatform");
    configFile = file;
    return TRUE;
  }
  BOOL InitPlatformFileSystem() override { return Record("InitPlatformFileSystem"); }
  BOOL InitPlatformI18NConfig() override { return Record("InitPlatformI18NConfig"); }
  BOOL InitPlatformCoreConfig() override { return Record("InitPlatformCoreConfig"); }
  void OnExitCoreCenter() override { Record("OnExitCoreCenter"); }
  void OnExitWinMain() override { Record("OnExitWinMain"); }
  void OnUninitCom() override { Record("OnUninitCom"); }
  void CoUninitialize() override { Record("CoUninitialize"); }
  void ClearDeadQueue() override { Record("ClearDeadQueue"); }

 private:
  // Records the call and returns TRUE, so every initialisation step succeeds.
  BOOL Record(const char* name) {
    calls.push_back(name);
    return TRUE;
  }
  // Declared after calls, so both objects are built holding a pointer to a vector that already
  // exists.
  Core core_{&calls};
  Center center_{&calls};
};

// The start-up calls in order, run after GetPlatformCore reports that no core is running.
const std::vector<std::string> kStartUp = {
    "SetMainAndLogicThreadId",       "CoInitialize",         "GetModuleFileNameW",
    "GetEnvironmentVariableW PATH",  "SetEnvironmentVariableW PATH", "InitCommonControlsEx",
    "CreateObjectFromDllFile",       "CoreCenter::InitPlatform",     "InitPlatformFileSystem",
    "InitPlatformI18NConfig",        "InitPlatformCoreConfig",
};

struct AssertRecord {
  std::string tag, text, function;
};
// Appends each log entry's tag, text and function, in UTF-8, to the vector passed as context.
void Capture(const UzoLogEntry& e, void* context) {
  static_cast<std::vector<AssertRecord>*>(context)->push_back(
      {win32::ToUtf8(e.tag), win32::ToUtf8(e.text), win32::ToUtf8(e.function)});
}

class LibraryEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UzoLog_SetSink(&Capture, &logged);
    // Finds the handle of the module that contains Capture, which is the test program itself.
    module = GetModuleHandleFromAddress(reinterpret_cast<const void*>(&Capture));
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override {
    UzoLog_SetSink(nullptr, nullptr);
    // Clears every global the entry point sets, so each test starts with none of them set.
    g_bOwnPlatform = 0;
    g_spCoreCenter.Reset();
    delete g_pDebugLog;
    g_pDebugLog = nullptr;
    g_hModule = nullptr;
  }
  std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }
  size_t Assertions() const {
    return std::count_if(logged.begin(), logged.end(), [](const AssertRecord& r) { return r.tag == "Assert"; });
  }

  RecordingPlatform platform;
  HMODULE module = nullptr;
  std::vector<AssertRecord> logged;
};

TEST_F(LibraryEntryTest, WithoutARunningCoreAttachStartsThePlatformInOrderAndDetachEndsIt) {
  // Detach runs the three exit callbacks, shuts down and releases the core centre, then calls
  // CoUninitialize and ClearDeadQueue.
  EXPECT_EQ(LibraryEntryPoint(module, DLL_PROCESS_ATTACH, platform), TRUE);
  EXPECT_EQ(platform.calls, With({"GetPlatformCore"}, kStartUp));
  EXPECT_EQ(g_hModule, module);
  EXPECT_NE(g_pDebugLog, nullptr);
  EXPECT_EQ(g_bOwnPlatform, 1);
  EXPECT_TRUE(g_spCoreCenter);
  EXPECT_EQ(Assertions(), 0u);

  platform.calls.clear();
  EXPECT_EQ(LibraryEntryPoint(module, DLL_PROCESS_DETACH, platform), TRUE);
  EXPECT_EQ(platform.calls,
            (std::vector<std::string>{"OnExitCoreCenter", "OnExitWinMain", "OnUninitCom", "CoreCenter.ShutDown",
                                      "CoreCenter.Release", "CoUninitialize", "ClearDeadQueue"}));
  EXPECT_EQ(g_hModule, nullptr);
  EXPECT_EQ(g_pDebugLog, nullptr);
  EXPECT_FALSE(g_spCoreCenter);
}

TEST_F(LibraryEntryTest, StartUpRecordsTheMainThreadAndAsksForTheCoreCentreClass) {
  LibraryEntryPoint(module, DLL_PROCESS_ATTACH, platform);
  // The main thread is the calling thread, and the logic thread is given as 0.
  EXPECT_EQ(platform.mainThreadId, GetCurrentThreadId());
  EXPECT_EQ(platform.logicThreadId, 0u);
  EXPECT_EQ(platform.controls.dwSize, 8u);
  EXPECT_EQ(platform.controls.dwICC, 0xFFu);
  EXPECT_TRUE(platform.clsid == CLSID_UzoCoreCenter);
  EXPECT_TRUE(platform.iid == IID_IUzoCoreCenter);
  EXPECT_EQ(platform.outer, nullptr);
}

// Both platform files lie in the library's own folder: the core centre's
// library (by the module-name rule) and the configuration file, which must
// not land in the folder above.
TEST_F(LibraryEntryTest, PlatformFilesAreInTheLibraryFolder) {
  struct Case {
    std::u16string moduleFile;
    std::u16string common, config;
  } cases[] = {
      {u"/opt/app/lib/libvornic.so", u"/opt/app/lib/Common.dll", u"/opt/app/lib/RozedEVU.tpc"},
      {u"/libvornic.so", u"/Common.dll", u"/RozedEVU.tpc"},
      // Longer than the 260 characters of a Windows path buffer.
      {u"/" + std::u16string(300, u'd') + u"/x/libvornic.so", u"/" + std::u16string(300, u'd') + u"/x/Common.dll",
       u"/" + std::u16string(300, u'd') + u"/x/RozedEVU.tpc"},
  };
  // Each case uses a fresh platform. g_spCoreCenter is reset afterwards because InitPlatform
  // stores the created centre there.
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.moduleFile).substr(0, 40));
    RecordingPlatform p;
    p.moduleFile = c.moduleFile;
    InitPlatform(p);
    EXPECT_EQ(U8(p.commonFile), U8(c.common));
    EXPECT_EQ(U8(p.configFile), U8(c.config));
    g_spCoreCenter.Reset();
  }
}

TEST_F(LibraryEntryTest, WithARunningCoreNothingIsStartedOrStopped) {
  // With a running core, attach only releases the core it was given. It takes no ownership, leaves
  // PATH alone, and still creates the debug log, which detach then deletes without calling the
  // platform.
  platform.coreRuns = true;
  LibraryEntryPoint(module, DLL_PROCESS_ATTACH, platform);
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"GetPlatformCore", "Core.Release"}));
  EXPECT_EQ(g_bOwnPlatform, 0);
  EXPECT_NE(g_pDebugLog, nullptr);
  EXPECT_EQ(platform.path, u"/usr/bin:/bin");

  platform.calls.clear();
  LibraryEntryPoint(module, DLL_PROCESS_DETACH, platform);
  EXPECT_TRUE(platform.calls.empty());
  EXPECT_EQ(g_pDebugLog, nullptr);
}

TEST_F(LibraryEntryTest, MissingCoreCentreIsAssertedOnceAndStartUpGoesOn) {
  // When the core centre cannot be created, InitPlatform logs exactly one Assert and start-up
  // continues. Detach then skips ShutDown and Release because no centre exists.
  platform.commonMissing = true;
  LibraryEntryPoint(module, DLL_PROCESS_ATTACH, platform);
  EXPECT_EQ(platform.calls, With({"GetPlatformCore"}, kStartUp));
  EXPECT_FALSE(g_spCoreCenter);
  EXPECT_EQ(g_bOwnPlatform, 1);
  ASSERT_EQ(Assertions(), 1u);
  const AssertRecord& a = *std::find_if(logged.begin(), logged.end(),
                                        [](const AssertRecord& r) { return r.tag == "Assert"; });
  // Checks that the assertion text starts with the quoted failed expression and later contains the
  // "Vornic\\Vornic:" fragment.
  EXPECT_EQ(a.text.rfind("!_T(\"CoreCenter\xE5\x88\x9B\xE5\xBB\xBA\xE5\xA4\xB1\xE8\xB4\xA5\xE3\x80\x82\") (", 0), 0u)
      << a.text;
  EXPECT_NE(a.text.find(") (Vornic\\Vornic:"), std::string::npos) << a.text;
  EXPECT_EQ(a.function, "InitPlatform");

  platform.calls.clear();
  LibraryEntryPoint(module, DLL_PROCESS_DETACH, platform);
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"OnExitCoreCenter", "OnExitWinMain", "OnUninitCom",
                                                      "CoUninitialize", "ClearDeadQueue"}));
}

TEST_F(LibraryEntryTest, ThreadReasonsDoNothing) {
  // Thread attach and detach return TRUE and touch neither the platform nor the globals.
  EXPECT_EQ(LibraryEntryPoint(module, DLL_THREAD_ATTACH, platform), TRUE);
  EXPECT_EQ(LibraryEntryPoint(module, DLL_THREAD_DETACH, platform), TRUE);
  EXPECT_TRUE(platform.calls.empty());
  EXPECT_EQ(g_hModule, nullptr);
  EXPECT_EQ(g_pDebugLog, nullptr);
}

TEST(SearchPath, LibraryFolderGoesInFrontInLinuxForm) {
  struct Case {
    std::u16string folder, old, expected;
  } cases[] = {
      {u"/opt/app/lib", u"/usr/bin:/bin", u"/opt/app/lib:/usr/bin:/bin"},
      {u"/opt/app/lib", u"", u"/opt/app/lib"},
      {u"/opt/my app/lib", u"/bin", u"/opt/my app/lib:/bin"},  // no quotes
      {u"/opt/app/lib", u":/bin", u"/opt/app/lib::/bin"},        // the old value follows unchanged
      // A folder PATH cannot hold leaves PATH alone: an empty entry or the
      // pieces of a folder split at ':' would name other folders.
      {u"", u"/usr/bin", u"/usr/bin"},
      {u"/opt/a:b/lib", u"/usr/bin", u"/usr/bin"},
  };
  // The result is the folder, then ':', then the old value; an empty old value yields the folder
  // alone.
  for (const Case& c : cases) {
    EXPECT_EQ(U8(SearchPathWithFolder(c.folder, c.old)), U8(c.expected)) << U8(c.folder) << " | " << U8(c.old);
  }
}

// Values of 2046, 2047 and 70,000 characters, around and far above the 2047-character buffer the
// cases name, must come through whole once the folder is put in front.
TEST_F(LibraryEntryTest, StartUpPutsTheFolderInFrontOfAnyOldPath) {
  struct Case {
    const char* what;
    bool set;
    std::u16string old;
    std::u16string expected;
  } cases[] = {
      {"ordinary", true, u"/usr/bin:/bin", u"/opt/app/lib:/usr/bin:/bin"},
      {"unset", false, u"", u"/opt/app/lib"},
      {"empty", true, u"", u"/opt/app/lib"},
      {"just below the 2047-character buffer", true, std::u16string(2046, u'p'),
       u"/opt/app/lib:" + std::u16string(2046, u'p')},
      {"filling the buffer", true, std::u16string(2047, u'p'), u"/opt/app/lib:" + std::u16string(2047, u'p')},
      {"far longer", true, std::u16string(70000, u'p'), u"/opt/app/lib:" + std::u16string(70000, u'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPlatform p;
    p.pathSet = c.set;
    p.path = c.old;
    InitPlatform(p);
    EXPECT_TRUE(p.path == c.expected) << U8(p.path).substr(0, 60) << " (" << p.path.size() << " characters)";
    g_spCoreCenter.Reset();
  }
}

TEST_F(LibraryEntryTest, UnreadableModuleFileLeavesPathAlone) {
  platform.moduleFile = u"";
  // An empty module name leaves no folder, so PATH is never set, and the platform files are named
  // without any folder.
  InitPlatform(platform);
  EXPECT_EQ(platform.path, u"/usr/bin:/bin");
  EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "SetEnvironmentVariableW PATH"), 0);
  // Relative names: the loader and the core refuse them rather than search.
  EXPECT_EQ(U8(platform.commonFile), "Common.dll");
  EXPECT_EQ(U8(platform.configFile), "RozedEVU.tpc");
}

}  // namespace
