// Module loading on top of the dynamic loader. A module handle is the handle
// dlopen() returns; the module name rule "X.dll" -> "libX.so" lives in
// ModuleFileFromName() only.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Internal.h"
#include "win32/win32_window.h"

namespace {

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

// "X.dll" (any case of ".dll") -> "libX.so" in the same folder; '\' -> '/';
// any other name is kept as it is.
std::u16string ModuleFileFromName(const char16_t* name) {
  std::u16string path(name);
  std::replace(path.begin(), path.end(), u'\\', u'/');
  size_t slash = path.rfind(u'/');
  size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  static const char16_t kSuffix[] = u".dll";
  const size_t suffixLength = 4;
  if (path.size() - start <= suffixLength) return path;
  for (size_t i = 0; i < suffixLength; ++i) {
    if (AsciiLower(path[path.size() - suffixLength + i]) != kSuffix[i]) return path;
  }
  std::u16string stem = path.substr(start, path.size() - start - suffixLength);
  return path.substr(0, start) + u"lib" + stem + u".so";
}

bool ReadLink(const char* link, std::string* target) {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink(link, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      target->assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// The file of a module: the host program for null or for the program's own
// handle, else the file that the loader's name for it ends at: the loader
// records the name it opened, which may be a link (an installed library's
// name in <prefix>/lib is a link into its private folder), and the module's
// folder is that of the real file, where its companions live.
bool ModulePath(HMODULE module, std::string* path) {
  if (module != nullptr) {
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
    if (map->l_name != nullptr && map->l_name[0] != '\0') {
      std::string name = map->l_name;
      if (name[0] != '/') {
        // A module opened by a relative path: the loader resolved it against
        // the working folder of that moment, normally still the current one.
        while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
        name = CurrentDirectory() + "/" + name;
      }
      // A file removed or renamed since it was loaded keeps the loader's name.
      if (char* real = realpath(name.c_str(), nullptr)) {
        name = real;
        free(real);
      }
      *path = name;
      return true;
    }
  }
  return ReadLink("/proc/self/exe", path);
}

void* ProgramHandle() {
  static void* const handle = dlopen(nullptr, RTLD_LAZY);
  return handle;
}

// The handle of a module that is already loaded (null file: the program),
// else null with ERROR_MOD_NOT_FOUND. Opening with RTLD_NOLOAD loads
// nothing; closing again leaves the reference count as it was.
HMODULE LoadedModule(const char* file) {
  void* handle = dlopen(file, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    dlerror();
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  dlclose(handle);
  return handle;
}

}  // namespace

extern "C" {

DWORD Win32ModuleFileName(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return win32::detail::CopyIfFits(ModuleFileFromName(name), buffer, size);
}

HMODULE LoadLibraryW(LPCWSTR name) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string file = win32::ToUtf8(ModuleFileFromName(name).c_str());
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    dlerror();  // clears the loader's message so it does not leak to later callers
    SetLastError(ERROR_MOD_NOT_FOUND);
  }
  return handle;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  // Export ordinals (a small integer in place of the name) do not exist here.
  if (name == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* handle = module != nullptr ? module : ProgramHandle();
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    dlerror();
    SetLastError(ERROR_PROC_NOT_FOUND);
  }
  return symbol;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path;
  if (!ModulePath(module, &path)) {
    dlerror();
    SetLastError(module != nullptr ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::u16string wide = win32::FromUtf8(path.c_str(), path.size());
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide.size() >= size) {
    // As Windows does: cut to size characters including the terminator,
    // return size, and say so in the last error.
    win32::detail::CopyTruncated(wide, buffer, size);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return win32::detail::CopyTruncated(wide, buffer, size);
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (name == nullptr) return ProgramHandle();
  std::string file = win32::ToUtf8(ModuleFileFromName(name).c_str());
  return LoadedModule(file.c_str());
}

HMODULE GetModuleHandleFromAddress(const void* address) {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (address == nullptr || dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return LoadedModule((map->l_name != nullptr && map->l_name[0] != '\0') ? map->l_name : nullptr);
}

}  // extern "C"
