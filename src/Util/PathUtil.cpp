#include "Util/PathUtil.h"

#include <cstdlib>
#include <string>

HMODULE g_hModule = nullptr;

namespace {
constexpr DWORD kPathChars = 4096;
}

CUzoStringW GetModuleDir(HMODULE module) {
  std::u16string name(kPathChars, u'\0');
  DWORD n = GetModuleFileNameW(module, &name[0], kPathChars);
  if (n == 0) return CUzoStringW();
  name.resize(n);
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
  if (chosen != nullptr && *chosen != 0) return CUzoStringW(win32::FromUtf8(chosen));
  return GetLibraryDir() + u"/ViridOdev.ini";
}

CUzoStringW GetAppDataDir() {
  char16_t path[kPathChars] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path) != S_OK) {
    return CUzoStringW();
  }
  if (!IsDirectory(path)) {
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

bool GetFileVersion(const char16_t* path, uint16_t version[4]) {
  (void)path;
  (void)version;
  return false;
}
