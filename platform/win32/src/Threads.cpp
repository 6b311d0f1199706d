// Thread and process ids are the kernel's (gettid, getpid), so they match
// what system tools and log lines of other libraries show. A critical
// section owns a recursive mutex from InitializeCriticalSection until
// DeleteCriticalSection. Both ids are read from the kernel once and then
// remembered (a forked child forgets them), as they are asked for on every
// message between processes.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "win32/win32.h"

namespace {

std::recursive_mutex* Lock(CRITICAL_SECTION* cs) { return static_cast<std::recursive_mutex*>(cs->impl); }

std::atomic<DWORD> g_processId{0};
thread_local DWORD t_threadId = 0;

// In a forked child, whose only thread is the one that forked.
void ForgetIds() {
  g_processId.store(0, std::memory_order_relaxed);
  t_threadId = 0;
}

void ForgetIdsOnFork() {
  static const int registered = pthread_atfork(nullptr, nullptr, &ForgetIds);
  (void)registered;
}

}  // namespace

extern "C" {

DWORD GetCurrentThreadId(void) {
  if (t_threadId == 0) {
    ForgetIdsOnFork();
    t_threadId = static_cast<DWORD>(gettid());
  }
  return t_threadId;
}

DWORD GetCurrentProcessId(void) {
  DWORD id = g_processId.load(std::memory_order_relaxed);
  if (id == 0) {
    ForgetIdsOnFork();
    id = static_cast<DWORD>(getpid());
    g_processId.store(id, std::memory_order_relaxed);
  }
  return id;
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  if (cs == nullptr) return;
  cs->impl = new std::recursive_mutex();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (cs == nullptr) return;
  delete Lock(cs);
  cs->impl = nullptr;
}

// These two are the lock the annotations describe; the analysis cannot see
// that the std::recursive_mutex behind cs is cs itself, so it is told to
// take their declarations (win32.h) as the truth instead of their bodies.
void EnterCriticalSection(CRITICAL_SECTION* cs) VORNIC_NO_THREAD_SAFETY_ANALYSIS { Lock(cs)->lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* cs) VORNIC_NO_THREAD_SAFETY_ANALYSIS { Lock(cs)->unlock(); }

}  // extern "C"
