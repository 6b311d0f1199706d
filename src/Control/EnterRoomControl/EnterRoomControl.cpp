/*
 * Drives room entry through the model and turns its callbacks into owner calls and posted events.
 * An enter request goes to EnterRoom when no room is current, otherwise only to a new
 * room-information report. On the entered stage, the report is requested, success is posted, and
 * the room is kept in m_dwCurRoom and the file; any other stage posts failure and calls the owner
 * at once. The report's answer reaches the owner with the current room id, and a leave result
 * clears it.
 */
#include "Control/EnterRoomControl/EnterRoomControl.h"

#include "AppBase/GameRoomTypes.h"
#include "Util/LogHelper.h"
#include "Util/PathUtil.h"
#include "win32/win32.h"

EnterRoomControl::EnterRoomControl(IEnterRoomControlEvent* owner) : m_pOwner(owner) {
  m_model.AddObserver(this);
  RegService(IEnterRoomControl_EnterRoomReq::GetMsgType());
  RegService(IEnterRoomControl_LeaveRoomReq::GetMsgType());
}

EnterRoomControl::~EnterRoomControl() {
  RemoveMsgHandler();
  UnRegService();
  m_model.RemoveObserver(this);
}

void EnterRoomControl::LiveEnterRoomReq(const EnterRoomParam* param) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (param == nullptr) {
    LOG_ASSERT(u"EnterRoomParam is NULL.");
    return;
  }
  LiveEnterRoomReq(param->room);
}

void EnterRoomControl::LiveEnterRoomReq(const RoomInfoParam& info) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u":EnterRoomControl 进房请求");
  // m_dwCurRoom is set only on the entered stage and cleared only by a leave result. A request
  // made while an entry is still running therefore goes to EnterRoom again.
  if (m_dwCurRoom == 0) {
    m_model.EnterRoom(info);
    return;
  }
  m_model.SetRoomInfo(info);
  m_model.ReportRoomInfoReq();
}

void EnterRoomControl::LiveLeaveRoomReq() { m_model.LiveLeaveRoomReq(); }

void EnterRoomControl::IEnterRoomModelEvent_OnEnterRoomReq(int stage, int result, uint32_t roomId) {
  if (stage == EnterRoomModel::kStageEntered) {
    // The owner hears of the entry with the report's answer.
    m_model.ReportRoomInfoReq();
    PostEnterResult(1, roomId);
    LOG_DEBUG(u"进房成功发送事件");
    m_dwCurRoom = roomId;
    WriteRoomIdFile(roomId);
    return;
  }
  LOG_POINT(u":EnterRoomControl 进房失败");
  PostEnterResult(0, roomId);
  if (m_pOwner != nullptr) m_pOwner->OnEnterRoomResult(stage, result, roomId, nullptr);
}

void EnterRoomControl::IEnterRoomModelEvent_OnReportRoomInfo(int code, int result, const char16_t* errorText) {
  if (m_pOwner != nullptr) m_pOwner->OnEnterRoomResult(code, result, m_dwCurRoom, errorText);
}

void EnterRoomControl::IEnterRoomModelEvent_OnLeaveRoomReq(int result, int forceFlag) {
  if (m_pOwner != nullptr) m_pOwner->OnLeaveRoomResult(result, forceFlag);
  // The owner is called before the room is cleared, so during that call GetCurRoomIdForTesting
  // still returns the room being left.
  m_dwCurRoom = 0;
  auto* event = new IEnterRoomControl_OnLeaveRoomResult();
  event->bSuccess = 1;
  PostMessage(event);
}

void EnterRoomControl::PostEnterResult(uint32_t success, uint32_t roomId) {
  auto* event = new IEnterRoomControl_OnEnterRoomResult();
  event->bSuccess = success;
  event->dwRoomID = roomId;
  PostMessage(event);
}

CUzoStringW EnterRoomControl::GetRoomIdFilePath() const {
  const CUzoStringW folder = GetModuleDir(nullptr);
  // An unknown program folder gives no file (not one at the root).
  return folder.IsEmpty() ? CUzoStringW() : folder + u"/RoomID.ini";
}

void EnterRoomControl::WriteRoomIdFile(uint32_t roomId) {
  CUzoStringW value;
  value.Format(u"%u", roomId);
  const CUzoStringW path = GetRoomIdFilePath();
  // Only an absolute path: never a file in whatever the current folder is.
  const bool written = path.GetString()[0] == u'/' &&
                       WritePrivateProfileStringW(u"RoomID", u"RoomID", value, path) != FALSE;
  if (written) {
    m_bRoomFileWarned = false;
    return;
  }
  // Only the first failure after a success is logged; the next successful write clears
  // m_bRoomFileWarned again.
  if (m_bRoomFileWarned) return;
  m_bRoomFileWarned = true;
  // The path is not logged: it names a folder of this machine.
  LOG_DEBUG(u"RoomID.ini could not be written; room %u is not stored.", roomId);
  LogWrite(VORNIC_FILE_W, __LINE__, VORNIC_FUNCTION_W, kWarningLogLevel, u"",
           u"RoomID.ini could not be written; room %u is not stored.", roomId);
}
