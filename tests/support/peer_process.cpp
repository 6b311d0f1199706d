#include "support/peer_process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include "support/program_folder.h"
#include "win32/win32.h"

extern char** environ;

namespace vornic_test {

namespace {

// The inherited environment with the entries of `extra` replacing those of
// the same names.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) {
      const size_t name = x.find('=') + 1;
      replaced = replaced || entry.compare(0, name, x, 0, name) == 0;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

void PumpQueue() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

}  // namespace

PeerProcess::PeerProcess(const std::string& program, const Options& options) : pumpQueue_(options.pumpQueue) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls.
  std::string path = ProgramFolder() + "/" + program;
  const uid_t uid = options.uid;
  const bool otherUser = uid != geteuid();
  std::vector<std::string> extra = options.environment;
  const auto given = [&extra](const char* prefix) {
    return std::any_of(extra.begin(), extra.end(), [prefix](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  };
  // Another user cannot write to this user's own temporary folder, when
  // TMPDIR names one: the shared one is theirs too. A peer of this user
  // gets a folder of its own, removed with this object, so that what a
  // killed peer leaves there goes too.
  if (!given("TMPDIR=")) {
    if (otherUser) {
      extra.push_back("TMPDIR=/tmp");
    } else {
      tmp_ = std::make_unique<TempDir>();
      extra.push_back("TMPDIR=" + tmp_->path());
    }
  }
  // Nor to this user's runtime folder: its private folder is then its own
  // in /tmp (win32's Ipc.h), where the tests look for it.
  if (otherUser && !given("XDG_RUNTIME_DIR=")) extra.push_back("XDG_RUNTIME_DIR=");
  std::vector<std::string> env = Environment(extra);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args = options.arguments;
  std::vector<char*> argv{&path[0]};
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    if (otherUser && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (pid_ < 0) ADD_FAILURE() << "cannot start " << path;
}

PeerProcess::~PeerProcess() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    while (ReadMore()) {
    }
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool PeerProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ADD_FAILURE() << "cannot send \"" << line << "\"";
    return false;
  }
  return true;
}

bool PeerProcess::NextLine(std::string* line) {
  while (lines_.empty()) {
    if (!ReadMore()) return false;
  }
  *line = lines_.front();
  lines_.erase(lines_.begin());
  return true;
}

std::string PeerProcess::Expect(const std::string& prefix) {
  for (size_t from = 0;;) {
    for (size_t i = from; i < lines_.size(); ++i) {
      const std::string& l = lines_[i];
      if (l == prefix || l.compare(0, prefix.size() + 1, prefix + " ") == 0) {
        std::string rest = l.substr(std::min(l.size(), prefix.size() + 1));
        lines_.erase(lines_.begin() + static_cast<long>(i));
        return rest;
      }
    }
    from = lines_.size();
    if (!ReadMore()) {
      ADD_FAILURE() << "peer gave no line \"" << prefix << " ...\"";
      return std::string();
    }
  }
}

void PeerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool PeerProcess::ReadMore() {
  if (out_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  const int queue = pumpQueue_ ? Win32GetQueueEventFd() : -1;
  for (;;) {
    if (pumpQueue_) PumpQueue();
    // The time this thread spent on its own queue (a handler of the
    // peer's send, slow on a loaded machine) is no silence of the peer's:
    // what the peer wrote meanwhile is still read once the patience is out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fds[2] = {{out_, POLLIN, 0}, {queue, POLLIN, 0}};
    if (poll(fds, queue >= 0 ? 2 : 1, static_cast<int>(std::max<int64_t>(0, left.count()))) < 0 && errno != EINTR) {
      return false;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      partial_.append(chunk, static_cast<size_t>(n));
      size_t end;
      while ((end = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
      }
      return true;
    }
    if (left.count() <= 0) return false;
  }
}

}  // namespace vornic_test
