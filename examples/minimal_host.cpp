// A minimal host: signs in, enters a live room in hall mode (the library
// authorises and starts the stream), pushes 30 grey game frames,
// leaves and releases the engine, running the library's work from its own
// poll loop. Prints "entered: ..." and "left: ..."; exits 0 once it left.
#include <poll.h>

#include <cstdio>
#include <vector>

#include "vornic/HostLoop.h"
#include "vornic/LiveEngine.h"

struct Host : ILiveEngineEvent {
  bool entered = false, failed = false, left = false;
  void OnEnterInHallResult(int stage, int code) override {
    std::printf("entered: stage %d, code %d\n", stage, code);
    (stage == kEnterStageSuccess && code == 0 ? entered : failed) = true;
  }
  void OnLeaveRoomResult(int result) override {
    std::printf("left: %d\n", result);
    left = true;
  }
  void OnChatMsg(const ChatMsgRecord* m) override { std::printf("chat from %llu\n", (unsigned long long)m->userId); }
  // The camera's frames come here, for a preview; the video holds the game frames.
  void OnCameraFrame(const void*, int, int, int) override {}
  void OnEnterRoomResult(int, int, const char16_t*) override {}
  void OnOpenVideoAuthResult(int, int) override {}
  void OnHttpShareResult(int, int, const char16_t*) override {}
  void OnShareToMibbleFriendsResult(int) override {}
  void OnShareToFenwixResult(int) override {}
  void OnFriendList(const FriendListRow*, unsigned) override {}
  void OnRoomUserCount(int) override {}
  void OnGiftCount(unsigned) override {}
  void OnChargeGift(const char16_t*, const char16_t*, unsigned) override {}
  void OnMediaEngineData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
};

int main() {
  Host host;
  ILiveEngine* engine = GLCreateLiveEngine();
  engine->Init(&host);
  const uint8_t ticket[] = "a ticket the sign-on service issued";
  engine->SetUserInfo(4294967298ull, 77, 0, u"hero");
  engine->UpdateSSOTicket(kSsoResultSucceeded, sizeof ticket - 1, ticket, sizeof ticket - 1, ticket);

  EnterRoomParam room;  // every number 0, every text empty
  room.room.userId = 4294967298ull;
  room.room.gameId = 77;
  room.stream.frameRate = 15;
  room.stream.bitRate = 500;  // kbit/s
  room.stream.width = 320;
  room.stream.height = 180;
  engine->EnterRoomInHall(room);

  std::vector<uint8_t> grey(320 * 180 * 4, 128);  // one BGRA game frame
  pollfd fd = {GLGetQueueEventFd(), POLLIN, 0};
  int frames = 0;
  while (!host.left && !host.failed) {
    poll(&fd, 1, 66);  // the library's work as it comes; a frame a turn, a turn at least every 66 ms
    GLRunQueue();
    if (host.entered && frames < 30) {
      engine->SendRawData(grey.data(), 320, 180, 320 * 4);
      if (++frames == 30) engine->LeaveRoom();
    }
  }
  engine->Uninit();
  GLReleaseLiveEngine();
  return host.left ? 0 : 1;
}
