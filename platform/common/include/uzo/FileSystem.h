// File-system, module-loading and machine helpers of the base library.
#pragma once

#include "uzo/UzoApi.h"
#include "uzo/UzoString.h"
#include "win32/win32.h"

namespace Util {
namespace FS {

// The folder that holds the path ("/a/b/c.txt" -> "/a/b", "/a/b/" -> "/a",
// "/a" -> "/"); the empty text for a path without a folder. '\' counts as '/'.
UZO_API CUzoStringW GetParentDir(const char16_t* path);

// The path in normal form: '\' becomes '/', repeated separators are one, "."
// parts are dropped and ".." removes the part before it (never above the
// root of an absolute path). Nothing is looked up on disk.
UZO_API CUzoStringW ConvertToPureFile(const char16_t* path);

}  // namespace FS

namespace Sys {

// Loads a module without searching the working folder or the library search
// path: a full path is loaded as it is; a bare name is taken from the folder
// of the platform's own libraries. The module-name rule of the platform
// ("X.dll" is "libX.so") applies. Null on failure (GetLastError says why).
UZO_API HMODULE SafeLoadLibrary(const char16_t* name);

}  // namespace Sys
}  // namespace Util

// Reads the serial number of the disk that holds the root file system.
class UZO_API CHardDiskSerialReader {
 public:
  // The serial as printable ASCII text, or the empty text when unavailable.
  static CUzoStringA GetPhysicsSerial();
};
