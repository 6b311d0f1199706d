// A stalled receiver on 127.0.0.1 (a port of the system's choosing) that
// never reads and never answers. TCP (the default): a listening socket; the
// kernel completes the connections itself, so a client connects at once and
// then waits for a handshake that never comes. UDP: a bound socket, so a
// datagram handshake (SRT's) goes unanswered without the port being
// reported unreachable. Bound from construction on; closed (its pending
// connections reset) when the object goes away.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vornic_test {

class SilentListener {
 public:
  explicit SilentListener(int type = SOCK_STREAM) {
    fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (type == SOCK_STREAM && listen(fd_, 8) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool listening() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // "scheme://127.0.0.1:port" followed by path.
  std::string Url(const char* scheme, const char* path = "") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vornic_test
