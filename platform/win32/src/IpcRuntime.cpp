// The private directory and namespace of the running process, and what the
// two sides of the copy-data sockets both need of the kernel.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Internal.h"
#include "Ipc.h"
#include "win32/ThreadSafety.h"

namespace win32 {
namespace detail {
namespace ipc {

std::string CurrentNamespace() {
  std::string value;
  if (!ReadEnvironment(kNamespaceVariable, &value)) return std::string();
  return value;
}

namespace {

std::string UserDirectoryName() {
  std::string xdg;
  bool haveXdg = ReadEnvironment("XDG_RUNTIME_DIR", &xdg);
  return UserDirectory(geteuid(), haveXdg ? xdg.c_str() : nullptr);
}

}  // namespace

std::string DirectoryName() { return NamespaceDirectory(UserDirectoryName(), CurrentNamespace()); }

bool PrivateDirectory(std::string* directory) {
  uid_t uid = geteuid();
  std::string user = UserDirectoryName();
  std::string dir = NamespaceDirectory(user, CurrentNamespace());
  if (!EnsurePrivateDir(user, uid) || (dir != user && !EnsurePrivateDir(dir, uid))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  *directory = dir;
  return true;
}

namespace {

// False only when no process has that id: a process of another user
// (EPERM) exists too.
bool ProcessExists(uint32_t pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// True when a connection to the socket at path is refused: nothing listens
// on it.
bool NothingListens(const std::string& path) {
  struct sockaddr_un address;
  if (!ToAddress(path, &address)) return false;
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool refused =
      connect(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  close(probe);
  return refused;
}

struct SweptDirectories {
  vornic::Mutex lock;
  std::vector<std::string> names VORNIC_GUARDED_BY(lock);
};

// Never destroyed: a window may be made while the process exits.
SweptDirectories& Swept() {
  static SweptDirectories* const swept = new SweptDirectories();
  return *swept;
}

}  // namespace

void SweepStaleSockets(const std::string& directory) {
  SweptDirectories& swept = Swept();
  {
    vornic::MutexLock hold(swept.lock);
    if (std::find(swept.names.begin(), swept.names.end(), directory) != swept.names.end()) return;
    swept.names.push_back(directory);
  }
  DIR* folder = opendir(directory.c_str());
  if (folder == nullptr) return;
  const uint32_t self = static_cast<uint32_t>(getpid());
  while (const dirent* entry = readdir(folder)) {
    const uint32_t hwnd = SocketHandle(entry->d_name);
    const uint32_t pid = HandleProcessId(hwnd);
    if (pid == 0 || pid == self || ProcessExists(pid)) continue;
    const std::string path = directory + "/" + entry->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    // Asked again last: a process that took the id meanwhile and made the
    // same socket keeps it.
    if (NothingListens(path) && !ProcessExists(pid)) unlink(path.c_str());
  }
  closedir(folder);
}

bool PeerOf(int fd, PeerCredentials* peer) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  peer->pid = static_cast<uint32_t>(cred.pid);
  peer->uid = static_cast<uint32_t>(cred.uid);
  return true;
}

bool ToAddress(const std::string& path, struct sockaddr_un* address) {
  if (path.size() >= sizeof address->sun_path) return false;
  *address = {};
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace ipc
}  // namespace detail
}  // namespace win32
