// Debugger output: to a hook with each call's text unchanged, else to
// standard error, one line per call. Calls are serialised by one recursive lock that is held
// while the hook runs: once Win32SetDebugOutputHook returns, the previous
// hook is neither running nor called again (unless the call was made from
// inside that hook), so its context may be freed. A hook may itself write
// debugger output or replace the hook.
#include <unistd.h>

#include <cerrno>
#include "win32/ThreadSafety.h"
#include "win32/win32.h"

namespace {

vornic::RecursiveMutex g_outputLock;
Win32DebugOutputHook g_hook VORNIC_GUARDED_BY(g_outputLock) = nullptr;
void* g_context VORNIC_GUARDED_BY(g_outputLock) = nullptr;

void Emit(const std::string& utf8) {
  vornic::RecursiveMutexLock hold(g_outputLock);
  if (g_hook != nullptr) {
    g_hook(utf8.c_str(), g_context);
    return;
  }
  // A debugger shows each call as an entry of its own; on standard error
  // each call ends with a line break (added when its text has none), so
  // entries never run together.
  const std::string entry = !utf8.empty() && utf8.back() == '\n' ? utf8 : utf8 + '\n';
  const char* data = entry.data();
  size_t left = entry.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" {

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  Emit(win32::ToUtf8(text));
}

// Narrow text is taken as UTF-8; invalid bytes become U+FFFD so that the hook
// always receives well-formed UTF-8.
void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  std::u16string wide = win32::FromUtf8(text);
  Emit(win32::ToUtf8(wide.data(), wide.size()));
}

void Win32SetDebugOutputHook(Win32DebugOutputHook hook, void* context) {
  vornic::RecursiveMutexLock hold(g_outputLock);
  g_hook = hook;
  g_context = hook != nullptr ? context : nullptr;
}

}  // extern "C"
