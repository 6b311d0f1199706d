/*
 * Turns backslash paths into slash paths and tidies them, loads a library named relative to the
 * module holding this code, and reads the serial number of the disk that holds "/". GetParentDir
 * and ConvertToPureFile work on the text alone. SafeLoadLibrary uses GetParentDir on its own
 * module's file name. The serial reader tries the partition's sysfs entry, then the whole disk's,
 * then the udev record.
 */
#include "uzo/FileSystem.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>
#include <vector>

namespace Util {
namespace FS {

namespace {
std::u16string Slashes(const char16_t* path) {
  std::u16string s = path ? path : u"";
  for (auto& c : s) {
    if (c == u'\\') c = u'/';
  }
  return s;
}
}  // namespace

// Trailing slashes are cut first, but a lone "/" is kept: "a/b/" gives "a", "/a" gives "/", and
// "a" gives an empty string.
CUzoStringW GetParentDir(const char16_t* path) {
  std::u16string s = Slashes(path);
  while (s.size() > 1 && s.back() == u'/') s.pop_back();
  size_t at = s.rfind(u'/');
  if (at == std::u16string::npos) return CUzoStringW();
  if (at == 0) return CUzoStringW(u"/");
  return CUzoStringW(s.substr(0, at));
}

// "." and empty parts are dropped, and ".." removes the part before it. A ".." above the root of
// an absolute path is dropped; in a relative path it is kept, so "../x" stays as it is. Input that
// folds to nothing, such as "a/..", gives ".".
CUzoStringW ConvertToPureFile(const char16_t* path) {
  std::u16string s = Slashes(path);
  const bool absolute = !s.empty() && s[0] == u'/';
  const bool trailing = s.size() > 1 && s.back() == u'/';
  std::vector<std::u16string> parts;
  size_t i = 0;
  // "<=" lets the text after the last slash be read as a part; j + 1 then ends the loop.
  while (i <= s.size()) {
    size_t j = s.find(u'/', i);
    if (j == std::u16string::npos) j = s.size();
    std::u16string part = s.substr(i, j - i);
    if (part.empty() || part == u".") {
      // dropped
    } else if (part == u"..") {
      if (!parts.empty() && parts.back() != u"..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::u16string out = absolute ? u"/" : u"";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += u'/';
    out += parts[k];
  }
  if (trailing && !parts.empty()) out += u'/';
  if (out.empty() && !s.empty()) out.assign(1, u'.');
  return CUzoStringW(out);
}

}  // namespace FS

namespace Sys {

HMODULE SafeLoadLibrary(const char16_t* name) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string full = name;
  for (auto& c : full) {
    if (c == u'\\') c = u'/';
  }
  // A relative name is joined to the folder of the module that contains this function, not to the
  // working folder.
  if (full[0] != u'/') {
    char16_t own[MAX_PATH * 4];
    HMODULE self = GetModuleHandleFromAddress(reinterpret_cast<const void*>(&SafeLoadLibrary));
    DWORD n = GetModuleFileNameW(self, own, sizeof own / sizeof own[0]);
    if (n == 0) return nullptr;
    CUzoStringW dir = FS::GetParentDir(own);
    full = dir.str() + u"/" + full;
  }
  return LoadLibraryW(full.c_str());
}

}  // namespace Sys
}  // namespace Util

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Reads at most 4096 bytes; gcount trims the string to what was read.
  std::string s(4096, '\0');
  in.read(&s[0], static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Keeps only ASCII from '!' to '~', so spaces, newlines and high bytes are dropped.
    if (c > ' ' && c < 0x7f) out += c;
  }
  return out;
}

}  // namespace

CUzoStringA CHardDiskSerialReader::GetPhysicsSerial() {
  struct stat st{};
  if (stat("/", &st) != 0) return CUzoStringA();
  unsigned maj = major(st.st_dev), min = minor(st.st_dev);
  const std::string dev = std::to_string(maj) + ":" + std::to_string(min);
  // The partition's own entry, then the whole disk above it.
  const std::vector<std::string> sysfs = {
      "/sys/dev/block/" + dev + "/device/serial",
      "/sys/dev/block/" + dev + "/../device/serial",
  };
  for (const auto& p : sysfs) {
    std::string s = Printable(ReadSmallFile(p));
    if (!s.empty()) return CUzoStringA(s);
  }
  std::string udev = ReadSmallFile("/run/udev/data/b" + dev);
  const std::string key = "E:ID_SERIAL_SHORT=";
  size_t at = udev.find(key);
  if (at != std::string::npos) {
    size_t end = udev.find('\n', at);
    std::string s = Printable(udev.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size()));
    if (!s.empty()) return CUzoStringA(s);
  }
  return CUzoStringA();
}
