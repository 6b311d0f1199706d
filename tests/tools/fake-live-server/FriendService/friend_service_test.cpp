// The fake live server's friend service on its own: the JSON fixture reader,
// the pages it cuts and the failures it injects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakelive/FriendService.h"
#include "mibble_recommend.pb.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace {

using fakelive::FriendFixture;
using fakelive::FriendService;
using livedatachnl::Answer;
using livedatachnl::Request;

TEST(FriendFixtureReader, ReadsTheShippedFixture) {
  FriendFixture fixture;
  std::string error;
  ASSERT_TRUE(fakelive::LoadFriendFixture(FRIEND_FIXTURE_FILE, &fixture, &error)) << error;
  EXPECT_EQ(fixture.folders.size(), 2u);
  ASSERT_EQ(fixture.friends.size(), 4u);
  EXPECT_EQ(fixture.friends[3].uin, 20004u);
  EXPECT_EQ(fixture.friends[3].name, "阿强");
  EXPECT_EQ(fixture.friends[3].folder, 2u);
  ASSERT_EQ(fixture.groups.size(), 2u);
  EXPECT_EQ(fixture.groups[0].groupUin, 40001u);
  EXPECT_FALSE(fixture.friendTotal.has_value());
}

TEST(FriendFixtureReader, RefusesWhatItCannotServeAndNamesWhere) {
  struct Case {
    const char* json;
    const char* error;  // a piece of the reason
  };
  const Case cases[] = {
      {"{\"friends\": [", "not JSON"},
      {"[]", "not a JSON object"},
      {"{\"friend\": []}", "unknown member \"friend\""},
      {"{\"friends\": {}}", "friends is not an array"},
      {"{\"friends\": [{\"uin\": -1}]}", "friends[0].uin"},
      {"{\"folders\": [{\"id\": 1}, {\"id\": 4294967296}]}", "folders[1].id"},
      {"{\"groups\": [{\"code\": 1.5}]}", "groups[0].code"},
      {"{\"groups\": [{\"name\": 7}]}", "groups[0].name is not a string"},
      {"{\"friendTotal\": \"120\"}", "friendTotal"},
      {"{\"friends\": [{\"uin\": 1, \"nick\": \"x\"}]}", "unknown member \"nick\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    FriendFixture fixture;
    // Each case breaks one rule: bad syntax, a root that is not an object, an unknown member at
    // the top or inside an entry, a member of the wrong type, or a number that is negative,
    // fractional or above 32 bits. The error must name where the read stopped, such as
    // folders[1].id.
    fixture.folders.push_back({9, "kept"});
    // The folder put in before the parse lets the test see that a failed read leaves the fixture's
    // content alone. The folders[1] case fails only at its second entry, so a reader that filled
    // the fixture as it went would show here.
    std::string error;
    EXPECT_FALSE(fakelive::ParseFriendFixture(c.json, &fixture, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    ASSERT_EQ(fixture.folders.size(), 1u) << "a failed read leaves the fixture as it was";
    EXPECT_EQ(fixture.folders[0].name, "kept");
  }
}

// Builds the friend-list request a client sends, with the login fields always set. withIdx and
// withNum decide whether idx and num are set at all, so a case can tell an absent field from a
// zero one.
Request FriendsRequest(bool withIdx, uint32_t idx, bool withNum, uint32_t num) {
  mibble_recommend_proto::GetMibbleFriendListReq req;
  req.set_uin(77);
  req.set_login_type(3);
  req.set_login_appid(1);
  req.set_login_sig("sig");
  if (withIdx) req.set_idx(idx);
  if (withNum) req.set_num(num);
  Request r;
  r.channel = livedatachnl::kProxyChannel;
  r.command = wire::kFriendLists;
  r.subCommand = wire::kSubFriendList;
  r.body = req.SerializeAsString();
  return r;
}

// Checks that the answer is a reply whose body parses as the list response, and returns that
// response. An answer of another kind only adds failed expectations.
mibble_recommend_proto::GetMibbleFriendListRsp FriendsReply(const Answer& answer) {
  mibble_recommend_proto::GetMibbleFriendListRsp rsp;
  EXPECT_EQ(answer.kind, Answer::kReply);
  EXPECT_TRUE(rsp.ParseFromString(answer.body));
  return rsp;
}

TEST(FriendServicePages, CutsPagesFromIdxAndNumAsARealServerDoes) {
  FriendFixture fixture;
  // 120 friends with uins 100 to 219 and folders cycling 0, 1, 2. A page's first uin then gives
  // its offset (uin minus 100) and its folder (offset mod 3).
  for (uint32_t i = 0; i < 120; ++i) fixture.friends.push_back({100 + i, "f", i % 3});
  FriendService service(fixture);
  struct Case {
    bool withIdx;
    uint32_t idx;
    bool withNum;
    uint32_t num;
    int count;
    uint32_t first;  // uin of the first entry
  };
  // idx is a zero-based offset, and a page stops at the list's end, so idx 100 gets 20 friends and
  // idx 119 gets 1. An idx at or past 120, including the largest uint32, gets none. A num above
  // 50, a zero num or an absent num all give 50, and an absent idx starts at 0.
  const Case cases[] = {
      {true, 0, true, 50, 50, 100},  {true, 100, true, 50, 20, 200}, {true, 119, true, 50, 1, 219},
      {true, 120, true, 50, 0, 0},   {true, 0xFFFFFFFFu, true, 50, 0, 0}, {true, 10, true, 70, 50, 110},
      {true, 10, true, 5, 5, 110},   {true, 10, false, 0, 50, 110}, {false, 0, true, 0, 50, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "idx " << c.idx << " num " << c.num);
    const auto rsp = FriendsReply(service.OnRequest(FriendsRequest(c.withIdx, c.idx, c.withNum, c.num)));
    EXPECT_EQ(rsp.result(), 0u);
    EXPECT_EQ(rsp.uin(), 77u);
    // total_num is the fixture's whole count on every page, not the page's size.
    EXPECT_EQ(rsp.total_num(), 120u);
    ASSERT_EQ(rsp.friend_list_size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(rsp.friend_list(0).friend_uin(), c.first);
      EXPECT_EQ(rsp.friend_list(0).fenzu_id(), (c.first - 100) % 3);
    }
  }
}

TEST(FriendServicePages, AnIncompleteRequestIsAnsweredWithAnError) {
  FriendService service;
  Request r = FriendsRequest(true, 0, true, 50);
  mibble_recommend_proto::GetMibbleFriendListReq partial;
  partial.set_uin(77);  // no login fields
  // SerializePartialAsString writes the body without protobuf's check that required fields are
  // set. The service must still answer with kResultBadRequest and no friends, not refuse or stay
  // silent.
  r.body = partial.SerializePartialAsString();
  const auto rsp = FriendsReply(service.OnRequest(r));
  EXPECT_EQ(rsp.result(), FriendService::kResultBadRequest);
  EXPECT_EQ(rsp.friend_list_size(), 0);
}

TEST(FriendServicePages, InjectedFailuresAreTakenInOrderByTheirSubCommandOnly) {
  FriendFixture fixture;
  fixture.friends = {{1, "a", 0}};
  FriendService service(fixture);
  // Failures queue per sub-command. The two friend-list failures are used up by the first two
  // friend-list requests, in the order given, and the third is served normally. The group-list
  // silence waits until a group-list request takes it, and later group lists are answered again.
  service.FailNext(wire::kSubFriendList, FriendService::Failure::Result(6));
  service.FailNext(wire::kSubFriendList, FriendService::Failure::Refuse());
  service.FailNext(wire::kSubGroupList, FriendService::Failure::Silence());

  const Request request = FriendsRequest(true, 0, true, 50);
  // Result(6) still sends a reply, with 6 as its result.
  EXPECT_EQ(FriendsReply(service.OnRequest(request)).result(), 6u);
  EXPECT_EQ(service.OnRequest(request).kind, Answer::kRefuse);
  const auto rsp = FriendsReply(service.OnRequest(request));
  EXPECT_EQ(rsp.result(), 0u);
  EXPECT_EQ(rsp.friend_list_size(), 1);

  Request groups = request;
  groups.subCommand = wire::kSubGroupList;
  EXPECT_EQ(service.OnRequest(groups).kind, Answer::kSilence);
  EXPECT_EQ(service.OnRequest(groups).kind, Answer::kReply);
}

}  // namespace
