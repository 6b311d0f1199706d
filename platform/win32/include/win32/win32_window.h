// Windows and message queues of the Win32 subset: window classes,
// message-only windows, window properties, per-thread message queues, window
// timers, and hooks for hosts with their own poll loop and for tests that run
// timers in virtual time.
//
// Guarantees:
// - A window belongs to the thread that created it. Its procedure runs only
//   on that thread: inside CreateWindowExW, DestroyWindow, SendMessageW
//   called there, DispatchMessageW, and inside GetMessageW, PeekMessageW and
//   SendMessageW of that thread for messages sent from other threads.
// - Nothing is ever delivered from inside PostMessageW or SetTimer.
// - Messages posted by one thread to one queue are retrieved in the order
//   they were posted.
// - A timer never fires before its time-out has passed on the layer's clock.
// - Once DestroyWindow has begun, posts to the window fail; messages already
//   queued for it, its timers and messages sent to it from other threads are
//   dropped (a waiting sender gets 0). After WM_NCDESTROY the handle is
//   invalid. A posted message dropped unretrieved, here or when its thread
//   ends, goes to the window's dropped-message procedure, if it has one
//   (Win32SetDroppedMessageProc), so that what it carries is freed.
// - Invalid handles give a failure result and ERROR_INVALID_WINDOW_HANDLE.
//
// Window handles are nonzero 32-bit tokens, unique among the live windows of
// one user on the machine: the process id is in the high 22 bits, a
// per-process window number (1..1023, handed out in turn, so a handle comes
// back only after the other numbers have been used) in the low 10 bits.
// Only message-only windows exist (parent HWND_MESSAGE); nothing is drawn.
// Window classes have one name space per process (names compare without
// regard to ASCII case); the instance handle is kept but not part of the key.
//
// When a thread ends, its windows and timers are removed without calls to
// their procedures, and senders waiting on them get 0.
//
// Windows of other processes: every window listens on a Unix-domain socket
// named from its handle, in a directory private to the user
// ("$XDG_RUNTIME_DIR/vornic", else "/tmp/vornic-<uid>", mode 0700, below it
// one folder per namespace, see win32.h). Another process of the same user
// can test the handle with IsWindow and send it WM_COPYDATA with
// SendMessageTimeoutW; the procedure runs on the window's owner thread, as
// for a message sent from another thread. A directory that is not a real
// directory of the user closed to group and others is never used: its
// windows are then reachable from their own process only. A connection from
// another user is dropped, and so is a request whose head names another
// process than the one connected, whose wParam is not 0 or a window of that
// process, or whose payload exceeds 8 MiB (refused before anything is
// allocated). The socket I/O runs on one thread of this layer per process.
// A process that ends without destroying its windows (killed, or ended at
// once with _exit) leaves their sockets behind; the first window that a
// later process makes in the folder removes those whose process is gone and
// on which nothing listens, never a live process's.
// A process that forks must not use windows in the child without exec.
#pragma once

#include "win32/win32.h"

#ifndef CALLBACK
#define CALLBACK
#endif

typedef uint16_t ATOM;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef void* HINSTANCE;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef void* HMENU;
typedef void* HGDIOBJ;

typedef LRESULT (*WNDPROC)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
// Receives a posted message dropped unretrieved because its window went
// away, with the context given with the procedure.
typedef void (*DROPPEDPROC)(void* context, UINT message, WPARAM wParam, LPARAM lParam);

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // the layer's clock, in milliseconds, when the message was queued
  POINT pt;    // always 0, 0: there is no pointer
};

// The lParam of WM_COPYDATA: dwData and the cbData bytes at lpData. The
// receiver may read them only while its procedure runs.
struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  LPVOID lpData;
};

// cbSize must be sizeof(WNDCLASSEXW).
struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

// The lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

#define HWND_MESSAGE ((HWND)0xFFFFFFFDu)

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_QUIT 0x0012u
#define WM_COPYDATA 0x004Au
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u

#define WS_POPUP 0x80000000u
#define WS_VISIBLE 0x10000000u

#define SW_HIDE 0
#define SW_SHOW 5

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

#define WHITE_BRUSH 0

#define ERROR_NO_MORE_USER_HANDLES 1158u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_CANNOT_FIND_WND_CLASS 1407u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_CLASS_HAS_WINDOWS 1412u
#define ERROR_TIMEOUT 1460u
#define ERROR_NOT_ENOUGH_QUOTA 1816u

// SendMessageTimeoutW: wait for the answer, running messages sent to the
// caller's windows meanwhile.
#define SMTO_NORMAL 0x0000u

extern "C" {

// ---- window classes -----------------------------------------------------
// Returns a nonzero atom. Fails (0) with ERROR_CLASS_ALREADY_EXISTS when the
// name is registered, ERROR_INVALID_PARAMETER for a null structure, a wrong
// cbSize, no procedure or no name.
WIN32_API ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
// Fails with ERROR_CLASS_DOES_NOT_EXIST or, while windows of the class live,
// ERROR_CLASS_HAS_WINDOWS.
WIN32_API BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// ---- windows ------------------------------------------------------------
// Creates a message-only window owned by the calling thread; parent must be
// HWND_MESSAGE (else ERROR_INVALID_PARAMETER). Before it returns, the
// procedure receives WM_NCCREATE and then WM_CREATE, each with a
// CREATESTRUCTW whose lpCreateParams is param. WM_NCCREATE returning 0 ends
// the creation with WM_NCDESTROY; WM_CREATE returning -1 ends it with
// WM_DESTROY and WM_NCDESTROY; either way the result is null. Unknown class:
// ERROR_CANNOT_FIND_WND_CLASS; 1023 live windows: ERROR_NO_MORE_USER_HANDLES.
WIN32_API HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                               int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owner thread may destroy a window (else ERROR_ACCESS_DENIED).
// Delivers WM_DESTROY and then WM_NCDESTROY; the handle stays valid during
// both. A call made for the same window from inside them returns TRUE and
// does nothing more.
WIN32_API BOOL DestroyWindow(HWND hwnd);
// TRUE for a live window of this process (also during its WM_DESTROY and
// WM_NCDESTROY). Any thread. For a handle of another process: TRUE when a
// process of this user, in this namespace, whose id is the one the handle
// carries, listens on the handle's socket; a socket left behind by a process
// that ended, or bound by another process, does not count.
WIN32_API BOOL IsWindow(HWND hwnd);
// Records visibility only. Returns whether the window was visible before.
WIN32_API BOOL ShowWindow(HWND hwnd, int command);
// WM_NCCREATE: TRUE; every other message: 0.
WIN32_API LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Properties: named values of a window, from any thread, until WM_NCDESTROY
// has returned. Names compare without regard to ASCII case; integer atoms
// are not supported (ERROR_INVALID_PARAMETER). SetPropW replaces an existing
// value; GetPropW and RemovePropW return null for a missing name.
WIN32_API BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data);
WIN32_API HANDLE GetPropW(HWND hwnd, LPCWSTR name);
WIN32_API HANDLE RemovePropW(HWND hwnd, LPCWSTR name);

// A null name gives the host program's handle (the one GetModuleFileNameW
// reads as /proc/self/exe); a name follows the rule of LoadLibraryW and gives
// the module only when it is already loaded (else ERROR_MOD_NOT_FOUND).
WIN32_API HMODULE GetModuleHandleW(LPCWSTR name);
// A nonzero token for a stock object index (0..19 except 9); nothing draws.
WIN32_API HGDIOBJ GetStockObject(int index);

// ---- messages -----------------------------------------------------------
// Queues the message for the window's owner thread and returns at once; from
// any thread. hwnd 0 queues a thread message for the calling thread. Fails
// with ERROR_INVALID_WINDOW_HANDLE for a window that does not live or is
// being destroyed, and with ERROR_NOT_ENOUGH_QUOTA when 10,000 messages wait
// in the queue.
WIN32_API BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// On the owner thread: calls the procedure and returns its result. From
// another thread: queues the message for the owner and waits until the owner
// has processed it in GetMessageW, PeekMessageW or its own SendMessageW;
// while it waits, messages sent to the caller's windows from other threads
// are processed, so two threads sending to each other do not deadlock.
// Returns 0 with ERROR_INVALID_WINDOW_HANDLE when the window does not live,
// or is destroyed (or its thread ends) before processing the message.
// Windows of other processes are reached only with SendMessageTimeoutW;
// here and in PostMessageW their handles are invalid.
WIN32_API LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessageW, with a limit on the wait; flags must be SMTO_NORMAL
// (else ERROR_INVALID_PARAMETER). On success returns nonzero and stores the
// procedure's result in *result (when result is not null). Returns 0 with
// ERROR_TIMEOUT when the answer has not come within timeoutMs (the message
// may still be processed later), with ERROR_INVALID_WINDOW_HANDLE when the
// window does not live or goes before processing it. On the owner thread the
// procedure is called directly, without a limit. While it waits, messages
// sent to the caller's windows (from other threads and other processes) are
// processed, so two processes that send to each other do not deadlock.
// WM_COPYDATA carries a COPYDATASTRUCT of at most 8 MiB (else
// ERROR_INVALID_PARAMETER); sent to another thread, its bytes are copied, so
// a receiver that runs it after the time-out still reads them. A window of
// another process receives only WM_COPYDATA (other messages:
// ERROR_INVALID_PARAMETER); its wParam must be 0 or a window of the calling
// process, else the receiver drops it. A window of another process that does
// not belong to this user, or a socket directory that is not private, gives
// ERROR_ACCESS_DENIED.
WIN32_API LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                      UINT timeoutMs, PDWORD_PTR result);

// Retrieval, on the calling thread's queue. First every message sent from
// other threads is processed (procedures called); then the first posted
// message that passes the filter is taken, else WM_QUIT if PostQuitMessage
// was called (regardless of the filter), else a WM_TIMER of the due timer
// with the earliest time-out. Filter: hwnd 0 any, (HWND)-1 thread messages
// only, else that window's; min = max = 0 any message, else min..max.
// A WM_TIMER taken with PM_REMOVE restarts its timer from that moment; a
// timer whose time-out passed several times gives one WM_TIMER.
// GetMessageW waits for a message; returns 0 for WM_QUIT, -1 for a null msg
// or an hwnd filter that is not a live window, else 1.
WIN32_API BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
WIN32_API BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// There is no keyboard: never generates a message; returns FALSE.
WIN32_API BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window (owner thread only, else
// ERROR_ACCESS_DENIED) and returns its result. A WM_TIMER whose lParam is a
// TIMERPROC calls that procedure instead, only when it is the procedure of
// that live timer; a thread message (hwnd 0) calls nothing.
WIN32_API LRESULT DispatchMessageW(const MSG* msg);
// Makes the calling thread's queue give WM_QUIT (wParam = exitCode) once the
// messages posted before it have been taken.
WIN32_API void PostQuitMessage(int exitCode);

// ---- timers -------------------------------------------------------------
// hwnd must be a window of the calling thread (else ERROR_ACCESS_DENIED);
// WM_TIMER (wParam = id, lParam = proc) is queued for it every elapse ms,
// clamped to USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM. Setting an existing
// (hwnd, id) restarts it. Returns id (1 for id 0). With hwnd 0 a thread
// timer is made: id is replaced by a new one unless it names a thread timer
// of the calling thread, and that id is returned.
WIN32_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
// Stops the timer (its WM_TIMER is no longer produced). FALSE with
// ERROR_INVALID_PARAMETER when there is no such timer.
WIN32_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- hooks for hosts and tests -------------------------------------------
// Not in Windows. Sets the procedure that frees what the window's posted
// messages carry when they are dropped unretrieved: by DestroyWindow (also
// inside a failed creation) or because the window's thread ends. It gets each
// such message once, in posting order, on the owner thread, after the window
// has left the table, with no lock of the layer held; when the thread ends,
// it runs while the thread's queue is being removed and must not use that
// thread's windows or messages. Messages sent with SendMessageW are not
// given to it: their sender still owns what they carry. A null proc removes
// it. Any thread; FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that
// does not live.
WIN32_API BOOL Win32SetDroppedMessageProc(HWND hwnd, DROPPEDPROC proc, void* context);

// A descriptor that is readable whenever the calling thread's queue has work:
// a posted or sent message, a quit, a due timer, or a WM_COPYDATA request of
// another process to one of the thread's windows (which the next
// GetMessageW or PeekMessageW runs). It can also be readable
// with nothing to do until the thread's next GetMessageW or PeekMessageW call
// that finds nothing; a host that drains the queue with PeekMessageW until it
// returns FALSE never sees that. Owned by the layer (do not read or close
// it); valid until the thread ends. -1 when it cannot be created.
WIN32_API int Win32GetQueueEventFd(void);

// Replaces the clock of timers, message times and the time limits of
// WM_COPYDATA between processes (a send's limit, a request's time to arrive).
// With virtualTime nonzero the clock stands at startMs and moves only by
// Win32AdvanceClockForTesting; zero returns to the monotonic clock. Timers
// keep the time they had left; a send's limit starts again.
WIN32_API void Win32SetClockForTesting(BOOL virtualTime, ULONGLONG startMs);
// The clock of timers and message times, in milliseconds: the monotonic
// clock, or the virtual one while Win32SetClockForTesting has it on. Takes
// no lock, so it also answers in a forked child.
WIN32_API ULONGLONG Win32GetQueueClock(void);
// Moves the virtual clock forward. Queues with a due timer are woken (their
// descriptor becomes readable, a waiting GetMessageW returns the WM_TIMER).
// FALSE when the clock is not virtual.
WIN32_API BOOL Win32AdvanceClockForTesting(ULONGLONG ms);
// Payload bytes this process holds for WM_COPYDATA requests of other
// processes that have not been answered yet.
WIN32_API SIZE_T Win32CopyDataHeldBytesForTesting(void);

}  // extern "C"
