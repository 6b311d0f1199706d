/*
 * Tests the request/reply path between a model, the send helpers and a data channel. A queue
 * channel holds each request's adapter and answers in first-in order when the test says so. A
 * probe model sends an enter-room request and counts the replies and time-outs it receives for
 * that command pair. Bad replies, null data and other pairs must reach no result and log exactly
 * the expected assertion. The adapter the channel holds has its own reference, so deleting the
 * model leaves it answering with UZO_E_UNEXPECTED and a misuse line.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "Util/DataChnlReply.h"
#include "groupsvr.pb.h"
#include "support/base_log_capture.h"

namespace {

using vornic_test::BaseLogCapture;
using Strings = std::vector<std::string>;

// A channel that keeps each accepted request, holding the sink's adapter as
// the real library does, and answers when the test says so.
class QueueChannel final : public DataChnl::IDataChnl {
 public:
  // Drops the references taken in Send for requests never answered, so each adapter is released
  // once however the test ends.
  ~QueueChannel() {
    for (Pending& p : pending_) p.adapter->Release();
  }
  int32_t SetSvrList(IUzoArray*) override { return 0; }
  int32_t Send(const google::protobuf::MessageLite&, uint32_t cmd, uint32_t subCmd, DataChnl::INetSendSink* sink,
               IUzoData*) override {
    // Returns 0 and queues nothing when the test refuses sends or there is no adapter to call
    // back; 1 promises a later reply or time-out.
    if (!accept || sink == nullptr || sink->GetComSink() == nullptr) return 0;
    // This reference keeps the adapter alive after the model is deleted, which the
    // detached-adapter test relies on.
    sink->GetComSink()->AddRef();
    pending_.push_back({sink->GetComSink(), cmd, subCmd});
    return 1;
  }
  int32_t AddBrdcstSink(uint32_t, INetBrdcstSink*, uint32_t) override { return 0; }
  int32_t RemoveBrdcstSink(uint32_t, INetBrdcstSink*) override { return 0; }
  int32_t AddBrdcstCmd(uint32_t, uint32_t, uint32_t) override { return 0; }

  size_t waiting() const { return pending_.size(); }
  // Answers the oldest request with the reply data (may be null).
  int32_t Reply(IUzoData* reply) {
    // Precondition: a request is waiting, since Take reads the front of the queue without
    // checking.
    Pending p = Take();
    // The request data carries the original command pair, so the model can dispatch the reply by
    // it.
    IUzoData* request = RequestData(p);
    int32_t r = p.adapter->OnRecvReply(reply, request);
    // Both the request data made here and the adapter reference from Send are dropped after the
    // callback; the reply stays the caller's to release.
    request->Release();
    p.adapter->Release();
    return r;
  }
  // Times out the oldest request; without request data when bare.
  int32_t TimeOut(bool bare = false) {
    Pending p = Take();
    // A bare time-out passes null request data, which the receiving side must report and ignore.
    IUzoData* request = bare ? nullptr : RequestData(p);
    int32_t r = p.adapter->OnTimeOut(request);
    if (request) request->Release();
    p.adapter->Release();
    return r;
  }

  // Set to false to make Send refuse, as a channel that cannot send would.
  bool accept = true;

 private:
  struct Pending {
    DataChnl::INetSendCallback* adapter;
    uint32_t cmd;
    uint32_t subCmd;
  };
  Pending Take() {
    Pending p = pending_.front();
    pending_.pop_front();
    return p;
  }
  static IUzoData* RequestData(const Pending& p) {
    IUzoData* d = Util::Data::CreateUzoData();
    // The command goes as a word and the sub-command as a byte, so values are truncated to 16 and
    // 8 bits.
    d->PutWord(DataChnl::kKeyCmd, static_cast<uint16_t>(p.cmd));
    d->PutByte(DataChnl::kKeySubCmd, static_cast<uint8_t>(p.subCmd));
    return d;
  }
  std::deque<Pending> pending_;
};

// A model written the way every model is: one request, one reply or
// time-out, dispatched on the command pair; its observers see results only.
class EnterProbe : public DataChnl::INetSendSink {
 public:
  // Returns the send helper's verdict: true only when the channel accepted the request.
  bool Enter(DataChnl::IDataChnl* channel) {
    groupsvr_protos::EnterRoomReq req;
    req.set_room_id(1);
    // The user id goes through UserIdBytes, the decimal text checked in the last test.
    req.set_user_id(DataChnl::UserIdBytes(42));
    req.set_client_type(1);
    req.set_flow_id(1);
    req.set_srctype(1);
    return DataChnl::SendRequest(channel, req, groupsvr_protos::CMD_GROUPSVR, groupsvr_protos::SUBCMD_ENTER_ROOM,
                                 this);
  }
  void OnRecvReply(IUzoData* rsp, IUzoData*) override {
    uint16_t cmd;
    uint8_t sub;
    // Data without a readable command pair is dropped before anything else.
    if (!DataChnl::ReadCmdPair(rsp, &cmd, &sub)) return;
    if (cmd == groupsvr_protos::CMD_GROUPSVR && sub == groupsvr_protos::SUBCMD_ENTER_ROOM) {
      groupsvr_protos::EnterRoomRsp msg;
      // A body that is missing, empty, unparsable or lacking a required field is dropped here.
      if (!DataChnl::ParseReplyBody(rsp, &msg)) return;
      // Holds only parsed enter replies, in arrival order.
      results.push_back(msg.result());
    }
  }
  void OnTimeOut(IUzoData* req) override {
    uint16_t cmd;
    uint8_t sub;
    if (!DataChnl::ReadCmdPair(req, &cmd, &sub)) return;
    // Only time-outs of the enter pair are counted.
    if (cmd == groupsvr_protos::CMD_GROUPSVR && sub == groupsvr_protos::SUBCMD_ENTER_ROOM) ++timeouts;
  }
  std::vector<uint32_t> results;
  int timeouts = 0;
};

// Chooses the reply body: none, a text value where a buffer is expected, or a buffer of given
// bytes.
enum class Body { kNone, kAsString, kBytes };

// Reply data of the enter pair with the body given.
IUzoData* MakeReply(Body kind, const std::string& bytes, uint16_t cmd = 785, uint8_t sub = 1) {
  IUzoData* d = Util::Data::CreateUzoData();
  d->PutWord(DataChnl::kKeyCmd, cmd);
  d->PutByte(DataChnl::kKeySubCmd, sub);
  // A text value under the body key shows that a body of the wrong type is treated like no body.
  if (kind == Body::kAsString) d->PutString(DataChnl::kKeyBody, u"not a buffer");
  if (kind == Body::kBytes) {
    IUzoBuffer* b = Util::Data::CreateUzoBuffer();
    b->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    d->PutBuffer(DataChnl::kKeyBody, b);
    b->Release();
  }
  return d;
}

// An EnterRoomRsp with only result set, so the body parses whole.
std::string EnterRsp(uint32_t result) {
  groupsvr_protos::EnterRoomRsp rsp;
  rsp.set_result(result);
  return rsp.SerializeAsString();
}

TEST(RequestReply, BadRepliesReachNoObserverAndSayWhy) {
  struct Case {
    const char* what;
    Body body;
    std::string bytes;
    std::string assertion;  // the assertion text, or its start for a parse failure
  };
  // Parse failures are matched by prefix because the text after it comes from the parser; 18 05
  // parses but lacks the required result, so the suffix is that field's name.
  const Case cases[] = {
      {"no body", Body::kNone, "", "!_T(\"获取收到的数据失败。\")"},
      {"body of another kind", Body::kAsString, "", "!_T(\"获取收到的数据失败。\")"},
      {"empty body", Body::kBytes, "", "!_T(\"数据长度为0.\")"},
      {"bytes that do not parse", Body::kBytes, "\xff\xff\xff", "解析PB包失败： "},
      {"required field missing", Body::kBytes, "\x18\x05", "解析PB包失败： result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueueChannel channel;
    EnterProbe model;
    ASSERT_TRUE(model.Enter(&channel));
    BaseLogCapture log;
    IUzoData* reply = MakeReply(c.body, c.bytes);
    // A bad reply still returns 0 to the channel: the failure is logged, not passed back.
    EXPECT_EQ(channel.Reply(reply), 0);
    reply->Release();
    EXPECT_TRUE(model.results.empty());
    Strings got = log.Assertions();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].compare(0, c.assertion.size(), c.assertion), 0) << got[0];
    // Only the assertion line is logged, so no body bytes reach the log.
    EXPECT_EQ(log.records().size(), 1u) << "one line, and nothing of the body";
  }
}

TEST(RequestReply, NullReplyOrRequestDataIsReportedAndIgnored) {
  QueueChannel channel;
  EnterProbe model;
  ASSERT_TRUE(model.Enter(&channel));
  // Two requests are queued because each Reply or TimeOut consumes one.
  ASSERT_TRUE(model.Enter(&channel));
  BaseLogCapture log;
  EXPECT_EQ(channel.Reply(nullptr), 0);
  EXPECT_EQ(channel.TimeOut(/*bare=*/true), 0);
  EXPECT_TRUE(model.results.empty());
  EXPECT_EQ(model.timeouts, 0);
  // Null reply data and a bare time-out give the same null-data assertion, and neither reaches the
  // model.
  EXPECT_EQ(log.Assertions(), (Strings{"!_T(\"数据为空。\")", "!_T(\"数据为空。\")"}));
}

TEST(RequestReply, GoodReplyAndTimeOutReachTheModelByTheirCommandPair) {
  QueueChannel channel;
  EnterProbe model;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(model.Enter(&channel));
  BaseLogCapture log;
  IUzoData* ok = MakeReply(Body::kBytes, EnterRsp(0));
  IUzoData* refused = MakeReply(Body::kBytes, EnterRsp(7));
  // The same body under sub-command 2, which the probe ignores, so only 0 and 7 land in results.
  IUzoData* otherPair = MakeReply(Body::kBytes, EnterRsp(0), 785, 2);
  channel.Reply(ok);
  channel.Reply(refused);
  channel.Reply(otherPair);
  // The fourth request times out with its request data and is counted once.
  channel.TimeOut();
  ok->Release();
  refused->Release();
  otherPair->Release();
  EXPECT_EQ(model.results, (std::vector<uint32_t>{0, 7}));
  EXPECT_EQ(model.timeouts, 1);
  // A good exchange logs nothing.
  EXPECT_TRUE(log.records().empty());
}

TEST(RequestReply, RefusedOrImpossibleSendPromisesNoReply) {
  EnterProbe model;
  // A null channel fails the send helper before any channel call.
  EXPECT_FALSE(model.Enter(nullptr));
  QueueChannel channel;
  channel.accept = false;
  EXPECT_FALSE(model.Enter(&channel));
  // A refused send queues nothing, so no reply can arrive for it.
  EXPECT_EQ(channel.waiting(), 0u);
}

TEST(RequestReply, ReplyAfterTheModelIsGoneReachesOnlyTheDetachedAdapter) {
  QueueChannel channel;
  auto* model = new EnterProbe();
  ASSERT_TRUE(model->Enter(&channel));
  ASSERT_TRUE(model->Enter(&channel));
  // Both adapters are still held by the channel after the model is deleted.
  delete model;
  BaseLogCapture log;
  IUzoData* reply = MakeReply(Body::kBytes, EnterRsp(0));
  // The detached adapter answers UZO_E_UNEXPECTED and logs the misuse line for each call, reply
  // and time-out alike.
  EXPECT_EQ(channel.Reply(reply), UZO_E_UNEXPECTED);
  EXPECT_EQ(channel.TimeOut(), UZO_E_UNEXPECTED);
  reply->Release();
  const std::string misuse = "ComSink使用不当:INetSendSink没有把ComSink从Source中移除";
  EXPECT_EQ(log.Assertions(), (Strings{misuse, misuse}));
}

TEST(RequestReply, UserIdGoesAsDecimalUtf8Text) {
  EXPECT_EQ(DataChnl::UserIdBytes(0), "0");
  // 2^32 + 2 shows both halves of the id are used: high word 1, low word 2.
  EXPECT_EQ(DataChnl::UserIdBytes(0x0000000100000002ULL), "4294967298");
  // The largest value gives all twenty digits.
  EXPECT_EQ(DataChnl::UserIdBytes(UINT64_MAX), "18446744073709551615");
}

}  // namespace
