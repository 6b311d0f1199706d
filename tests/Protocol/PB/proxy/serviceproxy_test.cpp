// Wire form of the service-proxy messages: exact bytes of set fields (zero
// and empty values included), lists read packed or unpacked, unknown fields
// kept, and the names of missing required fields.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "serviceproxy.pb.h"
#include "wire_bytes.h"

namespace {

namespace sp = serviceproxy_protos;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using vornic_test::Hex;
using vornic_test::Reserialised;
using vornic_test::Unhex;

using Builder = std::function<std::unique_ptr<Message>()>;

// One table row for the encoding suite. what becomes the generated test's name and its printed
// form. build makes a new message each time it is called, so no state is carried from one test to
// the next. wire is the hex text that the serialised bytes must equal, and it is also turned back
// into bytes for the parse back.
struct EncodingCase {
  std::string what;
  Builder build;
  std::string wire;
};

// gtest finds this overload by argument-dependent lookup and uses it to print the parameter in
// failure output. Without it, gtest would print the struct as raw bytes, and the struct holds a
// std::function.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.what; }

// The fixture adds nothing of its own. It exists so that TEST_P can reach GetParam() and
// INSTANTIATE_TEST_SUITE_P has a suite to fill.
class ServiceProxyEncoding : public ::testing::TestWithParam<EncodingCase> {};

// The built message serialises to exactly these bytes, and the bytes parse
// back to an equal message.
TEST_P(ServiceProxyEncoding, WritesExactBytesAndReadsThemBack) {
  auto msg = GetParam().build();
  // This check runs before serialising. A case that leaves out a required field then fails here
  // and prints the missing names from InitializationErrorString, instead of failing later with a
  // confusing byte mismatch.
  ASSERT_TRUE(msg->IsInitialized()) << msg->InitializationErrorString();
  // Both sides are compared as hex text, so a failure shows readable bytes.
  EXPECT_EQ(Hex(msg->SerializeAsString()), GetParam().wire);

  // New() returns an empty message of the same concrete type as msg, so the parse back uses the
  // same schema without the test naming the type. The unique_ptr owns the result.
  std::unique_ptr<Message> back(msg->New());
  // ParseFromString also checks required fields, so the expected wire must carry every required
  // field the builder set.
  ASSERT_TRUE(back->ParseFromString(Unhex(GetParam().wire)));
  // Equals compares field by field. With its default full scope, a field that is set in one
  // message and not in the other counts as a difference. So an explicitly written zero or empty
  // string must come back as set.
  EXPECT_TRUE(MessageDifferencer::Equals(*msg, *back)) << back->DebugString();
}

// A Builder that returns a default-constructed T with no field set. T must derive from Message for
// the conversion to unique_ptr<Message>. It is shared by the encoding cases and the required-field
// cases.
template <typename T>
std::unique_ptr<Message> Empty() {
  return std::make_unique<T>();
}

// The last argument names each generated test after its case's what. gtest requires these names to
// be unique and made only of letters, digits and underscores, and every what here meets that rule.
INSTANTIATE_TEST_SUITE_P(
    Messages, ServiceProxyEncoding,
    ::testing::Values(
        EncodingCase{"FilterListOneKeyPerElement",
                     [] {
                       // Each clienttype element gets its own key 08 (field 1, varint), so the
                       // list is written unpacked. body is field 5, length-delimited: key (5<<3)|2
                       // = 42 = 0x2a, then length 01 and the byte 78.
                       auto m = std::make_unique<sp::PushByFilterReq>();
                       m->add_clienttype(1);
                       m->add_clienttype(2);
                       m->set_body("x");
                       return m;
                     },
                     "08 01 08 02 2a 01 78"},
        EncodingCase{"BuidListsZeroResultWritten",
                     [] {
                       auto m = std::make_unique<sp::GetAllBuidMaskRsp>();
                       // result is set to 0 explicitly, so it is written as 08 00. The masked list
                       // is field 2 (key 10, once per element) and the unmasked list is field 3
                       // (key 18).
                       m->set_result(0);
                       m->add_masked_buid_list(5);
                       m->add_masked_buid_list(7);
                       m->add_unmasked_buid_list(9);
                       return m;
                     },
                     "08 00 10 05 10 07 18 09"},
        EncodingCase{"ReconnectNotify",
                     [] {
                       auto m = std::make_unique<sp::ReconnectNotify>();
                       // 10001 is 0x2711. Its low seven bits 0x11, with the continuation bit
                       // added, give 91. The rest, 10001>>7 = 78, gives 4e. type is field 3 (key
                       // 18) and carries 02, the number of reconnect_st. Field 2 is not set, so it
                       // is absent.
                       m->set_uin(10001);
                       m->set_type(sp::reconnect_st);
                       return m;
                     },
                     "08 91 4e 18 02"},
        EncodingCase{"KickBySelfEmptyBody",
                     [] {
                       auto m = std::make_unique<sp::KickBySelfReq>();
                       // Every field is set even though it holds zero or empty. An empty string is
                       // still written as its key plus a zero length: 0a 00 for field 1 and 22 00
                       // for field 4.
                       m->set_uuid("");
                       m->set_flow(0);
                       m->set_srctype(0);
                       m->set_body("");
                       return m;
                     },
                     "0a 00 10 00 18 00 22 00"},
        EncodingCase{"RegistOnlineEmptyUuid",
                     [] {
                       auto m = std::make_unique<sp::RegistOnlineReq>();
                       // Setting an empty uuid marks the field present, so the result is two
                       // bytes, not an empty serialisation.
                       m->set_uuid("");
                       return m;
                     },
                     "0a 00"},
        EncodingCase{"RegistOnlineErrorMsgIsField5",
                     [] {
                       // error_msg has a different number in each reply. Here the key 2a means
                       // field 5, while in RegistOfflineRsp the key 12 means field 2. The same
                       // name cannot be assumed to share a number.
                       auto m = std::make_unique<sp::RegistOnlineRsp>();
                       m->set_result(0);
                       m->set_error_msg("e");
                       return m;
                     },
                     "08 00 2a 01 65"},
        EncodingCase{"RegistOfflineErrorMsgIsField2",
                     [] {
                       auto m = std::make_unique<sp::RegistOfflineRsp>();
                       m->set_result(0);
                       m->set_error_msg("e");
                       return m;
                     },
                     "08 00 12 01 65"},
        EncodingCase{"ReportEventWideUin",
                     [] {
                       auto m = std::make_unique<sp::ReportEvent>();
                       m->set_uuid("u");
                       // 2^32 is 16 * 2^28, so the varint is four 80 bytes of zero bits followed
                       // by 10. This only round trips because uin holds 64 bits. openappid is
                       // field 8 (key 40) and machine_code is field 10 (key 0x52 = 82 =
                       // (10<<3)|2).
                       m->set_uin(4294967296ull);
                       m->set_openappid(1);
                       m->set_machine_code("m");
                       return m;
                     },
                     "0a 01 75 18 80 80 80 80 10 40 01 52 01 6d"},
        EncodingCase{"RoomHelloZeroSubRoomWritten",
                     [] {
                       auto m = std::make_unique<sp::Room_HelloReq>();
                       m->set_roomid(1);
                       // The explicit zero is written as 10 00. RoomHelloWithoutSubRoom below
                       // shows that leaving sub_roomid unset makes the message incomplete.
                       m->set_sub_roomid(0);
                       m->set_cur_time(2);
                       return m;
                     },
                     "08 01 10 00 18 02"},
        EncodingCase{"RoomEnter",
                     [] {
                       auto m = std::make_unique<sp::Room_EnterReq>();
                       // 300 is 0x12c. The low seven bits 0x2c with the continuation bit give ac,
                       // and 300>>7 = 2 gives 02. uuid and nick are fields 3 and 4 (keys 1a and
                       // 22). Field 2 is unset and absent.
                       m->set_roomid(300);
                       m->set_uuid("ab");
                       m->set_nick("n");
                       return m;
                     },
                     "08 ac 02 1a 02 61 62 22 01 6e"},
        EncodingCase{"RelayPkgTickTime2Pow40",
                     [] {
                       auto m = std::make_unique<sp::RelayPkg>();
                       // 40 = 5*7 + 5, so five 80 bytes carry the zero low bits and the last byte
                       // is 2^5 = 0x20. The key 30 is field 6, varint.
                       m->set_recv_ticktime(1ull << 40);
                       return m;
                     },
                     "30 80 80 80 80 80 20"},
        EncodingCase{"EmptyPushNotify", Empty<sp::PushNotify>, ""},
        EncodingCase{"EmptyRelayPkg", Empty<sp::RelayPkg>, ""},
        EncodingCase{"EmptyBrispLoginReq", Empty<sp::BrispLoginReq>, ""},
        EncodingCase{"EmptyBrispLogoutReq", Empty<sp::BrispLogoutReq>, ""}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.what; });

// type is the full message name passed to NewMessage. input is hex to parse. written is the hex
// that Reserialised is expected to produce from it.
struct ParseCase {
  std::string what;
  std::string type;
  std::string input;
  std::string written;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class ServiceProxyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ServiceProxyParse, ReadsInputAndWritesCanonicalForm) {
  // The message type is looked up from its full name at run time. The ASSERT_NE on the next line
  // stops the test before a null result would be dereferenced.
  auto msg = vornic_test::NewMessage(GetParam().type);
  ASSERT_NE(msg, nullptr);
  // This strict parse shows that input satisfies every required field. Reserialised then parses
  // the same bytes again into msg. Both parse calls clear the message first, so repeated elements
  // are replaced, not appended twice.
  ASSERT_TRUE(msg->ParseFromString(Unhex(GetParam().input)));
  EXPECT_EQ(Reserialised(msg.get(), GetParam().input), GetParam().written);
}

// For PackedClientTypes, 0a 02 01 02 is field 1 with wire type 2 and two packed varints. The
// parser accepts this form and writes the list back as one key per element. For HelloRsp, the key
// 48 is (9<<3)|0. The unknown field is kept and written after the known fields, whatever order it
// came in. The empty inputs parse strictly, so those types have no required field.
INSTANTIATE_TEST_SUITE_P(
    Messages, ServiceProxyParse,
    ::testing::Values(
        ParseCase{"PackedClientTypes", "serviceproxy_protos.PushByFilterReq", "0a 02 01 02 2a 01 78",
                  "08 01 08 02 2a 01 78"},
        ParseCase{"PackedMaskedBuids", "serviceproxy_protos.GetAllBuidMaskRsp", "08 00 12 02 05 07",
                  "08 00 10 05 10 07"},
        // field 9 is unknown to HelloRsp: kept, and written after close_tcp
        ParseCase{"UnknownFieldAfterKnown", "serviceproxy_protos.HelloRsp", "48 05 08 00 18 01",
                  "08 00 18 01 48 05"},
        ParseCase{"EmptyRelayPkg", "serviceproxy_protos.RelayPkg", "", ""},
        ParseCase{"EmptyBrispLoginReq", "serviceproxy_protos.BrispLoginReq", "", ""},
        ParseCase{"EmptyBrispLogoutReq", "serviceproxy_protos.BrispLogoutReq", "", ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.what; });

// This reads the same packed bytes through the typed accessors, to show that both elements arrive
// in order and not only that the reserialised bytes match.
TEST(ServiceProxyParse, PackedClientTypesReadAsTheSameList) {
  sp::PushByFilterReq req;
  ASSERT_TRUE(req.ParseFromString(Unhex("0a 02 01 02 2a 01 78")));
  ASSERT_EQ(req.clienttype_size(), 2);
  EXPECT_EQ(req.clienttype(0), 1u);
  EXPECT_EQ(req.clienttype(1), 2u);
}

// Text fields are carried as bytes: a uuid that is not UTF-8 survives a
// parse and a new serialisation byte for byte.
TEST(ServiceProxyParse, NonUtf8UuidPassesThrough) {
  sp::RegistOnlineReq req;
  // The parse is strict, so its success also shows that uuid is the only required field of
  // RegistOnlineReq.
  ASSERT_TRUE(req.ParseFromString(Unhex("0a 03 ff fe 41")));
  EXPECT_EQ(req.uuid(), std::string("\xff\xfe\x41"));
  EXPECT_EQ(Hex(req.SerializeAsString()), "0a 03 ff fe 41");
}

// Messages declared with the same fields read each other's bytes.
TEST(ServiceProxyParse, MessagesWithSharedFieldsReadEachOthersBytes) {
  // In each family, the first name is the source whose filled serialisation every member, the
  // source included, must read.
  const std::vector<std::vector<std::string>> families = {
      {"serviceproxy_protos.BrispLoginReq", "serviceproxy_protos.BrispLogoutReq"},
      {"serviceproxy_protos.BrispLoginRsp", "serviceproxy_protos.BrispLogoutRsp",
       "serviceproxy_protos.Room_LeaveRsp"}};
  for (const auto& family : families) {
    auto source = vornic_test::NewMessage(family[0]);
    vornic_test::FillAllFields(source.get(), 3);
    const std::string wire = source->SerializeAsString();
    // ASSERT_TRUE inside this loop ends the whole test at the first failing parse, not just the
    // current iteration. SCOPED_TRACE names the type being read in every failure message.
    for (const std::string& other : family) {
      SCOPED_TRACE(other);
      auto msg = vornic_test::NewMessage(other);
      ASSERT_TRUE(msg->ParseFromString(wire));
      // No unknown fields means every field number in the wire is declared in this type. Getting
      // identical bytes back on the next line shows that the numbers and wire types match as well.
      EXPECT_EQ(msg->GetReflection()->GetUnknownFields(*msg).field_count(), 0);
      EXPECT_EQ(msg->SerializeAsString(), wire);
    }
  }
}

using vornic_test::RequiredCase;

class ServiceProxyRequired : public ::testing::TestWithParam<RequiredCase> {};

TEST_P(ServiceProxyRequired, NamesMissingFieldsAndRefusesToParse) {
  // The third value of each case has the form of InitializationErrorString: missing paths joined
  // by ", ", with an index for an element of a repeated sub-message. An empty string marks a
  // message that is already complete.
  vornic_test::ExpectMissingFields(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ServiceProxyRequired,
    ::testing::Values(
        RequiredCase{"HelloWithoutCurTime", Empty<sp::HelloReq>, "cur_time"},
        RequiredCase{"StLoginEmpty", Empty<sp::STLoginReq>, "sign_type, st_buf, cipher_buf"},
        RequiredCase{"StLoginRspWithoutHelloTime",
                     [] {
                       // hello_time is left unset and the expected list is empty, so hello_time is
                       // optional. ServiceProxyWire below shows how an unset hello_time reads.
                       auto m = std::make_unique<sp::STLoginRsp>();
                       m->set_result(0);
                       m->set_survive_time(30);
                       return m;
                     },
                     ""},
        RequiredCase{"PushByFlowConnWithoutSrctype",
                     [] {
                       auto m = std::make_unique<sp::PushByFlowReq>();
                       m->set_body("b");
                       // add_conns() returns the new element. Only its flow is set, so
                       // conns[0].srctype is the single name expected, while body at the top level
                       // is satisfied.
                       m->add_conns()->set_flow(1);
                       return m;
                     },
                     "conns[0].srctype"},
        RequiredCase{"PushByFlowRspSecondConnEmpty",
                     [] {
                       auto m = std::make_unique<sp::PushByFlowRsp>();
                       m->set_result(0);
                       auto* c = m->add_conns_success();
                       c->set_flow(1);
                       c->set_srctype(2);
                       // The second element is added with nothing set, so both of its fields are
                       // named with index 1. The complete first element adds no name.
                       m->add_conns_success();
                       return m;
                     },
                     "conns_success[1].flow, conns_success[1].srctype"},
        RequiredCase{"MutiPushOnlyBusinessType",
                     [] {
                       auto m = std::make_unique<sp::MutiPushByFlowReq>();
                       // A zero business_type counts as set. The conns and body lists are left
                       // empty, and an empty repeated field never shows up as missing.
                       m->set_business_type(0);
                       return m;
                     },
                     ""},
        RequiredCase{"MutiPushWithoutBusinessType",
                     [] {
                       // conns and body are filled but business_type is not, so only that name is
                       // expected.
                       auto m = std::make_unique<sp::MutiPushByFlowReq>();
                       auto* c = m->add_conns();
                       c->set_flow(1);
                       c->set_srctype(2);
                       m->add_body("x");
                       return m;
                     },
                     "business_type"},
        RequiredCase{"PushByFilterWithoutBody",
                     [] {
                       auto m = std::make_unique<sp::PushByFilterReq>();
                       // clienttype is repeated, so only the unset body is reported.
                       m->add_clienttype(1);
                       return m;
                     },
                     "body"},
        RequiredCase{"RegistOfflineWithoutUuid",
                     [] {
                       // openid and sig_info do not replace uuid, which is the one required field
                       // left unset.
                       auto m = std::make_unique<sp::RegistOfflineReq>();
                       m->set_openid("o");
                       m->set_sig_info("s");
                       return m;
                     },
                     "uuid"},
        RequiredCase{"ReportEventWithoutUuid", Empty<sp::ReportEvent>, "uuid"},
        RequiredCase{"KickUserOnlyUuid",
                     [] {
                       // openid stays empty here without making the message incomplete, while
                       // KickUserOnlyOpenids shows that uuid cannot be left out.
                       auto m = std::make_unique<sp::KickUser>();
                       m->set_uuid("u");
                       return m;
                     },
                     ""},
        RequiredCase{"KickUserOnlyOpenids",
                     [] {
                       auto m = std::make_unique<sp::KickUser>();
                       m->add_openid("a");
                       m->add_openid("b");
                       return m;
                     },
                     "uuid"},
        RequiredCase{"SetBuidMaskEmptyList",
                     [] {
                       // An empty buid list is allowed. SetBuidMaskWithoutUin shows that uin is
                       // what the message needs.
                       auto m = std::make_unique<sp::SetBuidMaskReq>();
                       m->set_settype(1);
                       m->set_uin(2);
                       return m;
                     },
                     ""},
        RequiredCase{"SetBuidMaskWithoutUin",
                     [] {
                       auto m = std::make_unique<sp::SetBuidMaskReq>();
                       m->set_settype(1);
                       m->add_buid(4);
                       return m;
                     },
                     "uin"},
        RequiredCase{"SetAllBuidMaskEmpty", Empty<sp::SetAllBuidMaskReq>, "settype, uin"},
        RequiredCase{"KickBySelfWithoutBody",
                     [] {
                       // Every field except body is set. The KickBySelfEmptyBody encoding case
                       // shows that an empty body would be enough.
                       auto m = std::make_unique<sp::KickBySelfReq>();
                       m->set_uuid("u");
                       m->set_flow(1);
                       m->set_srctype(2);
                       m->set_uin(3);
                       return m;
                     },
                     "body"},
        RequiredCase{"RoomEnterWithoutSubRoom",
                     [] {
                       // Leaving sub_roomid out of Room_EnterReq is fine, but the next case shows
                       // that Room_HelloReq requires it.
                       auto m = std::make_unique<sp::Room_EnterReq>();
                       m->set_roomid(1);
                       m->set_uuid("u");
                       m->set_nick("n");
                       return m;
                     },
                     ""},
        RequiredCase{"RoomHelloWithoutSubRoom",
                     [] {
                       auto m = std::make_unique<sp::Room_HelloReq>();
                       m->set_roomid(1);
                       m->set_cur_time(2);
                       return m;
                     },
                     "sub_roomid"},
        RequiredCase{"RoomLeaveEmpty", Empty<sp::Room_LeaveReq>, "roomid, sub_roomid"},
        RequiredCase{"BrispLoginRspEmpty", Empty<sp::BrispLoginRsp>, "result"},
        RequiredCase{"PushNotifyEmpty", Empty<sp::PushNotify>, ""}),
    [](const ::testing::TestParamInfo<RequiredCase>& info) { return info.param.what; });

TEST(ServiceProxyWire, StLoginRspReadsUnsetHelloTimeAsZero) {
  sp::STLoginRsp rsp;
  // 08 00 is result 0 and 10 1e is field 2 carrying 30. The strict parse succeeds without
  // hello_time, which agrees with the empty missing list above. The getter then gives the field's
  // default, which the test expects to be 0.
  ASSERT_TRUE(rsp.ParseFromString(Unhex("08 00 10 1e")));
  EXPECT_FALSE(rsp.has_hello_time());
  EXPECT_EQ(rsp.hello_time(), 0u);
}

}  // namespace
