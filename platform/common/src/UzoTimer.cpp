#include "uzo/UzoTimer.h"

#include <map>
#include <new>
#include <utility>

#include "win32/win32.h"

namespace {

struct Pending {
  IUzoTimerCallback* callback;  // one reference held
  uint32_t id;
};

// The pending timers of one thread, found by their pair and by their thread
// timer in O(log n), so that no call walks the others. Each is a thread timer
// of the win32 layer; its WM_TIMER reaches OnThreadTimer through
// DispatchMessageW.
class Registry {
 public:
  using Pair = std::pair<IUzoTimerCallback*, uint32_t>;

  ~Registry() {
    // The thread is ending: its queue drops the timers; only the references
    // are left to release. The registry is emptied first, so a callback that
    // erases timers while it goes away finds none.
    std::map<UINT_PTR, Pending> left;
    left.swap(byTimer_);
    byPair_.clear();
    for (const auto& entry : left) entry.second.callback->Release();
  }

  // The thread timer of the pair, or 0.
  UINT_PTR TimerOf(IUzoTimerCallback* callback, uint32_t id) const {
    auto it = byPair_.find(Pair(callback, id));
    return it != byPair_.end() ? it->second : 0;
  }
  // Records a new pending pair; false, with nothing recorded, when memory
  // cannot be had.
  bool Add(IUzoTimerCallback* callback, uint32_t id, UINT_PTR timer) {
    try {
      auto placed = byPair_.emplace(Pair(callback, id), timer).first;
      try {
        byTimer_.emplace(timer, Pending{callback, id});
      } catch (const std::bad_alloc&) {
        byPair_.erase(placed);
        return false;
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Takes the pending entry of the thread timer out; false when there is
  // none.
  bool Take(UINT_PTR timer, Pending* out) {
    auto it = byTimer_.find(timer);
    if (it == byTimer_.end()) return false;
    *out = it->second;
    byPair_.erase(Pair(out->callback, out->id));
    byTimer_.erase(it);
    return true;
  }

 private:
  std::map<Pair, UINT_PTR> byPair_;
  std::map<UINT_PTR, Pending> byTimer_;
};

thread_local Registry t_registry;

void OnThreadTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(0, timer);
  // No longer pending before the call: an erase or a new timeout of the
  // same pair from inside the call works on a clean registry.
  Pending p{};
  if (!t_registry.Take(timer, &p)) return;
  p.callback->OnTimer(p.id);
  p.callback->Release();
}

}  // namespace

namespace UzoTimer {

bool SetTimeout(uint32_t intervalMs, IUzoTimerCallback* callback, uint32_t id) {
  if (callback == nullptr) return false;
  const UINT_PTR pending = t_registry.TimerOf(callback, id);
  if (pending != 0) {
    // Setting an existing thread timer restarts it under the same id.
    return SetTimer(0, pending, intervalMs, &OnThreadTimer) == pending;
  }
  UINT_PTR timer = SetTimer(0, 0, intervalMs, &OnThreadTimer);
  if (timer == 0) return false;
  if (!t_registry.Add(callback, id, timer)) {
    KillTimer(0, timer);
    return false;
  }
  callback->AddRef();
  return true;
}

void EraseTimerCallback(IUzoTimerCallback* callback, uint32_t id) {
  const UINT_PTR timer = t_registry.TimerOf(callback, id);
  Pending p{};
  if (timer == 0 || !t_registry.Take(timer, &p)) return;
  KillTimer(0, timer);
  p.callback->Release();
}

}  // namespace UzoTimer
