// The directory, ticket and service-proxy schema files are registered in the
// generated pool when libvornic.so loads, with exactly the messages, fields
// and enumeration values of the wire protocol, and every message survives a
// round trip with all of its fields set.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/proto_reflect.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// One expected message or enumeration, compared as a single string against what Describe builds
// from the pool, so any difference in number, name, label, type or order fails as one readable
// mismatch.
struct ExpectedType {
  // Fully qualified name, as the pool lookup by name expects.
  std::string name;
  // Messages: "number name label type" per field, in declaration order.
  // Enumerations: "NAME=number" per value, in declaration order.
  std::string body;
};

// Everything the pool should hold for one schema file; each instance drives all four parameterised
// tests.
struct ExpectedFile {
  // File name as registered in the pool, passed to FindFileByName.
  std::string name;
  std::string package;
  // Together with java_outer_classname, the only file options allowed; the options test rebuilds a
  // FileOptions from the two and compares bytes.
  std::string java_package;
  std::string java_outer_classname;
  // Dependency names in import order; they are compared as a vector, so order and count both
  // matter, and an empty list means no imports.
  std::vector<std::string> imports;
  std::vector<ExpectedType> messages;  // in declaration order
  std::vector<ExpectedType> enums;     // in declaration order
};

// Names a failing instance by its file name rather than dumping the whole expected table.
void PrintTo(const ExpectedFile& c, std::ostream* os) { *os << c.name; }

// Written from the protocol's message tables, not read back from the pool.
const std::vector<ExpectedFile>& Files() {
  // A function-local static, built once on first call and returned by reference; ValuesIn reads it
  // when the suite is instantiated. Message bodies use req, rep and opt for the label, the scalar
  // type name for plain fields and the full name for message and enumeration types, matching what
  // Describe writes.
  static const std::vector<ExpectedFile> files = {
    {"dir_interface.proto", "dir_interface", "com.brisp.mibble.dirinterface", "dirinterface", {"access_comm.proto"},
     {
        {"dir_interface.PhoneGetInfSvrByTypeReq",
         "1 inf_type req proto_access.InfType, 2 client_type req proto_access.ClientTerminalType"},
        {"dir_interface.PhoneGetInfSvrByTypeRsp",
         "1 result req uint32, 2 inf_res opt proto_access.InfSvrResult"},
        {"dir_interface.ReqGetInfSvrByType",
         "1 inf_type rep proto_access.InfType, 2 room_type req proto_access.RoomType, 3 client_type req dir_interface.ClientType, 4 room_id opt uint32, 5 app_id opt uint32, 6 game_id opt uint32"},
        {"dir_interface.RespGetInfSvrByType",
         "1 result req uint32, 2 inf_res rep proto_access.InfSvrResult, 3 room_id opt uint32, 4 app_id opt uint32"},
        {"dir_interface.GetInterfaceListProto",
         "1 subcmd req dir_interface.DIR_SUB_CMD, 2 result opt uint32, 3 getInterfaceByTypeReq opt dir_interface.ReqGetInfSvrByType, 4 getInterfaceByTypeRsp opt dir_interface.RespGetInfSvrByType, 5 phoneInterfaceByTypeReq opt dir_interface.PhoneGetInfSvrByTypeReq, 6 phoneInterfaceByTypeRsp opt dir_interface.PhoneGetInfSvrByTypeRsp"},
        {"dir_interface.RoomKey",
         "1 room_type req uint32, 2 room_id req uint32, 3 sub_room_id opt uint32"},
        {"dir_interface.GetKaiheiRoomInfoReq",
         "1 uin req uint64, 2 gameid req uint32, 3 room_model req uint32, 4 isForceCreate req dir_interface.CreateType, 5 room_name req bytes"},
        {"dir_interface.GetKaiheiRoomInfoRsp",
         "1 result req uint32, 2 isfirstCreated opt bool, 3 room rep dir_interface.RoomKey"},
        {"dir_interface.ActivityRoomInfo",
         "1 room_id req uint32, 2 short_id opt uint32, 3 order opt uint32, 4 roomLogTimeStamp opt uint32, 5 room_name opt string, 6 active_room_name opt string, 7 active_content opt string, 8 special_tag_name opt string, 9 color_id opt uint32, 10 room_model opt uint32"},
        {"dir_interface.GetActivityRoomInfoReq",
         "1 time_stamp req uint32, 2 order req uint32"},
        {"dir_interface.GetActivityRoomInfoRsp",
         "1 result req uint32, 2 time_stamp opt uint32, 3 refresh_intervel opt uint32, 4 total_num opt uint32, 5 nextOrder opt uint32, 6 activity_room_info rep dir_interface.ActivityRoomInfo"},
        {"dir_interface.CreateSubRoomBySvrReq",
         "1 father_id req uint32, 2 room_model opt uint32, 3 room_order opt uint32, 4 room_name opt string"},
        {"dir_interface.CreateSubRoomBySvrRsp",
         "1 result req uint32, 2 father_id opt uint32, 3 sub_room_id opt uint32, 4 err_msg opt string"},
        {"dir_interface.RoomUserInfoProto",
         "1 subcmd req dir_interface.DIR_SUB_CMD, 2 getKaiheiRoomInfoReq opt dir_interface.GetKaiheiRoomInfoReq, 3 getKaiheiRoomInfoRsp opt dir_interface.GetKaiheiRoomInfoRsp, 4 getActivityRoomInfoReq opt dir_interface.GetActivityRoomInfoReq, 5 getActivityRoomInfoRsp opt dir_interface.GetActivityRoomInfoRsp"},
     },
     {
        {"dir_interface.DIR_CMD",
         "CMD_DIR_ROOM_OPERATION=384 CMD_DIR_NEW_ENTER_ROOM=12804 CMD_DIR_NEW_ROOM_USER_INFO=13057 CMD_DIR_LOGIN_INFO=13075"},
        {"dir_interface.DIR_SUB_CMD",
         "SUB_CMD_GET_INTERFACE_BY_TYPE=1 SUB_CMD_GET_KAIHEI_ROOM_INFO=2 SUB_CMD_REFRESH_ACTIVITY_ROOM_INFO=3 SUB_CMD_PHONE_GET_INFSVR_BY_TYPE=4 SUB_CMD_CREATE_SUB_ROOM_BY_SVR=33"},
        {"dir_interface.ClientType",
         "CLIENT_TYPE_PC_CLIENT=0 CLIENT_TYPE_GAME_EMBED=1 CLIENT_TYPE_MOBILE=2 CLIENT_TYPE_WEB=3"},
        {"dir_interface.CreateType",
         "NO_FORCE_CREATE=0 FORCE_CREATE=1"},
     }},
    {"ticketsvr.proto", "ticketsvr_protos", "com.harbane.brisp.protocol.pb", "ticketsvr", {},
     {
        {"ticketsvr_protos.AuthTokenReq",
         "1 account_name req bytes, 2 authen_type opt uint32, 3 openappid opt uint64, 4 client_type opt uint32, 5 areaid opt uint32, 6 access_token opt bytes, 7 st_type opt uint32, 8 st_buf opt bytes, 9 korvologin_appid opt uint32, 10 korvologin_domainid opt uint32, 11 clientip opt bytes, 12 mcode opt bytes, 13 client_time opt uint32, 14 gameid opt uint32, 15 st_source opt uint32"},
        {"ticketsvr_protos.AuthTokenRsp",
         "1 result req uint32, 2 errmsg opt bytes, 3 uuid opt string, 4 openid opt string, 5 iplist rep uint32, 6 portlist rep uint32, 7 brisp_auth opt bytes, 8 brisp_token opt bytes, 9 expires opt uint32, 10 brisp_access_token opt bytes"},
        {"ticketsvr_protos.ServiceProxyListReq",
         "1 client_type opt uint32"},
        {"ticketsvr_protos.ServiceProxyListRsp",
         "1 result req uint32, 2 errmsg opt bytes, 3 iplist rep uint32, 4 portlist rep uint32"},
     },
     {
        {"ticketsvr_protos.ServiceCmd",
         "CMD_TICKETSVR=791"},
        {"ticketsvr_protos.ServiceSubCmd",
         "SUBCMD_AUTH_TOKEN=1 SUBCMD_SERVICEPROXY_LIST=2"},
        {"ticketsvr_protos.AuthenType",
         "AuthenType_Mibble=1 AuthenType_Tovel=2 AuthenType_KorvoLogin=3 AuthenType_Tourist=4"},
        {"ticketsvr_protos.STSOURCE",
         "ST_BRISP=1 ST_CROSS=2"},
        {"ticketsvr_protos.AuthTokenErrCode",
         "AuthTokenErrCode_Success=0 AuthTokenErrCode_UnknowAccount=1 AuthTokenErrCode_MibbleAuthFail=2 AuthTokenErrCode_TovelAuthFail=3 AuthTokenErrCode_UuidFail=4 AuthTokenErrCode_InnerTimeOut=5 AuthTokenErrCode_InnerError=6 AuthTokenErrCode_KorvoLoginAuthFail=7"},
     }},
    {"serviceproxy.proto", "serviceproxy_protos", "com.mibble.brisp.serviceproxy", "serviceproxyProtos", {},
     {
        {"serviceproxy_protos.STLoginReq",
         "1 sign_type req uint32, 2 st_buf req bytes, 3 cipher_buf req bytes"},
        {"serviceproxy_protos.STLoginContent",
         "1 uin req uint32, 2 machinecode req bytes"},
        {"serviceproxy_protos.STLoginRsp",
         "1 result req uint32, 2 survive_time req uint32, 3 hello_time opt uint32"},
        {"serviceproxy_protos.HelloReq",
         "1 cur_time req uint32"},
        {"serviceproxy_protos.HelloRsp",
         "1 result req uint32, 2 hello_time opt uint32, 3 close_tcp opt uint32"},
        {"serviceproxy_protos.ConnInfo",
         "1 flow req uint32, 2 srctype req uint32, 3 uuid opt bytes"},
        {"serviceproxy_protos.PushByFlowReq",
         "1 conns rep serviceproxy_protos.ConnInfo, 2 body req bytes, 3 batch_flag opt uint32"},
        {"serviceproxy_protos.PushByFlowRsp",
         "1 result req uint32, 2 conns_success rep serviceproxy_protos.ConnInfo"},
        {"serviceproxy_protos.MutiPushByFlowReq",
         "1 business_type req uint32, 2 conns rep serviceproxy_protos.ConnInfo, 3 body rep bytes, 4 roomid opt uint32, 5 sub_roomid opt uint32"},
        {"serviceproxy_protos.MutiPushByFlowRsp",
         "1 result req uint32, 2 conns_success rep serviceproxy_protos.ConnInfo"},
        {"serviceproxy_protos.PushByFilterReq",
         "1 clienttype rep uint32, 2 openappid rep uint64, 3 areaid rep uint32, 4 speed opt uint32, 5 body req bytes"},
        {"serviceproxy_protos.PushByFilterRsp",
         "1 result req uint32"},
        {"serviceproxy_protos.PushNotify",
         "1 body rep bytes"},
        {"serviceproxy_protos.RegistOnlineReq",
         "1 uuid req string, 2 openid opt string, 3 sig_info opt bytes, 4 machine_code opt bytes"},
        {"serviceproxy_protos.RegistOnlineRsp",
         "1 result req uint32, 2 uuid opt string, 3 openid opt string, 4 online_timeout opt uint32, 5 error_msg opt string, 6 svr_curtime opt uint32"},
        {"serviceproxy_protos.RegistOfflineReq",
         "1 uuid req string, 2 openid opt string, 3 sig_info opt bytes"},
        {"serviceproxy_protos.RegistOfflineRsp",
         "1 result req uint32, 2 error_msg opt string, 3 uuid opt string, 4 openid opt string"},
        {"serviceproxy_protos.ReportEvent",
         "1 uuid req bytes, 2 openid opt bytes, 3 uin opt uint64, 4 clienttype opt uint32, 5 ip opt uint32, 6 clientip opt uint32, 7 areaid opt uint32, 8 openappid opt uint64, 9 version opt uint32, 10 machine_code opt bytes"},
        {"serviceproxy_protos.KickUser",
         "1 uuid req bytes, 2 openid rep bytes, 3 type opt uint32, 4 message_info opt bytes"},
        {"serviceproxy_protos.ReconnectNotify",
         "1 uin req uint64, 2 clienttype opt uint32, 3 type opt uint32"},
        {"serviceproxy_protos.GetAllBuidMaskReq",
         "1 uin req uint64, 2 clienttype opt uint32"},
        {"serviceproxy_protos.GetAllBuidMaskRsp",
         "1 result req uint32, 2 masked_buid_list rep uint32, 3 unmasked_buid_list rep uint32"},
        {"serviceproxy_protos.SetAllBuidMaskReq",
         "1 settype req uint32, 2 uin req uint64, 3 clienttype opt uint32"},
        {"serviceproxy_protos.SetAllBuidMaskRsp",
         "1 result req uint32"},
        {"serviceproxy_protos.SetBuidMaskReq",
         "1 settype req uint32, 2 buid rep uint32, 3 uin req uint64, 4 clienttype opt uint32"},
        {"serviceproxy_protos.SetBuidMaskRsp",
         "1 result req uint32"},
        {"serviceproxy_protos.KickBySelfReq",
         "1 uuid req string, 2 flow req uint32, 3 srctype req uint32, 4 body req bytes, 5 uin opt uint32"},
        {"serviceproxy_protos.KickBySelfRsp",
         "1 result req uint32, 2 kicknum opt uint32"},
        {"serviceproxy_protos.RelayPkg",
         "1 object_id opt uint32, 2 session_id opt bytes, 3 flow_id opt uint32, 4 src_type opt uint32, 5 pkg_head opt uint32, 6 recv_ticktime opt uint64, 7 relay_type opt uint32, 8 client_type opt uint32, 9 client_seq opt uint32, 10 head_flag opt uint32, 11 userid opt bytes, 12 cmd_id opt uint32, 13 machine_code opt bytes"},
        {"serviceproxy_protos.BrispLoginReq",
         "1 openid opt bytes, 2 uuid opt bytes, 3 brisp_token opt bytes, 4 machine_code opt bytes"},
        {"serviceproxy_protos.BrispLoginRsp",
         "1 result req uint32, 2 errMsg opt string"},
        {"serviceproxy_protos.BrispLogoutReq",
         "1 openid opt bytes, 2 uuid opt bytes, 3 brisp_token opt bytes, 4 machine_code opt bytes"},
        {"serviceproxy_protos.BrispLogoutRsp",
         "1 result req uint32, 2 errMsg opt string"},
        {"serviceproxy_protos.Room_EnterReq",
         "1 roomid req uint32, 2 sub_roomid opt uint32, 3 uuid req bytes, 4 nick req bytes"},
        {"serviceproxy_protos.Room_EnterRsp",
         "1 result req uint32, 2 errMsg opt string, 3 roomid opt uint32, 4 sub_roomid opt uint32"},
        {"serviceproxy_protos.Room_LeaveReq",
         "1 roomid req uint32, 2 sub_roomid req uint32"},
        {"serviceproxy_protos.Room_LeaveRsp",
         "1 result req uint32, 2 errMsg opt string"},
        {"serviceproxy_protos.Room_HelloReq",
         "1 roomid req uint32, 2 sub_roomid req uint32, 3 cur_time req uint32"},
        {"serviceproxy_protos.Room_HelloRsp",
         "1 result req uint32, 2 hello_timespan opt uint32"},
     },
     {
        {"serviceproxy_protos.serviceproxy_cmd_types",
         "CMD_SERVICEPROXY=5376 CMD_SERVICEPROXY_ONLINE=5377"},
        {"serviceproxy_protos.serviceproxy_subcmd",
         "SUBCMD_SERVICEPROXY_STLOGIN=1 SUBCMD_SERVICEPROXY_KORVOLOGIN=2 SUBCMD_SERVICEPROXY_HELLO=3 SUBCMD_SERVICEPROXY_PUSH=4 SUBCMD_SERVICEPROXY_PUSH_BY_ID=5 SUBCMD_SERVICEPROXY_PUSH_BY_UUID=6 SUBCMD_SERVICEPROXY_KICK_BY_ID=9 SUBCMD_SERVICEPROXY_KICK_BY_UUID=10 SUBCMD_SERVICEPROXY_PUSH_BY_FILTER=14 SUBCMD_SERVICEPROXY_KICK_BY_SELF=15 SUBCMD_SERVICEPROXY_PUSH_BY_FLOW=16 SUBCMD_SERVICEPROXY_PUSH_BY_GROUP=18 SUBCMD_SERVICEPROXY_BRISPLOGIN=32 SUBCMD_SERVICEPROXY_BRISPLOGOUT=33 SUBCMD_SERVICEPROXY_ROOM_ENTER=34 SUBCMD_SERVICEPROXY_ROOM_LEAVE=35 SUBCMD_SERVICEPROXY_ROOM_HELLO=36 SUBCMD_SERVICEPROXY_MUTI_PUSH_BY_FLOW=37"},
        {"serviceproxy_protos.serviceproxy_online_subcmd",
         "SUBCMD_SERVICEPROXY_REGIST_ONLINE=7 SUBCMD_SERVICEPROXY_REGIST_OFFLINE=8 SUBCMD_SERVICEPROXY_GET_All_BUID_MASK=11 SUBCMD_SERVICEPROXY_SET_ALL_BUID_MASK=12 SUBCMD_SERVICEPROXY_SET_BUID_MASK=13 SUBCMD_SERVICEPROXY_PHONE_LOGIN=17"},
        {"serviceproxy_protos.kick_user_types",
         "kick_by_sys=1 kick_by_another_login=2"},
        {"serviceproxy_protos.reconnect_type",
         "reconnect_tcp=1 reconnect_st=2 reconnect_regist_online=3"},
     }},
  };
  return files;
}

// Renders a message's fields in declaration order in the body format of ExpectedType, e.g. RoomKey
// gives 1 room_type req uint32, 2 room_id req uint32, 3 sub_room_id opt uint32.
std::string Describe(const Descriptor* d) {
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Comma and space go before every field except the first, so a message without fields yields
    // an empty string.
    if (i) out += ", ";
    out += std::to_string(f->number()) + " " + f->name() + " ";
    // Required is tested before repeated; a proto2 field carries only one label, so the order of
    // the two tests cannot mislabel it.
    out += f->is_required() ? "req" : f->is_repeated() ? "rep" : "opt";
    out += " ";
    // Message and enumeration fields show the full name of their type, which keeps a cross-file
    // reference such as proto_access.InfType distinct; scalars fall back to the lowercase type
    // name such as uint32 or bytes.
    if (f->message_type()) out += f->message_type()->full_name();
    else if (f->enum_type()) out += f->enum_type()->full_name();
    else out += f->type_name();
    // The wire protocol declares no defaults and packs nothing.
    if (f->has_default_value()) out += " [default]";
    // has_packed is true whenever the option is written out, even as false; either marker makes
    // the string differ from the table and fails the comparison.
    if (f->options().has_packed()) out += " [packed]";
  }
  return out;
}

// Renders enumeration values in declaration order as NAME=number separated by single spaces, e.g.
// NO_FORCE_CREATE=0 FORCE_CREATE=1; declaration order, not numeric order, is what the tables fix.
std::string Describe(const EnumDescriptor* e) {
  std::string out;
  for (int i = 0; i < e->value_count(); ++i) {
    if (i) out += " ";
    out += e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
  }
  return out;
}

// Keeps only the names, in order, so the listing from the pool can be compared with the table as
// whole vectors.
std::vector<std::string> Names(const std::vector<ExpectedType>& types) {
  std::vector<std::string> out;
  for (const auto& s : types) out.push_back(s.name);
  return out;
}

// Each parameter is one ExpectedFile; every lookup goes through the generated pool, so a schema
// not compiled into the binary is not found and the assertions stop the test.
class ProxySchemaFile : public ::testing::TestWithParam<ExpectedFile> {};

TEST_P(ProxySchemaFile, IsRegisteredWithItsPackageOptionsAndImports) {
  const ExpectedFile& want = GetParam();
  // Returns null when no file of that name was registered, and ASSERT_NE then ends the test before
  // any dereference.
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(want.name);
  ASSERT_NE(file, nullptr) << want.name;
  EXPECT_EQ(file->package(), want.package);
  std::vector<std::string> imports;
  // dependency(i) follows the order of the file's import statements.
  for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
  EXPECT_EQ(imports, want.imports);

  // The two Java names and nothing else: the default optimisation for the
  // full runtime.
  google::protobuf::FileOptions expected;
  expected.set_java_package(want.java_package);
  expected.set_java_outer_classname(want.java_outer_classname);
  // Comparing the serialised bytes of the whole options message catches any further option, such
  // as an optimisation mode, that checks of the two names alone would miss; DebugString makes a
  // failure readable.
  EXPECT_EQ(file->options().SerializeAsString(), expected.SerializeAsString())
      << file->options().DebugString();
  // No services and no top-level extensions may be declared.
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST_P(ProxySchemaFile, DeclaresExactlyTheMessagesInOrderWithTheirFields) {
  const ExpectedFile& want = GetParam();
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(want.name);
  ASSERT_NE(file, nullptr);
  // MessageNames includes nested messages, so none may exist.
  EXPECT_EQ(vornic_test::MessageNames(file), Names(want.messages));
  for (const ExpectedType& m : want.messages) {
    // The pool lookup by full name is separate from the listing above, so a type that is listed
    // but cannot be found by its name still fails.
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(m.name);
    ASSERT_NE(d, nullptr) << m.name;
    // Full names are unique within a pool; this check also requires the type to be defined in this
    // file rather than in an imported one.
    EXPECT_EQ(d->file(), file) << m.name;
    EXPECT_EQ(Describe(d), m.body) << m.name;
    // A non-null result shows that an instance can be created for the type; the failure text reads
    // as a missing generated class.
    EXPECT_NE(vornic_test::NewMessage(m.name), nullptr) << m.name << " has no generated class";
  }
}

TEST_P(ProxySchemaFile, DeclaresExactlyTheEnumerationsInOrderWithTheirValues) {
  const ExpectedFile& want = GetParam();
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(want.name);
  ASSERT_NE(file, nullptr);
  // Compares the enumeration names found in the file with the table, in order.
  EXPECT_EQ(vornic_test::EnumNames(file), Names(want.enums));
  for (const ExpectedType& e : want.enums) {
    const EnumDescriptor* d = DescriptorPool::generated_pool()->FindEnumTypeByName(e.name);
    ASSERT_NE(d, nullptr) << e.name;
    // As for messages, the enumeration must be defined in this file and not merely reachable
    // through an import.
    EXPECT_EQ(d->file(), file) << e.name;
    EXPECT_EQ(Describe(d), e.body) << e.name;
  }
}

// Every field set (repeated ones twice, sub-messages filled too): the parsed
// copy must equal the original field for field.
TEST_P(ProxySchemaFile, EveryMessageRoundTripsWithAllFieldsSet) {
  // Runs over every message of the file; SCOPED_TRACE adds the message name to each failure inside
  // the loop.
  for (const ExpectedType& m : GetParam().messages) {
    SCOPED_TRACE(m.name);
    auto original = vornic_test::NewMessage(m.name);
    ASSERT_NE(original, nullptr);
    vornic_test::FillAllFields(original.get(), 7);
    // A message missing a required field would fail the checked parse below, so filling must leave
    // it complete; the error string lists what is missing.
    ASSERT_TRUE(original->IsInitialized()) << original->InitializationErrorString();

    // Serialises with the required-field check, the same check that ParseFromString applies on the
    // way in.
    const std::string wire = original->SerializeAsString();
    // A fresh instance of the same type, so every field present after the parse came from the
    // bytes.
    auto parsed = vornic_test::NewMessage(m.name);
    ASSERT_TRUE(parsed->ParseFromString(wire));
    std::string diff;
    // The differencer compares field by field, repeated fields element by element in order by
    // default, and writes each difference into diff, which is printed only if the comparison
    // fails.
    google::protobuf::util::MessageDifferencer differ;
    differ.ReportDifferencesToString(&diff);
    EXPECT_TRUE(differ.Compare(*original, *parsed)) << diff;
    // No unknown fields means the parser of the same type recognised every field that was written.
    EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);
    // Writing the parsed copy again must reproduce the first bytes exactly.
    EXPECT_EQ(parsed->SerializeAsString(), wire);
  }
}

// The package becomes the suffix of each test name; the three packages differ and consist of
// letters and underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Files, ProxySchemaFile, ::testing::ValuesIn(Files()),
                         [](const ::testing::TestParamInfo<ExpectedFile>& info) {
                           return info.param.package;
                         });

}  // namespace
