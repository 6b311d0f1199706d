// The system's processors and the process's processor affinity.
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "win32/win32.h"

namespace {

constexpr int kMaskBits = 64;

// The online processors below 64 from the kernel's list ("0-3,5,7-9"); 0
// when the list cannot be read.
DWORD_PTR OnlineFromSysfs() {
  FILE* f = std::fopen("/sys/devices/system/cpu/online", "re");
  if (f == nullptr) return 0;
  char text[4096] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  DWORD_PTR mask = 0;
  const char* p = text;
  const char* end = text + n;
  while (p < end && *p >= '0' && *p <= '9') {
    char* after = nullptr;
    long first = std::strtol(p, &after, 10);
    long last = first;
    p = after;
    if (p < end && *p == '-') {
      last = std::strtol(p + 1, &after, 10);
      p = after;
    }
    for (long cpu = first; cpu <= last && cpu < kMaskBits; ++cpu) mask |= DWORD_PTR{1} << cpu;
    if (p < end && *p == ',') ++p;
  }
  return mask;
}

// The processors this process may run on now, below 64.
DWORD_PTR AllowedNow() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  DWORD_PTR mask = 0;
  for (int cpu = 0; cpu < kMaskBits; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= DWORD_PTR{1} << cpu;
  }
  return mask;
}

// The ids of the process's threads now.
std::set<pid_t> Tasks() {
  std::set<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long id = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && id > 0) ids.insert(static_cast<pid_t>(id));
  }
  closedir(dir);
  return ids;
}

}  // namespace

extern "C" {

HANDLE GetCurrentProcess(void) { return INVALID_HANDLE_VALUE; }

void GetSystemInfo(SYSTEM_INFO* info) {
  if (info == nullptr) return;
  DWORD_PTR mask = OnlineFromSysfs();
  if (mask == 0) mask = AllowedNow();
  info->dwActiveProcessorMask = mask;
  info->dwNumberOfProcessors = static_cast<DWORD>(__builtin_popcountll(mask));
  const long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096u;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (mask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < kMaskBits; ++cpu) {
    if ((mask >> cpu) & 1) CPU_SET(cpu, &set);
  }
  // Threads started while the list is walked are caught by the next walk;
  // a thread that keeps starting threads is followed for a few walks only.
  std::set<pid_t> done;
  bool ok = true;
  for (int walk = 0; walk < 8; ++walk) {
    bool found = false;
    for (pid_t id : Tasks()) {
      if (!done.insert(id).second) continue;
      found = true;
      if (sched_setaffinity(id, sizeof set, &set) != 0 && errno != ESRCH) {
        ok = false;
        SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
      }
    }
    if (!found) break;
  }
  return ok ? TRUE : FALSE;
}

}  // extern "C"
