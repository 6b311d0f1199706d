// The threads and the open descriptors of the calling process, as the kernel
// lists them (/proc/self/task, /proc/self/fd): for tests that check that
// something leaves none behind, or only a bounded number. A thread that has
// ended may be listed for a moment after its join returns, so compare under
// a wait (support/patience.h). Any thread.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "support/patience.h"

namespace vornic_test {

// The entries of a folder of /proc/self; -1 when it cannot be read.
inline int CountEntries(const char* folder) {
  int n = 0;
  DIR* d = opendir(folder);
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') n++;
  }
  closedir(d);
  return n;
}

inline int ThreadCount() { return CountEntries("/proc/self/task"); }

// The descriptor that reads the folder is not counted.
inline int DescriptorCount() { return CountEntries("/proc/self/fd") - 1; }

// Call before taking a thread count to compare later ones with: a sanitizer
// may start a thread of its own with the program's first thread
// (ThreadSanitizer does), so one is started and joined here, and waited for
// until the kernel no longer lists it.
inline void SettleThreads() {
  long tid = 0;
  std::thread([&] { tid = syscall(SYS_gettid); }).join();
  const std::string entry = "/proc/self/task/" + std::to_string(tid);
  WaitUntil([&] { return access(entry.c_str(), F_OK) != 0; });
}

// Whether the thread `tid` of this process is blocked in the system call
// numbered `number` (SYS_futex for a lock it waits on), as
// /proc/self/task/<tid>/syscall says; false while it runs or when the file
// cannot be read.
inline bool ThreadWaitsInSyscall(long tid, long number) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long current = -1;
  return static_cast<bool>(file >> current) && current == number;
}

}  // namespace vornic_test
