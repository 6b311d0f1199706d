// Delivery ports: one message-only window per thread that uses the
// channels. Deliveries wait in the port's inbox; one posted wake message
// drains them on the port's thread, so targets and sinks run there, from its
// message queue, never from inside the call that started the work.
#include <utility>

#include "ManagerState.h"

namespace livedatachnl {

namespace {

constexpr char16_t kWindowClass[] = u"LiveDataChnlPortWnd";

LRESULT CALLBACK PortWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWakeMessage) {
    Manager::Get().OnWake(hwnd);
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

void Manager::State::QueueLocked(const std::shared_ptr<Port>& port, Delivery delivery, Garbage* garbage) {
  if (port->dead) return;
  port->inbox.push_back(std::move(delivery));
  if (port->wakePosted) return;
  if (PostMessageW(port->hwnd, kWakeMessage, 0, 0)) {
    port->wakePosted = true;
  } else {
    DropPortLocked(port, garbage);
  }
}

// The calling thread's port, with its window created on first use.
std::shared_ptr<Port> CurrentPort(Manager::State& s) {
  DWORD tid = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> guard(s.lock);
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
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.ports.find(tid);
  // A port of an ended thread whose id came back: what it held is lost.
  if (it != s.ports.end()) s.DropPortLocked(it->second, &garbage);
  s.ports[tid] = port;
  return port;
}

}  // namespace livedatachnl
