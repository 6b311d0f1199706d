#include "Interrupt.h"

#include <signal.h>

#include <atomic>

namespace vornic_host {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag must be usable in a signal handler");
void OnInterrupt(int) { g_interrupted.store(true); }

}  // namespace

void InstallSignalHandlers() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction interrupt = {};
  interrupt.sa_handler = OnInterrupt;
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
}

bool Interrupted() { return g_interrupted.load(); }

}  // namespace vornic_host
