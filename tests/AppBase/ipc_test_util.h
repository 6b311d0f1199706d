// Helpers of the inter-process channel tests: a namespace of its own for
// every test, the process's channel with both logs captured, and other
// processes (appbase_ipc_peer) driven through pipes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "AppBase/IPCDataChnl.h"
#include "Ipc.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/program_folder.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace vornic_ipc_test {

namespace ipc = win32::detail::ipc;
using Strings = std::vector<std::string>;

inline Strings Split(const std::string& text, char by) {
  Strings out;
  if (text.empty() || text == "-") return out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, by)) out.push_back(item);
  return out;
}

inline std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// Takes and dispatches every message of the calling thread's queue.
inline void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// A test in a namespace of its own (inherited by the processes it starts),
// on the process's channel with both logs captured. The channel is closed
// at the end, and the namespace's socket folder removed.
class IPCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int tests = 0;
    nameSpace_ = ProgramNamespace() + "." + std::to_string(getpid()) + "." + std::to_string(++tests);
    ASSERT_EQ(setenv(ipc::kNamespaceVariable, nameSpace_.c_str(), 1), 0);
    ASSERT_TRUE(logs.DebugLogOn());
    // Every send to another process must be handled there within the
    // channel's time limit; on the virtual clock that limit passes only
    // when a test moves the clock, so how fast the peer runs decides nothing.
    Win32SetClockForTesting(TRUE, 1000);
  }
  void TearDown() override {
    chnl->CloseIPC();
    Pump();
    Win32SetClockForTesting(FALSE, 0);
    std::error_code ignored;
    std::filesystem::remove_all(Directory(geteuid()), ignored);
    setenv(ipc::kNamespaceVariable, ProgramNamespace().c_str(), 1);
  }

  // The program's value, read before any test replaced it.
  static const std::string& ProgramNamespace() {
    static const std::string value =
        getenv(ipc::kNamespaceVariable) != nullptr ? getenv(ipc::kNamespaceVariable) : "appbase";
    return value;
  }

  // The socket folder of this test's namespace for a user.
  std::string Directory(uid_t uid) const {
    const char* xdg = uid == geteuid() ? getenv("XDG_RUNTIME_DIR") : nullptr;
    return ipc::NamespaceDirectory(ipc::UserDirectory(uid, xdg), nameSpace_);
  }
  const std::string& nameSpace() const { return nameSpace_; }

  // The shared table's bytes [offset, offset + n) as this process maps them.
  std::string TableBytes(size_t offset, size_t n) const {
    const BYTE* view = chnl->GetShareMemForTesting();
    if (view == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(view) + offset, n);
  }

  vornic_test::LogCapture logs;
  CIPCDataChnl* chnl = static_cast<CIPCDataChnl*>(GetIPCDataChnl());

 private:
  std::string nameSpace_;
};

// A running appbase_ipc_peer. While the test waits for its answers, the
// test's own message queue runs, so that the peer's commands to the test
// process are handled meanwhile.
class Peer : public vornic_test::PeerProcess {
 public:
  // uid: the user the peer runs as (another one needs root here).
  explicit Peer(uid_t uid = geteuid()) : PeerProcess("appbase_ipc_peer", PeerOptions(uid)) {}

  // Sends a command and returns the fields of its answer (the answer line
  // without its first word); empty after a failure.
  std::string Ask(const std::string& command) {
    if (!Send(command)) return std::string();
    const std::string word = command.substr(0, command.find(' '));
    const std::string prefix = (word == "rawfill" ? "raw" : word) + " ";
    std::string line;
    if (!NextLine(&line)) {
      ADD_FAILURE() << "no answer to \"" << command << "\"";
      return std::string();
    }
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    if (line != word) ADD_FAILURE() << "unexpected answer \"" << line << "\" to \"" << command << "\"";
    return std::string();
  }

  // The first field of an answer as a number.
  unsigned long AskNumber(const std::string& command) { return std::stoul("0" + Ask(command)); }

  struct Opened {
    int result = 0, server = 0;
    HWND hwnd = 0;
    DWORD pid = 0;
  };
  Opened Open(int create) {
    Opened o;
    std::istringstream(Ask("open " + std::to_string(create))) >> o.result >> o.server >> o.hwnd >> o.pid;
    return o;
  }
  // The texts the peer logged (ordinary records, then assertions) since the
  // last call.
  Strings Logs() {
    Strings out;
    for (const std::string& hex : Split(Ask("logs"), ',')) out.push_back(vornic_test::UnhexField(hex));
    return out;
  }

 private:
  static Options PeerOptions(uid_t uid) {
    Options o;
    o.uid = uid;
    o.pumpQueue = true;
    return o;
  }
};

}  // namespace vornic_ipc_test
