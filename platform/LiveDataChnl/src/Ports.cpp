// Delivery ports: one message-only window per thread that uses the
// channels. Deliveries wait in the port's bounded inbox (whose counts are
// kept here, and only here); a posted wake message, and the drain timer
// while more is left, run them on the port's thread in batches, so targets
// and sinks run there, from its message queue, never from inside the call
// that started the work.
#include <utility>

#include "ManagerState.h"

namespace livedatachnl {

namespace {

constexpr char16_t kWindowClass[] = u"LiveDataChnlPortWnd";

LRESULT CALLBACK PortWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWakeMessage) {
    Manager::Get().OnWake(hwnd, false);
    return 0;
  }
  if (message == WM_TIMER) {
    Manager::Get().OnTimer(hwnd, wParam);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool EnsureWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &PortWindowProc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

bool Inbox::Add(Delivery delivery) {
  if (delivery.kind == Delivery::kBroadcast) {
    const size_t size = delivery.Unread();
    if (broadcasts_ >= kInboxBroadcastLimit || bytes_ + size > kInboxBroadcastBytes) {
      ++stats_.dropped;
      ++unreported_;
      return false;
    }
    ++broadcasts_;
    bytes_ += size;
    if (broadcasts_ > stats_.mostBroadcasts) stats_.mostBroadcasts = broadcasts_;
  }
  items_.push_back(std::move(delivery));
  return true;
}

bool Inbox::Take(Delivery* out) {
  if (items_.empty()) return false;
  *out = std::move(items_.front());
  items_.pop_front();
  out->generation = generation_;
  return true;
}

void Inbox::Return(Delivery taken, size_t handledTo) {
  if (taken.kind != Delivery::kBroadcast) return;
  if (taken.generation != generation_ || handledTo >= taken.body->size() || handledTo <= taken.from) {
    // Dropped meanwhile, handled whole, or no progress reported (which is
    // taken as handled whole, so that no sink is called again without end).
    Release(taken);
    return;
  }
  bytes_ -= handledTo - taken.from;
  taken.from = handledTo;
  items_.push_front(std::move(taken));
}

void Inbox::Release(const Delivery& d) {
  if (d.kind != Delivery::kBroadcast) return;
  --broadcasts_;
  bytes_ -= d.Unread();
}

void Inbox::DropBroadcasts() {
  ++generation_;
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->kind == Delivery::kBroadcast) {
      Release(*it);
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
}

void Inbox::Clear() {
  ++generation_;
  for (const Delivery& d : items_) Release(d);
  items_.clear();
}

uint64_t Inbox::TakeUnreported() {
  const uint64_t n = unreported_;
  unreported_ = 0;
  return n;
}

void Manager::State::DropPortLocked(const std::shared_ptr<Port>& port, Garbage* garbage) {
  {
    vornic::MutexLock hold(port->lock);
    port->dead = true;
    port->inbox.Clear();
  }
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->second.port == port) {
      garbage->push_back(std::move(it->second.target));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = delayed.begin(); it != delayed.end();) {
    it = it->second.port == port ? delayed.erase(it) : std::next(it);
  }
  for (ChannelState& c : channels) {
    for (auto it = c.sinks.begin(); it != c.sinks.end();) {
      it = it->port == port ? c.sinks.erase(it) : std::next(it);
    }
  }
  auto it = ports.find(port->threadId);
  if (it != ports.end() && it->second == port) ports.erase(it);
}

bool Manager::State::QueueLocked(const std::shared_ptr<Port>& port, Delivery delivery, Garbage* garbage) {
  {
    vornic::MutexLock hold(port->lock);
    if (port->dead) return false;
    const bool wasEmpty = port->inbox.empty();
    if (!port->inbox.Add(std::move(delivery))) return false;
    // Into an inbox that holds something already, the delivery is run by the
    // wake or the drain timer that is there for it.
    if (port->wakePosted || !wasEmpty) return true;
    if (PostMessageW(port->hwnd, kWakeMessage, 0, 0)) {
      port->wakePosted = true;
      return true;
    }
  }
  DropPortLocked(port, garbage);
  return false;
}

// The calling thread's port, with its window created on first use.
std::shared_ptr<Port> CurrentPort(Manager::State& s) {
  DWORD tid = GetCurrentThreadId();
  {
    vornic::MutexLock guard(s.lock);
    auto it = s.ports.find(tid);
    if (it != s.ports.end() && IsWindow(it->second->hwnd) && GetPropW(it->second->hwnd, kPortProp) == it->second.get()) {
      vornic::MutexLock hold(it->second->lock);
      if (!it->second->dead) return it->second;
    }
  }
  if (!EnsureWindowClass()) return nullptr;
  HWND hwnd = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (hwnd == 0) return nullptr;
  auto port = std::make_shared<Port>(tid, hwnd);
  SetPropW(hwnd, kPortProp, port.get());
  Garbage garbage;
  vornic::MutexLock guard(s.lock);
  auto it = s.ports.find(tid);
  // A port of an ended thread whose id came back: what it held is lost.
  if (it != s.ports.end()) s.DropPortLocked(it->second, &garbage);
  s.ports[tid] = port;
  return port;
}

}  // namespace livedatachnl
