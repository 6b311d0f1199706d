// AnchorLiveModel: asks the video manager service whether the streamer may
// open a live video for a game (open-video authorisation, command 13337,
// sub-command 18 on the proxy channel) and tells its observers the outcome.
//
// Guarantees:
// - Every accepted request ends in exactly one outcome for the observers:
//   (0, user id, the service's sign ticket byte for byte), (the service's
//   nonzero result, user id, empty ticket), or (100, user id, empty ticket)
//   after a time-out. A request that cannot be sent (no proxy channel, or
//   the channel refuses it) and a reply that cannot be read (no body, an
//   empty body, a body that does not parse, required fields missing) give
//   no outcome; each is logged.
// - Outcomes carry the user id of the latest request, not of the request
//   being answered (requests are matched by command only).
// - The sign ticket is never logged; each observer gets its own copy.
// - Replies and time-outs run on the thread that pumps the message queue
//   (the channel delivers there); observers are called on it in the order
//   they were added and may add or remove observers from inside the call.
//   Replies that arrive after destruction reach only the detached adapter.
//
// Not guaranteed: the model takes no lock. It does not own its observers;
// an observer removes itself before it goes away.
#pragma once

#include <cstdint>
#include <string>

#include "AppBase/WalkSafeList.h"
#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "Util/OwnerThread.h"

// The observer of the model.
class IAnchorLiveModelEvent {
 public:
  // 0: result 0 authorised, 100 timed out, any other value the service's
  // refusal; ticket is the sign ticket on 0, empty otherwise.
  virtual void AnchorLiveModelEvent_OnOpenVideoAuthReq(uint32_t result, uint64_t uin, std::string ticket) = 0;

 protected:
  ~IAnchorLiveModelEvent() = default;
};

class AnchorLiveModel : public DataChnl::INetSendSink {
 public:
  static constexpr uint32_t kResultTimeOut = 100;

  AnchorLiveModel() = default;
  ~AnchorLiveModel() override = default;

  // Sends one authorisation request for the user and the game.
  void OpenVideoAuthReq(uint64_t uin, uint32_t gameid);

  void AddObserver(IAnchorLiveModelEvent* observer) { m_observers.AddUnique(observer); }
  void RemoveObserver(IAnchorLiveModelEvent* observer) { m_observers.Remove(observer); }

  void OnRecvReply(IUzoData* reply, IUzoData* request) override;
  void OnTimeOut(IUzoData* request) override;

 private:
  void Notify(uint32_t result, const std::string& ticket);

  CWalkSafeList<IAnchorLiveModelEvent> m_observers;
  uint64_t m_uRequestUin = 0;
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
