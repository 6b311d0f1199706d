// The private directory and namespace of the running process.
#include <unistd.h>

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

}  // namespace ipc
}  // namespace detail
}  // namespace win32
