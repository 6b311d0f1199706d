// The host's loop while a room server floods the room channel, against the
// same loop without a flood, the two interleaved in every repetition.
//
// The engine runs through its exports on this thread, in hall mode without a
// media engine, against the fake live server over TCP on 127.0.0.1 (its own
// thread). The loop is a host's: wait on the queue's descriptor (at most
// kPollMs), then GLRunQueue. Each iteration is one quiet window and one flood
// window of kWindowMs each. A flood window runs from the moment the server
// starts sending one broadcast as fast as the client reads until, after the
// server stopped, the client has taken the last of it (no chat message for
// kSettleMs), so what a flood leaves behind counts against the flood.
// In every window the host asks for its friend list on the proxy channel; a
// window whose reply does not come, or a flood window without chat messages,
// fails the run. The library's log goes to a file in a temporary folder.
//
// Three floods (the benchmark's argument):
//   0 ordinary: one chat message a broadcast, a host whose callbacks cost
//     nothing;
//   1 costly host: the same flood, a host that spends kCostlyChatUs of busy
//     work in each chat callback (as a host that draws its chat lines);
//   2 dense: broadcasts of fakelive::kDenseChatElements chat elements each
//     (a full frame body), a host whose callbacks cost nothing.
// A smoke run (bench_run.h): one iteration of each of the three.
//
// Counters, for the quiet and the flood windows: the longest GLRunQueue call
// (goal <= 50 ms under every flood) and, beside it, the most processor time
// one call took on this thread (what the call itself costs, without the time
// a loaded machine kept the thread waiting), the longest time from the start of one
// GLRunQueue call to the start of the next (goal <= 100 ms), and the growth of
// resident memory over the first window's start, sampled every 5 ms on a
// thread of its own (goal <= 32 MiB under a flood); the broadcasts sent by
// the server and dropped by the client's inbox; the chat messages the host
// heard; the log's bytes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "bench_run.h"
#include "fakelive/BroadcastFlood.h"
#include "fakelive/FakeLiveServer.h"
#include "fakelive/FriendService.h"
#include "fakelive/RoomService.h"
#include "fakelive/VideoAuthService.h"
#include "livedatachnl/InboxLimits.h"
#include "support/engine_enter_block.h"
#include "support/live_room_session.h"
#include "support/null_host.h"
#include "support/program_folder.h"
#include "support/temp_dir.h"
#include "vornic/HostLoop.h"
#include "vornic/LiveEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWindowMs = 2000;
constexpr int kSettleMs = 200;
constexpr int kPollMs = 10;
constexpr int kSsoSucceeded = 0x1000B01;
constexpr int kCostlyChatUs = 50;

enum Flood { kOrdinary = 0, kCostlyHost = 1, kDense = 2 };

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The peak of resident memory since the last Take, sampled every 5 ms.
class MemorySampler {
 public:
  MemorySampler() {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const long now = ResidentKiB();
        long seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~MemorySampler() {
    stop_ = true;
    thread_.join();
  }
  long Take() { return peak_.exchange(ResidentKiB()); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

class Host : public vornic_test::NullHost {
 public:
  void OnEnterInHallResult(int stage, int code) override { hall = stage == 0 && code == 0 ? 1 : -1; }
  void OnLeaveRoomResult(int result) override { left = result == 0 ? 1 : -1; }
  void OnFriendList(const FriendListRow*, unsigned) override { ++friendLists; }
  void OnChatMsg(const ChatMsgRecord*) override {
    ++chats;
    if (chatCostUs == 0) return;
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(chatCostUs);
    while (Clock::now() < until) {
    }
  }

  int hall = 0, left = 0, friendLists = 0;
  uint64_t chats = 0;
  int chatCostUs = 0;  // busy work in each chat callback
};

// The processor time this thread has used, in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The longest call (on the clock and in this thread's processor time) and
// the longest gap between the starts of two calls.
struct LoopFigures {
  double longestCallMs = 0;
  double longestCallCpuMs = 0;
  double longestGapMs = 0;
};

// Turns the host's loop until done() holds (checked between turns) or
// limitMs pass; false on the limit.
bool Turn(const std::function<bool()>& done, int limitMs, LoopFigures* figures) {
  const int fd = GLGetQueueEventFd();
  const Clock::time_point begin = Clock::now();
  Clock::time_point lastStart{};
  while (!done()) {
    if (MsSince(begin) > limitMs) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, kPollMs);
    const Clock::time_point start = Clock::now();
    const double startCpu = ThreadCpuMs();
    GLRunQueue();
    figures->longestCallMs = std::max(figures->longestCallMs, MsSince(start));
    figures->longestCallCpuMs = std::max(figures->longestCallCpuMs, ThreadCpuMs() - startCpu);
    if (lastStart != Clock::time_point{}) {
      figures->longestGapMs =
          std::max(figures->longestGapMs, std::chrono::duration<double, std::milli>(start - lastStart).count());
    }
    lastStart = start;
  }
  return true;
}

// The inbox figures of the data-channel library the engine loaded, when it
// has them (read through its export, so the bench runs against any build).
bool InboxStats(livedatachnl::InboxStats* out) {
  const std::string file = vornic_test::ProgramFolder() + "/libLiveDataChnl.so";
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  using Get = bool (*)(livedatachnl::InboxStats*);
  auto get = reinterpret_cast<Get>(dlsym(module, "LiveDataChnl_GetInboxStatsForTesting"));
  const bool ok = get != nullptr && get(out);
  dlclose(module);
  return ok;
}

uint64_t FolderBytes(const std::string& folder) {
  uint64_t total = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    total += entry.is_regular_file(ignored) ? entry.file_size(ignored) : 0;
  }
  return total;
}

void BM_HostLoopUnderBroadcastFlood(benchmark::State& state) {
  const vornic_test::TempDir logFolder;
  setenv("VORNIC_LOG_FILE", (logFolder.path() + "/vornic.log").c_str(), 1);

  // Not the live-room fixture (GoogleTest, the library's session store): the engine is driven by its exports.
  fakelive::FakeLiveServer handlers;
  fakelive::TcpFakeServer tcp(&handlers);
  if (!tcp.Start(0)) {
    state.SkipWithError("the fake server does not listen");
    return;
  }
  setenv("VORNIC_PROXY_SERVER", ("127.0.0.1:" + std::to_string(tcp.port())).c_str(), 1);
  fakelive::RoomService rooms;
  rooms.Install(handlers, tcp);
  fakelive::InstallVideoAuthService(handlers, fakelive::VideoAuthOptions());
  fakelive::FriendService friends;
  fakelive::FriendFixture fixture;
  fixture.folders = {{1, "Team"}};
  fixture.friends = {{10001, "Ana", 1}};
  friends.SetFixture(fixture);
  friends.Install(&handlers);
  const Flood kind = static_cast<Flood>(state.range(0));
  const livedatachnl::Broadcast flood = kind == kDense ? fakelive::DenseChatBroadcast()
                                                      : fakelive::FloodChatBroadcast(fakelive::RoomService::kFirstRoomId);

  GameLiveEngineControl::SetEngineLibraryForTesting(nullptr, nullptr);
  Host host;
  host.chatCostUs = kind == kCostlyHost ? kCostlyChatUs : 0;
  ILiveEngine* engine = GLCreateLiveEngine();
  engine->Init(&host);
  using Session = vornic_test::LiveRoomSession;
  engine->SetUserInfo(Session::kUserId, Session::kGameId, Session::kUserValue, u"Host");
  const std::string ticketA = Session::kTicketA, ticketB = Session::kTicketB;
  engine->UpdateSSOTicket(kSsoSucceeded, static_cast<int>(ticketA.size()),
                          reinterpret_cast<const uint8_t*>(ticketA.data()), static_cast<int>(ticketB.size()),
                          reinterpret_cast<const uint8_t*>(ticketB.data()));
  engine->EnterRoomInHall(vornic_test::EngineEnterBlock(640, 360, 1500));
  LoopFigures ignored;
  if (!Turn([&] { return host.hall != 0; }, 10000, &ignored) || host.hall != 1) {
    state.SkipWithError("the room was not entered");
    return;
  }

  MemorySampler memory;
  // Not the sampler's first peak: its thread may not have sampled yet.
  memory.Take();
  const long startKiB = ResidentKiB();
  LoopFigures quiet, flooded;
  long quietPeakKiB = startKiB, floodPeakKiB = startKiB;
  uint64_t floodChats = 0;
  bool failed = false;
  // One window: a friend list asked for at its start must arrive within it.
  auto window = [&](bool withFlood, LoopFigures* figures, long* peakKiB) {
    memory.Take();
    const int listsBefore = host.friendLists;
    const uint64_t chatsBefore = host.chats;
    engine->GetFriendList();
    if (withFlood) tcp.StartFlood(flood);
    const Clock::time_point begin = Clock::now();
    Turn([&] { return MsSince(begin) >= kWindowMs; }, kWindowMs * 10, figures);
    if (withFlood) {
      tcp.StopFlood();
      // Until the client has taken the last of the flood.
      uint64_t lastChats = host.chats;
      Clock::time_point lastChange = Clock::now();
      Turn(
          [&] {
            if (host.chats != lastChats) {
              lastChats = host.chats;
              lastChange = Clock::now();
            }
            return MsSince(lastChange) >= kSettleMs;
          },
          600000, figures);
      floodChats += host.chats - chatsBefore;
      if (host.chats == chatsBefore) failed = true;
    }
    if (host.friendLists == listsBefore) failed = true;
    *peakKiB = std::max(*peakKiB, memory.Take());
  };
  for (auto _ : state) {
    window(false, &quiet, &quietPeakKiB);
    window(true, &flooded, &floodPeakKiB);
    if (failed) break;
  }
  const uint64_t sent = tcp.FloodSent();

  engine->LeaveRoom();
  Turn([&] { return host.left != 0; }, 60000, &ignored);
  engine->Uninit();
  GLReleaseLiveEngine();
  GameLiveEngineControl::ResetEngineLibraryForTesting();
  livedatachnl::InboxStats inbox;
  const bool haveInbox = InboxStats(&inbox);
  tcp.Stop();
  const uint64_t logBytes = FolderBytes(logFolder.path());
  if (failed) {
    state.SkipWithError("a window lost its friend-list reply, or a flood brought no chat message");
    return;
  }
  state.counters["quiet_call_ms"] = quiet.longestCallMs;
  state.counters["flood_call_ms"] = flooded.longestCallMs;
  state.counters["flood_call_cpu_ms"] = flooded.longestCallCpuMs;
  state.counters["quiet_gap_ms"] = quiet.longestGapMs;
  state.counters["flood_gap_ms"] = flooded.longestGapMs;
  state.counters["quiet_rss_MiB"] = static_cast<double>(quietPeakKiB - startKiB) / 1024;
  state.counters["flood_rss_MiB"] = static_cast<double>(floodPeakKiB - startKiB) / 1024;
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["chats"] = static_cast<double>(floodChats);
  state.counters["dropped"] = haveInbox ? static_cast<double>(inbox.dropped) : -1;
  state.counters["log_MiB"] = static_cast<double>(logBytes) / (1 << 20);
}

// Every flood, in a smoke run too: the dense one is the flood whose friend
// list must not wait behind its broadcasts.
void Floods(benchmark::internal::Benchmark* b) { b->Arg(kOrdinary)->Arg(kCostlyHost)->Arg(kDense); }

BENCHMARK(BM_HostLoopUnderBroadcastFlood)
    ->ArgName("flood")
    ->Apply(Floods)
    ->Iterations(vornic_bench::Iterations(3))
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

VORNIC_BENCHMARK_MAIN()
