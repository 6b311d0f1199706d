/*
 * Exercises the process-wide platform core, how it finds its configuration file, object creation
 * from a library by full path, and the exit step that clears the main thread id. Each case reaches
 * the core through Core(), which returns null when no core runs; a non-null result carries a
 * reference the case must Release. Util::CoreCenter::InitPlatform starts the core and
 * Util::Misc::OnExitCoreCenter ends it. Because the fixture ends the core in TearDown, a case that
 * stops on a failed assertion cannot leave its core running into the next case.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/program_folder.h"
#include "support/temp_dir.h"
#include "uzo/Platform.h"
#include "win32/win32.h"

namespace {

// Libraries under test are looked up next to the test program, and the program's UTF-8 folder path
// is converted to the UTF-16 form the platform calls take.
std::u16string OwnFolder() { return win32::FromUtf8(vornic_test::ProgramFolder().c_str()); }

// Every case leaves the process without a running core.
class PlatformTest : public ::testing::Test {
 protected:
  // TearDown runs even after a failed ASSERT, so ending the core here keeps a second start in the
  // next case from being refused.
  void TearDown() override { Util::Misc::OnExitCoreCenter(); }
};

// A successful lookup hands over a reference that the caller releases; null means no core is
// running.
IUzoCore* Core() {
  IUzoCore* core = nullptr;
  Util::Core::GetPlatformCore(&core);
  return core;
}

TEST_F(PlatformTest, CoreRunsFromStartUntilTheCoreCentreShutsItDown) {
  const std::u16string common = OwnFolder() + u"/Common.dll";
  void* object = nullptr;
  ASSERT_EQ(Util::Com::CreateObjectFromDllFile(common.c_str(), CLSID_UzoCoreCenter, IID_IUzoCoreCenter, &object,
                                               nullptr),
            S_OK);
  ASSERT_NE(object, nullptr);
  auto* center = static_cast<IUzoCoreCenter*>(object);

  // Creating the centre object alone starts no core.
  EXPECT_EQ(Core(), nullptr);
  // The path names no real file, so the core starts but reports no configuration. The string's own
  // writable buffer is what gets passed.
  std::u16string config = u"/nonexistent/RozedEVU.tpc";
  EXPECT_EQ(Util::CoreCenter::InitPlatform(&config[0]), TRUE);
  IUzoCore* core = Core();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(std::u16string(core->GetConfigFile()), config);
  EXPECT_FALSE(core->HasConfig());
  core->Release();
  // File system setup succeeds while a core runs; after the shutdown below, the config step
  // reports FALSE because no core is left.
  EXPECT_EQ(Util::Boot::InitPlatformFileSystem(), TRUE);

  // Shutting down through the centre object ends the core, so the next lookup yields null.
  center->ShutDown();
  EXPECT_EQ(Core(), nullptr);
  EXPECT_EQ(Util::Boot::InitPlatformCoreConfig(), FALSE);
  center->Release();
}

TEST_F(PlatformTest, OneCorePerProcess) {
  std::u16string first = u"/a/RozedEVU.tpc", second = u"/b/RozedEVU.tpc";
  EXPECT_EQ(Util::CoreCenter::InitPlatform(&first[0]), TRUE);
  // A second start while a core runs is refused, and the first core keeps its config path.
  EXPECT_EQ(Util::CoreCenter::InitPlatform(&second[0]), FALSE);
  IUzoCore* core = Core();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(std::u16string(core->GetConfigFile()), first);
  Util::Misc::OnExitCoreCenter();
  // A reference taken while the core ran stays usable after the end.
  EXPECT_EQ(std::u16string(core->GetConfigFile()), first);
  // Once the last held reference is released after the end, the lookup has no core to return.
  core->Release();
  EXPECT_EQ(Core(), nullptr);
}

TEST_F(PlatformTest, ConfigurationIsReadOnlyFromAnExistingFileByFullPath) {
  vornic_test::TempDir dir;
  std::ofstream(dir.path() + "/RozedEVU.tpc") << "platform=1\n";
  const std::u16string present = win32::FromUtf8((dir.path() + "/RozedEVU.tpc").c_str());
  // Only the first entry names an existing file by full path. A missing name, a folder, a bare
  // file name and an empty path all start a core without configuration.
  struct Case {
    std::u16string file;
    bool read;
  } cases[] = {
      {present, true},
      {present + u".missing", false},
      {win32::FromUtf8(dir.path().c_str()), false},  // a folder
      {u"RozedEVU.tpc", false},                       // relative: never looked up
      {u"", false},
  };
  for (Case& c : cases) {
    // Start succeeds even when nothing is read. Each round ends its core so the next start is not
    // refused as a second core.
    ASSERT_EQ(Util::CoreCenter::InitPlatform(&c.file[0]), TRUE);
    IUzoCore* core = Core();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->HasConfig(), c.read) << win32::ToUtf8(c.file.c_str());
    core->Release();
    Util::Misc::OnExitCoreCenter();
  }
}

TEST_F(PlatformTest, ObjectsAreMadeOnlyByFullPathClassAndInterface) {
  const std::u16string common = OwnFolder() + u"/Common.dll";
  const std::u16string noFactory = OwnFolder() + u"/Win32TestModule.dll";
  // These are identifiers the cases expect Common.dll not to serve. They are used to reach the
  // class-not-available and no-interface failures.
  const CLSID otherClass = {0x2289D8B7, 0xC29A, 0x47AE, {0x9A, 0x7E, 0x7B, 0x78, 0x4E, 0x50, 0x2B, 0x31}};
  const IID otherInterface = {0x65A51D9F, 0x1A1F, 0x40D4, {0x93, 0x2A, 0x43, 0xBE, 0x5F, 0xF8, 0x6E, 0x3A}};
  IUzoCoreCenter* outer = nullptr;
  void* outerObject = nullptr;
  // A live centre object serves as the outer object in the aggregation case.
  ASSERT_EQ(Util::Com::CreateObjectFromDllFile(common.c_str(), CLSID_UzoCoreCenter, IID_IUzoCoreCenter,
                                               &outerObject, nullptr),
            S_OK);
  outer = static_cast<IUzoCoreCenter*>(outerObject);

  struct Case {
    const char* what;
    std::u16string file;
    const CLSID* clsid;
    const IID* iid;
    IUzoUnknown* outer;
    HRESULT expected;  // 0: any failure
  } cases[] = {
      {"relative path", u"Common.dll", &CLSID_UzoCoreCenter, &IID_IUzoCoreCenter, nullptr, E_INVALIDARG},
      {"empty path", u"", &CLSID_UzoCoreCenter, &IID_IUzoCoreCenter, nullptr, E_INVALIDARG},
      {"missing file", OwnFolder() + u"/Missing.dll", &CLSID_UzoCoreCenter, &IID_IUzoCoreCenter, nullptr, 0},
      {"no factory", noFactory, &CLSID_UzoCoreCenter, &IID_IUzoCoreCenter, nullptr, CLASS_E_CLASSNOTAVAILABLE},
      {"other class", common, &otherClass, &IID_IUzoCoreCenter, nullptr, CLASS_E_CLASSNOTAVAILABLE},
      {"other interface", common, &CLSID_UzoCoreCenter, &otherInterface, nullptr, E_NOINTERFACE},
      {"outer object", common, &CLSID_UzoCoreCenter, &IID_IUzoCoreCenter, outer, CLASS_E_NOAGGREGATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The out pointer is seeded with a non-null value, so the null check below proves that each
    // failing call clears it.
    void* object = reinterpret_cast<void*>(1);
    HRESULT hr = Util::Com::CreateObjectFromDllFile(c.file.c_str(), *c.clsid, *c.iid, &object, c.outer);
    EXPECT_TRUE(FAILED(hr));
    if (c.expected != 0) {
      EXPECT_EQ(hr, c.expected);
    }
    EXPECT_EQ(object, nullptr);
  }
  // A null out pointer and a null path are checked apart from the table, with their own error
  // codes.
  EXPECT_EQ(Util::Com::CreateObjectFromDllFile(common.c_str(), CLSID_UzoCoreCenter, IID_IUzoCoreCenter, nullptr,
                                               nullptr),
            E_POINTER);
  EXPECT_EQ(Util::Com::CreateObjectFromDllFile(nullptr, CLSID_UzoCoreCenter, IID_IUzoCoreCenter, &outerObject,
                                               nullptr),
            E_INVALIDARG);
  outer->Release();
}

TEST_F(PlatformTest, ExitStepsForgetTheMainThread) {
  // The logic thread id is given as 0. Only the main thread id is checked, and OnExitWinMain
  // resets it to 0.
  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), 0);
  EXPECT_EQ(Util::Misc::GetMainThreadId(), GetCurrentThreadId());
  Util::Misc::OnExitWinMain();
  EXPECT_EQ(Util::Misc::GetMainThreadId(), 0u);
}

}  // namespace
