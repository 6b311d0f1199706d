#include "vornic/HostLoop.h"

#include "win32/win32_window.h"

int GLGetQueueEventFd(void) { return Win32GetQueueEventFd(); }

int GLRunQueue(void) {
  constexpr int kMaxPerCall = 1000;
  int ran = 0;
  MSG msg;
  while (ran < kMaxPerCall && PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return -1;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++ran;
  }
  return ran;
}
