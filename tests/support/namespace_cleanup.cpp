/*
 * Removes a namespace's names by listing /dev/shm, unlinking each shared-memory object whose name
 * starts with the namespace's prefix, and then deleting the namespace's folder under the user's
 * runtime directory; failures along the way are not reported.
 */
#include "support/namespace_cleanup.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Ipc.h"

namespace vornic_test {

namespace ipc = win32::detail::ipc;

void RemoveNamespace(const std::string& nameSpace) {
  if (nameSpace.empty()) return;
  // Every object of the namespace starts with this ("/vornic+<uid>+<ns>+").
  const std::string prefix = ipc::SharedMemoryName(geteuid(), nameSpace, "").substr(1);
  if (DIR* dir = opendir("/dev/shm")) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
        shm_unlink(("/" + std::string(entry->d_name)).c_str());
      }
    }
    closedir(dir);
  }
  std::error_code ignored;
  // The error_code overload reports a missing or unremovable folder into ignored instead of
  // throwing.
  std::filesystem::remove_all(
      ipc::NamespaceDirectory(ipc::UserDirectory(geteuid(), std::getenv("XDG_RUNTIME_DIR")), nameSpace), ignored);
}

void RemoveOwnNamespace() {
  const char* nameSpace = std::getenv(ipc::kNamespaceVariable);
  if (nameSpace != nullptr) RemoveNamespace(nameSpace);
}

}  // namespace vornic_test
