/*
 * Finds the running program's folder by reading the /proc/self/exe link and cutting the path at
 * its last slash.
 */
#include "support/program_folder.h"

#include <unistd.h>

#include <vector>

namespace vornic_test {

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A link that fills the whole buffer may be cut short, so it yields an empty string, as a failed
  // read does.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
  std::string path(buffer.data(), static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace vornic_test
