/*
 * Fakes the room services a live client uses: room id lookup, room authentication, entering,
 * leaving, hello and setting room info. Install routes six channel, command and sub-command
 * triples to Serve with a Step. Serve either applies a fault injected for that step or dispatches
 * to the step's handler. Handlers share rooms_, roomOfUser_ and the stored room info under lock_,
 * which Serve holds for the whole request. Success needs GetRoomId, then RoomAuth with that room
 * id, then EnterRoom with the issued signature, after which Hello and LeaveRoom work for members.
 */
#include "fakelive/RoomService.h"

#include <arpa/inet.h>

#include "groupsvr.pb.h"
#include "livedatachnl/Responder.h"
#include "roomauthen.pb.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace fakelive {
namespace {

using livedatachnl::kProxyChannel;
using livedatachnl::kRoomChannel;

template <class Message>
bool Parse(const Request& request, Message* msg) {
  return msg->ParseFromString(request.body);
}

template <class Reply>
Answer ReplyWith(uint32_t result, const std::string& errorText, Reply reply) {
  reply.set_result(result);
  if (!errorText.empty()) reply.set_error_msg(errorText);
  return Answer::Reply(reply.SerializeAsString());
}

}  // namespace

void RoomService::Install(FakeLiveServer& server) {
  struct Route {
    uint8_t channel;
    wire::Command command;
    wire::SubCommand subCommand;
    Step step;
  };
  static const Route kRoutes[] = {
      {kProxyChannel, wire::kProfile, wire::kSubGetRoomId, Step::kGetRoomId},
      {kProxyChannel, wire::kRoomAuth, wire::kSubPcLiveRoomAuth, Step::kRoomAuth},
      {kRoomChannel, wire::kGroupSvr, wire::kSubEnterRoom, Step::kEnterRoom},
      {kRoomChannel, wire::kGroupSvr, wire::kSubLeaveRoom, Step::kLeaveRoom},
      {kRoomChannel, wire::kGroupSvr, wire::kSubHello, Step::kHello},
      {kProxyChannel, wire::kProfile, wire::kSubSetRoomInfo, Step::kSetRoomInfo},
  };
  for (const Route& r : kRoutes) {
    const Step step = r.step;
    // Each lambda captures this, so the RoomService must outlive the server's use of these
    // handlers.
    server.Handle(r.channel, r.command, r.subCommand, [this, step](const Request& request) { return Serve(step, request); });
  }
}

void RoomService::Install(FakeLiveServer& server, const TcpFakeServer& tcp) {
  // Points RoomAuth answers at the local TCP fake, which is where clients send the group-server
  // steps next.
  SetGroupServer("127.0.0.1", tcp.port());
  Install(server);
}

bool RoomService::SetGroupServer(const std::string& ip, uint16_t port) {
  unsigned char bytes[4];
  if (inet_pton(AF_INET, ip.c_str(), bytes) != 1) return false;
  vornic::MutexLock guard(lock_);
  groupIp_ = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  groupPort_ = port;
  return true;
}

void RoomService::SetHelloInterval(uint32_t ms) {
  vornic::MutexLock guard(lock_);
  helloIntervalMs_ = ms;
}

void RoomService::InjectFault(Step step, const Fault& fault) {
  vornic::MutexLock guard(lock_);
  // One fault per step replaces any earlier one and lasts until ClearFault. It is not used up by a
  // request.
  faults_[step] = fault;
}

void RoomService::ClearFault(Step step) {
  vornic::MutexLock guard(lock_);
  faults_.erase(step);
}

size_t RoomService::MemberCount(uint32_t roomId) const {
  vornic::MutexLock guard(lock_);
  auto it = rooms_.find(roomId);
  return it == rooms_.end() ? 0 : it->second.members.size();
}

uint32_t RoomService::RoomOf(const std::string& userId) const {
  vornic::MutexLock guard(lock_);
  auto it = roomOfUser_.find(userId);
  return it == roomOfUser_.end() ? 0 : it->second;
}

bool RoomService::LastRoomInfo(profilesvr_pclive_protos::SetRoomInfoReq* out) const {
  vornic::MutexLock guard(lock_);
  // Returns whether any SetRoomInfo has succeeded. With a null out, it only reports that.
  if (hasRoomInfo_ && out != nullptr) out->CopyFrom(roomInfo_);
  return hasRoomInfo_;
}

Answer RoomService::Serve(Step step, const Request& request) {
  vornic::MutexLock guard(lock_);
  Fault fault;
  auto it = faults_.find(step);
  if (it != faults_.end()) fault = it->second;

  switch (fault.kind) {
    case Fault::kSilence:
      return Answer::Silence();
    case Fault::kRefuseSend:
      return Answer::Refuse();
    case Fault::kRefuse:
      // Every reply of the six starts with result and error_msg.
      switch (step) {
        case Step::kGetRoomId:
          return ReplyWith(fault.result, fault.errorText, profilesvr_pclive_protos::GetRoomIdRsp());
        case Step::kRoomAuth:
          return ReplyWith(fault.result, fault.errorText, roomauth_protos::RoomAuthRsp());
        case Step::kEnterRoom:
          return ReplyWith(fault.result, fault.errorText, groupsvr_protos::EnterRoomRsp());
        case Step::kLeaveRoom:
          return ReplyWith(fault.result, fault.errorText, groupsvr_protos::LeaveRoomRsp());
        case Step::kHello:
          return ReplyWith(fault.result, fault.errorText, groupsvr_protos::HelloRsp());
        case Step::kSetRoomInfo:
          return ReplyWith(fault.result, fault.errorText, profilesvr_pclive_protos::SetRoomInfoRsp());
      }
      // Reached only for a Step value outside the six listed.
      return Answer::Silence();
    case Fault::kNone:
      break;
  }

  switch (step) {
    case Step::kGetRoomId:
      return GetRoomId(request);
    case Step::kRoomAuth:
      return RoomAuth(request);
    case Step::kEnterRoom:
      return EnterRoom(request);
    case Step::kLeaveRoom:
      return LeaveRoom(request);
    case Step::kHello:
      return Hello(request);
    case Step::kSetRoomInfo:
      return SetRoomInfo(request);
  }
  return Answer::Silence();
}

Answer RoomService::GetRoomId(const Request& request) {
  profilesvr_pclive_protos::GetRoomIdReq req;
  profilesvr_pclive_protos::GetRoomIdRsp rsp;
  if (!Parse(request, &req) || req.user_id().empty()) return ReplyWith(kResultBadRequest, "bad request", rsp);
  auto it = roomOfUser_.find(req.user_id());
  // Each new user id takes the next room id, and later lookups return the same one.
  if (it == roomOfUser_.end()) it = roomOfUser_.emplace(req.user_id(), nextRoomId_++).first;
  rsp.set_roomid(it->second);
  rsp.set_user_id(req.user_id());
  rsp.set_account_type(req.account_type());
  return ReplyWith(0, "", rsp);
}

Answer RoomService::RoomAuth(const Request& request) {
  roomauth_protos::RoomAuthReq req;
  roomauth_protos::RoomAuthRsp rsp;
  if (!Parse(request, &req)) return ReplyWith(kResultBadRequest, "bad request", rsp);
  auto owned = roomOfUser_.find(req.user_id());
  // Auth succeeds only for the room id that GetRoomId gave this user.
  if (owned == roomOfUser_.end() || owned->second != req.room_id()) {
    return ReplyWith(kResultNoSuchRoom, "no such room", rsp);
  }
  const std::string signature =
      "sig-" + std::to_string(req.room_id()) + "-" + std::to_string(++signatures_) + "-" + req.user_id();
  // The room entry is created here, so EnterRoom finds a room only after some auth for it.
  rooms_[req.room_id()].signatures[req.user_id()] = signature;
  rsp.mutable_room_info()->set_roomid(req.room_id());
  rsp.set_sig_info(signature);
  rsp.add_groupsvr_ip_list()->set_ip(groupIp_);
  rsp.add_groupsvr_port_list(groupPort_);
  return ReplyWith(0, "", rsp);
}

Answer RoomService::EnterRoom(const Request& request) {
  groupsvr_protos::EnterRoomReq req;
  groupsvr_protos::EnterRoomRsp rsp;
  if (!Parse(request, &req)) return ReplyWith(kResultBadRequest, "bad request", rsp);
  auto room = rooms_.find(req.room_id());
  if (room == rooms_.end()) return ReplyWith(kResultNoSuchRoom, "no such room", rsp);
  auto issued = room->second.signatures.find(req.user_id());
  if (issued == room->second.signatures.end() || issued->second != req.sig_info()) {
    return ReplyWith(kResultBadSignature, "bad signature", rsp);
  }
  // Entering twice leaves a single membership.
  room->second.members.insert(req.user_id());
  rsp.set_room_id(req.room_id());
  return ReplyWith(0, "", rsp);
}

Answer RoomService::LeaveRoom(const Request& request) {
  groupsvr_protos::LeaveRoomReq req;
  groupsvr_protos::LeaveRoomRsp rsp;
  if (!Parse(request, &req)) return ReplyWith(kResultBadRequest, "bad request", rsp);
  auto room = rooms_.find(req.room_id());
  // Leaving keeps the stored signature, so the user can enter again with it.
  if (room == rooms_.end() || room->second.members.erase(req.user_id()) == 0) {
    return ReplyWith(kResultNotMember, "not in the room", rsp);
  }
  return ReplyWith(0, "", rsp);
}

Answer RoomService::Hello(const Request& request) {
  groupsvr_protos::HelloReq req;
  groupsvr_protos::HelloRsp rsp;
  if (!Parse(request, &req)) return ReplyWith(kResultBadRequest, "bad request", rsp);
  auto room = rooms_.find(req.room_id());
  if (room == rooms_.end() || room->second.members.count(req.user_id()) == 0) {
    return ReplyWith(kResultNotMember, "not in the room", rsp);
  }
  // Reports the interval last set by SetHelloInterval.
  rsp.set_hello_timespan(helloIntervalMs_);
  return ReplyWith(0, "", rsp);
}

Answer RoomService::SetRoomInfo(const Request& request) {
  profilesvr_pclive_protos::SetRoomInfoReq req;
  profilesvr_pclive_protos::SetRoomInfoRsp rsp;
  if (!Parse(request, &req)) return ReplyWith(kResultBadRequest, "bad request", rsp);
  // Swap stores the whole request, replacing any earlier one, and LastRoomInfo later copies it
  // out.
  roomInfo_.Swap(&req);
  hasRoomInfo_ = true;
  return ReplyWith(0, "", rsp);
}

}  // namespace fakelive
