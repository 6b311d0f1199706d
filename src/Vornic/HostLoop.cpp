#include "vornic/HostLoop.h"

#include "win32/win32_window.h"

namespace {

// One call runs at most this many queue items, and begins no further item
// once this long has passed on the queue's clock since it began.
constexpr int kMaxPerCall = 1000;
constexpr ULONGLONG kCallBudgetMs = 4;

}  // namespace

int GLGetQueueEventFd(void) { return Win32GetQueueEventFd(); }

int GLRunQueue(void) {
  const ULONGLONG begin = Win32GetQueueClock();
  int ran = 0;
  MSG msg;
  while (ran < kMaxPerCall && (ran == 0 || Win32GetQueueClock() - begin < kCallBudgetMs) &&
         PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return -1;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++ran;
  }
  return ran;
}
