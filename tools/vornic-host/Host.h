// vornic-host's callback for the engine (ILiveEngineEvent): what the engine
// reported, kept in arrival order for the run to take and handle on its own
// thread. Most reports arrive on the host's thread from GLRunQueue or from
// inside an engine call; the camera frames and the media engine's figures
// arrive on their own threads and only update counters (atomics), so the
// run may read those at any time. The report list is guarded by a lock, so
// Take may run while a report is added from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vornic/LiveEngine.h"
#include "vornic/Records.h"

namespace vornic_host {

// One report of the engine, with the values its callback carried.
struct Report {
  enum Kind {
    kEnterInHall, kEnterRoom, kOpenVideoAuth, kLeave, kHttpShare, kMibbleShare, kFenwixShare,
    kFriends, kChat, kUserCount, kGiftCount, kChargeGift
  };
  Kind kind;
  int a = 0, b = 0;
  std::string text, text2;
  std::vector<FriendListRow> rows;
};

class Host : public ILiveEngineEvent {
 public:
  // The reports since the last call, oldest first.
  std::vector<Report> Take();

  std::atomic<uint64_t> cameraFrames{0};
  std::atomic<uint32_t> cameraWidth{0}, cameraHeight{0};
  // The media engine's latest figures (OnMediaEngineData: encoded is the
  // video frames handed to the output, the game's and the repeats; lost the
  // game's frames lost), and how many reports came.
  std::atomic<uint32_t> encoded{0}, lost{0}, bytes{0}, kbps{0};
  std::atomic<uint64_t> mediaReports{0};
  std::atomic<bool> haveMediaData{false};
  // Why the stream failed (the media engine's fourth value), 0 while sound.
  std::atomic<uint32_t> outputError{0};

  void OnEnterInHallResult(int stage, int code) override;
  void OnEnterRoomResult(int stage, int code, const char16_t* message) override;
  void OnOpenVideoAuthResult(int stage, int code) override;
  void OnLeaveRoomResult(int result) override;
  void OnHttpShareResult(int kind, int code, const char16_t* message) override;
  void OnShareToMibbleFriendsResult(int result) override;
  void OnShareToFenwixResult(int result) override;
  void OnFriendList(const FriendListRow* rows, unsigned count) override;
  void OnCameraFrame(const void* data, int width, int height, int) override;
  void OnChatMsg(const ChatMsgRecord* record) override;
  void OnRoomUserCount(int count) override;
  void OnGiftCount(unsigned total) override;
  void OnChargeGift(const char16_t* user, const char16_t* gift, unsigned count) override;
  void OnMediaEngineData(uint32_t framesEncoded, uint32_t framesLost, uint32_t bytesWritten, uint32_t streamError,
                         uint32_t outKbps) override;

 private:
  void Add(Report r);

  std::mutex lock_;
  std::vector<Report> reports_;
};

}  // namespace vornic_host
