// Platform start-up and shut-down of the base library.
//
// A process has at most one running platform core. A library that finds none
// (Util::Core::GetPlatformCore) starts one: it records the main thread, makes
// the core-centre object from the base library's file by class id, starts the
// core with a configuration file (Util::CoreCenter::InitPlatform) and runs
// the boot steps. Shut-down ends the core (Util::Misc::OnExitCoreCenter or the
// core-centre object's ShutDown, whichever comes first) and runs the remaining
// exit steps; ending the core first writes the log's queued records, waiting
// uzo::kLogFlushWaitMs at most in all, also while another thread is held
// inside a host's log sink (uzo/UzoLog.h). All of these may be called from
// any thread; the platform state is guarded by one lock. None of them logs.
#pragma once

#include "uzo/UzoApi.h"
#include "uzo/UzoData.h"
#include "win32/win32.h"
#include "win32/win32_com.h"

// The running platform core.
struct IUzoCore : IUzoUnknown {
  // The configuration file the core was started with (the empty text when it
  // was started without one).
  virtual const char16_t* GetConfigFile() const = 0;
  // True when that file existed and was read at start.
  virtual bool HasConfig() const = 0;
};

// The core-centre object, made with Util::Com::CreateObjectFromDllFile from
// the base library's file.
struct IUzoCoreCenter : IUzoUnknown {
  // Ends the platform core if it still runs.
  virtual void ShutDown() = 0;
};

// {2289D8B7-C29A-47AE-9A7E-7B784E502B30}
inline constexpr CLSID CLSID_UzoCoreCenter = {
    0x2289D8B7, 0xC29A, 0x47AE, {0x9A, 0x7E, 0x7B, 0x78, 0x4E, 0x50, 0x2B, 0x30}};
// {65A51D9F-1A1F-40D4-932A-43BE5FF86E39}
inline constexpr IID IID_IUzoCoreCenter = {
    0x65A51D9F, 0x1A1F, 0x40D4, {0x93, 0x2A, 0x43, 0xBE, 0x5F, 0xF8, 0x6E, 0x39}};

// The factory that Util::Com::CreateObjectFromDllFile looks up in a library
// file: makes an object of the class and hands out the interface with one
// reference. CLASS_E_CLASSNOTAVAILABLE for a class the file does not make,
// E_NOINTERFACE for an interface the class does not have.
typedef HRESULT (*UzoCreateObjectFunction)(const CLSID* clsid, const IID* iid, void** object);
#define UZO_CREATE_OBJECT_EXPORT "UzoDllCreateObject"
extern "C" UZO_API HRESULT UzoDllCreateObject(const CLSID* clsid, const IID* iid, void** object);

namespace Util {
namespace Core {
// The running core with one reference for the caller, or null when no core
// runs in the process. A null argument is ignored.
UZO_API void GetPlatformCore(IUzoCore** core);
}  // namespace Core

namespace Misc {
UZO_API void SetMainAndLogicThreadId(DWORD mainThreadId, DWORD logicThreadId);
// 0 until set, and again after OnExitWinMain.
UZO_API DWORD GetMainThreadId();
// Ends the platform core if it runs (after the log's flush, see above).
UZO_API void OnExitCoreCenter();
// Forgets the main and logic thread ids.
UZO_API void OnExitWinMain();
// The platform holds no COM objects of its own here: nothing to release.
UZO_API void OnUninitCom();
// The platform queues no work for other threads here: nothing to clear.
UZO_API void ClearDeadQueue();
}  // namespace Misc

namespace Com {
// Makes an object of the class from the library file, without any registry:
// the file is loaded by its full path (the module-name rule "X.dll" ->
// "libX.so" applies; a relative path is refused, so nothing is searched for),
// its factory export is looked up and asked for the class and interface. On
// success *object holds the interface with one reference and the file stays
// loaded for the life of the process (the object's code lives in it); on
// failure *object is null, the file is unloaded again and the result is
// negative: E_POINTER (null object), E_INVALIDARG (null or relative path),
// CLASS_E_NOAGGREGATION (an outer object), the code of ERROR_MOD_NOT_FOUND
// (file missing or not loadable), CLASS_E_CLASSNOTAVAILABLE (no factory, or
// not this class), E_NOINTERFACE (not this interface).
UZO_API HRESULT CreateObjectFromDllFile(const char16_t* file, const CLSID& clsid, const IID& iid,
                                        void** object, IUzoUnknown* outer);
}  // namespace Com

namespace CoreCenter {
// Starts the process's platform core with the configuration file, which is
// read when the path is absolute and the file exists. FALSE, changing
// nothing, when a core already runs.
UZO_API BOOL InitPlatform(LPWSTR configFile);
}  // namespace CoreCenter

namespace Boot {
// The boot steps after the core has started; FALSE when no core runs.
UZO_API BOOL InitPlatformFileSystem();
UZO_API BOOL InitPlatformI18NConfig();
UZO_API BOOL InitPlatformCoreConfig();
}  // namespace Boot
}  // namespace Util
