// Posting one message to a window and delivering it on the same thread
// (PostMessageW, then PeekMessageW until the queue is empty, DispatchMessageW
// to the window procedure), beside a bare queue measured in the same run: a
// mutex-guarded deque whose consumer pops until empty and calls a function
// pointer. The "ratio" counter of each queue case is its time per message
// over the bare queue's. The event-fd case has a host descriptor open, so
// each message also signals and clears it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <mutex>

#include "win32/win32.h"

namespace {

LRESULT g_sum = 0;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) g_sum += static_cast<LRESULT>(wParam);
  return message == WM_NCCREATE ? TRUE : 0;
}

HWND BenchWindow() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CountingProc;
    wc.lpszClassName = u"QueueBenchWindow";
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return 0;
  return CreateWindowExW(0, u"QueueBenchWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

double g_bareNsPerMessage = 0;

struct BareMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

void BM_BareMutexDeque(benchmark::State& state) {
  std::mutex lock;
  std::deque<BareMessage> queue;
  WNDPROC proc = &CountingProc;
  benchmark::DoNotOptimize(proc);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(lock);
      queue.push_back({WM_USER, 1, 0});
    }
    for (;;) {
      BareMessage m;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (queue.empty()) break;
        m = queue.front();
        queue.pop_front();
      }
      proc(1, m.message, m.wParam, m.lParam);
    }
  }
  auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  g_bareNsPerMessage = ns / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(g_sum);
}

void PostAndDeliver(benchmark::State& state, bool withEventFd) {
  HWND hwnd = BenchWindow();
  if (hwnd == 0 || (withEventFd && Win32GetQueueEventFd() < 0)) {
    state.SkipWithError("no window or no descriptor");
    return;
  }
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    PostMessageW(hwnd, WM_USER, 1, 0);
    MSG msg;
    while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double perMessage = ns / static_cast<double>(state.iterations());
  if (g_bareNsPerMessage > 0) state.counters["ratio_vs_bare_queue"] = perMessage / g_bareNsPerMessage;
  DestroyWindow(hwnd);
  benchmark::DoNotOptimize(g_sum);
}

void BM_PostAndDeliver(benchmark::State& state) { PostAndDeliver(state, false); }

// Runs last: once a thread's descriptor exists it stays for the thread.
void BM_PostAndDeliverWithEventFd(benchmark::State& state) { PostAndDeliver(state, true); }

// The baseline runs first so the ratios can be reported.
BENCHMARK(BM_BareMutexDeque);
BENCHMARK(BM_PostAndDeliver);
BENCHMARK(BM_PostAndDeliverWithEventFd);

}  // namespace

BENCHMARK_MAIN();
