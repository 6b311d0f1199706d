// The TCP link: one I/O thread per process carries both channels'
// connections. It takes new requests and connection changes under the lock,
// reads, writes and parses socket bytes outside it, and takes the lock again
// only to hand the parsed frames on, so a server flooding a connection never
// holds up a thread that sends or receives on the other channel.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "Log.h"
#include "ManagerState.h"
#include "win32/WakeFd.h"

namespace livedatachnl {

namespace {

// A server that neither accepts nor refuses within this time (real time:
// sockets do not follow the queue's virtual clock) counts as unreachable.
constexpr int kConnectTimeoutMs = 5000;

// The owner entry of the wake descriptor in a poll set: no channel.
constexpr uint8_t kWakeOwner = 0xFF;

}  // namespace

bool ParseEndpoint(const char* dottedAddress, uint16_t port, Endpoint* out) {
  in_addr a{};
  if (dottedAddress == nullptr || port == 0 || inet_pton(AF_INET, dottedAddress, &a) != 1) return false;
  out->address = a.s_addr;
  out->port = port;
  return true;
}

std::string EndpointText(const Endpoint& e) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = e.address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return std::string(text) + ":" + std::to_string(e.port);
}

std::vector<Endpoint> Manager::State::ServersLocked(uint8_t channel) {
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

void Manager::State::WakeIo() { win32::SignalWakeFd(wakeFd); }

void Manager::State::EnsureIoLocked() {
  if (started) return;
  wakeFd = win32::OpenWakeFd();
  io = std::thread([this] { RunIo(); });
  // The thread lives as long as the process; the library is never unloaded.
  io.detach();
  started = true;
}

void Manager::State::LoseLocked(uint8_t channel, Garbage* garbage) {
  Connection& conn = connections[channel];
  auto it = carried.find(conn.id);
  if (it != carried.end()) {
    // Out of the index before they are answered, which takes each out of it.
    const std::unordered_set<uint32_t> lost = std::move(it->second);
    carried.erase(it);
    for (uint32_t sequence : lost) TimeOutLocked(sequence, garbage);
  }
  if (conn.connectingFd >= 0) close(conn.connectingFd);
  conn = Connection();
  channels[channel].connected = false;
}

bool Manager::State::HasPendingLocked(uint64_t connection) const { return carried.count(connection) != 0; }

bool Manager::State::ConnectNextLocked(uint8_t channel) {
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
    LDC_FAIL(u"Connection to %hs failed.", EndpointText(conn.current));
  }
  return false;
}

void Manager::State::ConnectedLocked(uint8_t channel) {
  Connection& conn = connections[channel];
  conn.stream.reset(new FrameConnection(conn.connectingFd));
  conn.connectingFd = -1;
  conn.stream->Queue(conn.waiting);
  conn.waiting.clear();
  channels[channel].connected = true;
  channels[channel].connectedTo = conn.current;
}

void Manager::State::TakeOutgoingLocked(uint8_t channel, Garbage* garbage) {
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
    // A channel without a usable server (none listed, or a proxy address
    // that is unset or not "a.b.c.d:port") ends its requests as an
    // unreachable one does: each in an immediate time-out.
    if (!ConnectNextLocked(channel)) {
      c.outgoing.clear();
      CarryUnsentLocked(channel, conn.id);
      if (conn.servers.empty()) {
        LDC_FAIL(u"Channel %u has no usable server.", static_cast<unsigned>(channel));
      } else {
        LDC_FAIL(u"No server of channel %u could be reached.", static_cast<unsigned>(channel));
      }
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

void Manager::State::CarryUnsentLocked(uint8_t channel, uint64_t connection) {
  std::vector<uint32_t>& unsent = channels[channel].unsent;
  for (uint32_t sequence : unsent) {
    auto it = pending.find(sequence);
    // One that ended before it was carried (its thread gone) is passed by,
    // also when its number was given to a request since.
    if (it == pending.end() || it->second.answered || it->second.connection != 0 ||
        it->second.transport != Transport::kTcp || it->second.channel != channel) {
      continue;
    }
    it->second.connection = connection;
    carried[connection].insert(sequence);
  }
  unsent.clear();
}

bool Manager::State::OnFrameLocked(uint8_t channel, Frame& frame, Garbage* garbage) {
  if (frame.channel != channel) return false;
  if (frame.kind == FrameKind::kBroadcast) {
    // A connection the channels asked to close (they were reset, or their
    // servers changed) carries no more broadcasts: what it read before the
    // close was for sinks that are gone, never for those registered since.
    if (channels[channel].closeRequested) return true;
    BroadcastLocked(channel, frame.command, frame.subCommand,
                    std::make_shared<const std::string>(std::move(frame.body)), garbage);
    return true;
  }
  if (frame.kind != FrameKind::kReply && frame.kind != FrameKind::kRefused) return false;
  // The first reply or refusal ends the request here, on this thread: a copy
  // of it, or an answer to a request that has ended (timed out, or carried
  // by an earlier connection), is dropped and counted, never queued, so what
  // waits for a thread stays bounded by its requests in flight whatever a
  // server repeats.
  auto it = pending.find(frame.sequence);
  if (it == pending.end() || it->second.answered || it->second.transport != Transport::kTcp ||
      it->second.channel != channel || it->second.connection != connections[channel].id) {
    ++answerStats.dropped;
    return true;
  }
  std::shared_ptr<const std::string> body;
  if (frame.kind == FrameKind::kReply) body = std::make_shared<const std::string>(std::move(frame.body));
  AnswerLocked(frame.sequence, std::move(body), garbage);
  return true;
}

Manager::State::PollSet Manager::State::PollSetLocked(Garbage* garbage) {
  PollSet set;
  for (uint8_t ch = 0; ch <= kMaxChannel; ++ch) TakeOutgoingLocked(ch, garbage);
  set.fds.push_back(pollfd{wakeFd, POLLIN, 0});
  set.owners.push_back(kWakeOwner);
  auto now = std::chrono::steady_clock::now();
  for (uint8_t ch = 0; ch <= kMaxChannel; ++ch) {
    Connection& conn = connections[ch];
    if (conn.connectingFd >= 0) {
      set.fds.push_back(pollfd{conn.connectingFd, POLLOUT, 0});
      set.owners.push_back(ch);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(conn.deadline - now).count();
      int wait = left < 0 ? 0 : static_cast<int>(left) + 1;
      if (set.timeout < 0 || wait < set.timeout) set.timeout = wait;
    } else if (conn.stream) {
      short events = POLLIN;
      if (conn.stream->WantsWrite()) events |= POLLOUT;
      set.fds.push_back(pollfd{conn.stream->fd(), events, 0});
      set.owners.push_back(ch);
    }
  }
  return set;
}

std::vector<Manager::State::IoOutcome> Manager::State::SocketWork(const PollSet& set) {
  std::vector<IoOutcome> outcomes;
  auto now = std::chrono::steady_clock::now();
  for (size_t i = 1; i < set.fds.size(); ++i) {
    const pollfd& fd = set.fds[i];
    uint8_t ch = set.owners[i];
    Connection& conn = connections[ch];
    if (conn.connectingFd >= 0 && fd.fd == conn.connectingFd) {
      if (fd.revents != 0) {
        int error = 0;
        socklen_t len = sizeof error;
        bool ok = getsockopt(conn.connectingFd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        outcomes.push_back(IoOutcome{ok ? IoOutcome::kConnected : IoOutcome::kConnectFailed, ch});
      } else if (now >= conn.deadline) {
        outcomes.push_back(IoOutcome{IoOutcome::kConnectFailed, ch});
      }
      continue;
    }
    if (!conn.stream || fd.fd != conn.stream->fd()) continue;
    IoOutcome o{IoOutcome::kStream, ch};
    if (fd.revents & POLLOUT) o.alive = conn.stream->Flush();
    if (o.alive && (fd.revents & (POLLIN | POLLHUP | POLLERR))) o.alive = conn.stream->Receive(&o.frames);
    if (!o.frames.empty() && framesReadHook) framesReadHook(ch, o.frames.size());
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

void Manager::State::ApplyLocked(std::vector<IoOutcome>& outcomes, Garbage* garbage) {
  for (IoOutcome& o : outcomes) {
    uint8_t ch = o.channel;
    Connection& conn = connections[ch];
    if (o.kind == IoOutcome::kConnected) {
      ConnectedLocked(ch);
      if (!conn.stream->Flush()) {
        LDC_FAIL(u"Connection to %hs lost.", EndpointText(conn.current));
        LoseLocked(ch, garbage);
      }
      continue;
    }
    if (o.kind == IoOutcome::kConnectFailed) {
      LDC_FAIL(u"Connection to %hs failed.", EndpointText(conn.current));
      if (!ConnectNextLocked(ch)) {
        LDC_FAIL(u"No server of channel %u could be reached.", static_cast<unsigned>(ch));
        LoseLocked(ch, garbage);
      }
      continue;
    }
    for (Frame& f : o.frames) {
      if (!OnFrameLocked(ch, f, garbage)) {
        LDC_FAIL(u"Unexpected frame from %hs; connection closed.", EndpointText(conn.current));
        o.alive = false;
        break;
      }
    }
    if (!o.alive) {
      // A server that ends the stream in order while nothing waits on it
      // (as at the end of a session) is not an error worth a log line.
      if (!conn.stream->closedInOrder() || HasPendingLocked(conn.id)) {
        LDC_FAIL(u"Connection to %hs lost.", EndpointText(conn.current));
      }
      LoseLocked(ch, garbage);
    }
  }
}

void Manager::State::RunIo() {
  for (;;) {
    PollSet set;
    {
      Garbage garbage;
      vornic::MutexLock guard(lock);
      set = PollSetLocked(&garbage);
      // garbage is destroyed here, after the lock.
    }
    if (poll(set.fds.data(), set.fds.size(), set.timeout) < 0 && errno != EINTR) continue;
    if (set.fds[0].revents & POLLIN) win32::DrainWakeFd(wakeFd);

    // Socket work without the lock: the connections are this thread's own.
    std::vector<IoOutcome> outcomes = SocketWork(set);
    if (outcomes.empty()) continue;

    Garbage garbage;
    vornic::MutexLock guard(lock);
    ApplyLocked(outcomes, &garbage);
  }
}

}  // namespace livedatachnl
