// The profile-service schema as libvornic.so registers it: every type is in
// the generated pool under its full name, every message survives a round trip
// with all of its fields set, the wire bytes are exactly the protocol's, and a
// checked parse names each missing required field by its path.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/util/message_differencer.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "profilesvr.pb.h"
#include "support/hex.h"
#include "support/proto_reflect.h"
#include "support/required_fields.h"
#include "support/schema_file_suite.h"

namespace {

namespace pb = profilesvr_protos;
using google::protobuf::DescriptorPool;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using vornic_test::Hex;
using vornic_test::ExpectedFile;
using vornic_test::NewMessage;
using vornic_test::SchemaFile;
using vornic_test::Unhex;

// One enumeration to check: its short name, its generated validity function and the numbers it
// declares.
struct EnumCase {
  const char* name;
  bool (*is_valid)(int);
  std::set<int> numbers;  // exactly the declared numbers
};

// Adds every number from lo through hi to more and returns it; nesting builds one set from several
// runs, e.g. Range(51, 57, Range(64, 71, {80, 81})) gives 17 numbers: 51 to 57, 64 to 71, 80 and
// 81. With lo above hi only more comes back.
std::set<int> Range(int lo, int hi, std::set<int> more = {}) {
  for (int n = lo; n <= hi; ++n) more.insert(n);
  return more;
}

// The enumerations in declaration order.
const std::vector<EnumCase>& Enums() {
  // Built once on first call. Worked counts: RSP_CODE is 0 through 13 plus 255, 15 numbers;
  // UserType is 6 through 13 plus -1, 0, 1 and 2, 12 numbers; ContactType 1 through 8 is 8
  // numbers.
  static const std::vector<EnumCase> cases = {
      {"profilesvr_cmd_types", pb::profilesvr_cmd_types_IsValid, {769, 770, 784, 792}},
      {"profilesvr_friend_tv_subcmd_types", pb::profilesvr_friend_tv_subcmd_types_IsValid, {1, 2}},
      {"profilesvr_subcmd_types", pb::profilesvr_subcmd_types_IsValid, Range(51, 57, Range(64, 71, {80, 81}))},
      {"manager_subcmd_types", pb::manager_subcmd_types_IsValid, Range(1, 5)},
      {"profilesvr_tv_subcmd_types", pb::profilesvr_tv_subcmd_types_IsValid, Range(1, 5)},
      {"RSP_CODE", pb::RSP_CODE_IsValid, Range(0, 13, {255})},
      {"ATTR_TID", pb::ATTR_TID_IsValid, {13}},
      {"ContactType", pb::ContactType_IsValid, Range(1, 8)},
      {"UserType", pb::UserType_IsValid, Range(6, 13, {-1, 0, 1, 2})},
      {"room_tid_list", pb::room_tid_list_IsValid, {13, 166}},
      {"bussiness_context", pb::bussiness_context_IsValid, {8}},
      {"get_room_info_business_context_id", pb::get_room_info_business_context_id_IsValid, Range(1, 4)},
      {"BROADCAST_OPERATE_TYPE", pb::BROADCAST_OPERATE_TYPE_IsValid, {1}},
      {"ManagerOperType", pb::ManagerOperType_IsValid, Range(1, 15)},
      {"SetUserInfoOpType", pb::SetUserInfoOpType_IsValid, {1}},
      {"UserInfoChangePropertyTypes", pb::UserInfoChangePropertyTypes_IsValid, {1}},
      {"LogoType", pb::LogoType_IsValid, {1, 2}},
      {"InfoShareAPPID", pb::InfoShareAPPID_IsValid, {1}},
  };
  return cases;
}

// ---------------------------------------------------------------------------
// Registration

// The file as the profile service's message tables give it (89 message types,
// 374 fields; 18 enumerations), written out by hand.
const std::vector<ExpectedFile>& Files() {
  // Each message is given by full name with its fields as "number name label type" joined by ", ",
  // labels req, opt and rep, message types by full name and nested ones with a dot; each
  // enumeration lists its values in declaration order as NAME=number, some as a number alone.
  // RoomInfoMgrBroadCast jumps from field 5 to field 7, and ProfileSvrProto's result is sint32.
  static const std::vector<ExpectedFile> files = {
    {"profilesvr.proto", "profilesvr_protos", "com.harbane.brisp.protocol.pb", "ProfileSvrProtocol",
     {"access_comm.proto"},
     {
        {"profilesvr_protos.RoomKey",
         "1 room_type req uint32, 2 room_id req uint32"},
        {"profilesvr_protos.Profile_attrInfo",
         "1 tid req uint64, 2 value opt uint64, 3 str_value opt bytes"},
        {"profilesvr_protos.ProfileSvrProto",
         "1 subcmd opt uint32, 2 result opt sint32, 3 echo_buf opt bytes, 4 setRoomIntroInfoReq "
         "opt profilesvr_protos.SetRoomIntroInfoReq, 5 setRoomIntroInfoRsp opt "
         "profilesvr_protos.SetRoomIntroInfoRsp, 6 updateRoomIntroInfo opt "
         "profilesvr_protos.UpdateRoomIntroInfo"},
        {"profilesvr_protos.SetRoomIntroInfoReq",
         "1 uin req uint64, 2 root req profilesvr_protos.RoomKey, 3 father req "
         "profilesvr_protos.RoomKey, 4 self req profilesvr_protos.RoomKey, 5 room_intro req bytes, "
         "6 room_mode opt uint32"},
        {"profilesvr_protos.SetRoomIntroInfoRsp",
         "1 result req uint32, 2 uin req uint64, 3 room_key req profilesvr_protos.RoomKey, 4 "
         "error_msg opt bytes"},
        {"profilesvr_protos.OpenFansHouseReq",
         "1 root_room req profilesvr_protos.RoomKey, 2 father_room req profilesvr_protos.RoomKey, "
         "3 room_order req uint32, 4 sub_room_owner req uint64, 5 owner_name req bytes, 6 "
         "sub_room_name req bytes"},
        {"profilesvr_protos.OpenFansHouseRsp",
         "1 result req uint32, 2 root_room opt profilesvr_protos.RoomKey, 3 father_room opt "
         "profilesvr_protos.RoomKey, 4 sub_room opt profilesvr_protos.RoomKey, 5 room_order opt "
         "uint32, 6 sub_room_owner opt uint64"},
        {"profilesvr_protos.CloseFansHouseReq",
         "1 root_room req profilesvr_protos.RoomKey, 2 father_room req profilesvr_protos.RoomKey, "
         "3 sub_room req profilesvr_protos.RoomKey, 4 sub_room_owner req uint64"},
        {"profilesvr_protos.CloseFansHouseRsp",
         "1 result req uint32, 2 root_room opt profilesvr_protos.RoomKey, 3 father_room opt "
         "profilesvr_protos.RoomKey, 4 sub_room opt profilesvr_protos.RoomKey, 5 sub_room_owner "
         "opt uint64"},
        {"profilesvr_protos.RoomOrderInfo",
         "1 room_key req profilesvr_protos.RoomKey, 2 room_order req uint32, 3 room_name req bytes"},
        {"profilesvr_protos.ChangeFansHouseOrderReq",
         "1 root_room req profilesvr_protos.RoomKey, 2 father_room req profilesvr_protos.RoomKey, "
         "3 room_order_info rep profilesvr_protos.RoomOrderInfo"},
        {"profilesvr_protos.ChangeFansHouseOrderRsp",
         "1 result req uint32, 2 root_room opt profilesvr_protos.RoomKey, 3 father_room opt "
         "profilesvr_protos.RoomKey, 4 room_order_info rep profilesvr_protos.RoomOrderInfo"},
        {"profilesvr_protos.ChangeFansHouseNameReq",
         "1 root_room req profilesvr_protos.RoomKey, 2 father_room req profilesvr_protos.RoomKey, "
         "3 sub_room req profilesvr_protos.RoomKey, 4 room_name req bytes"},
        {"profilesvr_protos.ChangeFansHouseNameRsp",
         "1 result req uint32, 2 root_room opt profilesvr_protos.RoomKey, 3 father_room opt "
         "profilesvr_protos.RoomKey, 4 sub_room opt profilesvr_protos.RoomKey"},
        {"profilesvr_protos.GetFansHouseOwnerInfoReq",
         "1 root_room req profilesvr_protos.RoomKey, 2 father_room req profilesvr_protos.RoomKey"},
        {"profilesvr_protos.FansHouseOwnerInfo",
         "1 sub_room req profilesvr_protos.RoomKey, 2 room_name req bytes, 3 room_order req "
         "uint32, 4 room_mode req uint32, 5 uin req uint64, 6 user_nick req bytes, 7 gender req "
         "uint32, 8 user_log_timestamp req uint32, 9 user_log_url req bytes"},
        {"profilesvr_protos.GetFansHouseOwnerInfoRsp",
         "1 result req uint32, 2 root_room opt profilesvr_protos.RoomKey, 3 father_room opt "
         "profilesvr_protos.RoomKey, 4 owner_info_list rep profilesvr_protos.FansHouseOwnerInfo, 5 "
         "err_msg opt bytes"},
        {"profilesvr_protos.BtFetchFansHouseInfoReq",
         "1 root_room req profilesvr_protos.RoomKey, 2 father_room req profilesvr_protos.RoomKey, "
         "3 fans_house_roomid_list rep profilesvr_protos.RoomKey"},
        {"profilesvr_protos.BtFetchFansHouseInfoRsp",
         "1 result req uint32, 2 root_room req profilesvr_protos.RoomKey, 3 father_room req "
         "profilesvr_protos.RoomKey, 4 fans_house_info_list rep "
         "profilesvr_protos.FansHouseOwnerInfo, 5 err_msg opt bytes"},
        {"profilesvr_protos.SetRoomInfoReq",
         "1 room req profilesvr_protos.RoomKey, 2 room_attr_list rep "
         "profilesvr_protos.Profile_attrInfo"},
        {"profilesvr_protos.SetRoomInfoRsp",
         "1 result req uint32, 2 room req profilesvr_protos.RoomKey, 3 err_msg opt bytes"},
        {"profilesvr_protos.GetRoomInfoReq",
         "1 room req profilesvr_protos.RoomKey, 2 bussiness_context req uint64"},
        {"profilesvr_protos.GetRoomInfoRsp",
         "1 result req uint32, 2 room req profilesvr_protos.RoomKey, 3 bussiness_context req "
         "uint64, 4 room_attr_list rep profilesvr_protos.Profile_attrInfo, 5 err_msg opt bytes"},
        {"profilesvr_protos.UpdateRoomIntroInfo",
         "1 room_key req profilesvr_protos.RoomKey, 2 room_intro req bytes"},
        {"profilesvr_protos.RoomArchInfo",
         "1 room_key req profilesvr_protos.RoomKey, 2 room_flag opt uint32, 3 room_order opt "
         "uint32, 4 room_mode opt uint32, 5 room_name opt bytes, 6 transfer_sig opt bytes"},
        {"profilesvr_protos.RoomArchMgrBroadCast",
         "1 uin req uint64, 2 user_type req uint32, 3 user_priv req uint32, 4 op_type req uint32, "
         "5 root_room_key req profilesvr_protos.RoomKey, 6 father_room_key req "
         "profilesvr_protos.RoomKey, 7 room_list rep profilesvr_protos.RoomArchInfo"},
        {"profilesvr_protos.RoomInfoMgrBroadCast",
         "1 uin req uint64, 2 user_type req uint32, 3 user_priv req uint32, 4 root_room_key req "
         "profilesvr_protos.RoomKey, 5 father_room_key req profilesvr_protos.RoomKey, 7 "
         "self_room_key req profilesvr_protos.RoomKey, 8 attr_list rep "
         "profilesvr_protos.RoomInfoMgrBroadCast.AttrInfo, 9 user_client_type opt uint32, 10 "
         "operate_id opt uint32"},
        {"profilesvr_protos.RoomInfoMgrBroadCast.AttrInfo",
         "1 tid req uint64, 2 value opt uint64, 3 str_value opt bytes"},
        {"profilesvr_protos.RoomMgrBroadCast",
         "1 operate_id req uint32, 2 root_roomid req uint32, 3 parent_roomid req uint32, 4 "
         "self_roomid req uint32, 5 manager_uin req uint64, 6 manager_name req bytes, 7 "
         "manager_gender req uint32, 8 manager_type req uint32, 9 manager_prive req uint32, 10 "
         "operated_uin req uint64, 11 operated_name req bytes, 12 operated_gender req uint32, 13 "
         "operated_type req uint32, 14 operated_prive req uint32, 15 manager_client_type opt "
         "uint32, 16 operated_client_type opt uint32, 17 notify_msg opt bytes"},
        {"profilesvr_protos.ForbidWordUserInfo",
         "1 userid opt uint64, 2 nick opt bytes"},
        {"profilesvr_protos.GetForbidWordListReq",
         "1 root_roomid req uint32, 2 self_roomid req uint32, 3 op_userid req uint64, 4 "
         "op_client_type req uint32, 5 idx opt uint64"},
        {"profilesvr_protos.GetForbidWordListRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 op_userid opt uint64, 4 user_list rep "
         "profilesvr_protos.ForbidWordUserInfo, 5 batch_cnt opt uint32, 6 next_idx opt uint64, 7 "
         "finish opt uint32"},
        {"profilesvr_protos.RoomCntInfo",
         "1 roomid req uint32, 2 count req uint32"},
        {"profilesvr_protos.GetRoomUserCntReq",
         "1 roomid_list rep uint32"},
        {"profilesvr_protos.GetRoomUserCntRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 room_cnt_infos rep "
         "profilesvr_protos.RoomCntInfo, 4 next_timespan opt uint32"},
        {"profilesvr_protos.AddSmallHouseManagerReq",
         "1 root_roomid req uint32, 2 parent_roomid req uint32, 3 self_roomid req uint32, 4 "
         "room_type req uint32, 5 client_type req uint32, 6 manager_uin req uint64, 7 operated_uin "
         "req uint64"},
        {"profilesvr_protos.AddSmallHouseManagerRsp",
         "1 result req uint32, 2 errMessage opt bytes"},
        {"profilesvr_protos.CancleSmallHouseManagerReq",
         "1 root_roomid req uint32, 2 parent_roomid req uint32, 3 self_roomid req uint32, 4 "
         "room_type req uint32, 5 client_type req uint32, 6 manager_uin req uint64, 7 operated_uin "
         "req uint64"},
        {"profilesvr_protos.CancleSmallHouseManagerRsp",
         "1 result req uint32, 2 errMessage opt bytes"},
        {"profilesvr_protos.QuelmManagerInfoOperationReq",
         "1 root_roomid req uint32, 2 parent_roomid req uint32, 3 self_roomid req uint32, 4 "
         "room_type req uint32, 5 client_type req uint32, 6 manager_uin req uint64, 7 operated_uin "
         "rep uint64, 8 operate_type req uint32"},
        {"profilesvr_protos.QuelmManagerInfoOperationRsp",
         "1 result req uint32, 2 fail_uin_list rep uint64, 3 errMessage opt bytes"},
        {"profilesvr_protos.ManagerInfoOperationReq",
         "1 root_roomid req uint32, 2 parent_roomid req uint32, 3 self_roomid req uint32, 4 "
         "room_type req uint32, 5 client_type req uint32, 6 opered_client_type req uint32, 7 "
         "manager_uin req uint64, 8 operated_uin req uint64, 9 operate_type req uint32, 10 "
         "guest_name opt bytes, 11 src_name opt bytes"},
        {"profilesvr_protos.ManagerInfoOperationRsp",
         "1 result req uint32, 2 errMessage opt bytes"},
        {"profilesvr_protos.ManagerInfoListOperationReq",
         "1 root_roomid req uint32, 2 parent_roomid req uint32, 3 self_roomid req uint32, 4 "
         "room_type req uint32, 5 client_type req uint32, 6 manager_uin req uint64, 7 operated_uin "
         "rep uint64, 8 operate_type req uint32"},
        {"profilesvr_protos.ManagerInfoListOperationRsp",
         "1 result req uint32, 2 fail_uin_list rep uint64, 3 errMessage opt bytes"},
        {"profilesvr_protos.GetServiceProxyReq",
         "1 uin req uint64, 2 client_type req uint32"},
        {"profilesvr_protos.CmdAndSubCmd",
         "1 cmd req uint32, 2 subcmd req uint32"},
        {"profilesvr_protos.BusinessID2CmdAndSubcmd",
         "1 business_id req uint32, 2 cmd_subcmd_list rep profilesvr_protos.CmdAndSubCmd"},
        {"profilesvr_protos.ServiceProxyInfo",
         "1 business_info req profilesvr_protos.BusinessID2CmdAndSubcmd, 2 inf_res rep "
         "proto_access.InfSvrResult"},
        {"profilesvr_protos.GetServiceProxyRsp",
         "1 result req uint32, 2 service_proxy_list rep profilesvr_protos.ServiceProxyInfo"},
        {"profilesvr_protos.GetConnectSvrReq",
         "1 openappid req uint32, 2 client_type req uint32, 3 source_type opt uint32"},
        {"profilesvr_protos.GetConnectSvrRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 ip_list rep proto_access.InfSvrResult"},
        {"profilesvr_protos.FriendUserInfo",
         "1 user_id opt uint64, 2 nick opt bytes, 3 gender opt uint32, 4 logo_time_stamp opt "
         "uint32, 5 user_logo_time_stamp opt uint32, 6 signature opt bytes, 7 birth_year opt "
         "uint32, 8 birth_month opt uint32, 9 birth_day opt uint32, 10 country opt uint32, 11 "
         "province opt uint32, 12 city opt uint32, 13 city_zone opt uint32"},
        {"profilesvr_protos.GetFriendUserProfileBatchReq",
         "1 user_ids rep uint64"},
        {"profilesvr_protos.GetFriendUserProfileBatchRsp",
         "1 result req uint32, 2 user_info_list rep profilesvr_protos.FriendUserInfo"},
        {"profilesvr_protos.SetFriendUserProfileReq",
         "1 user_info req profilesvr_protos.FriendUserInfo"},
        {"profilesvr_protos.SetFriendUserProfileRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 user_id opt uint64"},
        {"profilesvr_protos.SForbidWordInfo",
         "1 forbid_word opt uint32, 2 forbid_time opt uint32, 3 last_send_word_time opt uint32, 4 "
         "nick opt bytes"},
        {"profilesvr_protos.ModifyUserInfoReq",
         "1 root_room_key req profilesvr_protos.RoomKey, 2 self_room_key req "
         "profilesvr_protos.RoomKey, 3 op_uin req uint64, 4 op_client_type req uint32, 5 dst_uin "
         "req uint64, 6 dst_client_type req uint32, 7 op_attr_info rep "
         "profilesvr_protos.ModifyUserInfoReq.AttrInfo, 8 dst_nick opt bytes, 9 src_nick opt bytes"},
        {"profilesvr_protos.ModifyUserInfoReq.AttrInfo",
         "1 tid req uint64, 2 value opt uint64, 3 str_value opt bytes"},
        {"profilesvr_protos.ModifyUserInfoRsp",
         "1 result req uint32, 2 err_msg opt bytes, 3 op_uin opt uint64, 4 op_client_type opt "
         "uint32, 5 dst_uin opt uint64, 6 dst_client_type opt uint32"},
        {"profilesvr_protos.UserInfoChangeBroadCast",
         "1 root_room_key req profilesvr_protos.RoomKey, 2 father_room_key req "
         "profilesvr_protos.RoomKey, 3 self_room_key req profilesvr_protos.RoomKey, 4 uin req "
         "uint64, 5 attr_list rep profilesvr_protos.UserInfoChangeBroadCast.AttrInfo, 6 notify_msg "
         "opt bytes, 7 dst_nick opt bytes, 8 src_nick opt bytes"},
        {"profilesvr_protos.UserInfoChangeBroadCast.AttrInfo",
         "1 tid req uint64, 2 value opt uint64, 3 str_value opt bytes"},
        {"profilesvr_protos.GetLiveManagerWhiteListReq",
         "1 uin req uint64, 2 self_room_key req profilesvr_protos.RoomKey"},
        {"profilesvr_protos.GetLiveManagerWhiteListRsp",
         "1 result req uint32, 2 err_msg opt bytes, 3 uin_list rep uint32"},
        {"profilesvr_protos.GetRoomMainMgrListReq",
         "1 uin req uint64, 2 root_room_key req profilesvr_protos.RoomKey"},
        {"profilesvr_protos.GetRoomMainMgrListRsp",
         "1 result req uint32, 2 err_msg opt bytes, 3 uin_info_list rep "
         "profilesvr_protos.GetRoomMainMgrListRsp.UinInfo"},
        {"profilesvr_protos.GetRoomMainMgrListRsp.UinInfo",
         "1 uin req uint64, 2 user_type req uint32, 3 brisp_name opt bytes"},
        {"profilesvr_protos.GameUserProfile",
         "1 result req uint32, 2 user_id opt uint64, 3 nick opt bytes, 4 area_id opt uint32"},
        {"profilesvr_protos.GetUserGameNickBatchReq",
         "1 uin_list rep uint64, 2 game_id opt uint32"},
        {"profilesvr_protos.GetUserGameNickBatchRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 game_id opt uint32, 4 profile rep "
         "profilesvr_protos.GameUserProfile"},
        {"profilesvr_protos.UserGameNickInfo",
         "1 uin opt uint64, 2 nick opt bytes, 3 timestamp opt uint32, 4 area_id opt uint32, 5 "
         "game_id opt uint32"},
        {"profilesvr_protos.SetUserGameNickReq",
         "1 uin req uint64, 2 nick req bytes, 3 area_id opt uint32, 4 game_id opt uint32"},
        {"profilesvr_protos.SetUserGameNickRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 uin opt uint64"},
        {"profilesvr_protos.GetClientTvNickReq",
         "1 user_id req uint64, 2 game_id opt uint32, 3 st opt bytes"},
        {"profilesvr_protos.GetClientTvNickRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 user_id opt uint64, 4 nick opt bytes"},
        {"profilesvr_protos.PersonInfo",
         "1 user_id opt uint64, 2 nick opt bytes, 3 gender opt uint32, 4 logo_time_stamp opt "
         "uint32, 5 user_logo_time_stamp opt uint32, 6 signature opt bytes, 7 birth_year opt "
         "uint32, 8 birth_month opt uint32, 9 birth_day opt uint32, 10 country opt uint32, 11 "
         "province opt uint32, 12 city opt uint32, 13 city_zone opt uint32"},
        {"profilesvr_protos.GetGamePersonProfileBatchReq",
         "1 user_ids rep uint64, 2 area_id opt uint32, 3 game_id opt uint32"},
        {"profilesvr_protos.GetGamePersonProfileBatchRsp",
         "1 result req uint32, 2 person_info_list rep profilesvr_protos.PersonInfo"},
        {"profilesvr_protos.MibbleLogoInfo",
         "1 user_id req uint64, 2 url opt bytes, 3 update_timestamp opt uint32"},
        {"profilesvr_protos.GetTvUserLogoBatchReq",
         "1 user_id_list rep uint64, 2 src_uin opt uint64, 3 game_id opt uint32, 4 st opt bytes"},
        {"profilesvr_protos.LogoInfo",
         "1 user_id req uint64, 2 url opt bytes, 3 update_timestamp opt uint32, 4 logo_type opt "
         "uint32"},
        {"profilesvr_protos.GetTvUserLogoBatchRsp",
         "1 result req uint32, 2 error_msg opt bytes, 3 logo_info rep profilesvr_protos.LogoInfo"},
        {"profilesvr_protos.TVUserKey",
         "1 uin req uint64, 2 uuid req bytes"},
        {"profilesvr_protos.GetTvFriendStateBatchReq",
         "1 userkey rep profilesvr_protos.TVUserKey"},
        {"profilesvr_protos.TVUserInfo",
         "1 uuid req bytes, 2 sessionid req bytes, 3 user_name req bytes"},
        {"profilesvr_protos.GetTvFriendStateBatchRsp",
         "1 result req uint32, 2 userinfo rep profilesvr_protos.TVUserInfo"},
        {"profilesvr_protos.GetFriendInfoShareReq",
         "1 uin rep uint64, 2 groupid rep uint32, 3 appid req uint32, 4 roomid req uint32, 5 "
         "game_id req uint32, 6 user_hero_name req bytes, 7 login_st req bytes"},
        {"profilesvr_protos.GetFriendInfoShareRsp",
         "1 result req uint32, 2 error_msg opt bytes"},
     },
     {
        {"profilesvr_protos.profilesvr_cmd_types",
         "CMD_PROFILE_SVR=769 CMD_MANAGER_OPERATE=770 CMD_PROFILESVR_TV=784 "
         "CMD_PROFILESVR_TV_FRIEND=792"},
        {"profilesvr_protos.profilesvr_friend_tv_subcmd_types",
         "SUB_CMD_GET_FRIEND_GAME_STATE=1 SUB_CMD_FRIEND_SHARE=2"},
        {"profilesvr_protos.profilesvr_subcmd_types",
         "SUB_CMD_OPEN_FANS_HOUSE=51 SUB_CMD_CLOSE_FANS_HOUSE=52 "
         "SUB_CMD_CHANGE_FANS_HOUSE_ORDERS=53 SUB_CMD_CHANGE_FANS_HOUSE_NAME=54 "
         "SUB_CMD_GET_FANS_HOUSE_OWNER_INFO=55 SUB_CMD_BTFETCH_FANS_HOUSE_INFO=56 "
         "SUB_CMD_SET_ROOM_INFO=57 SUB_CMD_GET_ROOM_INFO=64 SUB_CMD_GET_SERVICE_PROXY_IP_LIST=65 "
         "SUB_CMD_SET_USER_INFO=66 SUB_CMD_GET_LIVE_MANAGER_WHITE_LIST=67 "
         "SUB_CMD_GET_ROOM_MAIN_MGR_LIST=68 SUB_CMD_GET_CONNECTSVR_IP_LIST=69 "
         "SUB_CMD_GET_FRIEND_USER_PROFILE_BATCH=70 SUB_CMD_SET_FRIEND_USER_PROFILE=71 "
         "SUB_CMD_GET_FORBID_WORD_LIST=80 SUB_CMD_GET_ROOM_USER_CNT=81"},
        {"profilesvr_protos.manager_subcmd_types",
         "SUBCMD_ADD_SMALLHOUSE_MANAGER=1 SUBCMD_CANCEL_SMALLHOUSE_MANAGER=2 "
         "SUBCMD_MANAGER_OPERATION_QUELM=3 SUBCMD_MANAGER_OPERATION=4 "
         "SUBCMD_MANAGER_OPERATION_LIST=5"},
        {"profilesvr_protos.profilesvr_tv_subcmd_types",
         "SUB_CMD_GET_USER_GAME_NICK_BATCH=1 SUB_CMD_SET_USER_GAME_NICK=2 "
         "SUB_CMD_GET_CLIENT_TV_NICK=3 SUB_CMD_GET_GAME_PERSON_PROFILE_BATCH=4 "
         "SUB_CMD_GET_TV_USER_LOGO_BATCH=5"},
        {"profilesvr_protos.RSP_CODE",
         "RSP_OK=0 RSP_ERR_CREATE_FANS_HOUSE_ERROR=1 RSP_ERR_SET_BIND_RELATION_ERROR=2 "
         "RSP_ERR_TIME_OUT=3 RSP_ERR_GET_SUB_ROOM_LIST_ERROR=4 RSP_ERR_GET_BIND_RELATION_ERROR=5 "
         "RSP_ERR_GET_USER_INFO_ERROR=6 RSP_ERR_CLOSE_FANS_HOUSE_ERROR=7 "
         "RSP_ERR_DEL_BIND_RELATION_ERROR=8 RSP_ERR_CHANGE_HOUSE_ORDER_ERROR=9 "
         "RSP_ERR_GET_ROOM_INFO_ERROR=10 RSP_ERR_SET_ROOM_INFO_ERROR=11 "
         "RSP_ERR_DATASVR_RSP_NO_DATA_ERROR=12 RSP_ERR_SET_CLIENT_STATUS_ERROR=13 "
         "RSP_ERR_OTHER=255"},
        {"profilesvr_protos.ATTR_TID",
         "TID_ROOM_NAME=13"},
        {"profilesvr_protos.ContactType",
         "ContactBrispSns=1 2 ContactSess1V1=3 ContactSessMultiUser=4 ContactSessLegion=5 "
         "ContactPublic=6 7 8"},
        {"profilesvr_protos.UserType",
         "USER_TYPE_VICE_PRESIDENT=13 USER_TYPE_SYSTEM_SUPER_MANAGER=12 USER_TYPE_BRISP_MANAGER=11 "
         "USER_TYPE_SUPER_MANAGER=10 USER_TYPE_ROOM_OWNER=9 USER_TYPE_LEVEL1_MANAGER=8 "
         "USER_TYPE_LEVEL2_MANAGER=7 USER_TYPE_LEVEL3_MANAGER=6 USER_TYPE_INVITEE=2 "
         "USER_TYPE_CLUB_MEMBER=1 USER_TYPE_GUEST=0 USER_TYPE_BLACK_USER=-1"},
        {"profilesvr_protos.room_tid_list",
         "ROOM_TID_ROOM_NAME=13 ROOM_TID_ROOM_INTRO=166"},
        {"profilesvr_protos.bussiness_context",
         "8"},
        {"profilesvr_protos.get_room_info_business_context_id",
         "business_context_enter_room=1 business_context_tv_enter_room=2 "
         "business_context_tv_enter_room_words=3 business_context_brisp_get_room_mode=4"},
        {"profilesvr_protos.BROADCAST_OPERATE_TYPE",
         "user_type_change=1"},
        {"profilesvr_protos.ManagerOperType",
         "ADD_ROOM_CLUBUSER=1 CANCLE_ROOM_CLUBUSER=2 ADD_ROOM_INVITE=3 CANCLE_ROOM_INVITE=4 "
         "ADD_ROOM_MAIN_MANAGER=5 CANCLE_ROOM_MAIN_MANAGER=6 ADD_ROOM_SUB_MANAGER=7 "
         "CANCLE_ROOM_SUB_MANAGER=8 ADD_ROOM_SEC_SUB_MANAGER=9 CANCLE_ROOM_SEC_SUB_MANAGER=10 "
         "ADD_ROOM_VICE_ROOM_OWNER=11 CANCLE_ROOM_VICE_ROOM_OWNER=12 "
         "CHANGE_SUBROOMMANAGER_TO_CLUBUSER=13 CHANGE_TO_GUEST=14 QUIT_BELONG_ROOM=15"},
        {"profilesvr_protos.SetUserInfoOpType",
         "SetUserInfoOpType_SetUserBannedMute=1"},
        {"profilesvr_protos.UserInfoChangePropertyTypes",
         "UserMuteState=1"},
        {"profilesvr_protos.LogoType",
         "LT_MIBBLE=1 LT_BRISP=2"},
        {"profilesvr_protos.InfoShareAPPID",
         "TV_SHARE_APPID=1"},
     },
     8},
  };
  return files;
}

// Runs the SchemaFile parameterized tests once per entry of Files(), naming each instance with
// SchemaFileName.
INSTANTIATE_TEST_SUITE_P(Files, SchemaFile, ::testing::ValuesIn(Files()), vornic_test::SchemaFileName);


TEST(ProfileSvrRegistration, FactoryPrototypeIsTheGeneratedDefaultInstance) {
  const auto* d = pb::GetFriendInfoShareRsp::descriptor();
  // Compared by address: the generated factory must hand back the generated default instance
  // itself.
  EXPECT_EQ(google::protobuf::MessageFactory::generated_factory()->GetPrototype(d),
            &pb::GetFriendInfoShareRsp::default_instance());
  // A nested type's full name joins the outer message name and its own with a dot.
  EXPECT_EQ(pb::RoomInfoMgrBroadCast::AttrInfo::descriptor()->full_name(),
            "profilesvr_protos.RoomInfoMgrBroadCast.AttrInfo");
}

TEST(ProfileSvrEnumerations, ValidityTestAcceptsExactlyTheDeclaredNumbers) {
  for (const auto& e : Enums()) {
    SCOPED_TRACE(e.name);
    // Looked up by full name in the generated pool, so an enumeration registered under another
    // package fails here.
    const auto* d = DescriptorPool::generated_pool()->FindEnumTypeByName(
        std::string("profilesvr_protos.") + e.name);
    ASSERT_NE(d, nullptr);
    // The value count equals the number of declared numbers; with the loop below finding each of
    // them, no two values share a number.
    EXPECT_EQ(d->value_count(), static_cast<int>(e.numbers.size()));
    // Numbers far outside every range, and -2 just below UserType's lowest, are rejected.
    for (int n : {INT_MIN, -2, INT_MAX}) EXPECT_FALSE(e.is_valid(n)) << n;
    // Running from -1 to 1024 covers every declared number, the largest being 792; each must be
    // valid exactly when declared, both by IsValid and by descriptor lookup.
    for (int n = -1; n <= 1024; ++n) {
      const bool declared = e.numbers.count(n) != 0;
      EXPECT_EQ(e.is_valid(n), declared) << n;
      EXPECT_EQ(d->FindValueByNumber(n) != nullptr, declared) << n;
    }
  }
}

TEST(ProfileSvrEnumerations, UserTypeKeepsItsDescendingDeclarationOrder) {
  const auto* d = pb::UserType_descriptor();
  // Values keep declaration order, 13 first and -1 last, not sorted by number.
  ASSERT_EQ(d->value_count(), 12);
  EXPECT_EQ(d->value(0)->name(), "USER_TYPE_VICE_PRESIDENT");
  EXPECT_EQ(d->value(0)->number(), 13);
  EXPECT_EQ(d->value(11)->name(), "USER_TYPE_BLACK_USER");
  // Lookup by number returns the same value descriptor object that the index gives.
  EXPECT_EQ(d->FindValueByNumber(-1), d->value(11));
}

TEST(ProfileSvrMessages, MergingIntoItselfIsFatalButCopyingOntoItselfIsNot) {
  pb::RoomKey key;
  key.set_room_type(1);
  key.set_room_id(2);
  try {
    // Merging a message into itself fails a CHECK, which is thrown as
    // google::protobuf::FatalException so it can be caught here; if nothing is thrown the next
    // line records a failure.
    key.MergeFrom(key);
    ADD_FAILURE() << "self-merge was accepted";
  } catch (const google::protobuf::FatalException& e) {
    EXPECT_NE(std::string(e.what()).find("CHECK failed: (&from) != ("), std::string::npos) << e.what();
  }
  // Copying onto itself, through the typed overload and through the Message overload, returns
  // without changing anything.
  key.CopyFrom(key);
  key.CopyFrom(static_cast<const Message&>(key));
  // Tag 08 is field 1 as a varint holding 1, tag 10 field 2 holding 2, each tag being the field
  // number shifted left three bits plus the wire type: both fields survived.
  EXPECT_EQ(Hex(key.SerializeAsString()), "08 01 10 02");
}

// ---------------------------------------------------------------------------
// Round trip

// ---------------------------------------------------------------------------
// Wire bytes of messages built through the generated classes

struct EncodeCase {
  // One wire case: a label, a builder that fills a message created from the type name, the
  // expected bytes and whether the filled message is initialized.
  const char* what;
  std::function<void(Message*)> build;
  const char* type;
  // Expected serialization, compared with Hex of the serialized bytes.
  const char* hex;
  // What IsInitialized must say after building: false whenever a required field at any depth is
  // unset.
  bool initialized;
};

// Adapts a builder for one generated class to the Message* the table stores, by static_cast; the
// message created from the case's type name must really be a T, so type and T have to name the
// same message.
template <typename T>
std::function<void(Message*)> As(std::function<void(T*)> f) {
  return [f](Message* m) { f(static_cast<T*>(m)); };
}

// Sets both required members of a room key.
void Key(pb::RoomKey* k, uint32_t type, uint32_t id) {
  k->set_room_type(type);
  k->set_room_id(id);
}

const std::vector<EncodeCase>& EncodeCases() {
  // Bytes come from SerializePartialAsString, so cases missing required fields still show their
  // bytes. Varints carry seven bits per byte, low group first, the high bit meaning more follow:
  // 300 is 0x2c with the high bit set, ac, then 02; 150 is 96 01. Zeros and empty text that were
  // set are written, 08 00 and 1a 00, since presence and not value decides. ~0ull takes ten bytes,
  // nine ff and a final 01.
  static const std::vector<EncodeCase> cases = {
      {"room key written in field order whatever the set order",
       As<pb::RoomKey>([](auto* m) { m->set_room_id(2); m->set_room_type(1); }),
       "profilesvr_protos.RoomKey", "08 01 10 02", true},
      {"room key multi-byte varints", As<pb::RoomKey>([](auto* m) { Key(m, 300, 150); }),
       "profilesvr_protos.RoomKey", "08 ac 02 10 96 01", true},
      {"room key zeros are written", As<pb::RoomKey>([](auto* m) { Key(m, 0, 0); }),
       "profilesvr_protos.RoomKey", "08 00 10 00", true},
      {"empty room key", As<pb::RoomKey>([](auto*) {}), "profilesvr_protos.RoomKey", "", false},
      {"attribute with text",
       As<pb::Profile_attrInfo>([](auto* m) { m->set_tid(13); m->set_str_value("abc"); }),
       "profilesvr_protos.Profile_attrInfo", "08 0d 1a 03 61 62 63", true},
      {"attribute with number",
       As<pb::Profile_attrInfo>([](auto* m) { m->set_tid(166); m->set_value(1); }),
       "profilesvr_protos.Profile_attrInfo", "08 a6 01 10 01", true},
      {"attribute id with all 64 bits",
       As<pb::Profile_attrInfo>([](auto* m) { m->set_tid(~0ull); }),
       "profilesvr_protos.Profile_attrInfo", "08 ff ff ff ff ff ff ff ff ff 01", true},
      {"attribute with empty but set text",
       As<pb::Profile_attrInfo>([](auto* m) { m->set_tid(13); m->set_str_value(""); }),
       "profilesvr_protos.Profile_attrInfo", "08 0d 1a 00", true},
      {"empty envelope", As<pb::ProfileSvrProto>([](auto*) {}), "profilesvr_protos.ProfileSvrProto", "", true},
      {"envelope result 0 is written", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(0); }),
       "profilesvr_protos.ProfileSvrProto", "10 00", true},
      {"envelope result 255 zigzag", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(255); }),
       "profilesvr_protos.ProfileSvrProto", "10 fe 03", true},
      {"envelope result -256 zigzag", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(-256); }),
       "profilesvr_protos.ProfileSvrProto", "10 ff 03", true},
      {"envelope result max zigzag", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(INT_MAX); }),
       "profilesvr_protos.ProfileSvrProto", "10 fe ff ff ff 0f", true},
      {"envelope result min zigzag", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(INT_MIN); }),
       "profilesvr_protos.ProfileSvrProto", "10 ff ff ff ff 0f", true},
      {"envelope carrying an update",
       As<pb::ProfileSvrProto>([](auto* m) {
         // result is sint32, so values are zigzag coded: n becomes 2n when not negative and -2n-1
         // otherwise, so 255 gives 510, fe 03, -256 gives 511, ff 03, and -1 here gives 1, 10 01.
         // The update is field 6 length-delimited, tag 32, length 0a: six bytes of key record plus
         // four of intro.
         m->set_subcmd(5);
         m->set_result(-1);
         Key(m->mutable_updateroomintroinfo()->mutable_room_key(), 1, 2);
         m->mutable_updateroomintroinfo()->set_room_intro("hi");
       }),
       "profilesvr_protos.ProfileSvrProto", "08 05 10 01 32 0a 0a 04 08 01 10 02 12 02 68 69", true},
      {"envelope with an empty request",
       As<pb::ProfileSvrProto>([](auto* m) { m->mutable_setroomintroinforeq(); }),
       "profilesvr_protos.ProfileSvrProto", "22 00", false},
      {"room intro request in field order",
       As<pb::SetRoomIntroInfoReq>([](auto* m) {
         // The setters run in reverse field order, yet bytes come out by field number: uin 08 09,
         // then root, father and self as 12, 1a and 22 records, intro 2a 01 69, mode 30 03. The
         // case before shows an empty nested request, 22 00, leaving the envelope uninitialized
         // because its own required fields are unset.
         m->set_room_mode(3);
         m->set_room_intro("i");
         Key(m->mutable_self(), 1, 4);
         Key(m->mutable_father(), 1, 3);
         Key(m->mutable_root(), 1, 2);
         m->set_uin(9);
       }),
       "profilesvr_protos.SetRoomIntroInfoReq",
       "08 09 12 04 08 01 10 02 1a 04 08 01 10 03 22 04 08 01 10 04 2a 01 69 30 03", true},
      {"room order record",
       As<pb::RoomOrderInfo>([](auto* m) { Key(m->mutable_room_key(), 1, 2); m->set_room_order(3); m->set_room_name("abc"); }),
       "profilesvr_protos.RoomOrderInfo", "0a 04 08 01 10 02 10 03 1a 03 61 62 63", true},
      {"open reply with result 0 only", As<pb::OpenFansHouseRsp>([](auto* m) { m->set_result(0); }),
       "profilesvr_protos.OpenFansHouseRsp", "08 00", true},
      {"order request with two records",
       As<pb::ChangeFansHouseOrderReq>([](auto* m) {
         // Each added record gets its own 1a tag in add order; its length 0b is 11 bytes: six for
         // the key record, two for the order and three for the one-letter name.
         Key(m->mutable_root_room(), 1, 1);
         Key(m->mutable_father_room(), 1, 2);
         auto* a = m->add_room_order_info();
         Key(a->mutable_room_key(), 1, 3); a->set_room_order(1); a->set_room_name("a");
         auto* b = m->add_room_order_info();
         Key(b->mutable_room_key(), 1, 4); b->set_room_order(2); b->set_room_name("b");
       }),
       "profilesvr_protos.ChangeFansHouseOrderReq",
       "0a 04 08 01 10 01 12 04 08 01 10 02 1a 0b 0a 04 08 01 10 03 10 01 1a 01 61 "
       "1a 0b 0a 04 08 01 10 04 10 02 1a 01 62", true},
      {"close request keeps 64-bit owner",
       As<pb::CloseFansHouseReq>([](auto* m) { m->set_sub_room_owner(4294967296ull); }),
       "profilesvr_protos.CloseFansHouseReq", "20 80 80 80 80 10", false},
      {"name reply keeps sub_room at number 4",
       As<pb::ChangeFansHouseNameRsp>([](auto* m) { m->set_result(0); Key(m->mutable_sub_room(), 2, 7); }),
       "profilesvr_protos.ChangeFansHouseNameRsp", "08 00 22 04 08 02 10 07", true},
      {"owner info request",
       As<pb::GetFansHouseOwnerInfoReq>([](auto* m) { Key(m->mutable_root_room(), 1, 100); Key(m->mutable_father_room(), 1, 200); }),
       "profilesvr_protos.GetFansHouseOwnerInfoReq", "0a 04 08 01 10 64 12 05 08 01 10 c8 01", true},
      {"owner info reply with one full record",
       As<pb::GetFansHouseOwnerInfoRsp>([](auto* m) {
         // The record is 25 bytes, length 19: key record 6, name 3, order 2, mode 2, uin 3, nick
         // 3, gender 2, timestamp 2, url 2. Uin 10001 is 17 plus 78 times 128, so 91 4e. err_msg,
         // field 5, follows the list, field 4.
         m->set_result(0);
         auto* r = m->add_owner_info_list();
         Key(r->mutable_sub_room(), 1, 5);
         r->set_room_name("x"); r->set_room_order(1); r->set_room_mode(0); r->set_uin(10001);
         r->set_user_nick("n"); r->set_gender(1); r->set_user_log_timestamp(0); r->set_user_log_url("");
         m->set_err_msg("ok");
       }),
       "profilesvr_protos.GetFansHouseOwnerInfoRsp",
       "08 00 22 19 0a 04 08 01 10 05 12 01 78 18 01 20 00 28 91 4e 32 01 6e 38 01 40 00 4a 00 2a 02 6f 6b", true},
      {"batch fetch request",
       As<pb::BtFetchFansHouseInfoReq>([](auto* m) {
         // Each key added to the repeated list becomes its own four-byte 1a record, room 10 as 0a
         // and 11 as 0b.
         Key(m->mutable_root_room(), 1, 1); Key(m->mutable_father_room(), 1, 2);
         Key(m->add_fans_house_roomid_list(), 1, 10); Key(m->add_fans_house_roomid_list(), 1, 11);
       }),
       "profilesvr_protos.BtFetchFansHouseInfoReq",
       "0a 04 08 01 10 01 12 04 08 01 10 02 1a 04 08 01 10 0a 1a 04 08 01 10 0b", true},
      {"batch fetch reply needs its rooms", As<pb::BtFetchFansHouseInfoRsp>([](auto* m) { m->set_result(0); }),
       "profilesvr_protos.BtFetchFansHouseInfoRsp", "08 00", false},
      {"set room info with one attribute",
       As<pb::SetRoomInfoReq>([](auto* m) {
         // The attribute record is six bytes: tid 13 as 08 0d and text "ab" as 1a 02 61 62. In the
         // next case the context 4294967296, 2^32, is 28 zero bits in four 80 bytes and then 10
         // for the remaining 16.
         Key(m->mutable_room(), 1, 2);
         auto* a = m->add_room_attr_list(); a->set_tid(13); a->set_str_value("ab");
       }),
       "profilesvr_protos.SetRoomInfoReq", "0a 04 08 01 10 02 12 06 08 0d 1a 02 61 62", true},
      {"get room info with 64-bit context",
       As<pb::GetRoomInfoReq>([](auto* m) { Key(m->mutable_room(), 1, 2); m->set_bussiness_context(4294967296ull); }),
       "profilesvr_protos.GetRoomInfoReq", "0a 04 08 01 10 02 10 80 80 80 80 10", true},
      {"room info reply: attribute list before err_msg",
       As<pb::GetRoomInfoRsp>([](auto* m) {
         // err_msg is set first but written last as field 5, after the attribute list of field 4;
         // tid 166 is 38 plus 128, so a6 01.
         m->set_err_msg("x");
         m->set_result(0); Key(m->mutable_room(), 1, 2); m->set_bussiness_context(1);
         auto* a = m->add_room_attr_list(); a->set_tid(166); a->set_value(1);
       }),
       "profilesvr_protos.GetRoomInfoRsp", "08 00 12 04 08 01 10 02 18 01 22 05 08 a6 01 10 01 2a 01 78", true},
      {"room info broadcast skips number 6",
       As<pb::RoomInfoMgrBroadCast>([](auto* m) {
         // self_room_key is field 7, tag 3a; number 6 is not defined, so no 32 record appears. In
         // the next case fields 16 and 17 need two-byte tags: 16 times 8 is 128, giving 80 01, and
         // 17 times 8 plus 2 is 138, giving 8a 01.
         m->set_uin(1); m->set_user_type(2); m->set_user_priv(3);
         Key(m->mutable_root_room_key(), 1, 2); Key(m->mutable_father_room_key(), 1, 2); Key(m->mutable_self_room_key(), 1, 2);
       }),
       "profilesvr_protos.RoomInfoMgrBroadCast",
       "08 01 10 02 18 03 22 04 08 01 10 02 2a 04 08 01 10 02 3a 04 08 01 10 02", true},
      {"manager broadcast two-byte tags",
       As<pb::RoomMgrBroadCast>([](auto* m) { m->set_operated_client_type(5); m->set_notify_msg("hi"); }),
       "profilesvr_protos.RoomMgrBroadCast", "80 01 05 8a 01 02 68 69", false},
      {"arch broadcast 64-bit uin",
       As<pb::RoomArchMgrBroadCast>([](auto* m) { m->set_uin(4294967296ull); }),
       "profilesvr_protos.RoomArchMgrBroadCast", "08 80 80 80 80 10", false},
      {"nested attribute of the room broadcast",
       As<pb::RoomInfoMgrBroadCast::AttrInfo>([](auto* m) { m->set_tid(166); }),
       "profilesvr_protos.RoomInfoMgrBroadCast.AttrInfo", "08 a6 01", true},
      {"room user counts request, one tag per id",
       As<pb::GetRoomUserCntReq>([](auto* m) { m->add_roomid_list(1); m->add_roomid_list(300); }),
       "profilesvr_protos.GetRoomUserCntReq", "08 01 08 ac 02", true},
      {"room user counts reply",
       As<pb::GetRoomUserCntRsp>([](auto* m) {
         // Each count record is four bytes; next_timespan 30 is field 4, 20 1e.
         m->set_result(0);
         auto* a = m->add_room_cnt_infos(); a->set_roomid(1); a->set_count(5);
         auto* b = m->add_room_cnt_infos(); b->set_roomid(2); b->set_count(7);
         m->set_next_timespan(30);
       }),
       "profilesvr_protos.GetRoomUserCntRsp", "08 00 1a 04 08 01 10 05 1a 04 08 02 10 07 20 1e", true},
      {"forbid-word list reply with an empty record",
       As<pb::GetForbidWordListRsp>([](auto* m) {
         // The second record is added and left empty, yet still written as 22 00; the first is 7
         // bytes, userid 10001 as 08 91 4e and nick as 12 02 61 62.
         m->set_result(0);
         auto* u = m->add_user_list(); u->set_userid(10001); u->set_nick("ab");
         m->add_user_list();
         m->set_batch_cnt(2); m->set_next_idx(2); m->set_finish(1);
       }),
       "profilesvr_protos.GetForbidWordListRsp",
       "08 00 22 07 08 91 4e 12 02 61 62 22 00 28 02 30 02 38 01", true},
      {"forbid-word info writes a zero",
       As<pb::SForbidWordInfo>([](auto* m) {
         // 600 is 88 plus 4 times 128, so d8 04; the zero set for last_send_word_time is written
         // as 18 00.
         m->set_forbid_word(1); m->set_forbid_time(600); m->set_last_send_word_time(0); m->set_nick("ab");
       }),
       "profilesvr_protos.SForbidWordInfo", "08 01 10 d8 04 18 00 22 02 61 62", true},
      {"add small-house manager",
       As<pb::AddSmallHouseManagerReq>([](auto* m) {
         // One tag per field number 1 through 7, 08 up to 38, each with a one-byte value.
         m->set_root_roomid(1); m->set_parent_roomid(2); m->set_self_roomid(3); m->set_room_type(4);
         m->set_client_type(5); m->set_manager_uin(6); m->set_operated_uin(7);
       }),
       "profilesvr_protos.AddSmallHouseManagerReq", "08 01 10 02 18 03 20 04 28 05 30 06 38 07", true},
      {"manager operation with names",
       As<pb::ManagerInfoOperationReq>([](auto* m) {
         // Fields 10 and 11 are length-delimited, so their tags are 52 and 5a. In the case after,
         // a lone all-ones manager uin, field 6, takes ten bytes after tag 30 and leaves the other
         // required fields unset.
         m->set_root_roomid(1); m->set_parent_roomid(2); m->set_self_roomid(3); m->set_room_type(4);
         m->set_client_type(5); m->set_opered_client_type(6); m->set_manager_uin(7); m->set_operated_uin(8);
         m->set_operate_type(9); m->set_guest_name("ab"); m->set_src_name("c");
       }),
       "profilesvr_protos.ManagerInfoOperationReq",
       "08 01 10 02 18 03 20 04 28 05 30 06 38 07 40 08 48 09 52 02 61 62 5a 01 63", true},
      {"largest manager uin",
       As<pb::AddSmallHouseManagerReq>([](auto* m) { m->set_manager_uin(~0ull); }),
       "profilesvr_protos.AddSmallHouseManagerReq", "30 ff ff ff ff ff ff ff ff ff 01", false},
      {"list operation without operated users",
       As<pb::ManagerInfoListOperationReq>([](auto* m) {
         // Repeated field 7 has no elements, so nothing is written between 30 06 and 40 08; the
         // message is still initialized because repeated fields are never required.
         m->set_root_roomid(1); m->set_parent_roomid(2); m->set_self_roomid(3); m->set_room_type(4);
         m->set_client_type(5); m->set_manager_uin(6); m->set_operate_type(8);
       }),
       "profilesvr_protos.ManagerInfoListOperationReq", "08 01 10 02 18 03 20 04 28 05 30 06 40 08", true},
      {"manager reply with empty but set text",
       As<pb::AddSmallHouseManagerRsp>([](auto* m) { m->set_result(1); m->set_errmessage(""); }),
       "profilesvr_protos.AddSmallHouseManagerRsp", "08 01 12 00", true},
      {"quelm reply with failed uins",
       As<pb::QuelmManagerInfoOperationRsp>([](auto* m) { m->set_result(0); m->add_fail_uin_list(5); m->set_errmessage("x"); }),
       "profilesvr_protos.QuelmManagerInfoOperationRsp", "08 00 10 05 1a 01 78", true},
      {"command pair", As<pb::CmdAndSubCmd>([](auto* m) { m->set_cmd(769); m->set_subcmd(65); }),
       "profilesvr_protos.CmdAndSubCmd", "08 81 06 10 41", true},
      {"service proxy request with client type 0",
       As<pb::GetServiceProxyReq>([](auto* m) { m->set_uin(1); m->set_client_type(0); }),
       "profilesvr_protos.GetServiceProxyReq", "08 01 10 00", true},
      {"service proxy reply",
       As<pb::GetServiceProxyRsp>([](auto* m) {
         // The one list element 12 04 holds business_info as 0a 02, which holds business_id 08 01;
         // its command list is empty, so nothing is missing.
         m->set_result(0);
         m->add_service_proxy_list()->mutable_business_info()->set_business_id(1);
       }),
       "profilesvr_protos.GetServiceProxyRsp", "08 00 12 04 0a 02 08 01", true},
      {"business with one command pair",
       As<pb::BusinessID2CmdAndSubcmd>([](auto* m) {
         // 769 is 1 plus 6 times 128, so 81 06; 65 is 41.
         m->set_business_id(1);
         auto* p = m->add_cmd_subcmd_list(); p->set_cmd(769); p->set_subcmd(65);
       }),
       "profilesvr_protos.BusinessID2CmdAndSubcmd", "08 01 12 05 08 81 06 10 41", true},
      {"connect server reply with imported result",
       As<pb::GetConnectSvrRsp>([](auto* m) {
         // The element type comes from the imported proto_access file; InfCmd is written as value
         // 0 and the next case's InfVoice as 1. That next case lacks its required business_info,
         // hence not initialized.
         m->set_result(0);
         m->add_ip_list()->set_inf_type(proto_access::InfCmd);
       }),
       "profilesvr_protos.GetConnectSvrRsp", "08 00 1a 02 08 00", true},
      {"service proxy without business",
       As<pb::ServiceProxyInfo>([](auto* m) { m->add_inf_res()->set_inf_type(proto_access::InfVoice); }),
       "profilesvr_protos.ServiceProxyInfo", "12 02 08 01", false},
      {"friend profile, every field",
       As<pb::FriendUserInfo>([](auto* m) {
         // The two empty texts set here are written as 12 00 and 32 00; 1990 is 70 plus 15 times
         // 128, so c6 0f. The next case's user id 2^63 takes ten bytes, nine 80 and a final 01.
         m->set_user_id(1); m->set_nick(""); m->set_gender(1); m->set_logo_time_stamp(2);
         m->set_user_logo_time_stamp(3); m->set_signature(""); m->set_birth_year(1990);
         m->set_birth_month(12); m->set_birth_day(31); m->set_country(1); m->set_province(2);
         m->set_city(3); m->set_city_zone(4);
       }),
       "profilesvr_protos.FriendUserInfo",
       "08 01 12 00 18 01 20 02 28 03 32 00 38 c6 0f 40 0c 48 1f 50 01 58 02 60 03 68 04", true},
      {"person profile with 2^63 user id",
       As<pb::PersonInfo>([](auto* m) { m->set_user_id(1ull << 63); }),
       "profilesvr_protos.PersonInfo", "08 80 80 80 80 80 80 80 80 80 01", true},
      {"game person batch request",
       As<pb::GetGamePersonProfileBatchReq>([](auto* m) { m->add_user_ids(5); m->set_area_id(1); m->set_game_id(2); }),
       "profilesvr_protos.GetGamePersonProfileBatchReq", "08 05 10 01 18 02", true},
      {"set profile with empty record",
       As<pb::SetFriendUserProfileReq>([](auto* m) { m->mutable_user_info(); }),
       "profilesvr_protos.SetFriendUserProfileReq", "0a 00", true},
      {"empty set-profile request", As<pb::SetFriendUserProfileReq>([](auto*) {}),
       "profilesvr_protos.SetFriendUserProfileReq", "", false},
      {"modify user info with one attribute",
       As<pb::ModifyUserInfoReq>([](auto* m) {
         // The one attribute, field 7, is the record 3a 04; dst_uin 20 is 14.
         Key(m->mutable_root_room_key(), 1, 2); Key(m->mutable_self_room_key(), 1, 3);
         m->set_op_uin(10); m->set_op_client_type(1); m->set_dst_uin(20); m->set_dst_client_type(1);
         auto* a = m->add_op_attr_info(); a->set_tid(1); a->set_value(1);
       }),
       "profilesvr_protos.ModifyUserInfoReq",
       "0a 04 08 01 10 02 12 04 08 01 10 03 18 0a 20 01 28 14 30 01 3a 04 08 01 10 01", true},
      {"user info change broadcast",
       As<pb::UserInfoChangeBroadCast>([](auto* m) {
         // uin, field 4, follows the three key records. In the later logo case logo_type is a
         // plain uint32 field, so 7 is written and kept although LogoType declares only 1 and 2.
         Key(m->mutable_root_room_key(), 1, 2); Key(m->mutable_father_room_key(), 1, 3);
         Key(m->mutable_self_room_key(), 1, 4); m->set_uin(5);
       }),
       "profilesvr_protos.UserInfoChangeBroadCast",
       "0a 04 08 01 10 02 12 04 08 01 10 03 1a 04 08 01 10 04 20 05", true},
      {"white list reply, one tag per uin",
       As<pb::GetLiveManagerWhiteListRsp>([](auto* m) { m->set_result(0); m->add_uin_list(5); m->add_uin_list(300); }),
       "profilesvr_protos.GetLiveManagerWhiteListRsp", "08 00 18 05 18 ac 02", true},
      {"main manager record without user type",
       As<pb::GetRoomMainMgrListRsp>([](auto* m) { m->set_result(0); m->add_uin_info_list()->set_uin(7); }),
       "profilesvr_protos.GetRoomMainMgrListRsp", "08 00 1a 02 08 07", false},
      {"game user profile: result before user id",
       As<pb::GameUserProfile>([](auto* m) { m->set_area_id(3); m->set_nick("ab"); m->set_user_id(7); m->set_result(0); }),
       "profilesvr_protos.GameUserProfile", "08 00 10 07 1a 02 61 62 20 03", true},
      {"game nick batch request",
       As<pb::GetUserGameNickBatchReq>([](auto* m) { m->add_uin_list(1); m->add_uin_list(300); m->set_game_id(2); }),
       "profilesvr_protos.GetUserGameNickBatchReq", "08 01 08 ac 02 10 02", true},
      {"set game nick with empty nick",
       As<pb::SetUserGameNickReq>([](auto* m) { m->set_uin(1); m->set_nick(""); }),
       "profilesvr_protos.SetUserGameNickReq", "08 01 12 00", true},
      {"tv user logo reply",
       As<pb::GetTvUserLogoBatchRsp>([](auto* m) { m->set_result(0); m->add_logo_info()->set_user_id(5); }),
       "profilesvr_protos.GetTvUserLogoBatchRsp", "08 00 1a 02 08 05", true},
      {"logo type outside its enumeration",
       As<pb::LogoInfo>([](auto* m) { m->set_user_id(5); m->set_logo_type(7); }),
       "profilesvr_protos.LogoInfo", "08 05 20 07", true},
      {"tv friend state request with one key",
       As<pb::GetTvFriendStateBatchReq>([](auto* m) { auto* k = m->add_userkey(); k->set_uin(1); k->set_uuid("u"); }),
       "profilesvr_protos.GetTvFriendStateBatchReq", "0a 05 08 01 12 01 75", true},
      {"tv user with empty session id",
       As<pb::TVUserInfo>([](auto* m) { m->set_uuid("a"); m->set_sessionid(""); m->set_user_name("c"); }),
       "profilesvr_protos.TVUserInfo", "0a 01 61 12 00 1a 01 63", true},
      {"friend share: repeated fields first",
       As<pb::GetFriendInfoShareReq>([](auto* m) {
         // Repeated uin and groupid are fields 1 and 2, so they come first although added last,
         // each value with its own tag, 10 04 then 10 05; login_st, field 7, ends the bytes as 3a
         // 02 73 74.
         m->set_appid(1); m->set_roomid(2); m->set_game_id(3); m->set_user_hero_name("h"); m->set_login_st("st");
         m->add_groupid(4); m->add_groupid(5); m->add_uin(9);
       }),
       "profilesvr_protos.GetFriendInfoShareReq",
       "08 09 10 04 10 05 18 01 20 02 28 03 32 01 68 3a 02 73 74", true},
  };
  return cases;
}

TEST(ProfileSvrWire, GeneratedClassesWriteTheProtocolBytes) {
  for (const auto& c : EncodeCases()) {
    SCOPED_TRACE(c.what);
    // A fresh message made from the type name; a name the pool does not know fails the ASSERT
    // before the builder can cast it.
    auto m = NewMessage(c.type);
    ASSERT_NE(m, nullptr);
    c.build(m.get());
    EXPECT_EQ(Hex(m->SerializePartialAsString()), c.hex);
    // Checked apart from the bytes; on a mismatch the missing fields are printed.
    EXPECT_EQ(m->IsInitialized(), c.initialized) << m->InitializationErrorString();
  }
}

// ---------------------------------------------------------------------------
// Parsing: packed lists, unknown fields, wrong wire types

struct ParseCase {
  const char* what;
  // Full name of the message to parse into.
  const char* type;
  // Input bytes in the same spaced hex as the expected output.
  const char* in;
  const char* out;    // the parsed message written again
  int unknown;        // unknown fields kept at the top level
  bool initialized;   // whether the checked parse succeeds
};

// Traced: 18 05 is field 3 as a varint, unknown to RoomKey, so it is kept and written back. 0a 01
// 01 sends field 1 length-delimited, a wire type that does not fit the uint32, so it too is
// unknown and room_type stays unset, failing the checked parse. 08 01 08 07 keeps the later 7. 10
// 03 is zigzag 3, meaning -2. 0a 03 01 ac 02 is a packed list of 1 and 300 for an unpacked field;
// it is accepted and written back one tag per value.
const std::vector<ParseCase> kParseCases = {
    {"unknown field 3 kept and written back", "profilesvr_protos.RoomKey", "08 01 10 02 18 05", "08 01 10 02 18 05", 1, true},
    {"length-delimited field 1 is unknown", "profilesvr_protos.RoomKey", "0a 01 01", "0a 01 01", 1, false},
    {"later value replaces earlier", "profilesvr_protos.RoomKey", "08 01 08 07 10 02", "08 07 10 02", 0, true},
    {"zigzag -2", "profilesvr_protos.ProfileSvrProto", "10 03", "10 03", 0, true},
    {"sint32 field as length-delimited is unknown", "profilesvr_protos.ProfileSvrProto", "12 00", "12 00", 1, true},
    {"field 6 of the room broadcast goes after all known fields", "profilesvr_protos.RoomInfoMgrBroadCast",
     "08 01 10 02 18 03 22 04 08 01 10 02 2a 04 08 01 10 02 30 09 3a 04 08 01 10 02 50 05",
     "08 01 10 02 18 03 22 04 08 01 10 02 2a 04 08 01 10 02 3a 04 08 01 10 02 50 05 30 09", 1, true},
    {"packed room ids written unpacked", "profilesvr_protos.GetRoomUserCntReq", "0a 03 01 ac 02", "08 01 08 ac 02", 0, true},
    {"packed and unpacked uins mixed in arrival order", "profilesvr_protos.ManagerInfoListOperationReq",
     "38 05 3a 03 01 ac 02 38 06", "38 05 38 01 38 ac 02 38 06", 0, false},
    {"packed white list", "profilesvr_protos.GetLiveManagerWhiteListRsp", "08 00 1a 03 05 ac 02", "08 00 18 05 18 ac 02", 0, true},
    {"packed friend ids", "profilesvr_protos.GetFriendUserProfileBatchReq", "0a 03 01 ac 02", "08 01 08 ac 02", 0, true},
    {"packed game nick ids", "profilesvr_protos.GetUserGameNickBatchReq", "0a 03 01 ac 02", "08 01 08 ac 02", 0, true},
    {"packed logo ids", "profilesvr_protos.GetTvUserLogoBatchReq", "0a 03 01 ac 02", "08 01 08 ac 02", 0, true},
    {"packed group ids", "profilesvr_protos.GetFriendInfoShareReq", "12 02 04 05", "10 04 10 05", 0, false},
    {"friend record fields", "profilesvr_protos.FriendUserInfo", "08 01 18 02 68 0d", "08 01 18 02 68 0d", 0, true},
    {"person record reads friend bytes alike", "profilesvr_protos.PersonInfo", "08 01 18 02 68 0d", "08 01 18 02 68 0d", 0, true},
    {"friend user id as length-delimited", "profilesvr_protos.FriendUserInfo", "0a 00", "0a 00", 1, true},
    {"logo record read as the shorter logo type", "profilesvr_protos.MibbleLogoInfo", "08 05 20 02", "08 05 20 02", 1, true},
    {"wrong-typed room id written back after known fields", "profilesvr_protos.AddSmallHouseManagerReq",
     "0a 00 10 02 18 03 20 04 28 05 30 06 38 07", "10 02 18 03 20 04 28 05 30 06 38 07 0a 00", 1, false},
    {"interface type outside its enumeration stays in the element", "profilesvr_protos.GetConnectSvrRsp",
     "08 00 1a 02 08 07", "08 00 1a 02 08 07", 0, false},
    {"attribute list written as a varint is unknown", "profilesvr_protos.ModifyUserInfoReq", "38 01", "38 01", 1, false},
};

// In the room broadcast case the unknown field 6 moves behind every known field when written back;
// in the mixed uins case packed and single values keep arrival order, 5, then 1 and 300, then 6.
TEST(ProfileSvrWire, ParsingKeepsUnknownFieldsAndAcceptsPackedLists) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.what);
    auto m = NewMessage(c.type);
    ASSERT_NE(m, nullptr);
    // The partial parse accepts every input here, missing required fields included.
    ASSERT_TRUE(m->ParsePartialFromString(Unhex(c.in)));
    EXPECT_EQ(Hex(m->SerializePartialAsString()), c.out);
    // Only top-level unknown fields are counted: in the connect reply the 7 outside the
    // enumeration is kept inside the list element, so the count is 0 while inf_type stays unset;
    // MibbleLogoInfo has no field 4, so 20 02 counts as one.
    EXPECT_EQ(m->GetReflection()->GetUnknownFields(*m).field_count(), c.unknown);
    auto checked = NewMessage(c.type);
    // A second, fresh message takes the checked parse, which fails exactly when a required field
    // at any depth is unset.
    EXPECT_EQ(checked->ParseFromString(Unhex(c.in)), c.initialized);
  }
}

TEST(ProfileSvrWire, ParsedValuesReadBackThroughTheGeneratedClasses) {
  pb::ProfileSvrProto env;
  ASSERT_TRUE(env.ParseFromString(Unhex("10 03")));
  // Zigzag 3 reads back as -2.
  EXPECT_EQ(env.result(), -2);

  pb::RoomKey key;
  ASSERT_TRUE(key.ParsePartialFromString(Unhex("0a 01 01")));
  // The wrongly typed field 1 set nothing.
  EXPECT_FALSE(key.has_room_type());

  pb::PersonInfo person;
  ASSERT_TRUE(person.ParseFromString(Unhex("08 01 18 02 68 0d")));
  EXPECT_EQ(person.user_id(), 1u);
  EXPECT_EQ(person.gender(), 2u);
  EXPECT_EQ(person.city_zone(), 13u);
  // The bytes carried only user id 1, gender 2 and city_zone 13, tag 68 being field 13 as a
  // varint; absent text fields report no presence.
  EXPECT_FALSE(person.has_nick());

  pb::GetConnectSvrRsp rsp;
  ASSERT_TRUE(rsp.ParsePartialFromString(Unhex("08 00 1a 02 08 07")));
  ASSERT_EQ(rsp.ip_list_size(), 1);
  // The 7 outside the imported enumeration leaves inf_type unset instead of holding an undeclared
  // value.
  EXPECT_FALSE(rsp.ip_list(0).has_inf_type());

  pb::GetRoomInfoReq req;
  ASSERT_TRUE(req.ParseFromString(Unhex("0a 04 08 01 10 02 10 80 80 80 80 10")));
  // 10 80 80 80 80 10 is field 2 holding 2^32, beyond 32 bits, read back whole.
  EXPECT_EQ(req.bussiness_context(), 4294967296ull);
}

// ---------------------------------------------------------------------------
// Required fields

const std::vector<vornic_test::WireRequiredCase> kRequiredCases = {
    {"profilesvr_protos.RoomKey", "08 01", "room_id"},
    {"profilesvr_protos.RoomKey", "", "room_type, room_id"},
    {"profilesvr_protos.Profile_attrInfo", "10 01", "tid"},
    {"profilesvr_protos.ProfileSvrProto", "22 00",
     "setRoomIntroInfoReq.uin, setRoomIntroInfoReq.root, setRoomIntroInfoReq.father, "
     "setRoomIntroInfoReq.self, setRoomIntroInfoReq.room_intro"},
    {"profilesvr_protos.ProfileSvrProto",
     "22 14 08 01 12 02 08 01 1a 04 08 01 10 02 22 04 08 01 10 02 2a 00", "setRoomIntroInfoReq.root.room_id"},
    {"profilesvr_protos.OpenFansHouseRsp", "", "result"},
    {"profilesvr_protos.OpenFansHouseReq", "0a 04 08 01 10 01 12 04 08 01 10 02 1a 00 20 01 2a 00 32 00", "room_order"},
    {"profilesvr_protos.ChangeFansHouseOrderRsp", "08 00 22 06 0a 04 08 01 10 02", "room_order_info[0].room_order, room_order_info[0].room_name"},
    {"profilesvr_protos.BtFetchFansHouseInfoRsp", "08 00", "root_room, father_room"},
    {"profilesvr_protos.GetFansHouseOwnerInfoRsp", "08 00 22 17 0a 04 08 01 10 05 12 01 78 18 01 20 00 28 91 4e 32 01 6e 38 01 40 00",
     "owner_info_list[0].user_log_url"},
    {"profilesvr_protos.SetRoomInfoReq", "0a 04 08 01 10 02 12 02 08 0d 12 02 10 01", "room_attr_list[1].tid"},
    {"profilesvr_protos.RoomArchMgrBroadCast",
     "08 01 10 02 18 03 20 04 2a 04 08 01 10 02 32 04 08 01 10 02 3a 02 10 01", "room_list[0].room_key"},
    {"profilesvr_protos.RoomInfoMgrBroadCast",
     "08 01 10 02 18 03 22 04 08 01 10 02 2a 04 08 01 10 02 3a 04 08 01 10 02 42 00", "attr_list[0].tid"},
    {"profilesvr_protos.GetRoomUserCntRsp", "08 00 1a 03 08 e9 07", "room_cnt_infos[0].count"},
    {"profilesvr_protos.AddSmallHouseManagerReq", "08 01 10 02 18 03 20 04 28 05 30 06", "operated_uin"},
    {"profilesvr_protos.GetServiceProxyRsp", "08 00 12 04 0a 02 12 00", "service_proxy_list[0].business_info.business_id, "
     "service_proxy_list[0].business_info.cmd_subcmd_list[0].cmd, service_proxy_list[0].business_info.cmd_subcmd_list[0].subcmd"},
    {"profilesvr_protos.ServiceProxyInfo", "12 02 08 00", "business_info"},
    {"profilesvr_protos.GetConnectSvrRsp", "08 00 1a 02 08 07", "ip_list[0].inf_type"},
    {"profilesvr_protos.SetFriendUserProfileReq", "", "user_info"},
    {"profilesvr_protos.ModifyUserInfoReq", "0a 00",
     "self_room_key, op_uin, op_client_type, dst_uin, dst_client_type, root_room_key.room_type, root_room_key.room_id"},
    {"profilesvr_protos.UserInfoChangeBroadCast", "0a 04 08 01 10 02 1a 04 08 01 10 04 20 05", "father_room_key"},
    {"profilesvr_protos.GetRoomMainMgrListRsp", "08 00 1a 02 08 07", "uin_info_list[0].user_type"},
    {"profilesvr_protos.GetUserGameNickBatchRsp", "08 00 22 00", "profile[0].result"},
    {"profilesvr_protos.SetUserGameNickReq", "0a 00", "uin, nick"},
    {"profilesvr_protos.GetClientTvNickReq", "10 02", "user_id"},
    {"profilesvr_protos.GetTvUserLogoBatchRsp", "08 00 1a 00", "logo_info[0].user_id"},
    {"profilesvr_protos.GetTvFriendStateBatchReq", "0a 02 08 01", "userkey[0].uuid"},
    {"profilesvr_protos.TVUserInfo", "0a 01 61 1a 01 63", "sessionid"},
    {"profilesvr_protos.GetFriendInfoShareReq", "20 02 28 03 32 01 68 3a 00", "appid"},
};

// Each table case gives a type, wire bytes and the names the checked parse reports missing, joined
// by ", ". Nested fields carry their path and list elements their index, as in
// room_attr_list[1].tid. Traced: 22 14 holds a 20-byte request whose root key 12 02 08 01 has only
// room_type, so only setRoomIntroInfoReq.root.room_id is reported.
TEST(ProfileSvrRequired, CheckedParseFailsAndNamesEveryMissingFieldByPath) {
  // In GetRoomUserCntRsp, 1a 03 08 e9 07 is one record holding only roomid 1001, 105 plus 7 times
  // 128, so room_cnt_infos[0].count is reported; in ModifyUserInfoReq, 0a 00 is a present but
  // empty root key, so its two members come after the five missing top-level fields.
  vornic_test::ExpectWireMissingFields(kRequiredCases);
}

}  // namespace
