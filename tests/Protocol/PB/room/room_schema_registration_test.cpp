// The room, chat, gift and express-message schema files are registered in
// the generated pool when libvornic.so loads, each with exactly the types,
// fields and enumeration values its service uses on the wire. The expected
// names and signatures are written out here by hand, never read back from the
// pool.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/proto_reflect.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

struct SchemaFile {
  const char* file;
  const char* package;
  const char* java_package;  // null: the option is not set
  const char* java_outer_classname;
  int enum_count;
  int message_count;
  std::vector<const char*> enums;     // declaration order
  std::vector<const char*> messages;  // declaration order
};

const std::vector<SchemaFile>& Files() {
  static const std::vector<SchemaFile> files = {
      {"access_comm.proto", "proto_access", "com.brisp.mibble.accesscomm", "accesscomm", 3, 3,
       {"RoomType", "InfType", "ClientTerminalType"},
       {"InterfaceSvr", "InfSvrResult", "SvrInfoItem"}},
      {"pclivecommon.proto", "pclive_common_protos", nullptr, nullptr, 2, 0,
       {"Gender", "AccountType"},
       {}},
      {"groupsvr.proto", "groupsvr_protos", "com.mibble.brisp.groupsvr_protos", "groupsvr_protos",
       2, 7,
       {"GroupSvrCmd", "GroupSvrSubCmd"},
       {"EnterRoomReq", "EnterRoomRsp", "LeaveRoomReq", "LeaveRoomRsp", "HelloReq", "HelloRsp",
        "BroadcastReq"}},
      {"roomauthen.proto", "roomauth_protos", "com.mibble.brisp.roomauth_protos",
       "roomauth_protos", 4, 7,
       {"RoomAuthCmd", "RoomAuthSubCmd", "AccountType", "SourceType"},
       {"RoomInfo", "SigUserInfo", "SigInfo", "IpInfo", "RoomAuthReq", "RoomAuthenUserInfo",
        "RoomAuthRsp"}},
      {"profilesvr_pclive.proto", "profilesvr_pclive_protos",
       "com.mibble.brisp.profilesvr_pclive_protos", "profilesvr_pclive_protos", 2, 21,
       {"ServiceCmd", "ServiceSubCmd"},
       {"KvRoomInfo", "SetRoomInfoReq", "SetRoomInfoRsp", "GetRoomInfoReq", "GetRoomInfoRsp",
        "SetUserInfoReq", "SetUserInfoRsp", "KvRoomIdInfo", "GetRoomIdReq", "GetRoomIdRsp",
        "GetRoomInfoBatchReq", "RoomInfo", "GetRoomInfoBatchRsp", "RoomCntInfo",
        "GetRoomUserCntReq", "GetRoomUserCntRsp", "MobileLuPinSdkReportReq",
        "MobileLuPinSdkReportRsp", "MobileLuPinSdkGetUserInfoByUuidReq",
        "MobileLuPinSdkGetUserInfoByUuidRsp", "MobileLuPinSdkUserInfo"}},
      {"broadcastmsg.proto", "broadcastmsg_protos", "com.brisp.mibble.broadcastmsg",
       "broadcastmsg", 1, 1,
       {"BroadcastType"},
       {"BroadcastMsg"}},
      {"chatservice.proto", "chatservice_protos", nullptr, nullptr, 2, 3,
       {"ServiceCmd", "ServiceSubCmd"},
       {"PublicChatReq", "PublicChatRsp", "PublicChatBroadcastMsg"}},
      {"WordDefine.proto", "worddefine_protos", nullptr, nullptr, 1, 6,
       {"ETextFlag"},
       {"MsgHead", "TextHead", "MsgText", "MsgImage", "MsgBody", "MsgInfo"}},
      {"newgift.proto", "brisp.newgift", nullptr, nullptr, 2, 8,
       {"giftsvr_cmd_types", "giftsvr_subcmd_types"},
       {"GivePayGiftReq", "GivePayGiftRsp", "GiveFreeGiftReq", "GiveFreeGiftRsp",
        "GivePopularityReq", "GivePopularityRsp", "GivePayGiftInfo", "GiveFreeGiftInfo"}},
      {"expressmsg.proto", "expressmsg_protos", "com.brisp.mibble.expressmsg", "expressmsg", 1, 1,
       {"BusinessType"},
       {"ExpressMsg"}},
  };
  return files;
}

// Fields in declaration order as "number label type name", label req, opt or
// rep; a message or enumeration type by its name.
struct MessageFields {
  const char* message;
  const char* fields;
};

const MessageFields kFields[] = {
    {"proto_access.InterfaceSvr",
     "1 req uint32 ip, 2 req uint32 idc, 3 opt uint32 status, 4 rep uint32 rsip"},
    {"proto_access.InfSvrResult",
     "1 req InfType inf_type, 2 rep InterfaceSvr inf_svr, 3 rep uint32 inf_port"},
    {"proto_access.SvrInfoItem", "1 req uint32 inner_ip, 2 opt uint32 ext_ip, 3 rep uint32 port"},

    {"groupsvr_protos.EnterRoomReq",
     "1 req uint32 room_id, 2 opt uint32 subroom_id, 3 req bytes user_id, 4 req uint32 client_type, "
     "5 req uint32 flow_id, 6 req uint32 srctype, 7 opt bytes sig_info, 8 opt uint32 source_type, "
     "9 opt uint32 area_id, 10 opt uint32 game_id"},
    {"groupsvr_protos.EnterRoomRsp",
     "1 req uint32 result, 2 opt bytes error_msg, 3 opt uint32 room_id, 4 opt uint32 subroom_id"},
    {"groupsvr_protos.LeaveRoomReq",
     "1 req uint32 room_id, 2 req uint32 subroom_id, 3 req bytes user_id, "
     "4 req uint32 client_type"},
    {"groupsvr_protos.LeaveRoomRsp", "1 req uint32 result, 2 opt bytes error_msg"},
    {"groupsvr_protos.HelloReq",
     "1 req uint32 room_id, 2 req uint32 subroom_id, 3 req bytes user_id, 4 req uint32 client_type, "
     "5 req uint32 flow_id, 6 req uint32 srctype, 7 req uint32 cur_time"},
    {"groupsvr_protos.HelloRsp",
     "1 req uint32 result, 2 opt bytes error_msg, 3 opt uint32 hello_timespan"},
    {"groupsvr_protos.BroadcastReq", "1 rep bytes body"},

    {"roomauth_protos.RoomInfo",
     "1 req uint32 roomid, 2 opt uint32 sub_roomid, 3 opt uint32 reception_room, "
     "4 opt uint32 room_permissions, 5 opt uint32 max_user_num, 6 opt uint32 room_mode, "
     "7 opt bytes room_name"},
    {"roomauth_protos.SigUserInfo",
     "1 req bytes user_id, 2 opt uint32 account_type, 3 opt uint32 client_type, "
     "4 opt uint32 user_type"},
    {"roomauth_protos.SigInfo",
     "1 opt SigUserInfo user_info, 2 opt RoomInfo room_info, 3 opt uint32 cur_time"},
    {"roomauth_protos.IpInfo", "1 opt uint32 ip"},
    {"roomauth_protos.RoomAuthReq",
     "1 req uint32 room_id, 2 opt uint32 subroom_id, 3 opt bytes user_id, "
     "4 opt uint32 account_type, 5 opt bytes nick, 6 opt uint32 client_type, "
     "7 opt uint32 source_type, 8 opt uint32 area_id, 9 opt uint32 game_id"},
    {"roomauth_protos.RoomAuthenUserInfo", "1 req bytes user_id, 2 opt uint32 user_type"},
    {"roomauth_protos.RoomAuthRsp",
     "1 req uint32 result, 2 opt bytes error_msg, 5 opt RoomInfo room_info, 6 opt bytes sig_info, "
     "7 rep IpInfo groupsvr_ip_list, 8 rep uint32 groupsvr_port_list, "
     "9 opt RoomAuthenUserInfo user_info"},

    {"profilesvr_pclive_protos.KvRoomInfo",
     "1 opt uint32 roomid, 2 opt bytes room_name, 3 opt bytes user_id, 4 opt uint32 account_type, "
     "5 opt bytes user_nick, 6 opt uint32 client_type, 7 opt uint32 game_id, "
     "8 opt bytes role_code, 9 opt bytes game_type, 10 opt bytes game_mode"},
    {"profilesvr_pclive_protos.SetRoomInfoReq",
     "1 opt uint32 roomid, 2 opt bytes room_name, 3 opt bytes user_id, 4 opt uint32 account_type, "
     "5 opt bytes user_nick, 6 opt bytes role_code, 7 opt uint32 client_type, "
     "8 opt uint32 area_id, 9 opt uint32 game_id, 10 opt bytes game_type, "
     "11 opt bytes game_mode"},
    {"profilesvr_pclive_protos.SetRoomInfoRsp",
     "1 req uint32 result, 2 opt bytes error_msg, 3 opt uint32 roomid, 4 opt bytes user_id, "
     "5 opt uint32 account_type"},
    {"profilesvr_pclive_protos.GetRoomInfoReq",
     "1 opt uint32 roomid, 2 opt bytes user_id, 3 opt uint32 account_type, "
     "4 opt uint32 client_type, 5 opt uint32 area_id, 6 opt uint32 game_id"},
    {"profilesvr_pclive_protos.GetRoomInfoRsp",
     "1 req uint32 result, 2 opt bytes error_msg, 3 opt uint32 roomid, 4 opt bytes room_name, "
     "5 opt bytes user_id, 6 opt uint32 account_type, 7 opt bytes role_code, "
     "8 opt bytes game_type, 9 opt bytes game_mode"},
    {"profilesvr_pclive_protos.SetUserInfoReq",
     "1 opt bytes user_id, 2 opt uint32 account_type, 3 opt bytes nick, 4 opt uint32 roomid, "
     "5 opt uint32 client_type, 6 opt uint32 area_id, 7 opt uint32 game_id"},
    {"profilesvr_pclive_protos.SetUserInfoRsp",
     "1 req uint32 result, 2 opt bytes error_msg, 3 opt uint32 roomid, 4 opt bytes user_id, "
     "5 opt uint32 account_type"},
    {"profilesvr_pclive_protos.KvRoomIdInfo",
     "1 opt bytes user_id, 2 opt uint32 account_type, 3 opt uint64 roomid, 4 opt uint32 game_id, "
     "5 opt uint32 client_type, 6 opt uint32 create_time"},
    {"profilesvr_pclive_protos.GetRoomIdReq",
     "1 opt bytes user_id, 2 opt uint32 account_type, 3 opt uint32 client_type, "
     "4 opt uint32 source_type, 5 opt uint32 area_id, 6 opt uint32 game_id"},
    {"profilesvr_pclive_protos.GetRoomIdRsp",
     "1 req uint32 result, 2 opt bytes error_msg, 3 opt uint32 roomid, 4 opt bytes user_id, "
     "5 opt uint32 account_type"},
    {"profilesvr_pclive_protos.GetRoomInfoBatchReq",
     "1 rep uint32 roomid_list, 2 opt bytes user_id, 3 opt uint32 account_type, "
     "4 opt uint32 client_type, 5 opt uint32 area_id, 6 opt uint32 game_id"},
    {"profilesvr_pclive_protos.RoomInfo",
     "1 opt uint32 roomid, 2 opt bytes room_name, 3 opt bytes role_code, 4 opt bytes game_type, "
     "5 opt bytes game_mode"},
    {"profilesvr_pclive_protos.GetRoomInfoBatchRsp",
     "1 req uint32 result, 2 opt bytes error_msg, 3 rep RoomInfo roominfo_list"},
    {"profilesvr_pclive_protos.RoomCntInfo", "1 req uint32 roomid, 2 req uint32 count"},
    {"profilesvr_pclive_protos.GetRoomUserCntReq",
     "1 rep uint32 roomid_list, 2 opt uint32 client_type"},
    {"profilesvr_pclive_protos.GetRoomUserCntRsp",
     "1 req uint32 result, 2 opt bytes error_msg, 3 rep RoomCntInfo room_cnt_infos, "
     "4 opt uint32 next_timespan"},
    {"profilesvr_pclive_protos.MobileLuPinSdkReportReq",
     "1 req string uuid, 2 req uint32 account_type, 3 req string openid, 4 req uint32 client_type, "
     "5 req string game_id, 6 opt string mibble_openid, 7 opt string tovel_openid, "
     "8 req string version, 9 req string machine_type, 10 opt string videoid, "
     "11 req string action, 12 req string sub_action, 13 rep string values"},
    {"profilesvr_pclive_protos.MobileLuPinSdkReportRsp",
     "1 req string action, 2 req string sub_action, 3 req uint32 result"},
    {"profilesvr_pclive_protos.MobileLuPinSdkGetUserInfoByUuidReq",
     "1 req bytes uuid, 2 opt uint32 account_type, 3 opt uint64 openappid, "
     "4 opt uint32 client_type, 5 opt bytes access_token, 6 opt bytes openid, "
     "7 opt bytes clientip, 8 opt uint32 client_time, 9 opt bytes tovelappid, "
     "10 opt uint64 mibbleappid"},
    {"profilesvr_pclive_protos.MobileLuPinSdkGetUserInfoByUuidRsp",
     "1 req bytes uuid, 2 opt bytes headpic_url, 3 opt bytes nick"},
    {"profilesvr_pclive_protos.MobileLuPinSdkUserInfo",
     "1 req uint32 update_time, 2 opt bytes headpic_url, 3 opt bytes nick"},

    {"broadcastmsg_protos.BroadcastMsg",
     "1 req uint32 broadcast_type, 2 req bytes body, 3 opt uint32 msg_seq"},

    {"chatservice_protos.PublicChatReq",
     "1 opt bytes user_id, 2 opt uint32 account_type, 3 req uint32 roomid, 4 opt uint32 gender, "
     "5 opt bytes nick, 6 opt bytes msg, 7 opt uint32 clienttype, 8 opt uint32 area_id, "
     "9 opt uint32 game_id"},
    {"chatservice_protos.PublicChatRsp",
     "1 req uint32 result, 2 opt bytes err_msg, 3 opt bytes user_id, 4 opt uint32 account_type, "
     "5 opt uint32 roomid"},
    {"chatservice_protos.PublicChatBroadcastMsg",
     "1 opt bytes user_id, 2 opt uint32 account_type, 3 req uint32 roomid, 4 opt uint32 gender, "
     "5 opt bytes nick, 6 opt bytes msg, 7 opt uint32 clienttype"},

    {"worddefine_protos.MsgHead",
     "1 opt uint32 dwVersion, 2 opt uint32 random, 3 opt bytes reserverd, "
     "4 opt uint32 long_msg_id, 5 opt uint32 long_msg_count, 6 opt uint32 long_msg_seq"},
    {"worddefine_protos.TextHead",
     "1 opt sint32 code_page, 2 opt uint32 time, 3 opt uint32 color, 4 opt uint32 size, "
     "5 opt uint32 effect, 6 opt uint32 char_set, 7 opt uint32 pitch_and_family, "
     "8 opt string font_name"},
    {"worddefine_protos.MsgText", "1 opt TextHead Head, 2 opt uint32 uFlags, 3 opt bytes str"},
    {"worddefine_protos.MsgImage",
     "1 opt string url, 2 opt sint32 type, 3 opt uint32 size, 5 opt sint32 width, "
     "6 opt sint32 height, 7 opt sint32 onlyimg, 8 opt bytes signbuf, 9 opt sint32 dltype"},
    {"worddefine_protos.MsgBody", "1 opt MsgText Text, 2 rep MsgImage Image"},
    {"worddefine_protos.MsgInfo", "1 req MsgHead Head, 2 req MsgBody NewMsgBody"},

    {"brisp.newgift.GivePayGiftReq",
     "1 opt uint64 uin, 2 opt uint32 room_id, 3 opt uint32 sub_room_id, 4 opt uint32 type, "
     "5 opt uint32 gift_id, 6 opt uint32 gift_num, 7 opt uint32 style, 8 opt bytes message, "
     "9 opt bytes user_name, 10 opt uint32 source, 11 opt uint32 race_id, 12 opt uint32 area_id, "
     "13 opt uint32 game_id, 14 opt bytes anchor_name"},
    {"brisp.newgift.GivePayGiftRsp",
     "1 req uint32 result, 2 opt uint64 uin, 3 opt uint32 balance, 4 opt uint32 contribute, "
     "5 opt uint32 room_id, 6 opt uint32 sub_room_id"},
    {"brisp.newgift.GiveFreeGiftReq",
     "1 opt uint64 uin, 2 opt uint32 room_id, 3 opt uint32 sub_room_id, 4 opt uint32 gift_id, "
     "5 opt uint32 gift_num, 6 opt uint32 source, 7 opt bytes user_name"},
    {"brisp.newgift.GiveFreeGiftRsp",
     "1 req uint32 result, 2 opt uint64 uin, 3 opt uint32 popularity"},
    {"brisp.newgift.GivePopularityReq",
     "1 opt uint64 uin, 2 opt uint32 room_id, 3 opt uint32 sub_room_id, 4 opt uint32 source"},
    {"brisp.newgift.GivePopularityRsp",
     "1 req uint32 result, 2 opt uint64 uin, 3 opt uint32 popularity"},
    {"brisp.newgift.GivePayGiftInfo",
     "1 opt uint64 anchor_uin, 2 opt bytes anchor_name, 3 opt uint32 charm, "
     "4 opt uint64 user_uin, 5 opt bytes user_name, 6 opt uint32 room_id, "
     "7 opt uint32 sub_room_id, 8 opt uint32 type, 9 opt uint32 gift_id, 10 opt uint32 gift_num, "
     "11 opt uint32 style, 12 opt bytes message, 13 opt uint32 user_type, 14 opt bytes gift_name"},
    {"brisp.newgift.GiveFreeGiftInfo",
     "1 opt uint64 user_uin, 2 opt bytes user_name, 3 opt uint32 gift_id, 4 opt uint32 gift_num, "
     "5 opt uint32 popularity"},

    {"expressmsg_protos.ExpressMsg",
     "1 req uint32 business_type, 2 opt bytes title, 3 req bytes content, 4 req uint32 msg_seq, "
     "5 opt uint32 broadcast_id"},
};

// Values in declaration order: "number=name", or a bare number or range
// "a..b" where the names are ours to choose.
struct EnumValues {
  const char* enumeration;
  const char* values;
};

const EnumValues kEnums[] = {
    {"proto_access.RoomType", "0=RoomFix 1=RoomTemp"},
    {"proto_access.InfType",
     "0=InfCmd 1=InfVoice 2=InfVideo 3=InfYelt 4=InfAppRouter 5=InfZorvChatCmd "
     "6=InfP2PServerCmd"},
    {"proto_access.ClientTerminalType", "0..32"},
    {"pclive_common_protos.Gender", "0=Invalid 1=Male 2=Female"},
    {"pclive_common_protos.AccountType",
     "1=ACCOUNT_TYPE_MIBBLE 2=ACCOUNT_TYPE_TOVEL 3=ACCOUNT_TYPE_Tourist"},
    {"groupsvr_protos.GroupSvrCmd", "785=CMD_GROUPSVR"},
    {"groupsvr_protos.GroupSvrSubCmd",
     "1=SUBCMD_ENTER_ROOM 2=SUBCMD_LEAVE_ROOM 3=SUBCMD_HELLO 4=SUBCMD_BROADCAST"},
    {"roomauth_protos.RoomAuthCmd", "786=CMD_ROOM_AUTHEN"},
    {"roomauth_protos.RoomAuthSubCmd", "1=SUBCMD_ROOM_AUTHEN 2=SUBCMD_PCLIVE_ROOM_AUTHEN"},
    {"roomauth_protos.AccountType",
     "1=ACCOUNT_TYPE_MIBBLE 2=ACCOUNT_TYPE_TOVEL 3=ACCOUNT_TYPE_Tourist"},
    {"roomauth_protos.SourceType",
     "1=SOURCE_TYPE_KRASS_LIVE 2=SOURCE_TYPE_DUNMERE_WEB 3=SOURCE_TYPE_PCLIVE_PC "
     "4=SOURCE_TYPE_PCLIVE_WEB"},
    {"profilesvr_pclive_protos.ServiceCmd", "789=CMD_PROFILESVR_PCLIVE"},
    {"profilesvr_pclive_protos.ServiceSubCmd",
     "1=SUBCMD_SET_ROOM_INFO 2=SUBCMD_GET_ROOM_INFO 6=SUBCMD_GET_ROOM_INFO_BATCH "
     "3=SUBCMD_SET_USER_INFO 5=SUBCMD_GET_ROOMID 7=SUBCMD_GET_ROOM_USER_CNT "
     "8=SUBCMD_MOBILE_LUPIN_REPORT 9=SUBCMD_MOBILE_LUPIN_GET_USER_INFO_BY_UUID "
     "10=SUBCMD_PRUNDEL_APP_GET_USER_MIBBLE_INFO"},
    {"broadcastmsg_protos.BroadcastType",
     "1=BROADCAST_TYPE_PRESENT_GIFT 2=BROADCAST_TYPE_PUBLIC_WORD "
     "3=BROADCAST_TYPE_FORBID_WORD_NOTIFY 4=BROADCAST_TYPE_USER_TYPE_CHANGE_NOTIFY "
     "5=BROADCAST_TYPE_TV_MANAGER_OP_NOTIFY 200=BROADCAST_TYPE_PCLIVE_PUBLIC_WORD_NOTIFY "
     "201=BROADCAST_TYPE_PCLIVE_PRESENT_GIFT_NOTIFY "
     "202=BROADCAST_TYPE_PCLIVE_VIDEO_STATE_CHANGE_NOTIFY "
     "203=BROADCAST_TYPE_PCLIVE_PRESENT_CHARGE_GIFT_NOTIFY "
     "204=BROADCAST_TYPE_APP_0x30_OLD_BROADCAST_NOTIFY "
     "205=BROADCAST_TYPE_PCLIEV_RANK_LIST_CHANGE_NOTIFY "
     "206=BROADCAST_TYPE_PCLIEV_ANCHOR_LIVE_RANK_LIST_NOTIFY "
     "300=BROADCAST_TYPE_GAMEMOMENT_LIVE_CHANGE_NOTIFY "
     "301=BROADCAST_TYPE_GAMEMOMENT_LIVE_USER_COUNT_NOTIFY "
     "302=BROADCAST_TYPE_ROOM_VIDEO_STATE_CHANGE_NOTIFY 400=BROADCAST_TYPE_ZORVTV_GAME_TIPS"},
    {"chatservice_protos.ServiceCmd", "790=CMD_PUBLIC_CHAT"},
    {"chatservice_protos.ServiceSubCmd", "1=SUBCMD_PUBLIC_CHATMSG"},
    {"worddefine_protos.ETextFlag", "0=tfNone 1=tfParseLink 2=tfParseFace"},
    {"brisp.newgift.giftsvr_cmd_types", "1026=CMD_GIFTSVR"},
    {"brisp.newgift.giftsvr_subcmd_types",
     "1=SUBCMD_GIVE_PAYGIFT 2=SUBCMD_GIVE_FREEGIFT 3=SUBCMD_GET_POPULARITY"},
    {"expressmsg_protos.BusinessType",
     "1..6 8..16 100..102 200 300..328 400..404 500..506 600..606 800"},
};

std::string FullName(const SchemaFile& f, const char* name) {
  return std::string(f.package) + "." + name;
}

std::string Signature(const Descriptor* d) {
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (i) out += ", ";
    out += std::to_string(f->number());
    out += f->is_required() ? " req " : f->is_repeated() ? " rep " : " opt ";
    if (f->message_type()) {
      out += f->message_type()->name();
    } else if (f->enum_type()) {
      out += f->enum_type()->name();
    } else {
      out += f->type_name();
    }
    out += " " + f->name();
  }
  return out;
}

// Expands the value list of kEnums into (number, name) pairs; name empty
// where it is open.
std::vector<std::pair<int, std::string>> Expand(const char* values) {
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(values);
  std::string tok;
  while (in >> tok) {
    const size_t eq = tok.find('=');
    const size_t dots = tok.find("..");
    if (eq != std::string::npos) {
      out.emplace_back(std::stoi(tok.substr(0, eq)), tok.substr(eq + 1));
    } else if (dots != std::string::npos) {
      for (int n = std::stoi(tok.substr(0, dots)); n <= std::stoi(tok.substr(dots + 2)); ++n)
        out.emplace_back(n, "");
    } else {
      out.emplace_back(std::stoi(tok), "");
    }
  }
  return out;
}

TEST(RoomSchemaRegistration, EveryFileIsInTheGeneratedPoolWithItsPackageAndOptions) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const SchemaFile& want : Files()) {
    SCOPED_TRACE(want.file);
    const FileDescriptor* file = pool->FindFileByName(want.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), want.package);
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
    EXPECT_EQ(file->dependency_count(), 0);
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);

    google::protobuf::FileOptions opts = file->options();
    EXPECT_EQ(opts.has_java_package(), want.java_package != nullptr);
    EXPECT_EQ(opts.has_java_outer_classname(), want.java_outer_classname != nullptr);
    if (want.java_package) {
      EXPECT_EQ(opts.java_package(), want.java_package);
    }
    if (want.java_outer_classname) {
      EXPECT_EQ(opts.java_outer_classname(), want.java_outer_classname);
    }
    opts.clear_java_package();
    opts.clear_java_outer_classname();
    EXPECT_EQ(opts.ByteSizeLong(), 0u) << "another file option is set: " << opts.ShortDebugString();
  }
}

TEST(RoomSchemaRegistration, EveryMessageAndEnumerationIsFoundByFullNameInDeclarationOrder) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const SchemaFile& want : Files()) {
    SCOPED_TRACE(want.file);
    ASSERT_EQ(want.enums.size(), size_t(want.enum_count));
    ASSERT_EQ(want.messages.size(), size_t(want.message_count));
    const FileDescriptor* file = pool->FindFileByName(want.file);
    ASSERT_NE(file, nullptr);

    // Nothing is nested, so the file's own lists hold every type.
    EXPECT_EQ(vornic_test::MessageNames(file).size(), size_t(want.message_count));
    EXPECT_EQ(vornic_test::EnumNames(file).size(), size_t(want.enum_count));
    ASSERT_EQ(file->message_type_count(), want.message_count);
    ASSERT_EQ(file->enum_type_count(), want.enum_count);

    for (int i = 0; i < want.enum_count; ++i) {
      const std::string name = FullName(want, want.enums[i]);
      const EnumDescriptor* e = pool->FindEnumTypeByName(name);
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e->file(), file) << name;
      EXPECT_EQ(file->enum_type(i), e) << name << " is not declared at position " << i;
    }
    for (int i = 0; i < want.message_count; ++i) {
      const std::string name = FullName(want, want.messages[i]);
      const Descriptor* d = pool->FindMessageTypeByName(name);
      ASSERT_NE(d, nullptr) << name;
      EXPECT_EQ(d->file(), file) << name;
      EXPECT_EQ(file->message_type(i), d) << name << " is not declared at position " << i;
      EXPECT_EQ(d->nested_type_count() + d->enum_type_count() + d->extension_count() +
                    d->oneof_decl_count(),
                0)
          << name;
      EXPECT_NE(vornic_test::NewMessage(name), nullptr) << name << " has no generated class";
    }
  }
}

TEST(RoomSchemaRegistration, EveryMessageHasExactlyItsFieldsWithoutDefaultsOrOptions) {
  size_t described = 0;
  for (const SchemaFile& f : Files()) described += f.messages.size();
  ASSERT_EQ(std::size(kFields), described) << "every message needs its row";

  for (const MessageFields& want : kFields) {
    SCOPED_TRACE(want.message);
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(want.message);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Signature(d), want.fields);
    EXPECT_EQ(d->options().ByteSizeLong(), 0u);
    for (int i = 0; i < d->field_count(); ++i) {
      EXPECT_FALSE(d->field(i)->has_default_value()) << d->field(i)->name();
      EXPECT_EQ(d->field(i)->options().ByteSizeLong(), 0u) << d->field(i)->name();
    }
  }
}

TEST(RoomSchemaRegistration, EveryEnumerationHasExactlyItsValuesInDeclarationOrder) {
  size_t described = 0;
  for (const SchemaFile& f : Files()) described += f.enums.size();
  ASSERT_EQ(std::size(kEnums), described) << "every enumeration needs its row";

  for (const EnumValues& want : kEnums) {
    SCOPED_TRACE(want.enumeration);
    const EnumDescriptor* e = DescriptorPool::generated_pool()->FindEnumTypeByName(want.enumeration);
    ASSERT_NE(e, nullptr);
    const auto values = Expand(want.values);
    ASSERT_EQ(e->value_count(), int(values.size()));
    for (int i = 0; i < e->value_count(); ++i) {
      EXPECT_EQ(e->value(i)->number(), values[i].first) << "value #" << i;
      if (!values[i].second.empty()) {
        EXPECT_EQ(e->value(i)->name(), values[i].second);
      }
    }
    EXPECT_EQ(e->options().ByteSizeLong(), 0u);
  }
}

// Every field set (repeated ones twice, sub-messages filled too) survives
// serialising and parsing into a new object, and re-encodes to the same bytes.
TEST(RoomSchemaRoundTrip, EveryMessageWithEveryFieldSetParsesBackEqual) {
  using google::protobuf::util::MessageDifferencer;
  for (const SchemaFile& file : Files()) {
    for (const char* short_name : file.messages) {
      const std::string name = FullName(file, short_name);
      SCOPED_TRACE(name);
      auto msg = vornic_test::NewMessage(name);
      ASSERT_NE(msg, nullptr);
      vornic_test::FillAllFields(msg.get(), 1);
      ASSERT_TRUE(msg->IsInitialized()) << msg->InitializationErrorString();
      std::vector<const FieldDescriptor*> set;
      msg->GetReflection()->ListFields(*msg, &set);
      ASSERT_EQ(int(set.size()), msg->GetDescriptor()->field_count());

      std::string bytes;
      ASSERT_TRUE(msg->SerializeToString(&bytes));
      auto back = vornic_test::NewMessage(name);
      ASSERT_TRUE(back->ParseFromString(bytes));
      EXPECT_TRUE(MessageDifferencer::Equals(*msg, *back))
          << "sent:     " << msg->ShortDebugString() << "\nreceived: " << back->ShortDebugString();
      EXPECT_EQ(back->GetReflection()->GetUnknownFields(*back).field_count(), 0);
      EXPECT_EQ(vornic_test::Hex(back->SerializeAsString()), vornic_test::Hex(bytes));
    }
  }
}

}  // namespace
