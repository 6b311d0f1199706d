// A room server that floods: one broadcast sent over and over, as fast as it
// is taken, to try how a client copes.
//
// Over TCP, TcpFakeServer::StartFlood floods its connections as fast as the
// client reads. In-process there is no socket to hold the server back, so
// BroadcastFlood sends through a sink (normally LiveDataChnl_Broadcast) on a
// thread of its own, yielding the processor after each send so that the
// client's threads still run on a busy machine. FloodChatBroadcast is the
// broadcast the program's --flood, the tests and the benchmark all flood with;
// DenseChatBroadcast is the costliest one a frame can carry.
//
// Guarantees: Start runs the thread, Stop ends and joins it (also from the
// destructor); Sent counts the sink calls made. The sink is never called
// after Stop returns, nor twice at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "fakelive/FakeLiveServer.h"

namespace fakelive {

// What a flood of the room sends: one audience chat message (785/4 on the
// room channel) to roomId, always the same bytes.
Broadcast FloodChatBroadcast(uint32_t roomId);

// A room broadcast (785/4) whose envelope holds `elements` public-chat
// elements of five bytes each (type 200 and nothing else, read as empty chat
// messages), always the same bytes. kDenseChatElements fill a frame's body
// (livedatachnl::kMaxFrameBody) as far as five-byte elements go.
constexpr size_t kDenseChatElements = 209715;
Broadcast DenseChatBroadcast(size_t elements = kDenseChatElements);

class BroadcastFlood {
 public:
  using Sink = std::function<void(const Broadcast&)>;

  BroadcastFlood(Broadcast broadcast, Sink sink);
  ~BroadcastFlood();  // Stop
  BroadcastFlood(const BroadcastFlood&) = delete;
  BroadcastFlood& operator=(const BroadcastFlood&) = delete;

  // False when it runs already.
  bool Start();
  // Harmless when not running.
  void Stop();
  uint64_t Sent() const { return sent_.load(); }

 private:
  const Broadcast broadcast_;
  const Sink sink_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace fakelive
