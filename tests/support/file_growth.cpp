#include "support/file_growth.h"

#include <sys/stat.h>

#include <algorithm>

namespace vornic_test {

FileGrowth::FileGrowth(std::string path) : path_(std::move(path)) { thread_ = std::thread(&FileGrowth::Run, this); }

void FileGrowth::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  thread_.join();
  Sample(Clock::now());  // what came since the thread's last look
}

void FileGrowth::Sample(Clock::time_point now) {
  struct stat st = {};
  const uint64_t size = stat(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::lock_guard<std::mutex> hold(lock_);
  if (size != (sizes_.empty() ? 0 : sizes_.back().second)) sizes_.emplace_back(now, size);
}

void FileGrowth::Run() {
  Clock::time_point due = Clock::now();
  while (!stop_.load()) {
    const Clock::time_point now = Clock::now();
    if (now - due > std::chrono::milliseconds(kHeldUpMs)) {
      std::lock_guard<std::mutex> hold(lock_);
      heldUp_.emplace_back(due, now);
    }
    Sample(now);
    due = now + std::chrono::milliseconds(kEveryMs);
    std::this_thread::sleep_until(due);
  }
}

FileGrowth::Clock::time_point FileGrowth::Reached(uint64_t bytes) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto at = std::find_if(sizes_.begin(), sizes_.end(), [&](const auto& s) { return s.second >= bytes; });
  return at == sizes_.end() ? Clock::time_point::max() : at->first;
}

std::vector<FileGrowth::Span> FileGrowth::HeldUp() const {
  std::lock_guard<std::mutex> hold(lock_);
  return heldUp_;
}

std::vector<FileGrowth::Span> FileGrowth::StillFor(int ms) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Span> out;
  for (size_t i = 1; i <= sizes_.size() && !sizes_.empty(); ++i) {
    const Clock::time_point from = sizes_[i - 1].first;
    const Clock::time_point to = i < sizes_.size() ? sizes_[i].first : Clock::now();
    if (to - from > std::chrono::milliseconds(ms)) out.emplace_back(from, to);
  }
  return out;
}

}  // namespace vornic_test
