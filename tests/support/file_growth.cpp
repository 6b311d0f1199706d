/*
 * Samples a file's size on the HoldUps watcher's thread and keeps a timestamped entry only when
 * the size differs from the last one kept, all under lock_. Sample also runs once on the caller's
 * thread from Stop, after the join, so the queries see the final size.
 */
#include "support/file_growth.h"

#include <sys/stat.h>

#include <algorithm>

namespace vornic_test {

FileGrowth::FileGrowth(std::string path)
    : path_(std::move(path)), watch_([this](Clock::time_point now) { Sample(now); }) {}

void FileGrowth::Stop() {
  watch_.Stop();
  Sample(Clock::now());  // what came since the thread's last look
}

void FileGrowth::Sample(Clock::time_point now) {
  struct stat st = {};
  const uint64_t size = stat(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::lock_guard<std::mutex> hold(lock_);
  // A size equal to the last kept adds nothing, and so does 0 while the list is empty. A file that
  // does not exist yet (stat fails, size 0) therefore leaves no entry until its first byte.
  if (size != (sizes_.empty() ? 0 : sizes_.back().second)) sizes_.emplace_back(now, size);
}

FileGrowth::Clock::time_point FileGrowth::Reached(uint64_t bytes) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto at = std::find_if(sizes_.begin(), sizes_.end(), [&](const auto& s) { return s.second >= bytes; });
  return at == sizes_.end() ? Clock::time_point::max() : at->first;
}

std::vector<FileGrowth::Span> FileGrowth::StillFor(int ms) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Span> out;
  for (size_t i = 1; i < sizes_.size(); ++i) {
    if (sizes_[i].first - sizes_[i - 1].first > std::chrono::milliseconds(ms)) {
      out.emplace_back(sizes_[i - 1].first, sizes_[i].first);
    }
  }
  return out;
}

}  // namespace vornic_test
