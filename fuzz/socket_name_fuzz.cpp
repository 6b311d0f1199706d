// The file names of the platform's socket folder, which any process of the
// user may put there: a name is taken for a window's socket (and so for one
// an ended process may have left) only when it is exactly the name
// SocketPath gives that window's handle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A file name ends at its first NUL.
  const char* text = reinterpret_cast<const char*>(data);
  const std::string name(text, strnlen(text, size));
  const uint32_t hwnd = win32::detail::ipc::SocketHandle(name);
  if (hwnd != 0 && win32::detail::ipc::SocketPath("", hwnd) != "/" + name) abort();
  return 0;
}
