// WM_COPYDATA to windows of other processes, and IsWindow for them: the
// sending side of the exchange in CopyDataReceiver.cpp.
//
// The sending thread writes the request and reads the reply itself on a
// connection kept from an earlier send to that window, or on a new one (the
// private directory is checked and the listener's credentials are verified
// for every new connection). While it waits it runs what other threads and
// processes send to it, which keeps two processes that send to each other
// from deadlocking. A kept connection that turns out closed before the
// request was answered (the receiver drops connections that stay idle, and a
// window's connections when it goes) is replaced once by a new one; if that
// fails too, the window is gone. The send's time limit is on the layer's
// clock (a virtual one passes it only when moved). A send that times out
// closes its connection, so a late reply is never taken for the next one's.
// IsWindow answers from a kept connection when one is open, else by making
// one, which the next send then uses.
//
// Locks: the kept connections' lock is taken alone; the state lock only in
// ClockLimitFromNow and inside WaitFdServing, never while a kept connection
// is being taken or put.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <utility>

#include "Ipc.h"
#include "WindowState.h"

namespace win32 {
namespace detail {
namespace {

using namespace ipc;

// Idle connections to windows of other processes kept for later sends.
constexpr size_t kMaxKept = 64;


// Idle connections to windows of other processes, by socket path; the
// oldest goes when there are too many.
class KeptConnections {
 public:
  // A kept connection to the socket, or -1.
  int Take(const std::string& path) {
    vornic::MutexLock hold(lock_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->first == path) {
        int fd = it->second;
        kept_.erase(std::next(it).base());
        return fd;
      }
    }
    return -1;
  }

  void Put(const std::string& path, int fd) {
    int dropped = -1;
    {
      vornic::MutexLock hold(lock_);
      kept_.emplace_back(path, fd);
      if (kept_.size() > kMaxKept) {
        dropped = kept_.front().second;
        kept_.pop_front();
      }
    }
    if (dropped >= 0) close(dropped);
  }

 private:
  vornic::Mutex lock_;
  std::deque<std::pair<std::string, int>> kept_ VORNIC_GUARDED_BY(lock_);  // oldest first
};

KeptConnections& Kept() {
  static KeptConnections* const kept = new KeptConnections();
  return *kept;
}

// The socket of a window of another process in the current namespace,
// found without touching the file system; false for a handle that cannot
// name one.
bool RemoteSocketPath(HWND hwnd, std::string* path) {
  if (HandleProcessId(hwnd) == 0 || hwnd >= HWND_MESSAGE) return false;
  *path = SocketPath(DirectoryName(), hwnd);
  return true;
}

// An idle connection shows nothing to read until its receiver closes it.
bool StillOpen(int fd) {
  struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

// Connects to the socket of a window of another process; the directory
// must be private to this user and the listener a process of this user
// whose id is the one the handle carries. Returns a non-blocking
// descriptor, or -1 with the error set.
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
  if (blocking && fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  return fd;
}

enum class Outcome {
  kReplied,
  kClosed,    // closed (or refused the bytes) before any of the reply came
  kTimedOut,
  kBroken,    // a partial or garbled reply
};

// Writes one request on the connection and reads its reply, running what is
// sent to this thread meanwhile.
Outcome RoundTrip(Queue* self, int fd, const uint8_t* head, const COPYDATASTRUCT* data, ClockLimit* limit,
                  Reply* reply) {
  const auto* payload = static_cast<const uint8_t*>(data->lpData);
  const size_t total = kRequestHeadSize + data->cbData;
  size_t written = 0;
  short revents = 0;
  while (written < total) {
    struct iovec iov[2];
    int parts = 0;
    if (written < kRequestHeadSize) {
      iov[parts++] = {const_cast<uint8_t*>(head + written), kRequestHeadSize - written};
      if (data->cbData != 0) iov[parts++] = {const_cast<uint8_t*>(payload), data->cbData};
    } else {
      iov[parts++] = {const_cast<uint8_t*>(payload + (written - kRequestHeadSize)), total - written};
    }
    struct msghdr mh {};
    mh.msg_iov = iov;
    mh.msg_iovlen = static_cast<size_t>(parts);
    ssize_t n = sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFdServing(self, fd, POLLOUT, limit, &revents)) return Outcome::kTimedOut;
    } else {
      return Outcome::kClosed;
    }
  }
  uint8_t bytes[kReplySize];
  size_t got = 0;
  while (got < kReplySize) {
    if (!WaitFdServing(self, fd, POLLIN, limit, &revents)) return Outcome::kTimedOut;
    ssize_t n = recv(fd, bytes + got, kReplySize - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      return got == 0 ? Outcome::kClosed : Outcome::kBroken;
    }
  }
  return DecodeReply(bytes, reply) ? Outcome::kReplied : Outcome::kBroken;
}

}  // namespace

bool IsRemoteWindow(HWND hwnd) {
  std::string path;
  if (!RemoteSocketPath(hwnd, &path)) return false;
  for (int fd; (fd = Kept().Take(path)) >= 0;) {
    if (StillOpen(fd)) {
      Kept().Put(path, fd);
      return true;
    }
    close(fd);
  }
  int fd = ConnectToWindow(hwnd, Deadline(), false);
  if (fd >= 0) {
    Kept().Put(path, fd);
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
  // The time limit is the layer's clock's, like every other of the queue's
  // (a virtual clock's passes only when a test moves it). Only a connect to
  // a listener whose backlog is full waits on the real clock, which the
  // kernel keeps.
  ClockLimit limit = ClockLimitFromNow(timeoutMs);
  const Deadline connectBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string path;
  if (!RemoteSocketPath(hwnd, &path)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  RequestHead head;
  head.senderPid = static_cast<uint32_t>(GetCurrentProcessId());
  head.target = hwnd;
  head.wParam = static_cast<uint64_t>(wParam);
  head.dwData = static_cast<uint64_t>(data->dwData);
  head.cbData = data->cbData;
  uint8_t headBytes[kRequestHeadSize];
  EncodeRequestHead(head, headBytes);
  Queue* self = CurrentQueueOrCreate();

  int fd = Kept().Take(path);
  bool kept = fd >= 0;
  for (;;) {
    if (fd < 0) fd = ConnectToWindow(hwnd, connectBy, true);
    if (fd < 0) return 0;
    Reply reply;
    Outcome outcome = RoundTrip(self, fd, headBytes, data, &limit, &reply);
    if (outcome == Outcome::kReplied && reply.status == ReplyStatus::kDelivered) {
      Kept().Put(path, fd);
      if (result != nullptr) *result = static_cast<DWORD_PTR>(reply.result);
      return TRUE;
    }
    close(fd);
    fd = -1;
    if (outcome == Outcome::kTimedOut) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    // A kept connection closed by its receiver before the request was read
    // (idle too long, its window gone), or led to a window that has gone
    // meanwhile: the request was not delivered, and goes once more on a new
    // connection, which also tells whether the window is there now.
    bool undelivered = outcome == Outcome::kClosed || outcome == Outcome::kReplied;
    if (kept && undelivered) {
      kept = false;
      continue;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
}


}  // namespace detail
}  // namespace win32
