/*
 * Gathers one run's figures: named values, send-call times in nanoseconds and resident-memory
 * samples over time. Reserve sizes the buffers once, and Write prints everything as "name value"
 * lines to a file or to standard output. Calls beyond the reserved room are counted in
 * send_calls_not_timed but not timed, and samples beyond it are dropped.
 */
#include "Stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vornic_host {

const char kStatsToStandardOutput[] = "-";

// Resident memory in kB from the VmRSS line; -1 when the file cannot be opened or holds no such
// line.
int64_t ResidentKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) {
      long long value = 0;
      if (std::sscanf(line + 6, "%lld", &value) == 1) kb = value;
      break;
    }
  }
  std::fclose(f);
  return kb;
}

void Stats::Reserve(size_t calls, size_t samples) {
  callNs_.assign(calls, 0);  // written, so resident from now on
  memory_.assign(samples, {0, 0});
  figures_.reserve(64);
}

void Stats::SampleMemory(int64_t ms) {
  if (samples_ >= memory_.size()) return;
  memory_[samples_++] = {ms, ResidentKb()};
}

void Stats::AddCallTime(int64_t ns) {
  if (calls_ >= callNs_.size()) {
    ++callsPassedOver_;
    return;
  }
  callNs_[calls_++] = ns;
}

void Stats::Add(const std::string& name, const std::string& value) { figures_.emplace_back(name, value); }

double Stats::CallQuantileUs(double q) {
  if (calls_ == 0) return 0;
  std::sort(callNs_.begin(), callNs_.begin() + static_cast<std::ptrdiff_t>(calls_));
  // The nearest rank: the smallest time with at least q of the calls at or below it.
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(calls_)));
  // Worked example: with 200 calls, q 0.99 gives rank 198 (callNs_[197]) and q 1.0 the maximum; q
  // 0 is clamped to rank 1, the minimum.
  rank = std::min(std::max<size_t>(rank, 1), calls_);
  return static_cast<double>(callNs_[rank - 1]) / 1000.0;
}

bool Stats::Write(const std::string& path, int fd, std::string* error) {
  const bool toStandardOutput = path == kStatsToStandardOutput;
  const std::string where = toStandardOutput ? std::string("standard output") : path;
  FILE* f = nullptr;
  if (toStandardOutput) {
    f = stdout;
  } else if (fd < 0) {
    f = std::fopen(path.c_str(), "w");
  } else if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // the claim keeps its own descriptor
    f = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (f == nullptr && copy >= 0) close(copy);
  }
  if (f == nullptr) {
    *error = "cannot write the figures to " + where + ": " + std::strerror(errno) + ".";
    return false;
  }
  for (const auto& [name, value] : figures_) std::fprintf(f, "%s %s\n", name.c_str(), value.c_str());
  std::fprintf(f, "send_calls %zu\nsend_calls_not_timed %zu\n", calls_, callsPassedOver_);
  std::fprintf(f, "send_us_p50 %.1f\nsend_us_p99 %.1f\nsend_us_max %.1f\n", CallQuantileUs(0.5), CallQuantileUs(0.99),
               CallQuantileUs(1.0));
  for (size_t i = 0; i < samples_; ++i) {
    std::fprintf(f, "rss_kb %" PRId64 " %" PRId64 "\n", memory_[i].first, memory_[i].second);
  }
  // Standard output is only flushed, never closed, so later output still works.
  const bool ok = toStandardOutput ? std::fflush(f) == 0 && std::ferror(f) == 0 : std::fclose(f) == 0;
  if (!ok) *error = "cannot write the figures to " + where + ".";
  return ok;
}

}  // namespace vornic_host
