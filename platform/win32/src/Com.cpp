// COM start-up counts and the common-controls switch.
#include <atomic>

#include "win32/win32_com.h"

namespace {
// Counts CoInitialize calls per thread, returning S_OK for the first and S_FALSE afterwards, and
// ORs each requested common-control class set into one process-wide mask.
thread_local unsigned t_comInitCount = 0;
std::atomic<DWORD> g_commonControlClasses{0};
}  // namespace

extern "C" {

HRESULT CoInitialize(LPVOID reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  return t_comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void) {
  // Extra calls stop at zero, so the count never wraps and the next CoInitialize returns S_OK
  // again.
  if (t_comInitCount > 0) --t_comInitCount;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_commonControlClasses.fetch_or(init->dwICC);
  return TRUE;
}

}  // extern "C"
