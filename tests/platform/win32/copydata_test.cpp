// WM_COPYDATA between processes, IsWindow of another process's handles and
// the checks that keep other users and forged requests out.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "ipc_test_util.h"
#include "support/patience.h"
#include "test_util.h"
#include "window_test_util.h"

namespace {

using win32_test::CreateTestWindow;
using win32_test::Delivery;
using win32_test::IpcTest;
using win32_test::Peer;
using win32_test::PumpAll;
using win32_test::Readable;
using win32_test::Recorder;
namespace ipc = win32::detail::ipc;

constexpr UINT kTimeoutMs = 30000;  // a bound against hanging, never reached when things work

LPARAM AsLParam(const COPYDATASTRUCT* data) { return reinterpret_cast<LPARAM>(data); }

// What the peer reported for one WM_COPYDATA.
struct Got {
  uint64_t dwData = 0;
  uint64_t cbData = 0;
  uint64_t wParam = 0;
  int onOwnerThread = 0;
};

Got ParseGot(const std::string& line) {
  Got g;
  std::istringstream in(line);
  in >> g.dwData >> g.cbData >> g.wParam >> g.onOwnerThread;
  return g;
}

class CopyDataTest : public IpcTest {};

TEST_F(CopyDataTest, ReachesTheOwnerThreadOfAnotherProcessAndReturnsItsResult) {
  Peer peer;
  // The receiver's clock stands, so that the time the largest payload takes
  // to cross on a loaded machine never reaches the receiver's deadline for a
  // request to arrive (that deadline is tested on its own).
  peer.Ask("freeze", "frozen");
  HWND target = peer.CreateWindow();
  ASSERT_NE(target, 0u);
  HWND self = CreateTestWindow(nullptr);
  ASSERT_NE(self, 0u);
  std::string largest(ipc::kMaxCopyData, '\0');
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i * 7);
  const std::vector<std::string> payloads = {"", "hello", std::string("a\0b\0\n", 5), largest};
  for (size_t i = 0; i < payloads.size(); ++i) {
    const std::string& bytes = payloads[i];
    SCOPED_TRACE("payload of " + std::to_string(bytes.size()) + " bytes");
    COPYDATASTRUCT data{100 + i, static_cast<DWORD>(bytes.size()),
                        bytes.empty() ? nullptr : const_cast<char*>(bytes.data())};
    uint64_t expected = data.dwData;
    for (char c : bytes) expected += static_cast<unsigned char>(c);
    DWORD_PTR result = 0;
    ASSERT_TRUE(SendMessageTimeoutW(target, WM_COPYDATA, self, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, &result))
        << GetLastError();
    EXPECT_EQ(result, expected);
    Got got = ParseGot(peer.Expect("got"));
    EXPECT_EQ(got.dwData, data.dwData);
    EXPECT_EQ(got.cbData, bytes.size());
    EXPECT_EQ(got.wParam, self);
    EXPECT_EQ(got.onOwnerThread, 1);
  }
  DestroyWindow(self);
}

TEST_F(CopyDataTest, SenderTimesOutWhileThePeerRunsNoMessagesAndTheMessageStillArrivesLater) {
  Peer peer;
  HWND target = peer.CreateWindow();
  ASSERT_NE(target, 0u);
  peer.Ask("block", "blocked");
  char text[] = "late";
  COPYDATASTRUCT data{9, 4, text};
  DWORD_PTR result = 0;
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, 200, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  peer.Ask("ping", "unknown");  // ends the block; then the peer runs its messages
  Got late = ParseGot(peer.Expect("got"));
  EXPECT_EQ(late.dwData, 9u);
  EXPECT_EQ(late.cbData, 4u);
  data.dwData = 10;
  EXPECT_TRUE(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, &result));
  EXPECT_EQ(result, 10u + 'l' + 'a' + 't' + 'e');
}

// The sender's time limit is the layer's clock's: on a virtual clock a peer
// that runs no messages for a while is waited for until it answers, and the
// limit passes only when the clock is moved past it (which wakes the sender).
TEST_F(CopyDataTest, OnAVirtualClockTheSendersLimitPassesOnlyWhenTheClockIsMoved) {
  Win32SetClockForTesting(TRUE, 1000);
  Peer peer;
  HWND target = peer.CreateWindow();
  ASSERT_NE(target, 0u);
  char text[] = "slow";
  auto send = [&](uint64_t dwData) {
    return std::async(std::launch::async, [target, dwData, &text] {
      COPYDATASTRUCT data{dwData, 4, text};
      DWORD_PTR result = 0;
      SetLastError(0);
      const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, 200, &result);
      return std::make_pair(sent, sent != 0 ? static_cast<DWORD>(result) : GetLastError());
    });
  };

  // The clock stands: however long the peer takes, the send is answered.
  peer.Ask("block", "blocked");
  auto answered = send(20);
  Win32AdvanceClockForTesting(199);  // short of the limit, whenever the send began
  peer.Ask("ping", "unknown");       // ends the block; the peer runs its messages
  EXPECT_EQ(answered.get(), std::make_pair(LRESULT{1}, DWORD{20u + 's' + 'l' + 'o' + 'w'}));
  EXPECT_EQ(ParseGot(peer.Expect("got")).dwData, 20u);

  // Moved past the limit while the peer runs no messages: timed out.
  peer.Ask("block", "blocked");
  auto timedOut = send(21);
  ASSERT_TRUE(vornic_test::WaitUntil([&] {
    Win32AdvanceClockForTesting(200);
    return timedOut.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(timedOut.get(), std::make_pair(LRESULT{0}, DWORD{ERROR_TIMEOUT}));
  peer.Ask("ping", "unknown");
  EXPECT_EQ(ParseGot(peer.Expect("got")).dwData, 21u) << "the message still arrives";
  Win32SetClockForTesting(FALSE, 0);
}

TEST_F(CopyDataTest, TwoProcessesSendingToEachOtherDoNotDeadlock) {
  Peer peer;
  HWND target = peer.CreateWindow();
  ASSERT_NE(target, 0u);
  Recorder recorder;
  recorder.react = [](const Delivery& d, LRESULT* result) {
    if (d.message == WM_COPYDATA) *result = 41;
  };
  HWND self = CreateTestWindow(&recorder);
  ASSERT_NE(self, 0u);
  // dwData 77: the peer's procedure first sends to this window, while this
  // thread is still waiting for the peer's answer.
  COPYDATASTRUCT data{77, 0, nullptr};
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutW(target, WM_COPYDATA, self, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, &result))
      << GetLastError();
  EXPECT_EQ(result, 42u);
  std::vector<Delivery> copies;
  for (const Delivery& d : recorder.All()) {
    if (d.message == WM_COPYDATA) copies.push_back(d);
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].threadId, GetCurrentThreadId()) << "served by the waiting sender";
  EXPECT_EQ(copies[0].wParam, target);
  DestroyWindow(self);
}

TEST_F(CopyDataTest, RequestsThatCannotBeCarriedAreRefusedBeforeSending) {
  Peer peer;
  HWND target = peer.CreateWindow();
  ASSERT_NE(target, 0u);
  char byte = 'x';
  COPYDATASTRUCT tooLarge{1, ipc::kMaxCopyData + 1, &byte};
  COPYDATASTRUCT noBytes{1, 4, nullptr};
  COPYDATASTRUCT fine{1, 1, &byte};
  struct Case {
    const char* name;
    UINT message;
    const COPYDATASTRUCT* data;
    UINT flags;
  };
  const Case cases[] = {
      {"a message other than WM_COPYDATA", WM_USER, &fine, SMTO_NORMAL},
      {"more than 8 MiB", WM_COPYDATA, &tooLarge, SMTO_NORMAL},
      {"a size without bytes", WM_COPYDATA, &noBytes, SMTO_NORMAL},
      {"no COPYDATASTRUCT", WM_COPYDATA, nullptr, SMTO_NORMAL},
      {"flags other than SMTO_NORMAL", WM_COPYDATA, &fine, 0x0002u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutW(target, c.message, 0, AsLParam(c.data), c.flags, kTimeoutMs, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  DWORD_PTR result = 0;
  fine.dwData = 500;
  ASSERT_TRUE(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&fine), SMTO_NORMAL, kTimeoutMs, &result));
  EXPECT_EQ(ParseGot(peer.Expect("got")).dwData, 500u) << "none of the refused ones reached the peer";
}

TEST_F(CopyDataTest, IsWindowTellsLiveWindowsOfAnotherProcessFromGoneOnes) {
  Peer peer;
  HWND first = peer.CreateWindow();
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(IsWindow(first));
  peer.Ask("destroy", "destroyed");
  EXPECT_FALSE(IsWindow(first));
  HWND second = peer.CreateWindow();
  ASSERT_NE(second, 0u);
  EXPECT_TRUE(IsWindow(second));
  peer.Kill();
  ASSERT_TRUE(std::filesystem::exists(ipc::SocketPath(Directory(), second))) << "a killed process leaves its socket";
  EXPECT_FALSE(IsWindow(second));
  COPYDATASTRUCT data{1, 0, nullptr};
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(second, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// A socket file bound at path (and listening when asked); its descriptor,
// which the caller closes, or -1.
int BindSocketAt(const std::string& path, bool listening) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      (listening && listen(fd, 4) != 0)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// A process that ends without destroying its windows (killed, or ended at
// once with _exit) leaves their sockets in the folder; the first window the
// next process makes there removes them. Only a socket whose process is gone
// and on which nothing listens goes: a live process's stays, listening or
// not yet, and so does a name of a gone process that is not a socket or that
// something answers on.
TEST_F(CopyDataTest, SocketsThatEndedProcessesLeftAreSweptByTheNextProcessesFirstWindow) {
  Peer peer;
  const HWND killed = peer.CreateWindow();
  ASSERT_NE(killed, 0u);
  const uint32_t gone = ipc::HandleProcessId(killed);
  peer.Kill();
  const std::string stale = ipc::SocketPath(Directory(), killed);
  ASSERT_TRUE(std::filesystem::exists(stale)) << "a killed process leaves its socket";

  const uint32_t live = static_cast<uint32_t>(getppid());
  const std::string notListeningYet = ipc::SocketPath(Directory(), live << 10 | 7);
  const std::string answering = ipc::SocketPath(Directory(), gone << 10 | 9);
  const std::string notASocket = ipc::SocketPath(Directory(), gone << 10 | 11);
  const int bound = BindSocketAt(notListeningYet, false), listening = BindSocketAt(answering, true);
  ASSERT_GE(bound, 0);
  ASSERT_GE(listening, 0);
  ASSERT_TRUE(std::ofstream(notASocket).good());

  HWND mine = CreateTestWindow(nullptr);
  ASSERT_NE(mine, 0u);
  EXPECT_FALSE(std::filesystem::exists(stale));
  for (const std::string& kept : {notListeningYet, answering, notASocket}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::exists(ipc::SocketPath(Directory(), mine)));
  DestroyWindow(mine);
  close(bound);
  close(listening);
}

TEST_F(CopyDataTest, ASocketBoundByAnotherProcessThanTheHandleNamesIsNotItsWindow) {
  HWND mine = CreateTestWindow(nullptr);  // makes the folder
  ASSERT_NE(mine, 0u);
  const HWND foreign = (1u << 10) | 5;  // a window of process 1
  std::string path = ipc::SocketPath(Directory(), foreign);
  const int fd = BindSocketAt(path, true);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(IsWindow(foreign));
  COPYDATASTRUCT data{1, 0, nullptr};
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(foreign, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  close(fd);
  unlink(path.c_str());
  DestroyWindow(mine);
}

TEST_F(CopyDataTest, WindowsOfAnotherNamespaceAreNotSeenAlsoWhenNamespacesAreLong) {
  // Too long to appear whole in a socket path; they differ in their last
  // byte only.
  const std::string other = nameSpace() + "." + std::string(150, 'n') + "1";
  const std::string nearOther = nameSpace() + "." + std::string(150, 'n') + "2";
  Peer peer({std::string(ipc::kNamespaceVariable) + "=" + other});
  HWND target = peer.CreateWindow();
  ASSERT_NE(target, 0u);
  EXPECT_FALSE(IsWindow(target));
  ASSERT_EQ(setenv(ipc::kNamespaceVariable, nearOther.c_str(), 1), 0);
  EXPECT_FALSE(IsWindow(target));
  ASSERT_EQ(setenv(ipc::kNamespaceVariable, other.c_str(), 1), 0);
  EXPECT_TRUE(IsWindow(target));
  ASSERT_EQ(setenv(ipc::kNamespaceVariable, nameSpace().c_str(), 1), 0);
  peer.Ask("destroy", "destroyed");
  std::error_code ignored;
  std::filesystem::remove_all(Directory(other), ignored);
  std::filesystem::remove_all(Directory(nearOther), ignored);
}

TEST_F(CopyDataTest, AFolderThatOthersCanEnterIsNotUsed) {
  Peer peer;
  HWND target = peer.CreateWindow();
  ASSERT_NE(target, 0u);
  COPYDATASTRUCT data{3, 0, nullptr};
  ASSERT_EQ(chmod(Directory().c_str(), 0755), 0);
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(IsWindow(target));
  HWND unreachable = peer.CreateWindow();
  EXPECT_NE(unreachable, 0u) << "windows are still made, for use inside their process";
  ASSERT_EQ(chmod(Directory().c_str(), 0700), 0);
  EXPECT_FALSE(IsWindow(unreachable)) << "made without a socket while the folder was open";
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, &result));
  EXPECT_EQ(result, 3u);
}

TEST(PrivateDir, IsUsedOnlyWhenItIsARealFolderOfTheUserClosedToOthers) {
  win32_test::TempDir temp;
  const uid_t me = geteuid();
  ASSERT_EQ(mkdir((temp / "open").c_str(), 0755), 0);
  ASSERT_EQ(chmod((temp / "open").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((temp / "groupEnters").c_str(), 0710), 0);
  ASSERT_EQ(chmod((temp / "groupEnters").c_str(), 0710), 0);
  ASSERT_EQ(mkdir((temp / "private").c_str(), 0700), 0);
  ASSERT_EQ(symlink((temp / "private").c_str(), (temp / "link").c_str()), 0);
  win32_test::WriteBytes(temp / "file", "x");
  chmod((temp / "file").c_str(), 0700);
  struct Case {
    const char* name;
    uid_t owner;
    bool used;
  };
  const Case cases[] = {
      {"missing", me, true},      {"private", me, true}, {"private", me + 1, false}, {"open", me, false},
      {"groupEnters", me, false}, {"link", me, false},   {"file", me, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " for uid " + std::to_string(c.owner));
    EXPECT_EQ(ipc::EnsurePrivateDir(temp / c.name, c.owner), c.used);
  }
  struct stat st {};
  ASSERT_EQ(lstat((temp / "missing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "made private";
  ASSERT_EQ(lstat((temp / "open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "a refused folder is left as it is";
}

TEST(PeerChecks, RequestsAreJudgedByTheKernelsCredentialsBeforeThePayloadIsRead) {
  const uint32_t pid = 100, uid = 1000, listening = (200u << 10) | 1;
  ipc::RequestHead valid;
  valid.senderPid = pid;
  valid.target = listening;
  valid.wParam = (pid << 10) | 3;
  valid.cbData = 10;
  struct Case {
    const char* name;
    std::function<void(ipc::RequestHead&, ipc::PeerCredentials&)> forge;
    ipc::Verdict verdict;
  };
  const Case cases[] = {
      {"as sent", [](auto&, auto&) {}, ipc::Verdict::kAccept},
      {"no sending window", [](auto& h, auto&) { h.wParam = 0; }, ipc::Verdict::kAccept},
      {"payload of exactly 8 MiB", [](auto& h, auto&) { h.cbData = ipc::kMaxCopyData; }, ipc::Verdict::kAccept},
      {"peer of another user", [](auto&, auto& p) { p.uid = uid + 1; }, ipc::Verdict::kOtherUser},
      {"peer of root for a user", [](auto&, auto& p) { p.uid = 0; }, ipc::Verdict::kOtherUser},
      {"head names another process", [](auto& h, auto&) { h.senderPid = pid + 1; }, ipc::Verdict::kForgedSender},
      {"sending window of another process", [](auto& h, auto&) { h.wParam = ((pid + 1) << 10) | 3; },
       ipc::Verdict::kForgedWindow},
      {"sending window wider than a handle", [](auto& h, auto&) { h.wParam |= 1ull << 32; },
       ipc::Verdict::kForgedWindow},
      {"another target", [](auto& h, auto&) { h.target = listening + 1; }, ipc::Verdict::kWrongTarget},
      {"payload over 8 MiB", [](auto& h, auto&) { h.cbData = ipc::kMaxCopyData + 1; }, ipc::Verdict::kTooLarge},
      {"not this protocol", [](auto& h, auto&) { h.magic = 0; }, ipc::Verdict::kBadMagic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::RequestHead head = valid;
    ipc::PeerCredentials peer{pid, uid};
    c.forge(head, peer);
    EXPECT_EQ(ipc::CheckRequest(head, peer, uid, listening), c.verdict);
  }
}

TEST(PeerChecks, RequestHeadBytesAreLittleEndianInTheirPlaces) {
  ipc::RequestHead h;
  h.senderPid = 0x01020304;
  h.target = 0x05060708;
  h.wParam = 0x1112131415161718ull;
  h.dwData = 0x2122232425262728ull;
  h.cbData = 0x31323334;
  uint8_t bytes[ipc::kRequestHeadSize];
  ipc::EncodeRequestHead(h, bytes);
  const uint8_t expected[ipc::kRequestHeadSize] = {0x56, 0x57, 0x43, 0x44, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06,
                                                   0x05, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x28, 0x27,
                                                   0x26, 0x25, 0x24, 0x23, 0x22, 0x21, 0x34, 0x33, 0x32, 0x31};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes),
            std::vector<uint8_t>(expected, expected + sizeof expected));
}

// A window of this process on a thread of its own that runs its messages
// and answers WM_COPYDATA with 1234.
class LoopWindow {
 public:
  static constexpr UINT kQuit = WM_USER + 60;
  LoopWindow() {
    recorder_.react = [](const Delivery& d, LRESULT* result) {
      if (d.message == kQuit) PostQuitMessage(0);
      if (d.message == WM_COPYDATA) *result = 1234;
    };
    thread_ = std::thread([this] {
      created_.set_value(CreateTestWindow(&recorder_));
      MSG msg;
      while (GetMessageW(&msg, 0, 0, 0) > 0) DispatchMessageW(&msg);
    });
    hwnd_ = created_.get_future().get();
  }
  ~LoopWindow() {
    PostMessageW(hwnd_, kQuit, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
  std::promise<HWND> created_;
  std::thread thread_;
  HWND hwnd_ = 0;
};

// Writes a hand-made request to the window's socket; the reply, or nothing
// when the receiver closed the connection without one.
std::optional<ipc::Reply> SendRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to " << path;
    close(fd);
    return std::nullopt;
  }
  struct timeval bound {
    30, 0
  };
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  uint8_t reply[ipc::kReplySize];
  size_t got = 0;
  while (got < sizeof reply) {
    ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
    // A receiver that closes without reading everything resets the
    // connection; that is a close too.
    if (n < 0 && errno != ECONNRESET) ADD_FAILURE() << "the receiver neither answered nor closed";
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  ipc::Reply r;
  if (got != sizeof reply) return std::nullopt;
  EXPECT_TRUE(ipc::DecodeReply(reply, &r));
  return r;
}

TEST_F(CopyDataTest, ForgedOrOversizedRequestsAreDroppedUnanswered) {
  LoopWindow window;
  ASSERT_NE(window.hwnd(), 0u);
  const std::string path = ipc::SocketPath(Directory(), window.hwnd());
  const uint32_t me = static_cast<uint32_t>(getpid());
  const uint32_t otherPid = (me % ((1u << 22) - 2)) + 1;
  struct Case {
    const char* name;
    std::function<void(ipc::RequestHead&)> forge;
    bool answered;
  };
  const Case cases[] = {
      {"as a sender of this process writes it", [](ipc::RequestHead&) {}, true},
      {"head naming another process", [&](ipc::RequestHead& h) { h.senderPid = otherPid; }, false},
      {"sending window of another process", [&](ipc::RequestHead& h) { h.wParam = (otherPid << 10) | 1; }, false},
      {"addressed to another window", [](ipc::RequestHead& h) { h.target ^= 1; }, false},
      {"not this protocol", [](ipc::RequestHead& h) { h.magic = 0x12345678; }, false},
      // Only the head is written: a receiver that waited for 8 MiB + 1 bytes
      // would never answer.
      {"payload over 8 MiB", [](ipc::RequestHead& h) { h.cbData = ipc::kMaxCopyData + 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::RequestHead head;
    head.senderPid = me;
    head.target = window.hwnd();
    head.wParam = window.hwnd();
    head.dwData = 8;
    head.cbData = 4;
    c.forge(head);
    std::vector<uint8_t> frame(ipc::kRequestHeadSize);
    ipc::EncodeRequestHead(head, frame.data());
    if (head.cbData == 4) frame.insert(frame.end(), {'d', 'a', 't', 'a'});
    std::optional<ipc::Reply> reply = SendRaw(path, frame);
    ASSERT_EQ(reply.has_value(), c.answered);
    if (reply) {
      EXPECT_EQ(reply->status, ipc::ReplyStatus::kDelivered);
      EXPECT_EQ(reply->result, 1234);
    }
  }
  EXPECT_EQ(window.recorder().Count(WM_COPYDATA), 1u) << "only the genuine request reached the procedure";
}

// Runs body(socket, address of path) in a child process as the user nobody
// and gives the child's exit code: body's result, 3 when the user could not
// be changed, -1 when the child did not end normally. The parent has other
// threads, so body may make system calls only.
template <typename Body>
int AsAnotherUser(const std::string& path, Body body) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    _exit(body(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), address));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(CopyDataTest, AnotherUserCannotReachTheSockets) {
  if (geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
  HWND mine = CreateTestWindow(nullptr);
  ASSERT_NE(mine, 0u);
  const std::string path = ipc::SocketPath(Directory(), mine);
  const int code = AsAnotherUser(path, [](int fd, const struct sockaddr_un& address) {
    int rc = connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    return rc == 0 ? 1 : errno == EACCES ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "1: connected, 2: another failure, 3: could not change user";
  DestroyWindow(mine);
}

}  // namespace

namespace {

// A connection to the window's socket that has written `bytes` and then
// stalls; -1 when it cannot connect.
int Stall(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (!bytes.empty() && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// A request head from this process to the window, announcing cbData bytes.
std::vector<uint8_t> HeadFor(HWND hwnd, uint32_t cbData) {
  ipc::RequestHead head;
  head.senderPid = static_cast<uint32_t>(getpid());
  head.target = hwnd;
  head.wParam = hwnd;
  head.cbData = cbData;
  std::vector<uint8_t> frame(ipc::kRequestHeadSize);
  ipc::EncodeRequestHead(head, frame.data());
  return frame;
}

// A request from this process to the window with a four-byte payload.
std::vector<uint8_t> WholeRequest(HWND hwnd) {
  std::vector<uint8_t> frame = HeadFor(hwnd, 4);
  frame.insert(frame.end(), {'d', 'a', 't', 'a'});
  return frame;
}

// True when the receiver closed the connection (read end or reset) within
// the bound; false when it still holds it open.
bool ClosedByReceiver(int fd) {
  struct timeval bound {
    30, 0
  };
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  uint8_t byte;
  ssize_t n = recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Well-behaved senders get through however many connections of the same
// user stall, whether they stall before the head, inside it or inside an
// announced payload.
TEST_F(CopyDataTest, StalledConnectionsNeverShutOutAWellBehavedSender) {
  LoopWindow window;
  ASSERT_NE(window.hwnd(), 0u);
  const std::string path = ipc::SocketPath(Directory(), window.hwnd());
  std::vector<uint8_t> halfHead = HeadFor(window.hwnd(), 4);
  halfHead.resize(ipc::kRequestHeadSize / 2);
  std::vector<uint8_t> headOnly = HeadFor(window.hwnd(), 4);
  const std::vector<uint8_t> stalls[] = {{}, halfHead, headOnly};
  std::vector<int> stalled;
  for (int i = 0; i < 300; ++i) {
    int fd = Stall(path, stalls[i % 3]);
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("send " + std::to_string(round));
    std::optional<ipc::Reply> reply = SendRaw(path, WholeRequest(window.hwnd()));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->result, 1234);
  }
  // The ones that made room were closed, not left hanging.
  EXPECT_TRUE(ClosedByReceiver(stalled.front()));
  for (int fd : stalled) close(fd);
}

TEST_F(CopyDataTest, AnIncomingRequestThatDoesNotArriveInTimeIsClosed) {
  Win32SetClockForTesting(TRUE, 1000);
  LoopWindow window;
  ASSERT_NE(window.hwnd(), 0u);
  const std::string path = ipc::SocketPath(Directory(), window.hwnd());
  std::vector<uint8_t> partial = HeadFor(window.hwnd(), 4);
  partial.push_back('d');
  int stalled = Stall(path, partial);
  ASSERT_GE(stalled, 0);
  // Answered only after the stalled connection was taken in (connections
  // are taken in order).
  ASSERT_TRUE(SendRaw(path, WholeRequest(window.hwnd())).has_value());
  Win32AdvanceClockForTesting(10000);
  EXPECT_TRUE(ClosedByReceiver(stalled));
  close(stalled);
  Win32SetClockForTesting(FALSE, 0);
  EXPECT_EQ(window.recorder().Count(WM_COPYDATA), 1u);
}

// Heads announcing the largest payload, followed by a few bytes: the
// receiver holds about what arrived, not what was announced.
TEST_F(CopyDataTest, RoomForAPayloadGrowsWithWhatArrives) {
  LoopWindow window;
  ASSERT_NE(window.hwnd(), 0u);
  const std::string path = ipc::SocketPath(Directory(), window.hwnd());
  constexpr int kStalled = 16;
  std::vector<uint8_t> frame = HeadFor(window.hwnd(), ipc::kMaxCopyData);
  frame.insert(frame.end(), 100, 'x');
  std::vector<int> stalled;
  for (int i = 0; i < kStalled; ++i) {
    int fd = Stall(path, frame);
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
  }
  // Once this is answered, every stalled head above has been read.
  ASSERT_TRUE(SendRaw(path, WholeRequest(window.hwnd())).has_value());
  EXPECT_LT(Win32CopyDataHeldBytesForTesting(), kStalled * size_t{1u << 20});
  for (int fd : stalled) close(fd);
}

}  // namespace

namespace {

// The sockets this process has open, by the kernel's name for each.
std::set<std::string> OpenSockets() {
  std::set<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:", 0) == 0) sockets.insert(target);
  }
  return sockets;
}

// Many sends to one window go over one connection, opened by the first and
// kept: no socket is opened or left behind by the others.
TEST_F(CopyDataTest, AKeptConnectionCarriesManySends) {
  Peer peer;
  HWND target = peer.CreateWindow();
  ASSERT_NE(target, 0u);
  std::string payload(1000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13);
  const std::set<std::string> before = OpenSockets();
  std::set<std::string> afterFirst;
  for (int i = 0; i < 200; ++i) {
    payload[0] = static_cast<char>(i);
    COPYDATASTRUCT data{static_cast<ULONG_PTR>(1000 + i), static_cast<DWORD>(payload.size()), payload.data()};
    DWORD_PTR result = 0;
    ASSERT_TRUE(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, &result))
        << "send " << i << ": " << GetLastError();
    uint64_t expected = data.dwData;
    for (char c : payload) expected += static_cast<unsigned char>(c);
    ASSERT_EQ(result, expected) << "send " << i;
    ASSERT_EQ(ParseGot(peer.Expect("got")).dwData, 1000u + i);
    if (i == 0) afterFirst = OpenSockets();
  }
  std::vector<std::string> opened;
  std::set_difference(afterFirst.begin(), afterFirst.end(), before.begin(), before.end(), std::back_inserter(opened));
  EXPECT_EQ(opened.size(), 1u) << "the first send opens one connection";
  EXPECT_EQ(OpenSockets(), afterFirst) << "the other sends use it";
  EXPECT_TRUE(IsWindow(target));
  EXPECT_EQ(OpenSockets(), afterFirst) << "IsWindow answers from it too";
}

// A window whose connection was kept is seen gone, and a send to it fails at
// once (not after its time-out), however it went.
TEST_F(CopyDataTest, AWindowThatGoesIsSeenGoneThroughItsKeptConnection) {
  const std::vector<std::pair<const char*, std::function<void(Peer&)>>> endings = {
      {"window destroyed", [](Peer& p) { p.Ask("destroy", "destroyed"); }},
      {"process ended", [](Peer& p) { p.Send("quit"); }},
      {"process killed", [](Peer& p) { p.Kill(); }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.first);
    for (bool askIsWindowFirst : {true, false}) {
      SCOPED_TRACE(askIsWindowFirst ? "IsWindow, then a send" : "a send alone");
      std::unique_ptr<Peer> peer = std::make_unique<Peer>();
      HWND target = peer->CreateWindow();
      ASSERT_NE(target, 0u);
      COPYDATASTRUCT data{5, 0, nullptr};
      ASSERT_TRUE(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, nullptr));
      peer->Expect("got");
      ending.second(*peer);
      if (std::string(ending.first) == "process ended") peer.reset();  // reaped: it has gone
      if (askIsWindowFirst) { EXPECT_FALSE(IsWindow(target)); }
      SetLastError(0);
      EXPECT_EQ(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, nullptr), 0);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
      EXPECT_FALSE(IsWindow(target));
    }
  }
}

TEST_F(CopyDataTest, AWindowMadeAgainUnderTheSameHandleIsReachedOnANewConnection) {
  Peer peer;
  HWND target = peer.CreateWindow();
  ASSERT_NE(target, 0u);
  COPYDATASTRUCT data{6, 0, nullptr};
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, &result));
  peer.Expect("got");
  ASSERT_EQ(static_cast<HWND>(std::stoul("0" + peer.Ask("again", "hwnd"))), target);
  for (bool askIsWindowFirst : {false, true}) {
    SCOPED_TRACE(askIsWindowFirst ? "IsWindow, then a send" : "a send alone");
    if (askIsWindowFirst) { EXPECT_TRUE(IsWindow(target)); }
    data.dwData = askIsWindowFirst ? 8 : 7;
    ASSERT_TRUE(SendMessageTimeoutW(target, WM_COPYDATA, 0, AsLParam(&data), SMTO_NORMAL, kTimeoutMs, &result))
        << GetLastError();
    EXPECT_EQ(result, data.dwData);
    EXPECT_EQ(ParseGot(peer.Expect("got")).dwData, data.dwData) << "delivered once, to the new window";
    if (!askIsWindowFirst) { ASSERT_EQ(static_cast<HWND>(std::stoul("0" + peer.Ask("again", "hwnd"))), target); }
  }
}

// The receiver closes a connection that stays idle past the deadline; the
// sender's next send goes over a new one and is delivered once.
TEST_F(CopyDataTest, AConnectionTheReceiverClosedWhileIdleIsReplacedOnTheNextSend) {
  Win32SetClockForTesting(TRUE, 1000);
  LoopWindow window;
  ASSERT_NE(window.hwnd(), 0u);
  Peer peer;
  const std::string send = "send " + std::to_string(window.hwnd()) + " 9 ";
  EXPECT_EQ(peer.Ask(send + "3", "sent"), "3 0");
  Win32AdvanceClockForTesting(10000);
  EXPECT_EQ(peer.Ask(send + "2", "sent"), "2 0");
  Win32SetClockForTesting(FALSE, 0);
  EXPECT_EQ(window.recorder().Count(WM_COPYDATA), 5u);
}

// A process of another user that can reach a window's socket (its folders
// opened for the test) is still turned away: its connection is closed
// without an answer and its request never reaches the window.
TEST_F(CopyDataTest, AConnectionFromAnotherUserIsClosedUnanswered) {
  if (geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
  // A user folder of this test's own, so that opening it never disturbs
  // other programs of the user.
  win32_test::TempDir runtime;
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> xdgBefore = xdg != nullptr ? std::optional<std::string>(xdg) : std::nullopt;
  ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
  struct RestoreXdg {
    const std::optional<std::string>& value;
    ~RestoreXdg() {
      if (value) {
        setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
      } else {
        unsetenv("XDG_RUNTIME_DIR");
      }
    }
  } restoreXdg{xdgBefore};
  LoopWindow window;
  ASSERT_NE(window.hwnd(), 0u);
  const std::string path = ipc::SocketPath(Directory(), window.hwnd());
  const std::string user = ipc::UserDirectory(geteuid(), runtime.path().c_str());
  for (const std::string& folder : {runtime.path(), user, Directory()}) ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  std::vector<uint8_t> request = HeadFor(window.hwnd(), 0);
  const int code = AsAnotherUser(path, [&request](int fd, const struct sockaddr_un& address) {
    if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) return 2;
    // The head names this process, as a genuine sender's does.
    const uint32_t pid = static_cast<uint32_t>(getpid());
    for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<uint8_t>(pid >> (8 * i));
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    struct timeval bound {
      30, 0
    };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    uint8_t reply[ipc::kReplySize];
    ssize_t n = recv(fd, reply, sizeof reply, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1;
  });
  chmod(Directory().c_str(), 0700);
  chmod(user.c_str(), 0700);
  EXPECT_EQ(code, 0) << "1: answered or held open, 2: could not connect, 3: could not change user";
  // A request of this user on the same socket is still served.
  ASSERT_TRUE(SendRaw(path, WholeRequest(window.hwnd())).has_value());
  EXPECT_EQ(window.recorder().Count(WM_COPYDATA), 1u);
}

}  // namespace

namespace {

// A request from this process to the window carrying dwData and four bytes.
std::vector<uint8_t> RequestWith(HWND hwnd, uint64_t dwData) {
  ipc::RequestHead head;
  head.senderPid = static_cast<uint32_t>(getpid());
  head.target = hwnd;
  head.dwData = dwData;
  head.cbData = 4;
  std::vector<uint8_t> frame(ipc::kRequestHeadSize);
  ipc::EncodeRequestHead(head, frame.data());
  frame.insert(frame.end(), {'d', 'a', 't', 'a'});
  return frame;
}

// The reply already waiting on the connection, or nothing.
std::optional<ipc::Reply> ReplyWaiting(int fd) {
  uint8_t bytes[ipc::kReplySize];
  ipc::Reply reply;
  if (recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof bytes) ||
      !ipc::DecodeReply(bytes, &reply)) {
    return std::nullopt;
  }
  return reply;
}

// Waits until the descriptor is readable; false when it stays unreadable
// for the whole bound (a bound against hanging, never reached when things
// work).
bool BecomesReadable(int fd) {
  struct pollfd p {fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, static_cast<int>(kTimeoutMs));
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

// A host whose loop waits on nothing but its queue's descriptor is woken by
// each request of another process, runs it on its own thread when it runs
// its queue, has answered it when that returns, and is then not left woken.
// The descriptor may be taken before the first connection or after one has
// already been served.
TEST_F(CopyDataTest, AHostPollingOnlyItsQueueDescriptorServesOtherProcesses) {
  for (bool descriptorFirst : {true, false}) {
    SCOPED_TRACE(descriptorFirst ? "descriptor taken before any connection" : "descriptor taken after a request");
    std::thread host([&] {
      int queueFd = descriptorFirst ? Win32GetQueueEventFd() : -1;
      Recorder recorder;
      recorder.react = [](const Delivery& d, LRESULT* result) {
        if (d.message != WM_COPYDATA) return;
        *result = static_cast<LRESULT>(reinterpret_cast<const COPYDATASTRUCT*>(d.lParam)->dwData) + 1;
        if (d.wParam == 0 && *result == 1) PostQuitMessage(0);
      };
      HWND hwnd = CreateTestWindow(&recorder);
      ASSERT_NE(hwnd, 0u);
      const std::string path = ipc::SocketPath(Directory(), hwnd);
      std::vector<int> clients = {Stall(path, {})};
      ASSERT_GE(clients[0], 0);
      if (!descriptorFirst) {
        // Served while GetMessageW waits; its procedure ends the loop.
        ASSERT_EQ(send(clients[0], RequestWith(hwnd, 0).data(), ipc::kRequestHeadSize + 4, MSG_NOSIGNAL),
                  static_cast<ssize_t>(ipc::kRequestHeadSize + 4));
        MSG msg;
        while (GetMessageW(&msg, 0, 0, 0) > 0) DispatchMessageW(&msg);
        ASSERT_TRUE(BecomesReadable(clients[0]));
        std::optional<ipc::Reply> first = ReplyWaiting(clients[0]);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->result, 1);
        queueFd = Win32GetQueueEventFd();
      }
      ASSERT_GE(queueFd, 0);
      clients.push_back(Stall(path, {}));  // a second connection beside the first
      ASSERT_GE(clients[1], 0);
      uint64_t dwData = 10;
      for (int round = 0; round < 2; ++round) {
        for (int client : clients) {
          SCOPED_TRACE("request " + std::to_string(dwData));
          const size_t before = recorder.Count(WM_COPYDATA);
          const std::vector<uint8_t> request = RequestWith(hwnd, dwData);
          ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
          ASSERT_TRUE(BecomesReadable(queueFd)) << "the request never woke the host";
          EXPECT_EQ(recorder.Count(WM_COPYDATA), before) << "run before the host ran its queue";
          PumpAll();
          std::optional<ipc::Reply> reply = ReplyWaiting(client);
          ASSERT_TRUE(reply.has_value()) << "not answered when the host had run its queue";
          EXPECT_EQ(reply->status, ipc::ReplyStatus::kDelivered);
          EXPECT_EQ(reply->result, static_cast<LRESULT>(dwData + 1));
          EXPECT_FALSE(Readable(queueFd)) << "the descriptor stays readable with nothing to do";
          ++dwData;
        }
      }
      for (const Delivery& d : recorder.All()) {
        if (d.message == WM_COPYDATA) { EXPECT_EQ(d.threadId, GetCurrentThreadId()); }
      }
      for (int client : clients) close(client);
      DestroyWindow(hwnd);
    });
    host.join();
  }
}

// A thread that waits for its own send to another thread of its process
// still runs the requests other processes send to its windows meanwhile:
// here the request comes from the very procedure it waits for.
TEST_F(CopyDataTest, AThreadWaitingForItsSendToAnotherThreadServesOtherProcesses) {
  constexpr UINT kAsk = WM_USER + 61;
  Recorder recorder;
  recorder.react = [](const Delivery& d, LRESULT* result) {
    if (d.message == WM_COPYDATA) *result = 1234;
  };
  HWND mine = CreateTestWindow(&recorder);
  ASSERT_NE(mine, 0u);
  const std::string path = ipc::SocketPath(Directory(), mine);
  // What the other thread's procedure uses outlives it: the window goes
  // first, and its thread runs the procedure until then.
  std::optional<ipc::Reply> reply;
  std::function<void(const Delivery&, LRESULT*)> quitOnAsk;
  LoopWindow other;
  ASSERT_NE(other.hwnd(), 0u);
  quitOnAsk = other.recorder().react;
  other.recorder().react = [&](const Delivery& d, LRESULT* result) {
    quitOnAsk(d, result);
    if (d.message == kAsk) reply = SendRaw(path, WholeRequest(mine));
  };
  SendMessageW(other.hwnd(), kAsk, 0, 0);
  ASSERT_TRUE(reply.has_value()) << "the request was not answered while this thread waited";
  EXPECT_EQ(reply->result, 1234);
  std::vector<Delivery> copies;
  for (const Delivery& d : recorder.All()) {
    if (d.message == WM_COPYDATA) copies.push_back(d);
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].threadId, GetCurrentThreadId());
  DestroyWindow(mine);
}

}  // namespace

namespace {

// The incoming deadline is the peer's: a request that arrived whole while
// its window's thread was busy past the deadline still runs when the thread
// gets to it, while a connection that sent nothing is closed.
TEST_F(CopyDataTest, ARequestThatArrivedWhileItsThreadWasBusyOutlivesTheDeadline) {
  Win32SetClockForTesting(TRUE, 1000);
  Recorder recorder;
  recorder.react = [](const Delivery& d, LRESULT* result) {
    if (d.message == WM_COPYDATA) *result = 1234;
  };
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  const int queueFd = Win32GetQueueEventFd();
  ASSERT_GE(queueFd, 0);
  PumpAll();
  const std::string path = ipc::SocketPath(Directory(), hwnd);
  // Taken in before the request's connection, which then shows both taken in.
  int silent = Stall(path, {});
  ASSERT_GE(silent, 0);
  int waiting = Stall(path, WholeRequest(hwnd));
  ASSERT_GE(waiting, 0);
  ASSERT_TRUE(BecomesReadable(queueFd));
  Win32AdvanceClockForTesting(10000);
  // Both were judged in the same pass.
  EXPECT_TRUE(ClosedByReceiver(silent));
  PumpAll();
  std::optional<ipc::Reply> reply = ReplyWaiting(waiting);
  ASSERT_TRUE(reply.has_value()) << "the request was dropped with its connection";
  EXPECT_EQ(reply->result, 1234);
  close(silent);
  close(waiting);
  Win32SetClockForTesting(FALSE, 0);
  DestroyWindow(hwnd);
}

}  // namespace
