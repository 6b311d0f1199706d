// A window that records what its procedure receives, for the window, queue
// and timer tests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <mutex>
#include <vector>

#include "win32/win32.h"

namespace win32_test {

struct Delivery {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD threadId;
};

// Thread-safe record of the deliveries to one window. react, when set, runs
// on the window's thread for every message and may replace the default
// result.
class Recorder {
 public:
  void Add(const Delivery& d) {
    std::lock_guard<std::mutex> lock(lock_);
    deliveries_.push_back(d);
  }
  std::vector<Delivery> All() {
    std::lock_guard<std::mutex> lock(lock_);
    return deliveries_;
  }
  std::vector<UINT> Messages() {
    std::vector<UINT> out;
    for (const Delivery& d : All()) out.push_back(d.message);
    return out;
  }
  size_t Count(UINT message) {
    size_t n = 0;
    for (const Delivery& d : All()) n += d.message == message ? 1 : 0;
    return n;
  }

  std::function<void(const Delivery&, LRESULT* result)> react;

 private:
  std::mutex lock_;
  std::vector<Delivery> deliveries_;
};

constexpr char16_t kTestClass[] = u"Win32TestWindow";
constexpr char16_t kRecorderProp[] = u"Recorder";

// The recorder comes in as the creation parameter and is kept as a property.
inline LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    SetPropW(hwnd, kRecorderProp, reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
  }
  auto* recorder = static_cast<Recorder*>(GetPropW(hwnd, kRecorderProp));
  LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
  if (recorder != nullptr) {
    Delivery d{hwnd, message, wParam, lParam, GetCurrentThreadId()};
    recorder->Add(d);
    if (recorder->react) recorder->react(d, &result);
  }
  return result;
}

inline void EnsureTestClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = kTestClass;
    return RegisterClassExW(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
}

inline HWND CreateTestWindow(Recorder* recorder, DWORD style = 0) {
  EnsureTestClass();
  return CreateWindowExW(0, kTestClass, u"test", style, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, recorder);
}

// Takes and dispatches every message of the calling thread's queue; returns
// how many there were.
inline int PumpAll() {
  int n = 0;
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

// Whether the descriptor is readable now (no waiting).
inline bool Readable(int fd) {
  struct pollfd p {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Waits, without a time limit, until the descriptor is readable.
inline void WaitReadable(int fd) {
  struct pollfd p {fd, POLLIN, 0};
  while (poll(&p, 1, -1) != 1) {
  }
}

}  // namespace win32_test
