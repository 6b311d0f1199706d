// What one request costs with many in flight, against the same with fewer,
// measured in turn in every repetition.
//
// BM_RequestsInFlight: requests sent and completed per second through the
// proxy channel's public interface (libLiveDataChnl.so, its Send and its
// reply sink) with 1,000, 10,000 and 60,000 requests in flight, and the
// ratios of the rates (60k / 1k, 60k / 10k; 1.0 means a request costs the
// same however many are in flight), the three phases in turn in every
// repetition, each first in every third. Each request holds its channel's
// time-out timer on the thread's queue while it is in flight. A phase first
// sends its requests in flight (not timed), then times kMeasured
// completions, each of which sends the next request, so the number in
// flight stays put; then it takes the rest, moves the clock past every
// time-out, and checks that every request it sent was answered exactly once.
// Two servers (the benchmark's argument):
//   0 none: no server is set for the channel, so the channel's I/O thread
//     ends each request in a time-out at once (a time-out is its answer);
//   1 in-process: the channel's in-process responder answers each request
//     at once, inside Send, so no I/O thread takes part.
// The thread's queue runs on the virtual clock, moved on only to let the
// channel's next delivery batch run (it waits for a timer of the shortest
// period) while answers wait.
//
// BM_RetrievalWithTimersArmed: one turn of a thread's queue as a request
// makes it (arm a timer, a posted message taken and dispatched, the
// retrieval that finds the queue empty, the timer killed), with the host's
// descriptor open, on a thread with kFewTimers other timers armed and on one
// with kManyTimers, in alternating batches; nanoseconds per turn of each and
// their ratio (many / few; 1.0 means a turn costs the same however many
// timers are armed). Every posted message is checked to have reached its
// window.
#include <benchmark/benchmark.h>
#include <google/protobuf/wrappers.pb.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "bench_run.h"
#include "livedatachnl/Responder.h"
#include "support/temp_dir.h"
#include "uzo/UzoData.h"
#include "win32/win32.h"

extern "C" {
DataChnl::IDataChnl* GetProxyDataChnl(uint32_t, uint32_t);
void FreeAllManager();
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kInFlight[] = {1000, 10000, 60000};
constexpr size_t kPhases = sizeof kInFlight / sizeof kInFlight[0];
// Completions timed per phase (a few in a smoke run, which checks the work).
const size_t kMeasured = vornic_bench::SmokeRun() ? 500 : 50000;
constexpr int kPollMs = 10;
constexpr ULONGLONG kClockStart = 1000000;
constexpr char16_t kIndexKey[] = u"dwIndex";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

enum Server { kNone = 0, kInProcess = 1 };

// Answers every request at once with an empty reply.
class ReplyAtOnce final : public livedatachnl::IResponder {
 public:
  livedatachnl::Answer OnRequest(const livedatachnl::Request&) override {
    return livedatachnl::Answer::Reply(std::string());
  }
};

// Sends the requests of a phase and counts the answers of each; every answer
// sends the next request until the phase has sent all of its own.
class Requester final : public DataChnl::INetSendSink {
 public:
  explicit Requester(DataChnl::IDataChnl* channel) : channel_(channel) { message_.set_value("bench"); }

  // A new phase that sends `total` requests in all.
  void Begin(size_t total) {
    answers_.assign(total, 0);
    sent_ = 0;
    completed_ = 0;
    failed_ = false;
  }
  // Sends until n requests of the phase are in flight or sent.
  void SendUpTo(size_t n) {
    while (sent_ < std::min(n, answers_.size()) && !failed_) SendNext();
  }
  size_t completed() const { return completed_; }
  bool done() const { return completed_ == answers_.size() || failed_; }
  // Every request was sent and answered exactly once.
  bool AllAnsweredOnce() const {
    return !failed_ && sent_ == answers_.size() &&
           std::all_of(answers_.begin(), answers_.end(), [](uint8_t n) { return n == 1; });
  }

  void OnRecvReply(IUzoData*, IUzoData* request) override { Answered(request); }
  void OnTimeOut(IUzoData* request) override { Answered(request); }

 private:
  void SendNext() {
    IUzoData* data = Util::Data::CreateUzoData();
    if (data == nullptr) {
      failed_ = true;
      return;
    }
    data->PutDWord(kIndexKey, static_cast<uint32_t>(sent_));
    if (channel_->Send(message_, 1, 1, this, data) == 0) failed_ = true;
    data->Release();
    ++sent_;
  }
  void Answered(IUzoData* request) {
    IUzoData* data = nullptr;
    uint32_t index = UINT32_MAX;
    if (request != nullptr && request->GetData(DataChnl::kKeyUserData, &data) == UZO_OK && data != nullptr) {
      data->GetDWord(kIndexKey, &index);
      data->Release();
    }
    if (index >= answers_.size()) {
      failed_ = true;
      return;
    }
    ++answers_[index];
    ++completed_;
    if (sent_ < answers_.size()) SendNext();
  }

  DataChnl::IDataChnl* channel_;
  google::protobuf::StringValue message_;
  std::vector<uint8_t> answers_;
  size_t sent_ = 0;
  size_t completed_ = 0;
  bool failed_ = false;
};

// Takes and dispatches everything the thread's queue holds; the count.
int Pump() {
  MSG msg;
  int n = 0;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

// Turns the host's loop until done() holds or limitSeconds pass; false on
// the limit. When the queue holds nothing, the clock moves on by the shortest
// timer period (the channel's next batch), and when that brings nothing
// either, the loop waits on the queue's descriptor (answers of the I/O
// thread).
bool TurnUntil(const std::function<bool()>& done, double limitSeconds) {
  const int fd = Win32GetQueueEventFd();
  const Clock::time_point begin = Clock::now();
  while (!done()) {
    if (Seconds(begin) > limitSeconds) return false;
    if (Pump() > 0) continue;
    Win32AdvanceClockForTesting(USER_TIMER_MINIMUM);
    if (Pump() > 0) continue;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, kPollMs);
  }
  return true;
}

// One phase with inFlight requests in flight; the seconds kMeasured
// completions took, or a negative value when a request went unanswered, was
// answered twice, or could not be sent.
double Phase(Requester* requester, size_t inFlight) {
  requester->Begin(inFlight + kMeasured);
  requester->SendUpTo(inFlight);
  const Clock::time_point start = Clock::now();
  if (!TurnUntil([&] { return requester->completed() >= kMeasured || requester->done(); }, 600)) return -1;
  const double seconds = Seconds(start);
  if (!TurnUntil([&] { return requester->done(); }, 600)) return -1;
  // A time-out timer left behind would answer its request a second time.
  Win32AdvanceClockForTesting(livedatachnl::kRequestTimeoutMs + 1);
  Pump();
  return requester->AllAnsweredOnce() ? seconds : -1;
}

void BM_RequestsInFlight(benchmark::State& state) {
  const vornic_test::TempDir logFolder;
  setenv("VORNIC_LOG_FILE", (logFolder.path() + "/vornic.log").c_str(), 1);
  unsetenv("VORNIC_PROXY_SERVER");
  FreeAllManager();
  ReplyAtOnce responder;
  const Server server = static_cast<Server>(state.range(0));
  if (server == kInProcess) LiveDataChnl_SetResponder(&responder);
  Win32SetClockForTesting(TRUE, kClockStart);

  Requester requester(GetProxyDataChnl(1, 1));
  double seconds[kPhases] = {};
  double worstRatio = 0, bestRatio = 0;
  bool failed = false;
  size_t round = 0;
  for (auto _ : state) {
    double taken[kPhases] = {};
    for (size_t i = 0; i < kPhases && !failed; ++i) {
      const size_t phase = (round + i) % kPhases;
      taken[phase] = Phase(&requester, kInFlight[phase]);
      failed = taken[phase] < 0;
    }
    ++round;
    if (failed) break;
    for (size_t phase = 0; phase < kPhases; ++phase) seconds[phase] += taken[phase];
    const double ratio = taken[0] / taken[kPhases - 1];
    worstRatio = worstRatio == 0 ? ratio : std::min(worstRatio, ratio);
    bestRatio = std::max(bestRatio, ratio);
  }

  if (server == kInProcess) LiveDataChnl_SetResponder(nullptr);
  FreeAllManager();
  Win32SetClockForTesting(FALSE, 0);
  if (failed) {
    state.SkipWithError("a request went unanswered, was answered twice, or could not be sent");
    return;
  }
  const double requests = static_cast<double>(kMeasured * round);
  state.counters["rate_1k_per_s"] = requests / seconds[0];
  state.counters["rate_10k_per_s"] = requests / seconds[1];
  state.counters["rate_60k_per_s"] = requests / seconds[2];
  state.counters["ratio"] = seconds[0] / seconds[2];
  state.counters["ratio_min"] = worstRatio;
  state.counters["ratio_max"] = bestRatio;
  state.counters["ratio_60k_10k"] = seconds[1] / seconds[2];
}

BENCHMARK(BM_RequestsInFlight)
    ->ArgName("server")
    ->Arg(kNone)
    ->Iterations(vornic_bench::Iterations(3))
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_RequestsInFlight)
    ->ArgName("server")
    ->Arg(kInProcess)
    ->Iterations(vornic_bench::Iterations(9))
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// ---- one turn of a queue with many timers armed ------------------------------

constexpr size_t kFewTimers = 10;
constexpr size_t kManyTimers = 60000;
constexpr int kTurnsPerBatch = 1000;
constexpr UINT_PTR kTurnTimer = 1u << 30;  // above every armed timer's id

thread_local uint64_t t_delivered = 0;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) ++t_delivered;
  return message == WM_NCCREATE ? TRUE : 0;
}

HWND TurnWindow() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CountingProc;
    wc.lpszClassName = u"RequestsBenchWindow";
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return 0;
  return CreateWindowExW(0, u"RequestsBenchWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// A thread with its own queue, a window with `timers` timers armed and the
// host's descriptor open, that runs batches of turns when asked.
class QueueThread {
 public:
  explicit QueueThread(size_t timers) : thread_([this, timers] { Run(timers); }) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~QueueThread() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool ok() const { return ok_; }
  // Runs kTurnsPerBatch turns on the thread; the nanoseconds they took.
  double Batch() {
    std::unique_lock<std::mutex> lock(mu_);
    asked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !asked_; });
    return batchNs_;
  }
  // Every posted message so far reached the window.
  bool AllDelivered() {
    std::lock_guard<std::mutex> lock(mu_);
    return delivered_ == turns_;
  }

 private:
  void Run(size_t timers) {
    HWND hwnd = TurnWindow();
    bool ok = hwnd != 0 && Win32GetQueueEventFd() >= 0;
    for (size_t i = 1; ok && i <= timers; ++i) {
      ok = SetTimer(hwnd, i, livedatachnl::kRequestTimeoutMs, nullptr) == i;
    }
    std::unique_lock<std::mutex> lock(mu_);
    ok_ = ok;
    ready_ = true;
    cv_.notify_all();
    for (;;) {
      cv_.wait(lock, [&] { return asked_ || stop_; });
      if (stop_) break;
      lock.unlock();
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < kTurnsPerBatch; ++i) Turn(hwnd);
      const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      lock.lock();
      batchNs_ = ns;
      turns_ += kTurnsPerBatch;
      delivered_ = t_delivered;
      asked_ = false;
      cv_.notify_all();
    }
    lock.unlock();
    if (hwnd != 0) DestroyWindow(hwnd);
  }
  // What a request does to its thread's queue: its time-out timer armed, a
  // wake message posted, taken and dispatched, the retrieval that finds the
  // queue empty, the timer killed.
  static void Turn(HWND hwnd) {
    SetTimer(hwnd, kTurnTimer, livedatachnl::kRequestTimeoutMs, nullptr);
    PostMessageW(hwnd, WM_USER, 0, 0);
    Pump();
    KillTimer(hwnd, kTurnTimer);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, ok_ = false, asked_ = false, stop_ = false;
  double batchNs_ = 0;
  uint64_t turns_ = 0, delivered_ = 0;
  std::thread thread_;
};

void BM_RetrievalWithTimersArmed(benchmark::State& state) {
  // Frozen: no armed timer comes due, and no queue is woken by the clock.
  Win32SetClockForTesting(TRUE, kClockStart);
  {
    QueueThread few(kFewTimers);
    QueueThread many(kManyTimers);
    if (!few.ok() || !many.ok()) {
      state.SkipWithError("a window or its timers could not be made");
    } else {
      double fewNs = 0, manyNs = 0;
      int round = 0;
      for (auto _ : state) {
        if (round++ % 2 == 0) {
          fewNs += few.Batch();
          manyNs += many.Batch();
        } else {
          manyNs += many.Batch();
          fewNs += few.Batch();
        }
      }
      if (!few.AllDelivered() || !many.AllDelivered()) {
        state.SkipWithError("a posted message did not reach its window");
      } else {
        const double turns = static_cast<double>(round) * kTurnsPerBatch;
        state.counters["ns_10_timers"] = fewNs / turns;
        state.counters["ns_60k_timers"] = manyNs / turns;
        state.counters["ratio"] = manyNs / fewNs;
      }
    }
  }
  Win32SetClockForTesting(FALSE, 0);
}

BENCHMARK(BM_RetrievalWithTimersArmed)
    ->Iterations(vornic_bench::Iterations(200))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

VORNIC_BENCHMARK_MAIN()
