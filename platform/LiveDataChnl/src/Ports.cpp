// Delivery ports: one message-only window per thread that uses the
// channels. Deliveries wait in the port's bounded inbox; a posted wake
// message, and the drain timer while more is left, run them on the port's
// thread in batches, so targets and sinks run there, from its message queue,
// never from inside the call that started the work.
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

void Manager::State::DropPortLocked(const std::shared_ptr<Port>& port, Garbage* garbage) {
  port->dead = true;
  port->inbox.clear();
  port->broadcasts = 0;
  port->broadcastBytes = 0;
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
  if (port->dead) return false;
  if (delivery.kind == Delivery::kBroadcast) {
    const size_t size = delivery.body->size();
    if (port->broadcasts >= kInboxBroadcastLimit || port->broadcastBytes + size > kInboxBroadcastBytes) {
      ++port->stats.dropped;
      ++port->unreported;
      return false;
    }
    ++port->broadcasts;
    port->broadcastBytes += size;
    if (port->broadcasts > port->stats.mostBroadcasts) port->stats.mostBroadcasts = port->broadcasts;
  }
  const bool wasEmpty = port->inbox.empty();
  port->inbox.push_back(std::move(delivery));
  // Into an inbox that holds something already, the delivery is run by the
  // wake or the drain timer that is there for it.
  if (port->wakePosted || !wasEmpty) return true;
  if (PostMessageW(port->hwnd, kWakeMessage, 0, 0)) {
    port->wakePosted = true;
    return true;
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
    if (it != s.ports.end() && !it->second->dead && IsWindow(it->second->hwnd) &&
        GetPropW(it->second->hwnd, kPortProp) == it->second.get()) {
      return it->second;
    }
  }
  if (!EnsureWindowClass()) return nullptr;
  HWND hwnd = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (hwnd == 0) return nullptr;
  auto port = std::make_shared<Port>();
  port->threadId = tid;
  port->hwnd = hwnd;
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
