// The controls' report interfaces: the engine and the controls are built
// from one tree, but each interface keeps its operations in table order.
#include <gtest/gtest.h>

#include <type_traits>

#include "Control/ControlEvents.h"
#include "support/vtable_slots.h"

namespace {

using vornic_test::ExpectSlotsInOrder;
using vornic_test::Slot;
using vornic_test::SlotOf;

TEST(ControlEvents, OperationsKeepTheirSlots) {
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
  ExpectSlotsInOrder(enterRoom, std::size(enterRoom));
  ExpectSlotsInOrder(share, std::size(share));
  ExpectSlotsInOrder(media, std::size(media));
  ExpectSlotsInOrder(friends, std::size(friends));
  ExpectSlotsInOrder(camera, std::size(camera));
  ExpectSlotsInOrder(chat, std::size(chat));
}

// Never deleted through their pointers: no destructor in the table.
static_assert(!std::has_virtual_destructor<IEnterRoomControlEvent>::value, "");
static_assert(!std::has_virtual_destructor<IChatMsgDPControlEvent>::value, "");

}  // namespace
