#include "livedatachnl/FrameConnection.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace livedatachnl {

FrameConnection::FrameConnection(int fd) : fd_(fd) {}

FrameConnection::~FrameConnection() {
  if (fd_ >= 0) close(fd_);
}

bool FrameConnection::Flush() {
  while (!outbox_.empty()) {
    ssize_t n = send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    outbox_.erase(0, static_cast<size_t>(n));
  }
  return true;
}

bool FrameConnection::Receive(std::vector<Frame>* frames) {
  // At most this much per call: a peer that never stops sending cannot hold
  // the caller (and the lock it may hold) or grow the frame list without end;
  // what is left stays readable for the next poll.
  constexpr int kMaxReadsPerCall = 16;
  uint8_t buffer[64 * 1024];
  for (int reads = 0; reads < kMaxReadsPerCall;) {
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (n == 0) {
      closedInOrder_ = reader_.AtFrameBoundary();
      return false;
    }
    if (!reader_.Feed(buffer, static_cast<size_t>(n), frames)) return false;
    ++reads;
  }
  return true;
}

int NewStreamSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace livedatachnl
