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
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Manager.h"
#include "livedatachnl/Frame.h"
#include "platform/LiveDataChnl/raw_server.h"
#include "support/patience.h"

namespace {

using livedatachnl::Manager;

// Bounds every wait, so that a fault fails the test instead of hanging it;
// never reached when things work.
using vornic_test::kPatience;

class NullTarget : public livedatachnl::PendingTarget {
 public:
  void OnReply(uint16_t, uint8_t, const std::string&) override {}
  void OnTimeOut(uint16_t, uint8_t) override {}
};

// Holds the I/O thread inside the first frames-read call after it is armed,
// until the test opens it. The I/O thread reaches it through a shared owner,
// so a gate outlives the test that armed it for as long as that thread is
// inside it: the thread may still be returning from a call, or reading the
// rest of an earlier test's flood, when that test has already ended.
class ReadGate {
 public:
  // I/O thread, from the manager's frames-read hook.
  void OnFramesRead(uint8_t channel, size_t frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) return;
    held_ = true;
    channel_ = channel;
    frames_ = frames;
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [this] { return open_; });
  }
  // True once the I/O thread stands in the gate.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  uint8_t channel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
  }
  size_t frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
  uint8_t channel_ = 0xFF;
  size_t frames_ = 0;
};

std::mutex armedMutex;
std::shared_ptr<ReadGate> armedGate;  // under armedMutex

// Arms the gate for the next frames-read call (null disarms). The manager's
// hook is installed once per process, before its first request, and only
// ever forwards to the armed gate.
void ArmReadGate(std::shared_ptr<ReadGate> gate) {
  static const bool installed = [] {
    Manager::Get().SetFramesReadHookForTesting([](uint8_t channel, size_t frames) {
      std::shared_ptr<ReadGate> gate;
      {
        std::lock_guard<std::mutex> lock(armedMutex);
        gate = armedGate;
      }
      if (gate) gate->OnFramesRead(channel, frames);
    });
    return true;
  }();
  (void)installed;
  std::lock_guard<std::mutex> lock(armedMutex);
  armedGate = std::move(gate);
}

// Disarms and opens the gate when the test ends, however it ends, so that
// the I/O thread never waits on a test that is gone.
class GateGuard {
 public:
  explicit GateGuard(std::shared_ptr<ReadGate> gate) : gate_(std::move(gate)) {}
  ~GateGuard() {
    ArmReadGate(nullptr);
    gate_->Open();
  }

 private:
  std::shared_ptr<ReadGate> gate_;
};

TEST(ManagerLock, FramesAreReadAndParsedWithoutTheLockSoOtherThreadsCanSend) {
  Manager& manager = Manager::Get();
  auto gate = std::make_shared<ReadGate>();
  ArmReadGate(nullptr);  // installs the hook before the first request
  GateGuard guard(gate);

  vornic_test::RawServer server;
  livedatachnl::Endpoint endpoint;
  ASSERT_TRUE(livedatachnl::ParseEndpoint("127.0.0.1", server.port(), &endpoint));
  ASSERT_TRUE(manager.SetServers(livedatachnl::kRoomChannel, {endpoint}));
  ASSERT_TRUE(manager.Send(livedatachnl::kRoomChannel, 1, 0, "", std::make_unique<NullTarget>()));
  ASSERT_TRUE(server.Accept());
  // Armed only now: the I/O thread drops an earlier connection of the channel
  // before it connects to this server, so from here on every read it makes
  // on the channel comes from this server.
  ArmReadGate(gate);
  livedatachnl::Frame broadcast;
  broadcast.kind = livedatachnl::FrameKind::kBroadcast;
  broadcast.channel = livedatachnl::kRoomChannel;
  broadcast.command = 7;
  std::string bytes;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(livedatachnl::EncodeFrame(broadcast, &bytes));
  ASSERT_TRUE(server.Write(bytes));

  // The I/O thread now stands between reading those frames and handing them
  // on; another thread's request must not wait for it.
  ASSERT_TRUE(gate->WaitHeld());
  EXPECT_EQ(gate->channel(), livedatachnl::kRoomChannel);
  EXPECT_GT(gate->frames(), 0u);
  std::promise<bool> sent;
  std::thread other([&] {
    sent.set_value(manager.Send(livedatachnl::kRoomChannel, 2, 0, "", std::make_unique<NullTarget>()));
  });
  std::future<bool> done = sent.get_future();
  EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready) << "a send waited for the I/O thread's read";
  gate->Open();
  other.join();
  EXPECT_TRUE(done.get());
  manager.Reset();
}

}  // namespace

namespace {

// Counts the broadcasts it is handed.
struct CountingSink {
  static void Invoke(void* sink, uint16_t, uint8_t, const std::shared_ptr<const std::string>&) {
    ++static_cast<CountingSink*>(sink)->calls;
  }
  int calls = 0;
};

TEST(ManagerReset, BroadcastsReadBeforeAResetNeverReachASinkAddedAfterIt) {
  Manager& manager = Manager::Get();
  manager.Reset();
  auto gate = std::make_shared<ReadGate>();
  ArmReadGate(nullptr);  // installs the hook before the first request
  GateGuard guard(gate);

  constexpr uint16_t kCommand = 7;
  vornic_test::RawServer server;
  livedatachnl::Endpoint endpoint;
  ASSERT_TRUE(livedatachnl::ParseEndpoint("127.0.0.1", server.port(), &endpoint));
  ASSERT_TRUE(manager.SetServers(livedatachnl::kRoomChannel, {endpoint}));
  ASSERT_TRUE(manager.AddBroadcastCommand(livedatachnl::kRoomChannel, kCommand, 0));
  ASSERT_TRUE(manager.Send(livedatachnl::kRoomChannel, 1, 0, "", std::make_unique<NullTarget>()));
  ASSERT_TRUE(server.Accept());
  livedatachnl::Frame request;
  ASSERT_TRUE(server.ReadFrame(&request));
  ArmReadGate(gate);

  livedatachnl::Frame broadcast;
  broadcast.kind = livedatachnl::FrameKind::kBroadcast;
  broadcast.channel = livedatachnl::kRoomChannel;
  broadcast.command = kCommand;
  std::string bytes;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(livedatachnl::EncodeFrame(broadcast, &bytes));
  ASSERT_TRUE(server.Write(bytes));
  // The I/O thread has read them and stands before handing them on; the
  // channels are reset meanwhile and a new sink takes the command.
  ASSERT_TRUE(gate->WaitHeld());
  manager.Reset();
  CountingSink sink;
  ASSERT_TRUE(manager.AddBroadcastCommand(livedatachnl::kRoomChannel, kCommand, 0));
  ASSERT_TRUE(manager.AddBroadcastSink(livedatachnl::kRoomChannel, kCommand, 0, &sink, &CountingSink::Invoke));
  gate->Open();
  // The old connection is closed once its frames were handled.
  livedatachnl::Frame more;
  EXPECT_FALSE(server.ReadFrame(&more));
  MSG message;
  while (PeekMessageW(&message, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(sink.calls, 0) << "a broadcast of the connection the reset closed reached the new sink";
  manager.RemoveBroadcastSink(livedatachnl::kRoomChannel, kCommand, &sink);
  manager.Reset();
}

}  // namespace
