// A live room for the tests of the live-room features: the library's own
// code linked into the test, the stand-in data-channel library loaded by the
// library's data-channel utility from the build's output folder, a complete
// session in the session store, and the fake live server answering either
// in-process (the stand-in's responder) or over TCP on 127.0.0.1.
//
// Guarantees:
// - Start gives every test the same state: the queue's virtual clock on, a
//   fresh data-channel utility with both channels open, the stand-in's
//   managers freed (no request of an earlier test is pending), the session
//   (user kUserId, game kGameId, value kUserValue, both tickets) in the store
//   and sent to the stand-in, and a fake server with no handlers. Over TCP
//   the room channel's server list and VORNIC_PROXY_SERVER both point at the
//   fake, so a model that never sets a server list still reaches it.
// - Stop undoes all of it (channels open again, clock real, variable unset),
//   so tests of one program never see each other's requests or handlers.
// - Replies, time-outs and broadcasts reach the test only while it pumps its
//   thread's queue (PumpAll, PumpUntil, Advance), never from inside a Send.
//
// Not guaranteed: one LiveRoom per process at a time, on the test's thread.
// PumpUntil's real-time limit (kPatience) only turns a hang into a failure;
// no test should be near it. Over TCP, answers travel through the server's
// thread, so a test waits for them with PumpUntil or ServerSaw, never with
// PumpAll alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakelive/FakeLiveServer.h"
#include "livedatachnl/Responder.h"
#include "support/live_room_session.h"
#include "win32/win32.h"

namespace vornic_test {

enum class Transport { kInProcess, kTcp };

// "InProcess" or "Tcp", for INSTANTIATE_TEST_SUITE_P.
std::string TransportName(const ::testing::TestParamInfo<Transport>& info);

// The session's values (kUserId, kGameId, kUserValue, kTicketA, kTicketB)
// come from LiveRoomSession.
class LiveRoom : public LiveRoomSession {
 public:
  static constexpr ULONGLONG kClockStart = 5000000;

  LiveRoom();
  ~LiveRoom();
  LiveRoom(const LiveRoom&) = delete;
  LiveRoom& operator=(const LiveRoom&) = delete;

  void Start(Transport transport);
  // Start over TCP against a fake live server running as a process of its
  // own on 127.0.0.1 (its proxy and room channel ports): server() then sees
  // nothing, Requests() is empty and Broadcast and DropConnection do nothing.
  void StartAgainst(uint16_t proxyPort, uint16_t roomPort);
  void Stop();

  fakelive::FakeLiveServer& server() { return server_; }
  Transport transport() const { return transport_; }
  // The fake's TCP port (its room and proxy channels share it); 0 in-process.
  uint16_t tcpPort() const;
  // The fake's TCP side, for bytes no well-behaved server sends; null
  // in-process.
  fakelive::TcpFakeServer* tcpServer() { return tcp_.get(); }

  // Runs everything the calling thread's queue holds; the number of messages.
  int PumpAll();
  // Pumps, waiting on the queue's descriptor, until done() holds; false when
  // it still does not once the tests' patience (kPatience) ran out.
  bool PumpUntil(const std::function<bool()>& done);
  // Moves the virtual clock on by ms, then runs what fell due.
  void Advance(ULONGLONG ms);
  // Pumps until the server has received at least that many requests.
  bool ServerSaw(size_t requests);
  // The requests received so far with that command and sub-command, in order.
  std::vector<livedatachnl::Request> Requests(uint16_t command, uint8_t subCommand) const;

  // A broadcast from the server, to every sink registered for it.
  void Broadcast(uint8_t channel, uint16_t command, uint8_t subCommand, const std::string& body);
  // The server side goes away and comes back, as a network drop does: what
  // was pending ends in time-outs.
  void DropConnection();

 private:
  // The state every start shares: clock, utility, managers, session.
  void Fresh(Transport transport);

  fakelive::FakeLiveServer server_;
  std::unique_ptr<fakelive::TcpFakeServer> tcp_;
  Transport transport_ = Transport::kInProcess;
  bool started_ = false;
  bool external_ = false;  // StartAgainst: the server is another process
};

// A test run once per transport: INSTANTIATE_TEST_SUITE_P(Both, Suite,
// ::testing::Values(Transport::kInProcess, Transport::kTcp), TransportName).
class LiveRoomTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override { room_.Start(GetParam()); }
  void TearDown() override { room_.Stop(); }
  LiveRoom room_;
};

// A test of the in-process transport only.
class InProcessLiveRoomTest : public ::testing::Test {
 protected:
  void SetUp() override { room_.Start(Transport::kInProcess); }
  void TearDown() override { room_.Stop(); }
  LiveRoom room_;
};

}  // namespace vornic_test
