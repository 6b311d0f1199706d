// The enter-room block the engine tests and benchmarks hand to
// EnterRoom/EnterRoomInHall: room 3 of the live-room fixture's user and game,
// client type 40, a stream of the given size and bit rate at 30 frames per
// second. Header-only, without GoogleTest.
#pragma once

#include <cstdint>

#include "support/live_room_session.h"
#include "vornic/Records.h"

namespace vornic_test {

inline EnterRoomParam EngineEnterBlock(uint32_t width, uint32_t height, uint32_t bitRate) {
  EnterRoomParam p;
  p.room.roomId = 3;
  p.room.userId = LiveRoomSession::kUserId;
  p.room.clientType = 40;
  p.room.gameId = LiveRoomSession::kGameId;
  p.stream.frameRate = 30;
  p.stream.bitRate = bitRate;
  p.stream.width = width;
  p.stream.height = height;
  return p;
}

}  // namespace vornic_test
