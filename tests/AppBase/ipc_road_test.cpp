// The inter-process channel between real processes: this test process and
// one or two appbase_ipc_peer processes, each in the test's own namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/IPCDataChnl.h"
#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "ipc_test_util.h"

namespace {

using vornic_test::HexField;
using vornic_ipc_test::Le32;
using vornic_ipc_test::Peer;
using vornic_ipc_test::Pump;
using vornic_ipc_test::Strings;
using Peers = std::vector<CIPCDataChnl::IPCItem>;

std::string Num(unsigned long v) { return std::to_string(v); }

// The number of bytes in [offset, offset + n) of the mapping that are not zero.
size_t NonZero(const BYTE* view, size_t offset, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += view[offset + i] != 0;
  return count;
}

bool StartsOne(const Strings& texts, const std::string& prefix) {
  for (const std::string& t : texts) {
    if (t.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool Contains(const Strings& texts, const std::string& text) {
  for (const std::string& t : texts) {
    if (t == text) return true;
  }
  return false;
}

struct RecordingSink : IIPCDataSink, IShareMemSink {
  void OnIPCRecv(WORD command, const void* data, DWORD length) override {
    received.push_back(Num(command) + ":" +
                       (data != nullptr ? HexField(std::string(static_cast<const char*>(data), length)) : "-"));
  }
  void OnShareMsg(const char16_t* name) override { shares.push_back(win32::ToUtf8(name)); }
  Strings received, shares;
};

class IPCRoadTest : public vornic_ipc_test::IPCTest {
 protected:
  void SetUp() override {
    IPCTest::SetUp();
    chnl->AddSink(&sink);
  }
  void TearDown() override {
    IPCTest::TearDown();
    chnl->RemoveSink(&sink);
  }

  // This process as the server, its hello-less peer list empty.
  void OpenServer() {
    ASSERT_TRUE(chnl->OpenIPC(TRUE));
    ASSERT_TRUE(chnl->IsServerForTesting());
  }
  std::string Head(DWORD pid, HWND wnd) { return HexField(Le32(pid) + Le32(wnd)); }

  RecordingSink sink;
};

TEST_F(IPCRoadTest, ClientsSayHelloToTheServerWhichTakesThemOnAtItsNextSend) {
  OpenServer();
  const DWORD me = GetCurrentProcessId();
  const HWND wnd = chnl->GetMsgHwndForTesting();
  Peer one, two;
  const Peer::Opened a = one.Open(0);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.server, 0);
  EXPECT_EQ(one.Ask("peers"), Num(me) + ":" + Num(wnd));
  // Followed by the client's thread id.
  EXPECT_TRUE(StartsOne(one.Logs(), "[多线程]IPC连接成功, ProcID: " + Num(me) + ", HWND: " + Num(wnd) + ". "));
  const Peer::Opened b = two.Open(0);
  ASSERT_EQ(b.server, 0);
  EXPECT_TRUE(chnl->GetPeersForTesting().empty());  // the hellos are queued

  EXPECT_TRUE(chnl->SendData(40, "ab", 2));
  EXPECT_EQ(chnl->GetPeersForTesting(), (Peers{{a.pid, a.hwnd}, {b.pid, b.hwnd}}));
  EXPECT_EQ(one.Ask("recv"), "40:6162");
  EXPECT_EQ(two.Ask("recv"), "40:6162");

  // A client's send reaches the server only.
  EXPECT_EQ(two.Ask("send 41 -"), "1");
  EXPECT_EQ(sink.received, (Strings{"41:-"}));
  EXPECT_EQ(one.Ask("recv"), "-");

  // A bye, too, takes effect at the next send.
  one.Ask("close");
  EXPECT_EQ(chnl->GetPeersForTesting().size(), 2u);
  EXPECT_TRUE(chnl->SendData(42, nullptr, 0));
  EXPECT_EQ(chnl->GetPeersForTesting(), (Peers{{b.pid, b.hwnd}}));
  two.Ask("close");
  EXPECT_FALSE(chnl->SendData(43, nullptr, 0));
  EXPECT_TRUE(chnl->GetPeersForTesting().empty());

  // Reopened, the client is back after one hello, and reached once.
  const Peer::Opened again = one.Open(0);
  EXPECT_EQ(again.server, 0);
  EXPECT_EQ(one.Ask("send 44 -"), "1");
  EXPECT_TRUE(chnl->SendData(45, nullptr, 0));
  EXPECT_EQ(chnl->GetPeersForTesting(), (Peers{{a.pid, again.hwnd}}));
  EXPECT_EQ(one.Ask("recv"), "45:-");
  EXPECT_EQ(two.Ask("recv"), "42:-");
}

TEST_F(IPCRoadTest, BlocksAreSharedAndTheirUpdatesAnnounced) {
  OpenServer();
  ASSERT_TRUE(chnl->NewShareMem(u"Srv", 16, &sink));
  Peer one, two;
  ASSERT_EQ(one.Open(0).server, 0);
  ASSERT_EQ(two.Open(0).server, 0);
  EXPECT_EQ(one.Ask("blocks"), "Srv:16");
  ASSERT_TRUE(chnl->SendData(50, nullptr, 0));  // takes the clients on

  // A client's block: its bytes in the table, announced to the server only.
  EXPECT_EQ(one.Ask("newmem Cli 64 1"), "1");
  EXPECT_EQ(TableBytes(10, 6), std::string("\x02\x00", 2) + Le32(36 + 84));
  EXPECT_EQ(TableBytes(52, 20), std::string("Cli") + std::string(13, '\0') + Le32(64));
  EXPECT_EQ(chnl->GetBlockNamesForTesting(), (Strings{"Cli", "Srv"}));
  EXPECT_EQ(two.Ask("blocks"), "Srv:16");

  // A client writes its block and asks to notify: the server, whose views
  // lost their sinks when it re-read the table, re-reads it again.
  EXPECT_EQ(one.Ask("write Cli 0a0b0c 1"), "1");
  CMemStream* cli = chnl->BeginUpdate(u"Cli");
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cli->GetBuffer()), 4), std::string("\x0a\x0b\x0c\x00", 4));
  chnl->EndUpdate(u"Cli", FALSE);
  EXPECT_TRUE(Contains(logs.Texts(), "ShareMsg, 共享没有找到，重新读取共享信息。"));

  // The server writes it on and notifies: the other client, which does not
  // know the block yet, re-reads the table and finds it.
  cli = chnl->BeginUpdate(u"Cli");
  cli->Seek(0, 0);
  cli->WriteBytes("\x01\x02", 2);
  chnl->EndUpdate(u"Cli", TRUE);
  EXPECT_EQ(two.Ask("blocks"), "Cli:64,Srv:16");
  EXPECT_EQ(two.Ask("read Cli 4"), "01020c00");
  EXPECT_TRUE(Contains(two.Logs(), "ShareMsg, 共享没有找到，重新读取共享信息。"));
  // The first client's sink hears of its block.
  EXPECT_EQ(one.Ask("shares"), "Cli");

  // A client's update of a block with a sink here reaches that sink.
  ASSERT_TRUE(chnl->NewShareMem(u"Srv", 16, &sink));
  EXPECT_EQ(two.Ask("write Srv ff 1"), "1");
  EXPECT_EQ(sink.shares, (Strings{"Srv"}));
  EXPECT_EQ(static_cast<unsigned char>(chnl->BeginUpdate(u"Srv")->GetBuffer()[0]), 0xFF);
}

TEST_F(IPCRoadTest, ClientWhoseServerVanishedReconnectsOnTheTimerTick) {
  Win32SetClockForTesting(TRUE, 5000);
  Peer first;
  const Peer::Opened s1 = first.Open(1);
  ASSERT_EQ(s1.server, 1);
  ASSERT_TRUE(chnl->OpenIPC(FALSE));
  ASSERT_FALSE(chnl->IsServerForTesting());
  EXPECT_EQ(chnl->GetPeersForTesting(), (Peers{{s1.pid, s1.hwnd}}));

  first.Kill();
  EXPECT_FALSE(chnl->SendData(60, nullptr, 0));  // the server is erased
  EXPECT_TRUE(chnl->GetPeersForTesting().empty());
  EXPECT_FALSE(chnl->SendData(61, nullptr, 0));  // no peers, no attempt

  Peer second;
  const Peer::Opened s2 = second.Open(1);
  EXPECT_EQ(s2.server, 1);  // the recorded server is gone
  EXPECT_EQ(TableBytes(0, 8), Le32(s2.pid) + Le32(s2.hwnd));
  Win32AdvanceClockForTesting(999);
  Pump();
  EXPECT_EQ(second.Ask("send 62 -"), "0");  // no hello yet
  Win32AdvanceClockForTesting(1);
  Pump();
  EXPECT_EQ(chnl->GetPeersForTesting(), (Peers{{s2.pid, s2.hwnd}}));
  EXPECT_EQ(second.Ask("send 63 -"), "1");
  EXPECT_EQ(sink.received, (Strings{"63:-"}));
}

// An event of a type marked for other processes, posted in one process, is
// handled in the other, both ways.
TEST_F(IPCRoadTest, EventPostedInOneProcessIsHandledInTheOther) {
  struct Handler : IMsgHandler {
    void OnMessage(TMSGBASE* msg) override {
      auto* e = static_cast<IEnterRoomControl_OnEnterRoomResult*>(msg);
      seen.push_back(Num(e->bSuccess) + ":" + Num(e->dwRoomID));
    }
    Strings seen;
  } handler;
  handler.AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
  Peer other;
  ASSERT_EQ(other.Open(1).server, 1);
  other.Ask("centers");
  ASSERT_TRUE(chnl->OpenIPC(FALSE));

  other.Ask("post 1 777");
  EXPECT_EQ(handler.seen, (Strings{"1:777"}));
  EXPECT_EQ(other.Ask("events"), "1:777");  // delivered there too, locally
  EXPECT_TRUE(Contains(other.Logs(), "发送IPC消息成功: IEnterRoomControl_OnEnterRoomResult - 8。"));

  auto* event = new IEnterRoomControl_OnEnterRoomResult;
  event->bSuccess = 0;
  event->dwRoomID = 42;
  GetMsgCenter()->PostMessageW(event);
  Pump();
  EXPECT_EQ(handler.seen, (Strings{"1:777", "0:42"}));
  EXPECT_EQ(other.Ask("events"), "0:42");
  // The frame went as command 12 and reached the channel's other sinks too.
  EXPECT_EQ(other.Ask("recv"),
            "12:0023" + HexField("IEnterRoomControl_OnEnterRoomResult") + "00000008" + "00000000" + "0000002a");
}

TEST_F(IPCRoadTest, ServiceRequestedInOneProcessIsServedInTheOther) {
  Peer provider;
  ASSERT_EQ(provider.Open(1).server, 1);
  provider.Ask("centers");  // its service center creates the reply block
  ASSERT_TRUE(chnl->OpenIPC(FALSE));
  ASSERT_EQ(chnl->GetBlockNamesForTesting(), (Strings{"IPCMVCSvrShare"}));
  CSvrCenter* center = GetSvrCenter();
  logs.Clear();

  IVideoShareDPCtrl_ShareSvr req;
  req.nValue1 = 14;
  BOOL taken = TRUE;
  EXPECT_TRUE(center->ReqService(&req, &taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(req.nValue2, 42u);
  EXPECT_EQ(provider.Ask("served"), "1");
  EXPECT_TRUE(Contains(logs.Texts(), "IPC服务[IVideoShareDPCtrl_ShareSvr]请求完成，结果返回成功。"));
  EXPECT_TRUE(Contains(logs.Texts(), "请求远程服务成功: IVideoShareDPCtrl_ShareSvr."));
  // The block holds the table entry, and its data is all zero again.
  EXPECT_EQ(TableBytes(16, 20), std::string("IPCMVCSvrShare\0\0", 16) + Le32(0x100000));
  EXPECT_EQ(NonZero(chnl->GetShareMemForTesting(), 36, 0x100000), 0u);

  // The other way: the server asks, this process serves.
  struct Tenfold : ISvrHandler {
    void OnReqService(TSVRBASE* r) override {
      auto* s = static_cast<IVideoShareDPCtrl_ShareSvr*>(r);
      s->nValue2 = s->nValue1 * 10;
    }
  } local;
  local.RegService(IVideoShareDPCtrl_ShareSvr::GetMsgType());
  provider.Ask("unserve");
  EXPECT_EQ(provider.Ask("request 5"), "1 50");
  EXPECT_EQ(provider.Ask("served"), "1");
  EXPECT_EQ(NonZero(chnl->GetShareMemForTesting(), 36, 0x100000), 0u);
  local.UnRegService();
}

TEST_F(IPCRoadTest, ShortFrameFromAPeerIsRefused) {
  OpenServer();
  Peer one;
  const Peer::Opened a = one.Open(0);
  ASSERT_EQ(a.server, 0);
  logs.Clear();
  EXPECT_EQ(one.Ask("raw " + Num(chnl->GetMsgHwndForTesting()) + " 20 " + Num(a.hwnd) + " 0102030405"), "1 0");
  EXPECT_EQ(one.Ask("raw " + Num(chnl->GetMsgHwndForTesting()) + " 20 " + Num(a.hwnd) + " -"), "1 0");
  EXPECT_TRUE(sink.received.empty());
  EXPECT_EQ(logs.Assertions(), (Strings{"IPC消息，数据太少。", "IPC消息，数据太少。"}));
}

TEST_F(IPCRoadTest, OversizedFramesAreRefusedBeforeTheyCostAnything) {
  OpenServer();
  Peer one;
  const Peer::Opened a = one.Open(0);
  ASSERT_TRUE(chnl->SendData(70, nullptr, 0));
  one.Ask("recv");
  const std::string me = Num(chnl->GetMsgHwndForTesting());
  // Larger than a window message may be: refused by the sending side.
  EXPECT_EQ(one.Ask("rawfill " + me + " 20 " + Num(a.pid) + " " + Num(a.hwnd) + " " + Num(8u << 20)),
            "0 " + Num(ERROR_INVALID_PARAMETER));
  // A block notice longer than any block name: the name is never copied.
  logs.Clear();
  EXPECT_EQ(one.Ask("rawfill " + me + " 4 " + Num(a.pid) + " " + Num(a.hwnd) + " " + Num(1u << 20)), "1 0");
  EXPECT_EQ(logs.Texts().front(), "ShareMsg, 共享没有找到，重新读取共享信息。");
  EXPECT_TRUE(sink.received.empty());
  // This side refuses to send one, too.
  logs.Clear();
  std::vector<char> big((8u << 20) - 7, 'b');
  EXPECT_FALSE(chnl->SendData(71, big.data(), static_cast<DWORD>(big.size())));
  EXPECT_EQ(logs.Texts(), (Strings{"SendData, data too large: 8388601."}));
  EXPECT_EQ(one.Ask("recv"), "-");
  // The largest frame passes both limits and arrives whole: the channel's
  // 500 ms and the peer's limit for a request to arrive are on the virtual
  // clocks of both processes, which stand, so no refusal and no time-out.
  one.Ask("virtual");
  logs.Clear();
  std::vector<char> largest((8u << 20) - 8, 'b');
  EXPECT_TRUE(chnl->SendData(72, largest.data(), static_cast<DWORD>(largest.size())));
  EXPECT_EQ(logs.Texts(), Strings{});
  EXPECT_EQ(one.Ask("recv"), "72:#8388600");
  // The same largest frame from the peer, whose send waits (kPeerWait) for
  // as long as a loaded machine may need, and less than this test waits for
  // any answer: the receiving side takes it whole.
  EXPECT_EQ(one.Ask("rawfill " + me + " 73 " + Num(a.pid) + " " + Num(a.hwnd) + " " + Num((8u << 20) - 8)), "1 0");
  ASSERT_EQ(sink.received.size(), 1u);
  EXPECT_EQ(sink.received[0].substr(0, 3), "73:");
  EXPECT_EQ(sink.received[0].size(), 3 + 2 * ((8u << 20) - 8));
}

TEST_F(IPCRoadTest, PeerCannotSpeakForAnotherProcess) {
  OpenServer();
  Peer one, two;
  const Peer::Opened a = one.Open(0);
  const Peer::Opened b = two.Open(0);
  ASSERT_TRUE(chnl->SendData(80, nullptr, 0));
  ASSERT_EQ(chnl->GetPeersForTesting(), (Peers{{a.pid, a.hwnd}, {b.pid, b.hwnd}}));
  const std::string me = Num(chnl->GetMsgHwndForTesting());
  logs.Clear();
  // A bye in the other client's name, from the first client's window: the
  // head does not name the sender.
  EXPECT_EQ(one.Ask("rawfill " + me + " 2 " + Num(b.pid) + " " + Num(b.hwnd) + " 0"), "1 0");
  EXPECT_EQ(logs.Texts(), (Strings{"IPC message dropped, its head does not name its sender: " + Num(b.pid) + " - " +
                                   Num(b.hwnd) + "."}));
  // Claiming the other client's window as the sender: refused below the
  // channel, the frame never arrives.
  EXPECT_EQ(one.Ask("raw " + me + " 2 " + Num(b.hwnd) + " " + Head(b.pid, b.hwnd)),
            "0 " + Num(ERROR_INVALID_WINDOW_HANDLE));
  // An event frame in another process's name does not reach the sinks.
  EXPECT_EQ(one.Ask("rawfill " + me + " 20 " + Num(b.pid) + " " + Num(b.hwnd) + " 3"), "1 0");
  EXPECT_TRUE(sink.received.empty());
  // The other client is still a peer.
  EXPECT_TRUE(chnl->SendData(81, nullptr, 0));
  EXPECT_EQ(chnl->GetPeersForTesting().size(), 2u);
  EXPECT_EQ(two.Ask("recv"), "80:-,81:-");
}

TEST_F(IPCRoadTest, PeerListedTwiceIsReachedOnce) {
  OpenServer();
  Peer one;
  const Peer::Opened a = one.Open(0);
  const std::string me = Num(chnl->GetMsgHwndForTesting());
  // Two more hellos before the server's next send, one after.
  EXPECT_EQ(one.Ask("send 1 -"), "1");
  EXPECT_EQ(one.Ask("send 1 -"), "1");
  EXPECT_TRUE(chnl->SendData(90, nullptr, 0));
  EXPECT_EQ(one.Ask("send 1 -"), "1");
  EXPECT_TRUE(chnl->SendData(91, nullptr, 0));
  EXPECT_EQ(chnl->GetPeersForTesting(), (Peers{{a.pid, a.hwnd}}));
  EXPECT_EQ(one.Ask("recv"), "90:-,91:-");
}

TEST_F(IPCRoadTest, CorruptBlockTableFromAnotherProcessIsNotUsed) {
  OpenServer();
  ASSERT_TRUE(chnl->NewShareMem(u"Blk", 32, nullptr));
  Peer one;
  ASSERT_EQ(one.Open(0).server, 0);
  ASSERT_EQ(one.Ask("blocks"), "Blk:32");
  ASSERT_TRUE(chnl->SendData(100, nullptr, 0));
  BYTE* view = chnl->GetShareMemForTesting();
  const std::string good = TableBytes(0, 64);
  // The count claims more blocks than the used bytes hold; the size of the
  // one block reaches past the mapping.
  std::memcpy(view + 10, "\xff\xff", 2);
  std::memcpy(view + 32, "\xf0\xff\xff\xff", 4);
  one.Ask("logs");
  EXPECT_TRUE(chnl->SendData(3, nullptr, 0));  // the table changed
  EXPECT_EQ(one.Ask("blocks"), "-");
  EXPECT_EQ(one.Ask("newmem Two 8 0"), "0");
  const Strings texts = one.Logs();
  EXPECT_TRUE(Contains(texts, "Read memory block, block table does not fit the share memory."));
  EXPECT_TRUE(Contains(texts, "NewShareMem, block table does not fit the share memory."));
  EXPECT_EQ(TableBytes(36, 64), std::string(64, '\0'));  // nothing was added
  std::memcpy(view, good.data(), good.size());
  EXPECT_TRUE(chnl->SendData(3, nullptr, 0));
  EXPECT_EQ(one.Ask("blocks"), "Blk:32");
}

// Only processes of this user reach the channel: another user's process
// sees neither the shared memory nor the windows, and cannot open them by
// their real names.
TEST_F(IPCRoadTest, AnotherUsersProcessCannotReachTheChannel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  constexpr uid_t kNobody = 65534;
  // The other user's own folder, made by its process unless it was there.
  const std::string strangersFolder = vornic_ipc_test::ipc::UserDirectory(kNobody, nullptr);
  const bool strangerHadAFolder = access(strangersFolder.c_str(), F_OK) == 0;
  OpenServer();
  const HWND me = chnl->GetMsgHwndForTesting();
  {
    Peer stranger(kNobody);
    const Peer::Opened o = stranger.Open(0);
    EXPECT_EQ(o.result, 0);  // no mapping of its own user exists
    EXPECT_TRUE(Contains(stranger.Logs(), "创建共享内存失败."));
    const std::string shm = vornic_ipc_test::ipc::SharedMemoryName(geteuid(), nameSpace(), "RozedEVUShareMemV01");
    EXPECT_EQ(stranger.Ask("shmopen " + shm), Num(EACCES));
    EXPECT_EQ(stranger.Ask("connect " + vornic_ipc_test::ipc::SocketPath(Directory(geteuid()), me)), Num(EACCES));
    EXPECT_EQ(stranger.Ask("raw " + Num(me) + " 1 0 " + Head(o.pid, o.hwnd)).substr(0, 2), "0 ");
    stranger.Ask("close");
    // Opened with create, it is the server of its own user's channel only.
    EXPECT_EQ(stranger.Open(1).server, 1);
    EXPECT_EQ(TableBytes(0, 8), Le32(GetCurrentProcessId()) + Le32(me));
  }
  EXPECT_FALSE(chnl->SendData(110, nullptr, 0));
  EXPECT_TRUE(chnl->GetPeersForTesting().empty());
  std::error_code ignored;
  std::filesystem::remove_all(Directory(kNobody), ignored);
  if (!strangerHadAFolder) rmdir(strangersFolder.c_str());
}

}  // namespace
