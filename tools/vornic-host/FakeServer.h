// The fake live server as a child process: started from the program file
// beside this one, its addresses read from the one line it prints when it
// is ready, stopped with SIGTERM, and the line it prints when it stops kept
// as its report. A child that has not ended 2 s after the SIGTERM (a
// stopped or hung process never acts on it) is killed, so Stop returns in
// bounded time. The child is also killed when this process dies, however it
// dies, so it never outlives its parent, stopped or not.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vornic_host {

class FakeServer {
 public:
  FakeServer() = default;
  ~FakeServer();  // Stop
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Starts the program and waits (at most 20 s) for its ready line. False
  // with one sentence in *error when it cannot start or does not get ready.
  bool Start(const std::string& program, const std::vector<std::string>& args, std::string* error);
  // Ends the child and waits for it, at most about kStopWaitMs before it
  // kills it; harmless when it does not run.
  void Stop();
  static constexpr int kStopWaitMs = 2000;
  // Stop had to kill the child: it did not end within kStopWaitMs.
  bool killed() const { return killed_; }
  // The child's last line "stopped ...", after Stop; empty when it printed
  // none (it was killed, or never started).
  const std::string& report() const { return report_; }

  // "127.0.0.1:<port>" of the proxy and room channels; the share service's
  // base address "http://127.0.0.1:<port>".
  const std::string& proxy() const { return proxy_; }
  const std::string& room() const { return room_; }
  const std::string& share() const { return share_; }

 private:
  void ReadReport();

  pid_t pid_ = -1;
  int out_ = -1;  // the child's standard output
  bool killed_ = false;
  std::string proxy_, room_, share_, report_;
};

}  // namespace vornic_host
