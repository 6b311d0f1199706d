#include "support/shaped_loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vornic_test {
namespace {

// Runs a command of iproute2 (from /usr/sbin, /sbin or /usr/bin), its
// standard error kept for the reason; true when it exited with 0.
bool Run(const std::vector<std::string>& args, std::string* reason) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    *reason = std::string("pipe: ") + strerror(errno);
    return false;
  }
  // Everything the child needs is made before the fork: a child of a
  // process with threads may only call what is safe in a signal handler.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string paths[] = {"/usr/sbin/" + args[0], "/sbin/" + args[0], "/usr/bin/" + args[0]};
  static const char kMissing[] = " not found (Debian's iproute2)";
  const pid_t pid = fork();
  if (pid < 0) {
    close(err[0]);
    close(err[1]);
    *reason = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    for (const std::string& path : paths) execv(path.c_str(), argv.data());
    if (write(STDERR_FILENO, argv[0], strlen(argv[0])) < 0 || write(STDERR_FILENO, kMissing, sizeof kMissing - 1) < 0) {
      _exit(126);
    }
    _exit(127);
  }
  close(err[1]);
  std::string said;
  char buffer[512];
  ssize_t n;
  while ((n = read(err[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) said.append(buffer, static_cast<size_t>(n));
  }
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::string command;
  for (const std::string& a : args) command += (command.empty() ? "" : " ") + a;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  *reason = command + ": " + (said.empty() ? "failed" : said);
  return false;
}

// The token bucket of a rate: the words after "tbf" in a tc command.
std::vector<std::string> Bucket(uint64_t bytesPerSecond, int64_t queueMs) {
  const uint64_t bits = bytesPerSecond * 8;
  // The bucket holds 20 ms of the rate, and a whole packet at least.
  const uint64_t burst = std::max<uint64_t>(4096, bytesPerSecond / 50);
  return {"rate", std::to_string(bits) + "bit", "burst", std::to_string(burst), "latency",
          std::to_string(queueMs) + "ms"};
}

std::mutex enterLock;
bool entered = false;
std::string enterFailure;  // why Enter failed, once it did

}  // namespace

bool ShapedLoopback::Enter(std::string* reason) {
  std::lock_guard<std::mutex> hold(enterLock);
  if (entered) return true;
  if (!enterFailure.empty()) {
    *reason = enterFailure;
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    enterFailure = std::string("a network namespace of the test's own (unshare): ") + strerror(errno) +
                   "; shaping a link needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN)";
  } else if (!Run({"ip", "link", "set", "lo", "up", "mtu", "1500"}, &enterFailure)) {
    enterFailure = "bringing the namespace's loopback up: " + enterFailure;
  } else {
    entered = true;
    return true;
  }
  *reason = enterFailure;
  return false;
}

bool ShapedLoopback::SetRate(uint64_t bytesPerSecond, std::string* reason, int64_t queueMs) {
  if (bytesPerSecond == 0) {
    // No queue discipline of the test's: the loopback as it comes. Deleting
    // one that is not there is no failure.
    std::string ignored;
    Run({"tc", "qdisc", "del", "dev", "lo", "root"}, &ignored);
    return true;
  }
  std::vector<std::string> command = {"tc", "qdisc", "replace", "dev", "lo", "root", "tbf"};
  const std::vector<std::string> bucket = Bucket(bytesPerSecond, queueMs);
  command.insert(command.end(), bucket.begin(), bucket.end());
  return Run(command, reason);
}

bool ShapedLoopback::SetRateTo(uint16_t port, uint64_t bytesPerSecond, std::string* reason, int64_t queueMs) {
  if (!SetRate(0, reason)) return false;
  if (bytesPerSecond == 0) return true;
  // Two classes under the root: 1:1 for the packets to the port, with the
  // token bucket as its queue; 1:2, the default, for all the rest. Neither
  // class limits below what the loopback carries here.
  std::vector<std::string> bucket = {"tc", "qdisc", "add", "dev", "lo", "parent", "1:1", "handle", "10:", "tbf"};
  const std::vector<std::string> rate = Bucket(bytesPerSecond, queueMs);
  bucket.insert(bucket.end(), rate.begin(), rate.end());
  return Run({"tc", "qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "2"}, reason) &&
         Run({"tc", "class", "add", "dev", "lo", "parent", "1:", "classid", "1:1", "htb", "rate", "10gbit", "quantum",
              "60000"},
             reason) &&
         Run({"tc", "class", "add", "dev", "lo", "parent", "1:", "classid", "1:2", "htb", "rate", "10gbit", "quantum",
              "60000"},
             reason) &&
         Run(bucket, reason) &&
         Run({"tc", "filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "u32", "match", "ip", "dport",
              std::to_string(port), "0xffff", "flowid", "1:1"},
             reason);
}

bool ShapedLoopback::Carried(uint64_t bytesPerSecond, int64_t ms, double* carried, std::string* reason) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *reason = std::string("listening on the loopback: ") + strerror(errno);
    if (listener >= 0) close(listener);
    return false;
  }
  if (!SetRateTo(ntohs(address.sin_port), bytesPerSecond, reason)) {
    close(listener);
    return false;
  }
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    *reason = std::string("connecting on the loopback: ") + strerror(errno);
    if (client >= 0) close(client);
    close(listener);
    return false;
  }
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (server < 0) {
    *reason = std::string("accepting on the loopback: ") + strerror(errno);
    close(client);
    return false;
  }
  // The writer never lets the link idle; the reader counts what came
  // between its first byte and the end.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::vector<char> chunk(1000, 'x');
    while (!stop.load() && send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  using Clock = std::chrono::steady_clock;
  char buffer[65536];
  uint64_t got = 0;
  Clock::time_point first{};
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    pollfd p = {server, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(server, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (got == 0) first = Clock::now();
    got += static_cast<uint64_t>(n);
  }
  const Clock::time_point last = Clock::now();
  stop.store(true);
  shutdown(client, SHUT_RDWR);
  shutdown(server, SHUT_RDWR);
  writer.join();
  close(client);
  close(server);
  if (!SetRate(0, reason)) return false;
  const double seconds = std::chrono::duration<double>(last - first).count();
  if (got == 0 || seconds <= 0) {
    *reason = "nothing came through the loopback";
    return false;
  }
  *carried = static_cast<double>(got) / seconds;
  return true;
}

}  // namespace vornic_test
