// The room service of the fake live server: the six requests a client sends
// to find, authenticate, enter, keep, describe and leave a live room,
// answered as the live servers answer them, with state.
//
// - Room id (proxy 789/5): each user (by the user id bytes) gets one room id,
//   the same on every request; new users get the next free id from
//   kFirstRoomId on.
// - Room authentication (proxy 786/2): for a room handed out to that user,
//   a signature of its own making, the room id, and the group server set with
//   SetGroupServer (127.0.0.1, port 0 until set) as the one address and the
//   one port; over TCP set it to the fake's own port, so that the room
//   channel connects where the proxy told it to. Any other room is refused
//   with kResultNoSuchRoom.
// - Enter (room 785/1): with the signature last issued to that user for that
//   room the user becomes a member of the room; otherwise it is refused with
//   kResultBadSignature.
// - Hello (room 785/3): a member gets the hello interval (SetHelloInterval,
//   kDefaultHelloIntervalMs until set); anyone else kResultNotMember.
// - Leave (room 785/2): the member leaves the room; leaving a room one is
//   not in is answered kResultNotMember.
// - Room information (proxy 789/1): the record is kept (LastRoomInfo).
// - A request whose body does not parse is answered kResultBadRequest.
//
// Failure injection per request (InjectFault) replaces the answer until it is
// cleared: a refusal with a result and an error text (the state is left
// alone), silence (the request times out), or a send the channel refuses.
//
// Thread safety: every operation may be called from any thread; the
// handlers run on the server's thread (TCP) or on the sending thread
// (in-process). The service must outlive every server it is installed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "fakelive/FakeLiveServer.h"
#include "profilesvr_pclive.pb.h"
#include "win32/ThreadSafety.h"

namespace fakelive {

class RoomService {
 public:
  enum class Step { kGetRoomId, kRoomAuth, kEnterRoom, kLeaveRoom, kHello, kSetRoomInfo };

  struct Fault {
    enum Kind { kNone, kRefuse, kSilence, kRefuseSend };
    Kind kind = kNone;
    uint32_t result = 0;    // kRefuse: the reply's result
    std::string errorText;  // kRefuse: the reply's error_msg (UTF-8)

    static Fault Refuse(uint32_t result, std::string errorText) {
      Fault f;
      f.kind = kRefuse;
      f.result = result;
      f.errorText = std::move(errorText);
      return f;
    }
    static Fault Silence() {
      Fault f;
      f.kind = kSilence;
      return f;
    }
    static Fault RefuseSend() {
      Fault f;
      f.kind = kRefuseSend;
      return f;
    }
  };

  static constexpr uint32_t kFirstRoomId = 70001;
  static constexpr uint32_t kDefaultHelloIntervalMs = 30000;
  static constexpr uint32_t kResultBadRequest = 1;
  static constexpr uint32_t kResultNoSuchRoom = 2;
  static constexpr uint32_t kResultBadSignature = 3;
  static constexpr uint32_t kResultNotMember = 4;

  RoomService() = default;
  RoomService(const RoomService&) = delete;
  RoomService& operator=(const RoomService&) = delete;

  // Answers the six requests on the server from now on.
  void Install(FakeLiveServer& server);
  // The same for a server that also serves over TCP: the authentication then
  // lists the TCP server's own address and port (127.0.0.1).
  void Install(FakeLiveServer& server, const TcpFakeServer& tcp);

  // The address (dotted IPv4 text) and port the authentication lists; false,
  // with nothing changed, for text that is not an IPv4 address.
  bool SetGroupServer(const std::string& ip, uint16_t port);
  // The interval announced in hello replies, in milliseconds.
  void SetHelloInterval(uint32_t ms);
  // Replaces the answer of the step's requests until ClearFault.
  void InjectFault(Step step, const Fault& fault);
  void ClearFault(Step step);

  // Members of the room now.
  size_t MemberCount(uint32_t roomId) const;
  // The room handed out to the user (decimal user id), 0 when none.
  uint32_t RoomOf(const std::string& userId) const;
  // The room information received last; false when none came.
  bool LastRoomInfo(profilesvr_pclive_protos::SetRoomInfoReq* out) const;

 private:
  struct Room {
    std::set<std::string> members;          // user ids
    std::map<std::string, std::string> signatures;  // user id -> signature issued last
  };

  Answer Serve(Step step, const Request& request);
  Answer GetRoomId(const Request& request) VORNIC_REQUIRES(lock_);
  Answer RoomAuth(const Request& request) VORNIC_REQUIRES(lock_);
  Answer EnterRoom(const Request& request) VORNIC_REQUIRES(lock_);
  Answer LeaveRoom(const Request& request) VORNIC_REQUIRES(lock_);
  Answer Hello(const Request& request) VORNIC_REQUIRES(lock_);
  Answer SetRoomInfo(const Request& request) VORNIC_REQUIRES(lock_);

  mutable vornic::Mutex lock_;
  std::map<std::string, uint32_t> roomOfUser_ VORNIC_GUARDED_BY(lock_);
  std::map<uint32_t, Room> rooms_ VORNIC_GUARDED_BY(lock_);
  std::map<Step, Fault> faults_ VORNIC_GUARDED_BY(lock_);
  uint32_t nextRoomId_ VORNIC_GUARDED_BY(lock_) = kFirstRoomId;
  uint64_t signatures_ VORNIC_GUARDED_BY(lock_) = 0;
  uint32_t groupIp_ VORNIC_GUARDED_BY(lock_) = 0x0100007Fu;  // 127.0.0.1, lowest-order byte first
  uint16_t groupPort_ VORNIC_GUARDED_BY(lock_) = 0;
  uint32_t helloIntervalMs_ VORNIC_GUARDED_BY(lock_) = kDefaultHelloIntervalMs;
  bool hasRoomInfo_ VORNIC_GUARDED_BY(lock_) = false;
  profilesvr_pclive_protos::SetRoomInfoReq roomInfo_ VORNIC_GUARDED_BY(lock_);
};

}  // namespace fakelive
