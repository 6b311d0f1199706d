// Wire behaviour of the room, chat, gift and express-message schemas: exact
// encodings, required-field failures with the runtime's texts, and what a
// parse does with packed lists, unknown fields and undeclared enumeration
// numbers.
#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>
#include <string>

#include "WordDefine.pb.h"
#include "access_comm.pb.h"
#include "broadcastmsg.pb.h"
#include "chatservice.pb.h"
#include "expressmsg.pb.h"
#include "groupsvr.pb.h"
#include "newgift.pb.h"
#include "pclivecommon.pb.h"
#include "profilesvr_pclive.pb.h"
#include "roomauthen.pb.h"
#include "support/hex.h"
#include "support/proto_reflect.h"
#include "support/required_fields.h"

namespace {

using google::protobuf::Message;
using vornic_test::Hex;
using vornic_test::NewMessage;
using vornic_test::Unhex;

// One row of the encoding table: a label shown by SCOPED_TRACE, a builder that returns a fresh
// message, and the exact expected bytes as blank-separated lowercase hex pairs. An empty string
// stands for a message that serializes to nothing.
struct Encoding {
  const char* what;
  std::function<std::unique_ptr<Message>()> build;
  const char* hex;
};

// Creates a T, lets the row's lambda set its fields, and returns it as a base Message, so every
// row's builder has the same std::function type whichever schema it builds.
template <typename T>
std::unique_ptr<Message> Make(const std::function<void(T*)>& fill) {
  auto m = std::make_unique<T>();
  fill(m.get());
  return m;
}

// The hex lists fields in number order, whatever order the builder set them in. For example, 1000
// is 0x3e8: its low seven bits 0x68 plus the continuation bit give e8, and 1000 >> 7 = 7 gives 07,
// so field 1 holding 1000 is 08 e8 07.
const Encoding kEncodings[] = {
    {"InfSvrResult with its kind and empty lists",
     [] { return Make<proto_access::InfSvrResult>([](auto* m) { m->set_inf_type(proto_access::InfVideo); }); },
     "08 02"},
    {"InterfaceSvr without status: fields 1, 2, one field-4 record per address",
     [] {
       return Make<proto_access::InterfaceSvr>([](auto* m) {
         m->set_ip(1);
         m->set_idc(2);
         // A repeated number is written as one tag per element (20 05 20 06), not as one packed
         // record.
         m->add_rsip(5);
         m->add_rsip(6);
       });
     },
     "08 01 10 02 20 05 20 06"},
    {"EnterRoomReq as the client builds it: no field 2, zero flow_id and srctype written",
     [] {
       return Make<groupsvr_protos::EnterRoomReq>([](auto* m) {
         m->set_room_id(1000);
         m->set_user_id("42");
         m->set_client_type(1);
         // Setting zero still marks these fields present, which is why 28 00 and 30 00 appear in
         // the bytes.
         m->set_flow_id(0);
         m->set_srctype(0);
         // The explicit length 2 keeps the embedded zero byte. Built from the bare literal, the
         // string would stop at that byte and encode as 3a 01 01.
         m->set_sig_info(std::string("\x01\x00", 2));
         m->set_source_type(3);
         m->set_area_id(1);
         m->set_game_id(2);
       });
     },
     "08 e8 07 1a 02 34 32 20 01 28 00 30 00 3a 02 01 00 40 03 48 01 50 02"},
    {"EnterRoomRsp: an optional number set to 0 is written",
     [] {
       return Make<groupsvr_protos::EnterRoomRsp>([](auto* m) {
         m->set_result(0);
         m->set_subroom_id(0);
       });
     },
     "08 00 20 00"},
    {"RoomAuthReq with only room_id",
     [] { return Make<roomauth_protos::RoomAuthReq>([](auto* m) { m->set_room_id(7); }); }, "08 07"},
    {"RoomAuthRsp with a room, an address and a port",
     [] {
       return Make<roomauth_protos::RoomAuthRsp>([](auto* m) {
         m->set_result(0);
         // The port is added first yet written last, because room_info (field 5, 2a) and the
         // address list (field 7, 3a) come before field 8. The port 8080 = 0x1f90 encodes as 90
         // 3f.
         m->add_groupsvr_port_list(8080);
         m->add_groupsvr_ip_list()->set_ip(1);
         m->mutable_room_info()->set_roomid(5);
       });
     },
     "08 00 2a 02 08 05 3a 02 08 01 40 90 3f"},
    {"GetRoomUserCntReq: one tag per room, then client_type",
     [] {
       return Make<profilesvr_pclive_protos::GetRoomUserCntReq>([](auto* m) {
         m->add_roomid_list(7);
         m->add_roomid_list(9);
         m->set_client_type(40);
       });
     },
     "08 07 08 09 10 28"},
    {"empty GetRoomUserCntReq", [] { return Make<profilesvr_pclive_protos::GetRoomUserCntReq>([](auto*) {}); },
     ""},
    {"KvRoomIdInfo keeps a room id above 32 bits",
     [] {
       // 2^32 needs 33 bits, so the varint takes five bytes: four 80 bytes carry 28 zero bits, and
       // 10 carries bit 32.
       return Make<profilesvr_pclive_protos::KvRoomIdInfo>([](auto* m) { m->set_roomid(4294967296ull); });
     },
     "18 80 80 80 80 10"},
    {"BroadcastMsg of type 200",
     [] {
       return Make<broadcastmsg_protos::BroadcastMsg>([](auto* m) {
         m->set_broadcast_type(200);
         m->set_body("ab");
       });
     },
     "08 c8 01 12 02 61 62"},
    {"BroadcastMsg: msg_seq after the body",
     [] {
       return Make<broadcastmsg_protos::BroadcastMsg>([](auto* m) {
         // msg_seq is field 3, so setting it first does not move it ahead of fields 1 and 2.
         m->set_msg_seq(5);
         m->set_body("ab");
         m->set_broadcast_type(200);
       });
     },
     "08 c8 01 12 02 61 62 18 05"},
    {"BroadcastMsg with an empty body and a type outside the enumeration",
     [] {
       return Make<broadcastmsg_protos::BroadcastMsg>([](auto* m) {
         // 1000 is written like any other number, as e8 07. The empty body still takes the
         // two-byte record 12 00 because it was set.
         m->set_broadcast_type(1000);
         m->set_body("");
       });
     },
     "08 e8 07 12 00"},
    {"PublicChatReq: area_id and game_id last",
     [] {
       return Make<chatservice_protos::PublicChatReq>([](auto* m) {
         m->set_game_id(4);
         m->set_area_id(3);
         m->set_clienttype(2);
         // Wire order follows the field numbers 3, 7, 8, 9, which is the reverse of the order the
         // setters run in.
         m->set_roomid(1);
       });
     },
     "18 01 38 02 40 03 48 04"},
    {"the shortest complete MsgInfo",
     [] {
       return Make<worddefine_protos::MsgInfo>([](auto* m) {
         // Calling mutable_head() and mutable_newmsgbody() is enough to mark both sub-messages
         // present. That satisfies the two required fields with the zero-length records 0a 00 and
         // 12 00.
         m->mutable_head();
         m->mutable_newmsgbody();
       });
     },
     "0a 00 12 00"},
    {"MsgBody: Text first, then the images in the order added",
     [] {
       return Make<worddefine_protos::MsgBody>([](auto* m) {
         m->add_image()->set_url("a");
         m->add_image()->set_url("b");
         // The text (field 1) is written before every image (field 2), and the images keep their
         // insertion order a, b, c. The text record 0a 04 wraps the four bytes 1a 02 68 69.
         m->mutable_text()->set_str("hi");
         m->add_image()->set_url("c");
       });
     },
     "0a 04 1a 02 68 69 12 03 0a 01 61 12 03 0a 01 62 12 03 0a 01 63"},
    {"TextHead: code_page -1 ZigZag-encoded",
     [] { return Make<worddefine_protos::TextHead>([](auto* m) { m->set_code_page(-1); }); }, "08 01"},
    {"MsgImage: width 1 and height -2 ZigZag-encoded",
     [] {
       return Make<worddefine_protos::MsgImage>([](auto* m) {
         m->set_width(1);
         // ZigZag maps 1 to 2 and -2 to 3, giving 28 02 and 30 03 for fields 5 and 6. A plain
         // varint of -2 would take ten bytes.
         m->set_height(-2);
       });
     },
     "28 02 30 03"},
    {"GivePayGiftInfo: a 2^32 user id is a five-byte varint",
     [] {
       return Make<brisp::newgift::GivePayGiftInfo>([](auto* m) { m->set_user_uin(4294967296ull); });
     },
     "20 80 80 80 80 10"},
    {"ExpressMsg: every field in number order",
     [] {
       return Make<expressmsg_protos::ExpressMsg>([](auto* m) {
         m->set_broadcast_id(2);
         m->set_msg_seq(1);
         m->set_content("c");
         m->set_title("t");
         // The fields are set in reverse number order. business_type is field 1, and 300 = 0x12c
         // encodes as ac 02.
         m->set_business_type(300);
       });
     },
     "08 ac 02 12 01 74 1a 01 63 20 01 28 02"},
};

TEST(RoomSchemaWire, MessagesEncodeToTheExpectedBytesAndParseBack) {
  using google::protobuf::util::MessageDifferencer;
  // Each row must pass three checks: the built message is complete, its bytes equal the row's hex,
  // and a fresh object parsed from those bytes compares equal field by field.
  for (const Encoding& c : kEncodings) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Message> msg = c.build();
    // A row that lacks a required field stops here, naming those fields, before any bytes are
    // compared.
    ASSERT_TRUE(msg->IsInitialized()) << msg->InitializationErrorString();
    const std::string bytes = msg->SerializeAsString();
    EXPECT_EQ(Hex(bytes), c.hex);
    // New() gives an empty object of the message's own concrete type, owned by the caller. This
    // checks the parse against the same schema without naming it.
    std::unique_ptr<Message> back(msg->New());
    ASSERT_TRUE(back->ParseFromString(bytes));
    // Equals also compares which fields are set, so a zero written on the wire must come back as a
    // present zero rather than an unset field.
    EXPECT_TRUE(MessageDifferencer::Equals(*msg, *back)) << back->ShortDebugString();
  }
}

// Each row gives a full type name, a wire input and the expected list of missing required fields;
// an empty list means the input is complete. Paths name nested fields and list entries: 08 00 12
// 04 08 01 10 02 12 02 08 01 holds inf_type 0, inf_svr[0] with ip and idc, and inf_svr[1] with
// only ip, hence inf_svr[1].idc. An empty room_info that is present (2a 00) must still carry its
// own roomid, while an empty SigInfo is complete.
const std::vector<vornic_test::WireRequiredCase> kWholeParses = {
    {"groupsvr_protos.EnterRoomRsp", "", "result"},
    {"groupsvr_protos.HelloReq", "", "room_id, subroom_id, user_id, client_type, flow_id, srctype, cur_time"},
    {"groupsvr_protos.HelloReq", "08 01 10 00 1a 01 31 20 01 28 00 30 00", "cur_time"},
    {"groupsvr_protos.BroadcastReq", "", ""},
    {"broadcastmsg_protos.BroadcastMsg", "", "broadcast_type, body"},
    {"broadcastmsg_protos.BroadcastMsg", "08 c8 01", "body"},
    {"roomauth_protos.RoomAuthRsp", "08 00 2a 00", "room_info.roomid"},
    {"roomauth_protos.RoomAuthRsp", "08 00 4a 00", "user_info.user_id"},
    {"roomauth_protos.SigInfo", "0a 00 12 00", "user_info.user_id, room_info.roomid"},
    {"roomauth_protos.SigInfo", "", ""},
    {"proto_access.InfSvrResult", "08 00 12 04 08 01 10 02 12 02 08 01", "inf_svr[1].idc"},
    {"proto_access.InfSvrResult", "08 07", "inf_type"},
    {"profilesvr_pclive_protos.GetRoomUserCntRsp",
     "08 00 1a 04 08 01 10 02 1a 04 08 02 10 03 1a 02 08 03", "room_cnt_infos[2].count"},
    {"profilesvr_pclive_protos.GetRoomInfoBatchRsp", "08 00 1a 00", ""},
    {"profilesvr_pclive_protos.MobileLuPinSdkReportReq",
     "0a 01 75 10 01 1a 01 6f 20 01 2a 01 67 42 01 76 4a 01 6d 5a 01 61", "sub_action"},
    {"profilesvr_pclive_protos.MobileLuPinSdkReportReq",
     "0a 01 75 10 01 1a 01 6f 20 01 2a 01 67 42 01 76 4a 01 6d 5a 01 61 62 01 73", ""},
    {"chatservice_protos.PublicChatBroadcastMsg", "32 03 ff 00 01", "roomid"},
    {"chatservice_protos.PublicChatBroadcastMsg", "18 05 32 03 ff 00 01", ""},
    {"chatservice_protos.PublicChatReq", "", "roomid"},
    {"chatservice_protos.PublicChatRsp", "", "result"},
    {"worddefine_protos.MsgInfo", "0a 00", "NewMsgBody"},
    {"worddefine_protos.MsgInfo", "12 00", "Head"},
    {"brisp.newgift.GivePayGiftRsp", "", "result"},
    {"brisp.newgift.GiveFreeGiftRsp", "", "result"},
    {"brisp.newgift.GivePopularityRsp", "", "result"},
    {"brisp.newgift.GivePopularityReq", "", ""},
    {"expressmsg_protos.ExpressMsg", "08 01 1a 00", "msg_seq"},
    {"expressmsg_protos.ExpressMsg", "08 01 1a 00 20 01", ""},
};

TEST(RoomSchemaWire, WholeBufferParseFailsExactlyWhenARequiredFieldIsMissing) {
  vornic_test::ExpectWireMissingFields(kWholeParses);
}

TEST(RoomSchemaWire, MalformedInputFailsEvenWithoutTheRequiredFieldCheck) {
  const char* const kInputs[] = {
      "08",                                // cut off inside a varint
      "08 00 12 05 61",                    // length runs past the end
      "08 00 00 20 01",                    // zero tag before the end
      "08 00 0c 20 01",                    // end-group tag before the end
      "08 00 0b",                          // group never closed
      "08 80 80 80 80 80 80 80 80 80 80",  // varint longer than ten bytes
  };
  // Each input is broken at the wire level, so even ParsePartialFromString, which skips the
  // required-field check, must reject it. This separates byte errors from a missing result.
  for (const char* hex : kInputs) {
    SCOPED_TRACE(hex);
    groupsvr_protos::EnterRoomRsp msg;
    EXPECT_FALSE(msg.ParsePartialFromString(Unhex(hex)));
    EXPECT_FALSE(msg.ParseFromString(Unhex(hex)));
  }
}

// Received bytes and their re-encoding: packed lists come back unpacked, and
// fields the schema does not know (unknown numbers, or a known number with
// another wire type) are kept and written after the known fields.
struct Reencoding {
  // Label, full type name, the bytes received, and the bytes the parsed message writes back.
  const char* what;
  const char* type;
  const char* received;
  const char* sent;
};

// A packed record (wire type 2 on a repeated number, e.g. 0a 02 07 09) parses into the same list
// as one tag per element and is written back unpacked. Unknown records go after all known fields
// in the order received, and the bytes ff fe in a string field survive unchanged.
const Reencoding kReencodings[] = {
    {"packed room ids", "profilesvr_pclive_protos.GetRoomUserCntReq", "0a 02 07 09 10 28",
     "08 07 08 09 10 28"},
    {"packed and unpacked elements append", "profilesvr_pclive_protos.GetRoomUserCntReq",
     "08 07 0a 01 09", "08 07 08 09"},
    {"packed addresses", "proto_access.InterfaceSvr", "08 01 10 02 22 02 05 06",
     "08 01 10 02 20 05 20 06"},
    {"packed ports", "proto_access.InfSvrResult", "08 00 1a 02 05 06", "08 00 18 05 18 06"},
    {"packed group-server ports", "roomauth_protos.RoomAuthRsp", "08 00 42 03 90 3f 50",
     "08 00 40 90 3f 40 50"},
    {"unused numbers 3 and 4", "roomauth_protos.RoomAuthRsp", "18 01 22 01 78 08 00",
     "08 00 18 01 22 01 78"},
    {"unused number 4 of an image", "worddefine_protos.MsgImage", "20 05 0a 01 61", "0a 01 61 20 05"},
    {"a number beyond the envelope's three", "broadcastmsg_protos.BroadcastMsg", "48 07 08 01 12 00",
     "08 01 12 00 48 07"},
    {"room_id sent as fixed32", "groupsvr_protos.EnterRoomRsp", "1d 01 00 00 00 08 00",
     "08 00 1d 01 00 00 00"},
    {"invalid UTF-8 in string fields", "worddefine_protos.MsgImage", "0a 02 ff fe",
     "0a 02 ff fe"},
};

TEST(RoomSchemaWire, ParseKeepsWhatItDoesNotKnowAndWritesListsUnpacked) {
  for (const Reencoding& c : kReencodings) {
    SCOPED_TRACE(c.what);
    auto msg = NewMessage(c.type);
    ASSERT_NE(msg, nullptr);
    // The full parse also checks required fields, so each received input must carry them, such as
    // EnterRoomRsp's result (08 00).
    ASSERT_TRUE(msg->ParseFromString(Unhex(c.received)));
    EXPECT_EQ(Hex(msg->SerializeAsString()), c.sent);
  }
}

TEST(RoomSchemaWire, KnownNumberWithAnotherWireTypeLeavesTheFieldUnset) {
  groupsvr_protos::EnterRoomRsp msg;
  // 1d is field 3 with wire type 5 (fixed32). That does not match room_id's declared type, so the
  // record becomes one unknown field and room_id stays unset.
  ASSERT_TRUE(msg.ParseFromString(Unhex("08 00 1d 01 00 00 00")));
  EXPECT_FALSE(msg.has_room_id());
  EXPECT_EQ(msg.GetReflection()->GetUnknownFields(msg).field_count(), 1);
}

TEST(RoomSchemaWire, UndeclaredEnumNumberGoesToUnknownFieldsAndLeavesTheFieldUnset) {
  proto_access::InfSvrResult msg;
  // 7 is not a declared number of the enumeration, so inf_type stays unset and the full parse
  // fails its required check. 18 05 is inf_port (field 3) = 5.
  EXPECT_FALSE(msg.ParseFromString(Unhex("08 07 18 05")));

  // Parsing clears the object first, so whatever the failed parse left behind does not add a
  // second port.
  ASSERT_TRUE(msg.ParsePartialFromString(Unhex("08 07 18 05")));
  EXPECT_FALSE(msg.has_inf_type());
  // Reading an unset enumeration field returns its default, InfCmd, not the 7 that was received.
  EXPECT_EQ(msg.inf_type(), proto_access::InfCmd);
  ASSERT_EQ(msg.inf_port_size(), 1);
  const auto& unknown = msg.GetReflection()->GetUnknownFields(msg);
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), 1);
  ASSERT_EQ(unknown.field(0).type(), google::protobuf::UnknownField::TYPE_VARINT);
  EXPECT_EQ(unknown.field(0).varint(), 7u);
  // The kept record is written after the known field, so the bytes come back reordered. The
  // partial form is needed because inf_type is still missing.
  EXPECT_EQ(Hex(msg.SerializePartialAsString()), "18 05 08 07");
}

// The gaps of the number lists are what callers rely on when they check a
// received number; the generated tests must agree with them.
TEST(RoomSchemaWire, ValidityTestsRejectTheGapsOfTheirEnumerations) {
  // One row: a generated _IsValid function, a number, and whether that enumeration declares the
  // number.
  struct Case {
    const char* what;
    bool (*is_valid)(int);
    int number;
    bool valid;
  };
  // The rows probe numbers beside declared ones and inside gaps. For BusinessType, 800 is declared
  // but 7 and 329 are not.
  const Case kCases[] = {
      {"ClientTerminalType", proto_access::ClientTerminalType_IsValid, 32, true},
      {"ClientTerminalType", proto_access::ClientTerminalType_IsValid, 33, false},
      {"ClientTerminalType", proto_access::ClientTerminalType_IsValid, -1, false},
      {"common AccountType", pclive_common_protos::AccountType_IsValid, 0, false},
      {"common AccountType", pclive_common_protos::AccountType_IsValid, 3, true},
      {"Gender", pclive_common_protos::Gender_IsValid, 3, false},
      {"GroupSvrCmd", groupsvr_protos::GroupSvrCmd_IsValid, 785, true},
      {"GroupSvrCmd", groupsvr_protos::GroupSvrCmd_IsValid, 784, false},
      {"room AccountType", roomauth_protos::AccountType_IsValid, 4, false},
      {"ServiceSubCmd", profilesvr_pclive_protos::ServiceSubCmd_IsValid, 4, false},
      {"ServiceSubCmd", profilesvr_pclive_protos::ServiceSubCmd_IsValid, 10, true},
      {"ServiceSubCmd", profilesvr_pclive_protos::ServiceSubCmd_IsValid, 11, false},
      {"BroadcastType", broadcastmsg_protos::BroadcastType_IsValid, 206, true},
      {"BroadcastType", broadcastmsg_protos::BroadcastType_IsValid, 207, false},
      {"BroadcastType", broadcastmsg_protos::BroadcastType_IsValid, 6, false},
      {"chat ServiceCmd", chatservice_protos::ServiceCmd_IsValid, 790, true},
      {"ETextFlag", worddefine_protos::ETextFlag_IsValid, 3, false},
      {"giftsvr_subcmd_types", brisp::newgift::giftsvr_subcmd_types_IsValid, 4, false},
      {"BusinessType", expressmsg_protos::BusinessType_IsValid, 7, false},
      {"BusinessType", expressmsg_protos::BusinessType_IsValid, 329, false},
      {"BusinessType", expressmsg_protos::BusinessType_IsValid, 800, true},
  };
  for (const Case& c : kCases) {
    // Several rows share an enumeration name, so a failure prints both the name and the number.
    EXPECT_EQ(c.is_valid(c.number), c.valid) << c.what << " " << c.number;
  }
}

}  // namespace
