// What the watch of a TCP output's receiver reads from the kernel, against a
// receiver on the loopback that never reads (its connection left in the
// listener's queue): the bytes waiting for it, a receiver that takes none
// of them for the stall time, and a receiver that resets the connection
// while bytes wait, which leaves nothing waiting and no stall to wait out,
// so that the output's next write meets the reset at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ReceiverWatch.h"
#include "support/patience.h"
#include "support/silent_listener.h"

namespace {

using mediaengine::ReceiverWatch;

constexpr int64_t kStallNs = 5000 * 1000000LL;
constexpr int64_t kSampleNs = 100 * 1000000LL;  // more than the watch's interval

// A connection of the test's to `port` on the loopback, written to until
// the kernel takes no more (the receiver reads nothing): bytes then wait
// unacknowledged. -1 on failure.
int FilledConnection(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  const std::vector<char> block(64 * 1024, 'x');
  while (send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
  }
  return fd;
}

TEST(ReceiverWatch, BytesWaitUntilTheReceiverTakesThemOrResetsTheConnection) {
  struct Case {
    const char* name;
    bool receiverResets;
    bool stalled;  // after the stall time with no byte taken
  };
  const Case cases[] = {
      {"a receiver that reads nothing", false, true},
      {"a receiver that resets the connection while bytes wait", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = std::make_unique<vornic_test::SilentListener>();
    ASSERT_TRUE(receiver->listening());
    const ReceiverWatch::Sockets before = ReceiverWatch::OpenSockets();
    const int fd = FilledConnection(receiver->port());
    ASSERT_GE(fd, 0);
    ReceiverWatch watch(kStallNs);
    ASSERT_TRUE(watch.Attach(before, "127.0.0.1", receiver->port(), 0));
    int64_t queued = 0, acked = 0, leastUs = 0;
    ASSERT_TRUE(watch.Queued(&queued, &acked, &leastUs));
    EXPECT_GT(queued, 0) << "bytes wait for a receiver that reads nothing";
    EXPECT_TRUE(watch.Sample(kSampleNs));

    if (c.receiverResets) {
      receiver.reset();  // the connection it never took is reset
      pollfd p = {fd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, vornic_test::kPatienceMs), 1) << "the reset did not come";
    }
    ASSERT_TRUE(watch.Queued(&queued, &acked, &leastUs));
    if (c.receiverResets) {
      EXPECT_EQ(queued, 0) << "a reset connection holds nothing for its receiver";
    } else {
      EXPECT_GT(queued, 0);
    }
    // Sampled through the stall time, with nothing taken.
    for (int64_t now = 2 * kSampleNs; now <= kStallNs + 2 * kSampleNs; now += kSampleNs) {
      EXPECT_TRUE(watch.Sample(now));
    }
    EXPECT_EQ(watch.Stalled(), c.stalled);
    EXPECT_EQ(watch.Taken(), 0u) << "the receiver took none of the bytes";
    close(fd);
  }
}

}  // namespace
