// Helpers shared by the sources of libwin32.so; not part of its interface.
#pragma once

#include <string>

#include "win32/win32.h"

namespace win32 {
namespace detail {

// Copies text and its terminator when it fits in size characters and returns
// its length; otherwise copies nothing (an empty string when there is room for
// one) and returns the size needed, terminator included. The rule of
// GetEnvironmentVariableW.
DWORD CopyIfFits(const std::u16string& text, LPWSTR buffer, DWORD size);

// Copies at most size - 1 characters and a terminator (nothing when size is
// 0); returns the number of characters copied.
DWORD CopyTruncated(const std::u16string& text, LPWSTR buffer, DWORD size);

// Reads an environment variable (UTF-8) under the lock that every
// environment access of this layer takes; false when it is not set.
bool ReadEnvironment(const char* name, std::string* value);

// The Windows error code closest to an errno value of a file operation.
DWORD FileErrorFromErrno(int error);

}  // namespace detail
}  // namespace win32
