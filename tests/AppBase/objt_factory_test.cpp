/*
 * Tests the per-base-type factories that build events (TMSGBASE) and service requests (TSVRBASE)
 * by name. Test types register create and destroy functions under one shared name, and two
 * counters tell deletion through the registered function apart from a plain delete. Log entries
 * are captured through a sink, so null-name assertions can be checked by function, tag, text and
 * file. TearDown removes the shared name from both singleton factories so that no registration
 * leaks into the next test. The last test checks that built-in types are registered by static
 * initialisers that run before later static objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/ObjtFactory.h"
#include "win32/win32.h"

namespace {

// Objects of test-only types count their destructions.
int g_destroyed = 0;
// Counts only deletions that went through DestroyCounted, to tell them apart from plain deletes.
int g_destroyedThroughFunction = 0;

struct CountedEvent : TMSGBASE {
  explicit CountedEvent(int which = 0) : TMSGBASE(u"FactoryTest_Event", 1), which(which) {}
  ~CountedEvent() override { ++g_destroyed; }
  int which;
};

struct CountedRequest : TSVRBASE {
  // Uses the same name as the event but goes to the service factory, with ipc 0.
  CountedRequest() : TSVRBASE(u"FactoryTest_Event", 0) {}
};

TMSGBASE* CreateFirst() { return new CountedEvent(1); }
TMSGBASE* CreateSecond() { return new CountedEvent(2); }
void DestroyCounted(TMSGBASE* object) {
  ++g_destroyedThroughFunction;
  delete object;
}
TSVRBASE* CreateRequest() { return new CountedRequest; }
void DestroyRequest(TSVRBASE* object) { delete object; }

struct Record {
  std::string function, tag, text, file;
};

// Log sink: converts each entry to UTF-8 and appends it to the vector passed as ctx.
void Capture(const UzoLogEntry& e, void* ctx) {
  static_cast<std::vector<Record>*>(ctx)->push_back(
      {win32::ToUtf8(e.function), win32::ToUtf8(e.tag), win32::ToUtf8(e.text), win32::ToUtf8(e.file)});
}

class ObjtFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_destroyed = g_destroyedThroughFunction = 0;
    UzoLog_SetSink(&Capture, &records);
  }
  void TearDown() override {
    UzoLog_SetSink(nullptr, nullptr);
    // Both factories are singletons shared by every test, so the name is removed from each even
    // when a test stopped midway.
    events->UnRegObjt(u"FactoryTest_Event");
    services->UnRegObjt(u"FactoryTest_Event");
  }

  CObjtFactory<TMSGBASE>* events = CObjtFactory<TMSGBASE>::Instance();
  CObjtFactory<TSVRBASE>* services = CObjtFactory<TSVRBASE>::Instance();
  std::vector<Record> records;
};

TEST_F(ObjtFactoryTest, UnknownOrNullNameCreatesNothingAndLogsNothing) {
  EXPECT_EQ(events->CreateObjt(u"INoSuchControl_OnNothing"), nullptr);
  EXPECT_EQ(events->CreateObjt(nullptr), nullptr);
  // Names match whole: a prefix or a longer name is another name.
  EXPECT_EQ(events->CreateObjt(u"IEnterRoomControl_OnEnterRoom"), nullptr);
  EXPECT_EQ(events->CreateObjt(u"IEnterRoomControl_OnEnterRoomResultX"), nullptr);
  EXPECT_TRUE(records.empty());
}

TEST_F(ObjtFactoryTest, FirstRegistrationOfANameWins) {
  events->RegObjt(u"FactoryTest_Event", &CreateFirst, &DestroyCounted);
  // Ignored because the name is already taken, so which stays 1 and deletion goes through
  // DestroyCounted.
  events->RegObjt(u"FactoryTest_Event", &CreateSecond, nullptr);
  TMSGBASE* made = events->CreateObjt(u"FactoryTest_Event");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<CountedEvent*>(made)->which, 1);
  events->DestroyObjt(u"FactoryTest_Event", made);
  EXPECT_EQ(g_destroyedThroughFunction, 1);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_TRUE(records.empty());
}

TEST_F(ObjtFactoryTest, UnregisteredNameIsGoneAndCanBeRegisteredAgain) {
  events->RegObjt(u"FactoryTest_Event", &CreateFirst, &DestroyCounted);
  events->UnRegObjt(u"FactoryTest_Event");
  EXPECT_EQ(events->CreateObjt(u"FactoryTest_Event"), nullptr);
  events->UnRegObjt(u"FactoryTest_Event");  // nothing left to remove
  events->RegObjt(u"FactoryTest_Event", &CreateSecond, &DestroyCounted);
  TMSGBASE* made = events->CreateObjt(u"FactoryTest_Event");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<CountedEvent*>(made)->which, 2);
  events->DestroyObjt(u"FactoryTest_Event", made);
}

TEST_F(ObjtFactoryTest, DestroyOfUnknownNameStillFreesTheObject) {
  // With no function registered for the name, the factory deletes the object itself; null objects
  // and null names leave the count unchanged.
  events->DestroyObjt(u"FactoryTest_Unknown", new CountedEvent);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(g_destroyedThroughFunction, 0);
  events->DestroyObjt(u"FactoryTest_Unknown", nullptr);
  events->DestroyObjt(nullptr, nullptr);
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ObjtFactoryTest, NullNameIsAnAssertionAndChangesNothing) {
  events->RegObjt(u"FactoryTest_Event", &CreateFirst, &DestroyCounted);
  // Each null-name call logs one assertion from its own factory and leaves the earlier
  // registration in place.
  events->RegObjt(nullptr, &CreateSecond, &DestroyCounted);
  events->UnRegObjt(nullptr);
  services->RegObjt(nullptr, &CreateRequest, &DestroyRequest);
  services->UnRegObjt(nullptr);

  TMSGBASE* made = events->CreateObjt(u"FactoryTest_Event");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<CountedEvent*>(made)->which, 1);
  events->DestroyObjt(u"FactoryTest_Event", made);

  const std::vector<std::string> functions = {
      "CObjtFactory<struct TMSGBASE>::RegObjt", "CObjtFactory<struct TMSGBASE>::UnRegObjt",
      "CObjtFactory<struct TSVRBASE>::RegObjt", "CObjtFactory<struct TSVRBASE>::UnRegObjt"};
  ASSERT_EQ(records.size(), functions.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    EXPECT_EQ(r.function, functions[i]);
    EXPECT_EQ(r.tag, "Assert");
    // Text starts with the failed condition and names the unit relative to the source root.
    EXPECT_EQ(r.text.rfind("!_T(\"MsgType is null.\") (", 0), 0u) << r.text;
    EXPECT_EQ(r.file, "AppBase\\ObjtFactory");
    EXPECT_NE(r.text.find(") (AppBase\\ObjtFactory:"), std::string::npos) << r.text;
  }
}

TEST_F(ObjtFactoryTest, EventAndServiceRequestMayShareAName) {
  events->RegObjt(u"FactoryTest_Event", &CreateFirst, &DestroyCounted);
  services->RegObjt(u"FactoryTest_Event", &CreateRequest, &DestroyRequest);
  TMSGBASE* event = events->CreateObjt(u"FactoryTest_Event");
  TSVRBASE* request = services->CreateObjt(u"FactoryTest_Event");
  ASSERT_NE(event, nullptr);
  ASSERT_NE(request, nullptr);
  // bIPC comes from each type's constructor: 1 for the event, 0 for the request.
  EXPECT_EQ(event->bIPC, 1);
  EXPECT_EQ(request->bIPC, 0);
  events->DestroyObjt(u"FactoryTest_Event", event);
  services->DestroyObjt(u"FactoryTest_Event", request);
}

// A static object constructed right after the registrars' priority, so
// before any initialiser of default priority such as the library's entry:
// the types must already be registered when it is constructed.
struct SeenAtLoad {
  // Runs during static initialisation and builds one built-in type from each factory; registered
  // is true only if both exist.
  SeenAtLoad() {
    TMSGBASE* event = CObjtFactory<TMSGBASE>::Instance()->CreateObjt(u"IEnterRoomControl_OnEnterRoomResult");
    TSVRBASE* request = CObjtFactory<TSVRBASE>::Instance()->CreateObjt(u"IFriendSelectCtrl_SrvShare2Group");
    registered = event != nullptr && request != nullptr;
    delete event;
    delete request;
  }
  bool registered = false;
};
// One above the registrars' priority, so under init_priority this runs after them and before
// default-priority initialisers.
const SeenAtLoad g_seenAtLoad __attribute__((init_priority(VORNIC_REGISTRAR_PRIORITY + 1)));

TEST(ObjtRegistration, TypesAreRegisteredBeforeLaterStaticInitialisers) {
  EXPECT_TRUE(g_seenAtLoad.registered);
}

}  // namespace
