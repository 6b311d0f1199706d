// ChatMsgDPControl: switches the chat model (Model/ChatMsgModel) on while
// the streamer is in a room and passes what it reports to the engine.
//
// Guarantees:
// - It learns of the room from the events the enter-room control posts:
//   after "IEnterRoomControl_OnEnterRoomResult" with success 1 the model is
//   subscribed to the room's broadcasts and polls the user count of the
//   event's room (client type 40); after "IEnterRoomControl_OnLeaveRoomResult"
//   with success 1 it is unsubscribed and has no room (polling stopped).
//   The owner may do the same at once with StopFollowingRoom when it learns
//   of the leave first, so that nothing of the room reaches it after that
//   (the posted event then changes nothing more). Events with success 0
//   change nothing. Entering again without a leave
//   subscribes again (the channel keeps one registration) and restarts the
//   polling for the new room.
// - Every model report goes to the owner's operation of the same meaning,
//   with the same arguments; with no owner it is dropped.
// - Everything runs on the thread of the message window, which is also the
//   thread the data channels and the timer deliver on.
//
// Not guaranteed: it provides no service (its service handler does nothing)
// and takes no lock. The owner must outlive the control.
#pragma once

#include <cstdint>

#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "Control/ControlEvents.h"
#include "Model/ChatMsgModel/ChatMsgModel.h"
#include "Util/OwnerThread.h"

class ChatMsgDPControl : public IChatMsgModelEvent, public ISvrHandler, public IMsgHandler {
 public:
  // The client type sent with every user-count request.
  static constexpr uint32_t kClientType = 40;

  explicit ChatMsgDPControl(IChatMsgDPControlEvent* owner);
  ~ChatMsgDPControl() override;
  ChatMsgDPControl(const ChatMsgDPControl&) = delete;
  ChatMsgDPControl& operator=(const ChatMsgDPControl&) = delete;

  void OnMessage(TMSGBASE* msg) override;
  void OnReqService(TSVRBASE* req) override {}

  // Unsubscribes the model from the room's broadcasts and forgets the room,
  // dropping what waits to be handed on, as the leave event does.
  void StopFollowingRoom();

  // For tests only: the model the control owns; never null after
  // construction.
  ChatMsgModel* GetModelForTesting() const { return m_pModel; }

  void ChatMsgModelEvent_OnPublicWord(const ChatMsgRecord* record) override;
  void ChatMsgModelEvent_OnUserCountUpdate(int count) override;
  void ChatMsgModelEvent_OnGiftCountUpdate(uint32_t total) override;
  void ChatMsgModelEvent_OnChargeGift(const char16_t* userName, const char16_t* giftName,
                                      uint32_t count) override;

 private:
  ChatMsgModel* m_pModel = nullptr;  // owned
  IChatMsgDPControlEvent* m_pOwner;  // not owned; may be null
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
