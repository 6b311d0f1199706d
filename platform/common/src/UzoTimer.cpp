#include "uzo/UzoTimer.h"

#include <algorithm>
#include <new>
#include <vector>

#include "win32/win32.h"

namespace {

struct Pending {
  IUzoTimerCallback* callback;  // one reference held
  uint32_t id;
  UINT_PTR timer;  // the thread timer of the win32 layer
};

// The pending timers of one thread. Each is a thread timer of the win32
// layer; its WM_TIMER reaches OnThreadTimer through DispatchMessageW.
class Registry {
 public:
  ~Registry() {
    // The thread is ending: its queue drops the timers; only the references
    // are left to release. The list is emptied first, so a callback that
    // erases timers while it goes away finds none.
    std::vector<Pending> left;
    left.swap(pending_);
    for (const Pending& p : left) p.callback->Release();
  }

  std::vector<Pending>::iterator FindPair(IUzoTimerCallback* callback, uint32_t id) {
    return std::find_if(pending_.begin(), pending_.end(),
                        [&](const Pending& p) { return p.callback == callback && p.id == id; });
  }
  std::vector<Pending>::iterator FindTimer(UINT_PTR timer) {
    return std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.timer == timer; });
  }
  std::vector<Pending>& pending() { return pending_; }

 private:
  std::vector<Pending> pending_;
};

thread_local Registry t_registry;

void OnThreadTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(0, timer);
  auto it = t_registry.FindTimer(timer);
  if (it == t_registry.pending().end()) return;
  Pending p = *it;
  // No longer pending before the call: an erase or a new timeout of the
  // same pair from inside the call works on a clean list.
  t_registry.pending().erase(it);
  p.callback->OnTimer(p.id);
  p.callback->Release();
}

}  // namespace

namespace UzoTimer {

bool SetTimeout(uint32_t intervalMs, IUzoTimerCallback* callback, uint32_t id) {
  if (callback == nullptr) return false;
  auto it = t_registry.FindPair(callback, id);
  if (it != t_registry.pending().end()) {
    // Setting an existing thread timer restarts it under the same id.
    return SetTimer(0, it->timer, intervalMs, &OnThreadTimer) == it->timer;
  }
  try {
    t_registry.pending().reserve(t_registry.pending().size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  UINT_PTR timer = SetTimer(0, 0, intervalMs, &OnThreadTimer);
  if (timer == 0) return false;
  callback->AddRef();
  t_registry.pending().push_back(Pending{callback, id, timer});
  return true;
}

void EraseTimerCallback(IUzoTimerCallback* callback, uint32_t id) {
  auto it = t_registry.FindPair(callback, id);
  if (it == t_registry.pending().end()) return;
  Pending p = *it;
  t_registry.pending().erase(it);
  KillTimer(0, p.timer);
  p.callback->Release();
}

}  // namespace UzoTimer
