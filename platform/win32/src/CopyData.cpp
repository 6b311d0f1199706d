// WM_COPYDATA between processes over Unix-domain sockets, and IsWindow for
// windows of other processes.
//
// Every window listens on a socket named from its handle in the user's
// private directory (Ipc.h). One thread per process, the exchange, does all
// socket I/O and never waits for anything but its sockets:
// - it accepts a connection only from a process of this user (SO_PEERCRED),
//   reads one request, checks its head against the kernel's credentials
//   before the payload is read, and queues it to the window's owner thread
//   as a sent message; the owner runs the procedure inside GetMessageW,
//   PeekMessageW or a send of its own, exactly as for a send between
//   threads; once the procedure has returned, the exchange writes the result
//   back and closes the connection;
// - it writes this process's outgoing requests and reads their replies, so
//   a sending thread only waits on its own queue, running what other threads
//   and processes send to it meanwhile. That is what keeps two processes
//   that send to each other from deadlocking.
// A dropped request is answered by closing the connection without a reply.
//
// A peer of this user cannot hold the exchange's resources: an incoming
// request must arrive whole within kIncomingDeadlineMs of its connection
// (on the layer's clock), the payload buffer grows only as bytes arrive, and
// when all kMaxIncoming slots are taken a new connection replaces the one
// that has been reading longest, so stalled connections never shut out a
// sender that writes its request at once.
//
// Locks: the exchange's inbox lock may be taken while the state lock is
// held, never the other way round.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <unordered_map>

#include "Ipc.h"
#include "WindowState.h"
#include "win32/WakeFd.h"

namespace win32 {
namespace detail {
namespace {

using namespace ipc;

// Connections being read at once.
constexpr size_t kMaxIncoming = 256;
// Time an incoming request has to arrive whole.
constexpr ULONGLONG kIncomingDeadlineMs = 10000;
// Most payload bytes room is made for ahead of their arrival.
constexpr size_t kBodyStep = 64u << 10;

// Payload bytes held for requests being read, over all connections.
std::atomic<size_t> g_incomingBodyBytes{0};
// Counts switches between the real and a virtual clock; a deadline set on
// the other clock starts again.
std::atomic<uint64_t> g_clockEpoch{0};

// A request of this process to a window of another one. The socket side is
// the exchange's; the fields below the line are shared under the state lock.
struct Outgoing {
  std::vector<uint8_t> frame;
  size_t written = 0;
  uint8_t reply[kReplySize] = {};
  size_t got = 0;
  // ---- under the state lock
  Queue* sender = nullptr;
  bool finished = false;   // the answer (or a failure) is in
  bool abandoned = false;  // the sender stopped waiting
  bool delivered = false;
  LRESULT result = 0;
  DWORD error = 0;
};

enum class Kind { kListener, kIncoming, kOutgoing };

struct Conn {
  Kind kind = Kind::kListener;
  int fd = -1;
  // listener and incoming: the window, that exact one
  HWND hwnd = 0;
  uint64_t serial = 0;
  // incoming
  uint32_t peerPid = 0;
  uint32_t peerUid = 0;  // from the kernel at accept, checked again per request
  ULONGLONG deadline = 0;  // the layer's clock; the request must be read by then
  uint64_t clockEpoch = 0;
  uint8_t head[kRequestHeadSize] = {};
  size_t headGot = 0;
  RequestHead request;
  std::vector<uint8_t> body;  // grows as the payload arrives
  size_t bodyGot = 0;
  COPYDATASTRUCT data{};
  SentMessage message;  // queued to the owner once the request is complete
  bool queued = false;
  // outgoing
  std::shared_ptr<Outgoing> out;
};

bool PeerOf(int fd, PeerCredentials* peer) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  peer->pid = static_cast<uint32_t>(cred.pid);
  peer->uid = static_cast<uint32_t>(cred.uid);
  return true;
}

bool ToAddress(const std::string& path, struct sockaddr_un* address) {
  if (path.size() >= sizeof address->sun_path) return false;
  *address = {};
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void SignalExchange(SentMessage*);

class Exchange {
 public:
  // The process's exchange, started on first use; null when it cannot run.
  static Exchange* Get() {
    static Exchange* const exchange = Start();
    return exchange;
  }

  // From any thread: hands a socket to the exchange.
  void Add(std::unique_ptr<Conn> conn) {
    std::lock_guard<std::mutex> lock(inboxLock_);
    added_.push_back(std::move(conn));
    Wake();
  }

  // From any thread: the exchange closes the window's listening socket.
  void CloseListener(HWND hwnd, uint64_t serial) {
    std::lock_guard<std::mutex> lock(inboxLock_);
    closing_.emplace_back(hwnd, serial);
    Wake();
  }

  void Wake() { SignalWakeFd(wakeFd_); }

  // The exchange when it has been started, else null; never starts it.
  static Exchange* IfRunning() { return running_.load(); }

 private:
  static Exchange* Start() {
    auto* ex = new Exchange();
    ex->epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    ex->wakeFd_ = OpenWakeFd();
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    if (ex->epollFd_ < 0 || ex->wakeFd_ < 0 || epoll_ctl(ex->epollFd_, EPOLL_CTL_ADD, ex->wakeFd_, &ev) != 0) {
      return Abandon(ex);
    }
    try {
      std::thread(&Exchange::Run, ex).detach();
    } catch (...) {
      return Abandon(ex);
    }
    running_.store(ex);
    return ex;
  }

  static Exchange* Abandon(Exchange* ex) {
    if (ex->epollFd_ >= 0) close(ex->epollFd_);
    if (ex->wakeFd_ >= 0) close(ex->wakeFd_);
    delete ex;
    return nullptr;
  }

  void Run() {
    struct epoll_event events[32];
    for (;;) {
      int n = epoll_wait(epollFd_, events, 32, WaitMs());
      for (int i = 0; i < n; ++i) {
        uint64_t id = events[i].data.u64;
        if (id == 0) {
          DrainWakeFd(wakeFd_);
          continue;
        }
        auto it = conns_.find(id);
        if (it == conns_.end()) continue;  // closed earlier in this round
        Handle(id, it->second.get(), events[i].events);
      }
      TakeInbox();
      DropLate();
      CheckWaiting();
    }
  }

  // Until the next incoming deadline, or -1 (no limit) when none is running.
  int WaitMs() {
    ULONGLONG first = 0;
    bool any = false;
    for (const auto& entry : conns_) {
      const Conn& c = *entry.second;
      if (c.kind != Kind::kIncoming || c.queued) continue;
      if (!any || c.deadline < first) first = c.deadline;
      any = true;
    }
    if (!any) return -1;
    ULONGLONG now = Now();
    if (first <= now) return 0;
    // Capped so that a jump of the clock is seen within a second.
    return static_cast<int>(std::min<ULONGLONG>(first - now, 1000));
  }

  // Closes the incoming connections whose request did not arrive in time.
  void DropLate() {
    ULONGLONG now = Now();
    uint64_t epoch = g_clockEpoch.load();
    std::vector<uint64_t> late;
    for (const auto& entry : conns_) {
      Conn& c = *entry.second;
      if (c.kind != Kind::kIncoming || c.queued) continue;
      if (c.clockEpoch != epoch) {
        c.clockEpoch = epoch;
        c.deadline = now + kIncomingDeadlineMs;
      }
      if (c.deadline <= now) late.push_back(entry.first);
    }
    for (uint64_t id : late) Remove(id);
  }

  // The incoming connection still being read that arrived first, or 0.
  uint64_t OldestReading() const {
    uint64_t oldest = 0;
    for (const auto& entry : conns_) {
      const Conn& c = *entry.second;
      if (c.kind == Kind::kIncoming && !c.queued && (oldest == 0 || entry.first < oldest)) oldest = entry.first;
    }
    return oldest;
  }

  static ULONGLONG Now() {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.lock);
    return ClockNowLocked();
  }

  void Watch(uint64_t id, int fd, uint32_t events, int op) {
    struct epoll_event ev {};
    ev.events = events;
    ev.data.u64 = id;
    epoll_ctl(epollFd_, op, fd, &ev);
  }

  uint64_t Insert(std::unique_ptr<Conn> conn, uint32_t events) {
    uint64_t id = nextId_++;
    Watch(id, conn->fd, events, EPOLL_CTL_ADD);
    if (conn->kind == Kind::kIncoming) ++incoming_;
    conns_.emplace(id, std::move(conn));
    return id;
  }

  void Remove(uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    if (it->second->kind == Kind::kIncoming) {
      --incoming_;
      g_incomingBodyBytes -= it->second->body.capacity();
    }
    close(it->second->fd);  // also leaves the epoll set
    conns_.erase(it);
  }

  void TakeInbox() {
    std::vector<std::unique_ptr<Conn>> added;
    std::vector<std::pair<HWND, uint64_t>> closing;
    {
      std::lock_guard<std::mutex> lock(inboxLock_);
      added.swap(added_);
      closing.swap(closing_);
    }
    for (auto& conn : added) {
      uint32_t events = conn->kind == Kind::kOutgoing ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
      Insert(std::move(conn), events);
    }
    for (const auto& window : closing) {
      for (auto it = conns_.begin(); it != conns_.end(); ++it) {
        const Conn& c = *it->second;
        if (c.kind == Kind::kListener && c.hwnd == window.first && c.serial == window.second) {
          Remove(it->first);
          break;
        }
      }
    }
  }

  void Handle(uint64_t id, Conn* c, uint32_t events) {
    switch (c->kind) {
      case Kind::kListener:
        Accept(c);
        break;
      case Kind::kIncoming:
        if (!c->queued) ReadRequest(id, c);
        break;
      case Kind::kOutgoing:
        Exchange::Carry(id, c, events);
        break;
    }
  }

  void Accept(Conn* listener) {
    for (;;) {
      int fd = accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;  // EAGAIN, or a failure that the next connection may not have
      }
      PeerCredentials peer;
      if (!PeerOf(fd, &peer) || !PeerIsOurUser(peer, geteuid())) {
        close(fd);
        continue;
      }
      if (incoming_ >= kMaxIncoming) {
        uint64_t oldest = OldestReading();
        if (oldest == 0) {
          close(fd);
          continue;
        }
        Remove(oldest);
      }
      auto conn = std::make_unique<Conn>();
      conn->kind = Kind::kIncoming;
      conn->fd = fd;
      conn->hwnd = listener->hwnd;
      conn->serial = listener->serial;
      conn->peerPid = peer.pid;
      conn->peerUid = peer.uid;
      conn->clockEpoch = g_clockEpoch.load();
      conn->deadline = Now() + kIncomingDeadlineMs;
      Insert(std::move(conn), EPOLLIN);
    }
  }

  // Reads as much of the request as has arrived; the head is judged before
  // any room is made for the payload, and room is made a step at a time.
  void ReadRequest(uint64_t id, Conn* c) {
    while (c->headGot < kRequestHeadSize) {
      ssize_t n = recv(c->fd, c->head + c->headGot, kRequestHeadSize - c->headGot, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return Remove(id);
      c->headGot += static_cast<size_t>(n);
      if (c->headGot < kRequestHeadSize) continue;
      c->request = DecodeRequestHead(c->head);
      PeerCredentials peer{c->peerPid, c->peerUid};
      if (CheckRequest(c->request, peer, geteuid(), c->hwnd) != Verdict::kAccept) return Remove(id);
    }
    const size_t whole = c->request.cbData;
    while (c->bodyGot < whole) {
      if (c->body.size() == c->bodyGot) {
        size_t before = c->body.capacity();
        c->body.resize(std::min(whole, c->bodyGot + kBodyStep));
        g_incomingBodyBytes += c->body.capacity() - before;
      }
      ssize_t n = recv(c->fd, c->body.data() + c->bodyGot, c->body.size() - c->bodyGot, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return Remove(id);
      c->bodyGot += static_cast<size_t>(n);
    }
    // One request per connection: nothing more is read from it (a hang-up
    // would otherwise be reported again and again until the answer).
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, c->fd, nullptr);
    c->data.dwData = static_cast<ULONG_PTR>(c->request.dwData);
    c->data.cbData = c->request.cbData;
    c->data.lpData = c->body.empty() ? nullptr : c->body.data();
    c->message.hwnd = c->hwnd;
    c->message.message = WM_COPYDATA;
    c->message.wParam = static_cast<WPARAM>(c->request.wParam);
    c->message.lParam = reinterpret_cast<LPARAM>(&c->data);
    c->message.onDone = &SignalExchange;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.lock);
    Window* w = FindWindowLocked(c->hwnd);
    if (w == nullptr || w->serial != c->serial || w->destroying) {
      c->message.done = true;  // answered "no window" by CheckWaiting
      c->queued = true;
      return;
    }
    QueueSentLocked(w, &c->message);
    c->queued = true;
  }

  // Writes an outgoing request and reads its reply.
  void Carry(uint64_t id, Conn* c, uint32_t events) {
    Outgoing* out = c->out.get();
    if ((events & EPOLLOUT) != 0 && out->written < out->frame.size()) {
      while (out->written < out->frame.size()) {
        ssize_t n = send(c->fd, out->frame.data() + out->written, out->frame.size() - out->written,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) return Finish(id, c, false, ERROR_INVALID_WINDOW_HANDLE, 0);
        out->written += static_cast<size_t>(n);
      }
      if (out->written == out->frame.size()) {
        std::vector<uint8_t>().swap(out->frame);
        out->written = 0;
        Watch(id, c->fd, EPOLLIN, EPOLL_CTL_MOD);
      }
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) return;
    while (out->got < kReplySize) {
      ssize_t n = recv(c->fd, out->reply + out->got, kReplySize - out->got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // Closed without an answer: the receiver dropped the request, or its
      // process ended.
      if (n <= 0) return Finish(id, c, false, ERROR_INVALID_WINDOW_HANDLE, 0);
      out->got += static_cast<size_t>(n);
    }
    Reply reply;
    if (!DecodeReply(out->reply, &reply)) return Finish(id, c, false, ERROR_INVALID_WINDOW_HANDLE, 0);
    if (reply.status != ReplyStatus::kDelivered) return Finish(id, c, false, ERROR_INVALID_WINDOW_HANDLE, 0);
    Finish(id, c, true, 0, static_cast<LRESULT>(reply.result));
  }

  void Finish(uint64_t id, Conn* c, bool delivered, DWORD error, LRESULT result) {
    {
      State& s = GetState();
      std::lock_guard<std::mutex> lock(s.lock);
      Outgoing* out = c->out.get();
      if (!out->abandoned) {
        out->delivered = delivered;
        out->error = error;
        out->result = result;
        out->finished = true;
        out->sender->wake.notify_all();
      }
    }
    Remove(id);
  }

  // Answers requests whose procedure has returned and drops the sends whose
  // senders stopped waiting.
  void CheckWaiting() {
    struct Answer {
      uint64_t id;
      Reply reply;
    };
    std::vector<Answer> answers;
    std::vector<uint64_t> dropped;
    {
      State& s = GetState();
      std::lock_guard<std::mutex> lock(s.lock);
      for (auto& entry : conns_) {
        Conn& c = *entry.second;
        if (c.kind == Kind::kIncoming && c.queued && c.message.done) {
          Reply r;
          r.status = c.message.delivered ? ReplyStatus::kDelivered : ReplyStatus::kNoWindow;
          r.result = c.message.result;
          answers.push_back({entry.first, r});
        } else if (c.kind == Kind::kOutgoing && c.out->abandoned) {
          dropped.push_back(entry.first);
        }
      }
    }
    for (const Answer& a : answers) {
      uint8_t bytes[kReplySize];
      EncodeReply(a.reply, bytes);
      // Sixteen bytes always fit an empty socket buffer; a sender that has
      // gone makes this fail, which changes nothing.
      send(conns_[a.id]->fd, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
      Remove(a.id);
    }
    for (uint64_t id : dropped) Remove(id);
  }

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::mutex inboxLock_;
  std::vector<std::unique_ptr<Conn>> added_;
  std::vector<std::pair<HWND, uint64_t>> closing_;
  // The exchange thread's own.
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_;
  uint64_t nextId_ = 1;  // 0 is the wake descriptor; ids grow with arrival
  size_t incoming_ = 0;
  static std::atomic<Exchange*> running_;
};

std::atomic<Exchange*> Exchange::running_{nullptr};

void SignalExchange(SentMessage*) { Exchange::Get()->Wake(); }

// Connects to the socket of a window of another process; the listener must
// be a process of this user whose id is the one the handle carries.
// Returns the descriptor, or -1 with the error set.
int ConnectToWindow(HWND hwnd, Deadline deadline, bool blocking) {
  uint32_t pid = HandleProcessId(hwnd);
  if (pid == 0 || hwnd >= HWND_MESSAGE) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  std::string dir;
  if (!PrivateDirectory(&dir)) return -1;
  struct sockaddr_un address;
  if (!ToAddress(SocketPath(dir, hwnd), &address)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  if (blocking) {
    // A listener whose backlog is full makes connect wait, up to the limit.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 1) left = std::chrono::microseconds(1);
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int error = errno;
    close(fd);
    SetLastError(error == EAGAIN ? ERROR_TIMEOUT : error == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  PeerCredentials peer;
  if (!PeerOf(fd, &peer) || !PeerIsOurUser(peer, geteuid()) || peer.pid != pid) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

}  // namespace

void ListenForWindow(HWND hwnd, uint64_t serial) {
  std::string dir;
  struct sockaddr_un address;
  if (!ipc::PrivateDirectory(&dir) || !ToAddress(ipc::SocketPath(dir, hwnd), &address)) return;
  std::string path = address.sun_path;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  auto bindTo = [&] { return bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0; };
  bool bound = bindTo();
  if (!bound && errno == EADDRINUSE) {
    // The handle carries this process's id, so a socket already there was
    // left by an ended process that had the same id; replace it, unless
    // something still answers on it.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool stale = probe >= 0 && connect(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 &&
                 errno == ECONNREFUSED;
    if (probe >= 0) close(probe);
    if (stale && unlink(path.c_str()) == 0) bound = bindTo();
  }
  Exchange* ex = bound && listen(fd, SOMAXCONN) == 0 ? Exchange::Get() : nullptr;
  if (ex == nullptr) {
    if (bound) unlink(path.c_str());
    close(fd);
    return;
  }
  auto conn = std::make_unique<Conn>();
  conn->kind = Kind::kListener;
  conn->fd = fd;
  conn->hwnd = hwnd;
  conn->serial = serial;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.lock);
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr || w->serial != serial) {
    unlink(path.c_str());
    close(fd);
    return;
  }
  w->socketPath = path;
  ex->Add(std::move(conn));
}

void StopListeningLocked(Window* w) {
  if (w->socketPath.empty()) return;
  unlink(w->socketPath.c_str());
  w->socketPath.clear();
  Exchange::Get()->CloseListener(w->hwnd, w->serial);
}

void CopyDataClockMoved(bool switched) {
  if (switched) ++g_clockEpoch;
  if (Exchange* ex = Exchange::IfRunning()) ex->Wake();
}


bool IsRemoteWindow(HWND hwnd) {
  int fd = ConnectToWindow(hwnd, Deadline(), false);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // A listener whose backlog is full lives; the directory is the user's own,
  // so only the user's processes can have bound the name.
  return GetLastError() == ERROR_TIMEOUT;
}

LRESULT SendToRemoteWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs, PDWORD_PTR result) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (message != WM_COPYDATA || data == nullptr || data->cbData > kMaxCopyData ||
      (data->cbData != 0 && data->lpData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = ConnectToWindow(hwnd, deadline, true);
  if (fd < 0) return 0;
  Exchange* ex = Exchange::Get();
  if (ex == nullptr || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  RequestHead head;
  head.senderPid = static_cast<uint32_t>(getpid());
  head.target = hwnd;
  head.wParam = static_cast<uint64_t>(wParam);
  head.dwData = static_cast<uint64_t>(data->dwData);
  head.cbData = data->cbData;
  auto out = std::make_shared<Outgoing>();
  out->frame = EncodeRequest(head, data->lpData);
  Queue* self = CurrentQueueOrCreate();
  out->sender = self;
  auto conn = std::make_unique<Conn>();
  conn->kind = Kind::kOutgoing;
  conn->fd = fd;
  conn->out = out;
  ex->Add(std::move(conn));

  State& s = GetState();
  std::unique_lock<std::mutex> lock(s.lock);
  if (!WaitServing(self, lock, deadline, [&out] { return out->finished; })) {
    out->abandoned = true;
    lock.unlock();
    ex->Wake();
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  if (!out->delivered) {
    SetLastError(out->error);
    return 0;
  }
  if (result != nullptr) *result = static_cast<DWORD_PTR>(out->result);
  return TRUE;
}

}  // namespace detail
}  // namespace win32

extern "C" SIZE_T Win32CopyDataHeldBytesForTesting(void) { return win32::detail::g_incomingBodyBytes.load(); }
