// The session of the tests' live room (support/live_room.h): the user, game,
// user value and tickets it puts in the session store, and that the engine's
// enter-room block (support/engine_enter_block.h) names. Header-only and
// without GoogleTest, so that a benchmark driving the engine through its
// exports signs in as the same user.
#pragma once

#include <cstdint>

namespace vornic_test {

struct LiveRoomSession {
  static constexpr uint64_t kUserId = 0x0000000100000002ULL;  // 4294967298
  static constexpr uint32_t kGameId = 77;
  static constexpr uint32_t kUserValue = 5;
  static constexpr char kTicketA[] = "live-room-ticket-A";
  static constexpr char kTicketB[] = "live-room-ticket-B";
};

}  // namespace vornic_test
