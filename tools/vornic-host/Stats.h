// The figures of one vornic-host run for a soak benchmark: the resident
// memory of the process once a second while it streams, the time of every
// SendRawData call, and named counts, written as text lines "name value..."
// to a file at the end.
//
// Its own storage is reserved and touched before the stream starts
// (Reserve), so that keeping the figures does not itself grow the resident
// memory it measures. One thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vornic_host {

class Stats {
 public:
  // Room for this many call times and memory samples; more are not kept
  // (and counted as passed over).
  void Reserve(size_t calls, size_t samples);
  // The process's resident memory (VmRSS) now, as the sample due at ms
  // from the stream's start.
  void SampleMemory(int64_t ms);
  void AddCallTime(int64_t ns);
  void Add(const std::string& name, const std::string& value);

  // The q-quantile (0..1) of the call times kept, in microseconds; 0 when
  // none. Sorts the times.
  double CallQuantileUs(double q);

  // Writes every figure to the file path names, through fd when it is
  // open (the file claimed for them, emptied first), else opened by its
  // path; to standard output when path is "-". False with a sentence in
  // *error.
  bool Write(const std::string& path, int fd, std::string* error);

 private:
  std::vector<int64_t> callNs_;
  size_t calls_ = 0, callsPassedOver_ = 0;
  std::vector<std::pair<int64_t, int64_t>> memory_;  // (ms, kB)
  size_t samples_ = 0;
  std::vector<std::pair<std::string, std::string>> figures_;
};

// The figures file name that means standard output (--stats -).
extern const char kStatsToStandardOutput[];

// VmRSS of /proc/self/status in kB; -1 when it cannot be read.
int64_t ResidentKb();

}  // namespace vornic_host
