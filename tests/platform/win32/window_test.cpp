#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "window_test_util.h"

namespace {

using win32_test::CreateTestWindow;
using win32_test::Delivery;
using win32_test::PumpAll;
using win32_test::Recorder;

// Class procedure for the classes these tests register; it only defers to DefWindowProcW.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Builds the smallest description these tests register: size, procedure and name, with every other
// field zero.
WNDCLASSEXW ClassNamed(const char16_t* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &PlainProc;
  wc.lpszClassName = name;
  return wc;
}

TEST(WindowClass, RegisteringAnExistingNameFailsWith1410) {
  WNDCLASSEXW wc = ClassNamed(u"DuplicateClass");
  ASSERT_NE(RegisterClassExW(&wc), 0);
  SetLastError(0);
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  WNDCLASSEXW upper = ClassNamed(u"DUPLICATECLASS");
  // A name differing only in case also fails, so class names compare without case.
  EXPECT_EQ(RegisterClassExW(&upper), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
}

TEST(WindowClass, IncompleteDescriptionsAreRefused) {
  struct Case {
    const char* what;
    WNDCLASSEXW wc;
  };
  WNDCLASSEXW wrongSize = ClassNamed(u"A1"), noProc = ClassNamed(u"A2"), noName = ClassNamed(nullptr),
              emptyName = ClassNamed(u"");
  wrongSize.cbSize = 48;
  noProc.lpfnWndProc = nullptr;
  // Each case is refused with ERROR_INVALID_PARAMETER; SetLastError(0) first ensures the code
  // comes from this call.
  for (const Case& c : {Case{"wrong size", wrongSize}, Case{"no procedure", noProc}, Case{"no name", noName},
                        Case{"empty name", emptyName}}) {
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(&c.wc), 0) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  // A null description fails too; no error code is checked for it.
  EXPECT_EQ(RegisterClassExW(nullptr), 0);
}

TEST(WindowClass, UnregisterFailsWhileWindowsLiveAndForUnknownNames) {
  WNDCLASSEXW wc = ClassNamed(u"ShortLived");
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // A message-only window of the class keeps the class in use.
  HWND hwnd = CreateWindowExW(0, u"ShortLived", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, 0u);
  EXPECT_FALSE(UnregisterClassW(u"ShortLived", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  ASSERT_TRUE(DestroyWindow(hwnd));
  // Unregistering under a name of different case succeeds, matching the case-blind lookup of
  // registration.
  EXPECT_TRUE(UnregisterClassW(u"shortlived", nullptr));
  EXPECT_FALSE(UnregisterClassW(u"ShortLived", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_NE(RegisterClassExW(&wc), 0) << "the name is free again";
}

TEST(CreateWindow, DeliversNcCreateThenCreateWithTheCreationParameterBeforeReturning) {
  Recorder recorder;
  std::vector<bool> liveDuring;
  std::vector<void*> params;
  // react runs after each delivery is logged and notes whether the handle already counts as a
  // window. For the two creation messages it also reads lpCreateParams from the CREATESTRUCTW in
  // lParam.
  recorder.react = [&](const Delivery& d, LRESULT*) {
    liveDuring.push_back(IsWindow(d.hwnd) != FALSE);
    if (d.message == WM_NCCREATE || d.message == WM_CREATE) {
      params.push_back(reinterpret_cast<CREATESTRUCTW*>(d.lParam)->lpCreateParams);
    }
  };
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  // Both messages arrive before CreateWindowExW returns, and the creation parameter, the recorder
  // itself, reaches both.
  EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(params, (std::vector<void*>{&recorder, &recorder}));
  EXPECT_EQ(liveDuring, (std::vector<bool>{true, true}));
  // The handle seen in the procedure is the one CreateWindowExW returns.
  EXPECT_EQ(recorder.All()[0].hwnd, hwnd);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(CreateWindow, RefusalInNcCreateOrCreateGivesNullAndTearsDown) {
  struct Case {
    UINT refusing;
    LRESULT refusal;
    std::vector<UINT> expected;
  };
  // Returning 0 from WM_NCCREATE or -1 from WM_CREATE refuses creation. Teardown then sends
  // WM_NCDESTROY alone after a refused WM_NCCREATE, and WM_DESTROY then WM_NCDESTROY after a
  // refused WM_CREATE.
  for (const Case& c : {Case{WM_NCCREATE, 0, {WM_NCCREATE, WM_NCDESTROY}},
                        Case{WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}}}) {
    Recorder recorder;
    recorder.react = [&](const Delivery& d, LRESULT* result) {
      // Overwrites the result DefWindowProcW gave, since RecordingProc returns *result.
      if (d.message == c.refusing) *result = c.refusal;
    };
    EXPECT_EQ(CreateTestWindow(&recorder), 0u);
    EXPECT_EQ(recorder.Messages(), c.expected);
    // The handle from the first delivery no longer names a window.
    EXPECT_FALSE(IsWindow(recorder.All()[0].hwnd));
  }
}

TEST(CreateWindow, DestroyingTheWindowDuringCreationGivesNull) {
  Recorder recorder;
  recorder.react = [](const Delivery& d, LRESULT*) {
    if (d.message == WM_NCCREATE) {
      // Destroying from inside WM_NCCREATE skips WM_CREATE, and CreateWindowExW still returns 0.
      EXPECT_TRUE(DestroyWindow(d.hwnd));
    }
  };
  EXPECT_EQ(CreateTestWindow(&recorder), 0u);
  EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_DESTROY, WM_NCDESTROY}));
}

TEST(CreateWindow, UnknownClassOrOrdinaryParentFails) {
  // Registers the test class first, so the second failure comes from the parent and not the class.
  win32_test::EnsureTestClass();
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // A parent of 0 instead of HWND_MESSAGE is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(CreateWindowExW(0, win32_test::kTestClass, u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CreateWindow, HandlesAreDistinctTokensThatAreNotReusedAtOnce) {
  std::set<HWND> seen;
  for (int i = 0; i < 200; ++i) {
    // A null recorder means GetPropW finds no Recorder, so RecordingProc records nothing.
    HWND hwnd = CreateTestWindow(nullptr);
    ASSERT_NE(hwnd, 0u);
    EXPECT_NE(hwnd, HWND_MESSAGE);
    // Each window is destroyed before the next is made, so a freed handle handed out again within
    // 200 creations would hit the set.
    EXPECT_TRUE(seen.insert(hwnd).second) << "handle " << hwnd << " came back after " << i << " windows";
    ASSERT_TRUE(DestroyWindow(hwnd));
  }
}

TEST(DestroyWindow, DeliversDestroyThenNcDestroyWhileTheHandleIsStillValid) {
  Recorder recorder;
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  std::vector<bool> liveDuring;
  // react is set after creation, so only the destruction messages add to liveDuring; both still
  // see a valid handle.
  recorder.react = [&](const Delivery& d, LRESULT*) { liveDuring.push_back(IsWindow(d.hwnd) != FALSE); };
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(liveDuring, (std::vector<bool>{true, true}));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(DestroyWindow, DestroyedWindowGetsNothingMore) {
  Recorder recorder;
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  // A posted message and a timer are pending before destruction.
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 1, 0));
  ASSERT_NE(SetTimer(hwnd, 7, 10, nullptr), 0u);
  BOOL postedDuringDestroy = TRUE;
  recorder.react = [&](const Delivery& d, LRESULT*) {
    if (d.message == WM_DESTROY) {
      // Posting to a window from its WM_DESTROY is refused. The SetTimer result is not checked,
      // only that no WM_TIMER arrives.
      postedDuringDestroy = PostMessageW(d.hwnd, WM_USER, 2, 0);
      SetTimer(d.hwnd, 8, 10, nullptr);
    }
  };
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(postedDuringDestroy);
  // The virtual clock moves well past both 10 ms timers, then a pump runs; no WM_USER or WM_TIMER
  // may reach the recorder.
  Win32SetClockForTesting(TRUE, 0);
  Win32AdvanceClockForTesting(1000);
  PumpAll();
  // Restored so later tests run on the real clock.
  Win32SetClockForTesting(FALSE, 0);
  EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

TEST(DestroyWindow, CalledAgainFromInsideDestroyDoesNothingMore) {
  Recorder recorder;
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  BOOL inner = FALSE;
  recorder.react = [&](const Delivery& d, LRESULT*) {
    // The nested DestroyWindow reports success but adds no second WM_DESTROY or WM_NCDESTROY.
    if (d.message == WM_DESTROY) inner = DestroyWindow(d.hwnd);
  };
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_TRUE(inner);
  EXPECT_EQ(recorder.Count(WM_DESTROY), 1u);
  EXPECT_EQ(recorder.Count(WM_NCDESTROY), 1u);
}

TEST(DestroyWindow, OnlyTheOwnerThreadMayDestroy) {
  HWND hwnd = CreateTestWindow(nullptr);
  ASSERT_NE(hwnd, 0u);
  BOOL result = TRUE;
  DWORD error = 0;
  // From another thread the call fails with ERROR_ACCESS_DENIED and the window survives, so its
  // owner can still destroy it.
  std::thread([&] {
    result = DestroyWindow(hwnd);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(DestroyWindow(hwnd));
}

// What a dropped-message procedure received, and where it ran.
struct DroppedLog {
  std::vector<WPARAM> wParams;
  std::vector<DWORD> threads;
  std::vector<BOOL> windowLived;  // IsWindow of the window when it ran
  // The window whose liveness Proc checks; each test sets it.
  HWND hwnd = 0;
  // Has the signature Win32SetDroppedMessageProc takes, with context carrying the log. Tests post
  // with lParam = wParam * 10, so the lParam check shows that both values come through.
  static void Proc(void* context, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* log = static_cast<DroppedLog*>(context);
    EXPECT_EQ(message, WM_USER);
    EXPECT_EQ(lParam, static_cast<LPARAM>(wParam * 10));
    log->wParams.push_back(wParam);
    log->threads.push_back(GetCurrentThreadId());
    log->windowLived.push_back(IsWindow(log->hwnd));
  }
};

TEST(DroppedMessageProc, GetsThePostedMessagesADestroyedWindowNeverRetrievedInOrder) {
  Recorder recorder;
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  DroppedLog log;
  log.hwnd = hwnd;
  ASSERT_TRUE(Win32SetDroppedMessageProc(hwnd, &DroppedLog::Proc, &log));
  HWND other = CreateTestWindow(nullptr);
  ASSERT_NE(other, 0u);
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 1, 10));
  // Posted to another window; it must not reach this window's procedure.
  ASSERT_TRUE(PostMessageW(other, WM_USER + 1, 0, 0));
  std::thread([&] {
    // Posted from another thread, but it lands in hwnd's queue behind message 1.
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 2, 20));
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 3, 30));
  }).join();
  MSG first;
  ASSERT_TRUE(PeekMessageW(&first, hwnd, 0, 0, PM_REMOVE));  // retrieved: never dropped
  ASSERT_EQ(first.wParam, 1u);
  // Destruction hands the two never-retrieved messages to the procedure in posting order, on the
  // destroying thread, after the window is gone.
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(log.wParams, (std::vector<WPARAM>{2, 3}));
  EXPECT_EQ(log.threads, (std::vector<DWORD>{GetCurrentThreadId(), GetCurrentThreadId()}));
  EXPECT_EQ(log.windowLived, (std::vector<BOOL>{FALSE, FALSE})) << "called once the window is gone";
  EXPECT_EQ(PumpAll(), 1) << "the other window's message stays";
  EXPECT_TRUE(DestroyWindow(other));
}

TEST(DroppedMessageProc, GetsThePostedMessagesLeftWhenTheOwnerThreadEnds) {
  DroppedLog log;
  DWORD ownerThread = 0;
  std::thread([&] {
    ownerThread = GetCurrentThreadId();
    HWND hwnd = CreateTestWindow(nullptr);
    ASSERT_NE(hwnd, 0u);
    log.hwnd = hwnd;
    ASSERT_TRUE(Win32SetDroppedMessageProc(hwnd, &DroppedLog::Proc, &log));
    for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessageW(hwnd, WM_USER, i, static_cast<LPARAM>(i * 10)));
    PostMessageW(0, WM_USER + 2, 0, 0);  // a thread message is no window's
  }).join();
  // The owner thread ended without destroying the window, yet the procedure still got all three,
  // on that thread, with the window no longer live. The thread message was not passed to it.
  EXPECT_EQ(log.wParams, (std::vector<WPARAM>{1, 2, 3}));
  EXPECT_EQ(log.threads, (std::vector<DWORD>(3, ownerThread)));
  EXPECT_EQ(log.windowLived, (std::vector<BOOL>(3, FALSE)));
}

TEST(DroppedMessageProc, RemovedProcGetsNothing) {
  Recorder recorder;
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  DroppedLog log;
  ASSERT_TRUE(Win32SetDroppedMessageProc(hwnd, &DroppedLog::Proc, &log));
  // Setting a null procedure removes it, so the message left at destruction goes nowhere.
  ASSERT_TRUE(Win32SetDroppedMessageProc(hwnd, nullptr, nullptr));
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 1, 10));
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_TRUE(log.wParams.empty());
}

TEST(Props, NamedValuesCanBeSetReplacedReadAndRemoved) {
  HWND hwnd = CreateTestWindow(nullptr);
  ASSERT_NE(hwnd, 0u);
  int a = 0, b = 0;
  EXPECT_EQ(GetPropW(hwnd, u"Value"), nullptr);
  EXPECT_TRUE(SetPropW(hwnd, u"Value", &a));
  EXPECT_EQ(GetPropW(hwnd, u"VALUE"), &a) << "names compare without case";
  // Setting under a name of different case replaces the value stored under "Value".
  EXPECT_TRUE(SetPropW(hwnd, u"value", &b));
  EXPECT_EQ(GetPropW(hwnd, u"Value"), &b);
  EXPECT_TRUE(SetPropW(hwnd, u"Other", &a));
  EXPECT_EQ(RemovePropW(hwnd, u"Value"), &b);
  EXPECT_EQ(GetPropW(hwnd, u"Value"), nullptr);
  // Removing a name that is not there gives null.
  EXPECT_EQ(RemovePropW(hwnd, u"Value"), nullptr);
  EXPECT_EQ(GetPropW(hwnd, u"Other"), &a);
  EXPECT_FALSE(SetPropW(hwnd, nullptr, &a));
  EXPECT_FALSE(SetPropW(hwnd, reinterpret_cast<LPCWSTR>(0x1234), &a)) << "integer atoms are not supported";
  EXPECT_TRUE(DestroyWindow(hwnd));
  // Properties do not outlive the window.
  EXPECT_EQ(GetPropW(hwnd, u"Other"), nullptr);
}

TEST(BadHandles, EveryWindowCallFailsWithInvalidWindowHandle) {
  HWND destroyed = CreateTestWindow(nullptr);
  ASSERT_TRUE(DestroyWindow(destroyed));
  // A handle with another process's id in it (the parent's, never ours).
  HWND otherProcess = (static_cast<HWND>(getppid()) << 10) | 1u;
  int data = 0;
  // Four bad handles: a destroyed one, another process's, an arbitrary value, and HWND_MESSAGE
  // itself.
  for (HWND bad : {destroyed, otherProcess, static_cast<HWND>(0xDEADBEEF), HWND_MESSAGE}) {
    SCOPED_TRACE(bad);
    // Reads the code right after the call it follows; the SetLastError(0) before each call makes a
    // stale code fail the check.
    auto expectError = [](DWORD want) { EXPECT_EQ(GetLastError(), want); };
    EXPECT_FALSE(IsWindow(bad));
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(bad, WM_USER, 0, 0));
    expectError(ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_EQ(SendMessageW(bad, WM_USER, 0, 0), 0);
    expectError(ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(bad));
    expectError(ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetPropW(bad, u"p", &data));
    expectError(ERROR_INVALID_WINDOW_HANDLE);
    // Property reads and removals just give null; no error code is checked for them.
    EXPECT_EQ(GetPropW(bad, u"p"), nullptr);
    EXPECT_EQ(RemovePropW(bad, u"p"), nullptr);
    SetLastError(0);
    EXPECT_FALSE(ShowWindow(bad, SW_HIDE));
    expectError(ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(Win32SetDroppedMessageProc(bad, nullptr, nullptr));
    expectError(ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_EQ(SetTimer(bad, 1, 10, nullptr), 0u);
    expectError(ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(KillTimer(bad, 1));
    MSG msg{};
    msg.hwnd = bad;
    msg.message = WM_USER;
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_FALSE(PeekMessageW(&msg, bad, 0, 0, PM_REMOVE));
    // GetMessageW signals the bad filter with -1, since 0 would mean WM_QUIT.
    EXPECT_EQ(GetMessageW(&msg, bad, 0, 0), -1);
  }
  // A null handle and a null MSG also fail; no error codes are checked.
  EXPECT_FALSE(IsWindow(0));
  EXPECT_EQ(SendMessageW(0, WM_USER, 0, 0), 0);
  EXPECT_EQ(DispatchMessageW(nullptr), 0);
}

TEST(ShowWindow, ReportsThePreviousVisibility) {
  // Created visible through WS_VISIBLE; ShowWindow returns whether the window was visible before
  // the call.
  HWND hwnd = CreateTestWindow(nullptr, WS_POPUP | WS_VISIBLE);
  ASSERT_NE(hwnd, 0u);
  // Visible to hidden gives TRUE, hiding again gives FALSE, showing from hidden gives FALSE, and
  // the final hide gives TRUE.
  EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
  EXPECT_FALSE(ShowWindow(hwnd, SW_HIDE));
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
  EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(ModuleHandle, NullNameIsTheHostProgram) {
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  char16_t path[4096];
  // The buffer length is given in characters.
  ASSERT_GT(GetModuleFileNameW(program, path, 4096), 0u);
  char exe[4096];
  // readlink adds no terminator, so the string is built from the n bytes it returned.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  EXPECT_EQ(win32::ToUtf8(path), std::string(exe, static_cast<size_t>(n)));
}

TEST(ModuleHandle, NamedModuleIsFoundOnlyWhenLoaded) {
  EXPECT_NE(GetModuleHandleW(u"win32.dll"), nullptr) << "libwin32.so is loaded";
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(u"NeverLoadedModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(StockObject, KnownIndexesGiveTokensAndOthersNull) {
  EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
  // Different indexes give different tokens.
  EXPECT_NE(GetStockObject(WHITE_BRUSH), GetStockObject(4));
  // The test takes 9, -1 and 20 as unknown indexes, each giving null.
  EXPECT_EQ(GetStockObject(9), nullptr);
  EXPECT_EQ(GetStockObject(-1), nullptr);
  EXPECT_EQ(GetStockObject(20), nullptr);
}

}  // namespace
