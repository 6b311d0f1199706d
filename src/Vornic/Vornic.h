// What the library does when it is attached to a process and detached from
// it: keep its module handle, create and destroy the debug log, and, when no
// platform core of the base library runs in the process yet, start the
// platform itself and end it again at detach.
//
// Everything outside the library that start-up and shut-down call goes
// through IPlatformServices, so that the steps and their order can be
// checked against a recording stand-in; the library itself always uses
// SystemPlatformServices().
//
// Attach and detach run on the thread that loads or unloads the library,
// under the loader's lock; that thread becomes the platform's main thread.
#pragma once

#include <string>

#include "uzo/Platform.h"
#include "uzo/UzoComPtr.h"
#include "win32/win32.h"
#include "win32/win32_com.h"

#ifndef DLL_PROCESS_DETACH
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#endif

// 1 when this library started the platform at attach; 0 otherwise.
extern int g_bOwnPlatform;
// The core-centre object made at platform start-up; empty at load.
extern CUzoComPtr<IUzoCoreCenter> g_spCoreCenter;

// The services of the system and of the base library that start-up and
// shut-down call, with their meanings there.
class IPlatformServices {
 public:
  virtual ~IPlatformServices() = default;
  virtual void GetPlatformCore(IUzoCore** core) = 0;
  virtual void SetMainAndLogicThreadId(DWORD mainThreadId, DWORD logicThreadId) = 0;
  virtual HRESULT CoInitialize(LPVOID reserved) = 0;
  virtual DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) = 0;
  virtual DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) = 0;
  virtual BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) = 0;
  virtual BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) = 0;
  virtual HRESULT CreateObjectFromDllFile(const char16_t* file, const CLSID& clsid, const IID& iid,
                                          void** object, IUzoUnknown* outer) = 0;
  // Util::CoreCenter::InitPlatform
  virtual BOOL InitPlatform(LPWSTR configFile) = 0;
  virtual BOOL InitPlatformFileSystem() = 0;
  virtual BOOL InitPlatformI18NConfig() = 0;
  virtual BOOL InitPlatformCoreConfig() = 0;
  virtual void OnExitCoreCenter() = 0;
  virtual void OnExitWinMain() = 0;
  virtual void OnUninitCom() = 0;
  virtual void CoUninitialize() = 0;
  virtual void ClearDeadQueue() = 0;
};

// The real services.
IPlatformServices& SystemPlatformServices();

// The entry of the library: attach on DLL_PROCESS_ATTACH, detach on
// DLL_PROCESS_DETACH, nothing for the thread reasons. Always TRUE.
BOOL LibraryEntryPoint(HMODULE module, DWORD reason, IPlatformServices& platform);
// LibraryEntryPoint with the real services.
BOOL DllMain(HMODULE module, DWORD reason, LPVOID reserved);

// Platform start-up, in this order: main thread id; COM; the library's folder
// put in front of PATH; common controls; the core-centre object made from
// "Common.dll" in the library's folder (a failure is logged as an assertion
// and start-up goes on); the core started with "RozedEVU.tpc" in the
// library's folder; the three boot steps.
void InitPlatform(IPlatformServices& platform = SystemPlatformServices());
// Platform shut-down, in this order: the three exit steps; the core-centre
// object shut down and released, when there is one; COM; the dead queue.
void UninitPlatform(IPlatformServices& platform = SystemPlatformServices());

// The search path with the folder in front, in Linux form: "folder:old", or
// the folder alone when the old value is empty. A folder that PATH cannot
// hold (empty, or containing the separator ':') leaves the old value as it is.
std::u16string SearchPathWithFolder(const std::u16string& folder, const std::u16string& oldValue);
