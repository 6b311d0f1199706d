// The live-room fixture itself: what every feature test relies on holds on
// both transports (the library's own utility reaches the fake, the session
// arrives, time-outs follow the virtual clock, broadcasts are delivered).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "Util/DataChnlReply.h"
#include "Util/UtilDataChnl.h"
#include "groupsvr.pb.h"
#include "livedatachnl/Session.h"
#include "support/live_room.h"

namespace {

using livedatachnl::Answer;
using livedatachnl::kRequestTimeoutMs;
using livedatachnl::kRoomChannel;
using livedatachnl::Request;
using vornic_test::LiveRoom;
using vornic_test::LiveRoomTest;
using vornic_test::Transport;

// Records each reply's hello_timespan, -1 for each time-out, and counts broadcasts; a reply whose
// body does not parse adds nothing.
class Recorder : public DataChnl::INetSendSink, public INetBrdcstSink {
 public:
  void OnRecvReply(IUzoData* reply, IUzoData*) override {
    groupsvr_protos::HelloRsp rsp;
    if (DataChnl::ParseReplyBody(reply, &rsp)) results.push_back(static_cast<int>(rsp.hello_timespan()));
  }
  void OnTimeOut(IUzoData*) override { results.push_back(-1); }
  void OnBroadcast(uint32_t, uint16_t, IUzoData*) override { ++broadcasts; }
  std::vector<int> results;
  int broadcasts = 0;
};

// A HelloReq for room 1 from the fixture's user, with every other field 0.
groupsvr_protos::HelloReq Hello() {
  groupsvr_protos::HelloReq req;
  req.set_room_id(1);
  req.set_subroom_id(0);
  req.set_user_id(DataChnl::UserIdBytes(LiveRoom::kUserId));
  req.set_client_type(0);
  req.set_flow_id(0);
  req.set_srctype(0);
  req.set_cur_time(0);
  return req;
}

TEST_P(LiveRoomTest, TheLibrarysUtilityReachesTheFakeWithTheSession) {
  // Answers 785, 3 on the room channel with a timespan of 30000, the value the sink must then
  // report.
  room_.server().Handle(kRoomChannel, 785, 3, [](const Request&) {
    groupsvr_protos::HelloRsp rsp;
    rsp.set_result(0);
    rsp.set_hello_timespan(30000);
    return Answer::Reply(rsp.SerializeAsString());
  });
  Recorder sink;
  ASSERT_TRUE(DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetRoomDataChnl(), Hello(), 785, 3, &sink));
  ASSERT_TRUE(room_.PumpUntil([&] { return !sink.results.empty(); }));
  EXPECT_EQ(sink.results, std::vector<int>{30000});
  // Exactly one request reached the server, so the reply came from the first send with no repeat.
  ASSERT_EQ(room_.Requests(785, 3).size(), 1u);

  livedatachnl::SessionSnapshot session;
  // Reads back the session held by the library's data channel, showing the user and ticket passed
  // through the utility.
  ASSERT_TRUE(LiveDataChnl_GetSessionForTesting(&session));
  EXPECT_EQ(session.userId, LiveRoom::kUserId);
  EXPECT_EQ(session.ticketA, LiveRoom::kTicketA);
}

TEST_P(LiveRoomTest, SilenceTimesOutOnlyWhenTheVirtualClockGetsThere) {
  Recorder sink;
  ASSERT_TRUE(DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetRoomDataChnl(), Hello(), 785, 3, &sink));
  // Waits until the server holds the request, so virtual time starts only after it was sent.
  ASSERT_TRUE(room_.ServerSaw(1));
  // Nothing answers, so only time ends the request: one millisecond short of kRequestTimeoutMs no
  // time-out fires, and the last millisecond fires exactly one.
  room_.Advance(kRequestTimeoutMs - 1);
  EXPECT_TRUE(sink.results.empty());
  room_.Advance(1);
  EXPECT_EQ(sink.results, std::vector<int>{-1});
}

TEST_P(LiveRoomTest, BroadcastsReachARegisteredSink) {
  DataChnl::IDataChnl* room = CDataChnlUtil::GetUtil()->GetRoomDataChnl();
  Recorder sink;
  // Both registrations report 1 on success.
  ASSERT_EQ(room->AddBrdcstCmd(785, 0, 4), 1);
  ASSERT_EQ(room->AddBrdcstSink(785, &sink, 4), 1);
  // Over TCP a broadcast goes to connections that exist: make one first.
  room_.server().Handle(kRoomChannel, 785, 3, [](const Request&) { return Answer::Reply(std::string()); });
  Recorder hello;
  ASSERT_TRUE(DataChnl::SendRequest(room, Hello(), 785, 3, &hello));
  ASSERT_TRUE(room_.ServerSaw(1));
  room_.Broadcast(kRoomChannel, 785, 4, "body");
  EXPECT_TRUE(room_.PumpUntil([&] { return sink.broadcasts == 1; }));
  // Unregisters the sink before it goes out of scope.
  room->RemoveBrdcstSink(785, &sink);
}

// Every test runs once per transport, each named by TransportName.
INSTANTIATE_TEST_SUITE_P(Both, LiveRoomTest, ::testing::Values(Transport::kInProcess, Transport::kTcp),
                         vornic_test::TransportName);

}  // namespace
