// Wire form, required fields and enumerations of the recommendation schema.
#include <gtest/gtest.h>

#include "mibble_recommend.pb.h"
#include "support/hex.h"
#include "support/proto_reflect.h"
#include "support/required_fields.h"

namespace {

using namespace mibble_recommend_proto;
using vornic_test::Unhex;
using vornic_test::Hex;

TEST(MibbleRecommendWire, ListRequestEncodesFieldsInNumberOrder) {
  GetMibbleGroupListReq req;
  req.set_num(50);
  req.set_idx(0);
  req.set_login_sig("ab");
  req.set_login_appid(7);
  req.set_login_type(3);
  req.set_uin(10001);
  ASSERT_TRUE(req.IsInitialized());
  // The setters run in reverse, yet the bytes follow numbers 1 to 6. uin 10001 = 78 × 128 + 17
  // gives 91 4e, and idx 0 is still written as 28 00 because it was set.
  EXPECT_EQ(Hex(req.SerializeAsString()), "08 91 4e 10 03 18 07 22 02 61 62 28 00 30 32");

  GetMibbleFriendListReq friends;
  friends.set_uin(0x100000001ull);  // the user id is 64 bits wide
  friends.set_login_type(3);
  friends.set_login_appid(7);
  friends.set_login_sig("");
  // 0x100000001 has bits 0 and 32 set: 81 carries the 1 with a continuation bit, three 80 bytes
  // follow, and 10 carries bit 32. The empty login_sig was set, so it writes 22 00.
  EXPECT_EQ(Hex(friends.SerializeAsString()), "08 81 80 80 80 10 10 03 18 07 22 00");
}

TEST(MibbleRecommendWire, ListFieldIsFourInGroupAndFriendRepliesButThreeInFenzuReply) {
  GetMibbleGroupListRsp groups;
  // Field 4 (22) holds the entries: the first has group_code 11 and group_name a, the second only
  // group_uin 5. 18 02 is total_num.
  ASSERT_TRUE(groups.ParseFromString(Unhex("08 00 18 02 22 05 08 0b 1a 01 61 22 02 10 05")));
  EXPECT_EQ(groups.total_num(), 2u);
  ASSERT_EQ(groups.group_list_size(), 2);
  EXPECT_EQ(groups.group_list(0).group_code(), 11u);
  EXPECT_EQ(groups.group_list(0).group_name(), "a");
  EXPECT_FALSE(groups.group_list(1).has_group_code());
  EXPECT_EQ(groups.group_list(1).group_uin(), 5u);

  GetMibbleFenzuListRsp fenzus;
  fenzus.set_result(0);
  MibbleFenzuInfo* fenzu = fenzus.add_fenzu_list();
  fenzu->set_fenzu_id(1);
  fenzu->set_fenzu_name("f");
  // The fenzu list is written under field 3, tag 1a, not the 22 that the group and friend replies
  // use.
  EXPECT_EQ(Hex(fenzus.SerializeAsString()), "08 00 1a 05 08 01 12 01 66");

  GetMibbleFriendListRsp friends;
  ASSERT_TRUE(friends.ParseFromString(Unhex("08 00 22 04 08 2a 18 03")));
  ASSERT_EQ(friends.friend_list_size(), 1);
  EXPECT_EQ(friends.friend_list(0).friend_uin(), 42u);
  EXPECT_EQ(friends.friend_list(0).fenzu_id(), 3u);
}

TEST(MibbleRecommendWire, AbsentEntryFieldsReadAsZeroAndEmpty) {
  // A reply without total_num reads 0; entries have no required fields.
  GetMibbleFriendListRsp rsp;
  // 22 00 is a zero-length entry, which still adds one element whose fields all read as defaults.
  ASSERT_TRUE(rsp.ParseFromString(Unhex("08 00 22 00")));
  EXPECT_FALSE(rsp.has_total_num());
  EXPECT_EQ(rsp.total_num(), 0u);
  ASSERT_EQ(rsp.friend_list_size(), 1);
  EXPECT_EQ(rsp.friend_list(0).friend_name(), "");
  EXPECT_EQ(rsp.friend_list(0).fenzu_id(), 0u);
}

TEST(MibbleRecommendRequired, MissingFieldsAreNamedInDeclarationOrder) {
  // Each row's input leaves out some required fields. For example, 22 00 28 00 30 32 sets
  // login_sig, idx and num but not uin, login_type or login_appid.
  vornic_test::ExpectWireMissingFields(
      {
          {"GetMibbleGroupListReq", "", "uin, login_type, login_appid, login_sig"},
          {"GetMibbleFenzuListReq", "08 01 10 03 18 07", "login_sig"},
          {"GetMibbleFriendListReq", "22 00 28 00 30 32", "uin, login_type, login_appid"},
          {"GetGameRecommendReq", "08 01", "korvo_key"},
          {"GetMibbleRecommendReq", "12 00", "uin"},
          {"GetGameRecommendRsp", "10 01 22 00", "result"},
          {"GetMibbleRecommendRsp", "", "result"},
          {"GetMibbleGroupListRsp", "18 05", "result"},
          {"GetMibbleFenzuListRsp", "1a 00", "result"},
          {"GetMibbleFriendListRsp", "18 05", "result"},
      },
      "mibble_recommend_proto");
}

TEST(MibbleRecommendEnums, ValidityAcceptsExactlyTheDeclaredNumbers) {
  // Of the numbers around it, only 1107 is a declared command. The sub-commands run from 1 to 5,
  // so -1, 0 and 6 are rejected.
  EXPECT_TRUE(mibble_recommend_cmd_IsValid(1107));
  for (int v : {0, 1, 1106, 1108}) EXPECT_FALSE(mibble_recommend_cmd_IsValid(v)) << v;
  for (int v = 1; v <= 5; ++v) EXPECT_TRUE(mibble_recommend_subcmd_IsValid(v)) << v;
  for (int v : {-1, 0, 6}) EXPECT_FALSE(mibble_recommend_subcmd_IsValid(v)) << v;
}

}  // namespace
