// A fake of the live servers behind the room and proxy channels, for tests
// and for running the library by hand.
//
// FakeLiveServer holds the handlers: it starts with none, and each live-room
// feature adds the commands it answers. A request without a handler gets
// silence (it times out). Handed to LiveDataChnl_SetResponder, it answers
// in-process on the sending thread; TcpFakeServer serves the same handlers
// over the TCP framing on the loopback address only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "livedatachnl/Responder.h"
#include "win32/ThreadSafety.h"

namespace fakelive {

using livedatachnl::Answer;
using livedatachnl::Broadcast;
using livedatachnl::Request;

using Handler = std::function<Answer(const Request& request)>;

class FakeLiveServer : public livedatachnl::IResponder {
 public:
  // Sets the handler of (channel, command, sub-command), replacing an earlier
  // one. Any thread.
  void Handle(uint8_t channel, uint16_t command, uint8_t subCommand, Handler handler);
  // Every request received so far, in arrival order.
  std::vector<Request> Requests() const;

  // Runs the handler of the request (outside the server's lock, so a handler
  // may add handlers); silence when there is none.
  Answer OnRequest(const Request& request) override;

 private:
  using Key = std::tuple<uint8_t, uint16_t, uint8_t>;
  mutable vornic::Mutex lock_;
  std::map<Key, Handler> handlers_ VORNIC_GUARDED_BY(lock_);
  std::vector<Request> requests_ VORNIC_GUARDED_BY(lock_);
};

// Serves a FakeLiveServer's handlers over TCP on 127.0.0.1, on a thread of
// its own. Handlers run on that thread. Delayed replies are sent after their
// delay in real time. Broadcasts go to every connection whose last request was
// on the broadcast's channel.
class TcpFakeServer {
 public:
  explicit TcpFakeServer(FakeLiveServer* handlers);
  ~TcpFakeServer();
  TcpFakeServer(const TcpFakeServer&) = delete;
  TcpFakeServer& operator=(const TcpFakeServer&) = delete;

  // Listens on 127.0.0.1:port (0: an ephemeral port) and starts serving.
  bool Start(uint16_t port = 0);
  // The port listened on; 0 before Start.
  uint16_t port() const { return port_; }
  // Closes every connection and the listening socket and ends the thread.
  void Stop();

  void SendBroadcast(const Broadcast& broadcast);
  // Closes every open connection (a dropped network, seen by the client).
  void DropConnections();
  // Sends bytes as they are to every open connection, for malformed input.
  void SendRaw(const std::string& bytes);
  // Floods: from now until StopFlood, every connection whose last request was
  // on the broadcast's channel is sent copies of the broadcast as fast as its
  // client reads them (whenever less than kFloodBacklog bytes of a
  // connection wait to be sent, copies are queued until that much waits),
  // so the server's own memory stays bounded. A second StartFlood replaces
  // the broadcast.
  static constexpr size_t kFloodBacklog = 64 * 1024;
  void StartFlood(const Broadcast& broadcast);
  void StopFlood();
  // Copies of flood broadcasts queued since Start.
  uint64_t FloodSent() const;
  // Connections accepted since Start.
  size_t AcceptedCount() const;

 private:
  struct State;
  void Run();

  FakeLiveServer* handlers_;
  std::unique_ptr<State> state_;
  uint16_t port_ = 0;
};

}  // namespace fakelive
