/*
 * Takes the user into a live room through a chain of requests: room id, then authentication (which
 * supplies the signature and the server list), then enter. OnRecvReply dispatches each reply by
 * command pair, and a successful reply sends the next request. After a successful entry,
 * m_bHeartbeat is set and a hello goes out. An accepted hello reply arms a one-shot timer whose
 * OnTimer sends the next hello, so the heartbeat is a loop of hello, reply and timer that a
 * failure, a time-out or StopHeartbeat ends by clearing m_bHeartbeat. m_roomInfo is read by every
 * request and updated by the replies; observers hear outcomes through Notify.
 */
#include "Model/EnterRoomModel/EnterRoomModel.h"

#include <algorithm>
#include <ctime>

#include "Util/DataChnlReply.h"
#include "Util/LogHelper.h"
#include "Util/UtilDataChnl.h"
#include "groupsvr.pb.h"
#include "profilesvr_pclive.pb.h"
#include "roomauthen.pb.h"
#include "uzo/Convert.h"
#include "uzo/UzoComPtr.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace vornic {
namespace enter_room {
namespace {


// Key under which the leave request's user data carries its force flag; the reply and time-out
// paths read it back from the same request.
constexpr char16_t kKeyForceLeave[] = u"IsForceLeave";

// A wide text of the room information as it goes into a bytes field.
std::string Utf8(const char16_t* text) { return Util::Convert::Utf8FromWS(text).str(); }

// A bytes field received from the server, as wide text for logs and
// observers.
CUzoStringW Wide(const std::string& bytes) {
  // The length is passed explicitly, so embedded zero bytes in the field do not cut the text
  // short.
  return Util::Convert::Utf8ToWS(bytes.data(), static_cast<int>(bytes.size()));
}

// Keeps only the low 32 bits of a 64-bit id for the log lines that print it.
uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// "IsForceLeave" of the request's user data; 0 when there is none.
int ForceFlagOf(IUzoData* userData) {
  uint32_t force = 0;
  // If the key is missing, GetDWord is expected to leave force untouched, so the result stays 0.
  if (userData != nullptr) userData->GetDWord(kKeyForceLeave, &force);
  return static_cast<int>(force);
}

// The user data a request was sent with (a reference the caller releases),
// or null.
IUzoData* UserDataOf(IUzoData* request) {
  IUzoData* userData = nullptr;
  // Both a missing request and a failed lookup give null, which ForceFlagOf turns into a flag of
  // 0.
  if (request == nullptr || request->GetData(DataChnl::kKeyUserData, &userData) != UZO_OK) return nullptr;
  return userData;
}

}  // namespace
}  // namespace enter_room
}  // namespace vornic

using namespace vornic::enter_room;

EnterRoomModel::EnterRoomModel() : m_helloTimer(this, u"EnterRoomModel") {
  // If the timer holder could not be created, nothing is bound, and HandleHelloRsp never arms a
  // hello timer.
  if (m_helloTimer.Get() != nullptr) m_helloTimer->BindOnTimer(&EnterRoomModel::OnTimer);
}

EnterRoomModel::~EnterRoomModel() {
  // The timer service would only reach the detached adapter; erasing the
  // timer spares it that call.
  StopHeartbeat();
}

void EnterRoomModel::EnterRoom(const RoomInfoParam& info) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  m_roomInfo = info;
  // First step of the chain; its reply reaches HandleGetRoomIDRsp.
  LiveGetRoomIDReq();
}

void EnterRoomModel::SetRoomInfo(const RoomInfoParam& info) { m_roomInfo = info; }

void EnterRoomModel::LiveGetRoomIDReq() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  profilesvr_pclive_protos::GetRoomIdReq req;
  req.set_user_id(DataChnl::UserIdBytes(m_roomInfo.userId));
  req.set_account_type(m_roomInfo.accountType);
  req.set_client_type(m_roomInfo.clientType);
  req.set_source_type(m_roomInfo.sourceType);
  req.set_area_id(m_roomInfo.areaId);
  req.set_game_id(m_roomInfo.gameId);
  // Sent with this model as the sink, so the reply or time-out comes back through OnRecvReply or
  // OnTimeOut.
  if (DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetProxyDataChnl(), req, wire::kProfile, wire::kSubGetRoomId, this)) {
    LOG_POINT(u"拉取房间ID请求成功, UserUin:%lu", Low32(m_roomInfo.userId));
  } else {
    LOG_POINT(u"拉取房间ID请求失败");
  }
}

void EnterRoomModel::LiveRoomAuthReq() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  roomauth_protos::RoomAuthReq req;
  req.set_room_id(m_roomInfo.roomId);
  req.set_user_id(DataChnl::UserIdBytes(m_roomInfo.userId));
  req.set_account_type(m_roomInfo.accountType);
  req.set_nick(Utf8(m_roomInfo.userNick));
  req.set_client_type(m_roomInfo.clientType);
  req.set_source_type(m_roomInfo.sourceType);
  req.set_area_id(m_roomInfo.areaId);
  req.set_game_id(m_roomInfo.gameId);
  if (DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetProxyDataChnl(), req, wire::kRoomAuth, wire::kSubPcLiveRoomAuth, this)) {
    LOG_POINT(u"房间鉴权请求成功,RoomID:%lu，UserUin:%lu", m_roomInfo.roomId, Low32(m_roomInfo.userId));
  } else {
    LOG_POINT(u"房间鉴权请求失败");
  }
}

void EnterRoomModel::LiveEnterRoomReq(IUzoArray* servers) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  DataChnl::IDataChnl* channel = CDataChnlUtil::GetUtil()->GetRoomDataChnl();
  groupsvr_protos::EnterRoomReq req;
  req.set_room_id(m_roomInfo.roomId);
  req.set_user_id(DataChnl::UserIdBytes(m_roomInfo.userId));
  req.set_client_type(m_roomInfo.clientType);
  req.set_flow_id(0);
  req.set_srctype(0);
  // The signature kept by HanldeRoomAuthRsp from the last successful authentication.
  req.set_sig_info(m_strSigInfo);
  req.set_source_type(m_roomInfo.sourceType);
  req.set_area_id(m_roomInfo.areaId);
  req.set_game_id(m_roomInfo.gameId);
  // The server list has to be in place before SendRequest, because the room channel connects with
  // it; a null list is passed as it comes.
  if (channel != nullptr) channel->SetSvrList(servers);
  if (DataChnl::SendRequest(channel, req, wire::kGroupSvr, wire::kSubEnterRoom, this)) {
    LOG_POINT(u"进房请求成功,RoomID:%lu，UserUin:%llu", m_roomInfo.roomId, m_roomInfo.userId);
  } else {
    LOG_POINT(u"进房请求失败");
  }
}

void EnterRoomModel::LiveLeaveRoomReq() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  // Leaving ends the presence: no hello goes out from now on, whether or not
  // the leave request can be sent.
  StopHeartbeat();
  groupsvr_protos::LeaveRoomReq req;
  req.set_room_id(m_roomInfo.roomId);
  req.set_subroom_id(0);
  req.set_user_id(DataChnl::UserIdBytes(m_roomInfo.userId));
  req.set_client_type(m_roomInfo.clientType);
  // The channel takes its own reference for the request's life.
  CUzoComPtr<IUzoData> userData(Util::Data::CreateUzoData());
  // Stores a force flag of 0, which ForceFlagOf reads back from this request when the reply or
  // time-out arrives.
  if (userData.Get() != nullptr) userData->PutDWord(kKeyForceLeave, 0);
  if (DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetRoomDataChnl(), req, wire::kGroupSvr, wire::kSubLeaveRoom, this,
                            userData.Get())) {
    LOG_POINT(u"退房请求发送成功,RoomID:%lu，UserUin:%lu", m_roomInfo.roomId, Low32(m_roomInfo.userId));
    return;
  }
  LOG_POINT(u"退房请求发送失败");
  // No reply or time-out will follow an unsent request, so observers hear about it here (slot 2,
  // result 1).
  Notify([](IEnterRoomModelEvent* o) { o->IEnterRoomModelEvent_OnLeaveRoomReq(kLeaveNotSent, 0); });
}

void EnterRoomModel::LiveHelloReq() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  groupsvr_protos::HelloReq req;
  req.set_room_id(m_roomInfo.roomId);
  req.set_subroom_id(0);
  req.set_user_id(DataChnl::UserIdBytes(m_roomInfo.userId));
  req.set_client_type(m_roomInfo.clientType);
  req.set_flow_id(0);
  req.set_srctype(0);
  // Current wall-clock time in seconds, cut to 32 bits.
  req.set_cur_time(static_cast<uint32_t>(std::time(nullptr)));
  if (DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetRoomDataChnl(), req, wire::kGroupSvr, wire::kSubHello, this)) {
    LOG_POINT(u"Hello请求成功,RoomID:%lu，UserUin:%lu", m_roomInfo.roomId, Low32(m_roomInfo.userId));
  } else {
    LOG_POINT(u"Hello请求失败");
    // No reply will come to re-arm the timer, so the heartbeat is marked as stopped.
    m_bHeartbeat = false;
  }
}

void EnterRoomModel::ReportRoomInfoReq() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  profilesvr_pclive_protos::SetRoomInfoReq req;
  req.set_roomid(m_roomInfo.roomId);
  req.set_user_id(DataChnl::UserIdBytes(m_roomInfo.userId));
  req.set_account_type(m_roomInfo.accountType);
  req.set_user_nick(Utf8(m_roomInfo.userNick));
  req.set_role_code(Utf8(m_roomInfo.roleCode));
  req.set_client_type(m_roomInfo.clientType);
  req.set_area_id(m_roomInfo.areaId);
  req.set_game_id(m_roomInfo.gameId);
  req.set_room_name(Utf8(m_roomInfo.roomName));
  req.set_game_type(Utf8(m_roomInfo.gameType));
  req.set_game_mode(Utf8(m_roomInfo.gameMode));
  if (DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetProxyDataChnl(), req, wire::kProfile, wire::kSubSetRoomInfo, this)) {
    LOG_POINT(u"上报请求成功,RoomID:%lu，UserUin:%lu", m_roomInfo.roomId, Low32(m_roomInfo.userId));
  } else {
    LOG_POINT(u"上报请求失败");
  }
}

void EnterRoomModel::OnRecvReply(IUzoData* reply, IUzoData* request) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  // A reply whose command pair cannot be read is dropped, and so is a pair matched by no branch
  // below.
  if (!DataChnl::ReadCmdPair(reply, &cmd, &sub)) return;
  if (cmd == wire::kRoomAuth && sub == wire::kSubPcLiveRoomAuth) {
    HanldeRoomAuthRsp(reply);
  } else if (cmd == wire::kGroupSvr && sub == wire::kSubEnterRoom) {
    HandleEnterRoomRsp(reply);
  } else if (cmd == wire::kGroupSvr && sub == wire::kSubLeaveRoom) {
    LOG_DEBUG(u"退房成功");
    // The user data stays held for the handler call, so the force flag can still be read from it.
    CUzoComPtr<IUzoData> userData(UserDataOf(request));
    HandleLeaveRoomRsp(reply, userData.Get());
  } else if (cmd == wire::kGroupSvr && sub == wire::kSubHello) {
    HandleHelloRsp(reply);
  } else if (cmd == wire::kProfile && sub == wire::kSubSetRoomInfo) {
    HandleSetRoomInfoRsp(reply);
  } else if (cmd == wire::kProfile && sub == wire::kSubGetRoomId) {
    HandleGetRoomIDRsp(reply);
  }
}

void EnterRoomModel::HandleGetRoomIDRsp(IUzoData* reply) {
  profilesvr_pclive_protos::GetRoomIdRsp rsp;
  // A body that does not parse ends the step silently, with no observer call.
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() == 0) {
    LOG_POINT(u"拉取房间ID成功，RoomID:%lu, Uin:%s, AccoutType:%lu", rsp.roomid(), Wide(rsp.user_id()),
              rsp.account_type());
    // The authentication request that follows sends this room id.
    m_roomInfo.roomId = rsp.roomid();
    LiveRoomAuthReq();
    return;
  }
  // Copied into locals before Notify, because the lambda captures by reference.
  const int result = static_cast<int>(rsp.result());
  LOG_POINT(u"拉取房间ID失败: %s [%u]。", Wide(rsp.error_msg()), rsp.result());
  const uint32_t roomId = m_roomInfo.roomId;
  Notify([&](IEnterRoomModelEvent* o) { o->IEnterRoomModelEvent_OnEnterRoomReq(kStageGetRoomId, result, roomId); });
}

void EnterRoomModel::HanldeRoomAuthRsp(IUzoData* reply) {
  roomauth_protos::RoomAuthRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() == 0) {
    LOG_POINT(u"房间鉴权成功。");
    // A reply without room_info leaves room id 0, and that 0 goes into the enter request.
    m_roomInfo.roomId = rsp.has_room_info() ? rsp.room_info().roomid() : 0;
    // Built before LiveEnterRoomReq so the channel receives the list first. Example: two addresses
    // and three ports give six entries.
    CUzoComPtr<IUzoArray> servers(BuildServerList(rsp));
    // Must be stored before LiveEnterRoomReq, which reads m_strSigInfo.
    m_strSigInfo = rsp.sig_info();
    LiveEnterRoomReq(servers.Get());
    return;
  }
  const int result = static_cast<int>(rsp.result());
  Notify([&](IEnterRoomModelEvent* o) { o->IEnterRoomModelEvent_OnEnterRoomReq(kStageRoomAuth, result, 0); });
  LOG_POINT(u"房间鉴权失败: %s [%u]。", Wide(rsp.error_msg()), rsp.result());
}

IUzoArray* EnterRoomModel::BuildServerList(const roomauth_protos::RoomAuthRsp& rsp) {
  IUzoArray* servers = Util::Data::CreateUzoArray();
  if (servers == nullptr) return nullptr;
  for (const roomauth_protos::IpInfo& address : rsp.groupsvr_ip_list()) {
    // The four bytes of the address in memory order, lowest-order first.
    const uint32_t ip = address.ip();
    CUzoStringW text;
    text.Format(u"%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
    for (uint32_t port : rsp.groupsvr_port_list()) {
      CUzoComPtr<IUzoData> entry(Util::Data::CreateUzoData());
      // A failed allocation drops only this address–port pair.
      if (entry.Get() == nullptr) continue;
      entry->PutString(DataChnl::kKeyServerIp, text);
      // A port value wider than 16 bits keeps only its low 16 bits.
      entry->PutWord(DataChnl::kKeyServerPort, static_cast<uint16_t>(port));
      servers->Add(entry.Get());
    }
  }
  return servers;
}

void EnterRoomModel::HandleEnterRoomRsp(IUzoData* reply) {
  groupsvr_protos::EnterRoomRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() != 0) {
    const int result = static_cast<int>(rsp.result());
    Notify([&](IEnterRoomModelEvent* o) { o->IEnterRoomModelEvent_OnEnterRoomReq(kStageEnterRoom, result, 0); });
    LOG_POINT(u"进房失败:%s[%u]", Wide(rsp.error_msg()), rsp.result());
    return;
  }
  LOG_POINT(u"进房成功。");
  // A reply without its room id entered the room the authentication named;
  // 0 would read as "not in a room".
  const uint32_t roomId = rsp.has_room_id() ? rsp.room_id() : m_roomInfo.roomId;
  // Set before observers are called, so an observer that leaves the room inside the call (through
  // StopHeartbeat) clears it and no hello goes out.
  m_bHeartbeat = true;
  Notify([&](IEnterRoomModelEvent* o) { o->IEnterRoomModelEvent_OnEnterRoomReq(kStageEntered, 0, roomId); });
  // An observer may have left the room already.
  if (m_bHeartbeat) LiveHelloReq();
}

void EnterRoomModel::HandleLeaveRoomRsp(IUzoData* reply, IUzoData* userData) {
  groupsvr_protos::LeaveRoomRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() == 0) {
    LOG_POINT(u"退房成功。");
  } else {
    LOG_POINT(u"退房失败:%s[%u]", Wide(rsp.error_msg()), rsp.result());
  }
  // Slot 2 reports result 0 whether the server accepted or refused the leave; the server's result
  // is only logged.
  const int force = ForceFlagOf(userData);
  Notify([&](IEnterRoomModelEvent* o) { o->IEnterRoomModelEvent_OnLeaveRoomReq(kLeaveAnswered, force); });
}

void EnterRoomModel::HandleHelloRsp(IUzoData* reply) {
  groupsvr_protos::HelloRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() != 0) {
    LOG_POINT(u"Hello失败:%s[%u]", Wide(rsp.error_msg()), rsp.result());
    // A refused hello ends the loop: no timer is armed, and OnTimer would do nothing anyway.
    m_bHeartbeat = false;
    return;
  }
  LOG_POINT(u"Hello成功。");
  // A reply to a hello sent before the room was left arms nothing.
  if (!m_bHeartbeat || m_helloTimer.Get() == nullptr) return;
  // Example: a server interval of 0 or 500 becomes 1000 ms, while 30000 stays 30000.
  const uint32_t interval = std::max<uint32_t>(rsp.hello_timespan(), kMinHelloIntervalMs);
  // If SetTimeout fails, no timer will call OnTimer, so the heartbeat is marked as stopped.
  if (!UzoTimer::SetTimeout(interval, m_helloTimer.Get(), kHelloTimerId)) m_bHeartbeat = false;
}

void EnterRoomModel::HandleSetRoomInfoRsp(IUzoData* reply) {
  profilesvr_pclive_protos::SetRoomInfoRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() == 0) {
    Notify([](IEnterRoomModelEvent* o) { o->IEnterRoomModelEvent_OnReportRoomInfo(kReportDone, 0, nullptr); });
    LOG_POINT(u"设置房间信息成功");
    return;
  }
  const int result = static_cast<int>(rsp.result());
  // Converted once, so the observers and the log share the same text; observers get its buffer,
  // which lives only during the Notify call.
  const CUzoStringW error = Wide(rsp.error_msg());
  Notify([&](IEnterRoomModelEvent* o) {
    o->IEnterRoomModelEvent_OnReportRoomInfo(kReportFailed, result, error.GetString());
  });
  LOG_POINT(u"设置房间信息失败:%s[%u]", error, rsp.result());
}

void EnterRoomModel::OnTimeOut(IUzoData* request) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  if (!DataChnl::ReadCmdPair(request, &cmd, &sub)) return;
  // Copied before any Notify so that every observer sees the same room id.
  const uint32_t roomId = m_roomInfo.roomId;
  if (cmd == wire::kRoomAuth) {
    if (sub != wire::kSubPcLiveRoomAuth) return;
    LOG_POINT(u"进房鉴权超时");
    // An authentication time-out reports room id 0, like a refused authentication.
    Notify([](IEnterRoomModelEvent* o) { o->IEnterRoomModelEvent_OnEnterRoomReq(kStageRoomAuth, kResultTimeOut, 0); });
  } else if (cmd == wire::kGroupSvr) {
    if (sub == wire::kSubEnterRoom) {
      LOG_POINT(u"进房请求超时");
      Notify([&](IEnterRoomModelEvent* o) {
        o->IEnterRoomModelEvent_OnEnterRoomReq(kStageEnterRoom, kResultTimeOut, roomId);
      });
    } else if (sub == wire::kSubLeaveRoom) {
      LOG_POINT(u"退房请求超时");
      CUzoComPtr<IUzoData> userData(UserDataOf(request));
      const int force = ForceFlagOf(userData.Get());
      Notify([&](IEnterRoomModelEvent* o) { o->IEnterRoomModelEvent_OnLeaveRoomReq(kLeaveTimedOut, force); });
    } else if (sub == wire::kSubHello) {
      LOG_POINT(u"Hello请求超时");
      // A timed-out hello stops the heartbeat; observers are not told.
      m_bHeartbeat = false;
    }
  } else if (cmd == wire::kProfile) {
    if (sub == wire::kSubSetRoomInfo) {
      // A time-out here is only logged; slot 1 is not called.
      LOG_POINT(u"设置房间信息请求超时");
    } else if (sub == wire::kSubGetRoomId) {
      LOG_POINT(u"拉取房间ID超时");
      Notify([&](IEnterRoomModelEvent* o) {
        o->IEnterRoomModelEvent_OnEnterRoomReq(kStageGetRoomId, kResultTimeOut, roomId);
      });
    }
  } else {
    LOG_POINT(u"未知的命令。");
  }
}

int32_t EnterRoomModel::OnTimer(uint32_t id) {
  // The hello's reply re-arms the timer, so each timer call sends at most one hello.
  if (id == kHelloTimerId && m_bHeartbeat) LiveHelloReq();
  // The return value is always 0, whatever the id.
  return 0;
}

void EnterRoomModel::StopHeartbeat() {
  // Cleared before the timer is erased, so a hello reply still in flight sees false in
  // HandleHelloRsp and arms nothing.
  m_bHeartbeat = false;
  if (m_helloTimer.Get() != nullptr) UzoTimer::EraseTimerCallback(m_helloTimer.Get(), kHelloTimerId);
}
