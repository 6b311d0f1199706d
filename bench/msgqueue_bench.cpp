// Posting one message to a window and delivering it on the same thread
// (PostMessageW, then PeekMessageW until the queue is empty, DispatchMessageW
// to the window procedure), against a bare queue of the same shape, the two
// interleaved in every repetition (kBatch messages each per turn) so that
// both see the same machine state:
// - BM_PostAndDeliver: the bare queue is a mutex-guarded deque whose
//   consumer pops until empty and calls the window procedure through a
//   function pointer;
// - BM_PostAndDeliverWithEventFd: the thread's queue descriptor is open (a
//   host's poll loop), and the bare queue has an eventfd in an epoll set,
//   written when the queue goes from empty to non-empty and drained once
//   when the consumer finds it empty.
// Counters: nanoseconds per message of each and their ratio. Every message
// is checked to have reached its procedure.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include "bench_run.h"
#include "win32/win32.h"

namespace {

constexpr int kBatch = 32;

using Clock = std::chrono::steady_clock;

double Ns(Clock::time_point since) { return std::chrono::duration<double, std::nano>(Clock::now() - since).count(); }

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

struct BareMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// The baseline: a mutex and a deque, with an optional eventfd that stands
// for "not empty" to a poll loop.
class BareQueue {
 public:
  explicit BareQueue(bool withEventFd) {
    if (!withEventFd) return;
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, eventFd_, &ev);
  }
  ~BareQueue() {
    if (eventFd_ >= 0) close(eventFd_);
    if (epollFd_ >= 0) close(epollFd_);
  }
  bool ok() const { return eventFd_ < 0 || epollFd_ >= 0; }

  void Post(const BareMessage& m) {
    bool wasEmpty;
    {
      std::lock_guard<std::mutex> hold(lock_);
      wasEmpty = queue_.empty() && !signalled_;
      queue_.push_back(m);
      if (wasEmpty && eventFd_ >= 0) {
        uint64_t one = 1;
        if (write(eventFd_, &one, sizeof one) == sizeof one) signalled_ = true;
      }
    }
  }

  bool Take(BareMessage* m) {
    std::lock_guard<std::mutex> hold(lock_);
    if (queue_.empty()) {
      if (signalled_) {
        uint64_t count;
        if (read(eventFd_, &count, sizeof count) == sizeof count) signalled_ = false;
      }
      return false;
    }
    *m = queue_.front();
    queue_.pop_front();
    return true;
  }

 private:
  std::mutex lock_;
  std::deque<BareMessage> queue_;
  int eventFd_ = -1;
  int epollFd_ = -1;
  bool signalled_ = false;
};

void PostAndDeliver(benchmark::State& state, bool withEventFd) {
  HWND hwnd = BenchWindow();
  BareQueue bare(withEventFd);
  if (hwnd == 0 || !bare.ok() || (withEventFd && Win32GetQueueEventFd() < 0)) {
    state.SkipWithError("no window or no descriptor");
    return;
  }
  WNDPROC proc = &CountingProc;
  benchmark::DoNotOptimize(proc);
  double bareNs = 0, queueNs = 0;
  g_sum = 0;
  // The plain baseline is written out inline, as tight as such a queue gets.
  std::mutex plainLock;
  std::deque<BareMessage> plain;
  for (auto _ : state) {
    auto t = Clock::now();
    if (withEventFd) {
      for (int i = 0; i < kBatch; ++i) {
        bare.Post({WM_USER, 1, 0});
        BareMessage m;
        while (bare.Take(&m)) proc(hwnd, m.message, m.wParam, m.lParam);
      }
    } else {
      for (int i = 0; i < kBatch; ++i) {
        {
          std::lock_guard<std::mutex> hold(plainLock);
          plain.push_back({WM_USER, 1, 0});
        }
        for (;;) {
          BareMessage m;
          {
            std::lock_guard<std::mutex> hold(plainLock);
            if (plain.empty()) break;
            m = plain.front();
            plain.pop_front();
          }
          proc(hwnd, m.message, m.wParam, m.lParam);
        }
      }
    }
    bareNs += Ns(t);
    t = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      PostMessageW(hwnd, WM_USER, 1, 0);
      MSG msg;
      while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    queueNs += Ns(t);
  }
  DestroyWindow(hwnd);
  const double messages = static_cast<double>(state.iterations()) * kBatch;
  if (g_sum != static_cast<LRESULT>(2 * messages)) {
    state.SkipWithError("a message was not delivered");
    return;
  }
  state.counters["bare_ns"] = bareNs / messages;
  state.counters["queue_ns"] = queueNs / messages;
  state.counters["ratio"] = queueNs / bareNs;
}

void BM_PostAndDeliver(benchmark::State& state) { PostAndDeliver(state, false); }

// Runs last: once a thread's descriptor exists it stays for the thread.
void BM_PostAndDeliverWithEventFd(benchmark::State& state) { PostAndDeliver(state, true); }

BENCHMARK(BM_PostAndDeliver);
BENCHMARK(BM_PostAndDeliverWithEventFd);

}  // namespace

VORNIC_BENCHMARK_MAIN()
