// The host program's one clock: milliseconds of CLOCK_MONOTONIC, for its
// deadlines and rates (never the wall clock, which may jump).
#pragma once

#include <time.h>

#include <cstdint>

namespace vornic_host {

inline int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace vornic_host
