// The requests a server received, counted by channel, command and
// sub-command, with the time each arrived: what a run of the fake server
// reports when it stops (how many hellos and user-count polls a client sent,
// and whether they kept to the interval the server gave).
//
// Guarantees: Record may be called from any thread, the queries too; times
// are whatever clock the caller passes (milliseconds), so a test drives it
// with made-up times. Arrival times are kept only for the kinds named by
// KeepTimes (a few a minute in a run); every other kind is only counted.
//
// Not guaranteed: times are taken as given; a caller passes them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fakelive/FakeLiveServer.h"
#include "win32/ThreadSafety.h"

namespace fakelive {

class RequestTally {
 public:
  struct Kind {
    uint8_t channel;
    uint16_t command;
    uint8_t subCommand;
    bool operator<(const Kind& o) const {
      return std::tie(channel, command, subCommand) < std::tie(o.channel, o.command, o.subCommand);
    }
  };

  // How a kind of request kept to a schedule within a window of time.
  struct Schedule {
    size_t count = 0;      // requests received in the window
    int64_t maxGapMs = 0;  // the longest time without one, the window's ends included
  };

  // Keeps the arrival time of every request of this kind from now on.
  void KeepTimes(const Kind& kind);
  void Record(const Request& request, int64_t atMs);

  // The time of the first request of the kind at or after fromMs; -1 when none.
  int64_t FirstAt(const Kind& kind, int64_t fromMs) const;
  // The requests of a kind whose times are kept, in [fromMs, toMs].
  Schedule Between(const Kind& kind, int64_t fromMs, int64_t toMs) const;
  // Every kind with its count, "channel:command/sub=count" separated by
  // commas, in the order of channel, command and sub-command.
  std::string CountsText() const;

 private:
  mutable vornic::Mutex lock_;
  std::map<Kind, uint64_t> counts_ VORNIC_GUARDED_BY(lock_);
  std::map<Kind, std::vector<int64_t>> times_ VORNIC_GUARDED_BY(lock_);
};

}  // namespace fakelive
