// ChatMsgModel: follows the room the streamer is in. It takes the room's
// broadcasts (785/4 on the room channel) and tells its observers of public
// chat, of the room's popularity from free gifts and of paid gifts; and it
// polls the room's user count (789/7 on the proxy channel) at the interval
// the server sends with each answer.
//
// Guarantees:
// - Every call in and out runs on the thread that pumps the message queue of
//   the thread that created the model: the data channels deliver broadcasts,
//   replies and time-outs there, and the poll timer fires there. Observers
//   are called in the order they were added; an observer may remove itself
//   (or another) from inside a call.
// - A broadcast's envelope is checked whole when it arrives: one that does
//   not parse reaches no observer. Its elements then go to the observers in
//   order, a turn of the queue at a time: one turn hands on at most
//   kElementsPerTurn elements and begins none once kTurnBudgetMs of the
//   queue's clock have passed (one at least), so one turn of the host's loop
//   stays short however long the envelope or costly the observers. The count
//   guards a clock that does not move (a virtual one): on a real clock even
//   elements whose observers cost nothing use the turn's time first. The
//   first turn runs in the broadcast's own call when nothing waits; the next
//   comes from the timer service (id kDeliverTimerId, its shortest
//   interval), so that the thread's other timers and posted work run between
//   two turns. A broadcast that arrives while elements wait goes behind
//   them, so elements keep their order across broadcasts.
// - What waits is bounded: at most kMaxWaitingBroadcasts broadcasts and
//   kMaxWaitingBytes of their bodies; a broadcast beyond either is dropped
//   (logged, through a log point held to its rate).
// - RemoveBrdcstSink and ResetRoom (leaving the room) drop what waits and
//   cancel the next turn, also from inside an observer call; so does the
//   destructor: no element reaches an observer after them. Should the next
//   turn's timer fail to be set, what waits is dropped (logged), so nothing
//   is left waiting for a turn that never comes.
// - The gift total is the largest popularity seen since the room was set or
//   reset; it never decreases while a room is followed.
// - One poll at a time: a successful answer arms the one timer (id 1) with
//   the server's interval, at least kMinPollIntervalMs (also when the server
//   sends 0 or nothing), so no server can make the model poll in a tight
//   loop. A send failure, a refusing answer or a time-out ends the polling
//   until the next SetRoom.
// - ResetRoom (leaving the room) cancels the timer, and an answer or
//   time-out of a poll sent for an earlier SetRoom is dropped without a
//   report and without arming the timer: after a leave nothing polls on.
// - The model hands the data channels and the timer service only adapters
//   (Plovet/common/include/ITimer.h, DataChnl::INetSendSink), so a late
//   reply or timer never reaches a destroyed model. The broadcast sink is
//   removed from the room channel by the destructor.
//
// Not guaranteed: nothing is locked. Chat records and gift texts live only
// during the observer call. The model must not be destroyed from inside one
// of its own observer calls (the turn that makes the call is on the stack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "AppBase/WalkSafeList.h"
#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "Model/ChatMsgModel/RoomBroadcastDecoder.h"
#include "Plovet/common/include/ITimer.h"
#include "Util/OwnerThread.h"
#include "vornic/Records.h"

// What the model reports; operations in table order.
class IChatMsgModelEvent {
 public:
  // 0: the record is valid only during the call.
  virtual void ChatMsgModelEvent_OnPublicWord(const ChatMsgRecord* record) = 0;
  // 1: the room's user count; -1 after a time-out.
  virtual void ChatMsgModelEvent_OnUserCountUpdate(int count) = 0;
  // 2: the largest popularity seen in free-gift broadcasts.
  virtual void ChatMsgModelEvent_OnGiftCountUpdate(uint32_t total) = 0;
  // 3: the texts are valid only during the call.
  virtual void ChatMsgModelEvent_OnChargeGift(const char16_t* userName, const char16_t* giftName,
                                              uint32_t count) = 0;

 protected:
  ~IChatMsgModelEvent() = default;
};

class ChatMsgModel : public INetBrdcstSink,
                     public DataChnl::INetSendSink,
                     private vornic::chat::IRoomBroadcastVisitor {
 public:
  static constexpr uint32_t kPollTimerId = 1;
  static constexpr uint32_t kMinPollIntervalMs = 1000;
  // The next turn of a broadcast's elements.
  static constexpr uint32_t kDeliverTimerId = 2;
  static constexpr size_t kElementsPerTurn = 16384;
  static constexpr uint32_t kTurnBudgetMs = 4;
  static constexpr size_t kMaxWaitingBroadcasts = 1024;
  static constexpr size_t kMaxWaitingBytes = size_t{4} << 20;

  ChatMsgModel();
  ~ChatMsgModel() override;

  // Adds the observer unless it is listed already; removes it.
  void AddObserver(IChatMsgModelEvent* observer) { m_observers.AddUnique(observer); }
  void RemoveObserver(IChatMsgModelEvent* observer) { m_observers.Remove(observer); }

  // Subscribes to the room's broadcasts; nothing without a room channel.
  void AddBrdcstSink();
  // Unsubscribes (nothing without a room channel) and drops the elements
  // that wait.
  void RemoveBrdcstSink();
  // Follows the room and starts polling its user count at once.
  void SetRoom(uint32_t roomId, uint32_t clientType);
  // Forgets the room: room id and gift total 0, polling stopped, the
  // elements that wait dropped.
  void ResetRoom();

  // For tests only: the room set last and its gift total; the broadcasts
  // whose elements wait, and those dropped since the model was made.
  uint32_t GetRoomIdForTesting() const { return m_dwRoomId; }
  uint32_t GetGiftTotalForTesting() const { return m_dwGiftTotal; }
  size_t GetWaitingBroadcastsForTesting() const { return m_waiting.size(); }
  uint64_t GetDroppedBroadcastsForTesting() const { return m_droppedBroadcasts; }

  void OnBroadcast(uint32_t cmd, uint16_t subCmd, IUzoData* data) override;
  void OnRecvReply(IUzoData* reply, IUzoData* request) override;
  void OnTimeOut(IUzoData* request) override;
  // Timer id 1 sends the next poll, id 2 hands on the next turn of waiting
  // elements; any other id does nothing. Returns 0.
  int32_t OnTimer(uint32_t id);

 private:
  // A broadcast whose elements wait: its body (one reference held) and
  // where the next element begins.
  struct Waiting {
    std::shared_ptr<IUzoBuffer> body;
    size_t from = 0;
  };

  void ReqRoomUserCount();
  // One turn: hands on waiting elements within the turn's bounds, then arms
  // the next turn when some are left.
  void DeliverTurn();
  // Drops the waiting elements and cancels the next turn.
  void DropWaiting();
  // True when the request data belongs to the poll of the current SetRoom.
  bool IsCurrentPoll(IUzoData* request) const;

  void OnPublicWord(const ChatMsgRecord& record) override;
  void OnFreeGift(uint32_t popularity) override;
  void OnChargeGift(const CUzoStringW& userName, const CUzoStringW& giftName, uint32_t count) override;

  CWalkSafeList<IChatMsgModelEvent> m_observers;
  TimerSinkHolder<ChatMsgModel> m_timer;
  uint32_t m_dwRoomId = 0;
  uint32_t m_dwClientType = 0;
  uint32_t m_dwGiftTotal = 0;
  // Counts SetRoom and ResetRoom calls; each poll carries the value it was
  // sent under, and an answer under another value is stale.
  uint32_t m_dwPollRound = 0;
  std::deque<Waiting> m_waiting;
  size_t m_waitingBytes = 0;
  // Counts DropWaiting calls, so that a turn sees when an observer dropped
  // what it was handing on.
  uint64_t m_waitingGeneration = 0;
  uint64_t m_droppedBroadcasts = 0;
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
