// EnterRoomModel: takes the streamer into a live room and keeps the presence
// alive. It runs the chain room id (proxy 789/5) -> room authentication
// (proxy 786/2) -> enter (room 785/1), then sends the hello heartbeat
// (room 785/3) at the interval the server announces; it also reports the
// room's descriptive information (proxy 789/1) and leaves the room
// (room 785/2).
//
// Guarantees:
// - Every call, reply, time-out and timer call runs on the thread that
//   pumps the message queue (the channels and the timer deliver there);
//   observers are called on it, in the order they were added. Observers may
//   add and remove observers from inside a call.
// - Each step of the chain goes on only after a reply with result 0; a
//   refusal or a time-out ends the chain with one call of slot 0. A request
//   that cannot be sent (no channel, or the channel refuses it) ends the
//   chain silently; only the leave request reports that (slot 2, result 1).
// - The heartbeat runs from a successful entry until the first hello that
//   cannot be sent, is refused or times out, until the room is left (the
//   leave request sent or not sendable) or until the model is destroyed.
//   One hello timer at a time; a hello reply that arrives after the room was
//   left does not arm it again. Intervals from the server are milliseconds,
//   and none is shorter than kMinHelloIntervalMs.
// - Replies, time-outs and timer calls that arrive after destruction reach
//   only the detached adapters (Plovet/common/include/ICallback.h), never
//   the freed model.
//
// Not guaranteed: replies are matched by command and sub-command only, so
// two enter chains started one over the other feed the same handlers. The
// model takes no lock. It does not own its observers; an observer removes
// itself before it goes away.
#pragma once

#include <cstdint>
#include <string>

#include "AppBase/WalkSafeList.h"
#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "Plovet/common/include/ITimer.h"
#include "Util/OwnerThread.h"
#include "vornic/Records.h"

namespace roomauth_protos {
class RoomAuthRsp;
}  // namespace roomauth_protos

// The observer of the model, slots in table order.
class IEnterRoomModelEvent {
 public:
  // 0: stage 0 entered (result 0); 1 the room-id request, 2 the room
  // authentication, 3 the enter request failed with result (the server's
  // result, or 100 for a time-out).
  virtual void IEnterRoomModelEvent_OnEnterRoomReq(int stage, int result, uint32_t roomId) = 0;
  // 1: code 0 reported (result 0, no text); code 4 refused with the server's
  // result and error text (valid only during the call).
  virtual void IEnterRoomModelEvent_OnReportRoomInfo(int code, int result, const char16_t* errorText) = 0;
  // 2: result 0 answered (whatever the server's result), 1 not sent, -1
  // timed out; forceFlag is the request's "IsForceLeave".
  virtual void IEnterRoomModelEvent_OnLeaveRoomReq(int result, int forceFlag) = 0;

 protected:
  ~IEnterRoomModelEvent() = default;
};

class EnterRoomModel : public DataChnl::INetSendSink {
 public:
  // Stages of slot 0.
  static constexpr int kStageEntered = 0;
  static constexpr int kStageGetRoomId = 1;
  static constexpr int kStageRoomAuth = 2;
  static constexpr int kStageEnterRoom = 3;
  // Codes of slot 1.
  static constexpr int kReportDone = 0;
  static constexpr int kReportFailed = 4;
  // Results of slot 2.
  static constexpr int kLeaveAnswered = 0;
  static constexpr int kLeaveNotSent = 1;
  static constexpr int kLeaveTimedOut = -1;
  // The result of slot 0 for a step that timed out.
  static constexpr int kResultTimeOut = 100;

  static constexpr uint32_t kHelloTimerId = 1;
  // The shortest hello interval; a server's 0, a missing value or anything
  // shorter becomes this, so no server can make the client send in a loop.
  static constexpr uint32_t kMinHelloIntervalMs = 1000;

  EnterRoomModel();
  // Stops the heartbeat and detaches the reply and timer adapters.
  ~EnterRoomModel() override;

  EnterRoomModel(const EnterRoomModel&) = delete;
  EnterRoomModel& operator=(const EnterRoomModel&) = delete;

  // Adds the observer unless it is listed already; removes it.
  void AddObserver(IEnterRoomModelEvent* observer) { m_observers.AddUnique(observer); }
  void RemoveObserver(IEnterRoomModelEvent* observer) { m_observers.Remove(observer); }

  // Copies the room information, then starts the chain with the room-id
  // request.
  void EnterRoom(const RoomInfoParam& info);
  // Copies the room information only.
  void SetRoomInfo(const RoomInfoParam& info);
  // Reports the kept room information; answered on slot 1.
  void ReportRoomInfoReq();
  // Stops the heartbeat and sends the leave request; answered on slot 2.
  void LiveLeaveRoomReq();

  // Steps of the chain, called by the reply handlers and the timer.
  void LiveGetRoomIDReq();
  void LiveRoomAuthReq();
  // Gives the room channel the server list, then sends the enter request.
  void LiveEnterRoomReq(IUzoArray* servers);
  void LiveHelloReq();

  void OnRecvReply(IUzoData* reply, IUzoData* request) override;
  void OnTimeOut(IUzoData* request) override;
  // Timer kHelloTimerId sends a hello while the heartbeat runs; other ids do
  // nothing. Returns 0.
  int32_t OnTimer(uint32_t id);

  // For tests only: the room information as kept (the room id as the
  // replies set it).
  const RoomInfoParam& GetRoomInfoForTesting() const { return m_roomInfo; }
  // For tests only: whether the heartbeat runs (a hello in flight or its
  // timer armed).
  bool IsHeartbeatOnForTesting() const { return m_bHeartbeat; }

  // The room channel's server list of an authentication reply: every address
  // paired with every port, address-major, each entry with "strIp" (dotted
  // text, the lowest-order byte of the address first) and "wPort". A new
  // array with one reference for the caller, or null without memory.
  static IUzoArray* BuildServerList(const roomauth_protos::RoomAuthRsp& rsp);

 private:
  void HandleGetRoomIDRsp(IUzoData* reply);
  void HanldeRoomAuthRsp(IUzoData* reply);
  void HandleEnterRoomRsp(IUzoData* reply);
  void HandleLeaveRoomRsp(IUzoData* reply, IUzoData* userData);
  void HandleHelloRsp(IUzoData* reply);
  void HandleSetRoomInfoRsp(IUzoData* reply);

  void StopHeartbeat();

  template <class F>
  void Notify(F&& call) {
    m_observers.ForEach(call);
  }

  CWalkSafeList<IEnterRoomModelEvent> m_observers;
  RoomInfoParam m_roomInfo;
  std::string m_strSigInfo;  // sig_info of the last successful authentication
  bool m_bHeartbeat = false;
  TimerSinkHolder<EnterRoomModel> m_helloTimer;
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
