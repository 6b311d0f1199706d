// EnterRoomControl: the control through which the engine enters and leaves
// the live room. It owns the enter-room model and observes it, reports to
// the engine's IEnterRoomControlEvent, tells the other controls through the
// message center ("IEnterRoomControl_OnEnterRoomResult",
// "IEnterRoomControl_OnLeaveRoomResult"), remembers the current room and
// writes the entered room to "RoomID.ini" in the host program's folder
// (section "RoomID", key "RoomID"; other sections and keys of the file stay).
//
// Guarantees:
// - Runs on the thread that pumps the message queue: the engine calls it
//   there and the model reports there; events are posted, never delivered
//   from inside a call.
// - After a successful entry the room-information report goes out before
//   the entered event is posted and before "RoomID.ini" is written; the
//   owner hears of the entry only with the report's answer. A refusal or a
//   time-out at any step of the chain reaches the owner at once. A request
//   that cannot be sent, and a time-out of the report, reach no one.
// - While a room is current, a new enter request only reports the room
//   information again.
// - Every leave result (answered, not sent, timed out) reaches the owner,
//   clears the current room and posts the left event.
// - A null owner gets no calls; the events are posted all the same.
// - A "RoomID.ini" that cannot be written is logged once, at warning level,
//   until a write succeeds again; the entry succeeds all the same.
//
// Not guaranteed: no lock is taken. Two enter requests before the first
// chain has ended run two chains through the one model.
#pragma once

#include <cstdint>

#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "Control/ControlEvents.h"
#include "Model/EnterRoomModel/EnterRoomModel.h"
#include "Util/OwnerThread.h"
#include "uzo/UzoString.h"
#include "vornic/Records.h"

class EnterRoomControl : public IEnterRoomModelEvent, public IMsgHandler, public ISvrHandler {
 public:
  // The level of the warning written when "RoomID.ini" cannot be written
  // (ordinary log points write level 2).
  static constexpr int kWarningLogLevel = 3;

  // owner: the engine's event interface, not owned; may be null.
  explicit EnterRoomControl(IEnterRoomControlEvent* owner);
  ~EnterRoomControl() override;

  EnterRoomControl(const EnterRoomControl&) = delete;
  EnterRoomControl& operator=(const EnterRoomControl&) = delete;

  // Enters the room the block describes, or, while a room is current, only
  // reports the block's room information. A null block is an assertion.
  void LiveEnterRoomReq(const EnterRoomParam* param);
  void LiveEnterRoomReq(const RoomInfoParam& info);
  // Leaves the room; the result reaches the owner's OnLeaveRoomResult.
  void LiveLeaveRoomReq();

  // Requests for "IEnterRoomControl_EnterRoomReq" and
  // "IEnterRoomControl_LeaveRoomReq" are accepted and need no action.
  void OnReqService(TSVRBASE* req) override {}

  // For tests only: the room entered last; 0 when not in a room.
  uint32_t GetCurRoomIdForTesting() const { return m_dwCurRoom; }

 protected:
  // Where the entered room is written: "RoomID.ini" in the host program's
  // folder; empty (nothing is written) when that folder is unknown.
  virtual CUzoStringW GetRoomIdFilePath() const;

 private:
  void IEnterRoomModelEvent_OnEnterRoomReq(int stage, int result, uint32_t roomId) override;
  void IEnterRoomModelEvent_OnReportRoomInfo(int code, int result, const char16_t* errorText) override;
  void IEnterRoomModelEvent_OnLeaveRoomReq(int result, int forceFlag) override;

  void PostEnterResult(uint32_t success, uint32_t roomId);
  void WriteRoomIdFile(uint32_t roomId);

  EnterRoomModel m_model;
  IEnterRoomControlEvent* m_pOwner;
  uint32_t m_dwCurRoom = 0;
  bool m_bRoomFileWarned = false;  // the last write of "RoomID.ini" failed and was logged
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
