// The interfaces through which the live-room controls report to the engine.
// The engine implements each as a sub-object and hands every control a
// pointer to its own one. They are internal to the library: hosts see only
// include/vornic/. Operations are in table order, none returns a value, and
// none of the interfaces is deleted through its pointer.
#pragma once

#include <cstdint>

#include "AppBase/FriendRecords.h"
#include "vornic/Records.h"

class IEnterRoomControlEvent {
 public:
  // 0: stage and code as in the host's enter results; message may be null.
  virtual void OnEnterRoomResult(int stage, int code, uint32_t roomId, const char16_t* message) = 0;
  // 1
  virtual void OnLeaveRoomResult(int result, int forceFlag) = 0;

 protected:
  ~IEnterRoomControlEvent() = default;
};

class IVideoShareDPControlEvent {
 public:
  // 0: message is used only during the call.
  virtual void OnHttpShareResult(int kind, int code, const char16_t* message) = 0;
  // 1
  virtual void OnShareToMibbleFriendsResult(int result) = 0;
  // 2
  virtual void OnShareToFenwixResult(int result) = 0;

 protected:
  ~IVideoShareDPControlEvent() = default;
};

class IGameLiveEngineControlEvent {
 public:
  // 0: 0 authorised, 100 time-out, any other value refused.
  virtual void OnOpenVideoAuthReq(int result) = 0;
  // 1: values of the media engine's data sink.
  virtual void OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;

 protected:
  ~IGameLiveEngineControlEvent() = default;
};

class IVideoFriendsSelectDPControlEvent {
 public:
  // 0: the receiver keeps no reference to the tree.
  virtual void OnFriendList(const FriendGroupMap& groups) = 0;

 protected:
  ~IVideoFriendsSelectDPControlEvent() = default;
};

class ICameraControlEvent {
 public:
  // 0: called on the capture library's thread; the data is valid only during
  // the call.
  virtual void OnCameraFrame(const void* data, int width, int height, int stride) = 0;

 protected:
  ~ICameraControlEvent() = default;
};

class IChatMsgDPControlEvent {
 public:
  // 0: the record is valid only during the call.
  virtual void OnChatMsg(const ChatMsgRecord* record) = 0;
  // 1: -1 after a time-out.
  virtual void OnRoomUserCount(int count) = 0;
  // 2
  virtual void OnGiftCount(unsigned total) = 0;
  // 3: the texts are valid only during the call.
  virtual void OnChargeGift(const char16_t* userName, const char16_t* giftName, unsigned count) = 0;

 protected:
  ~IChatMsgDPControlEvent() = default;
};
