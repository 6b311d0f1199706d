#include "OwnFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Text.h"

namespace vornic_host {
namespace {

constexpr size_t kMaxStemBytes = 120;
constexpr int kMaxNumber = 1000;
// Never blocks: a name that became a pipe since it was looked at is not
// waited on.
constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

bool Safe(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// Opens the regular file at path to replace it: emptied, never through a
// link. -1 with why in *why otherwise.
int OpenToReplace(const std::string& path, std::string* why) {
  const int fd = open(path.c_str(), kFlags);
  if (fd < 0) {
    *why = errno == ELOOP ? "not a regular file" : std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    *why = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

// Eight hexadecimal digits of the text's 32-bit FNV-1a hash: two stream
// names give two file names (one in 4 billion pairs aside), and the name
// does not show the text.
std::string Hash8(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", hash);
  return digits;
}

}  // namespace

std::string AddressFileStem(const std::string& address) {
  const size_t schemeEnd = address.find("://");
  const std::string scheme = address.substr(0, schemeEnd);
  std::string rest = schemeEnd == std::string::npos ? std::string() : address.substr(schemeEnd + 3);
  rest.resize(std::min(rest.size(), rest.find_first_of("?#")));
  const size_t pathStart = std::min(rest.size(), rest.find('/'));
  const size_t at = rest.rfind('@', pathStart);  // user information ends at the authority's last '@'
  const size_t hostStart = at == std::string::npos ? 0 : at + 1;
  const std::string authority = rest.substr(hostStart, pathStart - hostStart);
  // The path's first segment is the application's name; what follows it is
  // where a stream key goes, and is named by its hash alone.
  const std::string path = rest.substr(std::min(rest.size(), pathStart + 1));
  const size_t appEnd = std::min(path.size(), path.find('/'));
  const std::string application = path.substr(0, appEnd);
  const std::string streamName = path.substr(std::min(path.size(), appEnd + 1));
  std::string named = scheme + "-" + authority + "-" + application;
  if (!streamName.empty()) named += "-" + Hash8(streamName);
  std::string stem;
  for (const char c : named) {
    if (Safe(c)) {
      stem += c;
    } else if (!stem.empty() && stem.back() != '-') {
      stem += '-';
    }
  }
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  stem.resize(std::min(stem.size(), kMaxStemBytes));
  // A name of dots alone would name a folder; a scheme is never empty, so
  // this is only a guard for what the callers rule out.
  if (stem.find_first_not_of('.') == std::string::npos) stem = "stream";
  return stem;
}

std::string OwnFileStem(const std::string& output) {
  return Absolute(output.find("://") == std::string::npos ? output : AddressFileStem(output));
}

int OpenOwnFile(const std::string& stem, const std::string& extension, bool replace, std::string* path,
                std::string* why) {
  for (int number = 1; number <= kMaxNumber; ++number) {
    const std::string name = stem + (number == 1 ? "" : "-" + std::to_string(number)) + extension;
    const int fd = open(name.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      *path = name;
      return fd;
    }
    if (errno != EEXIST) {
      *why = std::strerror(errno);
      return -1;
    }
    struct stat st {};
    const bool regular = lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (number == 1 && !regular) {
      *why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
      return -1;
    }
    if (number == 1 && replace) {
      const int replaced = OpenToReplace(name, why);
      if (replaced >= 0) *path = name;
      return replaced;
    }
  }
  *why = "no free name from " + stem + extension + " to -" + std::to_string(kMaxNumber);
  return -1;
}

}  // namespace vornic_host
