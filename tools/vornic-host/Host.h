// vornic-host's callback for the engine (ILiveEngineEvent): what the engine
// reported, kept in arrival order for the run to take and handle on its own
// thread. Most reports arrive on the host's thread from GLRunQueue or from
// inside an engine call; the camera frames and the media engine's figures
// arrive on their own threads and only update counters (atomics), so the
// run may read those at any time. The report list is guarded by a lock, so
// Take may run while a report is added from any thread.
//
// The media engine's reports are of three kinds (ILiveEngineEvent::
// OnMediaEngineData): figures, causes (first value kMediaDataCauses) and
// link reports (kMediaDataLink). Each kind is kept in fields of its own, so
// neither a causes nor a link report ever counts as figures. A reader that
// sees a figures report counted (mediaReports) sees every value the engine
// reported before it, the causes and link reports that came with it
// included (each value is stored before the count that follows it). Not
// guaranteed: that the values of one report are read together (each is an
// atomic of its own; a reader may meet one report's value beside the next
// one's).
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
  // askedKbps: the video bit rate the stream was asked for (kbit/s), which
  // a causes report's video bit rate is held against.
  explicit Host(uint32_t askedKbps = 0) : askedKbps_(askedKbps) {}

  // The reports since the last call, oldest first.
  std::vector<Report> Take();

  std::atomic<uint64_t> cameraFrames{0};
  std::atomic<uint32_t> cameraWidth{0}, cameraHeight{0};
  // The media engine's latest figures (OnMediaEngineData: encoded is the
  // video frames handed to the output, the game's and the repeats; lost the
  // game's frames lost, kbps the output's rate: what the receiver took),
  // and how many figures reports came (causes reports are not counted).
  std::atomic<uint32_t> encoded{0}, lost{0}, bytes{0}, kbps{0};
  std::atomic<uint64_t> mediaReports{0};
  std::atomic<bool> haveMediaData{false};
  // Why the stream failed (the fourth value of either kind of report), 0
  // while sound; the first failure is kept.
  std::atomic<uint32_t> outputError{0};
  // The latest causes report: the game's frames lost to the link (too late
  // for a live output) and to the machine (the media engine's queue was
  // full), and the video bit rate the media engine encodes at now (kbit/s);
  // haveCauses once one came. Until then none was lost to either cause.
  std::atomic<uint32_t> lostToLink{0}, lostToMachine{0}, videoKbps{0};
  std::atomic<bool> haveCauses{false};
  // Set by the first causes report that says the link fell behind (frames
  // lost to it, or the video's bit rate lowered below the one asked), and
  // never cleared.
  std::atomic<bool> linkFellBehind{false};
  // The latest link report: what an rtmp:// stream's link carried at its
  // latest measure and the video bit rate that fits it (kbit/s, 0 while not
  // measured, or not settled), the game's frames lost to a slow output (a
  // receiver slow to answer, a slow disk or reader), and how long the output
  // took to open (ms, 0 while not reported). None came while all are 0.
  std::atomic<uint32_t> linkKbps{0}, fitKbps{0}, lostToOutput{0}, openMs{0};
  // Frames were lost to a slow output, and since they last grew a whole
  // interval of the stream's reports passed without more (two figures
  // reports came after the one that told the last loss): the output caught
  // up.
  bool OutputCaughtUp() const { return lostToOutput.load() > 0 && mediaReports.load() >= outputLossAt_.load() + 2; }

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
  void OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;

 private:
  void Add(Report r);

  const uint32_t askedKbps_;
  // How many figures reports had come when the frames lost to a slow output
  // last grew.
  std::atomic<uint64_t> outputLossAt_{0};
  std::mutex lock_;
  std::vector<Report> reports_;
};

}  // namespace vornic_host
