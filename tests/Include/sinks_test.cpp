/*
 * Exercises the adapters that stand between a caller's interface and a host object: the reply
 * adapter an INetSendSink hands out, the timer adapter TimerSinkHolder keeps, and a ComSink for
 * ICallback. While the host lives, each call is forwarded to it. Once the host is destroyed while
 * a holder still references the adapter, calls return UZO_E_UNEXPECTED and log one misuse
 * assertion naming the host. The later tests pin the adapters' table order, interface identifiers,
 * QueryInterface answers and reference counts, which outside callers rely on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "Plovet/common/include/ITimer.h"
#include "support/base_log_capture.h"
#include "support/vtable_slots.h"
#include "uzo/UzoTimer.h"

namespace {

using vornic_test::BaseLogCapture;
using vornic_test::Slot;
using vornic_test::SlotOf;

// A model-like sink that records what reaches it.
class ReplySink : public DataChnl::INetSendSink {
 public:
  // Stores both pointers without owning them; the test keeps them alive and releases them itself.
  void OnRecvReply(IUzoData* reply, IUzoData* request) override { replies.push_back({reply, request}); }
  void OnTimeOut(IUzoData* request) override { timeouts.push_back(request); }
  std::vector<std::pair<IUzoData*, IUzoData*>> replies;
  std::vector<IUzoData*> timeouts;
};

// What a channel does with a request: it keeps a reference to the sink's
// adapter until the one reply or time-out has been delivered.
class HeldAdapter {
 public:
  // Takes the reference a channel would take, so the adapter outlives a sink deleted first; the
  // destructor gives that reference back.
  explicit HeldAdapter(DataChnl::INetSendSink* sink) : adapter_(sink->GetComSink()) { adapter_->AddRef(); }
  ~HeldAdapter() { adapter_->Release(); }
  DataChnl::INetSendCallback* operator->() const { return adapter_; }

 private:
  DataChnl::INetSendCallback* adapter_;
};

// The assertion text expected for each call that reaches a detached reply adapter.
const std::string kSendSinkMisuse = "ComSink使用不当:INetSendSink没有把ComSink从Source中移除";

TEST(ReplyAdapter, ForwardsToTheLiveSinkAndReturnsZero) {
  ReplySink sink;
  HeldAdapter held(&sink);
  IUzoData* reply = Util::Data::CreateUzoData();
  IUzoData* request = Util::Data::CreateUzoData();
  // The adapter returns 0 for a forwarded call, as both calls here show.
  EXPECT_EQ(held->OnRecvReply(reply, request), 0);
  EXPECT_EQ(held->OnTimeOut(request), 0);
  ASSERT_EQ(sink.replies.size(), 1u);
  EXPECT_EQ(sink.replies[0].first, reply);
  EXPECT_EQ(sink.replies[0].second, request);
  ASSERT_EQ(sink.timeouts.size(), 1u);
  EXPECT_EQ(sink.timeouts[0], request);
  reply->Release();
  request->Release();
}

TEST(ReplyAdapter, LateReplyAndTimeOutReachOnlyTheDetachedAdapter) {
  BaseLogCapture log;
  auto* sink = new ReplySink();
  HeldAdapter held(sink);
  delete sink;  // the model is gone while its request is still out
  // Under AddressSanitizer any touch of the freed sink fails the test.
  EXPECT_EQ(held->OnRecvReply(nullptr, nullptr), UZO_E_UNEXPECTED);
  EXPECT_EQ(held->OnTimeOut(nullptr), UZO_E_UNEXPECTED);
  // Each of the two late calls logs one assertion, so the misuse text appears twice.
  EXPECT_EQ(log.Assertions(), (std::vector<std::string>{kSendSinkMisuse, kSendSinkMisuse}));
  // The misuse names the framework header, not the path it was built from.
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.file, "ICallback");
    EXPECT_NE(record.text.find(" (ICallback:"), std::string::npos) << record.text;
  }
}

TEST(ReplyAdapter, SinkKeepsOnlyItsOwnReferenceAndDropsItWhenDestroyed) {
  auto* sink = new ReplySink();
  DataChnl::INetSendCallback* adapter = sink->GetComSink();
  adapter->AddRef();
  // AddRef brings the count to 2 and Release returns it to 1, so the sink's own reference is the
  // only other one.
  EXPECT_EQ(adapter->Release(), 1u) << "the sink holds exactly one reference";
  adapter->AddRef();
  // Deleting the sink drops its reference, leaving only the one taken here; the next Release frees
  // the adapter.
  delete sink;
  EXPECT_EQ(adapter->Release(), 0u) << "the last holder frees the adapter";
}

// A host of a timer adapter, as the models that poll are.
class TimerHost {
 public:
  // The name given to the holder is the one the misuse assertion reports, as the late-timer test
  // expects "TimerHost" in its text.
  TimerHost() : timer_(this, u"TimerHost") { timer_->BindOnTimer(&TimerHost::OnTimer); }
  int32_t OnTimer(uint32_t id) {
    fired.push_back(id);
    return 0;
  }
  // The timer is armed on the adapter, not on the host, so a pending timer references only the
  // adapter.
  void Arm(uint32_t ms, uint32_t id) { UzoTimer::SetTimeout(ms, timer_.Get(), id); }
  std::vector<uint32_t> fired;

 private:
  TimerSinkHolder<TimerHost> timer_;
};

// Drains and dispatches every queued message; due timers reach their adapters only here, after the
// clock is advanced.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class TimerAdapter : public ::testing::Test {
 protected:
  // Each test runs on the testing clock started at zero and switched off afterwards, so
  // Win32AdvanceClockForTesting decides when armed timers come due.
  void SetUp() override { Win32SetClockForTesting(TRUE, 0); }
  void TearDown() override { Win32SetClockForTesting(FALSE, 0); }
};

TEST_F(TimerAdapter, TimerReachesTheLiveHost) {
  TimerHost host;
  host.Arm(100, 1);
  // Advancing exactly the armed 100 ms makes the timer due; Pump then delivers id 1 once.
  ASSERT_TRUE(Win32AdvanceClockForTesting(100));
  Pump();
  EXPECT_EQ(host.fired, std::vector<uint32_t>{1});
}

TEST_F(TimerAdapter, LateTimerAfterTheHostIsGoneIsAMisuseAndTouchesNothing) {
  BaseLogCapture log;
  auto* host = new TimerHost();
  host->Arm(100, 1);
  delete host;  // the armed timer still holds the detached adapter
  ASSERT_TRUE(Win32AdvanceClockForTesting(100));
  Pump();
  // The dispatched timer reaches the detached adapter, which logs the misuse with the host's name
  // and calls nothing.
  EXPECT_EQ(log.Assertions(),
            std::vector<std::string>{"ComSink使用不当:TimerHost没有把ComSink从Source中移除"});
}

TEST(CallbackAdapter, UnboundCallbackIsNotImplementedAndCallsNothing) {
  struct Host {
    int32_t OnCallback(int32_t, IUzoData*) { return 7; }
  } host;
  ComSinkHolder<ComSink<Host, ICallback>> holder(&host, u"Host");
  // Before binding there is no method to call, so the adapter answers UZO_E_NOTIMPL; after
  // BindOnCallback it returns what the host returns, here 7.
  EXPECT_EQ(holder->OnCallback(1, nullptr), UZO_E_NOTIMPL);
  holder->BindOnCallback(&Host::OnCallback);
  EXPECT_EQ(holder->OnCallback(1, nullptr), 7);
}

// ---- the adapters' tables and interface queries ---------------------------

std::string GuidText(const GUID& g) {
  // The formatted identifier is 38 characters (32 hex digits, four dashes, two braces), so 40
  // bytes hold it with its terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

struct CallbackHost {
  int32_t OnCallback(int32_t, IUzoData*) { return 0; }
};

using ReplyAdapter = DataChnl::INetSendSink::Adapter;
using TimerAdapterType = ComSink<TimerHost, IUzoTimerCallback>;
using CallbackAdapter = ComSink<CallbackHost, ICallback>;

// Each table must hold the three IUnknown operations first, then the forwarded ones, then
// Reserved1 and Reserved2, so callers find each operation in its slot.
TEST(AdapterTables, QueryAddRefReleaseThenTheForwardedOperationsThenTwoTrailingOnes) {
  const Slot reply[] = {
      {"QueryInterface", SlotOf(&ReplyAdapter::QueryInterface)},
      {"AddRef", SlotOf(&ReplyAdapter::AddRef)},
      {"Release", SlotOf(&ReplyAdapter::Release)},
      {"OnRecvReply", SlotOf(&ReplyAdapter::OnRecvReply)},
      {"OnTimeOut", SlotOf(&ReplyAdapter::OnTimeOut)},
      {"Reserved1", SlotOf(&ReplyAdapter::Reserved1)},
      {"Reserved2", SlotOf(&ReplyAdapter::Reserved2)},
  };
  vornic_test::ExpectSlotsInOrder(reply, std::size(reply));
  const Slot timer[] = {
      {"QueryInterface", SlotOf(&TimerAdapterType::QueryInterface)},
      {"AddRef", SlotOf(&TimerAdapterType::AddRef)},
      {"Release", SlotOf(&TimerAdapterType::Release)},
      {"OnTimer", SlotOf(&TimerAdapterType::OnTimer)},
      {"Reserved1", SlotOf(&TimerAdapterType::Reserved1)},
      {"Reserved2", SlotOf(&TimerAdapterType::Reserved2)},
  };
  vornic_test::ExpectSlotsInOrder(timer, std::size(timer));
  const Slot callback[] = {
      {"QueryInterface", SlotOf(&CallbackAdapter::QueryInterface)},
      {"AddRef", SlotOf(&CallbackAdapter::AddRef)},
      {"Release", SlotOf(&CallbackAdapter::Release)},
      {"OnCallback", SlotOf(&CallbackAdapter::OnCallback)},
      {"Reserved1", SlotOf(&CallbackAdapter::Reserved1)},
      {"Reserved2", SlotOf(&CallbackAdapter::Reserved2)},
  };
  vornic_test::ExpectSlotsInOrder(callback, std::size(callback));
}

TEST(AdapterTables, InterfaceIdentifiersKeepTheirFixedValues) {
  // IUnknown's identifier is the standard COM one; the other three must stay the same for callers
  // that compare them.
  EXPECT_EQ(GuidText(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidText(DataChnl::IID_INetSendCallback), "{C6949024-755E-44D7-A0B6-BDD8B4503B86}");
  EXPECT_EQ(GuidText(IID_IUzoTimerCallback), "{0AB2C872-5004-4948-83F6-B1D965D446F4}");
  EXPECT_EQ(GuidText(IID_ICallback), "{D6B6842B-C5CA-4516-A4A2-3C90C5FD4C44}");
}

// Asks one adapter for every identifier: its own and IUnknown give the
// adapter with a reference added; any other (another adapter's included)
// gives E_NOINTERFACE and null; a null destination gives E_POINTER.
void ExpectQueryAnswers(IUnknown* adapter, const IID& own, const char* what) {
  SCOPED_TRACE(what);
  // An identifier no adapter answers, for the plain refusal case.
  const IID unknownToAll = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const struct {
    const IID* iid;
    bool answered;
  } cases[] = {
      {&own, true},
      {&IID_IUnknown, true},
      {&DataChnl::IID_INetSendCallback, own == DataChnl::IID_INetSendCallback},
      {&IID_IUzoTimerCallback, own == IID_IUzoTimerCallback},
      {&IID_ICallback, own == IID_ICallback},
      {&unknownToAll, false},
  };
  for (const auto& c : cases) {
    // A non-null start value shows that a refused query writes null rather than leaving the
    // pointer as it was.
    void* object = reinterpret_cast<void*>(1);
    const HRESULT hr = adapter->QueryInterface(*c.iid, &object);
    if (c.answered) {
      EXPECT_EQ(hr, S_OK) << GuidText(*c.iid);
      EXPECT_EQ(object, static_cast<void*>(adapter)) << GuidText(*c.iid);
      // The holder keeps one reference and the query added one, so giving the caller's back leaves
      // 1.
      EXPECT_EQ(adapter->Release(), 1u) << "one reference added, for the caller";
    } else {
      EXPECT_EQ(hr, E_NOINTERFACE) << GuidText(*c.iid);
      EXPECT_EQ(object, nullptr) << GuidText(*c.iid);
    }
  }
  EXPECT_EQ(adapter->QueryInterface(own, nullptr), E_POINTER);
  adapter->AddRef();
  // AddRef then Release returning 1 shows that the count is back at the holder's single reference
  // after all queries.
  EXPECT_EQ(adapter->Release(), 1u) << "no query left a reference behind";
}

TEST(AdapterTables, QueryInterfaceAnswersTheAdaptersOwnIdentifierAndIUnknownOnly) {
  ReplySink sink;
  ExpectQueryAnswers(sink.GetComSink(), DataChnl::IID_INetSendCallback, "reply adapter");
  // A null host suffices: only QueryInterface, AddRef and Release are called, and none of them
  // reaches the host.
  TimerSinkHolder<TimerHost> timer(static_cast<TimerHost*>(nullptr), u"TimerHost");
  ExpectQueryAnswers(timer.Get(), IID_IUzoTimerCallback, "timer adapter");
  CallbackHost host;
  ComSinkHolder<CallbackAdapter> callback(&host, u"CallbackHost");
  ExpectQueryAnswers(callback.Get(), IID_ICallback, "callback adapter");
}

TEST(AdapterTables, TrailingOperationsReturnZeroAndCallNothing) {
  ReplySink sink;
  // Cast to the concrete adapter type so the trailing operations can be called directly.
  auto* reply = static_cast<ReplyAdapter*>(sink.GetComSink());
  EXPECT_EQ(reply->Reserved1(), 0);
  EXPECT_EQ(reply->Reserved2(), 0);
  EXPECT_TRUE(sink.replies.empty());
  EXPECT_TRUE(sink.timeouts.empty());
}

}  // namespace
