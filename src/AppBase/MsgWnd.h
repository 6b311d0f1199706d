// CMsgWnd: the framework's hidden message-only window. It turns window
// messages into calls on registered sinks, so that work posted from any
// thread is carried out later on one thread, the thread that owns the window.
//
// Guarantees:
// - The window is created on demand by the first PostMsg, SendMsg or GetHwnd
//   and belongs to the thread that made that call; every OnWndMsg runs on
//   that thread, when its message loop dispatches the window's messages.
//   Creation is serialised, so two first posts from two threads make one
//   window. If the window has been destroyed, the next such call makes a new
//   one on the calling thread.
// - PostMsg may be called from any thread and never delivers anything itself.
// - For each dispatched message, the sinks registered for its id are called
//   in the order they were registered, then the sinks registered for id 0
//   (every message). A sink is at most once in the list of one id.
// - Sinks may register and unregister (themselves or others) from inside
//   OnWndMsg, also while a nested dispatch runs: a sink unregistered during a
//   dispatch is not called again from then on; a sink registered during a
//   dispatch is first called for a later message.
// - A message posted to the window that is never dispatched, because the
//   window is destroyed or its thread ends first, goes to OnWndMsgDropped of
//   the sinks of its id, then of id 0, on the window's thread once the window
//   is gone, so that what it carries is freed.
//
// Not guaranteed: Register and Unregister take no lock; they are called on
// the window's thread, or before anything is posted. The window does not own
// the sinks; a sink must be unregistered before it goes away.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "AppBase/WalkSafeList.h"
#include "win32/ThreadSafety.h"
#include "win32/win32.h"

class IMsgWndSink {
 public:
  virtual void OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Instead of OnWndMsg, for a posted message the window dropped unread
  // because it went away: frees what the message carries, delivers nothing.
  virtual void OnWndMsgDropped(UINT message, WPARAM wParam, LPARAM lParam) {}

 protected:
  virtual ~IMsgWndSink() = default;
};

class CMsgWnd {
 public:
  CMsgWnd();
  // Destroys the window (its undelivered messages go to the sinks'
  // OnWndMsgDropped), then drops every sink list. Call it on the window's
  // thread, never from inside a dispatch of this window. If the window
  // cannot be destroyed from this thread, it is detached from the object, so
  // its later messages reach nothing.
  ~CMsgWnd();

  CMsgWnd(const CMsgWnd&) = delete;
  CMsgWnd& operator=(const CMsgWnd&) = delete;

  // Adds the sink to the list of the id (0 = every message) unless it is
  // already there (or null).
  void Register(IMsgWndSink* sink, UINT message);
  // Removes the sink from the list of that id only; nothing when it is not
  // there.
  void Unregister(IMsgWndSink* sink, UINT message);

  // Makes sure the window exists, then posts to it: 0 when the window cannot
  // be created, else the result of PostMessageW.
  BOOL PostMsg(UINT message, WPARAM wParam, LPARAM lParam);
  // Makes sure the window exists, then sends to it (from another thread this
  // waits until the window's thread processes it): 0 when the window cannot
  // be created, else the result of SendMessageW (1 once the window is
  // attached to this object).
  LRESULT SendMsg(UINT message, WPARAM wParam, LPARAM lParam);
  // Makes sure the window exists; its handle, or 0 when it cannot be created.
  HWND GetHwnd();

 private:
  typedef LRESULT (CMsgWnd::*Callback)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  // The sinks of one id; sinks may register and unregister during dispatch.
  typedef CWalkSafeList<IMsgWndSink> SinkList;

  static LRESULT CALLBACK MsgWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // The window's dropped-message procedure; context is the object.
  static void MsgDropped(void* context, UINT message, WPARAM wParam, LPARAM lParam);

  // The window holder: owner and callback receive the window's messages.
  void InitWnd(CMsgWnd* owner, Callback callback);
  void ResetWnd();
  void DestroyWnd();
  LRESULT CallOwner(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  bool CreateWnd();
  BOOL DoPostMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DoSendMessage(UINT message, WPARAM wParam, LPARAM lParam);
  HWND GetValidHwnd();

  LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // The sinks of the id, with a dispatched or (dropped) an undelivered message.
  void Notify(UINT id, UINT message, WPARAM wParam, LPARAM lParam, bool dropped = false);

  CMsgWnd* m_pOwner = nullptr;
  Callback m_pfnCallback = nullptr;
  std::atomic<HWND> m_hWnd{0};
  vornic::Mutex m_createLock;
  std::map<UINT, std::unique_ptr<SinkList>> m_sinks;
};

// The process's one window object, created on the first call and never
// freed. Creating the object does not create the window.
CMsgWnd* GetMsgWnd();
