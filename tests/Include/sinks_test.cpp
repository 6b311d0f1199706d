#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "Plovet/common/include/ITimer.h"
#include "support/base_log_capture.h"
#include "uzo/UzoTimer.h"

namespace {

using vornic_test::BaseLogCapture;

// A model-like sink that records what reaches it.
class ReplySink : public DataChnl::INetSendSink {
 public:
  void OnRecvReply(IUzoData* reply, IUzoData* request) override { replies.push_back({reply, request}); }
  void OnTimeOut(IUzoData* request) override { timeouts.push_back(request); }
  std::vector<std::pair<IUzoData*, IUzoData*>> replies;
  std::vector<IUzoData*> timeouts;
};

// What a channel does with a request: it keeps a reference to the sink's
// adapter until the one reply or time-out has been delivered.
class HeldAdapter {
 public:
  explicit HeldAdapter(DataChnl::INetSendSink* sink) : adapter_(sink->GetComSink()) { adapter_->AddRef(); }
  ~HeldAdapter() { adapter_->Release(); }
  DataChnl::INetSendCallback* operator->() const { return adapter_; }

 private:
  DataChnl::INetSendCallback* adapter_;
};

const std::string kSendSinkMisuse = "ComSink使用不当:INetSendSink没有把ComSink从Source中移除";

TEST(ReplyAdapter, ForwardsToTheLiveSinkAndReturnsZero) {
  ReplySink sink;
  HeldAdapter held(&sink);
  IUzoData* reply = Util::Data::CreateUzoData();
  IUzoData* request = Util::Data::CreateUzoData();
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
  EXPECT_EQ(adapter->Release(), 1u) << "the sink holds exactly one reference";
  adapter->AddRef();
  delete sink;
  EXPECT_EQ(adapter->Release(), 0u) << "the last holder frees the adapter";
}

// A host of a timer adapter, as the models that poll are.
class TimerHost {
 public:
  TimerHost() : timer_(this, u"TimerHost") { timer_->BindOnTimer(&TimerHost::OnTimer); }
  int32_t OnTimer(uint32_t id) {
    fired.push_back(id);
    return 0;
  }
  void Arm(uint32_t ms, uint32_t id) { UzoTimer::SetTimeout(ms, timer_.Get(), id); }
  std::vector<uint32_t> fired;

 private:
  TimerSinkHolder<TimerHost> timer_;
};

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class TimerAdapter : public ::testing::Test {
 protected:
  void SetUp() override { Win32SetClockForTesting(TRUE, 0); }
  void TearDown() override { Win32SetClockForTesting(FALSE, 0); }
};

TEST_F(TimerAdapter, TimerReachesTheLiveHost) {
  TimerHost host;
  host.Arm(100, 1);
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
  EXPECT_EQ(log.Assertions(),
            std::vector<std::string>{"ComSink使用不当:TimerHost没有把ComSink从Source中移除"});
}

TEST(CallbackAdapter, UnboundCallbackIsNotImplementedAndCallsNothing) {
  struct Host {
    int32_t OnCallback(int32_t, IUzoData*) { return 7; }
  } host;
  ComSinkHolder<ComSink<Host, ICallback>> holder(&host, u"Host");
  EXPECT_EQ(holder->OnCallback(1, nullptr), UZO_E_NOTIMPL);
  holder->BindOnCallback(&Host::OnCallback);
  EXPECT_EQ(holder->OnCallback(1, nullptr), 7);
}

}  // namespace
