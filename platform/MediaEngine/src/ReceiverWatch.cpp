#include "ReceiverWatch.h"

#include <dirent.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mediaengine {
namespace {

// tcp_info's state of a connection that ended (the kernel's TCP_CLOSE,
// part of its ABI; <netinet/tcp.h>, which names it, clashes with
// <linux/tcp.h>, whose tcp_info has the acknowledged bytes).
constexpr uint8_t kTcpClosed = 7;

// How often the receiver is sampled while the writer writes or waits.
constexpr int64_t kSampleIntervalNs = 50 * 1000000LL;

// The one socket opened since `before` that is connected to `address`
// (numeric) at `port`; -1 when there is none or more than one.
int NewConnectionTo(const ReceiverWatch::Sockets& before, const std::string& address, int port) {
  addrinfo hints = {};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* wanted = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &wanted) != 0) return -1;
  int match = -1, matches = 0;
  for (const auto& socket : ReceiverWatch::OpenSockets()) {
    if (before.count(socket) != 0) continue;
    sockaddr_storage peer = {};
    socklen_t size = sizeof(peer);
    if (getpeername(socket.first, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (size == wanted->ai_addrlen && memcmp(&peer, wanted->ai_addr, size) == 0) {
      match = socket.first;
      ++matches;
    }
  }
  freeaddrinfo(wanted);
  return matches == 1 ? match : -1;
}

// What the peer of `fd` has acknowledged, and the connection's state
// (tcp_info's tcpi_state); false when the kernel does not say.
bool AckedBytes(int fd, uint64_t* acked, uint8_t* state = nullptr) {
  tcp_info info = {};
  socklen_t size = sizeof(info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked)) {
    return false;
  }
  *acked = info.tcpi_bytes_acked;
  if (state != nullptr) *state = info.tcpi_state;
  return true;
}

// What waits in the kernel for the receiver, read as SIOCOUTQ `unsent`,
// on a connection in `state` (tcp_info's tcpi_state). One that ended (the
// receiver reset it, or a retransmission or keepalive time-out ended it)
// still counts what it held then, though the kernel dropped that and
// nothing will be acknowledged any more: it holds nothing, so that no wait
// for room outlasts the connection and the next write meets the reason it
// ended.
int Unsent(int unsent, uint8_t state) { return state == kTcpClosed ? 0 : unsent; }

}  // namespace

ReceiverWatch::Sockets ReceiverWatch::OpenSockets() {
  Sockets found;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    unsigned long long inode = 0;
    if (n > 0 && sscanf(target, "socket:[%llu]", &inode) == 1) {
      found.emplace(atoi(e->d_name), static_cast<ino_t>(inode));
    }
  }
  closedir(d);
  return found;
}

bool ReceiverWatch::Attach(const Sockets& before, const std::string& address, int port, int64_t nowNs) {
  fd_ = NewConnectionTo(before, address, port);
  if (fd_ < 0) return false;
  if (!AckedBytes(fd_, &acked_)) {
    fd_ = -1;
    return false;
  }
  ackedAtAttach_ = acked_;
  unsent_ = 0;
  progressNs_ = nextSampleNs_ = nowNs;
  return true;
}

bool ReceiverWatch::Queued(int64_t* bytes, int64_t* ackedBytes, int64_t* leastRoundTripUs) const {
  if (fd_ < 0) return false;
  int queued = 0;
  tcp_info info = {};
  socklen_t size = sizeof(info);
  // The queue first: an acknowledgement between the two reads then counts
  // in both, which overstates what was handed by what it acknowledged in
  // that instant, never understates what waits.
  if (ioctl(fd_, SIOCOUTQ, &queued) != 0 || getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked)) {
    return false;
  }
  // Ended since the queue was read, or before: it holds nothing.
  *bytes = Unsent(queued, info.tcpi_state);
  *ackedBytes = static_cast<int64_t>(info.tcpi_bytes_acked - ackedAtAttach_);
  // The least round trip the connection has seen (the path's own, without
  // what queues on it), where the kernel keeps it.
  const bool least = size >= offsetof(tcp_info, tcpi_min_rtt) + sizeof(info.tcpi_min_rtt) && info.tcpi_min_rtt > 0;
  *leastRoundTripUs = least ? static_cast<int64_t>(info.tcpi_min_rtt) : static_cast<int64_t>(info.tcpi_rtt);
  return true;
}

bool ReceiverWatch::Sample(int64_t nowNs) {
  if (fd_ < 0 || nowNs < nextSampleNs_) return false;
  nextSampleNs_ = nowNs + kSampleIntervalNs;
  uint64_t acked = 0;
  uint8_t state = 0;
  int unsent = 0;
  if (!AckedBytes(fd_, &acked, &state) || ioctl(fd_, SIOCOUTQ, &unsent) != 0) {
    fd_ = -1;  // not measurable after all: the output's own waits remain
    return false;
  }
  unsent = Unsent(unsent, state);
  // Progress: the receiver took bytes since the last sample, or had taken
  // everything then (what waits now was written since).
  if (acked != acked_ || unsent_ == 0) progressNs_ = nowNs;
  acked_ = acked;
  unsent_ = unsent;
  if (unsent > 0 && nowNs - progressNs_ >= stallNs_) stalled_ = true;
  return true;
}

}  // namespace mediaengine
