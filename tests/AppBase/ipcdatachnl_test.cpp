#include "AppBase/IPCDataChnl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "support/center_test_util.h"
#include "support/log_capture.h"

namespace {

using Strings = std::vector<std::string>;

struct NullSink : IIPCDataSink {
  void OnIPCRecv(WORD, const void*, DWORD) override {}
};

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
  chnl.AddSink(&a);
  chnl.AddSink(nullptr);
  EXPECT_EQ(chnl.GetSinks(), (std::vector<IIPCDataSink*>{&a, &b}));
  chnl.RemoveSink(&a);
  EXPECT_EQ(chnl.GetSinks(), (std::vector<IIPCDataSink*>{&b}));
}

TEST_F(ClosedChannelTest, NeverOpenedChannelSendsNothingAndHasNoBlocks) {
  CIPCDataChnl chnl;
  const std::string tid = std::to_string(GetCurrentThreadId());
  EXPECT_FALSE(chnl.SendData(12, "x", 1));
  EXPECT_FALSE(chnl.NewShareMem(u"IPCMVCSvrShare", 0x100000, nullptr));
  EXPECT_FALSE(chnl.NewShareMem(nullptr, 16, nullptr));
  EXPECT_EQ(chnl.BeginUpdate(u"IPCMVCSvrShare"), nullptr);
  EXPECT_EQ(chnl.BeginUpdate(nullptr), nullptr);
  chnl.EndUpdate(u"IPCMVCSvrShare", FALSE);
  chnl.EndUpdate(u"IPCMVCSvrShare", TRUE);  // tries to announce the block
  EXPECT_EQ(logs.Texts(), (Strings{"NewShareMem, 共享内存还没有创建。"}));
  EXPECT_EQ(logs.Assertions(), (Strings{"Share name is NULL.", "无效的数据块名！"}));
  EXPECT_EQ(logs.Functions(), (Strings{"CIPCDataChnl::NewShareMem", "CIPCDataChnl::NewShareMem",
                                       "CIPCDataChnl::BeginUpdate"}));
  const Strings lines = logs.DebugLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "多线程 CIPCDataChnl::SendData CmdID(12) m_hMsgWnd(0) (0) " + tid);
  EXPECT_EQ(lines.back(), "多线程 CIPCDataChnl::SendData CmdID(4) m_hMsgWnd(0) (0) " + tid);
}

// The centers on the process's own channel, which nothing has opened:
// everything stays inside the process.
TEST_F(ClosedChannelTest, CentersWorkLocallyOnANeverOpenedChannel) {
  ASSERT_NE(GetMsgWnd()->GetHwnd(), 0u);
  CSvrCenter* svr = GetSvrCenter();
  EXPECT_EQ(logs.Texts(), (Strings{"NewShareMem, 共享内存还没有创建。"}));
  GetMsgCenter();
  const auto& sinks = static_cast<CIPCDataChnl*>(GetIPCDataChnl())->GetSinks();
  EXPECT_EQ(sinks, (std::vector<IIPCDataSink*>{svr, GetMsgCenter()}));

  logs.Clear();
  GetMsgCenter()->PostMessageW(new IGameRecord_OnStartCamera);
  vornic_test::Pump();
  IGameRecord_SupportGameLive req;
  EXPECT_FALSE(svr->ReqService(&req));
  EXPECT_EQ(logs.Texts(), (Strings{"发送IPC消息失败: IGameRecord_OnStartCamera。",
                                   "发送IPC消息失败: IGameRecord_SupportGameLive。",
                                   "服务请求失败：IGameRecord_SupportGameLive."}));
}

}  // namespace
