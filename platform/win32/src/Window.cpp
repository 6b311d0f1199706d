// Window classes, message-only windows, properties and stock objects.
//
// The window table maps each handle to its window. A handle carries the
// creating process's id in its high bits, so a handle seen by another process
// of the same user names this process's window and never one of its own;
// IsLocalHandle tells the two apart. Each window also listens for other
// processes of the user (CopyDataReceiver.cpp).
#include <unistd.h>

#include "WindowState.h"

namespace win32 {
namespace detail {
namespace {

constexpr uint32_t kNumberBits = 10;
constexpr uint32_t kNumberMask = (1u << kNumberBits) - 1;  // numbers 1..1023
constexpr uint32_t kProcessMask = (1u << (32 - kNumberBits)) - 1;  // pid_max is at most 2^22

uint32_t ProcessPrefix() { return (static_cast<uint32_t>(GetCurrentProcessId()) & kProcessMask) << kNumberBits; }

// Values that name something else in the Windows API.
bool IsReservedHandle(HWND h) { return h == 0 || h == 0xFFFFu || h >= HWND_MESSAGE; }

// With the lock held: a free handle, or 0 when 1023 windows live.
HWND AllocateHandleLocked(State& s) VORNIC_REQUIRES(g_stateLock) {
  const uint32_t prefix = ProcessPrefix();
  for (uint32_t tries = 0; tries < kNumberMask; ++tries) {
    HWND h = prefix | s.nextWindowNumber;
    s.nextWindowNumber = s.nextWindowNumber % kNumberMask + 1;
    if (!IsReservedHandle(h) && s.windows.find(h) == s.windows.end()) return h;
  }
  return 0;
}

// Calls the window's procedure unless the window (that exact one, not a later
// window with the same handle) is gone. Returns false when it is gone.
bool CallWindow(HWND hwnd, uint64_t serial, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
    VORNIC_EXCLUDES(g_stateLock) {
  WNDPROC proc;
  {
    vornic::MutexLock hold(g_stateLock);
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr || w->serial != serial) return false;
    proc = w->proc;
  }
  *result = proc(hwnd, message, wParam, lParam);
  return true;
}

// Destroys a window of the calling thread: WM_DESTROY (when asked), then
// WM_NCDESTROY, then removal from the table.
void Destroy(HWND hwnd, uint64_t serial, bool sendDestroy) VORNIC_EXCLUDES(g_stateLock) {
  LRESULT ignored = 0;
  if (sendDestroy) CallWindow(hwnd, serial, WM_DESTROY, 0, 0, &ignored);
  CallWindow(hwnd, serial, WM_NCDESTROY, 0, 0, &ignored);
  State& s = GetState();
  std::vector<DroppedMessage> dropped;
  {
    vornic::MutexLock hold(g_stateLock);
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr || w->serial != serial) return;
    DropWindowWorkLocked(w);  // anything the two messages queued or set
    TakeDroppedLocked(w, &dropped);
    ForgetDispatchLocked(w);
    w->windowClass->windows--;
    StopListeningLocked(w);
    s.windows.erase(hwnd);
  }
  // The window is gone: what its dropped messages carry is freed now.
  CallDropped(dropped);
}

// Marks the window as being destroyed; false when it already is.
bool BeginDestroyLocked(Window* w) VORNIC_REQUIRES(g_stateLock) {
  if (w->destroying) return false;
  w->destroying = true;
  DropWindowWorkLocked(w);
  return true;
}

// GetPropW and, with remove, RemovePropW.
HANDLE ReadProp(HWND hwnd, LPCWSTR name, bool remove) VORNIC_EXCLUDES(g_stateLock) {
  if (name == nullptr || IsIntegerAtom(name)) return nullptr;
  std::u16string key = FoldName(name);
  vornic::MutexLock hold(g_stateLock);
  Window* w = FindWindowOrFailLocked(hwnd);
  if (w == nullptr) return nullptr;
  auto it = w->props.find(key);
  if (it == w->props.end()) return nullptr;
  HANDLE data = it->second;
  if (remove) w->props.erase(it);
  return data;
}

}  // namespace

Window* FindWindowLocked(HWND hwnd) {
  auto& windows = GetState().windows;
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : it->second.get();
}

Window* FindWindowOrFailLocked(HWND hwnd) {
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::u16string FoldName(const char16_t* name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  }
  return folded;
}

// True when the handle names a window of this process (live or not); a
// handle of another process needs that process to answer for it.
bool IsLocalHandle(HWND hwnd) { return (hwnd & ~kNumberMask) == ProcessPrefix(); }

}  // namespace detail
}  // namespace win32

using namespace win32::detail;

extern "C" {

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpfnWndProc == nullptr ||
      wc->lpszClassName == nullptr || IsIntegerAtom(wc->lpszClassName) || wc->lpszClassName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string key = FoldName(wc->lpszClassName);
  State& s = GetState();
  vornic::MutexLock hold(g_stateLock);
  if (s.classes.count(key) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = wc->lpszClassName;
  cls->proc = wc->lpfnWndProc;
  cls->instance = wc->hInstance;
  cls->atom = s.nextAtom;
  s.nextAtom = s.nextAtom == 0xFFFF ? 0xC000 : static_cast<ATOM>(s.nextAtom + 1);
  s.classes.emplace(key, cls);
  return cls->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  if (className == nullptr || IsIntegerAtom(className)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  State& s = GetState();
  vornic::MutexLock hold(g_stateLock);
  auto it = s.classes.find(FoldName(className));
  if (it == s.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (it->second->windows != 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  s.classes.erase(it);
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (className == nullptr || IsIntegerAtom(className)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return 0;
  }
  if (parent != HWND_MESSAGE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Queue* owner = CurrentQueueOrCreate();
  State& s = GetState();
  HWND hwnd = 0;
  uint64_t serial = 0;
  {
    vornic::MutexLock hold(g_stateLock);
    auto it = s.classes.find(FoldName(className));
    if (it == s.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
    hwnd = AllocateHandleLocked(s);
    if (hwnd == 0) {
      SetLastError(ERROR_NO_MORE_USER_HANDLES);
      return 0;
    }
    auto w = std::make_unique<Window>();
    w->hwnd = hwnd;
    w->serial = serial = s.nextSerial++;
    w->windowClass = it->second;
    w->proc = it->second->proc;
    w->owner = owner;
    w->visible = (style & WS_VISIBLE) != 0;
    it->second->windows++;
    s.windows.emplace(hwnd, std::move(w));
  }
  ListenForWindow(hwnd, serial);
  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cy = height;
  cs.cx = width;
  cs.y = y;
  cs.x = x;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  LPARAM lParam = reinterpret_cast<LPARAM>(&cs);
  LRESULT result = 0;
  // The procedure may destroy the window from inside either message.
  if (!CallWindow(hwnd, serial, WM_NCCREATE, 0, lParam, &result)) return 0;
  if (result == 0) {
    {
      vornic::MutexLock hold(g_stateLock);
      Window* w = FindWindowLocked(hwnd);
      if (w == nullptr || w->serial != serial || !BeginDestroyLocked(w)) return 0;
    }
    Destroy(hwnd, serial, false);
    return 0;
  }
  if (!CallWindow(hwnd, serial, WM_CREATE, 0, lParam, &result)) return 0;
  if (result == -1) {
    {
      vornic::MutexLock hold(g_stateLock);
      Window* w = FindWindowLocked(hwnd);
      if (w == nullptr || w->serial != serial || !BeginDestroyLocked(w)) return 0;
    }
    Destroy(hwnd, serial, true);
    return 0;
  }
  vornic::MutexLock hold(g_stateLock);
  Window* w = FindWindowLocked(hwnd);
  return w != nullptr && w->serial == serial && !w->destroying ? hwnd : 0;
}

BOOL DestroyWindow(HWND hwnd) {
  Queue* self = CurrentQueue();
  uint64_t serial = 0;
  {
    vornic::MutexLock hold(g_stateLock);
    Window* w = FindWindowOrFailLocked(hwnd);
    if (w == nullptr) return FALSE;
    if (w->owner != self) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!BeginDestroyLocked(w)) return TRUE;
    serial = w->serial;
  }
  Destroy(hwnd, serial, true);
  return TRUE;
}

BOOL Win32SetDroppedMessageProc(HWND hwnd, DROPPEDPROC proc, void* context) {
  vornic::MutexLock hold(g_stateLock);
  Window* w = FindWindowOrFailLocked(hwnd);
  if (w == nullptr) return FALSE;
  w->droppedProc = proc;
  w->droppedContext = proc != nullptr ? context : nullptr;
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (!IsLocalHandle(hwnd)) return IsRemoteWindow(hwnd) ? TRUE : FALSE;
  vornic::MutexLock hold(g_stateLock);
  return FindWindowLocked(hwnd) != nullptr ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command) {
  vornic::MutexLock hold(g_stateLock);
  Window* w = FindWindowOrFailLocked(hwnd);
  if (w == nullptr) return FALSE;
  bool wasVisible = w->visible;
  w->visible = command != SW_HIDE;
  return wasVisible ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return message == WM_NCCREATE ? TRUE : 0;
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  if (name == nullptr || IsIntegerAtom(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string key = FoldName(name);
  vornic::MutexLock hold(g_stateLock);
  Window* w = FindWindowOrFailLocked(hwnd);
  if (w == nullptr) return FALSE;
  w->props[key] = data;
  return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) { return ReadProp(hwnd, name, false); }

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) { return ReadProp(hwnd, name, true); }

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index > 19 || index == 9) return nullptr;
  // A token only: nothing reads through it.
  return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x8000u + static_cast<unsigned>(index)));
}

}  // extern "C"
