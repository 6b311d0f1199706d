// VideoShareDPControl: carries out the engine's four share operations (to
// the personal space, to the microblog, to messenger friends and groups, to
// game-platform groups and friends), learns the current room from the
// enter-room event, evaluates the HTTP batch-share results and reports every
// outcome to the engine through IVideoShareDPControlEvent.
//
// Guarantees:
// - The messenger share first asks the web service for its key ("mibble"),
//   then sends 801/1 with that key to the messenger selection of the last
//   ShareToMibbleFriends. A key that came but could not be used (empty
//   selection, no channel, refused) is reported as (4, -2, "分享失败").
// - The game-platform share is sent at once to the items of the call; a
//   share that could not be sent reports nothing.
// - Shares to friends carry the room of the last successful enter-room
//   event (0 before any); the web shares carry the room the engine passes.
// - Host items are read within their fixed records only: a null array or
//   more than kMaxShareItems items is taken as an empty selection (logged).
// - The messenger key and the client key never reach a log.
//
// Not guaranteed: no lock. The share operations, the enter-room event and
// the model's reports run on the thread that pumps the library's queue.
// The event interface is not owned; it may be null, and then nothing is
// reported.
#pragma once

#include <cstdint>
#include <vector>

#include "AppBase/FriendRecords.h"
#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "Control/ControlEvents.h"
#include "Model/VideoShareModel/VideoShareModel.h"
#include "Util/OwnerThread.h"
#include "vornic/Records.h"

class VideoShareDPControl : public IMsgHandler, public ISvrHandler, public IVideoShareModelEvt {
 public:
  // Host selections above this size are refused as a whole.
  static constexpr uint32_t kMaxShareItems = 4096;

  explicit VideoShareDPControl(IVideoShareDPControlEvent* event);
  ~VideoShareDPControl() override;
  VideoShareDPControl(const VideoShareDPControl&) = delete;
  VideoShareDPControl& operator=(const VideoShareDPControl&) = delete;

  void ShareToVessBy(uint32_t roomId);
  void ShareToTarnlet(uint32_t roomId);
  // Asks for the messenger key; the items become the messenger selection
  // used when it arrives.
  void ShareToMibbleFriends(uint32_t roomId, const ShareFriendItem* items, uint32_t count);
  // Sends the game-platform share to the items (roomId is not used: the
  // share carries the current room).
  void ShareToFenwix(uint32_t roomId, const ShareFriendItem* items, uint32_t count);

  // 1 when the share request was accepted, else 0.
  int _ShareToMibble(const char16_t* skey);
  int _ShareToFenwix();

  void OnMessage(TMSGBASE* msg) override;

  void VideoShareModelEvt_OnHttpShare(IUzoData* result) override;
  void VideoShareModelEvt_OnShareToFriends(int result) override;
  void VideoShareModelEvt_OnShareToFenwixFriends(int result) override;

  // For tests only: the room of the last enter-room result, which shares
  // carry.
  uint32_t CurrentRoomForTesting() const { return m_dwCurRoom; }

 private:
  // Replaces selection with the host's records, or with nothing when they
  // cannot be read safely.
  static void ReadSelection(const ShareFriendItem* items, uint32_t count, std::vector<FriendItem>* selection);
  // Fills the share parameters from the session store; false when it has
  // no user or ticket record.
  bool FillShareInfo(ShareLiveInfo* info, const char16_t* skey) const;
  void Report(int kind, int code, const CUzoStringW& msg);

  VideoShareModel m_Model;
  uint32_t m_dwCurRoom = 0;
  std::vector<FriendItem> m_vecMibbleSelect;
  std::vector<FriendItem> m_vecFenwixSelect;
  IVideoShareDPControlEvent* m_pEvent = nullptr;
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
