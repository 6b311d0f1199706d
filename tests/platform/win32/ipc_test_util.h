// Helpers of the cross-process tests: a namespace of their own for every
// test, and a second process (win32_ipc_peer) driven through pipes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Ipc.h"
#include "support/program_folder.h"
#include "win32/win32.h"

extern char** environ;

namespace win32_test {

namespace ipc = win32::detail::ipc;

// Test cases of one program run in parallel in one namespace; each case
// moves to a namespace of its own (inherited by its peers) and removes its
// socket folder at the end.
class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv(ipc::kNamespaceVariable);
    nameSpace_ = std::string(base != nullptr ? base : "win32") + "." + std::to_string(getpid());
    ASSERT_EQ(setenv(ipc::kNamespaceVariable, nameSpace_.c_str(), 1), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Directory(nameSpace_), ignored);
  }

  // The socket and lock-file folder of a namespace of this test.
  static std::string Directory(const std::string& nameSpace) {
    return ipc::NamespaceDirectory(ipc::UserDirectory(geteuid(), getenv("XDG_RUNTIME_DIR")), nameSpace);
  }
  std::string Directory() const { return Directory(nameSpace_); }
  const std::string& nameSpace() const { return nameSpace_; }

 private:
  std::string nameSpace_;
};

// A running win32_ipc_peer. Every wait for an answer is bounded, so that a
// broken peer fails the test instead of hanging it.
class Peer {
 public:
  // extraEnvironment: "NAME=value" entries that replace inherited ones.
  explicit Peer(const std::vector<std::string>& extraEnvironment = {}) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const std::string& extra : extraEnvironment) {
        replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
      }
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string path = vornic_test::ProgramFolder() + "/win32_ipc_peer";
    char* argv[] = {&path[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << path;
      pid_ = -1;
    }
  }

  ~Peer() {
    if (in_ >= 0) close(in_);  // the peer ends at the end of its input
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (out_ >= 0) close(out_);
  }

  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  pid_t pid() const { return pid_; }

  void Send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next line that is prefix or starts with prefix + " " (other lines
  // are kept for later), without the prefix; empty after a failure.
  std::string Expect(const std::string& prefix) {
    for (;;) {
      for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i] == prefix || lines_[i].compare(0, prefix.size() + 1, prefix + " ") == 0) {
          std::string rest = lines_[i].substr(std::min(lines_[i].size(), prefix.size() + 1));
          lines_.erase(lines_.begin() + static_cast<long>(i));
          return rest;
        }
      }
      if (!ReadLines()) {
        ADD_FAILURE() << "peer gave no line \"" << prefix << " ...\"";
        return std::string();
      }
    }
  }

  // Sends a command and returns the answer that starts with prefix.
  std::string Ask(const std::string& command, const std::string& prefix) {
    Send(command);
    return Expect(prefix);
  }

  HWND CreateWindow() { return static_cast<HWND>(std::stoul("0" + Ask("window", "hwnd"))); }

  // Ends the peer at once, as a crash would.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  bool ReadLines() {
    struct pollfd p {
      out_, POLLIN, 0
    };
    if (poll(&p, 1, 30000) != 1) return false;
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    partial_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace win32_test
