// The smallest host: creates the engine, initialises it with a callback,
// lists the cameras (the capture library is loaded from the library's own
// folder), and releases it. Prints the number of cameras it found and the
// version of the libpng it was linked with through the library.
#include <png.h>

#include <cstdio>

#include "vornic/LiveEngine.h"

namespace {

class Host : public ILiveEngineEvent {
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

}  // namespace

int main() {
  ILiveEngine* engine = GLCreateLiveEngine();
  if (engine == nullptr || GLCreateLiveEngine() != engine) return 1;
  Host host;
  engine->Init(&host);
  CameraDevice cameras[4];
  engine->GetCameraList(cameras, 4);
  int found = 0;
  while (found < 4 && cameras[found].id != -1) ++found;
  engine->Uninit();
  GLReleaseLiveEngine();
  GLReleaseLiveEngine();  // none left: does nothing
  std::printf("cameras: %d\n", found);
  std::printf("libpng: %s\n", png_get_libpng_ver(nullptr));
  return 0;
}
