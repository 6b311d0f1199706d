#include "Manager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "Log.h"
#include "livedatachnl/FrameConnection.h"

namespace livedatachnl {

namespace {

constexpr UINT kWakeMessage = WM_USER + 0x4C;
constexpr char16_t kWindowClass[] = u"LiveDataChnlPortWnd";
constexpr char16_t kPortProp[] = u"LiveDataChnlPort";
// A server that neither accepts nor refuses within this time (real time:
// sockets do not follow the queue's virtual clock) counts as unreachable.
constexpr int kConnectTimeoutMs = 5000;

// Each request has two possible timers on its thread's window.
uintptr_t TimeoutTimerId(uint32_t sequence) { return static_cast<uintptr_t>(sequence) * 2; }
uintptr_t DelayTimerId(uint32_t sequence) { return static_cast<uintptr_t>(sequence) * 2 + 1; }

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

std::string EndpointText(const Endpoint& e) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = e.address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return std::string(text) + ":" + std::to_string(e.port);
}

enum class Transport { kInProcess, kTcp };

struct Delivery {
  enum Kind { kReply, kTimeOut, kBroadcast } kind;
  uint8_t channel = 0;
  uint32_t sequence = 0;      // kReply, kTimeOut
  uint64_t registration = 0;  // kBroadcast
  uint16_t command = 0;
  uint8_t subCommand = 0;
  std::shared_ptr<const std::string> body;
};

// The message queue of one thread: deliveries wait in the inbox and one
// posted wake message drains them on that thread.
struct Port {
  DWORD threadId = 0;
  HWND hwnd = 0;
  bool dead = false;
  bool wakePosted = false;
  std::vector<Delivery> inbox;
};

struct Pending {
  uint8_t channel = 0;
  uint16_t command = 0;
  uint8_t subCommand = 0;
  Transport transport = Transport::kInProcess;
  uint64_t connection = 0;  // TCP: the connection that carries it, 0 before one took it
  std::shared_ptr<Port> port;
  std::unique_ptr<PendingTarget> target;
};

// An in-process reply that the responder asked to hold back.
struct Delayed {
  std::shared_ptr<Port> port;
  std::string body;
  std::vector<Broadcast> broadcasts;
};

struct SinkRegistration {
  uint64_t id = 0;
  uint16_t command = 0;
  uint8_t subCommand = 0;
  void* sink = nullptr;
  BroadcastInvoker invoke = nullptr;
  std::shared_ptr<Port> port;
};

struct ChannelState {
  std::vector<Endpoint> servers;
  std::set<std::pair<uint16_t, uint8_t>> commands;
  std::vector<SinkRegistration> sinks;
  std::string outgoing;         // encoded requests the I/O thread has not taken yet
  bool closeRequested = false;  // the I/O thread closes the connection
  bool connected = false;
  Endpoint connectedTo;
};

// The I/O thread's side of one channel's connection.
struct Connection {
  uint64_t id = 0;  // 0: none
  std::vector<Endpoint> servers;
  size_t next = 0;  // the server to try after the current one
  Endpoint current;
  int connectingFd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::unique_ptr<FrameConnection> stream;  // once connected
  std::string waiting;                      // bytes queued while connecting
};

// Targets to destroy once the lock is released.
using Garbage = std::vector<std::unique_ptr<PendingTarget>>;

}  // namespace

bool ParseEndpoint(const char* dottedAddress, uint16_t port, Endpoint* out) {
  in_addr a{};
  if (dottedAddress == nullptr || port == 0 || inet_pton(AF_INET, dottedAddress, &a) != 1) return false;
  out->address = a.s_addr;
  out->port = port;
  return true;
}

struct Manager::State {
  std::mutex lock;
  // Held shared while a Send runs (and the responder with it), exclusively
  // while the responder is replaced.
  std::shared_mutex responderLock;
  IResponder* responder = nullptr;  // under both locks to change

  // Everything below is under lock.
  std::map<DWORD, std::shared_ptr<Port>> ports;
  std::map<uint32_t, Pending> pending;
  std::map<uint32_t, Delayed> delayed;
  uint32_t lastSequence = 0;
  uint64_t lastRegistration = 0;
  uint64_t lastConnection = 0;
  ChannelState channels[kMaxChannel + 1];
  std::thread io;
  int wakeFd = -1;
  bool started = false;  // the I/O thread runs

  // I/O thread only.
  Connection connections[kMaxChannel + 1];

  uint32_t NewSequenceLocked() {
    do {
      ++lastSequence;
    } while (lastSequence == 0 || pending.count(lastSequence) != 0 || delayed.count(lastSequence) != 0);
    return lastSequence;
  }

  void DropPortLocked(const std::shared_ptr<Port>& port, Garbage* garbage) {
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

  // Queues a delivery for the port's thread. A port whose window is gone
  // (its thread ended) is dropped with everything addressed to it.
  void QueueLocked(const std::shared_ptr<Port>& port, Delivery delivery, Garbage* garbage) {
    if (port->dead) return;
    port->inbox.push_back(std::move(delivery));
    if (port->wakePosted) return;
    if (PostMessageW(port->hwnd, kWakeMessage, 0, 0)) {
      port->wakePosted = true;
    } else {
      DropPortLocked(port, garbage);
    }
  }

  // Times out every request in flight that the predicate selects.
  template <class Predicate>
  void TimeOutAllLocked(Predicate selects, Garbage* garbage) {
    std::vector<uint32_t> chosen;
    for (auto& [sequence, p] : pending) {
      if (selects(p)) chosen.push_back(sequence);
    }
    for (uint32_t sequence : chosen) TimeOutLocked(sequence, garbage);
  }

  void TimeOutLocked(uint32_t sequence, Garbage* garbage) {
    auto it = pending.find(sequence);
    if (it == pending.end()) return;
    Delivery d{Delivery::kTimeOut};
    d.sequence = sequence;
    std::shared_ptr<Port> port = it->second.port;
    QueueLocked(port, std::move(d), garbage);
  }

  int BroadcastLocked(uint8_t channel, uint16_t command, uint8_t subCommand,
                      const std::shared_ptr<const std::string>& body, Garbage* garbage) {
    ChannelState& c = channels[channel];
    if (body->size() > kMaxFrameBody || c.commands.count({command, subCommand}) == 0) return 0;
    std::vector<std::pair<std::shared_ptr<Port>, uint64_t>> targets;
    for (const SinkRegistration& r : c.sinks) {
      if (r.command == command) targets.emplace_back(r.port, r.id);
    }
    for (auto& [port, id] : targets) {
      Delivery d{Delivery::kBroadcast};
      d.channel = channel;
      d.registration = id;
      d.command = command;
      d.subCommand = subCommand;
      d.body = body;
      QueueLocked(port, std::move(d), garbage);
    }
    return static_cast<int>(targets.size());
  }

  void BroadcastAllLocked(std::vector<livedatachnl::Broadcast>* broadcasts, Garbage* garbage) {
    for (livedatachnl::Broadcast& b : *broadcasts) {
      if (b.channel > kMaxChannel) continue;
      BroadcastLocked(b.channel, b.command, b.subCommand, std::make_shared<const std::string>(std::move(b.body)),
                      garbage);
    }
  }

  // The servers a new connection of the channel tries, in order.
  std::vector<Endpoint> ServersLocked(uint8_t channel) {
    if (!channels[channel].servers.empty() || channel != kProxyChannel) return channels[channel].servers;
    std::vector<Endpoint> out;
    char16_t value[64] = {};
    DWORD n = GetEnvironmentVariableW(kProxyServerVariable, value, 64);
    if (n == 0 || n >= 64) return out;
    std::string text = win32::ToUtf8(value);
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return out;
    char* end = nullptr;
    unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
    Endpoint e;
    if (end != nullptr && *end == 0 && port <= 0xFFFF &&
        ParseEndpoint(text.substr(0, colon).c_str(), static_cast<uint16_t>(port), &e)) {
      out.push_back(e);
    }
    return out;
  }

  void WakeIo() {
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd, &one, sizeof one);
    (void)ignored;
  }

  void EnsureIoLocked() {
    if (started) return;
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    io = std::thread([this] { RunIo(); });
    // The thread lives as long as the process; the library is never unloaded.
    io.detach();
    started = true;
  }

  // --- I/O thread ---------------------------------------------------------

  // The connection is gone: every request it carried times out.
  // True when a request carried by that connection still waits for its reply.
  bool HasPendingLocked(uint8_t channel, uint64_t connection) const {
    for (const auto& [sequence, p] : pending) {
      if (p.channel == channel && p.transport == Transport::kTcp && p.connection == connection) return true;
    }
    return false;
  }

  void LoseLocked(uint8_t channel, Garbage* garbage) {
    Connection& conn = connections[channel];
    uint64_t id = conn.id;
    TimeOutAllLocked(
        [&](const Pending& p) {
          return p.channel == channel && p.transport == Transport::kTcp && p.connection == id;
        },
        garbage);
    if (conn.connectingFd >= 0) close(conn.connectingFd);
    conn = Connection();
    channels[channel].connected = false;
  }

  // Starts connecting to conn.servers from conn.next on; false when every
  // server has failed.
  bool ConnectNextLocked(uint8_t channel) {
    Connection& conn = connections[channel];
    if (conn.connectingFd >= 0) {
      close(conn.connectingFd);
      conn.connectingFd = -1;
    }
    while (conn.next < conn.servers.size()) {
      conn.current = conn.servers[conn.next++];
      int fd = NewStreamSocket();
      if (fd < 0) continue;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = conn.current.address;
      addr.sin_port = htons(conn.current.port);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS) {
        conn.connectingFd = fd;
        conn.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        return true;
      }
      close(fd);
      LDC_LOG(u"Connection to %hs failed.", EndpointText(conn.current));
    }
    return false;
  }

  void ConnectedLocked(uint8_t channel) {
    Connection& conn = connections[channel];
    conn.stream.reset(new FrameConnection(conn.connectingFd));
    conn.connectingFd = -1;
    conn.stream->Queue(conn.waiting);
    conn.waiting.clear();
    channels[channel].connected = true;
    channels[channel].connectedTo = conn.current;
  }

  // Hands the channel's new requests to its connection, opening one if
  // needed.
  void TakeOutgoingLocked(uint8_t channel, Garbage* garbage) {
    ChannelState& c = channels[channel];
    Connection& conn = connections[channel];
    if (c.closeRequested) {
      c.closeRequested = false;
      if (conn.id != 0) {
        LDC_LOG(u"Connection to %hs closed on request.", EndpointText(conn.current));
        LoseLocked(channel, garbage);
      }
    }
    if (c.outgoing.empty()) return;
    if (conn.id == 0) {
      conn.id = ++lastConnection;
      conn.servers = ServersLocked(channel);
      conn.next = 0;
      if (!ConnectNextLocked(channel)) {
        c.outgoing.clear();
        CarryUnsentLocked(channel, conn.id);
        LDC_LOG(u"No server of channel %u could be reached.", static_cast<unsigned>(channel));
        LoseLocked(channel, garbage);
        return;
      }
    }
    if (conn.stream) {
      conn.stream->Queue(c.outgoing);
    } else {
      conn.waiting += c.outgoing;
    }
    c.outgoing.clear();
    CarryUnsentLocked(channel, conn.id);
  }

  // The channel's requests not yet on a connection are now carried by this
  // one: they time out if it is lost.
  void CarryUnsentLocked(uint8_t channel, uint64_t connection) {
    for (auto& [sequence, p] : pending) {
      if (p.channel == channel && p.transport == Transport::kTcp && p.connection == 0) p.connection = connection;
    }
  }

  // One frame from the server; false when it is not one a server may send.
  bool OnFrameLocked(uint8_t channel, Frame& frame, Garbage* garbage) {
    if (frame.channel != channel) return false;
    if (frame.kind == FrameKind::kBroadcast) {
      BroadcastLocked(channel, frame.command, frame.subCommand,
                      std::make_shared<const std::string>(std::move(frame.body)), garbage);
      return true;
    }
    if (frame.kind != FrameKind::kReply && frame.kind != FrameKind::kRefused) return false;
    auto it = pending.find(frame.sequence);
    if (it == pending.end() || it->second.transport != Transport::kTcp || it->second.channel != channel ||
        it->second.connection != connections[channel].id) {
      return true;  // a late answer to a request that has already ended
    }
    if (frame.kind == FrameKind::kRefused) {
      TimeOutLocked(frame.sequence, garbage);
      return true;
    }
    Delivery d{Delivery::kReply};
    d.sequence = frame.sequence;
    d.body = std::make_shared<const std::string>(std::move(frame.body));
    std::shared_ptr<Port> port = it->second.port;
    QueueLocked(port, std::move(d), garbage);
    return true;
  }

  void RunIo() {
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<uint8_t> owners;
      int timeout = -1;
      {
        Garbage garbage;
        std::lock_guard<std::mutex> guard(lock);
        for (uint8_t ch = 0; ch <= kMaxChannel; ++ch) TakeOutgoingLocked(ch, &garbage);
        fds.push_back(pollfd{wakeFd, POLLIN, 0});
        owners.push_back(0xFF);
        auto now = std::chrono::steady_clock::now();
        for (uint8_t ch = 0; ch <= kMaxChannel; ++ch) {
          Connection& conn = connections[ch];
          if (conn.connectingFd >= 0) {
            fds.push_back(pollfd{conn.connectingFd, POLLOUT, 0});
            owners.push_back(ch);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(conn.deadline - now).count();
            int wait = left < 0 ? 0 : static_cast<int>(left) + 1;
            if (timeout < 0 || wait < timeout) timeout = wait;
          } else if (conn.stream) {
            short events = POLLIN;
            if (conn.stream->WantsWrite()) events |= POLLOUT;
            fds.push_back(pollfd{conn.stream->fd(), events, 0});
            owners.push_back(ch);
          }
        }
        // garbage is destroyed here, after the lock.
      }
      if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) continue;
      if (fds[0].revents & POLLIN) {
        uint64_t value;
        ssize_t ignored = read(wakeFd, &value, sizeof value);
        (void)ignored;
      }
      Garbage garbage;
      std::lock_guard<std::mutex> guard(lock);
      auto now = std::chrono::steady_clock::now();
      for (size_t i = 1; i < fds.size(); ++i) {
        uint8_t ch = owners[i];
        Connection& conn = connections[ch];
        if (conn.connectingFd >= 0 && fds[i].fd == conn.connectingFd) {
          if (fds[i].revents != 0) {
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(conn.connectingFd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
              ConnectedLocked(ch);
              if (!conn.stream->Flush()) {
                LDC_LOG(u"Connection to %hs lost.", EndpointText(conn.current));
                LoseLocked(ch, &garbage);
              }
              continue;
            }
          } else if (now < conn.deadline) {
            continue;
          }
          LDC_LOG(u"Connection to %hs failed.", EndpointText(conn.current));
          if (!ConnectNextLocked(ch)) {
            LDC_LOG(u"No server of channel %u could be reached.", static_cast<unsigned>(ch));
            LoseLocked(ch, &garbage);
          }
          continue;
        }
        if (!conn.stream || fds[i].fd != conn.stream->fd()) continue;
        bool alive = true;
        if (fds[i].revents & POLLOUT) alive = conn.stream->Flush();
        if (alive && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          std::vector<Frame> frames;
          alive = conn.stream->Receive(&frames);
          for (Frame& f : frames) {
            if (!OnFrameLocked(ch, f, &garbage)) {
              LDC_LOG(u"Unexpected frame from %hs; connection closed.", EndpointText(conn.current));
              alive = false;
              break;
            }
          }
        }
        if (!alive) {
          // A server that ends the stream in order while nothing waits on it
          // (as at the end of a session) is not an error worth a log line.
          if (!conn.stream->closedInOrder() || HasPendingLocked(ch, conn.id)) {
            LDC_LOG(u"Connection to %hs lost.", EndpointText(conn.current));
          }
          LoseLocked(ch, &garbage);
        }
      }
    }
  }
};

Manager& Manager::Get() {
  // Never destroyed: the I/O thread and late window messages may use it until
  // the process ends.
  static Manager* const manager = new Manager();
  return *manager;
}

Manager::Manager() : s_(new State) {}

namespace {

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

}  // namespace

bool Manager::Send(uint8_t channel, uint16_t command, uint8_t subCommand, std::string body,
                   std::unique_ptr<PendingTarget> target) {
  if (channel > kMaxChannel || !target || body.size() > kMaxFrameBody) return false;
  std::shared_ptr<Port> port = CurrentPort(*s_);
  if (!port) return false;

  std::shared_lock<std::shared_mutex> responderGuard(s_->responderLock);
  Garbage garbage;
  uint32_t sequence = 0;
  uint32_t delayMs = 0;
  // Under the lock: the request becomes one in flight.
  auto addPending = [&](Transport transport) {
    sequence = s_->NewSequenceLocked();
    Pending& p = s_->pending[sequence];
    p.channel = channel;
    p.command = command;
    p.subCommand = subCommand;
    p.transport = transport;
    p.port = port;
    p.target = std::move(target);
  };
  if (s_->responder != nullptr) {
    Answer answer = s_->responder->OnRequest(Request{channel, command, subCommand, std::move(body)});
    std::lock_guard<std::mutex> guard(s_->lock);
    if (answer.kind == Answer::kRefuse) {
      s_->BroadcastAllLocked(&answer.broadcasts, &garbage);
      return false;
    }
    addPending(Transport::kInProcess);
    if (answer.kind == Answer::kReply && answer.body.size() > kMaxFrameBody) {
      // An oversized reply is as malformed in-process as on the wire.
      s_->TimeOutLocked(sequence, &garbage);
    } else if (answer.kind == Answer::kReply && answer.delayMs > 0) {
      delayMs = answer.delayMs;
      s_->delayed[sequence] = Delayed{port, std::move(answer.body), std::move(answer.broadcasts)};
    } else {
      if (answer.kind == Answer::kReply) {
        Delivery d{Delivery::kReply};
        d.sequence = sequence;
        d.body = std::make_shared<const std::string>(std::move(answer.body));
        s_->QueueLocked(port, std::move(d), &garbage);
      }
      s_->BroadcastAllLocked(&answer.broadcasts, &garbage);
    }
  } else {
    std::lock_guard<std::mutex> guard(s_->lock);
    if (s_->ServersLocked(channel).empty()) return false;
    addPending(Transport::kTcp);
    Frame frame;
    frame.kind = FrameKind::kRequest;
    frame.channel = channel;
    frame.command = command;
    frame.subCommand = subCommand;
    frame.sequence = sequence;
    frame.body = std::move(body);
    EncodeFrame(frame, &s_->channels[channel].outgoing);
    s_->EnsureIoLocked();
    s_->WakeIo();
  }
  // Nothing is delivered before this thread pumps its queue, so the timers
  // are in place before any answer can be seen.
  SetTimer(port->hwnd, TimeoutTimerId(sequence), kRequestTimeoutMs, nullptr);
  if (delayMs > 0) SetTimer(port->hwnd, DelayTimerId(sequence), delayMs, nullptr);
  return true;
}

bool Manager::SetServers(uint8_t channel, std::vector<Endpoint> servers) {
  if (channel > kMaxChannel) return false;
  std::lock_guard<std::mutex> guard(s_->lock);
  ChannelState& c = s_->channels[channel];
  bool usable = !servers.empty();
  c.servers = std::move(servers);
  bool keep = false;
  for (const Endpoint& e : c.servers) keep = keep || (c.connected && e == c.connectedTo);
  if (s_->started && !keep) {
    c.closeRequested = true;
    s_->WakeIo();
  }
  return usable;
}

bool Manager::AddBroadcastCommand(uint8_t channel, uint16_t command, uint8_t subCommand) {
  if (channel > kMaxChannel) return false;
  std::lock_guard<std::mutex> guard(s_->lock);
  s_->channels[channel].commands.insert({command, subCommand});
  return true;
}

bool Manager::AddBroadcastSink(uint8_t channel, uint16_t command, uint8_t subCommand, void* sink,
                               BroadcastInvoker invoke) {
  if (channel > kMaxChannel || sink == nullptr || invoke == nullptr) return false;
  std::shared_ptr<Port> port = CurrentPort(*s_);
  if (!port) return false;
  std::lock_guard<std::mutex> guard(s_->lock);
  ChannelState& c = s_->channels[channel];
  for (SinkRegistration& r : c.sinks) {
    if (r.command == command && r.subCommand == subCommand && r.sink == sink) {
      r.port = port;
      return true;
    }
  }
  SinkRegistration r;
  r.id = ++s_->lastRegistration;
  r.command = command;
  r.subCommand = subCommand;
  r.sink = sink;
  r.invoke = invoke;
  r.port = port;
  c.sinks.push_back(std::move(r));
  return true;
}

void Manager::RemoveBroadcastSink(uint8_t channel, uint16_t command, void* sink) {
  if (channel > kMaxChannel) return;
  std::lock_guard<std::mutex> guard(s_->lock);
  auto& sinks = s_->channels[channel].sinks;
  for (auto it = sinks.begin(); it != sinks.end();) {
    it = (it->command == command && it->sink == sink) ? sinks.erase(it) : std::next(it);
  }
}

int Manager::Broadcast(uint8_t channel, uint16_t command, uint8_t subCommand, std::string body) {
  if (channel > kMaxChannel) return 0;
  Garbage garbage;
  std::lock_guard<std::mutex> guard(s_->lock);
  return s_->BroadcastLocked(channel, command, subCommand, std::make_shared<const std::string>(std::move(body)),
                             &garbage);
}

void Manager::SetResponder(IResponder* responder) {
  std::unique_lock<std::shared_mutex> responderGuard(s_->responderLock);
  Garbage garbage;
  std::lock_guard<std::mutex> guard(s_->lock);
  if (responder == s_->responder) return;
  s_->responder = responder;
  s_->TimeOutAllLocked([](const Pending& p) { return p.transport == Transport::kInProcess; }, &garbage);
  s_->delayed.clear();
}

void Manager::Reset() {
  Garbage garbage;
  std::lock_guard<std::mutex> guard(s_->lock);
  s_->TimeOutAllLocked([](const Pending&) { return true; }, &garbage);
  s_->delayed.clear();
  for (ChannelState& c : s_->channels) {
    c.commands.clear();
    c.sinks.clear();
    c.servers.clear();
    c.outgoing.clear();
    if (s_->started) c.closeRequested = true;
  }
  if (s_->started) s_->WakeIo();
}

void Manager::OnWake(HWND hwnd) {
  std::vector<Delivery> batch;
  {
    std::lock_guard<std::mutex> guard(s_->lock);
    auto it = s_->ports.find(GetCurrentThreadId());
    if (it == s_->ports.end() || it->second->hwnd != hwnd) return;
    batch.swap(it->second->inbox);
    it->second->wakePosted = false;
  }
  for (Delivery& d : batch) {
    if (d.kind != Delivery::kBroadcast) {
      Finish(hwnd, d.sequence, d.kind == Delivery::kReply ? d.body.get() : nullptr);
      continue;
    }
    void* sink = nullptr;
    BroadcastInvoker invoke = nullptr;
    {
      std::lock_guard<std::mutex> guard(s_->lock);
      for (const SinkRegistration& r : s_->channels[d.channel].sinks) {
        if (r.id == d.registration) {
          sink = r.sink;
          invoke = r.invoke;
        }
      }
    }
    // A sink removed since the broadcast was queued hears nothing.
    if (invoke != nullptr) invoke(sink, d.command, d.subCommand, *d.body);
  }
}

void Manager::Finish(HWND hwnd, uint32_t sequence, const std::string* replyBody) {
  Pending p;
  {
    std::lock_guard<std::mutex> guard(s_->lock);
    auto it = s_->pending.find(sequence);
    if (it == s_->pending.end() || it->second.port->hwnd != hwnd) return;
    p = std::move(it->second);
    s_->pending.erase(it);
  }
  KillTimer(hwnd, TimeoutTimerId(sequence));
  if (replyBody != nullptr) {
    p.target->OnReply(p.command, p.subCommand, *replyBody);
  } else {
    p.target->OnTimeOut(p.command, p.subCommand);
  }
}

void Manager::OnTimer(HWND hwnd, uintptr_t timerId) {
  // Window timers repeat; each of ours is wanted once.
  KillTimer(hwnd, timerId);
  uint32_t sequence = static_cast<uint32_t>(timerId / 2);
  if (timerId == TimeoutTimerId(sequence)) {
    Finish(hwnd, sequence, nullptr);
    return;
  }
  Delayed d;
  {
    std::lock_guard<std::mutex> guard(s_->lock);
    auto it = s_->delayed.find(sequence);
    if (it == s_->delayed.end() || it->second.port->hwnd != hwnd) return;
    d = std::move(it->second);
    s_->delayed.erase(it);
  }
  // The reply only if the request has not timed out meanwhile; the broadcasts
  // either way, as a server would send them.
  Finish(hwnd, sequence, &d.body);
  Garbage garbage;
  std::lock_guard<std::mutex> guard(s_->lock);
  s_->BroadcastAllLocked(&d.broadcasts, &garbage);
}

}  // namespace livedatachnl
