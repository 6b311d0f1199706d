// Named file mappings over POSIX shared memory, and CloseHandle.
//
// A mapping's users are counted by shared flock()s on a lock file in the
// user's private directory (Ipc.h): each process that holds a handle or a
// view of the mapping holds one shared lock, which the kernel drops when the
// process ends, however it ends. Creating, opening and a process's last
// close run under an exclusive lock of that directory, so they never
// interleave:
// - a process that can lock the users' file exclusively knows that nobody
//   uses the name, so an object found under it is a crash's leftover and is
//   removed before a new one is made;
// - a process's last close releases its shared lock and, when it can then
//   lock the file exclusively, removes the object and the lock file.
// Objects are only ever opened when they are regular objects of this user
// with no access for group or others, and mapped only within their present
// size. Another process of the same user can still shrink an object later;
// Win32GetMappingSize lets a reader check before it touches a view.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <map>
#include "Internal.h"
#include "Ipc.h"
#include "win32/ThreadSafety.h"

namespace {

using namespace win32::detail::ipc;

// Views start at multiples of this, as on Windows.
constexpr uint64_t kAllocationGranularity = 65536;

struct Section {
  std::string directory;
  std::string shmName;
  std::string lockPath;
  int shmFd = -1;
  int usersFd = -1;  // holds this process's shared lock
  uint64_t size = 0;
  size_t refs = 0;  // handles and views of this process
};

struct HandleEntry {
  Section* section;
  DWORD access;
};

struct View {
  Section* section;
  size_t length;
};

// This process's mappings. Its lock also covers the sections it holds
// (their refs above all), which are reached only through it.
struct Registry {
  vornic::Mutex lock;
  std::map<std::string, Section*> byName VORNIC_GUARDED_BY(lock);  // by object name
  std::map<uintptr_t, HandleEntry> handles VORNIC_GUARDED_BY(lock);
  std::map<uintptr_t, View> views VORNIC_GUARDED_BY(lock);  // by address
  uintptr_t nextHandle VORNIC_GUARDED_BY(lock) = 0x1000;
};

Registry& GetRegistry() {
  static Registry* const registry = new Registry();
  return *registry;
}

bool FlockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// The exclusive lock of the private directory, for as long as it lives.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& directory)
      : fd_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && !FlockRetrying(fd_, LOCK_EX)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A regular file or object of this user that group and others cannot use.
bool IsPrivateFile(int fd, struct stat* st) {
  return fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_uid == geteuid() && (st->st_mode & 077) == 0;
}

size_t BaseNameLength(const std::string& path) { return path.size() - path.rfind('/') - 1; }

// The names behind a mapping name; false with the error set.
bool Resolve(LPCWSTR name, Section* s) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!PrivateDirectory(&s->directory)) return false;
  std::string utf8 = win32::ToUtf8(name);
  s->shmName = SharedMemoryName(geteuid(), CurrentNamespace(), utf8);
  s->lockPath = UsersLockPath(s->directory, utf8);
  if (BaseNameLength(s->shmName) > NAME_MAX || BaseNameLength(s->lockPath) > NAME_MAX ||
      s->lockPath.size() >= PATH_MAX) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// Makes this process a user of the mapping: opens it, or with a nonzero
// createSize creates it when nobody uses it. Under the directory lock.
Section* Acquire(Section names, uint64_t createSize, bool* created) {
  DirectoryLock guard(names.directory);
  if (!guard.held()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int usersFd = open(names.lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  if (usersFd < 0 || !IsPrivateFile(usersFd, &st)) {
    if (usersFd >= 0) close(usersFd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto fail = [&](DWORD error, bool removeLock) -> Section* {
    if (removeLock) unlink(names.lockPath.c_str());
    close(usersFd);
    SetLastError(error);
    return nullptr;
  };
  int shmFd = -1;
  *created = false;
  if (FlockRetrying(usersFd, LOCK_EX | LOCK_NB)) {
    // Nobody uses the name: whatever is under it was left by a crash.
    shm_unlink(names.shmName.c_str());
    if (createSize == 0) return fail(ERROR_FILE_NOT_FOUND, true);
    shmFd = shm_open(names.shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (shmFd < 0) return fail(errno == EEXIST ? ERROR_ACCESS_DENIED : win32::detail::FileErrorFromErrno(errno), true);
    if (fchmod(shmFd, 0600) != 0 || ftruncate(shmFd, static_cast<off_t>(createSize)) != 0) {
      close(shmFd);
      shm_unlink(names.shmName.c_str());
      return fail(ERROR_NOT_ENOUGH_MEMORY, true);
    }
    *created = true;
    st.st_size = static_cast<off_t>(createSize);
  } else {
    // Others use it; they made it under this same lock, so it is complete.
    shmFd = shm_open(names.shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (shmFd < 0) return fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED, false);
    if (!IsPrivateFile(shmFd, &st) || st.st_size <= 0) {
      close(shmFd);
      return fail(ERROR_ACCESS_DENIED, false);
    }
    if (static_cast<uint64_t>(st.st_size) < createSize) {
      close(shmFd);
      return fail(ERROR_INVALID_PARAMETER, false);
    }
  }
  // Shared while nobody else can hold the exclusive lock: it never waits.
  FlockRetrying(usersFd, LOCK_SH);
  auto* section = new Section(std::move(names));
  section->shmFd = shmFd;
  section->usersFd = usersFd;
  section->size = static_cast<uint64_t>(st.st_size);
  return section;
}

// This process stops using the mapping; the last user removes it.
void ReleaseLocked(Registry& r, Section* section) VORNIC_REQUIRES(r.lock) {
  r.byName.erase(section->shmName);
  {
    DirectoryLock guard(section->directory);
    if (guard.held()) {
      FlockRetrying(section->usersFd, LOCK_UN);
      if (FlockRetrying(section->usersFd, LOCK_EX | LOCK_NB)) {
        shm_unlink(section->shmName.c_str());
        unlink(section->lockPath.c_str());
      }
    }
    // Without the directory lock the name is left to the next opener, which
    // finds nobody using it and removes it.
    close(section->usersFd);
  }
  close(section->shmFd);
  delete section;
}

void UnrefLocked(Registry& r, Section* section) VORNIC_REQUIRES(r.lock) {
  if (--section->refs == 0) ReleaseLocked(r, section);
}

HANDLE NewHandleLocked(Registry& r, Section* section, DWORD access) VORNIC_REQUIRES(r.lock) {
  uintptr_t value = r.nextHandle;
  r.nextHandle += 4;
  r.handles[value] = HandleEntry{section, access};
  section->refs++;
  return reinterpret_cast<HANDLE>(value);
}

// A handle of the named mapping for this process, made from the mapping's
// entry when the process uses it already.
HANDLE OpenOrCreate(LPCWSTR name, uint64_t createSize, DWORD access) {
  Section names;
  if (!Resolve(name, &names)) return nullptr;
  Registry& r = GetRegistry();
  vornic::MutexLock hold(r.lock);
  auto it = r.byName.find(names.shmName);
  if (it != r.byName.end()) {
    if (it->second->size < createSize) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    HANDLE h = NewHandleLocked(r, it->second, access);
    SetLastError(createSize != 0 ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
  }
  bool created = false;
  Section* section = Acquire(std::move(names), createSize, &created);
  if (section == nullptr) return nullptr;
  r.byName[section->shmName] = section;
  HANDLE h = NewHandleLocked(r, section, access);
  SetLastError(created || createSize == 0 ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

}  // namespace

extern "C" {

HANDLE CreateFileMappingW(HANDLE file, void* security, DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow,
                          LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (protect != PAGE_READWRITE || size == 0 || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenOrCreate(name, size, FILE_MAP_ALL_ACCESS);
}

HANDLE OpenFileMappingW(DWORD access, BOOL inheritHandle, LPCWSTR name) {
  if ((access & (FILE_MAP_READ | FILE_MAP_WRITE)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenOrCreate(name, 0, access);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  Registry& r = GetRegistry();
  vornic::MutexLock hold(r.lock);
  auto it = r.handles.find(reinterpret_cast<uintptr_t>(mapping));
  if (it == r.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Section* section = it->second.section;
  DWORD wanted = access & (FILE_MAP_READ | FILE_MAP_WRITE);
  if (wanted == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // FILE_MAP_WRITE implies reading, as on Windows.
  DWORD allowed = it->second.access & (FILE_MAP_READ | FILE_MAP_WRITE);
  if ((allowed & FILE_MAP_WRITE) != 0) allowed |= FILE_MAP_READ;
  if ((wanted & ~allowed) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // The present size, not the one recorded at opening: bytes past the end
  // of the object would fault when touched.
  struct stat st {};
  if (fstat(section->shmFd, &st) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (offset >= size || bytes > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = bytes != 0 ? bytes : static_cast<size_t>(size - offset);
  int prot = (wanted & FILE_MAP_WRITE) != 0 ? PROT_READ | PROT_WRITE : PROT_READ;
  void* address = mmap(nullptr, length, prot, MAP_SHARED, section->shmFd, static_cast<off_t>(offset));
  if (address == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  r.views[reinterpret_cast<uintptr_t>(address)] = View{section, length};
  section->refs++;
  return address;
}

BOOL Win32GetMappingSize(HANDLE mapping, ULONGLONG* bytes) {
  Registry& r = GetRegistry();
  vornic::MutexLock hold(r.lock);
  auto it = r.handles.find(reinterpret_cast<uintptr_t>(mapping));
  if (it == r.handles.end() || bytes == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  struct stat st {};
  if (fstat(it->second.section->shmFd, &st) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *bytes = static_cast<ULONGLONG>(st.st_size);
  return TRUE;
}

BOOL UnmapViewOfFile(const void* address) {
  Registry& r = GetRegistry();
  vornic::MutexLock hold(r.lock);
  auto it = r.views.find(reinterpret_cast<uintptr_t>(address));
  if (it == r.views.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  View view = it->second;
  r.views.erase(it);
  munmap(const_cast<void*>(address), view.length);
  UnrefLocked(r, view.section);
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  Registry& r = GetRegistry();
  vornic::MutexLock hold(r.lock);
  auto it = r.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == r.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Section* section = it->second.section;
  r.handles.erase(it);
  UnrefLocked(r, section);
  return TRUE;
}

}  // extern "C"
