/*
 * Ties the chat model to room membership. The constructor registers for the enter and leave
 * results and creates the model with this control as its observer. OnMessage turns a successful
 * enter into a broadcast subscription plus a room to poll, and a successful leave into
 * StopFollowingRoom. Each model event is forwarded unchanged to the owner when there is one.
 */
#include "Control/ChatMsgDPControl/ChatMsgDPControl.h"

#include "AppBase/GameRoomTypes.h"

ChatMsgDPControl::ChatMsgDPControl(IChatMsgDPControlEvent* owner) : m_pOwner(owner) {
  AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
  AddMsgHandler(IEnterRoomControl_OnLeaveRoomResult::GetMsgType());
  m_pModel = new ChatMsgModel();
  m_pModel->AddObserver(this);
}

ChatMsgDPControl::~ChatMsgDPControl() {
  delete m_pModel;
  m_pModel = nullptr;
}

void ChatMsgDPControl::OnMessage(TMSGBASE* msg) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (msg == nullptr || m_pModel == nullptr) return;
  if (msg->strMsgType.Compare(IEnterRoomControl_OnEnterRoomResult::GetMsgType()) == 0) {
    // The downcast relies on the type string alone: a message carrying this string must be of this
    // class.
    auto* event = static_cast<IEnterRoomControl_OnEnterRoomResult*>(msg);
    if (event->bSuccess == 0) return;
    m_pModel->AddBrdcstSink();
    m_pModel->SetRoom(event->dwRoomID, kClientType);
  } else if (msg->strMsgType.Compare(IEnterRoomControl_OnLeaveRoomResult::GetMsgType()) == 0) {
    auto* event = static_cast<IEnterRoomControl_OnLeaveRoomResult*>(msg);
    if (event->bSuccess == 0) return;
    StopFollowingRoom();
  }
}

void ChatMsgDPControl::StopFollowingRoom() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (m_pModel == nullptr) return;
  m_pModel->RemoveBrdcstSink();
  m_pModel->ResetRoom();
}

void ChatMsgDPControl::ChatMsgModelEvent_OnPublicWord(const ChatMsgRecord* record) {
  if (m_pOwner != nullptr) m_pOwner->OnChatMsg(record);
}

void ChatMsgDPControl::ChatMsgModelEvent_OnUserCountUpdate(int count) {
  if (m_pOwner != nullptr) m_pOwner->OnRoomUserCount(count);
}

void ChatMsgDPControl::ChatMsgModelEvent_OnGiftCountUpdate(uint32_t total) {
  if (m_pOwner != nullptr) m_pOwner->OnGiftCount(total);
}

void ChatMsgDPControl::ChatMsgModelEvent_OnChargeGift(const char16_t* userName, const char16_t* giftName,
                                                      uint32_t count) {
  if (m_pOwner != nullptr) m_pOwner->OnChargeGift(userName, giftName, count);
}
