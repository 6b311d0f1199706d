// fake-live-server as a process of its own, as a user runs it: started from
// the test program's folder, with its addresses read from the line it prints
// once every service listens,
//   ready proxy=127.0.0.1:<port> room=127.0.0.1:<port> share=http://127.0.0.1:<port>
//
// Guarantees: the constructor returns once that line came, or once the
// peer's patience ran out (which fails the test); an address the line does
// not give is left 0 or empty, so the caller's assertion names the line.
// The process is killed when the object goes away: the server serves until
// a signal, so waiting for it to end would only reach the patience.
//
// Not guaranteed: use from more than one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace vornic_test {

struct FakeServerAddresses {
  std::string proxy;       // "127.0.0.1:<port>" of the proxy channel, as printed
  uint16_t proxyPort = 0;  // its port
  uint16_t roomPort = 0;   // the room channel's port on 127.0.0.1
  std::string share;       // the HTTP share service's base address, as printed
};

class FakeServerProcess {
 public:
  // Starts the program with these command-line arguments and reads its
  // ready line.
  explicit FakeServerProcess(const std::vector<std::string>& arguments = {});
  ~FakeServerProcess();  // Kill
  FakeServerProcess(const FakeServerProcess&) = delete;
  FakeServerProcess& operator=(const FakeServerProcess&) = delete;

  const FakeServerAddresses& addresses() const { return addresses_; }
  // The words of the ready line after "ready", for failure messages.
  const std::string& readyLine() const { return ready_; }
  // Ends the server at once, as a crash would.
  void Kill() { process_.Kill(); }

 private:
  PeerProcess process_;
  std::string ready_;
  FakeServerAddresses addresses_;
};

}  // namespace vornic_test
