// File attributes, folder creation and the application-data folder.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "Internal.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of a path ("." when it has none), for telling a missing
// file from a missing folder.
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates a folder and any missing parents with the given mode.
bool CreateFolders(const std::string& path, mode_t mode) {
  if (IsDirectory(path)) return true;
  std::string parent = ParentOf(path);
  if (parent != path && parent != "." && !CreateFolders(parent, mode)) return false;
  return mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && IsDirectory(path));
}

}  // namespace

extern "C" {

DWORD GetFileAttributesW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string native = win32::ToNativePath(path);
  if (native.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) {
    int error = errno;
    if (error == ENOENT) {
      SetLastError(IsDirectory(ParentOf(native)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    } else {
      SetLastError(win32::detail::FileErrorFromErrno(error));
    }
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL CreateDirectoryW(LPCWSTR path, void* security) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = win32::ToNativePath(path);
  if (mkdir(native.c_str(), 0777) != 0) {
    SetLastError(win32::detail::FileErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

LONG SHGetFolderPathW(void* owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
  if (path == nullptr) return E_FAIL;
  path[0] = 0;
  if ((folder & ~CSIDL_FLAG_CREATE) != CSIDL_APPDATA) return E_FAIL;
  // A relative $XDG_CONFIG_HOME is invalid and ignored, as the XDG base
  // directory rules require.
  std::string dir;
  if (!win32::detail::ReadEnvironment("XDG_CONFIG_HOME", &dir) || dir.empty() || dir[0] != '/') {
    std::string home;
    if (!win32::detail::ReadEnvironment("HOME", &home) || home.empty()) return E_FAIL;
    dir = home + "/.config";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::u16string wide = win32::FromUtf8(dir.c_str(), dir.size());
  if (wide.size() >= MAX_PATH) return E_FAIL;
  // The configuration folder is private to the user (mode 0700).
  if ((folder & CSIDL_FLAG_CREATE) != 0) CreateFolders(dir, 0700);
  if (!IsDirectory(dir)) return E_FAIL;
  win32::detail::CopyTruncated(wide, path, MAX_PATH);
  return S_OK;
}

}  // extern "C"
