// Wire form, required fields and enumerations of the sharing schema.
#include <gtest/gtest.h>

#include <vector>

#include "share.pb.h"
#include "support/hex.h"
#include "support/proto_reflect.h"
#include "support/required_fields.h"

namespace {

using namespace share_protos;
using vornic_test::Unhex;
using vornic_test::Hex;

// Group ids are cast to 32 bits, but friend ids keep all 64. So 0x100000004 becomes the five-byte
// varint 84 80 80 80 10, while 0x700000006 is written as 6. Each repeated entry gets its own key:
// 10 for each friend and 18 for each group. skey is field 9 and length-delimited, so its key is
// 9*8+2 = 4a.
TEST(ShareWire, MessengerShareWritesOneUnpackedTagPerFriendAndGroup) {
  GetFriendInfoShareReq req;
  req.set_uin(1);
  for (uint64_t f : {2ull, 3ull, 0x100000004ull}) req.add_friend_uin(f);
  // Group ids travel as their low 32 bits.
  const uint64_t group_ids[] = {5, 0x700000006ull};
  for (uint64_t g : group_ids) req.add_groupid(static_cast<uint32_t>(g));
  req.set_appid(TV_FRIEND_SHARE_APPID);
  req.set_roomid(7);
  req.set_game_id(8);
  req.set_skey("k");
  ASSERT_TRUE(req.IsInitialized());
  EXPECT_EQ(Hex(req.SerializeAsString()),
            "08 01 10 02 10 03 10 84 80 80 80 10 18 05 18 06 20 01 28 07 30 08 4a 01 6b");
}

// Here roomid and game_id are fields 5 and 6, but in the platform request they are 6 and 5. So
// roomid 5 is written 28 05 in one message and 30 05 in the other. livestatus moves from field 10
// (key 50) to field 9 (key 48).
TEST(ShareWire, RoomAndGameAreNumberedTheOtherWayInGamePlatformShare) {
  GetFriendInfoShareReq messenger;
  messenger.set_uin(1);
  messenger.set_appid(1);
  messenger.set_roomid(5);
  messenger.set_game_id(6);
  messenger.set_livestatus(0);
  EXPECT_EQ(Hex(messenger.SerializeAsString()), "08 01 20 01 28 05 30 06 50 00");

  // livestatus 0 is not a LiveStatus value, but the field is a plain uint32.
  FenwixGroupShareReq platform;
  platform.set_uin(1);
  platform.add_groupid("g");
  platform.add_friend_uin_list(9);
  platform.set_appid(1);
  platform.set_roomid(5);
  platform.set_game_id(6);
  platform.set_livestatus(0);
  ASSERT_TRUE(platform.IsInitialized());
  EXPECT_FALSE(LiveStatus_IsValid(0));
  EXPECT_EQ(Hex(platform.SerializeAsString()), "08 01 12 01 67 18 09 20 01 28 06 30 05 48 00");
}

// 12 02 02 03 is field 2 sent as a packed run of two varints. The parser accepts it for this
// unpacked list and writes it back as 10 02 10 03.
TEST(ShareWire, PackedFriendListParsesAndIsWrittenBackUnpacked) {
  GetFriendInfoShareReq req;
  ASSERT_TRUE(req.ParseFromString(Unhex("08 01 12 02 02 03 20 01 28 05 30 06")));
  ASSERT_EQ(req.friend_uin_size(), 2);
  EXPECT_EQ(req.friend_uin(0), 2u);
  EXPECT_EQ(req.friend_uin(1), 3u);
  EXPECT_EQ(Hex(req.SerializeAsString()), "08 01 10 02 10 03 20 01 28 05 30 06");
}

// Each case gives a message, its input in hex and the required fields expected to be absent. For
// example, 08 01 20 01 30 05 sets uin, appid and field 6, which is roomid in this message, so only
// game_id is left unset.
TEST(ShareRequired, MissingFieldsIncludingThoseOfListEntriesAreNamed) {
  vornic_test::ExpectWireMissingFields(
      {
          {"GetFriendInfoShareReq", "10 02", "uin, appid, roomid, game_id"},
          {"FenwixGroupShareReq", "08 01 20 01 30 05", "game_id"},
          {"GetFriendInfoShareRsp", "12 01 78", "result"},
          {"FenwixGroupShareRsp", "", "result"},
          {"FenwixFriendInfo", "08 01", "user_name"},
          {"FenwixGroupInfo", "12 00", "groupid"},
          {"FenwixFriendIDListReq", "18 0a", "uin, startpos"},
          {"FenwixGroupIDListReq", "08 01", "startpos"},
          // One entry without user_name spoils the whole reply.
          {"FenwixFriendIDListRsp", "08 00 12 04 08 01 12 00 12 02 08 02",
           "friend_uin_list[1].user_name"},
          {"FenwixGroupIDListRsp", "08 00 12 02 0a 00", "group_id_list[0].group_name"},
      },
      "share_protos");
}

TEST(ShareEnums, ValidityAcceptsExactlyTheDeclaredNumbers) {
  struct Case {
    bool (*is_valid)(int);
    std::vector<int> valid;
    std::vector<int> invalid;
  };
  const Case cases[] = {
      {share_cmd_types_IsValid, {801}, {0, 800, 802}},
      {share_friend_subcmd_types_IsValid, {1, 2, 3, 4}, {0, 5}},
      {InfoShareAPPID_IsValid, {1}, {0, 2}},
      {ShareType_IsValid, {1, 2, 3, 4, 5}, {0, 6}},
      {LiveStatus_IsValid, {1, 2, 3, 4}, {0, 5}},
  };
  for (const Case& c : cases) {
    for (int v : c.valid) EXPECT_TRUE(c.is_valid(v)) << v;
    for (int v : c.invalid) EXPECT_FALSE(c.is_valid(v)) << v;
  }
}

}  // namespace
