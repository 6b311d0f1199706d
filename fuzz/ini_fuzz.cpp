// The private-profile reader and writer over any file content: the input is
// the file, then a section, key and value taken from its first bytes are
// written. Reads never fail harder than "not found", and a write that is
// accepted reads back exactly as written.
//
// The file lives in a folder of the run's own, "vornic-ini-fuzz.<pid>.XXXXXX"
// in the shared-memory file system (memory-backed: every accepted write is
// synced), or in /tmp without one. A run that ends by exit() (libFuzzer's
// end of -max_total_time or -runs) removes it; a run stopped otherwise (a
// crash, a time-out, a signal) leaves it to the next run of the target, which
// removes the folders of runs whose process is gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "win32/win32.h"

namespace {

constexpr char kFolderPrefix[] = "vornic-ini-fuzz.";

std::string& Folder() {
  static std::string folder;
  return folder;
}

void RemoveFolder() {
  std::error_code ignored;
  if (!Folder().empty()) std::filesystem::remove_all(Folder(), ignored);
}

// Removes this user's folders of earlier runs whose process no longer lives.
void RemoveFoldersOfEndedRuns(const std::string& base) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, sizeof kFolderPrefix - 1, kFolderPrefix) != 0) continue;
    const long pid = std::strtol(name.c_str() + sizeof kFolderPrefix - 1, nullptr, 10);
    struct stat st {};
    if (pid <= 0 || lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::u16string Path() {
  static const std::string path = [] {
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    RemoveFoldersOfEndedRuns(base);
    std::string dir = base + "/" + kFolderPrefix + std::to_string(getpid()) + ".XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) abort();
    Folder() = dir;
    atexit(RemoveFolder);
    return dir + "/f.ini";
  }();
  return win32::FromUtf8(path.c_str());
}

// Wide text from two bytes per character (lone surrogates included).
std::u16string Wide(const uint8_t* data, size_t n) {
  std::u16string out;
  for (size_t i = 0; i + 1 < n; i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c != 0) out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::u16string path = Path();
  const std::string native = win32::ToUtf8(path.c_str());
  // Lengths of section, key and value (in bytes) from the first three bytes.
  size_t lengths[3] = {data[0] % 16u, data[1] % 16u, data[2] % 32u};
  size_t at = 3;
  std::u16string parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t n = lengths[i] <= size - at ? lengths[i] : size - at;
    parts[i] = Wide(data + at, n);
    at += n;
  }
  int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  if (write(fd, data + at, size - at) != static_cast<ssize_t>(size - at)) abort();
  close(fd);

  char16_t buffer[64];
  GetPrivateProfileStringW(parts[0].c_str(), parts[1].c_str(), u"-", buffer, 64, path.c_str());
  GetPrivateProfileIntW(parts[0].c_str(), parts[1].c_str(), 7, path.c_str());
  if (WritePrivateProfileStringW(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), path.c_str())) {
    std::u16string back(parts[2].size() + 2, u'\0');
    DWORD got = GetPrivateProfileStringW(parts[0].c_str(), parts[1].c_str(), u"\x1F", &back[0],
                                         static_cast<DWORD>(back.size()), path.c_str());
    if (std::u16string(back.data(), got) != parts[2]) abort();  // accepted but reads back otherwise
  }
  // Removing the key and then the section.
  WritePrivateProfileStringW(parts[0].c_str(), parts[1].c_str(), nullptr, path.c_str());
  WritePrivateProfileStringW(parts[0].c_str(), nullptr, nullptr, path.c_str());
  return 0;
}
