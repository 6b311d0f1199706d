/*
 * Exercises the process-wide message center through its handler list, its post and send paths, and
 * its link to the inter-process channel. Each test registers Handler objects that append
 * "name:type" to one shared trace, posts or sends events, then calls Pump to run the calling
 * thread's queue, so the order and thread of delivery can be checked against an expected trace.
 * CountedEvent and Marked count their own destructions, which shows each event is deleted exactly
 * once whether it was delivered, unheard, unsendable or dropped. The fixture's chnl records the
 * frames the center sends and can inject incoming ones, and logs gathers log records for
 * comparison.
 */
#include "AppBase/MsgCenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "support/center_test_util.h"

namespace {

using vornic_test::Be32;
using vornic_test::Frame;
using vornic_test::Pump;
using Strings = std::vector<std::string>;

constexpr const char16_t* kLocalType = u"Test_LocalEvent";
constexpr const char16_t* kOtherType = u"Test_OtherEvent";
const std::string kEnterRoom = "IEnterRoomControl_OnEnterRoomResult";

// Converts a wide event type to UTF-8 so traces and expectations are plain std::string
// comparisons.
std::string Utf8(const CUzoStringW& s) { return win32::ToUtf8(s.GetString()); }

// An event that counts its destructions; with ipc 1 it is marked for other
// processes but, like every type without fields of its own, cannot be
// written.
struct CountedEvent : TMSGBASE {
  // Type and ipc go straight to TMSGBASE; destroyed must outlive the event, because the destructor
  // increments through it.
  CountedEvent(int* destroyed, const char16_t* type = kLocalType, int ipc = 0)
      : TMSGBASE(type, ipc), destroyed(destroyed) {}
  ~CountedEvent() override { ++*destroyed; }
  int* destroyed;
};

// Writes "name:type" to a shared trace for every event, then runs its action.
class Handler : public IMsgHandler {
 public:
  Handler(std::string name, Strings* trace) : name_(std::move(name)), trace_(trace) {}
  // Records before running the action, so the trace keeps this call even when the action removes
  // or destroys handlers.
  void OnMessage(TMSGBASE* msg) override {
    trace_->push_back(name_ + ":" + Utf8(msg->strMsgType));
    if (action) action(msg);
  }
  // Optional hook run after tracing; tests use it to change the handler list, send nested events
  // or read event fields.
  std::function<void(TMSGBASE*)> action;

 private:
  std::string name_;
  Strings* trace_;
};

class MsgCenterTest : public vornic_test::CenterTest {
 protected:
  // Logs are cleared after the base setup, so each test sees only the records its own calls
  // produce.
  void SetUp() override {
    CenterTest::SetUp();
    center = GetMsgCenter();
    logs.Clear();
  }

  CMsgCenter* center = nullptr;
  Strings trace;
  // All three handlers write to the same trace, so the order across handlers is visible; none is
  // listed until a test calls AddMsgHandler.
  Handler a{"a", &trace}, b{"b", &trace}, c{"c", &trace};
};

TEST_F(MsgCenterTest, CenterIsOneObjectListedOnceAsChannelSink) {
  EXPECT_EQ(GetMsgCenter(), center);
  int listed = 0;
  // Counts matches instead of stopping at the first one, so a center listed twice as a sink fails
  // the test.
  for (IIPCDataSink* sink : chnl.sinks) listed += sink == static_cast<IIPCDataSink*>(center);
  EXPECT_EQ(listed, 1);
}

TEST_F(MsgCenterTest, PostedEventIsDeliveredOnTheWindowsTurnThenDestroyedOnce) {
  int destroyed = 0;
  DWORD deliveredOn = 0;
  a.AddMsgHandler(kLocalType);
  a.action = [&](TMSGBASE*) {
    deliveredOn = GetCurrentThreadId();
    EXPECT_EQ(destroyed, 0) << "alive during delivery";
  };
  a.PostMessage(new CountedEvent(&destroyed));
  EXPECT_TRUE(trace.empty()) << "nothing is delivered from inside the post";
  // Running the queue delivers the event to a and then deletes it: destroyed is 0 inside the
  // action and 1 afterwards.
  Pump();
  EXPECT_EQ(trace, (Strings{"a:Test_LocalEvent"}));
  EXPECT_EQ(deliveredOn, GetCurrentThreadId());
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(chnl.sent.empty()) << "a local-only event is never framed";
}

TEST_F(MsgCenterTest, EventWithoutHandlersIsStillDestroyed) {
  int destroyed = 0;
  // No handler listens for this type, so the deletion is the only observable effect.
  center->PostMessageW(new CountedEvent(&destroyed, u"Test_NobodyListens"));
  Pump();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(MsgCenterTest, HandlersAreCalledInRegistrationOrderAndTellTypesApartByName) {
  b.AddMsgHandler(kLocalType);
  a.AddMsgHandler(kLocalType);
  // a listens for two types; its action compares names, giving false for the local event and true
  // for the enter-room result.
  a.AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
  std::vector<bool> isEnterRoom;
  a.action = [&](TMSGBASE* msg) {
    isEnterRoom.push_back(msg->strMsgType == CUzoStringW(IEnterRoomControl_OnEnterRoomResult::GetMsgType()));
  };
  int destroyed = 0;
  center->PostMessageW(new CountedEvent(&destroyed));
  center->PostMessageW(new IEnterRoomControl_OnEnterRoomResult);
  Pump();
  // b registered first for the local type, so it comes before a; the events themselves are
  // delivered in posting order.
  EXPECT_EQ(trace, (Strings{"b:Test_LocalEvent", "a:Test_LocalEvent", "a:" + kEnterRoom}));
  EXPECT_EQ(isEnterRoom, (std::vector<bool>{false, true}));
}

TEST_F(MsgCenterTest, EventsPostedFromAnotherThreadAreDeliveredInOrderOnTheWindowsThread) {
  a.AddMsgHandler(kLocalType);
  a.AddMsgHandler(kOtherType);
  std::vector<DWORD> threads;
  a.action = [&](TMSGBASE*) { threads.push_back(GetCurrentThreadId()); };
  int destroyed = 0;
  // All six posts come from a worker that is joined before pumping, so nothing is delivered until
  // this thread runs its queue; delivery follows the worker's posting order, alternating the two
  // types.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) {
      a.PostMessage(new CountedEvent(&destroyed, kLocalType));
      a.PostMessage(new CountedEvent(&destroyed, kOtherType));
    }
  }).join();
  Pump();
  EXPECT_EQ(trace, (Strings{"a:Test_LocalEvent", "a:Test_OtherEvent", "a:Test_LocalEvent", "a:Test_OtherEvent",
                            "a:Test_LocalEvent", "a:Test_OtherEvent"}));
  EXPECT_EQ(threads, std::vector<DWORD>(6, GetCurrentThreadId()));
  EXPECT_EQ(destroyed, 6);
}

TEST_F(MsgCenterTest, RemovalByNameLeavesOtherNamesAndRemovalWithoutNameLeavesNone) {
  a.AddMsgHandler(kLocalType);
  a.AddMsgHandler(kOtherType);
  b.AddMsgHandler(kLocalType);
  // Removes a for kOtherType only; a stays listed for kLocalType, and b is untouched.
  center->RemoveMsgHandler(kOtherType, &a);
  int destroyed = 0;
  center->PostMessageW(new CountedEvent(&destroyed, kLocalType));
  center->PostMessageW(new CountedEvent(&destroyed, kOtherType));
  Pump();
  EXPECT_EQ(trace, (Strings{"a:Test_LocalEvent", "b:Test_LocalEvent"}));

  trace.clear();
  a.AddMsgHandler(kOtherType);
  // Removal without a name takes a off every type, including the one it just re-added.
  a.RemoveMsgHandler();
  center->PostMessageW(new CountedEvent(&destroyed, kLocalType));
  center->PostMessageW(new CountedEvent(&destroyed, kOtherType));
  Pump();
  EXPECT_EQ(trace, (Strings{"b:Test_LocalEvent"}));
  // Four events were posted over both rounds, and each is destroyed, including those that no
  // handler heard.
  EXPECT_EQ(destroyed, 4);
}

TEST_F(MsgCenterTest, HandlerRemovedOrDestroyedBeforeDeliveryIsNeverCalled) {
  auto doomed = std::make_unique<Handler>("doomed", &trace);
  doomed->AddMsgHandler(kLocalType);
  a.AddMsgHandler(kLocalType);
  int destroyed = 0;
  // The event is queued while both handlers are listed; removing a and destroying doomed before
  // Pump must keep both out of the delivery, yet the event is still deleted.
  center->PostMessageW(new CountedEvent(&destroyed));
  a.RemoveMsgHandler();
  doomed.reset();
  Pump();
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(destroyed, 1);
}

// Changes of the list from inside OnMessage: each row says what the first
// handler does during the first of two events, and who is called for each.
TEST_F(MsgCenterTest, HandlersMayChangeTheListDuringDelivery) {
  // duringFirst runs inside a's OnMessage for the first event only; expected is the whole trace
  // over both events.
  struct Case {
    const char* what;
    std::function<void(Handler& a, Handler& b, Handler& c)> duringFirst;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {"removes itself", [](Handler& a, Handler&, Handler&) { a.RemoveMsgHandler(); },
       {"a:Test_LocalEvent", "b:Test_LocalEvent", "b:Test_LocalEvent"}},
      {"removes the next one", [](Handler&, Handler& b, Handler&) { b.RemoveMsgHandler(); },
       {"a:Test_LocalEvent", "a:Test_LocalEvent"}},
      {"adds another: called from the next event on",
       [](Handler&, Handler&, Handler& c) { c.AddMsgHandler(kLocalType); },
       {"a:Test_LocalEvent", "b:Test_LocalEvent", "a:Test_LocalEvent", "b:Test_LocalEvent", "c:Test_LocalEvent"}},
      {"removes and re-adds itself: moves to the end",
       [](Handler& a, Handler&, Handler&) {
         // Removed and re-added, a moves behind b, so the second event reaches b first.
         a.RemoveMsgHandler();
         a.AddMsgHandler(kLocalType);
       },
       {"a:Test_LocalEvent", "b:Test_LocalEvent", "b:Test_LocalEvent", "a:Test_LocalEvent"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    trace.clear();
    // Each row restarts from a then b listed for kLocalType with c unlisted, because the previous
    // row may have left the list in any order.
    a.RemoveMsgHandler();
    b.RemoveMsgHandler();
    c.RemoveMsgHandler();
    a.AddMsgHandler(kLocalType);
    b.AddMsgHandler(kLocalType);
    bool first = true;
    // first is cleared after the first call, so the row's change happens once, whoever is called
    // for the second event.
    a.action = [&](TMSGBASE*) {
      if (first) k.duringFirst(a, b, c);
      first = false;
    };
    int destroyed = 0;
    center->PostMessageW(new CountedEvent(&destroyed));
    center->PostMessageW(new CountedEvent(&destroyed));
    Pump();
    EXPECT_EQ(trace, k.expected);
    EXPECT_EQ(destroyed, 2);
    // Cleared so the lambda that captures this row's k and first does not outlive the iteration.
    a.action = nullptr;
  }
}

TEST_F(MsgCenterTest, HandlerDestroyedByAnotherDuringDeliveryIsNotCalled) {
  auto victim = std::make_unique<Handler>("victim", &trace);
  a.AddMsgHandler(kLocalType);
  victim->AddMsgHandler(kLocalType);
  b.AddMsgHandler(kLocalType);
  // a destroys victim, which sits between a and b in the list; the walk must skip it and still
  // reach b.
  a.action = [&](TMSGBASE*) { victim.reset(); };
  int destroyed = 0;
  center->PostMessageW(new CountedEvent(&destroyed));
  Pump();
  EXPECT_EQ(trace, (Strings{"a:Test_LocalEvent", "b:Test_LocalEvent"}));
}

TEST_F(MsgCenterTest, NestedSendDuringDeliveryKeepsBothWalksSound) {
  a.AddMsgHandler(kLocalType);
  b.AddMsgHandler(kLocalType);
  int destroyed = 0;
  int depth = 0;
  a.action = [&](TMSGBASE*) {
    // depth keeps the inner delivery of the sent event from sending again, so exactly one nested
    // send happens.
    if (depth++ > 0) return;
    // The inner delivery sees a and b; b removes itself there, so the outer
    // delivery must not call it either.
    b.action = [&](TMSGBASE*) { b.RemoveMsgHandler(); };
    // SendMessage delivers at once and returns 1 here; inside it a runs again with depth 1, and b
    // removes itself.
    EXPECT_EQ(center->SendMessage(new CountedEvent(&destroyed)), 1);
    EXPECT_EQ(destroyed, 0) << "the sent event is deleted later, on 0x404";
  };
  center->PostMessageW(new CountedEvent(&destroyed));
  Pump();
  // The trace is outer a, inner a, inner b; the outer walk skips b because b removed itself, and
  // pumping deletes both events.
  EXPECT_EQ(trace, (Strings{"a:Test_LocalEvent", "a:Test_LocalEvent", "b:Test_LocalEvent"}));
  EXPECT_EQ(destroyed, 2);
}

TEST_F(MsgCenterTest, MarkedEventIsFramedAfterLocalDelivery) {
  a.AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
  // Checked inside the handler: nothing may be framed before local delivery has finished.
  a.action = [&](TMSGBASE*) { EXPECT_TRUE(chnl.sent.empty()) << "handlers first, then the channel"; };
  auto* msg = new IEnterRoomControl_OnEnterRoomResult;
  msg->bSuccess = 1;
  msg->dwRoomID = 0x01020304;
  center->PostMessageW(msg);
  Pump();
  ASSERT_EQ(chnl.sent.size(), 1u);
  // Events leave on command 12, the same command the receive tests inject on.
  EXPECT_EQ(chnl.sent[0].command, 12);
  // Frame traced from this event: a two-byte big-endian name length (0x23 = 35, the length of
  // kEnterRoom), the name, a four-byte body length of 8, then bSuccess 1 and dwRoomID 0x01020304
  // as big-endian 32-bit values.
  const std::string expected = std::string("\x00\x23", 2) + kEnterRoom + std::string("\x00\x00\x00\x08", 4) +
                               std::string("\x00\x00\x00\x01\x01\x02\x03\x04", 8);
  EXPECT_EQ(chnl.sent[0].payload, expected);
  // A single success record that names the type and the body length 8, attributed to SendIPCMsg.
  EXPECT_EQ(logs.Texts(), (Strings{"发送IPC消息成功: " + kEnterRoom + " - 8。"}));
  EXPECT_EQ(logs.Functions(), (Strings{"CMsgCenter::SendIPCMsg"}));
}

// A channel that reads what it sends only after a send made meanwhile, as
// the process's channel does when it serves other processes while waiting.
class ReadsAfterANestedSend : public IIPCDataChnl {
 public:
  void AddSink(IIPCDataSink*) override {}
  void RemoveSink(IIPCDataSink*) override {}
  // Runs the pending nested action at most once, before recording its own payload, so the nested
  // frame lands first; moving it out and clearing nested beforehand keeps the nested send from
  // recursing.
  BOOL SendData(WORD, const void* data, DWORD length) override {
    if (nested) {
      std::function<void()> send = std::move(nested);
      nested = nullptr;
      send();
    }
    payloads.emplace_back(static_cast<const char*>(data), length);
    return TRUE;
  }
  // These tests use no shared memory; the channel refuses to create it and offers no update
  // stream.
  BOOL NewShareMem(const char16_t*, DWORD, IShareMemSink*) override { return FALSE; }
  CMemStream* BeginUpdate(const char16_t*) override { return nullptr; }
  void EndUpdate(const char16_t*, BOOL) override {}

  std::function<void()> nested;
  std::vector<std::string> payloads;
};

TEST_F(MsgCenterTest, AnEventSentWhileAnotherIsBeingSentLeavesBothFramesWhole) {
  ReadsAfterANestedSend reader;
  // Swaps the center's channel for the reader and keeps the previous channel so it can be restored
  // once both sends are done.
  IIPCDataChnl* before = SetIPCDataChnlForTesting(&reader);
  IEnterRoomControl_OnEnterRoomResult outer;
  outer.bSuccess = 1;
  outer.dwRoomID = 0x01020304;
  IGameRecord_OnStartCamera inner;
  reader.nested = [&] { center->SendIPCMsg(&inner); };
  // This send triggers the nested send of inner from inside SendData; the outer payload recorded
  // afterwards must still be its own whole frame and not inner's.
  center->SendIPCMsg(&outer);
  center->SendIPCMsg(&outer);  // the kept frame is written afresh
  SetIPCDataChnlForTesting(before);
  const std::string outerFrame = std::string("\x00\x23", 2) + kEnterRoom + std::string("\x00\x00\x00\x08", 4) +
                                 std::string("\x00\x00\x00\x01\x01\x02\x03\x04", 8);
  // Expected order: inner's frame with an empty body, then the outer frame twice.
  EXPECT_EQ(reader.payloads, (std::vector<std::string>{Frame("IGameRecord_OnStartCamera", ""), outerFrame, outerFrame}));
}

TEST_F(MsgCenterTest, BodyLengthCoversOnlyTheBody) {
  center->PostMessageW(new IGameRecord_OnStartCamera);  // marked, no fields
  center->PostMessageW(new IGameInject_OnGameStart);    // local only
  Pump();
  ASSERT_EQ(chnl.sent.size(), 1u);
  // Frame for a type without fields: an empty body; the local-only event adds nothing to the
  // channel.
  EXPECT_EQ(chnl.sent[0].payload, Frame("IGameRecord_OnStartCamera", ""));
}

TEST_F(MsgCenterTest, FailedSendIsLoggedAndTheEventStillDestroyed) {
  // The channel reports failure: the center still hands it one frame, logs the failure with the
  // type name and deletes the event.
  chnl.sendResult = FALSE;
  int destroyed = 0;
  // Derives from a marked type so its deletion can be counted while it keeps the type name it is
  // framed and logged under.
  struct Marked : IEnterRoomControl_OnLeaveRoomResult {
    explicit Marked(int* d) : d(d) {}
    ~Marked() override { ++*d; }
    int* d;
  };
  center->PostMessageW(new Marked(&destroyed));
  Pump();
  EXPECT_EQ(chnl.sent.size(), 1u);
  EXPECT_EQ(logs.Texts(), (Strings{"发送IPC消息失败: IEnterRoomControl_OnLeaveRoomResult。"}));
  EXPECT_EQ(destroyed, 1);
}

TEST_F(MsgCenterTest, UnwritableEventIsAnAssertionNotSentAndStillDestroyed) {
  int destroyed = 0;
  // Marked for other processes (ipc 1) but with no fields to write, so framing fails and an
  // assertion is logged in place of a send.
  center->PostMessageW(new CountedEvent(&destroyed, u"Test_Unwritable", 1));
  Pump();
  EXPECT_TRUE(chnl.sent.empty());
  EXPECT_EQ(logs.Assertions(), (Strings{"发送IPC消息失败，序列化消息失败。"}));
  EXPECT_EQ(logs.Functions(), (Strings{"CMsgCenter::SendIPCMsg"}));
  EXPECT_EQ(destroyed, 1);
}

TEST_F(MsgCenterTest, BadArgumentsAreAssertionsAndChangeNothing) {
  a.AddMsgHandler(kLocalType);
  // A null type, a null handler, a duplicate, a null handler on removal and a null event each log
  // one assertion in call order and change nothing.
  center->AddMsgHandler(nullptr, &a);
  center->AddMsgHandler(kLocalType, nullptr);
  center->AddMsgHandler(kLocalType, &a);  // already listed
  center->RemoveMsgHandler(kLocalType, nullptr);
  center->PostMessageW(nullptr);
  EXPECT_EQ(logs.Assertions(), (Strings{"添加事件参数错误！", "添加事件参数错误！", "重复添加事件回调。",
                                        "添加删除的事件错误！", "发送空消息。"}));
  EXPECT_EQ(logs.Functions(), (Strings{"CMsgCenter::AddMsgHandler", "CMsgCenter::AddMsgHandler",
                                       "CMsgCenter::AddMsgHandler", "CMsgCenter::RemoveMsgHandler",
                                       "CMsgCenter::PostMessageW"}));
  // Records and assertion texts name the unit relative to the source root,
  // never the build machine's path.
  EXPECT_EQ(logs.Files(), Strings(5, "AppBase\\MsgCenter"));
  for (const auto& record : logs.Records()) {
    EXPECT_NE(record.text.find(") (AppBase\\MsgCenter:"), std::string::npos) << record.text;
  }
  int destroyed = 0;
  center->PostMessageW(new CountedEvent(&destroyed));
  Pump();
  EXPECT_EQ(trace, (Strings{"a:Test_LocalEvent"})) << "still listed once";
}

// With the thread's queue full, neither 0x403 nor 0x404 can be posted; the
// event must not be lost in either case.
TEST_F(MsgCenterTest, EventIsDestroyedWhenItsPostFails) {
  // Floods the thread's queue with an unrelated message until posting fails; the cap ends the loop
  // if the queue never fills, and the assertion then reports it.
  a.AddMsgHandler(kLocalType);
  int posted = 0;
  while (GetMsgWnd()->PostMsg(WM_USER + 99, 0, 0) && posted < 100000) ++posted;
  ASSERT_LT(posted, 100000) << "the queue never filled";

  int destroyed = 0;
  // The deliver post fails, so the event is deleted at once without being delivered.
  center->PostMessageW(new CountedEvent(&destroyed));
  EXPECT_EQ(destroyed, 1) << "not posted: destroyed at once";
  // SendMessage still delivers synchronously but returns 0 here; the event is deleted right after
  // delivery because its later deletion could not be queued.
  EXPECT_EQ(center->SendMessage(new CountedEvent(&destroyed)), 0);
  EXPECT_EQ(trace, (Strings{"a:Test_LocalEvent"})) << "sent events are delivered";
  EXPECT_EQ(destroyed, 2) << "its deletion could not be posted: destroyed after delivery";
  // Pumping now drains only the filler messages; no late deletion raises the count.
  Pump();
  EXPECT_EQ(destroyed, 2);
}

// A host that calls Uninit right after a result and stops pumping leaves
// events queued: those waiting for delivery (0x403) and those delivered and
// waiting for deletion (0x404). When the window goes away, destroyed on its
// thread or with its thread, each is deleted once, and none is delivered
// late.
TEST_F(MsgCenterTest, EventsStillQueuedAreDeletedWhenTheWindowGoesAway) {
  a.AddMsgHandler(kLocalType);
  int destroyed = 0;
  center->PostMessageW(new CountedEvent(&destroyed));
  // The sent event is delivered now and its deletion queued; the posted one is still waiting for
  // delivery.
  center->SendMessage(new CountedEvent(&destroyed));
  ASSERT_EQ(destroyed, 0);
  // Destroying the window on this thread deletes both queued events without delivering the posted
  // one.
  ASSERT_TRUE(DestroyWindow(GetMsgWnd()->GetHwnd()));
  EXPECT_EQ(destroyed, 2) << "destroyed window";
  std::thread([&] {
    // The window is made anew on this thread, which ends without pumping.
    center->PostMessageW(new CountedEvent(&destroyed));
    center->SendMessage(new CountedEvent(&destroyed));
  }).join();
  // The worker's exit takes its new window down, deleting the two events queued there.
  EXPECT_EQ(destroyed, 4) << "ended thread";
  // Only the two sent events reached a; both posted ones were deleted undelivered.
  EXPECT_EQ(trace, (Strings{"a:Test_LocalEvent", "a:Test_LocalEvent"})) << "only the sent events";
  // Pumping this thread afterwards adds neither deliveries nor deletions.
  Pump();
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(trace.size(), 2u);
}

TEST_F(MsgCenterTest, NullEventOnTheWindowChangesNothing) {
  // Null event pointers on both message ids must be ignored by delivery and by deletion alike.
  GetMsgWnd()->PostMsg(CMsgCenter::kMsgDeliver, 0, 0);
  GetMsgWnd()->PostMsg(CMsgCenter::kMsgDelete, 0, 0);
  Pump();
  // Sending a null event returns 0 and frames nothing.
  EXPECT_EQ(center->SendMessage(nullptr), 0);
  EXPECT_TRUE(chnl.sent.empty());
}

// Events from another process, injected as the channel hands them on.

TEST_F(MsgCenterTest, ReceivedEventIsRebuiltAndDeliveredLocallyOnly) {
  uint32_t success = 0, room = 0;
  a.AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
  a.action = [&](TMSGBASE* msg) {
    auto* e = static_cast<IEnterRoomControl_OnEnterRoomResult*>(msg);
    success = e->bSuccess;
    room = e->dwRoomID;
  };
  // The body carries bSuccess 1 and dwRoomID 4242 as big-endian 32-bit values; Inject calls the
  // center the way the channel would.
  chnl.Inject(12, Frame(kEnterRoom, Be32(1) + Be32(4242)));
  EXPECT_EQ(trace, (Strings{"a:" + kEnterRoom})) << "delivered before the injection returns";
  EXPECT_EQ(success, 1u);
  EXPECT_EQ(room, 4242u);
  Pump();
  EXPECT_TRUE(chnl.sent.empty()) << "never sent on";
  // Two debug lines, each naming the type and the body length 8, and no log records.
  EXPECT_EQ(logs.DebugLines(), (Strings{"[IPCMSG] 收到消息广播，" + kEnterRoom + "-8.",
                                        "[IPCMSG] 收到广播消息: " + kEnterRoom + " - 8."}));
  EXPECT_TRUE(logs.Records().empty());
}

TEST_F(MsgCenterTest, ReceivedFramesThatCannotBeDeliveredAreLoggedAndDropped) {
  a.AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
  a.AddMsgHandler(IGameInject_OnGameStart::GetMsgType());
  // Two 32-bit values make the 8-byte body the enter-room result reads.
  const std::string twoValues = Be32(1) + Be32(2);
  struct Case {
    const char* what;
    WORD command;
    std::string payload;
    Strings texts;
  };
  // Rows cover other commands, including 12 in the high byte only (both ignored silently), an
  // unknown name, an empty payload, announced lengths beyond the body, a frame cut inside its
  // length field, a body too short for the type, and a local-only type.
  const std::vector<Case> cases = {
      {"not an event command", 11, Frame(kEnterRoom, twoValues), {}},
      {"event command in the high byte only", 0x10C, Frame(kEnterRoom, twoValues), {}},
      {"name not known here, printed as it came", 12, Frame("Nope%s%n%d", twoValues),
       {"本进程没有定义该种类型的消息：Nope%s%n%d."}},
      {"no payload", 12, "", {"本进程没有定义该种类型的消息：."}},
      {"body shorter than announced", 12, Frame(kEnterRoom, 8, Be32(1)), {"IPCMVCMsg, 收到的MVC消息数据不够。"}},
      {"announced length above 2^31", 12, Frame(kEnterRoom, 0xFFFFFFF0u, twoValues),
       {"IPCMVCMsg, 收到的MVC消息数据不够。"}},
      {"body length cut short", 12, Frame(kEnterRoom, "").substr(0, 2 + kEnterRoom.size() + 2),
       {"IPCMVCMsg, 收到的MVC消息数据不够。"}},
      {"body too short for the type, more bytes behind the frame", 12, Frame(kEnterRoom, 4, twoValues),
       {"处理IPC消息失败，反序列化失败！"}},
      {"local-only type", 12, Frame("IGameInject_OnGameStart", Be32(1)), {"处理IPC消息失败，反序列化失败！"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    logs.Clear();
    // Each row injects one frame; none reaches a handler, and any record comes from OnIPCRecv.
    chnl.Inject(k.command, k.payload);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(logs.Texts(), k.texts);
    for (const std::string& f : logs.Functions()) EXPECT_EQ(f, "CMsgCenter::OnIPCRecv");
  }
}

}  // namespace
