// Events from one process to another through the inter-process channel,
// against a bare Unix-socket request and reply between the same two
// processes, the two interleaved in every repetition (kBatch of each per
// turn) so that both see the same machine state.
//
// The benchmark process opens the channel as its server and starts a second
// process (itself, run with --ipc-peer) that connects as a client, registers
// a handler for IEnterRoomControl_OnEnterRoomResult with its message center,
// and answers on a socket pair. One channel event is one
// CMsgCenter::SendIPCMsg: framed, carried as command 12, rebuilt through the
// event factory and delivered to the handler over there before the send
// returns. One bare round trip writes a request of the same size to the
// socket and reads an 8-byte reply. At the end the peer is asked over the
// socket how many events its handler received; the run fails when that is
// not the number sent. Counters: microseconds per event and per round trip,
// and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/IPCDataChnl.h"
#include "AppBase/MsgCenter.h"
#include "bench_run.h"
#include "support/namespace_cleanup.h"
#include "uzo/UzoLog.h"
#include "win32/win32.h"

namespace {

constexpr char kPeerFlag[] = "--ipc-peer";

void DropLog(const UzoLogEntry&, void*) {}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

bool ReadAll(int fd, void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The bytes the channel carries for one event: its frame and the 8-byte head.
size_t EventMessageSize() {
  IEnterRoomControl_OnEnterRoomResult e;
  CMemStream frame;
  frame.WriteString(e.strMsgType).WriteU32(8);
  e.ToStream(&frame);
  return static_cast<size_t>(frame.GetLength()) + 8;
}

// ---- the second process ----------------------------------------------------

struct Counter : IMsgHandler {
  void OnMessage(TMSGBASE*) override { ++count; }
  unsigned long count = 0;
};

int RunPeer(int sock) {
  UzoLog_SetSink(&DropLog, nullptr);
  Counter counter;
  counter.AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
  auto* chnl = static_cast<CIPCDataChnl*>(GetIPCDataChnl());
  const char ready = chnl->OpenIPC(FALSE) && !chnl->IsServerForTesting() ? 'R' : 'F';
  if (!WriteAll(sock, &ready, 1)) return 1;
  const size_t request = EventMessageSize();
  std::vector<char> buffer(request);
  const int queue = Win32GetQueueEventFd();
  for (;;) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {queue, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    Pump();
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    if (!ReadAll(sock, buffer.data(), buffer.size())) break;
    // A request starting with 'c' asks for the count of events handled.
    uint64_t reply = buffer[0] == 'c' ? counter.count : 0;
    if (!WriteAll(sock, &reply, sizeof reply)) break;
  }
  chnl->CloseIPC();
  return 0;
}

// ---- the benchmark process -------------------------------------------------

struct Pair {
  pid_t pid = -1;
  int sock = -1;
  bool ok = false;
};

Pair& Peer() {
  static Pair pair;
  return pair;
}

// Opens the channel as server and starts the peer; false when either fails.
bool StartPeer(const char* self) {
  Pair& p = Peer();
  if (p.ok) return true;
  UzoLog_SetSink(&DropLog, nullptr);
  auto* chnl = static_cast<CIPCDataChnl*>(GetIPCDataChnl());
  GetMsgCenter();
  if (!chnl->OpenIPC(TRUE) || !chnl->IsServerForTesting()) return false;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const std::string fd = std::to_string(fds[1]);
  std::string path = self;
  std::string flag = kPeerFlag;
  std::string arg = fd;
  char* argv[] = {&path[0], &flag[0], &arg[0], nullptr};
  p.pid = fork();
  if (p.pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    fcntl(fds[1], F_SETFD, 0);  // kept across exec
    execv(path.c_str(), argv);
    _exit(127);
  }
  close(fds[1]);
  p.sock = fds[0];
  if (p.pid < 0) return false;
  // The peer's hello arrives while it opens: this process runs its queue
  // until the peer is ready.
  const int queue = Win32GetQueueEventFd();
  char ready = 0;
  for (;;) {
    pollfd wait[2] = {{p.sock, POLLIN, 0}, {queue, POLLIN, 0}};
    if (poll(wait, 2, 10000) <= 0) return false;
    Pump();
    if ((wait[0].revents & (POLLIN | POLLHUP)) != 0) break;
  }
  if (!ReadAll(p.sock, &ready, 1) || ready != 'R') return false;
  // Takes the client on (its hello waits for the first send).
  p.ok = chnl->SendData(100, nullptr, 0) && chnl->GetPeersForTesting().size() == 1;
  return p.ok;
}

void StopPeer() {
  Pair& p = Peer();
  if (p.sock >= 0) close(p.sock);
  if (p.pid > 0) {
    // The peer says bye while it closes; this process runs its queue so that
    // the bye is taken.
    for (;;) {
      int status = 0;
      pid_t done = waitpid(p.pid, &status, WNOHANG);
      if (done != 0) break;
      Pump();
      usleep(1000);
    }
  }
  static_cast<CIPCDataChnl*>(GetIPCDataChnl())->CloseIPC();
}

constexpr int kBatch = 16;

using Clock = std::chrono::steady_clock;

double Ns(Clock::time_point since) { return std::chrono::duration<double, std::nano>(Clock::now() - since).count(); }

bool RoundTrip(int sock, const std::vector<char>& request, uint64_t* reply) {
  return WriteAll(sock, request.data(), request.size()) && ReadAll(sock, reply, sizeof *reply);
}

void BM_ChannelEventAgainstSocketRoundTrip(benchmark::State& state) {
  Pair& p = Peer();
  if (!p.ok) {
    state.SkipWithError("peer not running");
    return;
  }
  std::vector<char> request(EventMessageSize(), 'e');
  uint64_t reply = 0;
  std::vector<char> ask(request.size(), 'c');
  if (!RoundTrip(p.sock, ask, &reply)) {
    state.SkipWithError("socket failed");
    return;
  }
  const uint64_t before = reply;
  IEnterRoomControl_OnEnterRoomResult event;
  event.bSuccess = 1;
  event.dwRoomID = 123456;
  CMsgCenter* center = GetMsgCenter();
  double socketNs = 0, channelNs = 0;
  uint64_t sent = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!RoundTrip(p.sock, request, &reply)) {
        state.SkipWithError("socket failed");
        return;
      }
    }
    socketNs += Ns(t);
    t = Clock::now();
    for (int i = 0; i < kBatch; ++i) center->SendIPCMsg(&event);
    channelNs += Ns(t);
    sent += kBatch;
  }
  if (!RoundTrip(p.sock, ask, &reply) || reply - before != sent) {
    state.SkipWithError("the peer did not receive every event");
    return;
  }
  const double n = static_cast<double>(sent);
  state.counters["socket_us"] = socketNs / n / 1000;
  state.counters["channel_us"] = channelNs / n / 1000;
  state.counters["ratio"] = channelNs / socketNs;
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}

BENCHMARK(BM_ChannelEventAgainstSocketRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kPeerFlag) == 0) return RunPeer(std::atoi(argv[2]));
  // A namespace of this run's own, inherited by the peer.
  const std::string nameSpace = "ipc_bench." + std::to_string(getpid());
  setenv("VORNIC_TEST_NAMESPACE", nameSpace.c_str(), 1);
  if (!StartPeer("/proc/self/exe")) fprintf(stderr, "ipc_bench: cannot start the peer process\n");
  const int status = vornic_bench::RunBenchmarks(&argc, argv);
  StopPeer();
  vornic_test::RemoveNamespace(nameSpace);
  return status;
}
