/*
 * Counts requests by channel, command and sub-command, and keeps arrival times only for kinds
 * registered with KeepTimes. Record bumps the count and appends atMs for kept kinds. FirstAt and
 * Between answer timing questions over those lists, and CountsText prints every count. One mutex
 * guards both maps.
 */
#include "fakelive/RequestTally.h"

#include <algorithm>

namespace fakelive {

void RequestTally::KeepTimes(const Kind& kind) {
  vornic::MutexLock hold(lock_);
  // operator[] creates an empty time list when absent and leaves an existing one alone. Only kinds
  // added here collect times.
  times_[kind];
}

void RequestTally::Record(const Request& request, int64_t atMs) {
  const Kind kind{request.channel, request.command, request.subCommand};
  vornic::MutexLock hold(lock_);
  ++counts_[kind];
  auto kept = times_.find(kind);
  if (kept != times_.end()) kept->second.push_back(atMs);
}

int64_t RequestTally::FirstAt(const Kind& kind, int64_t fromMs) const {
  vornic::MutexLock hold(lock_);
  auto kept = times_.find(kind);
  if (kept == times_.end()) return -1;
  // lower_bound assumes times were recorded in rising atMs order. It returns -1 when no kept time
  // is at or after fromMs.
  auto at = std::lower_bound(kept->second.begin(), kept->second.end(), fromMs);
  return at == kept->second.end() ? -1 : *at;
}

RequestTally::Schedule RequestTally::Between(const Kind& kind, int64_t fromMs, int64_t toMs) const {
  Schedule s;
  // A reversed range gives an empty Schedule.
  if (toMs < fromMs) return s;
  vornic::MutexLock hold(lock_);
  // Gaps run from fromMs through each time in range to toMs. For example, times 10 and 40 in [0,
  // 100] give count 2 and maxGapMs 60.
  int64_t last = fromMs;
  auto kept = times_.find(kind);
  if (kept != times_.end()) {
    for (int64_t at : kept->second) {
      if (at < fromMs || at > toMs) continue;
      ++s.count;
      s.maxGapMs = std::max(s.maxGapMs, at - last);
      last = at;
    }
  }
  s.maxGapMs = std::max(s.maxGapMs, toMs - last);
  return s;
}

std::string RequestTally::CountsText() const {
  vornic::MutexLock hold(lock_);
  std::string text;
  for (const auto& [kind, count] : counts_) {
    if (!text.empty()) text += ',';
    // Entries read "channel:command/subCommand=count", joined by commas in the map's order.
    text += std::to_string(kind.channel) + ':' + std::to_string(kind.command) + '/' +
            std::to_string(kind.subCommand) + '=' + std::to_string(count);
  }
  return text;
}

}  // namespace fakelive
