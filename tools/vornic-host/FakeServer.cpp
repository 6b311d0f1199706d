#include "FakeServer.h"
#include "Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fakelive/ReadyLine.h"

namespace vornic_host {

FakeServer::~FakeServer() { Stop(); }

bool FakeServer::Start(const std::string& program, const std::vector<std::string>& args, std::string* error) {
  if (access(program.c_str(), X_OK) != 0) {
    *error = "the fake live server program " + program + " is missing; build the target fake-live-server.";
    return false;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe for the fake live server: ") + std::strerror(errno) + ".";
    return false;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: dies with its parent, writes its ready line into the pipe.
    // Killed, not asked: a stopped child would keep a SIGTERM pending for
    // good.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    setpgid(0, 0);  // a Ctrl-C at the terminal is the parent's to handle
    if (dup2(pipeFds[1], STDOUT_FILENO) < 0) _exit(1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    *error = "cannot start the fake live server: " + std::string(std::strerror(errno)) + ".";
    return false;
  }
  pid_ = pid;
  out_ = pipeFds[0];

  // The ready line, read byte by byte so that nothing after it is taken.
  std::string line;
  const int64_t deadline = NowMs() + 20000;
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      *error = "the fake live server did not report its addresses within 20 seconds.";
      Stop();
      return false;
    }
    pollfd p = {out_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    char c = 0;
    const ssize_t n = ready > 0 ? read(out_, &c, 1) : 0;
    if (ready > 0 && n <= 0) {
      *error = "the fake live server ended before it was ready (see its message above).";
      Stop();
      return false;
    }
    if (n == 1 && c != '\n') {
      line += c;
      if (line.size() > 1024) break;
    }
    if (n == 1 && c == '\n') break;
  }
  const fakelive::ReadyAddresses addresses = fakelive::ParseReadyLine(line);
  proxy_ = addresses.proxy;
  room_ = addresses.room;
  share_ = addresses.share;
  if (line.compare(0, 6, "ready ") != 0 || proxy_.empty() || room_.empty() || share_.empty()) {
    *error = "the fake live server reported something other than its addresses.";
    Stop();
    return false;
  }
  return true;
}

// The child has ended: what it wrote after its ready line is all in the
// pipe; its last line "stopped ..." is the report.
void FakeServer::ReadReport() {
  if (out_ < 0) return;
  std::string rest;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || rest.size() > (1u << 20)) break;
    rest.append(buffer, static_cast<size_t>(n));
  }
  std::istringstream lines(rest);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 8, "stopped ") == 0) report_ = line;
  }
}

void FakeServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const int64_t deadline = NowMs() + kStopWaitMs;
    pid_t ended = 0;
    for (;;) {
      ended = waitpid(pid_, &status, WNOHANG);
      if (ended < 0 && errno == EINTR) continue;
      if (ended != 0 || NowMs() >= deadline) break;
      const timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    if (ended == 0) {
      // SIGKILL ends a stopped process too.
      kill(pid_, SIGKILL);
      killed_ = true;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
    ReadReport();
  }
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
}

}  // namespace vornic_host
