// Delivery ports: one message-only window per thread that uses the
// channels. Deliveries wait in the port's inbox, answers apart from the
// bounded broadcasts (whose counts are kept here, and only here); a posted
// wake message, and the drain timer while broadcasts are left, run them on
// the port's thread in batches, answers first, so targets and sinks run
// there, from its message queue, never from inside the call that started
// the work.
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
  if (delivery.IsAnswer()) {
    answers_.push_back(std::move(delivery));
    return true;
  }
  const size_t size = delivery.body ? delivery.body->size() : 0;
  if (broadcasts_.size() >= kInboxBroadcastLimit || bytes_ + size > kInboxBroadcastBytes) {
    ++stats_.dropped;
    ++unreported_;
    return false;
  }
  bytes_ += size;
  broadcasts_.push_back(std::move(delivery));
  if (broadcasts_.size() > stats_.mostBroadcasts) stats_.mostBroadcasts = broadcasts_.size();
  return true;
}

bool Inbox::Take(Delivery* out, bool broadcasts) {
  if (!answers_.empty()) {
    *out = std::move(answers_.front());
    answers_.pop_front();
    return true;
  }
  if (!broadcasts || broadcasts_.empty()) return false;
  *out = std::move(broadcasts_.front());
  broadcasts_.pop_front();
  bytes_ -= out->body ? out->body->size() : 0;
  return true;
}

void Inbox::DropBroadcasts() {
  broadcasts_.clear();
  bytes_ = 0;
}

void Inbox::Clear() {
  answers_.clear();
  DropBroadcasts();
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
    auto next = std::next(it);
    if (it->second.port == port) garbage->push_back(ErasePendingLocked(it).target);
    it = next;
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

Port::Wake Port::PostWake() {
  if (PostMessageW(hwnd, kWakeMessage, 0, 0)) {
    wakePosted = true;
    wakeMissed = false;
    return Wake::kPosted;
  }
  if (IsWindow(hwnd)) {
    wakeMissed = true;
    return Wake::kOwed;
  }
  return Wake::kGone;
}

bool Manager::State::QueueLocked(const std::shared_ptr<Port>& port, Delivery delivery, Garbage* garbage) {
  {
    vornic::MutexLock hold(port->lock);
    if (port->dead) return false;
    const bool wasEmpty = port->inbox.empty();
    const bool answer = delivery.IsAnswer();
    if (!port->inbox.Add(std::move(delivery))) return false;
    // An answer never waits for the drain timer (nor for a timer's turn
    // behind posted work). A broadcast into an inbox that holds something
    // already is run by the wake or the drain timer that is there for it,
    // unless the wake was owed; while the drain timer is armed, it runs the
    // next one too (it paces a run of broadcasts, Manager::OnWake).
    if (port->wakePosted || (!answer && ((!wasEmpty && !port->wakeMissed) || port->drainArmed))) return true;
    // An owed wake leaves the delivery queued: a later delivery, or the
    // time-out timer of the request it answers, runs it.
    if (port->PostWake() != Port::Wake::kGone) return true;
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
