/*
 * Finds the library's folders and files and reads file versions, reporting each failure as the
 * empty text or false rather than logging. GetLibraryDir uses g_hModule when it is set, else the
 * module holding its own code, and GetModuleDir keeps that module's file name up to its last '/'.
 * GetFileVersion copies the file's version record, has SafeVerQueryValue check the record's
 * length, then reads the fixed part.
 */
#include "Util/PathUtil.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "win32/win32_version.h"

HMODULE g_hModule = nullptr;

namespace {
constexpr DWORD kPathChars = 4096;
}

CUzoStringW GetModuleDir(HMODULE module) {
  std::u16string name(kPathChars, u'\0');
  DWORD n = GetModuleFileNameW(module, &name[0], kPathChars);
  if (n == 0) return CUzoStringW();
  name.resize(n);
  // Only '/' counts as a separator here: "/opt/lib/libvornic.so" gives "/opt/lib", while a name
  // with no '/' gives the empty text.
  size_t at = name.rfind(u'/');
  if (at == std::u16string::npos) return CUzoStringW();
  return CUzoStringW(name.substr(0, at));
}

CUzoStringW GetLibraryDir() {
  if (g_hModule) return GetModuleDir(g_hModule);
  HMODULE self = GetModuleHandleFromAddress(reinterpret_cast<const void*>(&GetLibraryDir));
  return self ? GetModuleDir(self) : CUzoStringW();
}

CUzoStringW GetSettingsFilePath() {
  const char* chosen = std::getenv("VORNIC_SETTINGS_FILE");
  // A set, non-empty variable wins and is read as UTF-8, with no check that the file exists.
  if (chosen != nullptr && *chosen != 0) return CUzoStringW(win32::FromUtf8(chosen));
  return GetLibraryDir() + u"/ViridOdev.ini";
}

CUzoStringW GetAppDataDir() {
  char16_t path[kPathChars] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path) != S_OK) {
    return CUzoStringW();
  }
  if (!IsDirectory(path)) {
    // CreateDirectoryChain stops at the last separator, so the added slash makes it create the
    // folder itself: "/home/u/.config/" creates /home, /home/u and /home/u/.config.
    std::u16string withSlash = std::u16string(path) + u"/";
    if (!CreateDirectoryChain(withSlash.c_str())) return CUzoStringW();
  }
  return CUzoStringW(path);
}

bool IsDirectory(const char16_t* path) {
  if (path == nullptr) return false;
  DWORD a = GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectoryChain(const char16_t* path) {
  if (path == nullptr) return false;
  std::u16string p = path;
  for (auto& c : p) {
    if (c == u'\\') c = u'/';
  }
  if (p.empty() || p[0] != u'/') return false;
  // Each separator after the root ends one prefix to create: for "/a//b/" the prefixes are "/a",
  // then "/a/" (skipped), then "/a//b".
  for (size_t at = p.find(u'/', 1); at != std::u16string::npos; at = p.find(u'/', at + 1)) {
    std::u16string part = p.substr(0, at);
    if (part.back() == u'/') continue;  // "//": nothing between the separators
    if (!IsDirectory(part.c_str()) && !CreateDirectoryW(part.c_str(), nullptr)) {
      if (!IsDirectory(part.c_str())) return false;  // lost a race: fine if it now exists
    }
  }
  return true;
}

bool FileExists(const char16_t* path) {
  return path != nullptr && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool SafeVerQueryValue(const void* data, size_t size, const char16_t* query, void** out, uint32_t* outLength) {
  if (data == nullptr || query == nullptr || out == nullptr || outLength == nullptr || size < 2) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The first two bytes, low byte first, give the record's claimed length: bytes 0x34, 0x01 claim
  // 308, so a 300-byte buffer is refused before VerQueryValueW reads it.
  const size_t claimed = bytes[0] | (size_t{bytes[1]} << 8);
  if (claimed > size) return false;
  void* found = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data, query, &found, &length)) return false;
  *out = found;
  *outLength = length;
  return true;
}

bool GetFileVersion(const char16_t* path, uint16_t version[4]) {
  if (version == nullptr) return false;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  std::vector<uint8_t> data(size);
  if (!GetFileVersionInfoW(path, handle, size, data.data())) return false;
  void* info = nullptr;
  uint32_t length = 0;
  // The length check keeps every byte read below inside the fixed record.
  if (!SafeVerQueryValue(data.data(), data.size(), u"\\", &info, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  // dwFileVersionMS and dwFileVersionLS, little-endian, at bytes 8 and 12.
  const auto* fixed = static_cast<const uint8_t*>(info);
  auto half = [fixed](size_t at) { return static_cast<uint16_t>(fixed[at] | (fixed[at + 1] << 8)); };
  // Within each pair the half at the higher offset is the earlier part: dwFileVersionMS
  // 0x00020005, stored as 05 00 02 00 at bytes 8 to 11, gives major 2 from bytes 10 and 11 and
  // minor 5 from bytes 8 and 9.
  version[0] = half(10);
  version[1] = half(8);
  version[2] = half(14);
  version[3] = half(12);
  return true;
}
