// WM_COPYDATA from other processes: the listening socket of every window,
// the exchange thread that takes connections in, and the reading and
// answering of their requests by each window's owner thread. The sending
// side, and IsWindow for windows of other processes, is CopyDataSender.cpp.
//
// Every window listens on a socket named from its handle in the user's
// private directory (Ipc.h). A connection carries requests one after the
// other, each answered before the next is sent, and is kept open between
// them.
//
// One thread per process, the exchange, takes connections in: only from a
// process of this user (SO_PEERCRED), each into the connection set of its
// window's owner thread, which is part of that thread's queue descriptor.
// The owner reads the requests itself, without blocking, when it runs its
// queue (GetMessageW, PeekMessageW) or waits in a send of its own: each
// request's head is checked against the kernel's credentials before its
// payload is read, and a whole request is run as a sent message, exactly as
// for a send between threads; the owner writes the result back on the
// connection and watches it for the next request. So a request costs no
// hand-over between threads, and a host that polls only the queue
// descriptor sees it. A dropped request is answered by closing the
// connection without a reply. When a window goes, the idle connections to
// it are shut down at once (a connection serving a request, after its
// reply), and its listening socket is closed, so that another process sees
// the window gone as soon as DestroyWindow has returned.
//
// A peer of this user cannot hold the process's resources: a request must
// arrive whole within kIncomingDeadlineMs (on the layer's clock) of its
// connection or of the previous reply on it, which the exchange judges and
// which also closes idle connections (bytes that arrived and wait for a busy
// owner to read them are not the peer's delay, and are read first); the
// payload buffer grows only as bytes arrive; and when all kMaxIncoming slots
// are taken a new connection replaces the one that has been reading longest,
// so stalled connections never shut out a sender that writes its request at
// once.
//
// Locks: incoming connections are under the state lock (the exchange's
// inbox lock may be taken while it is held, never the other way round).
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Ipc.h"
#include "WindowState.h"
#include "win32/WakeFd.h"


namespace win32 {
namespace detail {

// A connection of another process to one of this process's windows, as the
// window sees it. Under the state lock.
struct RemoteLink {
  int fd VORNIC_GUARDED_BY(g_stateLock) = -1;
  bool busy VORNIC_GUARDED_BY(g_stateLock) = false;        // a request of it is with the owner thread
  bool windowGone VORNIC_GUARDED_BY(g_stateLock) = false;  // its window went while it was busy
};

namespace {

using namespace ipc;

// Connections being read at once.
constexpr size_t kMaxIncoming = 256;
// Time a request has to arrive whole, from the connection or the previous
// reply on it.
constexpr ULONGLONG kIncomingDeadlineMs = 10000;
// Most payload bytes room is made for ahead of their arrival, and most kept
// for the next request of a connection.
constexpr size_t kBodyStep = 64u << 10;
// Connections looked at in one go by their owner.
constexpr int kServeBatch = 32;


// Payload bytes held for requests being read, over all connections.
std::atomic<size_t> g_incomingBodyBytes{0};
// Counts switches between the real and a virtual clock; a deadline set on
// the other clock starts again.
std::atomic<uint64_t> g_clockEpoch{0};

// An incoming connection. All of it is under the state lock: the exchange
// thread takes it in and judges its deadline, its window's owner thread
// reads its requests and answers them.
struct Conn {
  uint64_t id VORNIC_GUARDED_BY(g_stateLock) = 0;
  int fd VORNIC_GUARDED_BY(g_stateLock) = -1;
  HWND hwnd VORNIC_GUARDED_BY(g_stateLock) = 0;  // the window, that exact one
  uint64_t serial VORNIC_GUARDED_BY(g_stateLock) = 0;
  Queue* owner VORNIC_GUARDED_BY(g_stateLock) = nullptr;  // the window's thread, whose connection set holds fd
  uint32_t peerPid VORNIC_GUARDED_BY(g_stateLock) = 0;
  uint32_t peerUid VORNIC_GUARDED_BY(g_stateLock) = 0;  // from the kernel at accept, checked again per request
  ULONGLONG deadline VORNIC_GUARDED_BY(g_stateLock) = 0;  // the layer's clock; the request must be read by then
  uint64_t clockEpoch VORNIC_GUARDED_BY(g_stateLock) = 0;
  uint8_t head[kRequestHeadSize] VORNIC_GUARDED_BY(g_stateLock) = {};
  size_t headGot VORNIC_GUARDED_BY(g_stateLock) = 0;
  RequestHead request VORNIC_GUARDED_BY(g_stateLock);
  std::vector<uint8_t> body VORNIC_GUARDED_BY(g_stateLock);  // grows as the payload arrives
  size_t bodyGot VORNIC_GUARDED_BY(g_stateLock) = 0;
  COPYDATASTRUCT data VORNIC_GUARDED_BY(g_stateLock) = {};
  RemoteLink link;      // its fields guarded themselves
  SentMessage message;  // queued to the owner once the request is complete; the same
};

void AnswerLocked(SentMessage* m) VORNIC_REQUIRES(g_stateLock);

bool HasUnreadBytes(int fd) {
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

// Reports the connection's next event only, in its owner's set (its
// request is read a piece at a time, and not at all while the owner has it).
// A connection that cannot be watched is shut down, so its sender sees it
// closed and its owner removes it.
void ArmLocked(Conn* c, int op) VORNIC_REQUIRES(g_stateLock) {
  struct epoll_event ev {};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = c->id;
  if (c->owner->connFd < 0 || epoll_ctl(c->owner->connFd, op, c->fd, &ev) != 0) shutdown(c->fd, SHUT_RDWR);
}

class Exchange {
 public:
  // The process's exchange, started on first use; null when it cannot run.
  static Exchange* Get() {
    static Exchange* const exchange = Start();
    return exchange;
  }

  // The exchange when it has been started, else null; never starts it.
  static Exchange* IfRunning() { return running_.load(); }

  // With the state lock held: watches the window's listening socket; the
  // id it is watched under, or 0.
  uint64_t WatchListenerLocked(int fd, HWND hwnd) VORNIC_REQUIRES(g_stateLock) {
    uint64_t id = nextId_.fetch_add(1);
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
    vornic::MutexLock hold(inboxLock_);
    listenersAdded_.emplace_back(id, hwnd);
    return id;
  }

  // With the state lock held: the listener watched under id was closed.
  void ForgetListenerLocked(uint64_t id) VORNIC_REQUIRES(g_stateLock) {
    vornic::MutexLock hold(inboxLock_);
    listenersGone_.push_back(id);
    SignalWakeFd(wakeFd_);
  }

  void Wake() { SignalWakeFd(wakeFd_); }

  // With the state lock held, on the owner's thread: reads what has arrived
  // on the queue's ready connections.
  void ServeLocked(Queue* q) VORNIC_REQUIRES(g_stateLock) {
    struct epoll_event events[kServeBatch];
    int n;
    do {
      n = epoll_wait(q->connFd, events, kServeBatch, 0);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
      // epoll_event is packed: its 64-bit field is copied out, never bound
      // to the reference find takes, which would be misaligned.
      const uint64_t id = events[i].data.u64;
      auto it = conns_.find(id);
      if (it == conns_.end()) continue;  // removed meanwhile
      Conn* c = it->second.get();
      if (c->owner != q || c->link.busy) continue;
      ReadRequestLocked(c);
    }
  }

  // With the state lock held: closes every connection to the queue's
  // windows.
  void DropQueueLocked(Queue* q) VORNIC_REQUIRES(g_stateLock) {
    std::vector<uint64_t> ids;
    for (const auto& entry : conns_) {
      if (entry.second->owner == q) ids.push_back(entry.first);
    }
    for (uint64_t id : ids) RemoveLocked(id);
  }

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

  // The exchange thread takes connections in and closes the ones whose
  // request is late; it reads no request.
  void Run() {
    struct epoll_event events[32];
    auto lastCheck = std::chrono::steady_clock::now();
    for (;;) {
      int n = epoll_wait(epollFd_, events, 32, WaitMs());
      TakeInbox();
      // Deadlines are judged when one may have passed, when the clock was
      // moved, and at least once a second.
      bool check = n == 0;
      for (int i = 0; i < n; ++i) {
        uint64_t id = events[i].data.u64;
        if (id == 0) {
          DrainWakeFd(wakeFd_);
          check = true;
          continue;
        }
        auto listener = listeners_.find(id);
        if (listener != listeners_.end()) Accept(id, listener->second);
      }
      TakeInbox();
      const auto now = std::chrono::steady_clock::now();
      if (check || now - lastCheck >= std::chrono::seconds(1)) {
        lastCheck = now;
        DropLate();
      }
    }
  }

  // Until the next incoming deadline, a second at most (so that a jump of
  // the clock is seen in time), or -1 (no limit) when no connection is open.
  int WaitMs() VORNIC_EXCLUDES(g_stateLock) {
    vornic::MutexLock hold(g_stateLock);
    if (conns_.empty()) return -1;
    const ULONGLONG now = ClockNowLocked();
    ULONGLONG first = now + 1000;
    for (const auto& entry : conns_) {
      const Conn& c = *entry.second;
      if (!c.link.busy) first = std::min(first, c.deadline);
    }
    return first <= now ? 0 : static_cast<int>(first - now);
  }

  // Closes the connections whose request did not arrive in time, and those
  // of windows that have gone (their owner may never look at them again).
  void DropLate() VORNIC_EXCLUDES(g_stateLock) {
    vornic::MutexLock hold(g_stateLock);
    if (conns_.empty()) return;
    const ULONGLONG now = ClockNowLocked();
    const uint64_t epoch = g_clockEpoch.load();
    std::vector<uint64_t> late;
    for (const auto& entry : conns_) {
      Conn& c = *entry.second;
      if (c.link.busy) continue;
      if (c.clockEpoch != epoch) {
        c.clockEpoch = epoch;
        c.deadline = now + kIncomingDeadlineMs;
      }
      Window* w = FindWindowLocked(c.hwnd);
      // Bytes the owner has not read yet are the owner's delay, not the
      // peer's: a request that arrived while its window's thread was busy
      // is still run when that thread gets to it. Once read, the deadline
      // holds.
      if ((c.deadline <= now && !HasUnreadBytes(c.fd)) || w == nullptr || w->serial != c.serial) {
        late.push_back(entry.first);
      }
    }
    for (uint64_t id : late) RemoveLocked(id);
  }

  // With the state lock held: the connection being read (or idle) that
  // arrived first, or null.
  Conn* OldestReadingLocked() const VORNIC_REQUIRES(g_stateLock) {
    Conn* oldest = nullptr;
    for (const auto& entry : conns_) {
      Conn* c = entry.second.get();
      if (c->link.busy) continue;
      if (oldest == nullptr || c->id < oldest->id) oldest = c;
    }
    return oldest;
  }

  // With the state lock held: closes a connection whose request is not out.
  void RemoveLocked(uint64_t id) VORNIC_REQUIRES(g_stateLock) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    Conn* c = it->second.get();
    g_incomingBodyBytes -= c->body.capacity();
    Window* w = FindWindowLocked(c->hwnd);
    if (w != nullptr && w->serial == c->serial) {
      auto& links = w->links;
      links.erase(std::remove(links.begin(), links.end(), &c->link), links.end());
    }
    close(c->fd);  // also leaves the owner's set
    conns_.erase(it);
  }

  void TakeInbox() VORNIC_EXCLUDES(inboxLock_) {
    std::vector<std::pair<uint64_t, HWND>> added;
    std::vector<uint64_t> gone;
    {
      vornic::MutexLock hold(inboxLock_);
      if (listenersAdded_.empty() && listenersGone_.empty()) return;
      added.swap(listenersAdded_);
      gone.swap(listenersGone_);
    }
    for (const auto& listener : added) listeners_[listener.first] = listener.second;
    for (uint64_t id : gone) listeners_.erase(id);  // its socket was closed with its window
  }

  // Takes every waiting connection of the window's listener in and hands it
  // to the window's owner thread.
  void Accept(uint64_t listenerId, HWND hwnd) VORNIC_EXCLUDES(g_stateLock) {
    // The window owns its listening socket and closes it under the lock.
    vornic::MutexLock hold(g_stateLock);
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr || w->listenId != listenerId || w->listenFd < 0 || w->destroying) return;
    const ULONGLONG deadline = ClockNowLocked() + kIncomingDeadlineMs;
    for (;;) {
      int fd = accept4(w->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        break;  // EAGAIN, or a failure that the next connection may not have
      }
      PeerCredentials peer;
      if (!PeerOf(fd, &peer) || !PeerIsOurUser(peer, geteuid()) || ConnectionSetLocked(w->owner) < 0) {
        close(fd);
        continue;
      }
      if (conns_.size() >= kMaxIncoming) {
        Conn* oldest = OldestReadingLocked();
        if (oldest == nullptr) {
          close(fd);
          continue;
        }
        RemoveLocked(oldest->id);
      }
      auto conn = std::make_unique<Conn>();
      conn->id = nextId_.fetch_add(1);
      conn->fd = fd;
      conn->hwnd = hwnd;
      conn->serial = w->serial;
      conn->owner = w->owner;
      conn->peerPid = peer.pid;
      conn->peerUid = peer.uid;
      conn->clockEpoch = g_clockEpoch.load();
      conn->deadline = deadline;
      conn->link.fd = fd;
      w->links.push_back(&conn->link);
      Conn* c = conn.get();
      conns_.emplace(c->id, std::move(conn));
      ArmLocked(c, EPOLL_CTL_ADD);
    }
  }

  // Reads as much of the request as has arrived; the head is judged before
  // any room is made for the payload, and room is made a step at a time.
  void ReadRequestLocked(Conn* c) VORNIC_REQUIRES(g_stateLock) {
    while (c->headGot < kRequestHeadSize) {
      ssize_t n = recv(c->fd, c->head + c->headGot, kRequestHeadSize - c->headGot, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ArmLocked(c, EPOLL_CTL_MOD);
      if (n <= 0) return RemoveLocked(c->id);
      c->headGot += static_cast<size_t>(n);
      if (c->headGot < kRequestHeadSize) continue;
      c->request = DecodeRequestHead(c->head);
      PeerCredentials peer{c->peerPid, c->peerUid};
      if (CheckRequest(c->request, peer, geteuid(), c->hwnd) != Verdict::kAccept) return RemoveLocked(c->id);
    }
    const size_t whole = c->request.cbData;
    while (c->bodyGot < whole) {
      if (c->body.size() == c->bodyGot) {
        size_t before = c->body.capacity();
        c->body.resize(std::min(whole, c->bodyGot + kBodyStep));
        g_incomingBodyBytes += c->body.capacity() - before;
      }
      ssize_t n = recv(c->fd, c->body.data() + c->bodyGot, c->body.size() - c->bodyGot, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ArmLocked(c, EPOLL_CTL_MOD);
      if (n <= 0) return RemoveLocked(c->id);
      c->bodyGot += static_cast<size_t>(n);
    }
    // Whole: nothing more is read from the connection until it is answered.
    c->data.dwData = static_cast<ULONG_PTR>(c->request.dwData);
    c->data.cbData = c->request.cbData;
    c->data.lpData = whole == 0 ? nullptr : c->body.data();
    Window* w = FindWindowLocked(c->hwnd);
    if (w != nullptr && w->serial == c->serial && !w->destroying) {
      SentMessage& m = c->message;
      m = SentMessage();
      m.hwnd = c->hwnd;
      m.message = WM_COPYDATA;
      m.wParam = static_cast<WPARAM>(c->request.wParam);
      m.lParam = reinterpret_cast<LPARAM>(&c->data);
      m.onDone = &AnswerLocked;
      m.context = c;
      c->link.busy = true;
      // The owner is the caller, which runs its sent messages next.
      AddSentLocked(c->owner, &m);
      return;
    }
    uint8_t bytes[kReplySize];
    EncodeReply(Reply{ReplyStatus::kNoWindow, 0}, bytes);
    send(c->fd, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
    RemoveLocked(c->id);
  }

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<uint64_t> nextId_{1};  // 0 is the wake descriptor; ids grow with arrival
  // Taken alone, or within the state lock; never the other way round.
  vornic::Mutex inboxLock_;
  std::vector<std::pair<uint64_t, HWND>> listenersAdded_ VORNIC_GUARDED_BY(inboxLock_);
  std::vector<uint64_t> listenersGone_ VORNIC_GUARDED_BY(inboxLock_);
  // The exchange thread's own.
  std::unordered_map<uint64_t, HWND> listeners_;
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_ VORNIC_GUARDED_BY(g_stateLock);
  static std::atomic<Exchange*> running_;
};

std::atomic<Exchange*> Exchange::running_{nullptr};

// The owner thread (or whoever drops the request) answers on the connection
// itself, with the state lock held, and makes it ready for its next request,
// due within the deadline from now.
void AnswerLocked(SentMessage* m) {
  Conn* c = static_cast<Conn*>(m->context);
  uint8_t bytes[kReplySize];
  EncodeReply(Reply{m->delivered ? ReplyStatus::kDelivered : ReplyStatus::kNoWindow, m->result}, bytes);
  // A sender has one request out per connection and reads its reply before
  // the next, so sixteen bytes fit; one that never reads its replies fills
  // the buffer at last and loses the connection. A sender that has gone
  // makes this fail, which closes the connection.
  const bool written = send(c->fd, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof bytes);
  // A connection that cannot go on is read once more, to its end.
  if (!written || c->link.windowGone) shutdown(c->fd, SHUT_RDWR);
  c->headGot = 0;
  c->bodyGot = 0;
  c->body.clear();
  if (c->body.capacity() > kBodyStep) {
    g_incomingBodyBytes -= c->body.capacity();
    std::vector<uint8_t>().swap(c->body);
  }
  c->deadline = ClockNowLocked() + kIncomingDeadlineMs;
  c->clockEpoch = g_clockEpoch.load();
  c->link.busy = false;
  ArmLocked(c, EPOLL_CTL_MOD);
}

}  // namespace

void ListenForWindow(HWND hwnd, uint64_t serial) {
  std::string dir;
  struct sockaddr_un address;
  if (!ipc::PrivateDirectory(&dir) || !ToAddress(ipc::SocketPath(dir, hwnd), &address)) return;
  // What ended processes left there goes before this process adds its own.
  ipc::SweepStaleSockets(dir);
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
  if (ex != nullptr) {
    vornic::MutexLock hold(g_stateLock);
    Window* w = FindWindowLocked(hwnd);
    uint64_t id = w != nullptr && w->serial == serial ? ex->WatchListenerLocked(fd, hwnd) : 0;
    if (id != 0) {
      w->socketPath = path;
      w->listenFd = fd;
      w->listenId = id;
      return;
    }
  }
  if (bound) unlink(path.c_str());
  close(fd);
}

void StopListeningLocked(Window* w) {
  if (!w->socketPath.empty()) {
    unlink(w->socketPath.c_str());
    w->socketPath.clear();
  }
  if (w->listenFd >= 0) {
    // Connections not yet taken in are reset by the close.
    close(w->listenFd);
    w->listenFd = -1;
    if (Exchange* ex = Exchange::IfRunning()) ex->ForgetListenerLocked(w->listenId);
  }
  for (RemoteLink* link : w->links) {
    if (link->busy) {
      link->windowGone = true;
    } else {
      shutdown(link->fd, SHUT_RDWR);
    }
  }
  w->links.clear();
}

void ServeConnectionsLocked(Queue* queue) {
  if (Exchange* ex = Exchange::IfRunning()) ex->ServeLocked(queue);
}

void DropConnectionsLocked(Queue* queue) {
  if (Exchange* ex = Exchange::IfRunning()) ex->DropQueueLocked(queue);
}

void CopyDataClockMoved(bool switched) {
  if (switched) ++g_clockEpoch;
  if (Exchange* ex = Exchange::IfRunning()) ex->Wake();
}

}  // namespace detail
}  // namespace win32

extern "C" SIZE_T Win32CopyDataHeldBytesForTesting(void) { return win32::detail::g_incomingBodyBytes.load(); }
