// The channels' machinery seen from a server that floods a connection: the
// I/O thread reads and parses what arrives without holding the manager's
// lock, so requests of other threads go on meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "Manager.h"
#include "livedatachnl/Frame.h"

namespace {

using livedatachnl::Manager;

// Bounds every wait, so that a fault fails the test instead of hanging it;
// never reached when things work.
constexpr auto kPatience = std::chrono::seconds(20);

class NullTarget : public livedatachnl::PendingTarget {
 public:
  void OnReply(uint16_t, uint8_t, const std::string&) override {}
  void OnTimeOut(uint16_t, uint8_t) override {}
};

// A listening socket on 127.0.0.1 that stands for the room server.
class Server {
 public:
  Server() {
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
  ~Server() {
    if (conn_ >= 0) close(conn_);
    close(listen_);
  }
  uint16_t port() const { return port_; }
  bool Accept() {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) return false;
    conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }
  bool Write(const std::string& bytes) {
    return send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int listen_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
};

TEST(ManagerLock, FramesAreReadAndParsedWithoutTheLockSoOtherThreadsCanSend) {
  Manager& manager = Manager::Get();
  // What the hook uses is its own: the I/O thread lives on after the test
  // and may still be leaving the hook when the test's locals are gone.
  struct HookState {
    bool first = true;  // the I/O thread's alone
    std::promise<void> reading;
    std::shared_future<void> proceeding;
  };
  auto hook = std::make_shared<HookState>();
  std::promise<void> proceed;
  hook->proceeding = proceed.get_future().share();
  std::future<void> reading = hook->reading.get_future();
  manager.SetFramesReadHookForTesting([hook](uint8_t, size_t) {
    if (!hook->first) return;
    hook->first = false;
    hook->reading.set_value();
    hook->proceeding.wait_for(kPatience);
  });

  Server server;
  livedatachnl::Endpoint endpoint;
  ASSERT_TRUE(livedatachnl::ParseEndpoint("127.0.0.1", server.port(), &endpoint));
  ASSERT_TRUE(manager.SetServers(livedatachnl::kRoomChannel, {endpoint}));
  ASSERT_TRUE(manager.Send(livedatachnl::kRoomChannel, 1, 0, "", std::make_unique<NullTarget>()));
  ASSERT_TRUE(server.Accept());
  livedatachnl::Frame broadcast;
  broadcast.kind = livedatachnl::FrameKind::kBroadcast;
  broadcast.channel = livedatachnl::kRoomChannel;
  broadcast.command = 7;
  std::string bytes;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(livedatachnl::EncodeFrame(broadcast, &bytes));
  ASSERT_TRUE(server.Write(bytes));

  // The I/O thread now stands between reading those frames and handing them
  // on; another thread's request must not wait for it.
  ASSERT_EQ(reading.wait_for(kPatience), std::future_status::ready);
  std::promise<bool> sent;
  std::thread other([&] {
    sent.set_value(manager.Send(livedatachnl::kRoomChannel, 2, 0, "", std::make_unique<NullTarget>()));
  });
  std::future<bool> done = sent.get_future();
  EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready) << "a send waited for the I/O thread's read";
  proceed.set_value();
  other.join();
  EXPECT_TRUE(done.get());
  manager.Reset();
}

}  // namespace
