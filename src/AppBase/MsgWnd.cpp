/*
 * Implements the message window. The window is created lazily under a lock, and a window property
 * ties the window handle to this object. The window procedure finds the object through that
 * property and reaches Dispatch through CallOwner. Dispatch and MsgDropped both call Notify, first
 * for the message's own id and then for id 0. Shared state is m_hWnd (atomic, read without the
 * lock), m_createLock, which serialises creation, and m_sinks.
 */
#include "AppBase/MsgWnd.h"

#include "Util/LogHelper.h"

namespace {

// The class name, the window title and the name of the property that ties
// the window to its object.
constexpr char16_t kMsgWndName[] = u"MsgWndProp";

}  // namespace

CMsgWnd* GetMsgWnd() {
  static CMsgWnd* const instance = new CMsgWnd();
  return instance;
}

// The owner is the object itself and the callback is Dispatch. m_hWnd starts at 0, so the first
// post creates the window.
CMsgWnd::CMsgWnd() { InitWnd(this, &CMsgWnd::Dispatch); }

CMsgWnd::~CMsgWnd() {
  // The sinks still free what the window's undelivered messages carry.
  ResetWnd();
  m_sinks.clear();
}

void CMsgWnd::InitWnd(CMsgWnd* owner, Callback callback) {
  m_pOwner = owner;
  m_pfnCallback = callback;
  m_hWnd = 0;
}

void CMsgWnd::ResetWnd() {
  // Owner and callback are cleared before the window is destroyed. Messages sent during
  // DestroyWindow then fall through CallOwner to DefWindowProcW and never reach Dispatch.
  m_pOwner = nullptr;
  m_pfnCallback = nullptr;
  DestroyWnd();
}

void CMsgWnd::DestroyWnd() {
  // exchange takes the handle and leaves 0 in a single step. A later CreateWnd sees no window, and
  // a repeated DestroyWnd finds nothing to destroy.
  HWND hwnd = m_hWnd.exchange(0);
  if (hwnd != 0 && IsWindow(hwnd) && !DestroyWindow(hwnd)) {
    // Another thread owns the window: it lives on, but must not reach this
    // object any more.
    RemovePropW(hwnd, kMsgWndName);
    Win32SetDroppedMessageProc(hwnd, nullptr, nullptr);
  }
}

LRESULT CMsgWnd::CallOwner(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pOwner != nullptr && m_pfnCallback != nullptr) return (m_pOwner->*m_pfnCallback)(hwnd, message, wParam, lParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK CMsgWnd::MsgWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCDESTROY is the window's last message, and removing the property here means no later
  // lookup finds the object.
  if (message == WM_NCDESTROY) {
    RemovePropW(hwnd, kMsgWndName);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  auto* self = static_cast<CMsgWnd*>(GetPropW(hwnd, kMsgWndName));
  if (self != nullptr) return self->CallOwner(hwnd, message, wParam, lParam);
  // Messages of the creation itself arrive before the object is attached.
  LOG_DEBUG(u"Object not attached.\n");
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CMsgWnd::MsgDropped(void* context, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CMsgWnd*>(context);
  self->Notify(message, message, wParam, lParam, true);
  // Mirrors Dispatch: message 0 is handed to the id-0 sinks once, not twice.
  if (message != 0) self->Notify(0, message, wParam, lParam, true);
}

bool CMsgWnd::CreateWnd() {
  vornic::MutexLock hold(m_createLock);
  HWND current = m_hWnd;
  // This check runs inside the lock, so a thread that waited for the lock finds the window the
  // first thread made. IsWindow also catches a handle whose window is already destroyed.
  if (current != 0 && IsWindow(current)) return true;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(WNDCLASSEXW);
  wc.style = 0;
  wc.lpfnWndProc = &CMsgWnd::MsgWndProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 4;
  wc.hInstance = instance;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kMsgWndName;
  // When the class already exists, for example from an earlier window that has since been
  // destroyed, the error is tolerated and creation proceeds.
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  // HWND_MESSAGE makes the window message-only. The procedure does not read the creation
  // parameter; the object is attached by the property set below.
  HWND hwnd = CreateWindowExW(0, kMsgWndName, kMsgWndName, WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              this);
  // The handle is stored even when creation failed. IsWindow then rejects it, and the next call
  // tries again.
  m_hWnd = hwnd;
  if (!IsWindow(hwnd)) return false;
  SetPropW(hwnd, kMsgWndName, this);
  Win32SetDroppedMessageProc(hwnd, &CMsgWnd::MsgDropped, this);
  ShowWindow(hwnd, SW_HIDE);
  return true;
}

BOOL CMsgWnd::PostMsg(UINT message, WPARAM wParam, LPARAM lParam) { return DoPostMessage(message, wParam, lParam); }

LRESULT CMsgWnd::SendMsg(UINT message, WPARAM wParam, LPARAM lParam) {
  return DoSendMessage(message, wParam, lParam);
}

HWND CMsgWnd::GetHwnd() { return GetValidHwnd(); }

BOOL CMsgWnd::DoPostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!CreateWnd()) return FALSE;
  return PostMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CMsgWnd::DoSendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!CreateWnd()) return 0;
  return SendMessageW(m_hWnd, message, wParam, lParam);
}

HWND CMsgWnd::GetValidHwnd() {
  if (!CreateWnd()) return 0;
  return m_hWnd;
}

void CMsgWnd::Register(IMsgWndSink* sink, UINT message) {
  if (sink == nullptr) return;
  // The first registration for an id creates its list. Lists are dropped only by the destructor,
  // so Notify's reference to a list survives anything the sinks do.
  std::unique_ptr<SinkList>& list = m_sinks[message];
  if (!list) list = std::make_unique<SinkList>();
  list->AddUnique(sink);
}

void CMsgWnd::Unregister(IMsgWndSink* sink, UINT message) {
  auto it = m_sinks.find(message);
  // An unknown id or a null sink changes nothing.
  if (it == m_sinks.end() || sink == nullptr) return;
  it->second->Remove(sink);
}

LRESULT CMsgWnd::Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Notify(message, message, wParam, lParam);
  // Message 0 already reached the id-0 sinks through its own id.
  if (message != 0) Notify(0, message, wParam, lParam);
  return 1;
}

void CMsgWnd::Notify(UINT id, UINT message, WPARAM wParam, LPARAM lParam, bool dropped) {
  // An id with no list has no sinks, and the message reaches no one.
  auto it = m_sinks.find(id);
  if (it == m_sinks.end()) return;
  // Lists are never removed while the object lives, so the reference stays
  // valid whatever the sinks do.
  it->second->ForEach([&](IMsgWndSink* sink) {
    // A dropped message only frees what it carries, so it uses the dropped callback instead of
    // OnWndMsg.
    if (dropped) {
      sink->OnWndMsgDropped(message, wParam, lParam);
    } else {
      sink->OnWndMsg(message, wParam, lParam);
    }
  });
}
