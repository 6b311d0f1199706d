// The live servers an engine needs to enter a room, on the live-room
// fixture's fake server, for the engine tests. Header-only.
#pragma once

#include "fakelive/RoomService.h"
#include "fakelive/VideoAuthService.h"
#include "support/live_room.h"

namespace vornic_test {

// The room service (over TCP its authentication names the fixture's port)
// and the open-video authorisation, answering on the fixture's server.
inline void ServeEngineRoom(LiveRoom& room, fakelive::RoomService& rooms) {
  rooms.Install(room.server());
  if (room.transport() == Transport::kTcp) rooms.SetGroupServer("127.0.0.1", room.tcpPort());
  fakelive::InstallVideoAuthService(room.server(), fakelive::VideoAuthOptions());
}

}  // namespace vornic_test
