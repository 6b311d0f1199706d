// A resolver to put in place of the system's through the media engine's
// resolver hook (MediaEngine_SetResolverForTesting, or
// mediaengine::SetResolverForTesting for code linked directly): it records
// every name it is asked for and answers with the address or the EAI_ code
// the test set, or first waits at its gate until the test opens it. While it
// waits it holds a descriptor, as the system's lookup holds its connection to
// a name server, so that a lookup left behind shows in the process's
// descriptors as well as in its threads.
//
// Guarantees: Resolve may be called on any thread and blocks only at the
// gate; the state lives as long as the program, since a lookup left behind
// may still be inside when a test ends. Not guaranteed: two tests setting it
// at once (one test program uses it at a time).
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/gate.h"

namespace vornic_test {

struct StandInResolver {
  static inline Gate gate;

  // Answers from now on with `failure` (an EAI_ code) or else `answer` (a
  // numeric address), after waiting at the gate when `waits`; forgets the
  // names asked so far.
  static void Set(int failure, const std::string& answer, bool waits) {
    failure_ = failure;
    waits_ = waits;
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = answer;
    hosts_.clear();
  }

  // The hook's function.
  static int Resolve(const char* host, char* address, unsigned size) {
    std::string answer;
    {
      std::lock_guard<std::mutex> hold(lock_);
      hosts_.push_back(host);
      answer = answer_;
    }
    if (waits_.load()) {
      const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      gate.Enter();
      if (held >= 0) close(held);
    }
    if (failure_.load() != 0) return failure_.load();
    snprintf(address, size, "%s", answer.c_str());
    return 0;
  }

  // The names asked for since Set, in order.
  static std::vector<std::string> Hosts() {
    std::lock_guard<std::mutex> hold(lock_);
    return hosts_;
  }

 private:
  static inline std::atomic<bool> waits_{false};
  static inline std::atomic<int> failure_{0};
  static inline std::mutex lock_;
  static inline std::string answer_;
  static inline std::vector<std::string> hosts_;
};

}  // namespace vornic_test
