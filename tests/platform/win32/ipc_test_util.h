// Helpers of the cross-process tests: a namespace of their own for every
// test, and a second process (win32_ipc_peer) driven through pipes
// (support/peer_process.h).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Ipc.h"
#include "support/peer_process.h"
#include "support/program_folder.h"
#include "win32/win32.h"

namespace win32_test {

namespace ipc = win32::detail::ipc;

// Test cases of one program run in parallel in one namespace; each case
// moves to a namespace of its own (inherited by its peers), removes its
// socket folder at the end and gives the program's namespace back.
class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv(ipc::kNamespaceVariable);
    hadBase_ = base != nullptr;
    if (hadBase_) base_ = base;
    static int cases = 0;
    nameSpace_ =
        (hadBase_ ? base_ : std::string("win32")) + "." + std::to_string(getpid()) + "." + std::to_string(++cases);
    ASSERT_EQ(setenv(ipc::kNamespaceVariable, nameSpace_.c_str(), 1), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Directory(nameSpace_), ignored);
    if (hadBase_) {
      setenv(ipc::kNamespaceVariable, base_.c_str(), 1);
    } else {
      unsetenv(ipc::kNamespaceVariable);
    }
  }

  // The socket and lock-file folder of a namespace of this test.
  static std::string Directory(const std::string& nameSpace) {
    return ipc::NamespaceDirectory(ipc::UserDirectory(geteuid(), getenv("XDG_RUNTIME_DIR")), nameSpace);
  }
  std::string Directory() const { return Directory(nameSpace_); }
  const std::string& nameSpace() const { return nameSpace_; }

 private:
  std::string nameSpace_;
  std::string base_;
  bool hadBase_ = false;
};

// A running win32_ipc_peer.
class Peer : public vornic_test::PeerProcess {
 public:
  // extraEnvironment: "NAME=value" entries that replace inherited ones.
  explicit Peer(const std::vector<std::string>& extraEnvironment = {})
      : PeerProcess("win32_ipc_peer", PeerOptions(extraEnvironment)) {}

  // Sends a command and returns the answer that starts with prefix.
  std::string Ask(const std::string& command, const std::string& prefix) {
    Send(command);
    return Expect(prefix);
  }

  HWND CreateWindow() { return static_cast<HWND>(std::stoul("0" + Ask("window", "hwnd"))); }

 private:
  static Options PeerOptions(const std::vector<std::string>& extraEnvironment) {
    Options o;
    o.environment = extraEnvironment;
    return o;
  }
};

}  // namespace win32_test
