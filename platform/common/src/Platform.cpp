// Platform start-up and shut-down: one platform core per process, started by
// Util::CoreCenter::InitPlatform and ended by Util::Misc::OnExitCoreCenter or
// the core-centre object's ShutDown.
#include "uzo/Platform.h"

#include <sys/stat.h>

#include <fstream>
#include <new>
#include <string>

#include "RefCounted.h"
#include "uzo/UzoLog.h"
#include "win32/ThreadSafety.h"

#ifndef HRESULT_FROM_WIN32
#define HRESULT_FROM_WIN32(code) ((HRESULT)(0x80070000u | ((code) & 0xFFFFu)))
#endif

namespace {

using uzo::detail::RefCounted;

// A configuration file larger than this is not a platform configuration.
constexpr off_t kMaxConfigBytes = 1 << 20;

class PlatformCore final : public RefCounted<IUzoCore> {
 public:
  PlatformCore(std::u16string configFile, bool hasConfig)
      : configFile_(std::move(configFile)), hasConfig_(hasConfig) {}
  const char16_t* GetConfigFile() const override { return configFile_.c_str(); }
  bool HasConfig() const override { return hasConfig_; }

 private:
  const std::u16string configFile_;
  const bool hasConfig_;
};

// Never destroyed: libraries that started the platform end it from their own
// unload, which may come after this library's static objects are gone.
struct PlatformState {
  vornic::Mutex lock;
  IUzoCore* core VORNIC_GUARDED_BY(lock) = nullptr;  // one reference held while the core runs
  DWORD mainThreadId VORNIC_GUARDED_BY(lock) = 0;
  DWORD logicThreadId VORNIC_GUARDED_BY(lock) = 0;
};

PlatformState& State() {
  static PlatformState* const state = new PlatformState;
  return *state;
}

// Ends the core; when one ran, the log's queued records are written first,
// within the log's bound, so that a host's last records are in the file.
// The bound holds for the log's lock too: a host's sink held on another
// thread never keeps the shut-down, run at exit by a library's unload, from
// ending.
void EndCore() {
  IUzoCore* core;
  {
    vornic::MutexLock hold(State().lock);
    core = State().core;
    State().core = nullptr;
  }
  if (core == nullptr) return;
  UzoLog_Flush(uzo::kLogFlushWaitMs);
  core->Release();
}

bool CoreRuns() {
  vornic::MutexLock hold(State().lock);
  return State().core != nullptr;
}

// True when the file is a regular file of sensible size that reads whole.
bool ReadConfig(const std::u16string& path) {
  if (path.empty() || (path[0] != u'/' && path[0] != u'\\')) return false;
  std::string file = win32::ToNativePath(path.c_str());
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxConfigBytes) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string content(static_cast<size_t>(st.st_size), '\0');
  in.read(&content[0], static_cast<std::streamsize>(content.size()));
  return static_cast<size_t>(in.gcount()) == content.size();
}

class CoreCenterObject final : public RefCounted<IUzoCoreCenter> {
 public:
  void ShutDown() override { EndCore(); }
};

}  // namespace

extern "C" HRESULT UzoDllCreateObject(const CLSID* clsid, const IID* iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid == nullptr || iid == nullptr) return E_INVALIDARG;
  if (*clsid != CLSID_UzoCoreCenter) return CLASS_E_CLASSNOTAVAILABLE;
  if (*iid != IID_IUzoCoreCenter) return E_NOINTERFACE;
  IUzoCoreCenter* center = new (std::nothrow) CoreCenterObject();
  if (center == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  *object = center;
  return S_OK;
}

namespace Util {

namespace Core {
void GetPlatformCore(IUzoCore** core) {
  if (core == nullptr) return;
  vornic::MutexLock hold(State().lock);
  *core = State().core;
  if (*core != nullptr) (*core)->AddRef();
}
}  // namespace Core

namespace Misc {
void SetMainAndLogicThreadId(DWORD mainThreadId, DWORD logicThreadId) {
  vornic::MutexLock hold(State().lock);
  State().mainThreadId = mainThreadId;
  State().logicThreadId = logicThreadId;
}

DWORD GetMainThreadId() {
  vornic::MutexLock hold(State().lock);
  return State().mainThreadId;
}

void OnExitCoreCenter() { EndCore(); }

void OnExitWinMain() { SetMainAndLogicThreadId(0, 0); }

void OnUninitCom() {}

void ClearDeadQueue() {}
}  // namespace Misc

namespace Com {
HRESULT CreateObjectFromDllFile(const char16_t* file, const CLSID& clsid, const IID& iid, void** object,
                                IUzoUnknown* outer) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (file == nullptr || (file[0] != u'/' && file[0] != u'\\')) return E_INVALIDARG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  HMODULE module = LoadLibraryW(file);
  if (module == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto create = reinterpret_cast<UzoCreateObjectFunction>(GetProcAddress(module, UZO_CREATE_OBJECT_EXPORT));
  HRESULT result = create != nullptr ? create(&clsid, &iid, object) : CLASS_E_CLASSNOTAVAILABLE;
  if (SUCCEEDED(result) && *object == nullptr) result = E_NOINTERFACE;
  if (FAILED(result)) {
    *object = nullptr;
    FreeLibrary(module);
  }
  return result;
}
}  // namespace Com

namespace CoreCenter {
BOOL InitPlatform(LPWSTR configFile) {
  std::u16string path = configFile != nullptr ? configFile : u"";
  if (CoreRuns()) return FALSE;
  // Read outside the lock: the file may be slow to read.
  bool hasConfig = ReadConfig(path);
  IUzoCore* core = new (std::nothrow) PlatformCore(path, hasConfig);
  if (core == nullptr) return FALSE;
  vornic::MutexLock hold(State().lock);
  if (State().core != nullptr) {  // another thread started one meanwhile
    core->Release();
    return FALSE;
  }
  State().core = core;
  return TRUE;
}
}  // namespace CoreCenter

namespace Boot {
BOOL InitPlatformFileSystem() { return CoreRuns() ? TRUE : FALSE; }
BOOL InitPlatformI18NConfig() { return CoreRuns() ? TRUE : FALSE; }
BOOL InitPlatformCoreConfig() { return CoreRuns() ? TRUE : FALSE; }
}  // namespace Boot

}  // namespace Util
