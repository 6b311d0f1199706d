#include "fakelive/FakeLiveServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "livedatachnl/FrameConnection.h"
#include "win32/WakeFd.h"

namespace fakelive {

using livedatachnl::Frame;
using livedatachnl::FrameConnection;
using livedatachnl::FrameKind;

void FakeLiveServer::Handle(uint8_t channel, uint16_t command, uint8_t subCommand, Handler handler) {
  vornic::MutexLock guard(lock_);
  handlers_[Key(channel, command, subCommand)] = std::move(handler);
}

std::vector<Request> FakeLiveServer::Requests() const {
  vornic::MutexLock guard(lock_);
  return requests_;
}

Answer FakeLiveServer::OnRequest(const Request& request) {
  Handler handler;
  {
    vornic::MutexLock guard(lock_);
    requests_.push_back(request);
    auto it = handlers_.find(Key(request.channel, request.command, request.subCommand));
    if (it == handlers_.end()) return Answer::Silence();
    handler = it->second;
  }
  return handler(request);
}

namespace {

using Clock = std::chrono::steady_clock;

// Encodes even a body over the cap: the server must be able to send what the
// client has to reject.
std::string EncodeAnyFrame(const Frame& frame) {
  std::string out;
  livedatachnl::AppendFrameHeader(frame, static_cast<uint32_t>(frame.body.size()), &out);
  out += frame.body;
  return out;
}

std::string EncodeBroadcast(const Broadcast& b) {
  Frame f;
  f.kind = FrameKind::kBroadcast;
  f.channel = b.channel;
  f.command = b.command;
  f.subCommand = b.subCommand;
  f.body = b.body;
  return EncodeAnyFrame(f);
}

}  // namespace

struct TcpFakeServer::State {
  struct Command {
    enum Kind { kBroadcast, kDrop, kRaw, kFlood, kFloodStop } kind;
    Broadcast broadcast;
    std::string raw;

    explicit Command(Kind k, Broadcast b = Broadcast(), std::string r = std::string())
        : kind(k), broadcast(std::move(b)), raw(std::move(r)) {}
  };
  struct Connection {
    std::unique_ptr<FrameConnection> stream;
    int channel = -1;  // of its last request
  };
  struct Delayed {
    Clock::time_point due;
    uint64_t connection;
    std::string reply;
    std::vector<Broadcast> broadcasts;
  };

  int listenFd = -1;
  int wakeFd = -1;
  std::thread thread;
  vornic::Mutex lock;
  std::vector<Command> commands VORNIC_GUARDED_BY(lock);
  bool stop VORNIC_GUARDED_BY(lock) = false;
  std::atomic<size_t> accepted{0};
  std::atomic<uint64_t> floodSent{0};

  // Owned by the server thread.
  std::map<uint64_t, Connection> connections;
  uint64_t nextConnection = 1;
  std::vector<Delayed> delayed;
  bool flooding = false;
  uint8_t floodChannel = 0;
  std::string floodFrame;

  void Wake() { win32::SignalWakeFd(wakeFd); }
  void Push(Command command) {
    {
      vornic::MutexLock guard(lock);
      commands.push_back(std::move(command));
    }
    Wake();
  }
  // Tops up every flooded connection to the flood's backlog.
  void FeedFlood() {
    if (!flooding || floodFrame.empty()) return;
    for (auto& [id, c] : connections) {
      if (c.channel != floodChannel) continue;
      while (c.stream->Unsent() < kFloodBacklog) {
        c.stream->Queue(floodFrame);
        ++floodSent;
      }
    }
  }
  void BroadcastNow(const Broadcast& b) {
    std::string bytes = EncodeBroadcast(b);
    for (auto& [id, c] : connections) {
      if (c.channel == b.channel) c.stream->Queue(bytes);
    }
  }
};

TcpFakeServer::TcpFakeServer(FakeLiveServer* handlers) : handlers_(handlers), state_(new State) {}

TcpFakeServer::~TcpFakeServer() { Stop(); }

bool TcpFakeServer::Start(uint16_t port) {
  if (state_->thread.joinable()) return false;
  int fd = livedatachnl::NewStreamSocket();
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return false;
  }
  state_->wakeFd = win32::OpenWakeFd();
  if (state_->wakeFd < 0) {
    close(fd);
    return false;
  }
  state_->listenFd = fd;
  {
    vornic::MutexLock guard(state_->lock);
    state_->stop = false;
  }
  port_ = ntohs(addr.sin_port);
  state_->thread = std::thread([this] { Run(); });
  return true;
}

void TcpFakeServer::Stop() {
  if (!state_->thread.joinable()) return;
  {
    vornic::MutexLock guard(state_->lock);
    state_->stop = true;
  }
  state_->Wake();
  state_->thread.join();
  state_->connections.clear();
  state_->delayed.clear();
  close(state_->listenFd);
  close(state_->wakeFd);
  state_->listenFd = state_->wakeFd = -1;
  port_ = 0;
}

void TcpFakeServer::SendBroadcast(const Broadcast& broadcast) {
  state_->Push(State::Command(State::Command::kBroadcast, broadcast));
}

void TcpFakeServer::DropConnections() { state_->Push(State::Command(State::Command::kDrop)); }

void TcpFakeServer::SendRaw(const std::string& bytes) {
  state_->Push(State::Command(State::Command::kRaw, Broadcast(), bytes));
}

size_t TcpFakeServer::AcceptedCount() const { return state_->accepted.load(); }

void TcpFakeServer::StartFlood(const Broadcast& broadcast) {
  state_->Push(State::Command(State::Command::kFlood, broadcast));
}

void TcpFakeServer::StopFlood() { state_->Push(State::Command(State::Command::kFloodStop)); }

uint64_t TcpFakeServer::FloodSent() const { return state_->floodSent.load(); }

void TcpFakeServer::Run() {
  State& s = *state_;
  for (;;) {
    std::vector<State::Command> commands;
    {
      vornic::MutexLock guard(s.lock);
      if (s.stop) return;
      commands.swap(s.commands);
    }
    for (State::Command& c : commands) {
      if (c.kind == State::Command::kBroadcast) {
        s.BroadcastNow(c.broadcast);
      } else if (c.kind == State::Command::kDrop) {
        s.connections.clear();
      } else if (c.kind == State::Command::kFlood) {
        s.flooding = true;
        s.floodChannel = c.broadcast.channel;
        s.floodFrame = EncodeBroadcast(c.broadcast);
      } else if (c.kind == State::Command::kFloodStop) {
        s.flooding = false;
      } else {
        for (auto& [id, conn] : s.connections) conn.stream->Queue(c.raw);
      }
    }

    // Delayed replies that are due.
    Clock::time_point now = Clock::now();
    for (size_t i = 0; i < s.delayed.size();) {
      if (s.delayed[i].due > now) {
        ++i;
        continue;
      }
      State::Delayed d = std::move(s.delayed[i]);
      s.delayed.erase(s.delayed.begin() + static_cast<long>(i));
      auto it = s.connections.find(d.connection);
      if (it != s.connections.end()) it->second.stream->Queue(d.reply);
      for (const Broadcast& b : d.broadcasts) s.BroadcastNow(b);
    }

    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    fds.push_back(pollfd{s.wakeFd, POLLIN, 0});
    fds.push_back(pollfd{s.listenFd, POLLIN, 0});
    s.FeedFlood();
    for (auto& [id, c] : s.connections) {
      c.stream->Flush();
      short events = POLLIN;
      // A flooded connection is fed again as soon as its socket takes more.
      if (c.stream->WantsWrite() || (s.flooding && c.channel == s.floodChannel)) events |= POLLOUT;
      fds.push_back(pollfd{c.stream->fd(), events, 0});
      ids.push_back(id);
    }
    int timeout = -1;
    for (const State::Delayed& d : s.delayed) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now).count();
      int wait = ms < 0 ? 0 : static_cast<int>(ms + 1);
      if (timeout < 0 || wait < timeout) timeout = wait;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;

    if (fds[0].revents & POLLIN) win32::DrainWakeFd(s.wakeFd);
    if (fds[1].revents & POLLIN) {
      for (;;) {
        int fd = accept4(s.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        s.connections[s.nextConnection++].stream.reset(new FrameConnection(fd));
        ++s.accepted;
      }
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      const pollfd& p = fds[i + 2];
      auto it = s.connections.find(ids[i]);
      if (it == s.connections.end()) continue;
      State::Connection& conn = it->second;
      bool alive = true;
      if (p.revents & POLLOUT) alive = conn.stream->Flush();
      if (alive && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        std::vector<Frame> frames;
        alive = conn.stream->Receive(&frames);
        for (Frame& f : frames) {
          if (f.kind != FrameKind::kRequest) {
            alive = false;  // a client only sends requests
            break;
          }
          conn.channel = f.channel;
          Request request{f.channel, f.command, f.subCommand, std::move(f.body)};
          Answer answer = handlers_->OnRequest(request);
          Frame out;
          out.channel = f.channel;
          out.command = f.command;
          out.subCommand = f.subCommand;
          out.sequence = f.sequence;
          if (answer.kind == Answer::kReply) {
            out.kind = FrameKind::kReply;
            out.body = std::move(answer.body);
            if (answer.delayMs > 0) {
              s.delayed.push_back(State::Delayed{Clock::now() + std::chrono::milliseconds(answer.delayMs), ids[i],
                                                 EncodeAnyFrame(out), std::move(answer.broadcasts)});
              continue;
            }
            conn.stream->Queue(EncodeAnyFrame(out));
          } else if (answer.kind == Answer::kRefuse) {
            out.kind = FrameKind::kRefused;
            conn.stream->Queue(EncodeAnyFrame(out));
          }
          for (const Broadcast& b : answer.broadcasts) s.BroadcastNow(b);
        }
      }
      if (alive) alive = conn.stream->Flush();
      if (!alive) s.connections.erase(it);
    }
  }
}

}  // namespace fakelive
