/*
 * Tests the process's inter-process channel inside one process: first on channels that are never
 * opened, then on an open one whose shared table is read, corrupted byte by byte and fed
 * WM_COPYDATA frames the way a peer would send them. The open tests run in IPCTest's own namespace
 * on the virtual clock. They point the fixture's chnl at a local CIPCDataChnl, so TableBytes and
 * TearDown work on that channel. A FakePeerWindow stands for another process: frames from it carry
 * a head naming this process and that window, and sends to it are recorded as "command:bytes". The
 * table layout checked throughout is owner pid and window (4 bytes each), a 16-bit extension
 * length, a 16-bit block count, 32-bit used bytes, then 20-byte block headers, each followed by
 * its data.
 */
#include "AppBase/IPCDataChnl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "ipc_test_util.h"
#include "support/center_test_util.h"
#include "support/log_capture.h"

namespace {

using Strings = std::vector<std::string>;

// Sink that ignores every command; used only where a sink's identity matters.
struct NullSink : IIPCDataSink {
  void OnIPCRecv(WORD, const void*, DWORD) override {}
};

// Fixture for channels that are never opened: only the debug log is captured, with no namespace or
// clock set up.
class ClosedChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(logs.DebugLogOn()); }
  vornic_test::LogCapture logs;
};

TEST_F(ClosedChannelTest, ProcessChannelIsTheOwnOneUnlessReplaced) {
  IIPCDataChnl* own = GetIPCDataChnl();
  ASSERT_NE(dynamic_cast<CIPCDataChnl*>(own), nullptr);
  EXPECT_EQ(GetIPCDataChnl(), own);
  CIPCDataChnl other;
  // The override setter returns the channel it replaced, nullptr when none was set; setting
  // nullptr brings back the process's own channel.
  EXPECT_EQ(SetIPCDataChnlForTesting(&other), nullptr);
  EXPECT_EQ(GetIPCDataChnl(), &other);
  EXPECT_EQ(SetIPCDataChnlForTesting(nullptr), &other);
  EXPECT_EQ(GetIPCDataChnl(), own);
}

TEST_F(ClosedChannelTest, SinkIsListedOnceAndRemovedByIdentity) {
  CIPCDataChnl chnl;
  NullSink a, b;
  chnl.AddSink(&a);
  chnl.AddSink(&b);
  // A second add of the same sink and an add of nullptr leave the list unchanged, as the
  // expectation below shows.
  chnl.AddSink(&a);
  chnl.AddSink(nullptr);
  EXPECT_EQ(chnl.GetSinksForTesting(), (std::vector<IIPCDataSink*>{&a, &b}));
  chnl.RemoveSink(&a);
  EXPECT_EQ(chnl.GetSinksForTesting(), (std::vector<IIPCDataSink*>{&b}));
}

TEST_F(ClosedChannelTest, NeverOpenedChannelSendsNothingAndHasNoBlocks) {
  CIPCDataChnl chnl;
  const std::string tid = std::to_string(GetCurrentThreadId());
  // Each call here fails without a mapping; the log checks below show that only the first
  // NewShareMem records a text and only the null names record assertions.
  EXPECT_FALSE(chnl.SendData(12, "x", 1));
  EXPECT_FALSE(chnl.NewShareMem(u"IPCMVCSvrShare", 0x100000, nullptr));
  EXPECT_FALSE(chnl.NewShareMem(nullptr, 16, nullptr));
  EXPECT_EQ(chnl.BeginUpdate(u"IPCMVCSvrShare"), nullptr);
  EXPECT_EQ(chnl.BeginUpdate(nullptr), nullptr);
  chnl.EndUpdate(u"IPCMVCSvrShare", FALSE);
  // With TRUE the block's change is announced, so a send of command 4 is tried and logged even
  // though the block is unknown.
  chnl.EndUpdate(u"IPCMVCSvrShare", TRUE);  // tries to announce the block
  EXPECT_EQ(logs.Texts(), (Strings{"NewShareMem, 共享内存还没有创建。"}));
  EXPECT_EQ(logs.Assertions(), (Strings{"Share name is NULL.", "无效的数据块名！"}));
  EXPECT_EQ(logs.Functions(), (Strings{"CIPCDataChnl::NewShareMem", "CIPCDataChnl::NewShareMem",
                                       "CIPCDataChnl::BeginUpdate"}));
  const Strings lines = logs.DebugLines();
  ASSERT_FALSE(lines.empty());
  // The first and last debug lines are the two send attempts: command 12 from SendData and command
  // 4 from EndUpdate, both without a window (0), on this thread.
  EXPECT_EQ(lines.front(), "多线程 CIPCDataChnl::SendData CmdID(12) m_hMsgWnd(0) (0) " + tid);
  EXPECT_EQ(lines.back(), "多线程 CIPCDataChnl::SendData CmdID(4) m_hMsgWnd(0) (0) " + tid);
}

// The centers on the process's own channel, which nothing has opened:
// everything stays inside the process.
TEST_F(ClosedChannelTest, CentersWorkLocallyOnANeverOpenedChannel) {
  // The message window must exist; obtaining the server center then makes the shared-block request
  // that fails on the closed channel and logs once.
  ASSERT_NE(GetMsgWnd()->GetHwnd(), 0u);
  CSvrCenter* svr = GetSvrCenter();
  EXPECT_EQ(logs.Texts(), (Strings{"NewShareMem, 共享内存还没有创建。"}));
  GetMsgCenter();
  const auto& sinks = static_cast<CIPCDataChnl*>(GetIPCDataChnl())->GetSinksForTesting();
  // Both centers are registered as sinks, in the order they were first obtained.
  EXPECT_EQ(sinks, (std::vector<IIPCDataSink*>{svr, GetMsgCenter()}));

  logs.Clear();
  // A posted message and a service request both try to go out over the channel and fail with a log
  // line each; the request then logs its own failure.
  GetMsgCenter()->PostMessageW(new IGameRecord_OnStartCamera);
  vornic_test::Pump();
  IGameRecord_SupportGameLive req;
  EXPECT_FALSE(svr->ReqService(&req));
  EXPECT_EQ(logs.Texts(),
            (Strings{"发送IPC消息失败: IGameRecord_OnStartCamera。", "发送IPC消息失败: IGameRecord_SupportGameLive。",
                     "服务请求失败：IGameRecord_SupportGameLive."}));
}

// ---- an open channel, in this process alone ---------------------------------

using vornic_ipc_test::Le32;
using vornic_ipc_test::Pump;

// Size of the shared mapping the tests rely on; the largest block that fits is kMapSize - 36, its
// header starting at 16 and its data at 36.
constexpr size_t kMapSize = 0x500000;

// Little-endian 16-bit field, as the table stores the block count and the extension length.
std::string Le16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A block header as it lies in the table: the name field, then the size.
std::string BlockHead(const std::string& name, uint32_t size) {
  // 16-byte name field padded with zero bytes, then the 32-bit size: 20 bytes per header.
  return name + std::string(16 - name.size(), '\0') + Le32(size);
}

// Records each received command with its payload copied, and each block update notice by block
// name in UTF-8; nullPayload tells a null pointer apart from an empty payload.
struct RecordingSink : IIPCDataSink, IShareMemSink {
  struct Recv {
    WORD command;
    bool nullPayload;
    std::string payload;
  };
  void OnIPCRecv(WORD command, const void* data, DWORD length) override {
    received.push_back({command, data == nullptr,
                        data != nullptr ? std::string(static_cast<const char*>(data), length) : std::string()});
  }
  void OnShareMsg(const char16_t* name) override { shares.push_back(win32::ToUtf8(name)); }
  std::vector<Recv> received;
  Strings shares;
};

// A window of this process that stands for another process's channel
// window: it records the commands it receives.
class FakePeerWindow {
 public:
  // Registers the class and creates a message-only window; the property "peer" links the window
  // back to this object for Proc.
  FakePeerWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = u"IPCTestPeer";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, u"IPCTestPeer", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetPropW(hwnd, u"peer", this);
  }
  ~FakePeerWindow() {
    // The window is destroyed only if still alive, then the class is unregistered so the next
    // test's window can register it again.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    UnregisterClassW(u"IPCTestPeer", nullptr);
  }
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<FakePeerWindow*>(GetPropW(hwnd, u"peer"));
    // Only WM_COPYDATA is recorded, as the command number, a colon and the raw bytes, the sender's
    // head included; every message still goes to the default procedure.
    if (message == WM_COPYDATA && self != nullptr) {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      self->received.push_back(std::to_string(cds->dwData) + ":" +
                               std::string(static_cast<const char*>(cds->lpData), cds->cbData));
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  HWND hwnd = 0;
  Strings received;
};

// The recording sink is added before any command arrives; chnl points at the local channel so
// TearDown closes this one.
class OpenChannelTest : public vornic_ipc_test::IPCTest {
 protected:
  void SetUp() override {
    IPCTest::SetUp();
    chnl = &own;
    own.AddSink(&sink);
  }

  // Hands the channel window a command as a peer's WM_COPYDATA would.
  void Receive(ULONG_PTR command, HWND sender, const std::string& bytes) {
    // An empty string is passed as a null pointer with length 0, which lets tests send frames
    // without even a head.
    COPYDATASTRUCT cds{command, static_cast<DWORD>(bytes.size()),
                       bytes.empty() ? nullptr : const_cast<char*>(bytes.data())};
    // SendMessageW runs the channel window's procedure before returning, so the frame's effects
    // are visible right after the call.
    SendMessageW(own.GetMsgHwndForTesting(), WM_COPYDATA, sender, reinterpret_cast<LPARAM>(&cds));
  }
  // A command from the fake peer, its head naming the fake peer.
  void FromPeer(ULONG_PTR command, const std::string& payload = std::string()) {
    // The 8-byte head: this process's id and the fake window, which matches the sender window
    // passed with the message, so the channel accepts the frame.
    Receive(command, peer.hwnd, Le32(GetCurrentProcessId()) + Le32(peer.hwnd) + payload);
  }
  void OpenServer() {
    // Creating the mapping makes this channel the server; the log is cleared so tests see only
    // their own records.
    ASSERT_TRUE(own.OpenIPC(TRUE));
    ASSERT_TRUE(own.IsServerForTesting());
    logs.Clear();
  }
  std::string Mapped(size_t offset, size_t n) { return TableBytes(offset, n); }

  CIPCDataChnl own;
  RecordingSink sink;
  FakePeerWindow peer;
};

TEST_F(OpenChannelTest, FirstOpenCreatesAZeroedMappingAndMakesThisProcessTheServer) {
  ASSERT_TRUE(own.OpenIPC(TRUE));
  EXPECT_TRUE(own.IsServerForTesting());
  const HWND wnd = own.GetMsgHwndForTesting();
  ASSERT_TRUE(IsWindow(wnd));
  const DWORD pid = GetCurrentProcessId();
  // Header of a fresh table: owner pid, owner window, extension length 0, block count 0, used
  // bytes 0.
  EXPECT_EQ(Mapped(0, 16), Le32(pid) + Le32(wnd) + Le16(0) + Le16(0) + Le32(0));
  EXPECT_EQ(Mapped(16, 4096), std::string(4096, '\0'));
  // The share head points at the block count, 10 bytes in when there is no extension area.
  EXPECT_EQ(own.GetShareHead(), own.GetShareMemForTesting() + 10);
  const std::string view = std::to_string(reinterpret_cast<uintptr_t>(own.GetShareMemForTesting()));
  EXPECT_EQ(logs.Texts(), (Strings{"创建共享内存成功, pMemory: " + view + ", HWND: " + std::to_string(wnd) + ".",
                                   "创建共享内存成，写入自己的信息到共享内存, HWND: " + std::to_string(wnd) +
                                       ", ProcID: " + std::to_string(pid) + "."}));
  EXPECT_EQ(logs.Functions(), (Strings{"CIPCDataChnl::CreateShareMem", "CIPCDataChnl::OpenIPC"}));

  // Closed again: nothing is left that a send or a block could use.
  own.CloseIPC();
  // CloseIPC destroys the window and unmaps the table; afterwards sends and new blocks fail as on
  // a never-opened channel.
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_EQ(own.GetShareMemForTesting(), nullptr);
  EXPECT_FALSE(own.SendData(20, "x", 1));
  EXPECT_FALSE(own.NewShareMem(u"Blk", 4, nullptr));
}

TEST_F(OpenChannelTest, OpenWithoutCreateFailsWithoutAMappingAndCanBeRetriedAfterClose) {
  // Without create there is no mapping to open in this fresh namespace, so opening fails, while
  // the window it made stays.
  EXPECT_FALSE(own.OpenIPC(FALSE));
  EXPECT_EQ(logs.Texts(), (Strings{"创建共享内存失败."}));
  EXPECT_TRUE(IsWindow(own.GetMsgHwndForTesting()));  // the window stays until CloseIPC
  // A second open while the first window's class is still registered fails at registration; only
  // CloseIPC releases the class.
  EXPECT_FALSE(own.OpenIPC(TRUE));          // the class is still registered
  EXPECT_EQ(logs.Texts().back(), "Register class fail: 1410.");
  own.CloseIPC();
  EXPECT_TRUE(own.OpenIPC(TRUE));
  EXPECT_TRUE(own.IsServerForTesting());
}

TEST_F(OpenChannelTest, NewBlocksAreAppendedToTheTableByteByByte) {
  OpenServer();
  ASSERT_TRUE(own.NewShareMem(u"Blk", 100, &sink));
  // One block of 100 bytes: count 1, used 120 = 20-byte header + 100 data bytes.
  EXPECT_EQ(Mapped(10, 6), Le16(1) + Le32(120));
  EXPECT_EQ(Mapped(16, 20), BlockHead("Blk", 100));
  ASSERT_TRUE(own.NewShareMem(u"Two", 8, nullptr));
  // Second block of 8 bytes: used 148 = 120 + 20 + 8, its header at 16 + 120 = 136.
  EXPECT_EQ(Mapped(10, 6), Le16(2) + Le32(148));
  EXPECT_EQ(Mapped(136, 20), BlockHead("Two", 8));
  EXPECT_EQ(logs.Texts(), (Strings{"创建一个新的内存块, Name: Blk, size: 100, offset: 120.",
                                   "创建一个新的内存块, Name: Two, size: 8, offset: 148."}));
  // Each creation announces the table change (to no one yet).
  Strings sends;
  for (const std::string& line : logs.DebugLines()) {
    // Only the send lines are compared, cut off after the command id.
    if (line.rfind("多线程 CIPCDataChnl::SendData", 0) == 0) sends.push_back(line.substr(0, line.find(')') + 1));
  }
  EXPECT_EQ(sends, (Strings{"多线程 CIPCDataChnl::SendData CmdID(3)", "多线程 CIPCDataChnl::SendData CmdID(3)"}));

  // The stream of a block lies over exactly its data bytes.
  CMemStream* blk = own.BeginUpdate(u"Blk");
  ASSERT_NE(blk, nullptr);
  // Data starts right after the first header: 16 + 20 = 36.
  EXPECT_EQ(blk->GetBuffer(), own.GetShareMemForTesting() + 36);
  EXPECT_EQ(blk->GetCapacity(), 100);
  EXPECT_EQ(blk->GetLength(), 100);
  blk->WriteBytes(std::string(40, 'a').data(), 40);
  own.EndUpdate(u"Blk", FALSE);
  blk = own.BeginUpdate(u"Blk");
  // The stream keeps its position between updates, and its length is the full block size, not the
  // bytes written.
  EXPECT_EQ(blk->GetPosition(), 40);  // where its last user left it
  EXPECT_EQ(blk->GetLength(), 100);
  // Byte 76 is still zero: the mapping started zeroed and only 40 bytes were written.
  EXPECT_EQ(Mapped(36, 41), std::string(40, 'a') + '\0');
}

TEST_F(OpenChannelTest, KnownNameOnlyReplacesTheSinkAndSendsNothing) {
  OpenServer();
  ASSERT_TRUE(own.NewShareMem(u"Blk", 16, &sink));
  logs.Clear();
  // A known name succeeds without touching the table (used stays 36 = 20 + 16) and logs only a
  // debug line; the size 999 is ignored.
  EXPECT_TRUE(own.NewShareMem(u"Blk", 999, nullptr));
  EXPECT_EQ(Mapped(10, 6), Le16(1) + Le32(36));
  EXPECT_TRUE(logs.Texts().empty());
  EXPECT_EQ(logs.DebugLines(), (Strings{"[IPC] 需要创建的共享内存已经存在: Blk."}));
  // The sink is gone: an update notice now re-reads the table instead.
  FromPeer(4, "Blk");
  EXPECT_TRUE(sink.shares.empty());
  EXPECT_EQ(logs.Texts().front(), "ShareMsg, 共享没有找到，重新读取共享信息。");
}

TEST_F(OpenChannelTest, BlockNamesAreLimitedTo15Utf8Bytes) {
  OpenServer();
  struct Case {
    std::u16string name;
    bool accepted;
  } cases[] = {
      {u"ABCDEFGHIJKLMNO", true},                        // 15 bytes: the zero byte ends the field
      {u"ABCDEFGHIJKLMNOP", false},                      // 16 bytes
      {u"\u623f\u95f4\u540d\u5b57\u5757", true},         // 5 x 3 bytes
      {u"\u623f\u95f4\u540d\u5b57\u5757\u5757", false},  // 6 x 3 bytes
  };
  // Offset of the next header; each accepted block takes 24 bytes, 20 of header and 4 of data.
  size_t at = 16;
  for (const Case& c : cases) {
    const std::string utf8 = win32::ToUtf8(c.name.c_str());
    SCOPED_TRACE(utf8);
    logs.Clear();
    // The limit counts UTF-8 bytes: five CJK characters of 3 bytes make 15 and pass, six make 18
    // and fail.
    EXPECT_EQ(own.NewShareMem(c.name.c_str(), 4, nullptr), c.accepted ? TRUE : FALSE);
    if (c.accepted) {
      EXPECT_EQ(Mapped(at, 20), BlockHead(utf8, 4));
      at += 24;
    } else {
      EXPECT_EQ(logs.Texts(), (Strings{"NewShareMem, share name too long: " + utf8 + "."}));
      // A refused name is not registered, so it cannot be opened for update.
      EXPECT_EQ(own.BeginUpdate(c.name.c_str()), nullptr);
    }
  }
  // Two of the four names accepted: count 2, used 2 x 24 = 48.
  EXPECT_EQ(Mapped(10, 6), Le16(2) + Le32(48));
}

TEST_F(OpenChannelTest, BlockMustEndWithinTheMapping) {
  OpenServer();
  // 0xFFFFFFFF must not wrap into a fit; kMapSize - 36 + 1 would end one byte past the mapping.
  EXPECT_FALSE(own.NewShareMem(u"Huge", 0xFFFFFFFFu, nullptr));
  EXPECT_FALSE(own.NewShareMem(u"Big", kMapSize - 36 + 1, nullptr));
  EXPECT_EQ(logs.Texts(), (Strings{"NewShareMem, 没有内存可以写入。", "NewShareMem, 没有内存可以写入。"}));
  // Refusals leave the table untouched.
  EXPECT_EQ(Mapped(10, 6), Le16(0) + Le32(0));
  ASSERT_TRUE(own.NewShareMem(u"Big", kMapSize - 36, nullptr));  // ends at the last byte
  EXPECT_EQ(own.BeginUpdate(u"Big")->GetCapacity(), static_cast<int>(kMapSize - 36));
  // Once the mapping is full, even a zero-size block is refused.
  EXPECT_FALSE(own.NewShareMem(u"Zero", 0, nullptr));
}

TEST_F(OpenChannelTest, TableWithTheLargestBlockCountTakesNoMore) {
  OpenServer();
  BYTE* view = own.GetShareMemForTesting();
  // 0xFFFF headers of 20 bytes with no data use 1310700 bytes, far less than the mapping, so the
  // refusal comes from the count alone.
  const uint32_t used = 0xFFFF * 20;
  std::memcpy(view + 10, (Le16(0xFFFF) + Le32(used)).data(), 6);
  for (uint32_t i = 0; i < 0xFFFF; ++i) std::memcpy(view + 16 + i * 20, BlockHead("b", 0).data(), 20);
  EXPECT_FALSE(own.NewShareMem(u"More", 0, nullptr));
  EXPECT_EQ(logs.Texts(), (Strings{"NewShareMem, 没有内存可以写入。"}));
  EXPECT_EQ(Mapped(10, 6), Le16(0xFFFF) + Le32(used));
}

// Tables written wrongly by another process: none is used, nothing beyond the
// mapping is read, and no block is added on top of one.
TEST_F(OpenChannelTest, BlockTableThatDoesNotFitIsNotUsed) {
  // Each case overwrites bytes of a valid one-block table: Blk of 20 bytes, header at 16, size
  // field at 32, data up to 55, used 40.
  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
  } cases[] = {
      {"used bytes reach past the mapping", 12, Le32(kMapSize - 16 + 1)},
      {"used bytes wrap", 12, Le32(0xFFFFFFFFu)},
      {"more blocks than the used bytes hold", 10, Le16(2)},
      {"used bytes beyond the listed blocks", 12, Le32(44)},
      {"fewer blocks than the used bytes hold", 10, Le16(0)},
      {"block size past the used bytes", 32, Le32(21)},
      {"block size past the mapping", 32, Le32(0xFFFFFFF0u)},
      {"name without its zero byte", 16, std::string(16, 'N')},
      {"extension area moves the table onto a count without used bytes", 8, Le16(4) + Le32(0) + Le16(1) + Le32(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh mapping: close, reopen as server, add Blk.
    own.CloseIPC();
    OpenServer();
    ASSERT_TRUE(own.NewShareMem(u"Blk", 20, nullptr));
    const std::string before = Mapped(0, 256);
    // Against that table, used 44 or count 0 disagree with one 40-byte block, count 2 needs more
    // than 40 bytes, size 21 ends at 41 past used 40, and used kMapSize - 15 counted from 16 ends
    // one byte past the mapping.
    std::memcpy(own.GetShareMemForTesting() + c.offset, c.bytes.data(), c.bytes.size());
    const std::string corrupt = Mapped(0, 256);
    logs.Clear();
    // A rejected table empties the block list, so neither the old block nor a new one is usable,
    // and the mapping is left exactly as corrupted.
    own.ReadMemBlock();
    EXPECT_TRUE(own.GetBlockNamesForTesting().empty());
    EXPECT_EQ(own.BeginUpdate(u"Blk"), nullptr);
    EXPECT_FALSE(own.NewShareMem(u"New", 4, nullptr));
    EXPECT_EQ(logs.Texts(), (Strings{"Read memory block, block table does not fit the share memory.",
                                     "NewShareMem, block table does not fit the share memory."}));
    EXPECT_EQ(Mapped(0, 256), corrupt);
    // Mended, the table is read again.
    std::memcpy(own.GetShareMemForTesting(), before.data(), before.size());
    own.ReadMemBlock();
    EXPECT_EQ(own.GetBlockNamesForTesting(), (Strings{"Blk"}));
  }
}

TEST_F(OpenChannelTest, ExtensionAreaIsSkippedByReaders) {
  OpenServer();
  // Extension length 4 at offset 8 moves the count to 14 and the used bytes to 16; the block
  // header then lies at 20 and its data at 40.
  const std::string table = Le16(4) + "ext!" + Le16(1) + Le32(28) + BlockHead("Ext", 8) + "12345678";
  std::memcpy(own.GetShareMemForTesting() + 8, table.data(), table.size());
  own.ReadMemBlock();
  // Share head = 10 + extension length 4 = 14.
  EXPECT_EQ(own.GetShareHead(), own.GetShareMemForTesting() + 14);
  CMemStream* ext = own.BeginUpdate(u"Ext");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ext->GetBuffer()), 8), "12345678");
  EXPECT_EQ(logs.Texts(), (Strings{"读取共享内存信息成功, Name: Ext, Length: 8.", "读取共享内存块信息，内存块: 1."}));
  // A new block goes behind the used bytes of the moved table.
  ASSERT_TRUE(own.NewShareMem(u"Next", 4, nullptr));
  EXPECT_EQ(Mapped(48, 20), BlockHead("Next", 4));
  EXPECT_EQ(Mapped(14, 6), Le16(2) + Le32(52));
}

TEST_F(OpenChannelTest, ReceivedCommandsReachEverySinkUnlessTheChannelHandlesThem) {
  OpenServer();
  RecordingSink second;
  own.AddSink(&second);
  FromPeer(20);
  FromPeer(21, "abc");
  // The command is cut to 16 bits: 0x1000C arrives as 12.
  FromPeer(0x1000C, "e");  // the command's low 16 bits
  // Command 3 is handled by the channel itself and reaches no sink, so each sink records three
  // commands.
  FromPeer(3);
  ASSERT_EQ(sink.received.size(), 3u);
  EXPECT_EQ(sink.received[0].command, 20);
  // A frame of head only is delivered with a null payload, not an empty buffer.
  EXPECT_TRUE(sink.received[0].nullPayload);
  EXPECT_EQ(sink.received[1].command, 21);
  EXPECT_EQ(sink.received[1].payload, "abc");
  EXPECT_EQ(sink.received[2].command, 12);
  EXPECT_EQ(second.received.size(), 3u);
  // The second sink lives on this test's stack and is removed before it goes out of scope.
  own.RemoveSink(&second);
}

TEST_F(OpenChannelTest, FrameShorterThanItsHeadIsRefused) {
  OpenServer();
  // The head needs 8 bytes; 7 bytes and an empty frame are both refused with only an assertion.
  Receive(20, peer.hwnd, "1234567");
  Receive(20, peer.hwnd, "");
  EXPECT_TRUE(sink.received.empty());
  EXPECT_EQ(logs.Assertions(), (Strings{"IPC消息，数据太少。", "IPC消息，数据太少。"}));
  EXPECT_EQ(logs.DebugLines().size(), 2u);  // the assertions' lines only
}

TEST_F(OpenChannelTest, FrameWhoseHeadDoesNotNameItsSenderIsDropped) {
  OpenServer();
  const DWORD pid = GetCurrentProcessId();
  struct Case {
    const char* what;
    HWND sender;
    DWORD headPid;
    HWND headWnd;
  } cases[] = {
      {"head names another window", peer.hwnd, pid, own.GetMsgHwndForTesting()},
      {"no sending window", 0, pid, peer.hwnd},
      {"head names another process", peer.hwnd, pid + 1, peer.hwnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.Clear();
    // A hello (1) and a data command (20) whose head does not match are both dropped and logged;
    // the head must name the sending window and that window's process.
    Receive(1, c.sender, Le32(c.headPid) + Le32(c.headWnd));
    Receive(20, c.sender, Le32(c.headPid) + Le32(c.headWnd) + "x");
    EXPECT_TRUE(sink.received.empty());
    EXPECT_EQ(logs.Texts(), (Strings(2, "IPC message dropped, its head does not name its sender: " +
                                            std::to_string(c.headPid) + " - " + std::to_string(c.headWnd) + ".")));
    // No hello was accepted, so there is no peer and a send fails.
    EXPECT_FALSE(own.SendData(20, "x", 1));  // no hello was taken
    EXPECT_TRUE(own.GetPeersForTesting().empty());
  }
}

TEST_F(OpenChannelTest, HelloAndByeTakeEffectAtTheNextSend) {
  OpenServer();
  const DWORD pid = GetCurrentProcessId();
  // A hello is logged at once, but the peer list changes only at the next send.
  FromPeer(1);
  EXPECT_EQ(logs.Texts(), (Strings{"IPC连接成功: " + std::to_string(pid) + " - " + std::to_string(peer.hwnd) + ". " +
                                   std::to_string(GetCurrentThreadId())}));
  EXPECT_TRUE(own.GetPeersForTesting().empty());
  logs.Clear();
  FromPeer(1);  // again before the send: still one peer, nothing logged
  EXPECT_TRUE(logs.Texts().empty());
  // The send applies the pending hello and reaches the fake window with this channel's own head,
  // pid then window, before the payload.
  EXPECT_TRUE(own.SendData(30, "hi", 2));
  EXPECT_EQ(own.GetPeersForTesting(), (std::vector<CIPCDataChnl::IPCItem>{{pid, peer.hwnd}}));
  const std::string head = Le32(pid) + Le32(own.GetMsgHwndForTesting());
  EXPECT_EQ(peer.received, (Strings{"30:" + head + "hi"}));

  FromPeer(1);  // listed already: nothing
  EXPECT_TRUE(logs.Texts().empty());
  FromPeer(2);
  EXPECT_EQ(own.GetPeersForTesting().size(), 1u);  // the bye waits for the next send
  // The pending bye is applied here and leaves no peer, so the send fails and the fake window gets
  // nothing more.
  EXPECT_FALSE(own.SendData(31, nullptr, 0));
  EXPECT_TRUE(own.GetPeersForTesting().empty());
  // A bye from a process no longer listed only logs.
  FromPeer(2);  // not a peer any more
  EXPECT_EQ(logs.Texts(), (Strings{"IPC关闭: " + std::to_string(pid) + " - " + std::to_string(peer.hwnd) + "."}));
  EXPECT_EQ(peer.received.size(), 1u);
}

TEST_F(OpenChannelTest, ProcessThatReopenedIsReachedOnceAtItsNewWindow) {
  OpenServer();
  FromPeer(1);
  ASSERT_TRUE(own.SendData(30, nullptr, 0));
  // The process says hello from a new window without a bye having reached
  // this side.
  FakePeerWindow reopened;
  const DWORD pid = GetCurrentProcessId();
  // Same process id, new window: the next send replaces the old entry instead of adding one.
  Receive(1, reopened.hwnd, Le32(pid) + Le32(reopened.hwnd));
  EXPECT_TRUE(own.SendData(31, nullptr, 0));
  EXPECT_EQ(own.GetPeersForTesting(), (std::vector<CIPCDataChnl::IPCItem>{{pid, reopened.hwnd}}));
  EXPECT_EQ(reopened.received.size(), 1u);
  EXPECT_EQ(peer.received.size(), 1u);  // the old window is no longer reached

  // Bye and hello again before the next send: listed once, at the window
  // of the hello.
  Receive(2, reopened.hwnd, Le32(pid) + Le32(reopened.hwnd));
  Receive(1, reopened.hwnd, Le32(pid) + Le32(reopened.hwnd));
  EXPECT_TRUE(own.SendData(32, nullptr, 0));
  EXPECT_EQ(own.GetPeersForTesting().size(), 1u);
  EXPECT_EQ(reopened.received.size(), 2u);
}

TEST_F(OpenChannelTest, BlockUpdateNoticeGoesToTheBlockSinkOrRereadsTheTable) {
  OpenServer();
  ASSERT_TRUE(own.NewShareMem(u"Blk", 8, &sink));
  logs.Clear();
  FromPeer(4, "Blk");
  EXPECT_EQ(sink.shares, (Strings{"Blk"}));
  // An empty payload is logged as an empty name; an unknown name makes the table be re-read, which
  // drops the blocks' sinks.
  FromPeer(4);
  FromPeer(4, "Nope");
  // A payload longer than any block name is not copied and takes the same re-read path.
  FromPeer(4, std::string(1 << 20, 'n'));  // longer than any name: not even copied
  const std::string pid = std::to_string(GetCurrentProcessId()), wnd = std::to_string(peer.hwnd);
  const std::string notice = "IPC内存通知: " + pid + " - " + wnd + ", 命令字: 4.";
  EXPECT_EQ(logs.Texts(),
            (Strings{notice, "ShareMsg, 共享名为空。", notice, "ShareMsg, 共享没有找到，重新读取共享信息。",
                     "读取共享内存信息成功, Name: Blk, Length: 8.", "读取共享内存块信息，内存块: 1.", notice,
                     "ShareMsg, 共享没有找到，重新读取共享信息。", "读取共享内存信息成功, Name: Blk, Length: 8.",
                     "读取共享内存块信息，内存块: 1.", notice}));
  // After the re-read the view has no sink.
  FromPeer(4, "Blk");
  // The re-read rebuilt Blk's view without a sink, so this notice is not delivered.
  EXPECT_EQ(sink.shares, (Strings{"Blk"}));
}

TEST_F(OpenChannelTest, DestroyedOpenChannelLeavesNoWindowBehind) {
  HWND wnd = 0;
  {
    // Scoped so that its destructor runs before the checks.
    CIPCDataChnl temporary;
    ASSERT_TRUE(temporary.OpenIPC(TRUE));
    wnd = temporary.GetMsgHwndForTesting();
  }
  // The destructor destroyed the window and released the class, so the fixture's channel can
  // register it again.
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_TRUE(own.OpenIPC(TRUE));  // the class was released too
}

// A block added behind slack that the used bytes claim would be invisible
// to every later read of the table: such a table is refused, and the
// process keeps the blocks it has rather than adding one nobody finds.
TEST_F(OpenChannelTest, TableWhoseUsedBytesExceedItsBlocksTakesNoBlock) {
  OpenServer();
  ASSERT_TRUE(own.NewShareMem(u"Reply", 8, nullptr));
  // Used bytes 128 against one block of 28 bytes: 100 bytes of slack.
  std::memcpy(own.GetShareMemForTesting() + 12, Le32(28 + 100).data(), 4);  // 100 bytes of slack
  // The new block would land behind the slack, where readers never look, so it is refused and the
  // table kept as it was.
  EXPECT_FALSE(own.NewShareMem(u"Late", 4, nullptr));
  EXPECT_EQ(Mapped(10, 6), Le16(1) + Le32(128));
  own.ReadMemBlock();
  // Reading the same table rejects it and lists no block.
  EXPECT_TRUE(own.GetBlockNamesForTesting().empty());
}

TEST_F(OpenChannelTest, ALongTableIsLoggedOnceNotBlockByBlock) {
  OpenServer();
  const uint32_t count = 0xFFFF;
  // A full table of 0xFFFF empty blocks, all named b, handed over by a table-change command.
  std::memcpy(own.GetShareMemForTesting() + 10, (Le16(count) + Le32(count * 20)).data(), 6);
  for (uint32_t i = 0; i < count; ++i) std::memcpy(own.GetShareMemForTesting() + 16 + i * 20, BlockHead("b", 0).data(), 20);
  logs.Clear();
  FromPeer(CIPCDataChnl::kCmdTableChanged);
  const Strings texts = logs.Texts();
  // At most 32 per-block lines are logged, then the count line; 34 records in all.
  ASSERT_EQ(texts.size(), 32u + 2u);
  EXPECT_EQ(texts[0], "读取共享内存信息成功, Name: b, Length: 0.");
  EXPECT_EQ(texts[32], "读取共享内存块信息，内存块: 65535.");
  // Names are kept once each, so 65535 blocks named b give one name.
  EXPECT_EQ(own.GetBlockNamesForTesting(), (Strings{"b"}));
}

// Another process of the user cuts the shared object down: the channel
// gives its mapping up on its next read instead of dying of SIGBUS.
TEST_F(OpenChannelTest, AShrunkSharedObjectIsGivenUpInsteadOfRead) {
  OpenServer();
  ASSERT_TRUE(own.NewShareMem(u"Blk", 8, nullptr));
  // The shared object's name is built from user, namespace and a fixed base name; opening it
  // directly lets the test truncate it beneath the channel.
  const std::string object = vornic_ipc_test::ipc::SharedMemoryName(geteuid(), nameSpace(), "RozedEVUShareMemV01");
  int fd = shm_open(object.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0) << object;
  ASSERT_EQ(ftruncate(fd, 0), 0);
  close(fd);
  logs.Clear();
  // The next table read finds the object cut to 0 bytes and gives up the mapping and its blocks
  // instead of touching pages that would raise SIGBUS.
  FromPeer(CIPCDataChnl::kCmdTableChanged);
  EXPECT_TRUE(own.GetBlockNamesForTesting().empty());
  EXPECT_EQ(own.GetShareMemForTesting(), nullptr);
  EXPECT_EQ(own.BeginUpdate(u"Blk"), nullptr);
  EXPECT_FALSE(own.NewShareMem(u"New", 4, nullptr));
  const Strings texts = logs.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "Share memory was cut to 0 bytes by another process, it is closed.");
}

}  // namespace
