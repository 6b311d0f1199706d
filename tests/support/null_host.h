// A host callback that hears every report and does nothing with it, for
// hosts (tests, benchmarks) that watch a few reports only. Header-only.
#pragma once

#include <cstdint>

#include "vornic/LiveEngine.h"

namespace vornic_test {

// Hears every report and does nothing with it.
class NullHost : public ILiveEngineEvent {
 public:
  void OnEnterInHallResult(int, int) override {}
  void OnEnterRoomResult(int, int, const char16_t*) override {}
  void OnOpenVideoAuthResult(int, int) override {}
  void OnLeaveRoomResult(int) override {}
  void OnHttpShareResult(int, int, const char16_t*) override {}
  void OnShareToMibbleFriendsResult(int) override {}
  void OnShareToFenwixResult(int) override {}
  void OnFriendList(const FriendListRow*, unsigned) override {}
  void OnCameraFrame(const void*, int, int, int) override {}
  void OnChatMsg(const ChatMsgRecord*) override {}
  void OnRoomUserCount(int) override {}
  void OnGiftCount(unsigned) override {}
  void OnChargeGift(const char16_t*, const char16_t*, unsigned) override {}
  void OnMediaEngineData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
};

}  // namespace vornic_test
