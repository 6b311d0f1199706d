/*
 * Tests of CBaseInfo, which stores the sign-on tickets, the client key and the user record. They
 * cover which result codes make UpdateSSOTicket store tickets, how null data and negative lengths
 * are taken, that each setter leaves the other fields alone, and that no ticket or key text
 * reaches either log. The fixture sends the base library's log records and the debugger output
 * into two vectors. It also turns on a CDebugLog from a settings file in a temporary folder, so
 * the debug path really runs. GetBaseInfo is checked to hand out a single store for the whole
 * process.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "BaseInfo/BaseInfo.h"
#include "Util/DebugLog.h"
#include "support/temp_dir.h"
#include "uzo/UzoLog.h"
#include "win32/win32.h"

namespace {

// Only these two codes make the store take new tickets; the cases below show that 0 and any other
// code leave the earlier tickets in place.
constexpr int kSucceeded = 0x1000B01;
constexpr int kAccepted = 0x201301;
// Each accepted sign-on writes this record first; records about bad input come after it.
const char kSignOnLine[] = ":OnSSOGetServiceTicketResult :BrispSSO_SUCCESSED";

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

std::string Content(const UzoBufferCopyPtr& p) {
  return p.GetData() ? std::string(reinterpret_cast<const char*>(p.GetData()), p.GetSize()) : std::string();
}

std::string Utf8(const CUzoStringW& s) { return win32::ToUtf8(s.GetString()); }

void CaptureRecord(const UzoLogEntry& e, void* context) {
  // The context is the vector that was handed to UzoLog_SetSink.
  static_cast<std::vector<std::string>*>(context)->push_back(win32::ToUtf8(e.text));
}
void CaptureDebug(const char* text, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Collects what reaches the base library's log and, through an enabled debug
// log, the debugger output.
class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UzoLog_SetSink(&CaptureRecord, &records);
    Win32SetDebugOutputHook(&CaptureDebug, &debugLines);
    std::string settings = dir.path() + "/ViridOdev.ini";
    std::ofstream(settings) << "[EnableLog]\nEnable=1\n";
    debugLog = new CDebugLog(win32::FromUtf8(settings.c_str()).c_str());
    // If the settings file was not read, the test stops here. Otherwise the leak check below would
    // find no debug lines and prove nothing.
    ASSERT_TRUE(debugLog->IsEnabledForTesting());
    g_pDebugLog = debugLog;
  }
  void TearDown() override {
    // The global is cleared before the log is deleted, so nothing can log through a freed pointer.
    g_pDebugLog = nullptr;
    delete debugLog;
    Win32SetDebugOutputHook(nullptr, nullptr);
    UzoLog_SetSink(nullptr, nullptr);
  }
  // A store that already holds a sign-on with long tickets.
  void SignOnEarlier() {
    // Both nine-byte tickets are longer than those of most cases. A case that wrote its bytes into
    // the old buffer without shrinking it would therefore show bytes left over from these.
    store.UpdateSSOTicket(kAccepted, 9, Bytes("OLDTICKET"), 9, Bytes("OLDSECOND"));
    // Clearing the vectors makes each case count only the records it caused.
    records.clear();
    debugLines.clear();
  }
  // Every text that reached either log.
  std::vector<std::string> Logged() const {
    std::vector<std::string> all = records;
    all.insert(all.end(), debugLines.begin(), debugLines.end());
    return all;
  }

  vornic_test::TempDir dir;
  CDebugLog* debugLog = nullptr;
  std::vector<std::string> records;
  std::vector<std::string> debugLines;
  CBaseInfo store;
};

TEST_F(SessionStoreTest, SignOnStoresTicketsOnlyForTheTwoSuccessCodes) {
  // okFlag becomes 1 only for kSucceeded and 0 for kAccepted. IsComplete is false whenever either
  // stored ticket ends up empty.
  struct Case {
    const char* what;
    int code;
    int lengthA;
    const char* ticketA;
    int lengthB;
    const char* ticketB;
    // expected afterwards
    int okFlag;
    int resultCode;
    const char* storedA;
    const char* storedB;
    bool complete;
    // One record for the sign-on, plus one for each ticket that has null data with a nonzero
    // length or has a negative length. A zero length with null data adds none. The last case has
    // both tickets bad, so 1 + 2 = 3.
    size_t logLines;  // records in the base library's log
  } cases[] = {
      {"full success", kSucceeded, 4, "AAAA", 2, "BB", 1, kSucceeded, "AAAA", "BB", true, 1},
      {"accepted code", kAccepted, 3, "AAA", 1, "B", 0, kAccepted, "AAA", "B", true, 1},
      {"shorter tickets leave nothing of the longer ones", kSucceeded, 1, "a", 1, "b", 1, kSucceeded, "a", "b",
       true, 1},
      {"code 0 changes nothing", 0, 4, "AAAA", 2, "BB", 0, kAccepted, "OLDTICKET", "OLDSECOND", true, 0},
      {"other code changes nothing", 0x1000B02, 4, "AAAA", 2, "BB", 0, kAccepted, "OLDTICKET", "OLDSECOND", true,
       0},
      {"empty ticket A", kSucceeded, 0, "", 2, "BB", 1, kSucceeded, "", "BB", false, 1},
      {"zero length with no data", kSucceeded, 0, nullptr, 2, "BB", 1, kSucceeded, "", "BB", false, 1},
      {"null ticket A with a length", kSucceeded, 64, nullptr, 2, "BB", 1, kSucceeded, "", "BB", false, 2},
      {"null ticket B with a length", kAccepted, 2, "AA", 1 << 30, nullptr, 0, kAccepted, "AA", "", false, 2},
      {"negative length A", kSucceeded, -1, "AAAA", 2, "BB", 1, kSucceeded, "", "BB", false, 2},
      {"negative lengths and null data", kSucceeded, -5, nullptr, -2147483647 - 1, nullptr, 1, kSucceeded, "",
       "", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignOnEarlier();
    store.UpdateSSOTicket(c.code, c.lengthA, c.ticketA ? Bytes(c.ticketA) : nullptr, c.lengthB,
                          c.ticketB ? Bytes(c.ticketB) : nullptr);
    const SSOTicketInfo& sso = *store.GetSSOTicketInfo();
    EXPECT_EQ(sso.okFlag, c.okFlag);
    EXPECT_EQ(sso.resultCode, c.resultCode);
    EXPECT_EQ(Content(sso.ticketA), c.storedA);
    EXPECT_EQ(Content(sso.ticketB), c.storedB);
    EXPECT_EQ(sso.IsComplete(), c.complete);
    // ASSERT ends the case before records[0] is read when the count is wrong.
    ASSERT_EQ(records.size(), c.logLines);
    if (c.logLines > 0) {
      EXPECT_EQ(records[0], kSignOnLine);
    }
  }
}

TEST_F(SessionStoreTest, TicketRecordIsIncompleteUntilTheFirstSignOn) {
  // Before any sign-on the record has code 0 and no buffers at all, rather than empty ones.
  EXPECT_FALSE(store.GetSSOTicketInfo()->IsComplete());
  EXPECT_EQ(store.GetSSOTicketInfo()->resultCode, 0);
  EXPECT_EQ(store.GetSSOTicketInfo()->ticketA.Get(), nullptr);
  EXPECT_EQ(store.GetSSOTicketInfo()->ticketB.Get(), nullptr);
}

TEST_F(SessionStoreTest, ClientKeyAndUserRecordStoreTheirValuesAndTakeNullTextsAsEmpty) {
  struct Case {
    const char* what;
    const char16_t* key;
    int keyIndex;
    uint64_t userId;
    uint32_t gameId;
    uint32_t userValue;
    const char16_t* hero;
    const char* storedKey;
    const char* storedHero;
    bool userComplete;
    // A null text is stored as empty and adds one log record. The user record is complete only
    // when both the user id and the game id are nonzero. All-ones values are stored unchanged.
    size_t logLines;
  } cases[] = {
      {"ordinary values", u"k\u00E9y", 3, 10001, 26, 7, u"\u82F1\u96C4", "k\u00E9y", "\u82F1\u96C4", true, 0},
      {"empty texts", u"", 0, 10001, 26, 0, u"", "", "", true, 0},
      {"user id 0", u"k", 1, 0, 26, 7, u"h", "k", "h", false, 0},
      {"game id 0", u"k", 1, 10001, 0, 7, u"h", "k", "h", false, 0},
      {"null key", nullptr, 5, 10001, 26, 7, u"h", "", "h", true, 1},
      {"null hero name", u"k", 5, 10001, 26, 7, nullptr, "k", "", true, 1},
      {"both null", nullptr, -1, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, "", "", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records.clear();
    // Both records are first set to other values, so a case that stored nothing would show
    // "previous key" or "previous hero" instead of passing by chance.
    store.SetClientKey(u"previous key", 99);
    store.SetUserInfo(1, 1, 1, u"previous hero");
    store.SetClientKey(c.key, c.keyIndex);
    store.SetUserInfo(c.userId, c.gameId, c.userValue, c.hero);
    EXPECT_EQ(Utf8(store.GetSSOTicketInfo()->clientKey), c.storedKey);
    EXPECT_EQ(store.GetSSOTicketInfo()->keyIndex, c.keyIndex);
    const UserInfo& user = *store.GetUserInfo();
    EXPECT_EQ(user.userId, c.userId);
    EXPECT_EQ(user.gameId, c.gameId);
    EXPECT_EQ(user.userValue, c.userValue);
    EXPECT_EQ(Utf8(user.heroName), c.storedHero);
    EXPECT_EQ(user.IsComplete(), c.userComplete);
    EXPECT_EQ(records.size(), c.logLines);
  }
}

TEST_F(SessionStoreTest, SettersLeaveTheOtherRecordsAndFieldsAlone) {
  store.UpdateSSOTicket(kSucceeded, 2, Bytes("AA"), 2, Bytes("BB"));
  // No setter covers extraText3, so it is written directly to show that SetUserInfo keeps fields
  // it does not take.
  store.GetUserInfo()->extraText3 = u"untouched";
  store.SetUserInfo(5, 6, 7, u"hero");
  store.SetClientKey(u"key", 2);
  EXPECT_EQ(Utf8(store.GetUserInfo()->extraText3), "untouched");
  EXPECT_EQ(store.GetUserInfo()->extraValue1, 0u);
  EXPECT_EQ(Content(store.GetSSOTicketInfo()->ticketA), "AA");
  EXPECT_EQ(store.GetSSOTicketInfo()->resultCode, kSucceeded);
  EXPECT_EQ(*store.GetLiveStatus(), 0u);
}

TEST_F(SessionStoreTest, TicketsAndKeysNeverReachAnyLog) {
  const char ticketA[] = "TICKETSECRET-A";
  const char ticketB[] = "TICKETSECRET-B";
  const std::u16string key = u"KEYSECRET-42";
  store.UpdateSSOTicket(kSucceeded, 14, Bytes(ticketA), 14, Bytes(ticketB));
  // A negative length with a null second ticket, a rejected code, a null key and a null hero
  // together reach each path that writes a record. The check below therefore sees every kind of
  // logged line.
  store.UpdateSSOTicket(kAccepted, -14, Bytes(ticketA), 1 << 20, nullptr);
  store.UpdateSSOTicket(0, 14, Bytes(ticketA), 14, Bytes(ticketB));
  store.SetClientKey(key.c_str(), 1);
  store.SetClientKey(nullptr, 1);
  store.SetUserInfo(1, 2, 3, nullptr);

  std::vector<std::string> logged = Logged();
  ASSERT_FALSE(records.empty());
  // The check covers the debug output only when that log is on.
  ASSERT_FALSE(debugLines.empty()) << "the debug log must be on for this check";
  for (const std::string& line : logged) {
    // Every line from both logs is searched for every listed text.
    for (const char* secret : {"TICKETSECRET", "5449434B4554", "5449434b4554", "KEYSECRET"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << "\"" << secret << "\" in: " << line;
    }
  }
}

TEST(SessionStore, OneStorePerProcess) {
  CBaseInfo* store = GetBaseInfo();
  ASSERT_NE(store, nullptr);
  // Two calls return the same pointer, and all three of its records are available.
  EXPECT_EQ(GetBaseInfo(), store);
  EXPECT_NE(store->GetSSOTicketInfo(), nullptr);
  EXPECT_NE(store->GetUserInfo(), nullptr);
  EXPECT_NE(store->GetLiveStatus(), nullptr);
}

}  // namespace
