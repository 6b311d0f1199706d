/*
 * Tests the data-channel utility object. It loads the channel library from the folder of the
 * library's own module, fetches the room and proxy channels from their exports, sends a session
 * block built from the base-info store, and unloads; static switches open and close each channel.
 * The fixture points g_hModule at a module in a chosen test folder and reads the fake library's
 * recorded state through its FakeDataChnl_State export. Log capture records the lines and
 * assertions of each step. The cases cover failed loads, missing exports kept until
 * UnLoadDataChnl, incomplete sessions, tickets kept out of the log, and closed channels refused
 * before loading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BaseInfo/BaseInfo.h"
#include "Util/PathUtil.h"
#include "Util/UtilDataChnl.h"
#include "fake_datachnl.h"
#include "support/base_log_capture.h"
#include "win32/win32.h"

namespace {

using vornic_test::BaseLogCapture;
using Strings = std::vector<std::string>;

// Two distinct tickets, so the block's copies can be matched to each one.
const std::string kTicketA = "ticket-A-secret-bytes";
const std::string kTicketB = "ticket-B-secret-bytes";
// High word 1 and low word 2, as the session block's userIdHigh and userIdLow show.
constexpr uint64_t kUserId = 0x0000000100000002ULL;

std::string FolderPath(const std::string& name) { return std::string(FAKE_DATACHNL_ROOT) + "/" + name; }

void SetTickets(int code, const std::string& a, const std::string& b) {
  // Sizes go as int beside raw byte pointers; empty tickets make the session incomplete, as a
  // later test relies on.
  GetBaseInfo()->UpdateSSOTicket(code, static_cast<int>(a.size()), reinterpret_cast<const uint8_t*>(a.data()),
                                 static_cast<int>(b.size()), reinterpret_cast<const uint8_t*>(b.data()));
}

void SetCompleteSession() {
  SetTickets(SSOTicketInfo::kCodeSucceeded, kTicketA, kTicketB);
  // The 77 and 5 come back in the session block as gameId and userValue.
  GetBaseInfo()->SetUserInfo(kUserId, 77, 5, u"hero");
}

size_t CountOf(const Strings& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// Every case starts with no utility object, all channels open, a complete
// session in the store, and a folder of its choice as the library's folder.
class DataChnlUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    // Channels are reopened and g_hModule is cleared before the anchor is freed, so later tests
    // see neither a closed channel nor a handle to an unloaded module.
    CDataChnlUtil::FreeUtil();
    CDataChnlUtil::OpenChnl(CHNL_ALL);
    g_hModule = nullptr;
    if (anchor_ != nullptr) FreeLibrary(anchor_);
  }

  // Also called by each table row, so every row starts without a utility object and with the
  // complete session.
  void Reset() {
    CDataChnlUtil::FreeUtil();
    CDataChnlUtil::OpenChnl(CHNL_ALL);
    SetCompleteSession();
  }

  // Makes the folder the library's folder by taking a module in it as the
  // library's own module; state() then reads the fake library there.
  void UseFolder(const std::string& name) {
    if (anchor_ != nullptr) FreeLibrary(anchor_);
    // The missing folder holds only the anchor module, so there is no fake library and no state;
    // the other folders anchor on the fake library itself.
    std::string file = FolderPath(name) + (name == "missing" ? "/libAnchor.so" : "/libLiveDataChnl.so");
    anchor_ = LoadLibraryW(win32::FromUtf8(file.c_str()).c_str());
    ASSERT_NE(anchor_, nullptr) << file;
    g_hModule = anchor_;
    auto get = reinterpret_cast<PFN_FakeDataChnlState>(GetProcAddress(anchor_, "FakeDataChnl_State"));
    // Stays null when the anchor has no FakeDataChnl_State export.
    state_ = get != nullptr ? get() : nullptr;
  }
  std::string PathLine(const std::string& name) {
    return "DataChnl路径: " + FolderPath(name) + "/libLiveDataChnl.so.";  // the file actually loaded
  }
  FakeDataChnlState* state() { return state_; }
  // The same object is returned until FreeUtil, as a later test checks.
  CDataChnlUtil* util() { return CDataChnlUtil::GetUtil(); }

 private:
  HMODULE anchor_ = nullptr;
  FakeDataChnlState* state_ = nullptr;
};

TEST_F(DataChnlUtilTest, FirstRequestLoadsFromTheLibraryFolderOrReportsWhyNot) {
  struct Case {
    const char* folder;
    bool channel;
    Strings lines;  // after the path line
  };
  // Only the full folder yields a room channel: missing has no library, while no_session and
  // no_room each lack one export; every row logs the path line first.
  const Case cases[] = {
      {"full", true, {}},
      {"missing", false, {"获取房间通道失败。"}},
      {"no_session", false, {"获取房间通道失败。"}},
      {"no_room", false, {"获取房间通道失败。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Reset();
    UseFolder(c.folder);
    BaseLogCapture log;
    DataChnl::IDataChnl* room = util()->GetRoomDataChnl();
    if (c.channel) {
      ASSERT_NE(state(), nullptr);
      EXPECT_EQ(room, state()->room);
      // Both arguments the fake recorded for the channel call are 1.
      EXPECT_EQ(state()->lastChnlArgs[0], 1u);
      EXPECT_EQ(state()->lastChnlArgs[1], 1u);
    } else {
      EXPECT_EQ(room, nullptr);
    }
    Strings expected{PathLine(c.folder)};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(log.Texts(), expected);
  }
}

TEST_F(DataChnlUtilTest, ProxyChannelComesFromItsOwnExport) {
  UseFolder("full");
  EXPECT_EQ(util()->GetProxyDataChnl(), state()->proxy);
  // A proxy request calls only the proxy export, never the room one.
  EXPECT_EQ(state()->proxyCalls, 1);
  EXPECT_EQ(state()->roomCalls, 0);
}

TEST_F(DataChnlUtilTest, MissingLibraryIsReportedForTheProxyChannelToo) {
  UseFolder("missing");
  BaseLogCapture log;
  EXPECT_EQ(util()->GetProxyDataChnl(), nullptr);
  EXPECT_EQ(log.Texts(), (Strings{PathLine("missing"), "获取代理通道失败。"}));
}

TEST_F(DataChnlUtilTest, MissingExportKeepsTheModuleAndIsRetriedOnlyAfterUnloading) {
  UseFolder("no_room");
  BaseLogCapture log;
  EXPECT_EQ(util()->GetRoomDataChnl(), nullptr);
  EXPECT_EQ(util()->GetProxyDataChnl(), nullptr);
  // Only one path line for both requests: the module stays loaded after the missing export.
  EXPECT_EQ(CountOf(log.Texts(), PathLine("no_room")), 1u) << "the loaded module is not loaded again";
  // Unloading drops the module, so the next request loads it and logs the path again.
  util()->UnLoadDataChnl();
  EXPECT_EQ(util()->GetRoomDataChnl(), nullptr);
  EXPECT_EQ(CountOf(log.Texts(), PathLine("no_room")), 2u);
}

TEST_F(DataChnlUtilTest, WithoutTheSessionExportLaterRequestsGetChannelsUnsent) {
  UseFolder("no_session");
  // The loading request fails without the session export; the next one returns the room channel
  // from the loaded module without a session being sent.
  EXPECT_EQ(util()->GetRoomDataChnl(), nullptr);
  EXPECT_EQ(util()->GetRoomDataChnl(), state()->room);
  EXPECT_EQ(util()->LoadDataChnl(), 1) << "room and proxy entries are known";
}

TEST_F(DataChnlUtilTest, SessionBlockCarriesTheStoreAndTheFixedValues) {
  struct Case {
    int code;
    uint32_t state;
  };
  // Succeeded maps to ssoState 1 and accepted to 2; ssoResult carries the code itself.
  const Case cases[] = {{SSOTicketInfo::kCodeSucceeded, 1}, {SSOTicketInfo::kCodeAccepted, 2}};
  UseFolder("full");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SetTickets(c.code, kTicketA, kTicketB);
    int before = state()->sessionCalls;
    // Each LoadDataChnl with a complete session sends the block once more.
    ASSERT_EQ(util()->LoadDataChnl(), 1);
    ASSERT_EQ(state()->sessionCalls, before + 1);
    const FakeDataChnlState& s = *state();
    // The -1 flag, machineTag 9999, userTag16 40 and userTag32 10014 are fixed in the block and
    // the same for every code.
    EXPECT_EQ(s.lastFlag, -1);
    EXPECT_EQ(s.userIdLow, 2u);
    EXPECT_EQ(s.userIdHigh, 1u);
    EXPECT_EQ(s.ticketA, kTicketA);
    EXPECT_EQ(s.ticketB, kTicketB);
    // The block holds copies of its own, never the store's buffers.
    EXPECT_NE(s.ticketAPointer, GetBaseInfo()->GetSSOTicketInfo()->ticketA.Get());
    EXPECT_NE(s.ticketBPointer, GetBaseInfo()->GetSSOTicketInfo()->ticketB.Get());
    EXPECT_EQ(s.ssoResult, static_cast<uint32_t>(c.code));
    EXPECT_EQ(s.ssoState, c.state);
    EXPECT_EQ(s.machineTag, 9999);
    // The machine code is 32 lowercase hex digits.
    ASSERT_EQ(s.machineCode.size(), 32u);
    EXPECT_EQ(s.machineCode.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(s.reservedEmpty);
    EXPECT_EQ(s.userTag16, 40);
    EXPECT_EQ(s.userTag32, 10014u);
    EXPECT_EQ(s.userValue, 5u);
    EXPECT_EQ(s.gameId, 77u);
  }
}

TEST_F(DataChnlUtilTest, TicketsAndMachineCodeNeverReachTheLog) {
  UseFolder("full");
  BaseLogCapture log;
  ASSERT_NE(util()->GetRoomDataChnl(), nullptr);
  ASSERT_EQ(util()->LoadDataChnl(), 1);
  ASSERT_EQ(state()->machineCode.size(), 32u);
  // Checks the ticket bytes and the machine code the fake received against every captured line.
  for (const std::string& secret : {kTicketA, kTicketB, state()->machineCode}) {
    EXPECT_FALSE(log.Contains(secret)) << secret;
  }
}

TEST_F(DataChnlUtilTest, IncompleteSessionFailsTheLoadingRequestButNotLaterOnes) {
  // Empty tickets make the session incomplete before the library is loaded.
  SetTickets(SSOTicketInfo::kCodeSucceeded, "", "");
  UseFolder("full");
  BaseLogCapture log;
  EXPECT_EQ(util()->GetRoomDataChnl(), nullptr);
  // The loading request logs the missing-signature assertion and the fetch failure, and returns no
  // channel.
  EXPECT_EQ(log.Assertions(), (Strings{"!_T(\"签名信息还未获取到。\")", "获取信息失败。"}));
  EXPECT_EQ(util()->GetRoomDataChnl(), state()->room);
  // The second request returns the loaded room channel, and sessionCalls 0 shows no session was
  // sent at any point.
  EXPECT_EQ(state()->sessionCalls, 0);

  // A user without an id or game fails the same way, without a line of its own.
  SetCompleteSession();
  GetBaseInfo()->SetUserInfo(0, 77, 5, u"hero");
  log.Clear();
  EXPECT_EQ(util()->LoadDataChnl(), 1);
  // With a zero user id only the fetch failure is logged, and LoadDataChnl still returns 1 because
  // the library is loaded.
  EXPECT_EQ(log.Assertions(), Strings{"获取信息失败。"});
  EXPECT_EQ(state()->sessionCalls, 0);
}

TEST_F(DataChnlUtilTest, LoadDataChnlLoadsThenResendsEvenWhenTheSessionIsNoLongerComplete) {
  UseFolder("full");
  EXPECT_EQ(util()->LoadDataChnl(), 1);
  EXPECT_EQ(state()->sessionCalls, 1);
  EXPECT_EQ(util()->LoadDataChnl(), 1);
  EXPECT_EQ(state()->sessionCalls, 2);
  SetTickets(SSOTicketInfo::kCodeSucceeded, "", "");
  // With the tickets emptied the call still returns 1 but sends nothing, keeping the count at 2.
  EXPECT_EQ(util()->LoadDataChnl(), 1);
  EXPECT_EQ(state()->sessionCalls, 2);
}

TEST_F(DataChnlUtilTest, UnloadingStopsEveryEntryUntilTheNextLoad) {
  UseFolder("full");
  ASSERT_NE(util()->GetRoomDataChnl(), nullptr);
  util()->FreeManager();
  // While the library is loaded, FreeManager reaches its free-all entry once.
  EXPECT_EQ(state()->freeAllCalls, 1);
  util()->UnLoadDataChnl();
  util()->FreeManager();
  // After UnLoadDataChnl, FreeManager reaches nothing in the library.
  EXPECT_EQ(state()->freeAllCalls, 1);
  EXPECT_EQ(util()->LoadDataChnl(), 1);
  EXPECT_EQ(state()->sessionCalls, 2) << "loading again sends the session again";
  util()->FreeManager();
  EXPECT_EQ(state()->freeAllCalls, 2);
}

// ---- switches --------------------------------------------------------------

struct Switch {
  bool open;
  int type;
};

TEST_F(DataChnlUtilTest, SwitchesSetTheChannelsAndLogWhatTheyDid) {
  struct Case {
    std::vector<Switch> steps;
    int room, proxy, all;
    Strings lines;
  };
  // Closing one channel clears CHNL_ALL, which reads open only when both are open; the types 5, 7
  // and 9 act on both channels as CHNL_ALL does here, and are logged as all.
  const Case cases[] = {
      {{}, 1, 1, 1, {}},
      {{{false, CHNL_ROOM}}, 0, 1, 0, {"关闭房间通道。"}},
      {{{false, CHNL_PROXY}}, 1, 0, 0, {"关闭代理通道。"}},
      {{{false, CHNL_ALL}, {true, CHNL_PROXY}}, 0, 1, 0, {"关闭所有通道。", "打开代理通道。"}},
      {{{false, CHNL_ALL}, {true, CHNL_ROOM}}, 1, 0, 0, {"关闭所有通道。", "打开房间通道。"}},
      {{{false, CHNL_ROOM}, {true, 5}}, 1, 1, 1, {"关闭房间通道。", "打开所有通道。"}},
      {{{false, 7}}, 0, 0, 0, {"关闭所有通道。"}},
      {{{false, CHNL_ROOM}, {false, CHNL_PROXY}, {true, CHNL_ROOM}, {true, CHNL_PROXY}},
       1, 1, 1,
       {"关闭房间通道。", "关闭代理通道。", "打开房间通道。", "打开代理通道。"}},
  };
  for (const Case& c : cases) {
    // Opened before the capture starts, so this reset adds no line to the expected ones.
    CDataChnlUtil::OpenChnl(CHNL_ALL);
    BaseLogCapture log;
    for (const Switch& s : c.steps) {
      if (s.open) CDataChnlUtil::OpenChnl(static_cast<EChnlType>(s.type));
      else CDataChnlUtil::CloseChnl(static_cast<EChnlType>(s.type));
    }
    EXPECT_EQ(CDataChnlUtil::IsChnlOpen(CHNL_ROOM), c.room);
    EXPECT_EQ(CDataChnlUtil::IsChnlOpen(CHNL_PROXY), c.proxy);
    EXPECT_EQ(CDataChnlUtil::IsChnlOpen(CHNL_ALL), c.all);
    EXPECT_EQ(CDataChnlUtil::IsChnlOpen(static_cast<EChnlType>(9)), c.all);
    EXPECT_EQ(log.Texts(), c.lines);
  }
}

TEST_F(DataChnlUtilTest, ClosedChannelIsRefusedBeforeAnythingIsLoaded) {
  UseFolder("full");
  CDataChnlUtil::CloseChnl(CHNL_ALL);
  CDataChnlUtil::OpenChnl(CHNL_PROXY);
  BaseLogCapture log;
  EXPECT_EQ(util()->GetRoomDataChnl(), nullptr);
  EXPECT_EQ(log.Assertions(), Strings{"通道已经关闭，请求RoomChnl."});
  // The refusal gives an assertion ending in a period plus a separate plain line without it, each
  // exactly once.
  EXPECT_EQ(CountOf(log.Texts(), "通道已经关闭，请求RoomChnl"), 1u);
  EXPECT_EQ(state()->sessionCalls, 0);
  EXPECT_FALSE(log.Contains("DataChnl路径")) << "nothing is loaded for a closed channel";

  // The proxy stays open, so it still loads and returns the fake's proxy channel.
  EXPECT_EQ(util()->GetProxyDataChnl(), state()->proxy);

  CDataChnlUtil::CloseChnl(CHNL_PROXY);
  log.Clear();
  EXPECT_EQ(util()->GetProxyDataChnl(), nullptr);
  EXPECT_EQ(log.Assertions(), Strings{"通道已经关闭，请求ProxyChnl."});
  EXPECT_EQ(CountOf(log.Texts(), "通道已经关闭，请求ProxyChnl"), 1u);
}

TEST_F(DataChnlUtilTest, FreeUtilClosesEveryChannelOnlyWhenThereIsAnObject) {
  UseFolder("full");
  CDataChnlUtil::CloseChnl(CHNL_ROOM);
  CDataChnlUtil::FreeUtil();  // no object yet: nothing changes
  EXPECT_EQ(CDataChnlUtil::IsChnlOpen(CHNL_ROOM), 0);
  EXPECT_EQ(CDataChnlUtil::IsChnlOpen(CHNL_PROXY), 1);

  CDataChnlUtil::OpenChnl(CHNL_ALL);
  CDataChnlUtil* first = CDataChnlUtil::GetUtil();
  // GetUtil returns the same object until it is freed.
  EXPECT_EQ(CDataChnlUtil::GetUtil(), first);
  ASSERT_NE(first->GetRoomDataChnl(), nullptr);
  CDataChnlUtil::FreeUtil();
  // Freeing an existing object closes both channels.
  EXPECT_EQ(CDataChnlUtil::IsChnlOpen(CHNL_ROOM), 0);
  EXPECT_EQ(CDataChnlUtil::IsChnlOpen(CHNL_PROXY), 0);
  // A new object made afterwards is refused the proxy, since the channels stay closed.
  EXPECT_EQ(util()->GetProxyDataChnl(), nullptr);
}

}  // namespace
