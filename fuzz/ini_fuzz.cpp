// The private-profile reader and writer over any file content: the input is
// the file, then a section, key and value taken from its first bytes are
// written. Reads never fail harder than "not found", and a write that is
// accepted reads back exactly as written.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win32/win32.h"

namespace {

std::u16string Path() {
  static const std::string path = [] {
    // Memory-backed when possible: every accepted write is synced.
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm/vornic-ini-fuzz-XXXXXX" : "/tmp/vornic-ini-fuzz-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) abort();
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
