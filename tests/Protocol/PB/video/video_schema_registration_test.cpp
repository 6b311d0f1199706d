// Registration, layout and round trip of the recommendation, sharing and
// video manager schemas. The expected names and field layouts below are
// written out by hand from the service definitions, never read back from the pool,
// so a renamed, renumbered, retyped or reordered declaration fails here.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "support/schema_file_suite.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using vornic_test::ExpectedFile;
using vornic_test::SchemaFile;

// Messages with nested ones right after their parent; enumerations
// top-level first, then nested.
const std::vector<ExpectedFile>& Files() {
  // The vector is built on the first call and kept for the life of the program, so the reference
  // stays valid whenever the parameter generator asks for it, whatever the order of static
  // initialization. Each entry gives the file name, its package, two more strings (empty for
  // mibble_recommend.proto), a list that is empty in all three entries, then messages and
  // enumerations. A field is written as number, name, label (req, opt or rep) and type. Message
  // and enum types use full names, e.g. videomgrsvr_protos.VideoPlayInfo.video_buffing_flag. An
  // enumeration lists NAME=number in its listed order, which need not be numeric: video_play_type
  // goes 0, -1 to -4, then 4, 5, 6.
  static const std::vector<ExpectedFile> files = {
    {"mibble_recommend.proto", "mibble_recommend_proto", "", "", {},
     {
        {"mibble_recommend_proto.UserInfo",
         "1 uin opt uint64, 2 mibble_nick opt bytes, 3 game_name opt bytes, 4 uid opt bytes"},
        {"mibble_recommend_proto.GetGameRecommendReq",
         "1 uin req uint64, 2 korvo_key req bytes, 3 area_id opt uint32, 4 idx opt uint32, 5 num "
         "opt uint32"},
        {"mibble_recommend_proto.GetGameRecommendRsp",
         "1 result req uint32, 2 uin opt uint64, 3 area_id opt uint32, 4 user_list rep "
         "mibble_recommend_proto.UserInfo, 5 next_idx opt uint32"},
        {"mibble_recommend_proto.GetMibbleRecommendReq",
         "1 uin req uint64, 2 korvo_key req bytes, 3 area_id opt uint32, 4 idx opt uint32, 5 num "
         "opt uint32"},
        {"mibble_recommend_proto.GetMibbleRecommendRsp",
         "1 result req uint32, 2 uin opt uint64, 3 area_id opt uint32, 4 user_list rep "
         "mibble_recommend_proto.UserInfo, 5 next_idx opt uint32"},
        {"mibble_recommend_proto.MibbleGroupInfo",
         "1 group_code opt uint32, 2 group_uin opt uint32, 3 group_name opt bytes"},
        {"mibble_recommend_proto.GetMibbleGroupListReq",
         "1 uin req uint64, 2 login_type req uint32, 3 login_appid req uint32, 4 login_sig req "
         "bytes, 5 idx opt uint32, 6 num opt uint32"},
        {"mibble_recommend_proto.GetMibbleGroupListRsp",
         "1 result req uint32, 2 uin opt uint64, 3 total_num opt uint32, 4 group_list rep "
         "mibble_recommend_proto.MibbleGroupInfo"},
        {"mibble_recommend_proto.MibbleFenzuInfo",
         "1 fenzu_id opt uint32, 2 fenzu_name opt bytes"},
        {"mibble_recommend_proto.GetMibbleFenzuListReq",
         "1 uin req uint64, 2 login_type req uint32, 3 login_appid req uint32, 4 login_sig req "
         "bytes"},
        {"mibble_recommend_proto.GetMibbleFenzuListRsp",
         "1 result req uint32, 2 uin opt uint64, 3 fenzu_list rep "
         "mibble_recommend_proto.MibbleFenzuInfo"},
        {"mibble_recommend_proto.MibbleFriendInfo",
         "1 friend_uin opt uint32, 2 friend_name opt bytes, 3 fenzu_id opt uint32"},
        {"mibble_recommend_proto.GetMibbleFriendListReq",
         "1 uin req uint64, 2 login_type req uint32, 3 login_appid req uint32, 4 login_sig req "
         "bytes, 5 idx opt uint32, 6 num opt uint32"},
        {"mibble_recommend_proto.GetMibbleFriendListRsp",
         "1 result req uint32, 2 uin opt uint64, 3 total_num opt uint32, 4 friend_list rep "
         "mibble_recommend_proto.MibbleFriendInfo"},
     },
     {
        {"mibble_recommend_proto.mibble_recommend_cmd",
         "CMD_MIBBLE_RECOMMEND=1107"},
        {"mibble_recommend_proto.mibble_recommend_subcmd",
         "SUBCMD_GET_GAME_RECOMMEND=1 SUBCMD_GET_MIBBLE_RECOMMEND=2 SUBCMD_GET_MIBBLEGROUP_LIST=3 "
         "SUBCMD_GET_MIBBLEFENZU_LIST=4 SUBCMD_GET_MIBBLEFRIEND_LIST=5"},
     }},
    {"share.proto", "share_protos", "com.harbane.brisp.protocol.pb", "ShareProtocol", {},
     {
        {"share_protos.GetFriendInfoShareReq",
         "1 uin req uint64, 2 friend_uin rep uint64, 3 groupid rep uint32, 4 appid req uint32, 5 "
         "roomid req uint32, 6 game_id req uint32, 7 user_hero_name opt bytes, 8 login_st opt "
         "bytes, 9 skey opt bytes, 10 livestatus opt uint32"},
        {"share_protos.GetFriendInfoShareRsp",
         "1 result req uint32, 2 error_msg opt bytes"},
        {"share_protos.FenwixGroupShareReq",
         "1 uin req uint64, 2 groupid rep bytes, 3 friend_uin_list rep uint64, 4 appid req uint32, "
         "5 game_id req uint32, 6 roomid req uint32, 7 user_hero_name opt bytes, 8 login_st opt "
         "bytes, 9 livestatus opt uint32"},
        {"share_protos.FenwixGroupShareRsp",
         "1 result req uint32, 2 error_msg opt bytes"},
        {"share_protos.FenwixFriendInfo",
         "1 uin req uint64, 2 user_name req bytes"},
        {"share_protos.FenwixGroupInfo",
         "1 groupid req bytes, 2 group_name req bytes"},
        {"share_protos.FenwixFriendIDListReq",
         "1 uin req uint64, 2 startpos req uint32, 3 limitnum opt uint32"},
        {"share_protos.FenwixFriendIDListRsp",
         "1 result req uint32, 2 friend_uin_list rep share_protos.FenwixFriendInfo, 3 totalnum opt "
         "uint32, 4 error_msg opt bytes"},
        {"share_protos.FenwixGroupIDListReq",
         "1 uin req uint64, 2 startpos req uint32, 3 limitnum opt uint32"},
        {"share_protos.FenwixGroupIDListRsp",
         "1 result req uint32, 2 group_id_list rep share_protos.FenwixGroupInfo, 3 totalnum opt "
         "uint32, 4 error_msg opt bytes"},
     },
     {
        {"share_protos.share_cmd_types",
         "CMD_SHARE_TV_FRIEND=801"},
        {"share_protos.share_friend_subcmd_types",
         "SUB_CMD_FRIEND_SHARE=1 SUB_CMD_FENWIX_SHARE=2 SUB_CMD_GET_FENWIX_FRIEND_LIST=3 "
         "SUB_CMD_GET_FENWIX_GROUP_LIST=4"},
        {"share_protos.InfoShareAPPID",
         "TV_FRIEND_SHARE_APPID=1"},
        {"share_protos.ShareType",
         "SHARE_FRIEND_MIBBLE=1 SHARE_MIBBLE_GROUP=2 SHARE_FENWIX_GROUP=3 SHARE_FRIEND_FENWIX=4 "
         "SHARE_FENWIX_PUBLIC_GROUP=5"},
        {"share_protos.LiveStatus",
         "BEFORE_LIVING=1 ON_LIVING=2 PAUSE_LIVING=3 STOP_LIVING=4"},
     }},
    {"videomgrsvr.proto", "videomgrsvr_protos", "com.harbane.brisp.base.protocol", "VideoStateProtos", {},
     {
        {"videomgrsvr_protos.PushOnVideoReq",
         "1 OperType req uint32, 2 SrcUin req uint32, 3 SrcUserType req uint32, 4 RoomID req "
         "uint32, 5 RoomType req uint32, 6 DstUin req uint32, 7 Sig req bytes, 8 RoomSvrIP opt "
         "uint32, 9 VideoChanel opt uint32, 10 LiveType opt uint32, 11 MainRoomID opt uint32, 12 "
         "FatherRoomID opt uint32"},
        {"videomgrsvr_protos.PushOnVideoRes",
         "1 Result req uint32, 2 OperType req uint32, 3 SrcUin req uint32, 4 DstUin req uint32, 5 "
         "VideoChanel opt uint32"},
        {"videomgrsvr_protos.GetRoomVideoInfoReq",
         "1 Uin req uint32, 2 RoomID req uint32, 3 Sig req bytes, 4 RootRoomID opt uint32, 5 "
         "DstRoomID opt uint32"},
        {"videomgrsvr_protos.VideoResInfo",
         "1 VideoID req uint32, 2 Width req uint32, 3 Height req uint32, 4 Bitrate req uint32, 5 "
         "definition opt uint32, 6 OriginalFlag opt uint32"},
        {"videomgrsvr_protos.ViridOdevInfo",
         "1 VideoChanel req uint32, 2 Gender req uint32, 3 LogoTimeStamp req uint32, 4 Nick req "
         "bytes, 5 NowTime req uint32, 6 GameID req uint32, 7 VideoResList rep "
         "videomgrsvr_protos.VideoResInfo, 8 Uin req uint32, 9 UserType opt uint32, 10 FlashUrl "
         "opt bytes, 11 DefaultVideoID opt uint32, 12 video_use_p2p_flag opt uint32"},
        {"videomgrsvr_protos.VideoStageInfo",
         "1 VideoChanel req uint32, 2 StageUin req uint32"},
        {"videomgrsvr_protos.VideoBufingInfo",
         "1 Uin req uint32, 2 VideoChanel req uint32"},
        {"videomgrsvr_protos.GetRoomVideoInfoRes",
         "1 WhiteRoomFlag req uint32, 2 VideoPlayingInfos rep videomgrsvr_protos.ViridOdevInfo, 3 "
         "StageReadyInfos rep videomgrsvr_protos.VideoStageInfo, 4 VideoBufingInfos rep "
         "videomgrsvr_protos.VideoBufingInfo"},
        {"videomgrsvr_protos.VideoProcessProto",
         "1 SubCmd req uint32, 2 MsgPushOnVideoReq opt videomgrsvr_protos.PushOnVideoReq, 3 "
         "MsgPushOnVideoRes opt videomgrsvr_protos.PushOnVideoRes, 4 MsgGetRoomVideoInfoReq opt "
         "videomgrsvr_protos.GetRoomVideoInfoReq, 5 MsgGetRoomVideoInfoRes opt "
         "videomgrsvr_protos.GetRoomVideoInfoRes, 6 MsgSetVideoSwitchReq opt "
         "videomgrsvr_protos.SetVideoSwitchReq, 7 MsgSetVideoSwitchResp opt "
         "videomgrsvr_protos.SetVideoSwitchResp, 8 MsgNotifyVideoArriveByVideoSvrReq opt "
         "videomgrsvr_protos.NotifyVideoArriveByVideoSvrReq, 9 MsgNotifyVideoArriveByVideoSvrResp "
         "opt videomgrsvr_protos.NotifyVideoArriveByVideoSvrResp, 10 "
         "MsgNotifyRemoveVideoByVideoSvrReq opt videomgrsvr_protos.NotifyRemoveVideoByVideoSvrReq, "
         "11 MsgNotifyRemoveVideoByVideoSvrResp opt "
         "videomgrsvr_protos.NotifyRemoveVideoByVideoSvrResp, 12 MsgNotifyVideoSvrRemoveVideoReq "
         "opt videomgrsvr_protos.NotifyVideoSvrRemoveVideoReq, 13 MsgNotifyVideoSvrRemoveVideoResp "
         "opt videomgrsvr_protos.NotifyVideoSvrRemoveVideoResp"},
        {"videomgrsvr_protos.SyncVideoPlayStat2RoomReq",
         "1 Uin req uint32, 2 RoomID req uint32, 3 RoomType req uint32, 4 PlayState req uint32"},
        {"videomgrsvr_protos.SetVideoSwitchReq",
         "1 Uin req uint64, 2 RootRoomID req uint32, 3 FatherRoomID req uint32, 4 RoomID req "
         "uint32, 5 ClientType req uint32, 6 OperType req uint32, 7 LiveType req uint32, 8 Gender "
         "req uint32, 9 LogoTimeStamp req uint32, 10 Nick req bytes, 11 GameID opt uint32, 12 "
         "VideoChanel opt uint32, 13 VideoID opt uint32"},
        {"videomgrsvr_protos.SetVideoSwitchResp",
         "1 Result req uint32, 2 Uin req uint64, 3 RoomID req uint32, 4 ClientType req uint32, 5 "
         "OperType req int32, 6 LiveType req int32, 7 VideoChanel opt uint32, 8 VideoID opt "
         "uint32, 9 ErrMsg opt bytes"},
        {"videomgrsvr_protos.RoomVideoStateBroadcast",
         "1 Uin req uint32, 2 RoomID req uint32, 3 UserType req int32, 4 OperType req int32, 5 "
         "LiveType req int32, 6 PlayingInfos opt videomgrsvr_protos.ViridOdevInfo, 7 VideoChanel "
         "opt uint32"},
        {"videomgrsvr_protos.NotifyVideoArriveByVideoSvrReq",
         "1 Uin req uint64, 2 RoomID req uint32, 3 VideoID req uint32, 4 VideosvrInnerIP req "
         "uint32, 5 VideosvrOuterIP req uint32, 6 VideoRate opt uint32, 7 sessionid opt bytes, 8 "
         "uuid opt bytes, 9 video_kind opt uint32, 10 will_trans_flag opt uint32"},
        {"videomgrsvr_protos.NotifyVideoArriveByVideoSvrResp",
         "1 Result req uint32, 2 Uin req uint64, 3 RoomID req uint32, 4 VideoID req uint32, 5 "
         "sessionid opt bytes, 6 uuid opt bytes, 7 video_kind opt uint32"},
        {"videomgrsvr_protos.NotifyRemoveVideoByVideoSvrReq",
         "1 Uin req uint64, 2 RoomID req uint32, 3 VideoID req uint32, 4 VideosvrInnerIP req "
         "uint32, 5 VideosvrOuterIP req uint32, 6 sessionid opt bytes, 7 uuid opt bytes, 8 "
         "video_kind opt uint32"},
        {"videomgrsvr_protos.NotifyRemoveVideoByVideoSvrResp",
         "1 Result req uint32, 2 Uin req uint64, 3 RoomID req uint32, 4 VideoID req uint32, 5 "
         "sessionid opt bytes, 6 uuid opt bytes, 7 video_kind opt uint32"},
        {"videomgrsvr_protos.NotifyVideoSvrRemoveVideoReq",
         "1 Uin req uint64, 2 RoomID req uint32, 3 VideoID req uint32, 4 uuid opt bytes, 5 "
         "sessionid opt bytes, 6 video_kind opt uint32"},
        {"videomgrsvr_protos.NotifyVideoSvrRemoveVideoResp",
         "1 Result req uint32, 2 Uin req uint64, 3 RoomID req uint32, 4 VideoID req uint32, 5 uuid "
         "opt bytes, 6 sessionid opt bytes, 7 video_kind opt uint32"},
        {"videomgrsvr_protos.VideoPlayInfo",
         "1 video_kind req uint32, 2 sessionid opt bytes, 3 RoomID opt uint32, 4 RoomType opt "
         "uint32, 5 VideoInfoList rep videomgrsvr_protos.VideoPlayInfo.VideoInfo, 6 "
         "session_groupid opt uint32, 7 MainRoomID opt uint32, 8 FatherRoomID opt uint32"},
        {"videomgrsvr_protos.VideoPlayInfo.VideoInfo",
         "1 VideoChanel req uint32, 2 StageUin opt uint64, 3 PushUin opt uint64, 4 LiveType opt "
         "uint32, 5 LivingInfo opt videomgrsvr_protos.ViridOdevInfo, 6 BuffingFlag opt "
         "videomgrsvr_protos.VideoPlayInfo.video_buffing_flag, 7 UpdateTime opt uint32, 8 uuid opt "
         "bytes, 9 GameCircleLivingInfo opt videomgrsvr_protos.GameCircleViridOdevInfo, 10 "
         "videoSvrInnerIP opt uint32, 11 videoSvrOuterIP opt uint32, 12 PushOnStageTime opt "
         "uint32, 13 StageUserType opt uint32, 14 SetSourceFlag opt uint32, 15 AlreadyTransFlag "
         "opt uint32, 16 VideoStartTime opt uint32"},
        {"videomgrsvr_protos.VideoSvrSyncVideoHello",
         "1 Uin req uint64, 2 RoomID req uint32, 3 VideoID req uint32, 4 VideosvrInnerIP req "
         "uint32, 5 VideosvrOuterIP req uint32, 6 LiveType req videomgrsvr_protos.video_play_type, "
         "7 uuid opt bytes, 8 sessionid opt bytes, 9 video_kind opt uint32"},
        {"videomgrsvr_protos.SetVideoSwitchByVideoSvrReq",
         "1 Uin req uint64, 2 RootRoomID req uint32, 3 FatherRoomID req uint32, 4 RoomID req "
         "uint32, 5 ClientType req uint32, 6 OperType req "
         "videomgrsvr_protos.change_videstat_opertype, 7 LiveType req "
         "videomgrsvr_protos.video_play_type, 8 Gender req uint32, 9 LogoTimeStamp req uint32, 10 "
         "Nick req bytes, 11 GameID opt uint32, 12 VideoChanel opt uint32"},
        {"videomgrsvr_protos.SetVideoSwitchByVideoSvrResp",
         "1 Result req uint32, 2 Uin req uint64, 3 RoomID req uint32, 4 ClientType req uint32, 5 "
         "OperType req int32, 6 LiveType req int32, 7 VideoChanel opt uint32, 8 ErrMsg opt bytes, "
         "9 VideoID opt uint32"},
        {"videomgrsvr_protos.GameCircleVideoNotifyInfo",
         "1 uuid req bytes, 2 sessionid req bytes, 3 OperType req uint32, 4 VideoResList rep "
         "videomgrsvr_protos.VideoResInfo, 5 LiveType opt uint32, 6 uin opt uint64"},
        {"videomgrsvr_protos.GameCircleSetVideoSwitchReq",
         "1 uuid req bytes, 2 sessionid req bytes, 3 OperType req uint32, 4 LiveType req uint32, 5 "
         "open_appid opt uint64, 6 VideoChanel opt uint32, 7 session_groupid opt uint32, 8 uin opt "
         "uint64"},
        {"videomgrsvr_protos.GameCircleSetVideoSwitchResp",
         "1 Result req uint32, 2 uuid req bytes, 3 sessionid req bytes, 4 OperType req int32, 5 "
         "LiveType req int32, 6 VideoChanel opt uint32, 7 VideoID opt uint32, 8 session_groupid "
         "opt uint32, 9 ErrMsg opt bytes"},
        {"videomgrsvr_protos.GameCircleGetVideoInfoReq",
         "1 uuid req bytes, 2 sessionid req bytes, 3 open_appid opt uint64"},
        {"videomgrsvr_protos.GameCircleViridOdevInfo",
         "1 VideoChanel req uint32, 2 NowTime req uint32, 3 VideoResList rep "
         "videomgrsvr_protos.VideoResInfo, 4 uuid req bytes, 5 uin opt uint64"},
        {"videomgrsvr_protos.GameCircleVideoBufingInfo",
         "1 uuid req bytes, 2 VideoChanel req uint32, 3 uin opt uint64"},
        {"videomgrsvr_protos.GameCircleGetVideoInfoRes",
         "1 sessionid req bytes, 2 VideoPlayingInfos rep "
         "videomgrsvr_protos.GameCircleViridOdevInfo, 3 VideoBufingInfos rep "
         "videomgrsvr_protos.GameCircleVideoBufingInfo"},
        {"videomgrsvr_protos.SyncUserWatchVideoStatReq",
         "1 user_watch_video_info req bytes"},
        {"videomgrsvr_protos.SyncUserWatchVideoStatResp",
         "1 result req uint32"},
        {"videomgrsvr_protos.NotifySubCmdChangeWhiteRoomCacheReq",
         "1 cache_index req uint32"},
        {"videomgrsvr_protos.VideoInfoClearUp",
         "1 video_kind req uint32, 2 sessionid opt bytes, 3 RoomID opt uint32, 4 RoomType opt "
         "uint32, 5 session_groupid opt uint32, 6 MainRoomID opt uint32, 7 FatherRoomID opt "
         "uint32, 8 RemoveVideoInfoList rep videomgrsvr_protos.VideoPlayInfo.VideoInfo"},
        {"videomgrsvr_protos.PcGameTambrelOpenVideoAuthReq",
         "1 uin req uint64, 2 gameid req uint32"},
        {"videomgrsvr_protos.PcGameTambrelOpenVideoAuthRsp",
         "1 uin req uint64, 2 result req uint32, 3 sign_ticket req bytes"},
     },
     {
        {"videomgrsvr_protos.cmd_types",
         "CMD_VIDEOPROCESS=512 CMD_VIDEOPROCESS_NEW=13337"},
        {"videomgrsvr_protos.video_procecc_subcmd_types",
         "SUBMCD_PUSH_USER_TO_VIDOE_STAGE=1 SUBMCD_GET_ROOM_VIDEO_INFO=2 "
         "SUBMCD_SET_ROOM_VIDEO_STATE=3 SUBMCD_VIDEOSVR_NOTIFY_VIDEO_ARRIVE=4 "
         "SUBMCD_VIDEOSVR_NOTIFY_REMOVE_VIDEO=5 SUBMCD_NOTIFY_VIDEOSVR_REMOVE_VIDEO=6 "
         "SUBMCD_VIDEOSVR_SYNC_VIDEO_HELLO=7 SUBMCD_SET_ROOM_VIDEO_STATE_BY_VIDEOSVR=8 "
         "SUBMCD_SET_GAME_CIRCLE_VIDEO_STATE=9 SUBMCD_GET_GAME_CIRCLE_VIDEO_INFO=16 "
         "SUBMCD_SYNC_USER_WATCH_VIDEO_STAT=17 SUBMCD_PC_GAME_TAMBREL_OPEN_VIDEO_AUTH=18 "
         "SUBMCD_NOTIYF_SUBMCD_CHANGE_WHITEROOM_CACHE=241 SUBMCD_VIDEO_INFO_CLEAR_UP=242 "
         "SUBMCD_SYNC_SVR_THIRD_STREAM_PLAY_STAT=243"},
        {"videomgrsvr_protos.broadcast_subcmd_types",
         "SUBCMD_ROOM_VIDEO_STATE_BROADCAST=74"},
        {"videomgrsvr_protos.change_videstat_opertype",
         "CLOSE_VIDEO=0 OPEN_VIDEO=1 PAUSE_VIDEO=2 REPLAY_VIDEO=3 WAIT_VIDEO=4 CONTINUE_VIDEO=5 "
         "WAIT_AND_STOP_VIDEO=6"},
        {"videomgrsvr_protos.video_play_type",
         "PLAY_CAMERA_VIDEO=0 PLAY_GAME_VIDEO=-1 PLAY_HOSTS_VIDEO=-2 PLAY_GAME_LIVING_GAME=-3 "
         "PLAY_GAME_WHITH_TEACHER_LIVING=-4 PLAY_PERSONNAL_GAME_LIVING=4 "
         "PLAY_DUVO_PERSONNAL_GAME_LIVING=5 PLAY_PC_GAME_TAMBREL=6"},
        {"videomgrsvr_protos.OPEN_VIDEO_RESULT",
         "RESULT_OPEN_SUCCES=0 RESULT_OPEN_FAIL=1"},
        {"videomgrsvr_protos.DEFINITION_TYPE",
         "TYPE_UNKNOWN=0 TYPE_LOW=1 TYPE_MID=2 TYPE_HIGH=3"},
        {"videomgrsvr_protos.VideoPlayInfo.video_buffing_flag",
         "VIDEO_IS_BUFFING=1 VIDEO_IS_PLAYING=2"},
     }},
  };
  // The vector is returned by reference and is const, so the generator and every other caller read
  // the same unchanging object.
  return files;
}

// Runs each parameterized test of the SchemaFile fixture once per entry of Files(), which means
// three schema files. SchemaFileName names each instance instead of gtest's default numeric index.
INSTANTIATE_TEST_SUITE_P(Files, SchemaFile, ::testing::ValuesIn(Files()), vornic_test::SchemaFileName);

// Checks position as well as presence: the 36 top-level messages must sit at fixed indexes, and
// VideoPlayInfo must hold one nested message and one nested enumeration. The nested
// VideoPlayInfo.VideoInfo is not counted by message_type_count, which covers top-level types only.
TEST(VideoSchemaRegistration, VideoManagerTopLevelMessagesKeepDeclarationPositions) {
  // The generated code and peers address these types by position.
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName("videomgrsvr.proto");
  // FindFileByName returns null when no generated code for videomgrsvr.proto is linked into this
  // binary. The assertion stops the test there, so the calls below never dereference null.
  ASSERT_NE(file, nullptr);
  // These are the top-level names in declaration order: the same sequence as the videomgrsvr entry
  // of Files(), minus the nested VideoPlayInfo.VideoInfo. Moving a declaration changes its index
  // even when no field number changes.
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
  // Comparing the counts first keeps expected[i] in bounds in the loop below: an extra top-level
  // message fails here instead of reading past the array. std::size yields a size_t, so it is cast
  // to int to match message_type_count.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(std::size(expected)));
  // Each mismatch is reported on its own with its index. One inserted or removed type therefore
  // shows up as a run of shifted names from that position onward.
  for (int i = 0; i < file->message_type_count(); ++i)
    EXPECT_EQ(file->message_type(i)->name(), expected[i]) << "position " << i;

  // FindMessageTypeByName takes the name without the videomgrsvr_protos prefix and finds only
  // top-level messages of this file.
  const Descriptor* play = file->FindMessageTypeByName("VideoPlayInfo");
  ASSERT_NE(play, nullptr);
  // The asserted count of one keeps nested_type(0) valid and rules out any second nested message.
  ASSERT_EQ(play->nested_type_count(), 1);
  EXPECT_EQ(play->nested_type(0)->name(), "VideoInfo");
  // Likewise, exactly one nested enumeration is allowed. Its full name,
  // videomgrsvr_protos.VideoPlayInfo.video_buffing_flag, is the type of VideoInfo's BuffingFlag
  // field.
  ASSERT_EQ(play->enum_type_count(), 1);
  EXPECT_EQ(play->enum_type(0)->name(), "video_buffing_flag");
}

}  // namespace
