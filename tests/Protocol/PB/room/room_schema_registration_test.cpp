// The room, chat, gift and express-message schema files are registered in
// the generated pool when libvornic.so loads, each with exactly the types,
// fields and enumeration values its service uses on the wire, and every
// message survives a round trip with all of its fields set. The expected
// names and layouts are written out here by hand, never read back from the
// pool; enumeration values given by number alone have names that are ours to
// choose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/schema_file_suite.h"

namespace {

using vornic_test::ExpectedFile;
using vornic_test::SchemaFile;

// Written from the services' message tables, not read back from the pool.
const std::vector<ExpectedFile>& Files() {
  // The function-local static is built once, on first call, and the same vector is handed back on
  // every call. Each entry gives a file name, a package that prefixes every type name in it, two
  // further strings that are empty for some files, an empty braced list, and then the messages and
  // enumerations. Fields are written as "number name label type", with req, opt or rep for the
  // label, in number order and with gaps kept as they are. Enumerators are written as Name=number
  // in declaration order, or as number ranges such as 1..6 where values have no given names.
  static const std::vector<ExpectedFile> files = {
    {"access_comm.proto", "proto_access", "com.brisp.mibble.accesscomm", "accesscomm", {},
     {
        {"proto_access.InterfaceSvr",
         "1 ip req uint32, 2 idc req uint32, 3 status opt uint32, 4 rsip rep uint32"},
        {"proto_access.InfSvrResult",
         "1 inf_type req proto_access.InfType, 2 inf_svr rep proto_access.InterfaceSvr, 3 inf_port "
         "rep uint32"},
        {"proto_access.SvrInfoItem",
         "1 inner_ip req uint32, 2 ext_ip opt uint32, 3 port rep uint32"},
     },
     {
        {"proto_access.RoomType",
         "RoomFix=0 RoomTemp=1"},
        {"proto_access.InfType",
         "InfCmd=0 InfVoice=1 InfVideo=2 InfYelt=3 InfAppRouter=4 InfZorvChatCmd=5 "
         "InfP2PServerCmd=6"},
        {"proto_access.ClientTerminalType",
         "0..32"},
     }},
    {"pclivecommon.proto", "pclive_common_protos", "", "", {},
     {
     },
     {
        {"pclive_common_protos.Gender",
         "Invalid=0 Male=1 Female=2"},
        {"pclive_common_protos.AccountType",
         "ACCOUNT_TYPE_MIBBLE=1 ACCOUNT_TYPE_TOVEL=2 ACCOUNT_TYPE_Tourist=3"},
     }},
    {"groupsvr.proto", "groupsvr_protos", "com.mibble.brisp.groupsvr_protos", "groupsvr_protos", {},
     {
        {"groupsvr_protos.EnterRoomReq",
         "1 room_id req uint32, 2 subroom_id opt uint32, 3 user_id req bytes, 4 client_type req "
         "uint32, 5 flow_id req uint32, 6 srctype req uint32, 7 sig_info opt bytes, 8 source_type "
         "opt uint32, 9 area_id opt uint32, 10 game_id opt uint32"},
        {"groupsvr_protos.EnterRoomRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 room_id opt uint32, 4 subroom_id opt "
         "uint32"},
        {"groupsvr_protos.LeaveRoomReq",
         "1 room_id req uint32, 2 subroom_id req uint32, 3 user_id req bytes, 4 client_type req "
         "uint32"},
        {"groupsvr_protos.LeaveRoomRsp",
         "1 result req uint32, 2 error_msg opt bytes"},
        {"groupsvr_protos.HelloReq",
         "1 room_id req uint32, 2 subroom_id req uint32, 3 user_id req bytes, 4 client_type req "
         "uint32, 5 flow_id req uint32, 6 srctype req uint32, 7 cur_time req uint32"},
        {"groupsvr_protos.HelloRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 hello_timespan opt uint32"},
        {"groupsvr_protos.BroadcastReq",
         "1 body rep bytes"},
     },
     {
        {"groupsvr_protos.GroupSvrCmd",
         "CMD_GROUPSVR=785"},
        {"groupsvr_protos.GroupSvrSubCmd",
         "SUBCMD_ENTER_ROOM=1 SUBCMD_LEAVE_ROOM=2 SUBCMD_HELLO=3 SUBCMD_BROADCAST=4"},
     }},
    {"roomauthen.proto", "roomauth_protos", "com.mibble.brisp.roomauth_protos", "roomauth_protos", {},
     {
        {"roomauth_protos.RoomInfo",
         "1 roomid req uint32, 2 sub_roomid opt uint32, 3 reception_room opt uint32, 4 "
         "room_permissions opt uint32, 5 max_user_num opt uint32, 6 room_mode opt uint32, 7 "
         "room_name opt bytes"},
        {"roomauth_protos.SigUserInfo",
         "1 user_id req bytes, 2 account_type opt uint32, 3 client_type opt uint32, 4 user_type "
         "opt uint32"},
        {"roomauth_protos.SigInfo",
         "1 user_info opt roomauth_protos.SigUserInfo, 2 room_info opt roomauth_protos.RoomInfo, 3 "
         "cur_time opt uint32"},
        {"roomauth_protos.IpInfo",
         "1 ip opt uint32"},
        {"roomauth_protos.RoomAuthReq",
         "1 room_id req uint32, 2 subroom_id opt uint32, 3 user_id opt bytes, 4 account_type opt "
         "uint32, 5 nick opt bytes, 6 client_type opt uint32, 7 source_type opt uint32, 8 area_id "
         "opt uint32, 9 game_id opt uint32"},
        {"roomauth_protos.RoomAuthenUserInfo",
         "1 user_id req bytes, 2 user_type opt uint32"},
        {"roomauth_protos.RoomAuthRsp",
         "1 result req uint32, 2 error_msg opt bytes, 5 room_info opt roomauth_protos.RoomInfo, 6 "
         "sig_info opt bytes, 7 groupsvr_ip_list rep roomauth_protos.IpInfo, 8 groupsvr_port_list "
         "rep uint32, 9 user_info opt roomauth_protos.RoomAuthenUserInfo"},
     },
     {
        {"roomauth_protos.RoomAuthCmd",
         "CMD_ROOM_AUTHEN=786"},
        {"roomauth_protos.RoomAuthSubCmd",
         "SUBCMD_ROOM_AUTHEN=1 SUBCMD_PCLIVE_ROOM_AUTHEN=2"},
        {"roomauth_protos.AccountType",
         "ACCOUNT_TYPE_MIBBLE=1 ACCOUNT_TYPE_TOVEL=2 ACCOUNT_TYPE_Tourist=3"},
        {"roomauth_protos.SourceType",
         "SOURCE_TYPE_KRASS_LIVE=1 SOURCE_TYPE_DUNMERE_WEB=2 SOURCE_TYPE_PCLIVE_PC=3 "
         "SOURCE_TYPE_PCLIVE_WEB=4"},
     }},
    {"profilesvr_pclive.proto", "profilesvr_pclive_protos", "com.mibble.brisp.profilesvr_pclive_protos", "profilesvr_pclive_protos", {},
     {
        {"profilesvr_pclive_protos.KvRoomInfo",
         "1 roomid opt uint32, 2 room_name opt bytes, 3 user_id opt bytes, 4 account_type opt "
         "uint32, 5 user_nick opt bytes, 6 client_type opt uint32, 7 game_id opt uint32, 8 "
         "role_code opt bytes, 9 game_type opt bytes, 10 game_mode opt bytes"},
        {"profilesvr_pclive_protos.SetRoomInfoReq",
         "1 roomid opt uint32, 2 room_name opt bytes, 3 user_id opt bytes, 4 account_type opt "
         "uint32, 5 user_nick opt bytes, 6 role_code opt bytes, 7 client_type opt uint32, 8 "
         "area_id opt uint32, 9 game_id opt uint32, 10 game_type opt bytes, 11 game_mode opt bytes"},
        {"profilesvr_pclive_protos.SetRoomInfoRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 roomid opt uint32, 4 user_id opt bytes, 5 "
         "account_type opt uint32"},
        {"profilesvr_pclive_protos.GetRoomInfoReq",
         "1 roomid opt uint32, 2 user_id opt bytes, 3 account_type opt uint32, 4 client_type opt "
         "uint32, 5 area_id opt uint32, 6 game_id opt uint32"},
        {"profilesvr_pclive_protos.GetRoomInfoRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 roomid opt uint32, 4 room_name opt bytes, "
         "5 user_id opt bytes, 6 account_type opt uint32, 7 role_code opt bytes, 8 game_type opt "
         "bytes, 9 game_mode opt bytes"},
        {"profilesvr_pclive_protos.SetUserInfoReq",
         "1 user_id opt bytes, 2 account_type opt uint32, 3 nick opt bytes, 4 roomid opt uint32, 5 "
         "client_type opt uint32, 6 area_id opt uint32, 7 game_id opt uint32"},
        {"profilesvr_pclive_protos.SetUserInfoRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 roomid opt uint32, 4 user_id opt bytes, 5 "
         "account_type opt uint32"},
        {"profilesvr_pclive_protos.KvRoomIdInfo",
         "1 user_id opt bytes, 2 account_type opt uint32, 3 roomid opt uint64, 4 game_id opt "
         "uint32, 5 client_type opt uint32, 6 create_time opt uint32"},
        {"profilesvr_pclive_protos.GetRoomIdReq",
         "1 user_id opt bytes, 2 account_type opt uint32, 3 client_type opt uint32, 4 source_type "
         "opt uint32, 5 area_id opt uint32, 6 game_id opt uint32"},
        {"profilesvr_pclive_protos.GetRoomIdRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 roomid opt uint32, 4 user_id opt bytes, 5 "
         "account_type opt uint32"},
        {"profilesvr_pclive_protos.GetRoomInfoBatchReq",
         "1 roomid_list rep uint32, 2 user_id opt bytes, 3 account_type opt uint32, 4 client_type "
         "opt uint32, 5 area_id opt uint32, 6 game_id opt uint32"},
        {"profilesvr_pclive_protos.RoomInfo",
         "1 roomid opt uint32, 2 room_name opt bytes, 3 role_code opt bytes, 4 game_type opt "
         "bytes, 5 game_mode opt bytes"},
        {"profilesvr_pclive_protos.GetRoomInfoBatchRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 roominfo_list rep "
         "profilesvr_pclive_protos.RoomInfo"},
        {"profilesvr_pclive_protos.RoomCntInfo",
         "1 roomid req uint32, 2 count req uint32"},
        {"profilesvr_pclive_protos.GetRoomUserCntReq",
         "1 roomid_list rep uint32, 2 client_type opt uint32"},
        {"profilesvr_pclive_protos.GetRoomUserCntRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 room_cnt_infos rep "
         "profilesvr_pclive_protos.RoomCntInfo, 4 next_timespan opt uint32"},
        {"profilesvr_pclive_protos.MobileLuPinSdkReportReq",
         "1 uuid req string, 2 account_type req uint32, 3 openid req string, 4 client_type req "
         "uint32, 5 game_id req string, 6 mibble_openid opt string, 7 tovel_openid opt string, 8 "
         "version req string, 9 machine_type req string, 10 videoid opt string, 11 action req "
         "string, 12 sub_action req string, 13 values rep string"},
        {"profilesvr_pclive_protos.MobileLuPinSdkReportRsp",
         "1 action req string, 2 sub_action req string, 3 result req uint32"},
        {"profilesvr_pclive_protos.MobileLuPinSdkGetUserInfoByUuidReq",
         "1 uuid req bytes, 2 account_type opt uint32, 3 openappid opt uint64, 4 client_type opt "
         "uint32, 5 access_token opt bytes, 6 openid opt bytes, 7 clientip opt bytes, 8 "
         "client_time opt uint32, 9 tovelappid opt bytes, 10 mibbleappid opt uint64"},
        {"profilesvr_pclive_protos.MobileLuPinSdkGetUserInfoByUuidRsp",
         "1 uuid req bytes, 2 headpic_url opt bytes, 3 nick opt bytes"},
        {"profilesvr_pclive_protos.MobileLuPinSdkUserInfo",
         "1 update_time req uint32, 2 headpic_url opt bytes, 3 nick opt bytes"},
     },
     {
        {"profilesvr_pclive_protos.ServiceCmd",
         "CMD_PROFILESVR_PCLIVE=789"},
        {"profilesvr_pclive_protos.ServiceSubCmd",
         "SUBCMD_SET_ROOM_INFO=1 SUBCMD_GET_ROOM_INFO=2 SUBCMD_GET_ROOM_INFO_BATCH=6 "
         "SUBCMD_SET_USER_INFO=3 SUBCMD_GET_ROOMID=5 SUBCMD_GET_ROOM_USER_CNT=7 "
         "SUBCMD_MOBILE_LUPIN_REPORT=8 SUBCMD_MOBILE_LUPIN_GET_USER_INFO_BY_UUID=9 "
         "SUBCMD_PRUNDEL_APP_GET_USER_MIBBLE_INFO=10"},
     }},
    {"broadcastmsg.proto", "broadcastmsg_protos", "com.brisp.mibble.broadcastmsg", "broadcastmsg", {},
     {
        {"broadcastmsg_protos.BroadcastMsg",
         "1 broadcast_type req uint32, 2 body req bytes, 3 msg_seq opt uint32"},
     },
     {
        {"broadcastmsg_protos.BroadcastType",
         "BROADCAST_TYPE_PRESENT_GIFT=1 BROADCAST_TYPE_PUBLIC_WORD=2 "
         "BROADCAST_TYPE_FORBID_WORD_NOTIFY=3 BROADCAST_TYPE_USER_TYPE_CHANGE_NOTIFY=4 "
         "BROADCAST_TYPE_TV_MANAGER_OP_NOTIFY=5 BROADCAST_TYPE_PCLIVE_PUBLIC_WORD_NOTIFY=200 "
         "BROADCAST_TYPE_PCLIVE_PRESENT_GIFT_NOTIFY=201 "
         "BROADCAST_TYPE_PCLIVE_VIDEO_STATE_CHANGE_NOTIFY=202 "
         "BROADCAST_TYPE_PCLIVE_PRESENT_CHARGE_GIFT_NOTIFY=203 "
         "BROADCAST_TYPE_APP_0x30_OLD_BROADCAST_NOTIFY=204 "
         "BROADCAST_TYPE_PCLIEV_RANK_LIST_CHANGE_NOTIFY=205 "
         "BROADCAST_TYPE_PCLIEV_ANCHOR_LIVE_RANK_LIST_NOTIFY=206 "
         "BROADCAST_TYPE_GAMEMOMENT_LIVE_CHANGE_NOTIFY=300 "
         "BROADCAST_TYPE_GAMEMOMENT_LIVE_USER_COUNT_NOTIFY=301 "
         "BROADCAST_TYPE_ROOM_VIDEO_STATE_CHANGE_NOTIFY=302 BROADCAST_TYPE_ZORVTV_GAME_TIPS=400"},
     }},
    {"chatservice.proto", "chatservice_protos", "", "", {},
     {
        {"chatservice_protos.PublicChatReq",
         "1 user_id opt bytes, 2 account_type opt uint32, 3 roomid req uint32, 4 gender opt "
         "uint32, 5 nick opt bytes, 6 msg opt bytes, 7 clienttype opt uint32, 8 area_id opt "
         "uint32, 9 game_id opt uint32"},
        {"chatservice_protos.PublicChatRsp",
         "1 result req uint32, 2 err_msg opt bytes, 3 user_id opt bytes, 4 account_type opt "
         "uint32, 5 roomid opt uint32"},
        {"chatservice_protos.PublicChatBroadcastMsg",
         "1 user_id opt bytes, 2 account_type opt uint32, 3 roomid req uint32, 4 gender opt "
         "uint32, 5 nick opt bytes, 6 msg opt bytes, 7 clienttype opt uint32"},
     },
     {
        {"chatservice_protos.ServiceCmd",
         "CMD_PUBLIC_CHAT=790"},
        {"chatservice_protos.ServiceSubCmd",
         "SUBCMD_PUBLIC_CHATMSG=1"},
     }},
    {"WordDefine.proto", "worddefine_protos", "", "", {},
     {
        {"worddefine_protos.MsgHead",
         "1 dwVersion opt uint32, 2 random opt uint32, 3 reserverd opt bytes, 4 long_msg_id opt "
         "uint32, 5 long_msg_count opt uint32, 6 long_msg_seq opt uint32"},
        {"worddefine_protos.TextHead",
         "1 code_page opt sint32, 2 time opt uint32, 3 color opt uint32, 4 size opt uint32, 5 "
         "effect opt uint32, 6 char_set opt uint32, 7 pitch_and_family opt uint32, 8 font_name opt "
         "string"},
        {"worddefine_protos.MsgText",
         "1 Head opt worddefine_protos.TextHead, 2 uFlags opt uint32, 3 str opt bytes"},
        {"worddefine_protos.MsgImage",
         "1 url opt string, 2 type opt sint32, 3 size opt uint32, 5 width opt sint32, 6 height opt "
         "sint32, 7 onlyimg opt sint32, 8 signbuf opt bytes, 9 dltype opt sint32"},
        {"worddefine_protos.MsgBody",
         "1 Text opt worddefine_protos.MsgText, 2 Image rep worddefine_protos.MsgImage"},
        {"worddefine_protos.MsgInfo",
         "1 Head req worddefine_protos.MsgHead, 2 NewMsgBody req worddefine_protos.MsgBody"},
     },
     {
        {"worddefine_protos.ETextFlag",
         "tfNone=0 tfParseLink=1 tfParseFace=2"},
     }},
    {"newgift.proto", "brisp.newgift", "", "", {},
     {
        {"brisp.newgift.GivePayGiftReq",
         "1 uin opt uint64, 2 room_id opt uint32, 3 sub_room_id opt uint32, 4 type opt uint32, 5 "
         "gift_id opt uint32, 6 gift_num opt uint32, 7 style opt uint32, 8 message opt bytes, 9 "
         "user_name opt bytes, 10 source opt uint32, 11 race_id opt uint32, 12 area_id opt uint32, "
         "13 game_id opt uint32, 14 anchor_name opt bytes"},
        {"brisp.newgift.GivePayGiftRsp",
         "1 result req uint32, 2 uin opt uint64, 3 balance opt uint32, 4 contribute opt uint32, 5 "
         "room_id opt uint32, 6 sub_room_id opt uint32"},
        {"brisp.newgift.GiveFreeGiftReq",
         "1 uin opt uint64, 2 room_id opt uint32, 3 sub_room_id opt uint32, 4 gift_id opt uint32, "
         "5 gift_num opt uint32, 6 source opt uint32, 7 user_name opt bytes"},
        {"brisp.newgift.GiveFreeGiftRsp",
         "1 result req uint32, 2 uin opt uint64, 3 popularity opt uint32"},
        {"brisp.newgift.GivePopularityReq",
         "1 uin opt uint64, 2 room_id opt uint32, 3 sub_room_id opt uint32, 4 source opt uint32"},
        {"brisp.newgift.GivePopularityRsp",
         "1 result req uint32, 2 uin opt uint64, 3 popularity opt uint32"},
        {"brisp.newgift.GivePayGiftInfo",
         "1 anchor_uin opt uint64, 2 anchor_name opt bytes, 3 charm opt uint32, 4 user_uin opt "
         "uint64, 5 user_name opt bytes, 6 room_id opt uint32, 7 sub_room_id opt uint32, 8 type "
         "opt uint32, 9 gift_id opt uint32, 10 gift_num opt uint32, 11 style opt uint32, 12 "
         "message opt bytes, 13 user_type opt uint32, 14 gift_name opt bytes"},
        {"brisp.newgift.GiveFreeGiftInfo",
         "1 user_uin opt uint64, 2 user_name opt bytes, 3 gift_id opt uint32, 4 gift_num opt "
         "uint32, 5 popularity opt uint32"},
     },
     {
        {"brisp.newgift.giftsvr_cmd_types",
         "CMD_GIFTSVR=1026"},
        {"brisp.newgift.giftsvr_subcmd_types",
         "SUBCMD_GIVE_PAYGIFT=1 SUBCMD_GIVE_FREEGIFT=2 SUBCMD_GET_POPULARITY=3"},
     }},
    {"expressmsg.proto", "expressmsg_protos", "com.brisp.mibble.expressmsg", "expressmsg", {},
     {
        {"expressmsg_protos.ExpressMsg",
         "1 business_type req uint32, 2 title opt bytes, 3 content req bytes, 4 msg_seq req "
         "uint32, 5 broadcast_id opt uint32"},
     },
     {
        {"expressmsg_protos.BusinessType",
         "1..6 8..16 100..102 200 300..328 400..404 500..506 600..606 800"},
     }},
  };
  // The vector is returned by reference and has static storage duration, so it outlives every test
  // that is built from it.
  return files;
}

// SchemaFile and its test body come from the support header. This line creates one test for each
// entry in Files(), and SchemaFileName supplies the test names.
INSTANTIATE_TEST_SUITE_P(Files, SchemaFile, ::testing::ValuesIn(Files()), vornic_test::SchemaFileName);

}  // namespace
