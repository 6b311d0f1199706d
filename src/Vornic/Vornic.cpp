#include "Vornic/Vornic.h"

#include <new>
#include <vector>

#include "Util/DebugLog.h"
#include "Util/LogHelper.h"
#include "Util/PathUtil.h"
#include "uzo/FileSystem.h"

int g_bOwnPlatform = 0;
CUzoComPtr<IUzoCoreCenter> g_spCoreCenter;

namespace {

class SystemServices final : public IPlatformServices {
 public:
  void GetPlatformCore(IUzoCore** core) override { Util::Core::GetPlatformCore(core); }
  void SetMainAndLogicThreadId(DWORD mainThreadId, DWORD logicThreadId) override {
    Util::Misc::SetMainAndLogicThreadId(mainThreadId, logicThreadId);
  }
  HRESULT CoInitialize(LPVOID reserved) override { return ::CoInitialize(reserved); }
  DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) override {
    return ::GetModuleFileNameW(module, buffer, size);
  }
  DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) override {
    return ::GetEnvironmentVariableW(name, buffer, size);
  }
  BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) override {
    return ::SetEnvironmentVariableW(name, value);
  }
  BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) override { return ::InitCommonControlsEx(init); }
  HRESULT CreateObjectFromDllFile(const char16_t* file, const CLSID& clsid, const IID& iid, void** object,
                                  IUzoUnknown* outer) override {
    return Util::Com::CreateObjectFromDllFile(file, clsid, iid, object, outer);
  }
  BOOL InitPlatform(LPWSTR configFile) override { return Util::CoreCenter::InitPlatform(configFile); }
  BOOL InitPlatformFileSystem() override { return Util::Boot::InitPlatformFileSystem(); }
  BOOL InitPlatformI18NConfig() override { return Util::Boot::InitPlatformI18NConfig(); }
  BOOL InitPlatformCoreConfig() override { return Util::Boot::InitPlatformCoreConfig(); }
  void OnExitCoreCenter() override { Util::Misc::OnExitCoreCenter(); }
  void OnExitWinMain() override { Util::Misc::OnExitWinMain(); }
  void OnUninitCom() override { Util::Misc::OnUninitCom(); }
  void CoUninitialize() override { ::CoUninitialize(); }
  void ClearDeadQueue() override { Util::Misc::ClearDeadQueue(); }
};

// Paths are not limited to MAX_PATH here; this bounds the buffer growth.
constexpr DWORD kMaxTextChars = 1u << 20;

// The full path of the module's file, or the empty text when it cannot be
// read whole.
std::u16string ModuleFile(IPlatformServices& platform, HMODULE module) {
  std::vector<char16_t> buffer(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD n = platform.GetModuleFileNameW(module, buffer.data(), size);
    if (n == 0) return std::u16string();
    if (n < size) return std::u16string(buffer.data(), n);
    if (size >= kMaxTextChars) return std::u16string();  // cut: a wrong folder is worse than none
    buffer.resize(size * 2);
  }
}

// The variable's whole value (the empty text when it is unset or empty);
// false when it cannot be read whole.
bool EnvironmentValue(IPlatformServices& platform, const char16_t* name, std::u16string* value) {
  std::vector<char16_t> buffer(2047);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD n = platform.GetEnvironmentVariableW(name, buffer.data(), size);
    if (n < size) {
      value->assign(buffer.data(), n);
      return true;
    }
    if (n > kMaxTextChars) break;
    buffer.resize(n);  // n counts the terminator; the value may still grow meanwhile
  }
  return false;
}

// A file in the folder: the folder, one separator, the name.
std::u16string FileInFolder(const std::u16string& folder, const char16_t* name) {
  if (folder.empty()) return name;  // relative: refused by the loader and the core alike
  if (folder.back() == u'/') return folder + name;
  return folder + u'/' + name;
}

}  // namespace

IPlatformServices& SystemPlatformServices() {
  static SystemServices* const services = new SystemServices;  // used at unload: never destroyed
  return *services;
}

std::u16string SearchPathWithFolder(const std::u16string& folder, const std::u16string& oldValue) {
  if (folder.empty() || folder.find(u':') != std::u16string::npos) return oldValue;
  if (oldValue.empty()) return folder;
  return folder + u':' + oldValue;
}

void InitPlatform(IPlatformServices& platform) {
  platform.SetMainAndLogicThreadId(GetCurrentThreadId(), 0);
  platform.CoInitialize(nullptr);

  const std::u16string moduleFile = ModuleFile(platform, g_hModule);
  const std::u16string folder = moduleFile.empty() ? std::u16string() : Util::FS::GetParentDir(moduleFile.c_str()).str();

  // An old value that cannot be read whole is left as it is rather than lost.
  std::u16string oldPath;
  if (EnvironmentValue(platform, u"PATH", &oldPath)) {
    const std::u16string newPath = SearchPathWithFolder(folder, oldPath);
    if (newPath != oldPath) platform.SetEnvironmentVariableW(u"PATH", newPath.c_str());
  }

  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof(controls);
  controls.dwICC = 0xFF;  // list view, tree view, bar, tab, up-down, progress, hot-key, animate
  platform.InitCommonControlsEx(&controls);

  const std::u16string commonFile = FileInFolder(folder, u"Common.dll");
  void* center = nullptr;
  HRESULT created = platform.CreateObjectFromDllFile(commonFile.c_str(), CLSID_UzoCoreCenter, IID_IUzoCoreCenter,
                                                     &center, nullptr);
  if (FAILED(created) || center == nullptr) {
    LOG_ASSERT(u"CoreCenter创建失败。");
  } else {
    g_spCoreCenter.Attach(static_cast<IUzoCoreCenter*>(center));
  }

  // The configuration file lies beside the library, like the base library.
  std::u16string configFile = FileInFolder(folder, u"RozedEVU.tpc");
  platform.InitPlatform(&configFile[0]);

  platform.InitPlatformFileSystem();
  platform.InitPlatformI18NConfig();
  platform.InitPlatformCoreConfig();
}

void UninitPlatform(IPlatformServices& platform) {
  platform.OnExitCoreCenter();
  platform.OnExitWinMain();
  platform.OnUninitCom();
  if (g_spCoreCenter) {
    g_spCoreCenter->ShutDown();
    g_spCoreCenter.Reset();
  }
  platform.CoUninitialize();
  platform.ClearDeadQueue();
}

BOOL LibraryEntryPoint(HMODULE module, DWORD reason, IPlatformServices& platform) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_hModule = module;
    delete g_pDebugLog;  // none unless attach ran twice without a detach
    g_pDebugLog = new (std::nothrow) CDebugLog();
    IUzoCore* core = nullptr;
    platform.GetPlatformCore(&core);
    if (core == nullptr) {
      InitPlatform(platform);
      g_bOwnPlatform = 1;
    } else {
      core->Release();
    }
  } else if (reason == DLL_PROCESS_DETACH) {
    g_hModule = nullptr;
    if (g_pDebugLog != nullptr) {
      CDebugLog* log = g_pDebugLog;
      g_pDebugLog = nullptr;  // cleared first: no log point reaches a log being destroyed
      delete log;
    }
    if (g_bOwnPlatform == 1) UninitPlatform(platform);
  }
  return TRUE;
}

BOOL DllMain(HMODULE module, DWORD reason, LPVOID reserved) {
  (void)reserved;
  return LibraryEntryPoint(module, reason, SystemPlatformServices());
}
