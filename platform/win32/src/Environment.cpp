// The environment as UTF-16. Values are UTF-8 in the process environment.
// getenv and setenv are not safe against each other in glibc; every access
// made through this layer takes one lock, so callers of this layer never
// race one another.
#include <cerrno>
#include <cstdlib>
#include "Internal.h"
#include "win32/ThreadSafety.h"

namespace {
// Guards the process environment itself, which is no field of ours.
vornic::Mutex g_environmentLock;
}

namespace win32 {
namespace detail {
bool ReadEnvironment(const char* name, std::string* value) {
  vornic::MutexLock hold(g_environmentLock);
  const char* raw = getenv(name);
  if (raw == nullptr) return false;
  *value = raw;
  return true;
}
}  // namespace detail
}  // namespace win32

extern "C" {

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = win32::ToUtf8(name);
  std::string raw;
  if (!win32::detail::ReadEnvironment(key.c_str(), &raw)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::u16string value = win32::FromUtf8(raw.c_str(), raw.size());
  if (value.empty()) {
    // A set but empty variable reads as 0 characters; the cleared error tells
    // it apart from a missing one.
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    SetLastError(ERROR_SUCCESS);
    return 0;
  }
  return win32::detail::CopyIfFits(value, buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string key = win32::ToUtf8(name);
  std::string text = value == nullptr ? std::string() : win32::ToUtf8(value);
  int rc;
  int error = 0;
  {
    vornic::MutexLock hold(g_environmentLock);
    rc = value == nullptr ? unsetenv(key.c_str()) : setenv(key.c_str(), text.c_str(), 1);
    if (rc != 0) error = errno;
  }
  if (rc != 0) {
    SetLastError(error == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
