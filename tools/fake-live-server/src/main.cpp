// fake-live-server: serves the data channels' TCP framing on 127.0.0.1 with
// no handlers (every request times out), until SIGINT or SIGTERM. Usage:
//   fake-live-server [port]     (0 or nothing: an ephemeral port)
// Prints the port it listens on.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "fakelive/FakeLiveServer.h"

int main(int argc, char** argv) {
  long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "usage: %s [port]\n", argv[0]);
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server thread inherits the mask

  fakelive::FakeLiveServer handlers;
  fakelive::TcpFakeServer server(&handlers);
  if (!server.Start(static_cast<uint16_t>(port))) {
    std::perror("fake-live-server: listen");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&set, &signal);
  server.Stop();
  return 0;
}
