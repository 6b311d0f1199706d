// Thread and process ids are the kernel's (gettid, getpid), so they match
// what system tools and log lines of other libraries show. A critical
// section owns a recursive mutex from InitializeCriticalSection until
// DeleteCriticalSection.
#include <sys/types.h>
#include <unistd.h>

#include <mutex>

#include "win32/win32.h"

namespace {
std::recursive_mutex* Lock(CRITICAL_SECTION* cs) { return static_cast<std::recursive_mutex*>(cs->impl); }
}  // namespace

extern "C" {

DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(gettid()); }

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  if (cs == nullptr) return;
  cs->impl = new std::recursive_mutex();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (cs == nullptr) return;
  delete Lock(cs);
  cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { Lock(cs)->lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { Lock(cs)->unlock(); }

}  // extern "C"
