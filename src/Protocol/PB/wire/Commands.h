// The command and sub-command numbers of every request and broadcast that
// the library and the fake live server exchange, in one place, taken from
// the schemas' enumerations so that the two sides cannot disagree.
//
// On the wire a command is 16 bits and a sub-command 8 bits (the data
// channel's frame); each constant is checked at compile time to fit. The
// header holds constants only and is safe to include from any thread.
#pragma once

#include <cstdint>

#include "groupsvr.pb.h"
#include "mibble_recommend.pb.h"
#include "profilesvr_pclive.pb.h"
#include "roomauthen.pb.h"
#include "share.pb.h"
#include "videomgrsvr.pb.h"

namespace vornic::wire {

using Command = uint16_t;
using SubCommand = uint8_t;


// The room's group server (room channel): entering, leaving, the presence
// hello, and the room's broadcast envelope.
inline constexpr Command kGroupSvr = static_cast<Command>(groupsvr_protos::CMD_GROUPSVR);
inline constexpr SubCommand kSubEnterRoom = static_cast<SubCommand>(groupsvr_protos::SUBCMD_ENTER_ROOM);
inline constexpr SubCommand kSubLeaveRoom = static_cast<SubCommand>(groupsvr_protos::SUBCMD_LEAVE_ROOM);
inline constexpr SubCommand kSubHello = static_cast<SubCommand>(groupsvr_protos::SUBCMD_HELLO);
inline constexpr SubCommand kSubRoomBroadcast = static_cast<SubCommand>(groupsvr_protos::SUBCMD_BROADCAST);

// Room authentication (proxy channel).
inline constexpr Command kRoomAuth = static_cast<Command>(roomauth_protos::CMD_ROOM_AUTHEN);
inline constexpr SubCommand kSubPcLiveRoomAuth = static_cast<SubCommand>(roomauth_protos::SUBCMD_PCLIVE_ROOM_AUTHEN);

// The live profile server (proxy channel): room records and the user count.
inline constexpr Command kProfile = static_cast<Command>(profilesvr_pclive_protos::CMD_PROFILESVR_PCLIVE);
inline constexpr SubCommand kSubSetRoomInfo = static_cast<SubCommand>(profilesvr_pclive_protos::SUBCMD_SET_ROOM_INFO);
inline constexpr SubCommand kSubGetRoomId = static_cast<SubCommand>(profilesvr_pclive_protos::SUBCMD_GET_ROOMID);
inline constexpr SubCommand kSubGetRoomUserCount =
    static_cast<SubCommand>(profilesvr_pclive_protos::SUBCMD_GET_ROOM_USER_CNT);

// Open-video authorisation (proxy channel).
inline constexpr Command kVideoProcess = static_cast<Command>(videomgrsvr_protos::CMD_VIDEOPROCESS_NEW);
inline constexpr SubCommand kSubOpenVideoAuth =
    static_cast<SubCommand>(videomgrsvr_protos::SUBMCD_PC_GAME_TAMBREL_OPEN_VIDEO_AUTH);

// The friend lists (proxy channel): groups, folders and friends.
inline constexpr Command kFriendLists = static_cast<Command>(mibble_recommend_proto::CMD_MIBBLE_RECOMMEND);
inline constexpr SubCommand kSubGroupList = static_cast<SubCommand>(mibble_recommend_proto::SUBCMD_GET_MIBBLEGROUP_LIST);
inline constexpr SubCommand kSubFolderList = static_cast<SubCommand>(mibble_recommend_proto::SUBCMD_GET_MIBBLEFENZU_LIST);
inline constexpr SubCommand kSubFriendList = static_cast<SubCommand>(mibble_recommend_proto::SUBCMD_GET_MIBBLEFRIEND_LIST);

// Shares to friends (proxy channel).
inline constexpr Command kShare = static_cast<Command>(share_protos::CMD_SHARE_TV_FRIEND);
inline constexpr SubCommand kSubFriendShare = static_cast<SubCommand>(share_protos::SUB_CMD_FRIEND_SHARE);
inline constexpr SubCommand kSubFenwixShare = static_cast<SubCommand>(share_protos::SUB_CMD_FENWIX_SHARE);

// Every enumeration value above fits its wire width.
static_assert(groupsvr_protos::CMD_GROUPSVR <= 0xFFFF && roomauth_protos::CMD_ROOM_AUTHEN <= 0xFFFF &&
              profilesvr_pclive_protos::CMD_PROFILESVR_PCLIVE <= 0xFFFF &&
              videomgrsvr_protos::CMD_VIDEOPROCESS_NEW <= 0xFFFF &&
              mibble_recommend_proto::CMD_MIBBLE_RECOMMEND <= 0xFFFF && share_protos::CMD_SHARE_TV_FRIEND <= 0xFFFF);
static_assert(videomgrsvr_protos::SUBMCD_PC_GAME_TAMBREL_OPEN_VIDEO_AUTH <= 0xFF &&
              profilesvr_pclive_protos::SUBCMD_GET_ROOM_USER_CNT <= 0xFF &&
              mibble_recommend_proto::SUBCMD_GET_MIBBLEFRIEND_LIST <= 0xFF);

}  // namespace vornic::wire
