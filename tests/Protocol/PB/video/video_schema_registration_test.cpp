// Registration, layout and round trip of the recommendation, sharing and
// video manager schemas. The expected names and field layouts below are
// written out by hand from the service definitions, never read back from the pool,
// so a renamed, renumbered, retyped or reordered declaration fails here.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/proto_reflect.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

struct SchemaFile {
  const char* file;
  const char* package;
  const char* java_package;  // null: option absent
  const char* java_outer_classname;
  int top_level_messages;
  int top_level_enums;
  std::vector<std::string> messages;  // nested ones right after their parent
  std::vector<std::string> enums;     // top-level first, then nested
};

const std::vector<SchemaFile>& Files() {
  static const std::vector<SchemaFile> files = {
      {"mibble_recommend.proto", "mibble_recommend_proto", nullptr, nullptr, 14, 2,
       {"mibble_recommend_proto.UserInfo", "mibble_recommend_proto.GetGameRecommendReq",
        "mibble_recommend_proto.GetGameRecommendRsp", "mibble_recommend_proto.GetMibbleRecommendReq",
        "mibble_recommend_proto.GetMibbleRecommendRsp", "mibble_recommend_proto.MibbleGroupInfo",
        "mibble_recommend_proto.GetMibbleGroupListReq", "mibble_recommend_proto.GetMibbleGroupListRsp",
        "mibble_recommend_proto.MibbleFenzuInfo", "mibble_recommend_proto.GetMibbleFenzuListReq",
        "mibble_recommend_proto.GetMibbleFenzuListRsp", "mibble_recommend_proto.MibbleFriendInfo",
        "mibble_recommend_proto.GetMibbleFriendListReq",
        "mibble_recommend_proto.GetMibbleFriendListRsp"},
       {"mibble_recommend_proto.mibble_recommend_cmd",
        "mibble_recommend_proto.mibble_recommend_subcmd"}},
      {"share.proto", "share_protos", "com.harbane.brisp.protocol.pb", "ShareProtocol", 10, 5,
       {"share_protos.GetFriendInfoShareReq", "share_protos.GetFriendInfoShareRsp",
        "share_protos.FenwixGroupShareReq", "share_protos.FenwixGroupShareRsp",
        "share_protos.FenwixFriendInfo", "share_protos.FenwixGroupInfo",
        "share_protos.FenwixFriendIDListReq", "share_protos.FenwixFriendIDListRsp",
        "share_protos.FenwixGroupIDListReq", "share_protos.FenwixGroupIDListRsp"},
       {"share_protos.share_cmd_types", "share_protos.share_friend_subcmd_types",
        "share_protos.InfoShareAPPID", "share_protos.ShareType", "share_protos.LiveStatus"}},
      {"videomgrsvr.proto", "videomgrsvr_protos", "com.harbane.brisp.base.protocol",
       "VideoStateProtos", 36, 7,
       {"videomgrsvr_protos.PushOnVideoReq",
        "videomgrsvr_protos.PushOnVideoRes",
        "videomgrsvr_protos.GetRoomVideoInfoReq",
        "videomgrsvr_protos.VideoResInfo",
        "videomgrsvr_protos.ViridOdevInfo",
        "videomgrsvr_protos.VideoStageInfo",
        "videomgrsvr_protos.VideoBufingInfo",
        "videomgrsvr_protos.GetRoomVideoInfoRes",
        "videomgrsvr_protos.VideoProcessProto",
        "videomgrsvr_protos.SyncVideoPlayStat2RoomReq",
        "videomgrsvr_protos.SetVideoSwitchReq",
        "videomgrsvr_protos.SetVideoSwitchResp",
        "videomgrsvr_protos.RoomVideoStateBroadcast",
        "videomgrsvr_protos.NotifyVideoArriveByVideoSvrReq",
        "videomgrsvr_protos.NotifyVideoArriveByVideoSvrResp",
        "videomgrsvr_protos.NotifyRemoveVideoByVideoSvrReq",
        "videomgrsvr_protos.NotifyRemoveVideoByVideoSvrResp",
        "videomgrsvr_protos.NotifyVideoSvrRemoveVideoReq",
        "videomgrsvr_protos.NotifyVideoSvrRemoveVideoResp",
        "videomgrsvr_protos.VideoPlayInfo",
        "videomgrsvr_protos.VideoPlayInfo.VideoInfo",
        "videomgrsvr_protos.VideoSvrSyncVideoHello",
        "videomgrsvr_protos.SetVideoSwitchByVideoSvrReq",
        "videomgrsvr_protos.SetVideoSwitchByVideoSvrResp",
        "videomgrsvr_protos.GameCircleVideoNotifyInfo",
        "videomgrsvr_protos.GameCircleSetVideoSwitchReq",
        "videomgrsvr_protos.GameCircleSetVideoSwitchResp",
        "videomgrsvr_protos.GameCircleGetVideoInfoReq",
        "videomgrsvr_protos.GameCircleViridOdevInfo",
        "videomgrsvr_protos.GameCircleVideoBufingInfo",
        "videomgrsvr_protos.GameCircleGetVideoInfoRes",
        "videomgrsvr_protos.SyncUserWatchVideoStatReq",
        "videomgrsvr_protos.SyncUserWatchVideoStatResp",
        "videomgrsvr_protos.NotifySubCmdChangeWhiteRoomCacheReq",
        "videomgrsvr_protos.VideoInfoClearUp",
        "videomgrsvr_protos.PcGameTambrelOpenVideoAuthReq",
        "videomgrsvr_protos.PcGameTambrelOpenVideoAuthRsp"},
       {"videomgrsvr_protos.cmd_types", "videomgrsvr_protos.video_procecc_subcmd_types",
        "videomgrsvr_protos.broadcast_subcmd_types", "videomgrsvr_protos.change_videstat_opertype",
        "videomgrsvr_protos.video_play_type", "videomgrsvr_protos.OPEN_VIDEO_RESULT",
        "videomgrsvr_protos.DEFINITION_TYPE", "videomgrsvr_protos.VideoPlayInfo.video_buffing_flag"}},
  };
  return files;
}

// Every field of every message, in declaration order: number, label, type
// (message and enumeration types relative to the package) and name.
const std::map<std::string, std::string>& FieldLayouts() {
  static const std::map<std::string, std::string> layouts = {
    {"mibble_recommend_proto.UserInfo",
     "1 optional uint64 uin; 2 optional bytes mibble_nick; 3 optional bytes game_name; "
     "4 optional bytes uid"},
    {"mibble_recommend_proto.GetGameRecommendReq",
     "1 required uint64 uin; 2 required bytes korvo_key; 3 optional uint32 area_id; "
     "4 optional uint32 idx; 5 optional uint32 num"},
    {"mibble_recommend_proto.GetGameRecommendRsp",
     "1 required uint32 result; 2 optional uint64 uin; 3 optional uint32 area_id; "
     "4 repeated UserInfo user_list; 5 optional uint32 next_idx"},
    {"mibble_recommend_proto.GetMibbleRecommendReq",
     "1 required uint64 uin; 2 required bytes korvo_key; 3 optional uint32 area_id; "
     "4 optional uint32 idx; 5 optional uint32 num"},
    {"mibble_recommend_proto.GetMibbleRecommendRsp",
     "1 required uint32 result; 2 optional uint64 uin; 3 optional uint32 area_id; "
     "4 repeated UserInfo user_list; 5 optional uint32 next_idx"},
    {"mibble_recommend_proto.MibbleGroupInfo",
     "1 optional uint32 group_code; 2 optional uint32 group_uin; "
     "3 optional bytes group_name"},
    {"mibble_recommend_proto.GetMibbleGroupListReq",
     "1 required uint64 uin; 2 required uint32 login_type; 3 required uint32 login_appid; "
     "4 required bytes login_sig; 5 optional uint32 idx; 6 optional uint32 num"},
    {"mibble_recommend_proto.GetMibbleGroupListRsp",
     "1 required uint32 result; 2 optional uint64 uin; 3 optional uint32 total_num; "
     "4 repeated MibbleGroupInfo group_list"},
    {"mibble_recommend_proto.MibbleFenzuInfo",
     "1 optional uint32 fenzu_id; 2 optional bytes fenzu_name"},
    {"mibble_recommend_proto.GetMibbleFenzuListReq",
     "1 required uint64 uin; 2 required uint32 login_type; 3 required uint32 login_appid; "
     "4 required bytes login_sig"},
    {"mibble_recommend_proto.GetMibbleFenzuListRsp",
     "1 required uint32 result; 2 optional uint64 uin; "
     "3 repeated MibbleFenzuInfo fenzu_list"},
    {"mibble_recommend_proto.MibbleFriendInfo",
     "1 optional uint32 friend_uin; 2 optional bytes friend_name; "
     "3 optional uint32 fenzu_id"},
    {"mibble_recommend_proto.GetMibbleFriendListReq",
     "1 required uint64 uin; 2 required uint32 login_type; 3 required uint32 login_appid; "
     "4 required bytes login_sig; 5 optional uint32 idx; 6 optional uint32 num"},
    {"mibble_recommend_proto.GetMibbleFriendListRsp",
     "1 required uint32 result; 2 optional uint64 uin; 3 optional uint32 total_num; "
     "4 repeated MibbleFriendInfo friend_list"},
    {"share_protos.GetFriendInfoShareReq",
     "1 required uint64 uin; 2 repeated uint64 friend_uin; 3 repeated uint32 groupid; "
     "4 required uint32 appid; 5 required uint32 roomid; 6 required uint32 game_id; "
     "7 optional bytes user_hero_name; 8 optional bytes login_st; 9 optional bytes skey; "
     "10 optional uint32 livestatus"},
    {"share_protos.GetFriendInfoShareRsp",
     "1 required uint32 result; 2 optional bytes error_msg"},
    {"share_protos.FenwixGroupShareReq",
     "1 required uint64 uin; 2 repeated bytes groupid; 3 repeated uint64 friend_uin_list; "
     "4 required uint32 appid; 5 required uint32 game_id; 6 required uint32 roomid; "
     "7 optional bytes user_hero_name; 8 optional bytes login_st; "
     "9 optional uint32 livestatus"},
    {"share_protos.FenwixGroupShareRsp",
     "1 required uint32 result; 2 optional bytes error_msg"},
    {"share_protos.FenwixFriendInfo",
     "1 required uint64 uin; 2 required bytes user_name"},
    {"share_protos.FenwixGroupInfo",
     "1 required bytes groupid; 2 required bytes group_name"},
    {"share_protos.FenwixFriendIDListReq",
     "1 required uint64 uin; 2 required uint32 startpos; 3 optional uint32 limitnum"},
    {"share_protos.FenwixFriendIDListRsp",
     "1 required uint32 result; 2 repeated FenwixFriendInfo friend_uin_list; "
     "3 optional uint32 totalnum; 4 optional bytes error_msg"},
    {"share_protos.FenwixGroupIDListReq",
     "1 required uint64 uin; 2 required uint32 startpos; 3 optional uint32 limitnum"},
    {"share_protos.FenwixGroupIDListRsp",
     "1 required uint32 result; 2 repeated FenwixGroupInfo group_id_list; "
     "3 optional uint32 totalnum; 4 optional bytes error_msg"},
    {"videomgrsvr_protos.PushOnVideoReq",
     "1 required uint32 OperType; 2 required uint32 SrcUin; "
     "3 required uint32 SrcUserType; 4 required uint32 RoomID; "
     "5 required uint32 RoomType; 6 required uint32 DstUin; 7 required bytes Sig; "
     "8 optional uint32 RoomSvrIP; 9 optional uint32 VideoChanel; "
     "10 optional uint32 LiveType; 11 optional uint32 MainRoomID; "
     "12 optional uint32 FatherRoomID"},
    {"videomgrsvr_protos.PushOnVideoRes",
     "1 required uint32 Result; 2 required uint32 OperType; 3 required uint32 SrcUin; "
     "4 required uint32 DstUin; 5 optional uint32 VideoChanel"},
    {"videomgrsvr_protos.GetRoomVideoInfoReq",
     "1 required uint32 Uin; 2 required uint32 RoomID; 3 required bytes Sig; "
     "4 optional uint32 RootRoomID; 5 optional uint32 DstRoomID"},
    {"videomgrsvr_protos.VideoResInfo",
     "1 required uint32 VideoID; 2 required uint32 Width; 3 required uint32 Height; "
     "4 required uint32 Bitrate; 5 optional uint32 definition; "
     "6 optional uint32 OriginalFlag"},
    {"videomgrsvr_protos.ViridOdevInfo",
     "1 required uint32 VideoChanel; 2 required uint32 Gender; "
     "3 required uint32 LogoTimeStamp; 4 required bytes Nick; 5 required uint32 NowTime; "
     "6 required uint32 GameID; 7 repeated VideoResInfo VideoResList; "
     "8 required uint32 Uin; 9 optional uint32 UserType; 10 optional bytes FlashUrl; "
     "11 optional uint32 DefaultVideoID; 12 optional uint32 video_use_p2p_flag"},
    {"videomgrsvr_protos.VideoStageInfo",
     "1 required uint32 VideoChanel; 2 required uint32 StageUin"},
    {"videomgrsvr_protos.VideoBufingInfo",
     "1 required uint32 Uin; 2 required uint32 VideoChanel"},
    {"videomgrsvr_protos.GetRoomVideoInfoRes",
     "1 required uint32 WhiteRoomFlag; 2 repeated ViridOdevInfo VideoPlayingInfos; "
     "3 repeated VideoStageInfo StageReadyInfos; "
     "4 repeated VideoBufingInfo VideoBufingInfos"},
    {"videomgrsvr_protos.VideoProcessProto",
     "1 required uint32 SubCmd; 2 optional PushOnVideoReq MsgPushOnVideoReq; "
     "3 optional PushOnVideoRes MsgPushOnVideoRes; "
     "4 optional GetRoomVideoInfoReq MsgGetRoomVideoInfoReq; "
     "5 optional GetRoomVideoInfoRes MsgGetRoomVideoInfoRes; "
     "6 optional SetVideoSwitchReq MsgSetVideoSwitchReq; "
     "7 optional SetVideoSwitchResp MsgSetVideoSwitchResp; "
     "8 optional NotifyVideoArriveByVideoSvrReq MsgNotifyVideoArriveByVideoSvrReq; "
     "9 optional NotifyVideoArriveByVideoSvrResp MsgNotifyVideoArriveByVideoSvrResp; "
     "10 optional NotifyRemoveVideoByVideoSvrReq MsgNotifyRemoveVideoByVideoSvrReq; "
     "11 optional NotifyRemoveVideoByVideoSvrResp MsgNotifyRemoveVideoByVideoSvrResp; "
     "12 optional NotifyVideoSvrRemoveVideoReq MsgNotifyVideoSvrRemoveVideoReq; "
     "13 optional NotifyVideoSvrRemoveVideoResp MsgNotifyVideoSvrRemoveVideoResp"},
    {"videomgrsvr_protos.SyncVideoPlayStat2RoomReq",
     "1 required uint32 Uin; 2 required uint32 RoomID; 3 required uint32 RoomType; "
     "4 required uint32 PlayState"},
    {"videomgrsvr_protos.SetVideoSwitchReq",
     "1 required uint64 Uin; 2 required uint32 RootRoomID; "
     "3 required uint32 FatherRoomID; 4 required uint32 RoomID; "
     "5 required uint32 ClientType; 6 required uint32 OperType; "
     "7 required uint32 LiveType; 8 required uint32 Gender; "
     "9 required uint32 LogoTimeStamp; 10 required bytes Nick; 11 optional uint32 GameID; "
     "12 optional uint32 VideoChanel; 13 optional uint32 VideoID"},
    {"videomgrsvr_protos.SetVideoSwitchResp",
     "1 required uint32 Result; 2 required uint64 Uin; 3 required uint32 RoomID; "
     "4 required uint32 ClientType; 5 required int32 OperType; 6 required int32 LiveType; "
     "7 optional uint32 VideoChanel; 8 optional uint32 VideoID; 9 optional bytes ErrMsg"},
    {"videomgrsvr_protos.RoomVideoStateBroadcast",
     "1 required uint32 Uin; 2 required uint32 RoomID; 3 required int32 UserType; "
     "4 required int32 OperType; 5 required int32 LiveType; "
     "6 optional ViridOdevInfo PlayingInfos; 7 optional uint32 VideoChanel"},
    {"videomgrsvr_protos.NotifyVideoArriveByVideoSvrReq",
     "1 required uint64 Uin; 2 required uint32 RoomID; 3 required uint32 VideoID; "
     "4 required uint32 VideosvrInnerIP; 5 required uint32 VideosvrOuterIP; "
     "6 optional uint32 VideoRate; 7 optional bytes sessionid; 8 optional bytes uuid; "
     "9 optional uint32 video_kind; 10 optional uint32 will_trans_flag"},
    {"videomgrsvr_protos.NotifyVideoArriveByVideoSvrResp",
     "1 required uint32 Result; 2 required uint64 Uin; 3 required uint32 RoomID; "
     "4 required uint32 VideoID; 5 optional bytes sessionid; 6 optional bytes uuid; "
     "7 optional uint32 video_kind"},
    {"videomgrsvr_protos.NotifyRemoveVideoByVideoSvrReq",
     "1 required uint64 Uin; 2 required uint32 RoomID; 3 required uint32 VideoID; "
     "4 required uint32 VideosvrInnerIP; 5 required uint32 VideosvrOuterIP; "
     "6 optional bytes sessionid; 7 optional bytes uuid; 8 optional uint32 video_kind"},
    {"videomgrsvr_protos.NotifyRemoveVideoByVideoSvrResp",
     "1 required uint32 Result; 2 required uint64 Uin; 3 required uint32 RoomID; "
     "4 required uint32 VideoID; 5 optional bytes sessionid; 6 optional bytes uuid; "
     "7 optional uint32 video_kind"},
    {"videomgrsvr_protos.NotifyVideoSvrRemoveVideoReq",
     "1 required uint64 Uin; 2 required uint32 RoomID; 3 required uint32 VideoID; "
     "4 optional bytes uuid; 5 optional bytes sessionid; 6 optional uint32 video_kind"},
    {"videomgrsvr_protos.NotifyVideoSvrRemoveVideoResp",
     "1 required uint32 Result; 2 required uint64 Uin; 3 required uint32 RoomID; "
     "4 required uint32 VideoID; 5 optional bytes uuid; 6 optional bytes sessionid; "
     "7 optional uint32 video_kind"},
    {"videomgrsvr_protos.VideoPlayInfo",
     "1 required uint32 video_kind; 2 optional bytes sessionid; 3 optional uint32 RoomID; "
     "4 optional uint32 RoomType; 5 repeated VideoPlayInfo.VideoInfo VideoInfoList; "
     "6 optional uint32 session_groupid; 7 optional uint32 MainRoomID; "
     "8 optional uint32 FatherRoomID"},
    {"videomgrsvr_protos.VideoPlayInfo.VideoInfo",
     "1 required uint32 VideoChanel; 2 optional uint64 StageUin; "
     "3 optional uint64 PushUin; 4 optional uint32 LiveType; "
     "5 optional ViridOdevInfo LivingInfo; "
     "6 optional VideoPlayInfo.video_buffing_flag BuffingFlag; "
     "7 optional uint32 UpdateTime; 8 optional bytes uuid; "
     "9 optional GameCircleViridOdevInfo GameCircleLivingInfo; "
     "10 optional uint32 videoSvrInnerIP; 11 optional uint32 videoSvrOuterIP; "
     "12 optional uint32 PushOnStageTime; 13 optional uint32 StageUserType; "
     "14 optional uint32 SetSourceFlag; 15 optional uint32 AlreadyTransFlag; "
     "16 optional uint32 VideoStartTime"},
    {"videomgrsvr_protos.VideoSvrSyncVideoHello",
     "1 required uint64 Uin; 2 required uint32 RoomID; 3 required uint32 VideoID; "
     "4 required uint32 VideosvrInnerIP; 5 required uint32 VideosvrOuterIP; "
     "6 required video_play_type LiveType; 7 optional bytes uuid; "
     "8 optional bytes sessionid; 9 optional uint32 video_kind"},
    {"videomgrsvr_protos.SetVideoSwitchByVideoSvrReq",
     "1 required uint64 Uin; 2 required uint32 RootRoomID; "
     "3 required uint32 FatherRoomID; 4 required uint32 RoomID; "
     "5 required uint32 ClientType; 6 required change_videstat_opertype OperType; "
     "7 required video_play_type LiveType; 8 required uint32 Gender; "
     "9 required uint32 LogoTimeStamp; 10 required bytes Nick; 11 optional uint32 GameID; "
     "12 optional uint32 VideoChanel"},
    {"videomgrsvr_protos.SetVideoSwitchByVideoSvrResp",
     "1 required uint32 Result; 2 required uint64 Uin; 3 required uint32 RoomID; "
     "4 required uint32 ClientType; 5 required int32 OperType; 6 required int32 LiveType; "
     "7 optional uint32 VideoChanel; 8 optional bytes ErrMsg; 9 optional uint32 VideoID"},
    {"videomgrsvr_protos.GameCircleVideoNotifyInfo",
     "1 required bytes uuid; 2 required bytes sessionid; 3 required uint32 OperType; "
     "4 repeated VideoResInfo VideoResList; 5 optional uint32 LiveType; "
     "6 optional uint64 uin"},
    {"videomgrsvr_protos.GameCircleSetVideoSwitchReq",
     "1 required bytes uuid; 2 required bytes sessionid; 3 required uint32 OperType; "
     "4 required uint32 LiveType; 5 optional uint64 open_appid; "
     "6 optional uint32 VideoChanel; 7 optional uint32 session_groupid; "
     "8 optional uint64 uin"},
    {"videomgrsvr_protos.GameCircleSetVideoSwitchResp",
     "1 required uint32 Result; 2 required bytes uuid; 3 required bytes sessionid; "
     "4 required int32 OperType; 5 required int32 LiveType; "
     "6 optional uint32 VideoChanel; 7 optional uint32 VideoID; "
     "8 optional uint32 session_groupid; 9 optional bytes ErrMsg"},
    {"videomgrsvr_protos.GameCircleGetVideoInfoReq",
     "1 required bytes uuid; 2 required bytes sessionid; 3 optional uint64 open_appid"},
    {"videomgrsvr_protos.GameCircleViridOdevInfo",
     "1 required uint32 VideoChanel; 2 required uint32 NowTime; "
     "3 repeated VideoResInfo VideoResList; 4 required bytes uuid; 5 optional uint64 uin"},
    {"videomgrsvr_protos.GameCircleVideoBufingInfo",
     "1 required bytes uuid; 2 required uint32 VideoChanel; 3 optional uint64 uin"},
    {"videomgrsvr_protos.GameCircleGetVideoInfoRes",
     "1 required bytes sessionid; 2 repeated GameCircleViridOdevInfo VideoPlayingInfos; "
     "3 repeated GameCircleVideoBufingInfo VideoBufingInfos"},
    {"videomgrsvr_protos.SyncUserWatchVideoStatReq",
     "1 required bytes user_watch_video_info"},
    {"videomgrsvr_protos.SyncUserWatchVideoStatResp",
     "1 required uint32 result"},
    {"videomgrsvr_protos.NotifySubCmdChangeWhiteRoomCacheReq",
     "1 required uint32 cache_index"},
    {"videomgrsvr_protos.VideoInfoClearUp",
     "1 required uint32 video_kind; 2 optional bytes sessionid; 3 optional uint32 RoomID; "
     "4 optional uint32 RoomType; 5 optional uint32 session_groupid; "
     "6 optional uint32 MainRoomID; 7 optional uint32 FatherRoomID; "
     "8 repeated VideoPlayInfo.VideoInfo RemoveVideoInfoList"},
    {"videomgrsvr_protos.PcGameTambrelOpenVideoAuthReq",
     "1 required uint64 uin; 2 required uint32 gameid"},
    {"videomgrsvr_protos.PcGameTambrelOpenVideoAuthRsp",
     "1 required uint64 uin; 2 required uint32 result; 3 required bytes sign_ticket"},
  };
  return layouts;
}

// Every enumeration's values, in declaration order.
const std::map<std::string, std::string>& EnumValues() {
  static const std::map<std::string, std::string> values = {
      {"mibble_recommend_proto.mibble_recommend_cmd", "CMD_MIBBLE_RECOMMEND=1107"},
      {"mibble_recommend_proto.mibble_recommend_subcmd",
       "SUBCMD_GET_GAME_RECOMMEND=1 SUBCMD_GET_MIBBLE_RECOMMEND=2 SUBCMD_GET_MIBBLEGROUP_LIST=3 "
       "SUBCMD_GET_MIBBLEFENZU_LIST=4 SUBCMD_GET_MIBBLEFRIEND_LIST=5"},
      {"share_protos.share_cmd_types", "CMD_SHARE_TV_FRIEND=801"},
      {"share_protos.share_friend_subcmd_types",
       "SUB_CMD_FRIEND_SHARE=1 SUB_CMD_FENWIX_SHARE=2 SUB_CMD_GET_FENWIX_FRIEND_LIST=3 "
       "SUB_CMD_GET_FENWIX_GROUP_LIST=4"},
      {"share_protos.InfoShareAPPID", "TV_FRIEND_SHARE_APPID=1"},
      {"share_protos.ShareType",
       "SHARE_FRIEND_MIBBLE=1 SHARE_MIBBLE_GROUP=2 SHARE_FENWIX_GROUP=3 SHARE_FRIEND_FENWIX=4 "
       "SHARE_FENWIX_PUBLIC_GROUP=5"},
      {"share_protos.LiveStatus", "BEFORE_LIVING=1 ON_LIVING=2 PAUSE_LIVING=3 STOP_LIVING=4"},
      {"videomgrsvr_protos.cmd_types", "CMD_VIDEOPROCESS=512 CMD_VIDEOPROCESS_NEW=13337"},
      {"videomgrsvr_protos.video_procecc_subcmd_types",
       "SUBMCD_PUSH_USER_TO_VIDOE_STAGE=1 SUBMCD_GET_ROOM_VIDEO_INFO=2 "
       "SUBMCD_SET_ROOM_VIDEO_STATE=3 SUBMCD_VIDEOSVR_NOTIFY_VIDEO_ARRIVE=4 "
       "SUBMCD_VIDEOSVR_NOTIFY_REMOVE_VIDEO=5 SUBMCD_NOTIFY_VIDEOSVR_REMOVE_VIDEO=6 "
       "SUBMCD_VIDEOSVR_SYNC_VIDEO_HELLO=7 SUBMCD_SET_ROOM_VIDEO_STATE_BY_VIDEOSVR=8 "
       "SUBMCD_SET_GAME_CIRCLE_VIDEO_STATE=9 SUBMCD_GET_GAME_CIRCLE_VIDEO_INFO=16 "
       "SUBMCD_SYNC_USER_WATCH_VIDEO_STAT=17 SUBMCD_PC_GAME_TAMBREL_OPEN_VIDEO_AUTH=18 "
       "SUBMCD_NOTIYF_SUBMCD_CHANGE_WHITEROOM_CACHE=241 SUBMCD_VIDEO_INFO_CLEAR_UP=242 "
       "SUBMCD_SYNC_SVR_THIRD_STREAM_PLAY_STAT=243"},
      {"videomgrsvr_protos.broadcast_subcmd_types", "SUBCMD_ROOM_VIDEO_STATE_BROADCAST=74"},
      {"videomgrsvr_protos.change_videstat_opertype",
       "CLOSE_VIDEO=0 OPEN_VIDEO=1 PAUSE_VIDEO=2 REPLAY_VIDEO=3 WAIT_VIDEO=4 CONTINUE_VIDEO=5 "
       "WAIT_AND_STOP_VIDEO=6"},
      {"videomgrsvr_protos.video_play_type",
       "PLAY_CAMERA_VIDEO=0 PLAY_GAME_VIDEO=-1 PLAY_HOSTS_VIDEO=-2 PLAY_GAME_LIVING_GAME=-3 "
       "PLAY_GAME_WHITH_TEACHER_LIVING=-4 PLAY_PERSONNAL_GAME_LIVING=4 "
       "PLAY_DUVO_PERSONNAL_GAME_LIVING=5 PLAY_PC_GAME_TAMBREL=6"},
      {"videomgrsvr_protos.OPEN_VIDEO_RESULT", "RESULT_OPEN_SUCCES=0 RESULT_OPEN_FAIL=1"},
      {"videomgrsvr_protos.DEFINITION_TYPE", "TYPE_UNKNOWN=0 TYPE_LOW=1 TYPE_MID=2 TYPE_HIGH=3"},
      {"videomgrsvr_protos.VideoPlayInfo.video_buffing_flag",
       "VIDEO_IS_BUFFING=1 VIDEO_IS_PLAYING=2"},
  };
  return values;
}

std::string FieldLayout(const Descriptor* d) {
  const std::string prefix = d->file()->package() + ".";
  auto relative = [&](const std::string& full) { return full.substr(prefix.size()); };
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    std::string type = f->message_type() ? relative(f->message_type()->full_name())
                       : f->enum_type()  ? relative(f->enum_type()->full_name())
                                         : f->type_name();
    const char* label = f->is_required() ? "required" : f->is_repeated() ? "repeated" : "optional";
    if (i) out += "; ";
    out += std::to_string(f->number()) + " " + label + " " + type + " " + f->name();
  }
  return out;
}

const FileDescriptor* FindFile(const char* name) {
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

TEST(VideoSchemaRegistration, EveryFileTypeAndEnumerationIsFoundByFullName) {
  for (const SchemaFile& s : Files()) {
    SCOPED_TRACE(s.file);
    const FileDescriptor* file = FindFile(s.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), s.package);
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
    EXPECT_EQ(file->dependency_count(), 0);
    EXPECT_EQ(file->message_type_count(), s.top_level_messages);
    EXPECT_EQ(file->enum_type_count(), s.top_level_enums);
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);

    for (const std::string& name : s.messages) {
      const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(name);
      ASSERT_NE(d, nullptr) << name;
      EXPECT_EQ(d->file(), file) << name;
      EXPECT_NE(vornic_test::NewMessage(name), nullptr) << name << " has no generated class";
    }
    for (const std::string& name : s.enums) {
      const auto* e = DescriptorPool::generated_pool()->FindEnumTypeByName(name);
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e->file(), file) << name;
    }
    // Nothing beyond the listed types, and declaration order as listed.
    EXPECT_EQ(vornic_test::MessageNames(file), s.messages);
    EXPECT_EQ(vornic_test::EnumNames(file), s.enums);
  }
}

TEST(VideoSchemaRegistration, OnlyTheJavaNamingOptionsAreSet) {
  for (const SchemaFile& s : Files()) {
    SCOPED_TRACE(s.file);
    const FileDescriptor* file = FindFile(s.file);
    ASSERT_NE(file, nullptr);
    google::protobuf::FileOptions options = file->options();
    EXPECT_EQ(options.has_java_package(), s.java_package != nullptr);
    EXPECT_EQ(options.has_java_outer_classname(), s.java_outer_classname != nullptr);
    if (s.java_package) {
      EXPECT_EQ(options.java_package(), s.java_package);
    }
    if (s.java_outer_classname) {
      EXPECT_EQ(options.java_outer_classname(), s.java_outer_classname);
    }
    options.clear_java_package();
    options.clear_java_outer_classname();
    EXPECT_EQ(options.ByteSizeLong(), 0u) << options.ShortDebugString();
  }
}

TEST(VideoSchemaRegistration, VideoManagerTopLevelMessagesKeepDeclarationPositions) {
  // The generated code and peers address these types by position.
  const FileDescriptor* file = FindFile("videomgrsvr.proto");
  ASSERT_NE(file, nullptr);
  const char* const expected[] = {
      "PushOnVideoReq", "PushOnVideoRes", "GetRoomVideoInfoReq", "VideoResInfo",
      "ViridOdevInfo", "VideoStageInfo", "VideoBufingInfo", "GetRoomVideoInfoRes",
      "VideoProcessProto", "SyncVideoPlayStat2RoomReq", "SetVideoSwitchReq",
      "SetVideoSwitchResp", "RoomVideoStateBroadcast", "NotifyVideoArriveByVideoSvrReq",
      "NotifyVideoArriveByVideoSvrResp", "NotifyRemoveVideoByVideoSvrReq",
      "NotifyRemoveVideoByVideoSvrResp", "NotifyVideoSvrRemoveVideoReq",
      "NotifyVideoSvrRemoveVideoResp", "VideoPlayInfo", "VideoSvrSyncVideoHello",
      "SetVideoSwitchByVideoSvrReq", "SetVideoSwitchByVideoSvrResp",
      "GameCircleVideoNotifyInfo", "GameCircleSetVideoSwitchReq",
      "GameCircleSetVideoSwitchResp", "GameCircleGetVideoInfoReq", "GameCircleViridOdevInfo",
      "GameCircleVideoBufingInfo", "GameCircleGetVideoInfoRes", "SyncUserWatchVideoStatReq",
      "SyncUserWatchVideoStatResp", "NotifySubCmdChangeWhiteRoomCacheReq", "VideoInfoClearUp",
      "PcGameTambrelOpenVideoAuthReq", "PcGameTambrelOpenVideoAuthRsp"};
  ASSERT_EQ(file->message_type_count(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < file->message_type_count(); ++i)
    EXPECT_EQ(file->message_type(i)->name(), expected[i]) << "position " << i;

  const Descriptor* play = file->FindMessageTypeByName("VideoPlayInfo");
  ASSERT_NE(play, nullptr);
  ASSERT_EQ(play->nested_type_count(), 1);
  EXPECT_EQ(play->nested_type(0)->name(), "VideoInfo");
  ASSERT_EQ(play->enum_type_count(), 1);
  EXPECT_EQ(play->enum_type(0)->name(), "video_buffing_flag");
}

TEST(VideoSchemaLayout, EveryFieldHasItsNumberLabelTypeAndName) {
  size_t checked = 0;
  for (const SchemaFile& s : Files()) {
    for (const std::string& name : s.messages) {
      SCOPED_TRACE(name);
      const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(name);
      ASSERT_NE(d, nullptr);
      auto it = FieldLayouts().find(name);
      ASSERT_NE(it, FieldLayouts().end());
      EXPECT_EQ(FieldLayout(d), it->second);
      EXPECT_EQ(d->options().ByteSizeLong(), 0u);
      for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        EXPECT_FALSE(f->has_default_value()) << f->name();
        EXPECT_EQ(f->options().ByteSizeLong(), 0u) << f->name();
      }
      ++checked;
    }
  }
  // A layout written for a type that does not exist would go unnoticed.
  EXPECT_EQ(checked, FieldLayouts().size());
}

TEST(VideoSchemaLayout, EveryEnumerationDeclaresItsValuesInOrder) {
  size_t checked = 0;
  for (const SchemaFile& s : Files()) {
    for (const std::string& name : s.enums) {
      SCOPED_TRACE(name);
      const auto* e = DescriptorPool::generated_pool()->FindEnumTypeByName(name);
      ASSERT_NE(e, nullptr);
      auto it = EnumValues().find(name);
      ASSERT_NE(it, EnumValues().end());
      std::string values;
      for (int i = 0; i < e->value_count(); ++i) {
        if (i) values += " ";
        values += e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
      }
      EXPECT_EQ(values, it->second);
      EXPECT_EQ(e->options().ByteSizeLong(), 0u);
      ++checked;
    }
  }
  EXPECT_EQ(checked, EnumValues().size());
}

TEST(VideoSchemaRoundTrip, EveryMessageWithEveryFieldSetSurvivesSerialiseAndParse) {
  for (const SchemaFile& s : Files()) {
    for (const std::string& name : s.messages) {
      SCOPED_TRACE(name);
      auto original = vornic_test::NewMessage(name);
      auto parsed = vornic_test::NewMessage(name);
      ASSERT_TRUE(original && parsed);
      vornic_test::FillAllFields(original.get(), 7);
      ASSERT_TRUE(original->IsInitialized()) << original->InitializationErrorString();

      std::string bytes;
      ASSERT_TRUE(original->SerializeToString(&bytes));
      EXPECT_EQ(bytes.size(), original->ByteSizeLong());
      ASSERT_TRUE(parsed->ParseFromString(bytes));
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*original, *parsed))
          << original->ShortDebugString() << "\n" << parsed->ShortDebugString();
      EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);
      EXPECT_EQ(parsed->SerializeAsString(), bytes);
    }
  }
}

}  // namespace
