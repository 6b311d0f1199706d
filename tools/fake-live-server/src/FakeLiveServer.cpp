/*
 * Routes requests to handlers by channel, command and sub-command, and serves them as frames over
 * loopback TCP. FakeLiveServer records every request and asks the matching handler for an Answer.
 * TcpFakeServer runs one thread that owns the connections, the delayed replies and the flood;
 * other threads only push commands into a locked queue, signal a wake descriptor and read atomic
 * counters. Each round, that thread runs the queued commands, sends the replies that are due,
 * polls, accepts and serves. A broadcast goes to each connection whose last request used the
 * broadcast's channel.
 */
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

// The request is recorded before the lookup, so unhandled requests also appear in Requests and get
// silence. The handler is copied and run outside the lock, so Handle may replace it meanwhile.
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
    // Stays -1 until the first request, so a new connection gets no broadcasts or flood frames,
    // only raw bytes.
    int channel = -1;  // of its last request
  };
  struct Delayed {
    Clock::time_point due;
    // Looked up when due: if the connection is gone, the reply is dropped, though its broadcasts
    // still go out.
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
  // Atomics, read by other threads without the lock.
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
      // floodSent counts frames queued, not frames delivered.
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

  // The server thread's loop, one round at a time: take the test's commands
  // and carry them out (TakeCommands; false once Stop has been asked), send
  // the delayed replies that are due (SendDue), list what to wait for
  // (PollSetFor), wait, then accept new clients (AcceptAll) and serve each
  // connection whose socket is ready (Serve).
  struct PollSet {
    std::vector<pollfd> fds;    // fds[0] is the wake descriptor, fds[1] the listener
    std::vector<uint64_t> ids;  // the connection of fds[i + 2]
    int timeout = -1;           // ms until the nearest delayed reply
  };
  bool TakeCommands();
  void RunCommand(const Command& c);
  void SendDue(Clock::time_point now);
  PollSet PollSetFor(Clock::time_point now);
  void AcceptAll();
  void Serve(const pollfd& p, uint64_t id, FakeLiveServer* handlers);
  // Answers one frame of a connection; false when the frame ends it.
  bool AnswerFrame(Connection& conn, uint64_t id, Frame& f, FakeLiveServer* handlers);
};

// Commands are swapped out under the lock and run without it, so Push never waits on a round; once
// stop is set, none are taken.
bool TcpFakeServer::State::TakeCommands() {
  std::vector<Command> taken;
  {
    vornic::MutexLock guard(lock);
    if (stop) return false;
    taken.swap(commands);
  }
  for (const Command& c : taken) RunCommand(c);
  return true;
}

void TcpFakeServer::State::RunCommand(const Command& c) {
  if (c.kind == Command::kBroadcast) {
    BroadcastNow(c.broadcast);
  } else if (c.kind == Command::kDrop) {
    // Drops every connection on the server's side; the listener stays open, so clients may connect
    // again.
    connections.clear();
  } else if (c.kind == Command::kFlood) {
    flooding = true;
    floodChannel = c.broadcast.channel;
    floodFrame = EncodeBroadcast(c.broadcast);
  } else if (c.kind == Command::kFloodStop) {
    flooding = false;
  } else {
    // Raw bytes go to every connection whatever its channel, including connections that have sent
    // nothing yet.
    for (auto& [id, conn] : connections) conn.stream->Queue(c.raw);
  }
}

void TcpFakeServer::State::SendDue(Clock::time_point now) {
  // i advances only past entries not yet due, since erase shifts the next entry into place.
  for (size_t i = 0; i < delayed.size();) {
    if (delayed[i].due > now) {
      ++i;
      continue;
    }
    Delayed d = std::move(delayed[i]);
    delayed.erase(delayed.begin() + static_cast<long>(i));
    auto it = connections.find(d.connection);
    if (it != connections.end()) it->second.stream->Queue(d.reply);
    for (const Broadcast& b : d.broadcasts) BroadcastNow(b);
  }
}

TcpFakeServer::State::PollSet TcpFakeServer::State::PollSetFor(Clock::time_point now) {
  PollSet set;
  set.fds.push_back(pollfd{wakeFd, POLLIN, 0});
  set.fds.push_back(pollfd{listenFd, POLLIN, 0});
  // Fed before the flushes so that fresh flood frames are written this round.
  FeedFlood();
  for (auto& [id, c] : connections) {
    c.stream->Flush();
    short events = POLLIN;
    // A flooded connection is fed again as soon as its socket takes more.
    if (c.stream->WantsWrite() || (flooding && c.channel == floodChannel)) events |= POLLOUT;
    set.fds.push_back(pollfd{c.stream->fd(), events, 0});
    set.ids.push_back(id);
  }
  for (const Delayed& d : delayed) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now).count();
    // duration_cast truncates, so 1 ms is added to avoid waking just before the due time: 2.4 ms
    // left gives ms 2 and a wait of 3, and an overdue reply gives 0.
    int wait = ms < 0 ? 0 : static_cast<int>(ms + 1);
    if (set.timeout < 0 || wait < set.timeout) set.timeout = wait;
  }
  return set;
}

void TcpFakeServer::State::AcceptAll() {
  for (;;) {
    // Accepts until the non-blocking listener has nobody left; ids are never reused, so a delayed
    // reply cannot reach a later connection.
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    connections[nextConnection++].stream.reset(new FrameConnection(fd));
    ++accepted;
  }
}

void TcpFakeServer::State::Serve(const pollfd& p, uint64_t id, FakeLiveServer* handlers) {
  auto it = connections.find(id);
  if (it == connections.end()) return;
  Connection& conn = it->second;
  bool alive = true;
  // Writes first when the socket takes more, then reads and answers, then flushes again so that
  // replies queued while answering leave in the same round; any failure erases the connection.
  if (p.revents & POLLOUT) alive = conn.stream->Flush();
  if (alive && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
    std::vector<Frame> frames;
    alive = conn.stream->Receive(&frames);
    for (Frame& f : frames) {
      if (!AnswerFrame(conn, id, f, handlers)) {
        alive = false;
        break;
      }
    }
  }
  if (alive) alive = conn.stream->Flush();
  if (!alive) connections.erase(it);
}

bool TcpFakeServer::State::AnswerFrame(Connection& conn, uint64_t id, Frame& f, FakeLiveServer* handlers) {
  if (f.kind != FrameKind::kRequest) return false;  // a client only sends requests
  // Broadcasts follow the channel of the connection's latest request.
  conn.channel = f.channel;
  Request request{f.channel, f.command, f.subCommand, std::move(f.body)};
  // Handlers run on this thread, so a handler that blocks stalls every connection.
  Answer answer = handlers->OnRequest(request);
  Frame out;
  out.channel = f.channel;
  out.command = f.command;
  out.subCommand = f.subCommand;
  out.sequence = f.sequence;
  if (answer.kind == Answer::kReply) {
    out.kind = FrameKind::kReply;
    out.body = std::move(answer.body);
    // A delayed reply keeps its broadcasts with it, so both go out together when due.
    if (answer.delayMs > 0) {
      delayed.push_back(Delayed{Clock::now() + std::chrono::milliseconds(answer.delayMs), id, EncodeAnyFrame(out),
                                std::move(answer.broadcasts)});
      return true;
    }
    conn.stream->Queue(EncodeAnyFrame(out));
  } else if (answer.kind == Answer::kRefuse) {
    out.kind = FrameKind::kRefused;
    conn.stream->Queue(EncodeAnyFrame(out));
  }
  // For a refusal, a silence or an immediate reply, the answer's broadcasts go out now, after
  // anything queued for the requester.
  for (const Broadcast& b : answer.broadcasts) BroadcastNow(b);
  return true;
}

TcpFakeServer::TcpFakeServer(FakeLiveServer* handlers) : handlers_(handlers), state_(new State) {}

TcpFakeServer::~TcpFakeServer() { Stop(); }

// Port 0 lets the system pick, and getsockname reads back the port in use. False when already
// running or when any socket step fails, with the socket closed.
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
    // Cleared so that a server stopped before can run again.
    state_->stop = false;
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once both descriptors exist.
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
  // After the join no other thread touches the connections, so they and the delayed replies are
  // cleared here.
  state_->connections.clear();
  state_->delayed.clear();
  close(state_->listenFd);
  close(state_->wakeFd);
  state_->listenFd = state_->wakeFd = -1;
  port_ = 0;
}

// Returns before the server thread acts; commands run in the order pushed, at the start of the
// thread's next round.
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
  while (s.TakeCommands()) {
    Clock::time_point now = Clock::now();
    s.SendDue(now);
    State::PollSet set = s.PollSetFor(now);
    // A poll failure other than EINTR ends the thread; the connections remain until Stop.
    if (poll(set.fds.data(), set.fds.size(), set.timeout) < 0 && errno != EINTR) return;

    if (set.fds[0].revents & POLLIN) win32::DrainWakeFd(s.wakeFd);
    if (set.fds[1].revents & POLLIN) s.AcceptAll();
    // ids[i] belongs to fds[i + 2], after the wake and listen descriptors.
    for (size_t i = 0; i < set.ids.size(); ++i) s.Serve(set.fds[i + 2], set.ids[i], handlers_);
  }
}

}  // namespace fakelive
