/*
 * Keeps the last error code per thread; each thread starts at ERROR_SUCCESS.
 */
#include "win32/win32.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

extern "C" {
DWORD GetLastError(void) { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }
}
