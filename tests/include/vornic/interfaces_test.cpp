// The operation tables of the host interfaces are a fixed commitment to
// hosts built separately: every operation must keep its slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "support/vtable_slots.h"
#include "vornic/LiveEngine.h"

namespace {

using vornic_test::ExpectSlotsInOrder;
using vornic_test::Slot;
using vornic_test::SlotOf;

TEST(HostInterfaces, EngineOperationsKeepTheirSlots) {
  const Slot slots[] = {
      {"Init", SlotOf(&ILiveEngine::Init)},
      {"Uninit", SlotOf(&ILiveEngine::Uninit)},
      {"EnterRoomInHall", SlotOf(&ILiveEngine::EnterRoomInHall)},
      {"EnterRoom", SlotOf(&ILiveEngine::EnterRoom)},
      {"OpenVideoAuth", SlotOf(&ILiveEngine::OpenVideoAuth)},
      {"LeaveRoom", SlotOf(&ILiveEngine::LeaveRoom)},
      {"SendRawData", SlotOf(&ILiveEngine::SendRawData)},
      {"EnableMic", SlotOf(&ILiveEngine::EnableMic)},
      {"StartCamera", SlotOf(&ILiveEngine::StartCamera)},
      {"StopCamera", SlotOf(&ILiveEngine::StopCamera)},
      {"ShareToVessBy", SlotOf(&ILiveEngine::ShareToVessBy)},
      {"ShareToTarnlet", SlotOf(&ILiveEngine::ShareToTarnlet)},
      {"ShareToMibbleFriends", SlotOf(&ILiveEngine::ShareToMibbleFriends)},
      {"ShareToFenwix", SlotOf(&ILiveEngine::ShareToFenwix)},
      {"GetFriendList", SlotOf(&ILiveEngine::GetFriendList)},
      {"UpdateSSOTicket", SlotOf(&ILiveEngine::UpdateSSOTicket)},
      {"SetClientKey", SlotOf(&ILiveEngine::SetClientKey)},
      {"SetUserInfo", SlotOf(&ILiveEngine::SetUserInfo)},
      {"GetDeviceList", SlotOf(&ILiveEngine::GetDeviceList)},
      {"GetCameraList", SlotOf(&ILiveEngine::GetCameraList)},
  };
  ExpectSlotsInOrder(slots, std::size(slots));
}

TEST(HostInterfaces, HostCallbackOperationsKeepTheirSlots) {
  const Slot slots[] = {
      {"OnEnterInHallResult", SlotOf(&ILiveEngineEvent::OnEnterInHallResult)},
      {"OnEnterRoomResult", SlotOf(&ILiveEngineEvent::OnEnterRoomResult)},
      {"OnOpenVideoAuthResult", SlotOf(&ILiveEngineEvent::OnOpenVideoAuthResult)},
      {"OnLeaveRoomResult", SlotOf(&ILiveEngineEvent::OnLeaveRoomResult)},
      {"OnHttpShareResult", SlotOf(&ILiveEngineEvent::OnHttpShareResult)},
      {"OnShareToMibbleFriendsResult", SlotOf(&ILiveEngineEvent::OnShareToMibbleFriendsResult)},
      {"OnShareToFenwixResult", SlotOf(&ILiveEngineEvent::OnShareToFenwixResult)},
      {"OnFriendList", SlotOf(&ILiveEngineEvent::OnFriendList)},
      {"OnCameraFrame", SlotOf(&ILiveEngineEvent::OnCameraFrame)},
      {"OnChatMsg", SlotOf(&ILiveEngineEvent::OnChatMsg)},
      {"OnRoomUserCount", SlotOf(&ILiveEngineEvent::OnRoomUserCount)},
      {"OnGiftCount", SlotOf(&ILiveEngineEvent::OnGiftCount)},
      {"OnChargeGift", SlotOf(&ILiveEngineEvent::OnChargeGift)},
      {"OnMediaEngineData", SlotOf(&ILiveEngineEvent::OnMediaEngineData)},
  };
  ExpectSlotsInOrder(slots, std::size(slots));
}

// A destructor in the table would shift every slot; interfaces are never
// deleted through their pointers.
static_assert(!std::has_virtual_destructor<ILiveEngine>::value, "");
static_assert(!std::has_virtual_destructor<ILiveEngineEvent>::value, "");
static_assert(!std::is_destructible<ILiveEngine>::value, "hosts cannot delete the engine");

// The enter-room block is passed by value: it must stay trivially copyable
// in construction, so the calling convention passes its bytes.
static_assert(std::is_trivially_copy_constructible<EnterRoomParam>::value, "");
static_assert(std::is_trivially_destructible<EnterRoomParam>::value, "");

}  // namespace
