// Wire form, defaults, enumerations and required fields of the video manager
// schema.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/hex.h"
#include "support/proto_reflect.h"
#include "videomgrsvr.pb.h"
#include "support/required_fields.h"

namespace {

using namespace videomgrsvr_protos;
using google::protobuf::Message;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using vornic_test::ExpectMissingFields;
using vornic_test::Unhex;
using vornic_test::Hex;

// The ten-byte varint of a negative 32-bit number: its 64-bit sign extension.
const char kMinusOne[] = "ff ff ff ff ff ff ff ff ff 01";

// Reads the unknown-field set through reflection. The reference belongs to m and is only
// meaningful while m lives unchanged.
const UnknownFieldSet& Unknown(const Message& m) { return m.GetReflection()->GetUnknownFields(m); }

// Sets the four required fields of VideoResInfo to first through first+3. For example, first 5
// gives VideoID 5, Width 6, Height 7 and Bitrate 8, encoded as 08 05 10 06 18 07 20 08. definition
// and OriginalFlag stay unset and write nothing.
void FillResInfo(VideoResInfo* r, uint32_t first) {
  r->set_videoid(first);
  r->set_width(first + 1);
  r->set_height(first + 2);
  r->set_bitrate(first + 3);
}

// Sets all seven required scalar fields of ViridOdevInfo (Uin, field 8, gets 9) and leaves
// VideoResList empty. The result is initialized on its own, so tests can add list entries or clear
// one field to get one specific missing name.
void FillViridOdevInfo(ViridOdevInfo* v) {
  v->set_videochanel(1);
  v->set_gender(2);
  v->set_logotimestamp(3);
  v->set_nick("n");
  v->set_nowtime(5);
  v->set_gameid(6);
  v->set_uin(9);
}

TEST(VideoManagerWire, SmallMessagesEncodeToTheirExactBytes) {
  VideoStageInfo stage;
  stage.set_videochanel(1);
  stage.set_stageuin(10001);
  // 10001 is 0x2711. Its low seven bits, 0x11, plus the continuation bit give 91; then 10001 >> 7
  // = 78 = 4e.
  EXPECT_EQ(Hex(stage.SerializeAsString()), "08 01 10 91 4e");

  VideoProcessProto envelope;
  envelope.set_subcmd(SUBMCD_GET_ROOM_VIDEO_INFO);
  GetRoomVideoInfoReq* info = envelope.mutable_msggetroomvideoinforeq();
  info->set_uin(1);
  info->set_roomid(2);
  info->set_sig("ab");
  // MsgGetRoomVideoInfoReq is field 4, length-delimited, so its key is 4*8+2 = 22. It is followed
  // by length 08 and eight bytes: uin 1, roomid 2 and Sig "ab" as 1a 02 61 62.
  EXPECT_EQ(Hex(envelope.SerializeAsString()), "08 02 22 08 08 01 10 02 1a 02 61 62");

  PcGameTambrelOpenVideoAuthReq auth;
  auth.set_uin(1);
  auth.set_gameid(2);
  EXPECT_EQ(Hex(auth.SerializeAsString()), "08 01 10 02");

  // Present fields are written even when zero or empty.
  GameCircleVideoNotifyInfo notify;
  notify.set_uuid("");
  notify.set_sessionid("");
  notify.set_opertype(0);
  EXPECT_TRUE(notify.IsInitialized());
  EXPECT_EQ(Hex(notify.SerializeAsString()), "0a 00 12 00 18 00");

  // Field 16 needs a two-byte key.
  VideoPlayInfo_VideoInfo video;
  video.set_videostarttime(1);
  // The key 16*8 = 128 encodes as 80 01. SerializePartialAsString is needed because the required
  // VideoChanel is unset, as the error string below shows.
  EXPECT_EQ(Hex(video.SerializePartialAsString()), "80 01 01");
  EXPECT_EQ(video.InitializationErrorString(), "VideoChanel");
}

TEST(VideoManagerWire, SimilarMessagesNumberTheirSharedFieldsDifferently) {
  VideoPlayInfo play;
  VideoInfoClearUp clear_up;
  play.set_video_kind(1);
  clear_up.set_video_kind(1);
  play.set_session_groupid(2);
  clear_up.set_session_groupid(2);
  play.set_mainroomid(3);
  clear_up.set_mainroomid(3);
  play.set_fatherroomid(4);
  clear_up.set_fatherroomid(4);
  // VideoPlayInfo numbers session_groupid, MainRoomID and FatherRoomID 6, 7 and 8 (keys 30 38 40).
  // VideoInfoClearUp numbers them 5, 6 and 7 (keys 28 30 38). So the same values give different
  // bytes.
  EXPECT_EQ(Hex(play.SerializeAsString()), "08 01 30 02 38 03 40 04");
  EXPECT_EQ(Hex(clear_up.SerializeAsString()), "08 01 28 02 30 03 38 04");

  // The notice to the video server puts uuid before sessionid; the video
  // server's own notice does the reverse.
  NotifyVideoSvrRemoveVideoReq to_server;
  to_server.set_uin(1);
  to_server.set_roomid(2);
  to_server.set_videoid(3);
  to_server.set_sessionid("s");
  to_server.set_uuid("u");
  // sessionid is set before uuid, yet the output follows field numbers: uuid (field 4, key 22, "u"
  // = 75), then sessionid (field 5, key 2a, "s" = 73).
  EXPECT_EQ(Hex(to_server.SerializeAsString()), "08 01 10 02 18 03 22 01 75 2a 01 73");

  NotifyRemoveVideoByVideoSvrReq from_server;
  from_server.set_uin(1);
  from_server.set_roomid(2);
  from_server.set_videoid(3);
  from_server.set_videosvrinnerip(4);
  from_server.set_videosvrouterip(5);
  from_server.set_sessionid("s");
  from_server.set_uuid("u");
  // Here sessionid is field 6 (key 32) and uuid is field 7 (key 3a), after the two server
  // addresses at fields 4 and 5.
  EXPECT_EQ(Hex(from_server.SerializeAsString()),
            "08 01 10 02 18 03 20 04 28 05 32 01 73 3a 01 75");
}

TEST(VideoManagerWire, RepeatedRecordsAreWrittenInNumberAndListOrderAndParsedInAnyOrder) {
  ViridOdevInfo info;
  FillViridOdevInfo(&info);
  FillResInfo(info.add_videoreslist(), 1);
  FillResInfo(info.add_videoreslist(), 5);
  const std::string ordered =
      "08 01 10 02 18 03 22 01 6e 28 05 30 06 "
      "3a 08 08 01 10 02 18 03 20 04 3a 08 08 05 10 06 18 07 20 08 40 09";
  // Both VideoResInfo entries go under key 3a (field 7, eight bytes each) in insertion order,
  // between GameID (field 6) and Uin (field 8). Uin is written last as 40 09.
  EXPECT_EQ(Hex(info.SerializeAsString()), ordered);

  ViridOdevInfo parsed;
  // This input puts Uin and the first list entry before the scalars. Parsing appends list entries
  // in arrival order, so entry 1 still has VideoID 5, and reserialization restores field-number
  // order.
  ASSERT_TRUE(parsed.ParseFromString(Unhex(
      "40 09 3a 08 08 01 10 02 18 03 20 04 08 01 10 02 18 03 22 01 6e 28 05 30 06 "
      "3a 08 08 05 10 06 18 07 20 08")));
  ASSERT_EQ(parsed.videoreslist_size(), 2);
  EXPECT_EQ(parsed.videoreslist(1).videoid(), 5u);
  EXPECT_EQ(Hex(parsed.SerializeAsString()), ordered);

  GameCircleGetVideoInfoRes res;
  res.set_sessionid("s");
  EXPECT_EQ(Hex(res.SerializeAsString()), "0a 01 73");  // empty lists write nothing
  // Each GameCircleViridOdevInfo entry is seven bytes: 08 chanel, 10 chanel+1, then uuid at field
  // 4 as 22 01 and one letter. Each entry goes under key 12.
  for (uint32_t chanel : {1u, 3u}) {
    GameCircleViridOdevInfo* v = res.add_videoplayinginfos();
    v->set_videochanel(chanel);
    v->set_nowtime(chanel + 1);
    v->set_uuid(chanel == 1 ? "a" : "b");
  }
  EXPECT_EQ(Hex(res.SerializeAsString()),
            "0a 01 73 12 07 08 01 10 02 22 01 61 12 07 08 03 10 04 22 01 62");
}

TEST(VideoManagerWire, NegativePlayTypesTravelAsTenByteVarints) {
  RoomVideoStateBroadcast broadcast;
  broadcast.set_uin(1);
  broadcast.set_roomid(2);
  broadcast.set_usertype(0);
  broadcast.set_opertype(OPEN_VIDEO);
  broadcast.set_livetype(PLAY_GAME_VIDEO);
  const std::string bytes = broadcast.SerializeAsString();
  // LiveType in RoomVideoStateBroadcast is int32, so -1 is sign-extended to 64 bits and takes the
  // ten-byte form. Parsing truncates it back to -1.
  EXPECT_EQ(Hex(bytes), std::string("08 01 10 02 18 00 20 01 28 ") + kMinusOne);
  RoomVideoStateBroadcast broadcast_back;
  ASSERT_TRUE(broadcast_back.ParseFromString(bytes));
  EXPECT_EQ(broadcast_back.livetype(), -1);

  // The uint32 LiveType of the client's request carries the same play type
  // as its 32-bit two's complement.
  SetVideoSwitchReq request;
  request.set_uin(1);
  request.set_rootroomid(2);
  request.set_fatherroomid(3);
  request.set_roomid(4);
  request.set_clienttype(5);
  request.set_opertype(OPEN_VIDEO);
  // The cast turns -1 into 4294967295. As a uint32 it encodes in five bytes, ff ff ff ff 0f, not
  // ten.
  request.set_livetype(static_cast<uint32_t>(PLAY_GAME_VIDEO));
  request.set_gender(0);
  request.set_logotimestamp(0);
  request.set_nick("");
  EXPECT_EQ(request.livetype(), 4294967295u);
  EXPECT_EQ(Hex(request.SerializeAsString()),
            "08 01 10 02 18 03 20 04 28 05 30 01 38 ff ff ff ff 0f 40 00 48 00 52 00");

  // Enum-typed fields of the video server's messages.
  SetVideoSwitchByVideoSvrReq by_server;
  by_server.set_uin(1);
  by_server.set_rootroomid(2);
  by_server.set_fatherroomid(3);
  by_server.set_roomid(4);
  by_server.set_clienttype(5);
  by_server.set_opertype(WAIT_AND_STOP_VIDEO);
  by_server.set_livetype(PLAY_GAME_WHITH_TEACHER_LIVING);
  by_server.set_gender(0);
  by_server.set_logotimestamp(0);
  by_server.set_nick("");
  const std::string by_server_bytes = by_server.SerializeAsString();
  // The declared enum value -4 is sign-extended to fc ff ff ff ff ff ff ff ff 01 under key 38
  // (field 7), and WAIT_AND_STOP_VIDEO is 30 06. Both values are declared, so parsing restores
  // them.
  EXPECT_EQ(Hex(by_server_bytes),
            "08 01 10 02 18 03 20 04 28 05 30 06 38 fc ff ff ff ff ff ff ff ff 01 40 00 48 00 52 00");
  SetVideoSwitchByVideoSvrReq by_server_back;
  ASSERT_TRUE(by_server_back.ParseFromString(by_server_bytes));
  EXPECT_EQ(by_server_back.livetype(), PLAY_GAME_WHITH_TEACHER_LIVING);
  EXPECT_EQ(by_server_back.opertype(), WAIT_AND_STOP_VIDEO);

  VideoSvrSyncVideoHello hello;
  hello.set_uin(1);
  hello.set_roomid(2);
  hello.set_videoid(3);
  hello.set_videosvrinnerip(4);
  hello.set_videosvrouterip(5);
  hello.set_livetype(PLAY_GAME_VIDEO);
  EXPECT_EQ(Hex(hello.SerializeAsString()),
            std::string("08 01 10 02 18 03 20 04 28 05 30 ") + kMinusOne);

  SetVideoSwitchByVideoSvrResp reply;
  // OperType and LiveType in this reply are plain int32. So -2 (fe ff ... 01) and -1 parse as they
  // are, with no check against any enumeration.
  ASSERT_TRUE(reply.ParseFromString(Unhex(
      std::string("08 00 10 01 18 02 20 03 28 fe ff ff ff ff ff ff ff ff 01 30 ") + kMinusOne)));
  EXPECT_EQ(reply.opertype(), -2);
  EXPECT_EQ(reply.livetype(), -1);
}

TEST(VideoManagerEnums, UndeclaredNumbersInEnumFieldsGoToUnknownFields) {
  // BuffingFlag 3: the field stays absent and reads its default; the number
  // is kept under field 6 and written after the declared fields.
  VideoPlayInfo_VideoInfo video;
  ASSERT_TRUE(video.ParseFromString(Unhex("30 03 08 01")));
  EXPECT_FALSE(video.has_buffingflag());
  // The default is VIDEO_IS_BUFFING, the first declared value, which is 1 and not zero.
  EXPECT_EQ(video.buffingflag(), VideoPlayInfo_video_buffing_flag_VIDEO_IS_BUFFING);
  ASSERT_EQ(Unknown(video).field_count(), 1);
  EXPECT_EQ(Unknown(video).field(0).number(), 6);
  EXPECT_EQ(Unknown(video).field(0).type(), UnknownField::TYPE_VARINT);
  EXPECT_EQ(Unknown(video).field(0).varint(), 3u);
  EXPECT_EQ(Hex(video.SerializeAsString()), "08 01 30 03");

  // Play types 1 to 3 and -5 are not declared. LiveType is required, so a
  // message whose only LiveType is undeclared fails to parse.
  const std::string head = "08 01 10 02 18 03 20 04 28 05 ";
  struct Case {
    const char* live_type;
    uint64_t kept;
  };
  // Each case pairs the LiveType bytes with the raw varint expected in the unknown set. 2 and 7
  // are kept as read. -5, sent as fb ff ... 01, is kept as its 64-bit pattern ~4.
  const Case cases[] = {{"30 02", 2}, {"30 07", 7}, {"30 fb ff ff ff ff ff ff ff ff 01", ~uint64_t{4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.live_type);
    VideoSvrSyncVideoHello hello;
    // The parse fails because required LiveType stays absent. Fields 1 to 5 were still read, so
    // the error string names LiveType alone.
    EXPECT_FALSE(hello.ParseFromString(Unhex(head + c.live_type)));
    EXPECT_EQ(hello.InitializationErrorString(), "LiveType");
    // ParsePartialFromString clears the message and skips the required check. The same bytes then
    // parse and leave exactly one unknown entry.
    ASSERT_TRUE(hello.ParsePartialFromString(Unhex(head + c.live_type)));
    EXPECT_FALSE(hello.has_livetype());
    ASSERT_EQ(Unknown(hello).field_count(), 1);
    EXPECT_EQ(Unknown(hello).field(0).number(), 6);
    EXPECT_EQ(Unknown(hello).field(0).varint(), c.kept);
    // Fields 1 to 5 are rewritten in order and the unknown field 6 follows them, so the partial
    // output matches the input byte for byte.
    EXPECT_EQ(Hex(hello.SerializePartialAsString()), Hex(Unhex(head + c.live_type)));
  }

  // OperType 7 is outside change_videstat_opertype.
  SetVideoSwitchByVideoSvrReq by_server;
  // 30 07 is OperType (field 6) with the undeclared 7, so it goes to the unknown set. 38 00 is
  // LiveType 0, PLAY_CAMERA_VIDEO, which is declared and kept. The partial parse is needed because
  // the other required fields are absent.
  ASSERT_TRUE(by_server.ParsePartialFromString(Unhex("30 07 38 00")));
  EXPECT_FALSE(by_server.has_opertype());
  EXPECT_TRUE(by_server.has_livetype());
  ASSERT_EQ(Unknown(by_server).field_count(), 1);
  EXPECT_EQ(Unknown(by_server).field(0).number(), 6);
}

TEST(VideoManagerWire, UndeclaredFieldsAndWrongWireTypesAreKeptAsUnknown) {
  PcGameTambrelOpenVideoAuthRsp rsp;
  // Fields 4 (varint 5) and 5 (the one-byte string "x") are not declared here and become the two
  // unknown fields. sign_ticket, sent as 1a 00, is present though empty, so all three required
  // fields are met.
  ASSERT_TRUE(rsp.ParseFromString(Unhex("08 01 10 00 1a 00 20 05 2a 01 78")));
  EXPECT_EQ(rsp.uin(), 1u);
  EXPECT_EQ(rsp.result(), 0u);
  EXPECT_TRUE(rsp.has_sign_ticket());
  EXPECT_EQ(rsp.sign_ticket(), "");
  EXPECT_EQ(Unknown(rsp).field_count(), 2);
  EXPECT_EQ(Hex(rsp.SerializeAsString()), "08 01 10 00 1a 00 20 05 2a 01 78");

  // result sent length-delimited is not the declared result.
  PcGameTambrelOpenVideoAuthRsp wrong_type;
  // 12 01 00 is field 2 with wire type 2, while result is a varint. The mismatched field goes to
  // the unknown set, result stays unset, and the required check fails.
  EXPECT_FALSE(wrong_type.ParseFromString(Unhex("08 01 12 01 00 1a 00")));
  EXPECT_EQ(wrong_type.InitializationErrorString(), "result");
  EXPECT_EQ(Unknown(wrong_type).field_count(), 1);

  // The 64-bit ids come back unchanged.
  PcGameTambrelOpenVideoAuthReq req;
  // 0x123456789abc needs 45 bits, more than a uint32 can hold.
  req.set_uin(0x123456789abcull);
  req.set_gameid(2);
  PcGameTambrelOpenVideoAuthReq req_back;
  ASSERT_TRUE(req_back.ParseFromString(req.SerializeAsString()));
  EXPECT_EQ(req_back.uin(), 0x123456789abcull);
}

TEST(VideoManagerDefaults, UnsetFieldsReadTheirTypesDefaults) {
  VideoPlayInfo_VideoInfo video;
  EXPECT_FALSE(video.has_buffingflag());
  // An enum field without an explicit default reads its first declared value: 1 here, and 0 for
  // the two enum fields of the video server's request further down.
  EXPECT_EQ(video.buffingflag(), VideoPlayInfo::VIDEO_IS_BUFFING);
  video.set_videochanel(0);
  EXPECT_EQ(Hex(video.SerializeAsString()), "08 00");  // no field 6
  video.set_buffingflag(VideoPlayInfo::VIDEO_IS_PLAYING);
  EXPECT_EQ(Hex(video.SerializeAsString()), "08 00 30 02");
  // Clear drops presence as well as values, so BuffingFlag reads the default again.
  video.Clear();
  EXPECT_FALSE(video.has_buffingflag());
  EXPECT_EQ(video.buffingflag(), VideoPlayInfo::VIDEO_IS_BUFFING);
  // A getter for an unset message field returns that type's shared default_instance, compared here
  // by address. No sub-message is created, unlike with the mutable_ accessors.
  EXPECT_EQ(&video.livinginfo(), &ViridOdevInfo::default_instance());
  EXPECT_EQ(&video.gamecirclelivinginfo(), &GameCircleViridOdevInfo::default_instance());

  SetVideoSwitchByVideoSvrReq by_server;
  EXPECT_EQ(by_server.livetype(), PLAY_CAMERA_VIDEO);
  EXPECT_EQ(by_server.opertype(), CLOSE_VIDEO);
  VideoSvrSyncVideoHello hello;
  EXPECT_EQ(hello.livetype(), PLAY_CAMERA_VIDEO);

  // The envelope is const, so only const getters are usable; for absent sub-messages they also
  // yield default instances.
  const VideoProcessProto envelope;
  EXPECT_EQ(&envelope.msgpushonvideoreq(), &PushOnVideoReq::default_instance());
  EXPECT_EQ(&envelope.msgnotifyvideosvrremovevideoresp(),
            &NotifyVideoSvrRemoveVideoResp::default_instance());
  EXPECT_EQ(&RoomVideoStateBroadcast().playinginfos(), &ViridOdevInfo::default_instance());
  EXPECT_EQ(VideoResInfo().definition(), 0u);
  EXPECT_EQ(PcGameTambrelOpenVideoAuthRsp().sign_ticket(), "");
}

// Each block leaves only the named required fields unset. Nested paths join field names with dots
// and index list entries.
TEST(VideoManagerRequired, MissingFieldsAreNamedWithTheirPath) {
  {
    PushOnVideoReq m;
    m.set_opertype(1);
    m.set_srcuin(2);
    m.set_srcusertype(3);
    m.set_roomid(4);
    m.set_roomtype(5);
    m.set_dstuin(6);
    ExpectMissingFields(m, "Sig");
  }
  {
    ViridOdevInfo m;
    FillViridOdevInfo(&m);
    m.clear_uin();
    ExpectMissingFields(m, "Uin");
  }
  {
    VideoProcessProto m;
    m.set_subcmd(SUBMCD_PUSH_USER_TO_VIDOE_STAGE);
    // With only SubCmd set, the envelope is complete because its sub-messages are optional.
    // Calling mutable_msgpushonvideores makes the sub-message present, and its unset DstUin then
    // makes the envelope incomplete.
    EXPECT_TRUE(m.IsInitialized());
    PushOnVideoRes* res = m.mutable_msgpushonvideores();
    res->set_result(0);
    res->set_opertype(1);
    res->set_srcuin(2);
    ExpectMissingFields(m, "MsgPushOnVideoRes.DstUin");
  }
  {
    GetRoomVideoInfoRes m;
    m.set_whiteroomflag(0);
    EXPECT_TRUE(m.IsInitialized());
    for (int i = 0; i < 3; ++i) {
      VideoStageInfo* s = m.add_stagereadyinfos();
      s->set_videochanel(i);
      // Entries 0 and 1 get a StageUin and entry 2 does not, hence index 2 in the path.
      if (i < 2) s->set_stageuin(i);
    }
    ExpectMissingFields(m, "StageReadyInfos[2].StageUin");
  }
  {
    RoomVideoStateBroadcast m;
    m.set_uin(1);
    m.set_roomid(2);
    m.set_usertype(3);
    m.set_opertype(4);
    m.set_livetype(5);
    FillViridOdevInfo(m.mutable_playinginfos());
    m.mutable_playinginfos()->clear_nick();
    ExpectMissingFields(m, "PlayingInfos.Nick");
  }
  {
    VideoPlayInfo m;
    m.set_video_kind(1);
    m.add_videoinfolist()->set_videochanel(1);
    m.add_videoinfolist()->set_updatetime(2);
    ExpectMissingFields(m, "VideoInfoList[1].VideoChanel");
  }
  {
    VideoPlayInfo m;
    m.set_video_kind(1);
    VideoPlayInfo_VideoInfo* v = m.add_videoinfolist();
    v->set_videochanel(1);
    FillViridOdevInfo(v->mutable_livinginfo());
    FillResInfo(v->mutable_livinginfo()->add_videoreslist(), 1);
    // LivingInfo is filled completely, list entry included, so the only gap is the uuid of
    // GameCircleLivingInfo.
    v->mutable_gamecirclelivinginfo()->set_videochanel(1);
    v->mutable_gamecirclelivinginfo()->set_nowtime(2);
    ExpectMissingFields(m, "VideoInfoList[0].GameCircleLivingInfo.uuid");
  }
  {
    VideoInfoClearUp m;
    m.add_removevideoinfolist()->set_pushuin(1);
    // Both a top-level gap and a nested one are reported, with the top-level video_kind first.
    ExpectMissingFields(m, "video_kind, RemoveVideoInfoList[0].VideoChanel");
  }
  {
    GameCircleViridOdevInfo m;
    m.set_videochanel(1);
    m.set_nowtime(2);
    FillResInfo(m.add_videoreslist(), 1);
    ExpectMissingFields(m, "uuid");
  }
  {
    GameCircleGetVideoInfoRes m;
    m.set_sessionid("s");
    EXPECT_TRUE(m.IsInitialized());
    GameCircleViridOdevInfo* v = m.add_videoplayinginfos();
    v->set_videochanel(1);
    v->set_nowtime(2);
    v->set_uuid("u");
    VideoResInfo* r = v->add_videoreslist();
    FillResInfo(r, 1);
    // Clearing Bitrate of the inner entry yields a path through two lists.
    r->clear_bitrate();
    ExpectMissingFields(m, "VideoPlayingInfos[0].VideoResList[0].Bitrate");
  }
  {
    // A refusal without a ticket is not a complete reply.
    PcGameTambrelOpenVideoAuthRsp m;
    m.set_uin(1);
    m.set_result(5);
    ExpectMissingFields(m, "sign_ticket");
  }
  // Empty input names every required field in declaration order.
  vornic_test::ExpectWireMissingFields(
      {
          {"PcGameTambrelOpenVideoAuthReq", "", "uin, gameid"},
          {"PcGameTambrelOpenVideoAuthRsp", "", "uin, result, sign_ticket"},
          {"VideoResInfo", "", "VideoID, Width, Height, Bitrate"},
          {"SetVideoSwitchResp", "", "Result, Uin, RoomID, ClientType, OperType, LiveType"},
          {"SetVideoSwitchByVideoSvrReq", "",
           "Uin, RootRoomID, FatherRoomID, RoomID, ClientType, OperType, LiveType, Gender, "
           "LogoTimeStamp, Nick"},
          {"SetVideoSwitchByVideoSvrResp", "", "Result, Uin, RoomID, ClientType, OperType, LiveType"},
          {"NotifyVideoSvrRemoveVideoReq", "", "Uin, RoomID, VideoID"},
          {"GameCircleSetVideoSwitchResp", "", "Result, uuid, sessionid, OperType, LiveType"},
          {"GameCircleVideoBufingInfo", "", "uuid, VideoChanel"},
          {"SyncUserWatchVideoStatReq", "", "user_watch_video_info"},
          {"SyncUserWatchVideoStatResp", "", "result"},
          {"NotifySubCmdChangeWhiteRoomCacheReq", "", "cache_index"},
      },
      "videomgrsvr_protos");
}

TEST(VideoManagerEnums, ValidityAcceptsExactlyTheDeclaredNumbers) {
  struct Case {
    const char* name;
    bool (*is_valid)(int);
    // A set gives the count lookup used as the membership test below.
    std::set<int> valid;
  };
  const Case cases[] = {
      {"cmd_types", cmd_types_IsValid, {512, 13337}},
      {"video_procecc_subcmd_types", video_procecc_subcmd_types_IsValid,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 18, 241, 242, 243}},
      {"broadcast_subcmd_types", broadcast_subcmd_types_IsValid, {74}},
      {"change_videstat_opertype", change_videstat_opertype_IsValid, {0, 1, 2, 3, 4, 5, 6}},
      {"video_play_type", video_play_type_IsValid, {-4, -3, -2, -1, 0, 4, 5, 6}},
      {"OPEN_VIDEO_RESULT", OPEN_VIDEO_RESULT_IsValid, {0, 1}},
      {"DEFINITION_TYPE", DEFINITION_TYPE_IsValid, {0, 1, 2, 3}},
      {"video_buffing_flag", VideoPlayInfo_video_buffing_flag_IsValid, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int v = -20; v <= 14000; ++v) {
      // Every integer from -20 to 14000 is tried, past the lowest (-4) and highest (13337)
      // declared numbers. Any disagreement with the set fails with that number, and ADD_FAILURE
      // lets the loop continue.
      if (c.is_valid(v) != (c.valid.count(v) == 1)) ADD_FAILURE() << v;
    }
  }
}

}  // namespace
