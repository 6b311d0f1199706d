// Wire form of the directory-interface messages: the envelopes' sub-command,
// undeclared enumeration numbers kept as unknown fields, and the paths that
// name missing required fields.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "dir_interface.pb.h"
#include "wire_bytes.h"

namespace {

using vornic_test::Hex;
using vornic_test::Reserialised;
using vornic_test::Unhex;

// A proto2 required enum that was never set reads back as its first declared value, so subcmd()
// alone cannot tell unset from SUB_CMD_GET_INTERFACE_BY_TYPE; only has_subcmd and the
// initialization check can.
TEST(DirInterfaceEnvelope, UnsetSubcmdReadsFirstValueButLeavesMessageIncomplete) {
  dir_interface::GetInterfaceListProto env;
  EXPECT_FALSE(env.has_subcmd());
  EXPECT_EQ(env.subcmd(), dir_interface::SUB_CMD_GET_INTERFACE_BY_TYPE);
  EXPECT_FALSE(env.IsInitialized());
  EXPECT_EQ(env.InitializationErrorString(), "subcmd");
  // The partial serialiser skips the required-field check, and with no field set it writes no
  // bytes at all.
  EXPECT_EQ(env.SerializePartialAsString(), "");

  env.set_subcmd(dir_interface::SUB_CMD_GET_INTERFACE_BY_TYPE);
  EXPECT_TRUE(env.IsInitialized());
  // Key byte 0x08 is field 1 with varint wire type (1 << 3 | 0), followed by the value 1.
  EXPECT_EQ(Hex(env.SerializeAsString()), "08 01");

  // Clear drops presence again, and the getter falls back to the first declared value.
  env.Clear();
  EXPECT_FALSE(env.has_subcmd());
  EXPECT_EQ(env.subcmd(), dir_interface::SUB_CMD_GET_INTERFACE_BY_TYPE);
}

// 0x21 is 33, a declared value even though 5 to 32 are not, so the checked parse succeeds and the
// getter returns it.
TEST(DirInterfaceEnvelope, SubcmdThirtyThreeIsAcceptedDespiteTheGap) {
  dir_interface::RoomUserInfoProto env;
  ASSERT_TRUE(env.ParseFromString(Unhex("08 21")));
  EXPECT_EQ(env.subcmd(), dir_interface::SUB_CMD_CREATE_SUB_ROOM_BY_SVR);
}

// A number that the field's enumeration does not declare leaves the field
// unset and travels on as an unknown varint under the same field number,
// written after the known fields. For a required field the message is then
// incomplete and a checked parse fails.
struct UndeclaredEnumCase {
  // Fully qualified message name handed to NewMessage.
  std::string type;
  // Wire bytes as hex, turned into binary by Unhex before parsing.
  std::string input;
  // An empty value means the message is complete, so the checked parse is expected to succeed.
  std::string missing;      // InitializationErrorString after the parse
  std::string reserialised; // partial serialisation after the parse
};

// gtest calls this to name a failing case, showing type and input rather than the struct's raw
// bytes.
void PrintTo(const UndeclaredEnumCase& c, std::ostream* os) { *os << c.type << " <- " << c.input; }

class DirInterfaceUndeclaredEnum : public ::testing::TestWithParam<UndeclaredEnumCase> {};

TEST_P(DirInterfaceUndeclaredEnum, NumberMovesToUnknownFields) {
  const UndeclaredEnumCase& c = GetParam();
  auto msg = vornic_test::NewMessage(c.type);
  ASSERT_NE(msg, nullptr);
  // The checked parse returns false only when a required field stays missing; the fields it did
  // read remain in the message, which the later assertions inspect.
  EXPECT_EQ(msg->ParseFromString(Unhex(c.input)), c.missing.empty());
  // Known fields keep their wire order and the undeclared number comes last, e.g. 08 05 10 07
  // becomes 10 07 08 05; a case whose undeclared field was already last comes back unchanged.
  EXPECT_EQ(Reserialised(msg.get(), c.input), c.reserialised);
  EXPECT_EQ(msg->InitializationErrorString(), c.missing);
  // Exactly one unknown field per case: in the repeated cases only the 07 element is undeclared,
  // whether it arrived unpacked or inside the packed run.
  EXPECT_EQ(msg->GetReflection()->GetUnknownFields(*msg).field_count(), 1);
}

// For the repeated inf_type the declared elements 01 and 02 stay in the field and are written
// unpacked, while 07 follows the required fields as an unknown varint.
INSTANTIATE_TEST_SUITE_P(
    Fields, DirInterfaceUndeclaredEnum,
    ::testing::Values(
        // subcmd 5 (the gap between 4 and 33), before a known field
        UndeclaredEnumCase{"dir_interface.GetInterfaceListProto", "08 05 10 07", "subcmd",
                           "10 07 08 05"},
        UndeclaredEnumCase{"dir_interface.RoomUserInfoProto", "08 05", "subcmd", "08 05"},
        // proto_access.InfType has 0..6, ClientTerminalType 0..32
        UndeclaredEnumCase{"dir_interface.PhoneGetInfSvrByTypeReq", "08 07 10 00", "inf_type",
                           "10 00 08 07"},
        UndeclaredEnumCase{"dir_interface.PhoneGetInfSvrByTypeReq", "08 00 10 21", "client_type",
                           "08 00 10 21"},
        // RoomType 0..1, ClientType 0..3
        UndeclaredEnumCase{"dir_interface.ReqGetInfSvrByType", "10 02 18 00", "room_type",
                           "18 00 10 02"},
        UndeclaredEnumCase{"dir_interface.ReqGetInfSvrByType", "10 00 18 04", "client_type",
                           "10 00 18 04"},
        // CreateType 0..1
        UndeclaredEnumCase{"dir_interface.GetKaiheiRoomInfoReq", "08 01 10 02 18 03 20 02 2a 00",
                           "isForceCreate", "08 01 10 02 18 03 2a 00 20 02"},
        // the repeated inf_type is not required: the message stays complete,
        // in the unpacked and in the packed form alike
        UndeclaredEnumCase{"dir_interface.ReqGetInfSvrByType", "08 01 08 07 08 02 10 00 18 00", "",
                           "08 01 08 02 10 00 18 00 08 07"},
        UndeclaredEnumCase{"dir_interface.ReqGetInfSvrByType", "0a 03 01 07 02 10 00 18 00", "",
                           "08 01 08 02 10 00 18 00 08 07"}));

// A proto2 parser accepts a repeated scalar in either encoding; since inf_type is not declared
// packed, both messages serialise it with one key per element.
TEST(DirInterfaceWire, RepeatedInfTypeIsReadPackedOrUnpackedAndWrittenUnpacked) {
  dir_interface::ReqGetInfSvrByType unpacked;
  dir_interface::ReqGetInfSvrByType packed;
  ASSERT_TRUE(unpacked.ParseFromString(Unhex("08 01 08 06 10 01 18 03")));
  ASSERT_TRUE(packed.ParseFromString(Unhex("0a 02 01 06 10 01 18 03")));
  // Both messages go through identical assertions, so any difference between the two parses shows
  // up as a failure on one of them.
  for (const auto* m : {&unpacked, &packed}) {
    ASSERT_EQ(m->inf_type_size(), 2);
    EXPECT_EQ(m->inf_type(0), proto_access::InfVoice);
    EXPECT_EQ(m->inf_type(1), proto_access::InfP2PServerCmd);
    EXPECT_EQ(Hex(m->SerializeAsString()), "08 01 08 06 10 01 18 03");
  }
}

using vornic_test::RequiredCase;

class DirInterfaceRequired : public ::testing::TestWithParam<RequiredCase> {};

// The expected strings list the missing required paths in declaration order, joined by comma and
// space, with nested members prefixed by their field name and repeated elements by their index.
TEST_P(DirInterfaceRequired, ReportsMissingFieldPaths) { vornic_test::ExpectMissingFields(GetParam()); }

std::unique_ptr<dir_interface::GetKaiheiRoomInfoReq> KaiheiReq() {
  auto req = std::make_unique<dir_interface::GetKaiheiRoomInfoReq>();
  // 0x1'0000'0001 needs 33 bits and fits only because uin is declared uint64.
  req->set_uin(0x1'0000'0001ull);
  req->set_gameid(1);
  req->set_room_model(2);
  req->set_isforcecreate(dir_interface::FORCE_CREATE);
  // Presence, not length, satisfies a required bytes field; set empty, it still goes on the wire
  // as a zero-length value.
  req->set_room_name("");  // empty, but set
  return req;
}

// The last lambda turns each case's what into the test name, so every what must be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Messages, DirInterfaceRequired,
    ::testing::Values(
        RequiredCase{"KaiheiAllFive", [] { return KaiheiReq(); }, ""},
        RequiredCase{"KaiheiEmpty",
                    [] { return std::make_unique<dir_interface::GetKaiheiRoomInfoReq>(); },
                    "uin, gameid, room_model, isForceCreate, room_name"},
        RequiredCase{"InfTypeListNotRequired",
                    [] { return std::make_unique<dir_interface::ReqGetInfSvrByType>(); },
                    "room_type, client_type"},
        RequiredCase{"EnvelopeMemberIncomplete",
                    [] {
                      auto env = std::make_unique<dir_interface::RoomUserInfoProto>();
                      // Copying the complete request and then clearing one field leaves exactly
                      // one nested gap, reported with the member's field name as prefix.
                      env->set_subcmd(dir_interface::SUB_CMD_GET_KAIHEI_ROOM_INFO);
                      *env->mutable_getkaiheiroominforeq() = *KaiheiReq();
                      env->mutable_getkaiheiroominforeq()->clear_room_name();
                      return env;
                    },
                    "getKaiheiRoomInfoReq.room_name"},
        RequiredCase{"MemberOfOtherSubcmdStillChecked",
                    [] {
                      auto env = std::make_unique<dir_interface::RoomUserInfoProto>();
                      // subcmd names the Kaihei request, yet the activity response member that is
                      // set is checked anyway: completeness covers every present member regardless
                      // of subcmd.
                      env->set_subcmd(dir_interface::SUB_CMD_GET_KAIHEI_ROOM_INFO);
                      env->mutable_getactivityroominforsp()->add_activity_room_info()->set_room_id(1);
                      // Element 0 carries room_id and element 1 does not, so only index 1 is
                      // reported, after the response's own missing result.
                      env->mutable_getactivityroominforsp()->add_activity_room_info();
                      return env;
                    },
                    "getActivityRoomInfoRsp.result, getActivityRoomInfoRsp.activity_room_info[1].room_id"},
        RequiredCase{"InfResElementWithoutInfType",
                    [] {
                      auto rsp = std::make_unique<dir_interface::RespGetInfSvrByType>();
                      rsp->set_result(0);
                      rsp->add_inf_res()->set_inf_type(proto_access::InfCmd);
                      // The second element is added empty; the expected path shows inf_type as its
                      // one required gap, while element 0 is complete.
                      rsp->add_inf_res();
                      return rsp;
                    },
                    "inf_res[1].inf_type"},
        RequiredCase{"ServerEntryInsideInfRes",
                    [] {
                      auto rsp = std::make_unique<dir_interface::PhoneGetInfSvrByTypeRsp>();
                      rsp->set_result(0);
                      // mutable_inf_res creates the optional sub-message, which makes it present
                      // and therefore subject to the required check.
                      auto* res = rsp->mutable_inf_res();
                      res->set_inf_type(proto_access::InfVideo);
                      auto* a = res->add_inf_svr();
                      a->set_ip(1);
                      a->set_idc(2);
                      // This second server entry has ip but no idc, so the expected path reaches
                      // two levels deep; the first entry sets both.
                      res->add_inf_svr()->set_ip(3);
                      return rsp;
                    },
                    "inf_res.inf_svr[1].idc"},
        RequiredCase{"KaiheiRoomKeyElement",
                    [] {
                      auto rsp = std::make_unique<dir_interface::GetKaiheiRoomInfoRsp>();
                      rsp->set_result(0);
                      // RoomKey requires room_type and room_id; only room_id is set, so room_type
                      // of element 0 is the one gap.
                      rsp->add_room()->set_room_id(5);
                      return rsp;
                    },
                    "room[0].room_type"}),
    [](const ::testing::TestParamInfo<RequiredCase>& info) { return info.param.what; });

}  // namespace
