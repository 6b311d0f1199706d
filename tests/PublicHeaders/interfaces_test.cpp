// The operation tables of the host interfaces are a fixed commitment to
// hosts built separately: every operation must keep its slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vornic/ControlEvents.h"
#include "vornic/LiveEngine.h"

namespace {

// The table slot of a virtual operation. In the Itanium C++ ABI a pointer to
// a virtual member function holds 1 plus the operation's byte offset in the
// table.
template <class Pmf>
long SlotOf(Pmf pmf) {
  static_assert(sizeof(Pmf) == 2 * sizeof(uintptr_t), "Itanium member-function pointer");
  uintptr_t repr[2];
  // Copying out the bytes reads the representation without a cast; repr[1], the this-adjustment,
  // is not used.
  std::memcpy(repr, &pmf, sizeof repr);
  // An even first word is a plain function address; the -1 then fails any slot check, since slots
  // start at 0.
  if ((repr[0] & 1u) == 0) return -1;  // not a virtual operation
  // On a 64-bit build the third operation has byte offset 16, stored as 17, giving (17 - 1) / 8 =
  // 2.
  return static_cast<long>((repr[0] - 1) / sizeof(void*));
}

struct Slot {
  const char* name;
  long slot;
};

// Requires slot i to equal index i, so each array must list the operations in table order from the
// first slot; a base with virtual operations or a virtual destructor would push every slot up.
void ExpectSlotsInOrder(const Slot* slots, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(slots[i].slot, static_cast<long>(i)) << slots[i].name;
  }
}

TEST(HostInterfaces, EngineOperationsKeepTheirSlots) {
  // Twenty entries in table order: any new operation must go after GetCameraList, and inserting or
  // reordering fails this list.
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
  // Fourteen callbacks, checked as their own table starting at slot 0.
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

TEST(HostInterfaces, ControlEventOperationsKeepTheirSlots) {
  // Each control-event interface has its own table, so each list restarts at slot 0.
  const Slot enterRoom[] = {{"OnEnterRoomResult", SlotOf(&IEnterRoomControlEvent::OnEnterRoomResult)},
                            {"OnLeaveRoomResult", SlotOf(&IEnterRoomControlEvent::OnLeaveRoomResult)}};
  const Slot share[] = {
      {"OnHttpShareResult", SlotOf(&IVideoShareDPControlEvent::OnHttpShareResult)},
      {"OnShareToMibbleFriendsResult", SlotOf(&IVideoShareDPControlEvent::OnShareToMibbleFriendsResult)},
      {"OnShareToFenwixResult", SlotOf(&IVideoShareDPControlEvent::OnShareToFenwixResult)}};
  const Slot media[] = {{"OnOpenVideoAuthReq", SlotOf(&IGameLiveEngineControlEvent::OnOpenVideoAuthReq)},
                        {"OnMediaEngineData", SlotOf(&IGameLiveEngineControlEvent::OnMediaEngineData)}};
  // Called without argument-dependent lookup, which would need the friend
  // records complete.
  const Slot friends[] = {{"OnFriendList", (SlotOf)(&IVideoFriendsSelectDPControlEvent::OnFriendList)}};
  const Slot camera[] = {{"OnCameraFrame", SlotOf(&ICameraControlEvent::OnCameraFrame)}};
  const Slot chat[] = {{"OnChatMsg", SlotOf(&IChatMsgDPControlEvent::OnChatMsg)},
                       {"OnRoomUserCount", SlotOf(&IChatMsgDPControlEvent::OnRoomUserCount)},
                       {"OnGiftCount", SlotOf(&IChatMsgDPControlEvent::OnGiftCount)},
                       {"OnChargeGift", SlotOf(&IChatMsgDPControlEvent::OnChargeGift)}};
  // Checked one array at a time because each array begins a new table at slot 0.
  ExpectSlotsInOrder(enterRoom, std::size(enterRoom));
  ExpectSlotsInOrder(share, std::size(share));
  ExpectSlotsInOrder(media, std::size(media));
  ExpectSlotsInOrder(friends, std::size(friends));
  ExpectSlotsInOrder(camera, std::size(camera));
  ExpectSlotsInOrder(chat, std::size(chat));
}

// A destructor in the table would shift every slot; interfaces are never
// deleted through their pointers.
static_assert(!std::has_virtual_destructor<ILiveEngine>::value, "");
static_assert(!std::has_virtual_destructor<ILiveEngineEvent>::value, "");
// is_destructible is false when the destructor is not publicly reachable, so host code cannot
// destroy or delete an ILiveEngine itself.
static_assert(!std::is_destructible<ILiveEngine>::value, "hosts cannot delete the engine");
static_assert(!std::has_virtual_destructor<IEnterRoomControlEvent>::value, "");
static_assert(!std::has_virtual_destructor<IChatMsgDPControlEvent>::value, "");

// The enter-room block is passed by value: it must stay trivially copyable
// in construction, so the calling convention passes its bytes.
static_assert(std::is_trivially_copy_constructible<EnterRoomParam>::value, "");
// With trivial destruction the callee has no cleanup to run either, so the copied bytes are the
// whole value.
static_assert(std::is_trivially_destructible<EnterRoomParam>::value, "");

}  // namespace
