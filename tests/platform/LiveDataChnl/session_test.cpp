// The session block handed to SetSessionInfo: what the library keeps of it,
// and that none of it reaches the log.
#include <gtest/gtest.h>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "livedatachnl/Session.h"
#include "support/base_log_capture.h"

extern "C" {
int32_t SetSessionInfo(const DataChnl::DataChnlSessionInfo* info, int32_t flag);
void FreeAllManager();
}

namespace {

IUzoBuffer* Buffer(const std::string& bytes) {
  IUzoBuffer* b = Util::Data::CreateUzoBuffer();
  b->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return b;
}

TEST(SessionInfo, KeptAsCopiesAndNeverLoggedUntilFreeAllManager) {
  FreeAllManager();
  livedatachnl::SessionSnapshot s;
  EXPECT_FALSE(LiveDataChnl_GetSessionForTesting(&s));

  vornic_test::BaseLogCapture log;
  DataChnl::DataChnlSessionInfo info;
  info.userIdLow = 0x89ABCDEF;
  info.userIdHigh = 0x01234567;
  info.ticketA = Buffer(std::string("TICKET-A-\0-SECRET", 17));
  info.ticketB = Buffer("TICKET-B-SECRET");
  info.ssoResult = 0x1000B01;
  info.ssoState = 1;
  info.machineTag = 9999;
  info.machineCode = "0123456789abcdef0123456789abcdef";
  info.userTag16 = 40;
  info.userTag32 = 10014;
  info.userValue = 7;
  info.gameId = 1001;
  EXPECT_EQ(SetSessionInfo(&info, -1), 1);
  // The block is the caller's: its buffers may go right after the call.
  info.ticketA->Release();
  info.ticketB->Release();

  ASSERT_TRUE(LiveDataChnl_GetSessionForTesting(&s));
  EXPECT_EQ(s.calls, 1u);
  EXPECT_EQ(s.flag, -1);
  EXPECT_EQ(s.userId, 0x0123456789ABCDEFull);
  EXPECT_EQ(s.ticketA, std::string("TICKET-A-\0-SECRET", 17));
  EXPECT_EQ(s.ticketB, "TICKET-B-SECRET");
  EXPECT_EQ(s.ssoResult, 0x1000B01u);
  EXPECT_EQ(s.ssoState, 1u);
  EXPECT_EQ(s.machineTag, 9999);
  EXPECT_EQ(s.machineCode, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(s.userTag16, 40);
  EXPECT_EQ(s.userTag32, 10014u);
  EXPECT_EQ(s.userValue, 7u);
  EXPECT_EQ(s.gameId, 1001u);
  EXPECT_FALSE(log.Contains("SECRET"));

  DataChnl::DataChnlSessionInfo empty;
  EXPECT_EQ(SetSessionInfo(&empty, -1), 1);
  ASSERT_TRUE(LiveDataChnl_GetSessionForTesting(&s));
  EXPECT_EQ(s.calls, 2u);
  EXPECT_TRUE(s.ticketA.empty()) << "a new block replaces the old one whole";

  FreeAllManager();
  EXPECT_FALSE(LiveDataChnl_GetSessionForTesting(&s));
}

}  // namespace
