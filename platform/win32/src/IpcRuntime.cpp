// The private directory and namespace of the running process, and what the
// two sides of the copy-data sockets both need of the kernel.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "Internal.h"
#include "Ipc.h"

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
