// A bare server of the data channels' TCP framing on 127.0.0.1 (a port of
// the system's choosing), driven byte by byte by the test: it takes one
// connection, reads the client's frames and writes whatever bytes the test
// gives it, so a test can send what no well-behaved server sends.
//
// Every wait is bounded by the tests' patience; the calls are made on the
// test's thread.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "livedatachnl/Frame.h"
#include "support/patience.h"

namespace vornic_test {

class RawServer {
 public:
  RawServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~RawServer() {
    if (conn_ >= 0) close(conn_);
    close(listen_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  uint16_t port() const { return port_; }
  bool Accept() {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, kPatienceMs) != 1) return false;
    conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }
  // All of the bytes, however many sends it takes.
  bool Write(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(conn_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // The client's next frame; false when the stream ends or is malformed.
  bool ReadFrame(livedatachnl::Frame* out) {
    while (frames_.empty()) {
      pollfd p{conn_, POLLIN, 0};
      if (poll(&p, 1, kPatienceMs) != 1) return false;
      uint8_t buffer[4096];
      ssize_t n = recv(conn_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !reader_.Feed(buffer, static_cast<size_t>(n), &frames_)) return false;
    }
    *out = std::move(frames_.front());
    frames_.erase(frames_.begin());
    return true;
  }

 private:
  int listen_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
  livedatachnl::FrameReader reader_;
  std::vector<livedatachnl::Frame> frames_;
};

}  // namespace vornic_test
