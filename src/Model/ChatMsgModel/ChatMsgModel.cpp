/*
 * Runs the model on its owner thread in two strands. Broadcasts arrive in OnBroadcast, are checked
 * whole, and queue in m_waiting. DeliverTurn hands their elements to the decoder a bounded turn at
 * a time, and the decoder calls back OnPublicWord, OnFreeGift and OnChargeGift, which fan out to
 * the observers. Polling tags each request with m_dwPollRound; OnRecvReply and OnTimeOut ignore
 * stale rounds, and a good answer re-arms the poll timer. OnTimer routes both timer ids, and
 * m_waitingGeneration lets a running turn notice that DropWaiting ran during an observer call.
 */
#include "Model/ChatMsgModel/ChatMsgModel.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Util/DataChnlReply.h"
#include "Util/LogHelper.h"
#include "Util/UtilDataChnl.h"
#include "profilesvr_pclive.pb.h"
#include "uzo/Convert.h"
#include "uzo/UzoComPtr.h"
#include "win32/win32_window.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace {

// Request data key of the poll round a user-count request was sent under.
constexpr char16_t kKeyPollRound[] = u"PollRound";

}  // namespace

ChatMsgModel::ChatMsgModel() : m_timer(this, u"ChatMsgModel") {
  // OnTimer is bound only when the holder produced a timer; without one, neither polls nor later
  // delivery turns can fire.
  if (m_timer.Get() != nullptr) m_timer->BindOnTimer(&ChatMsgModel::OnTimer);
}

ChatMsgModel::~ChatMsgModel() {
  // This call also cancels the delivery timer, so only the poll timer is left to erase here.
  RemoveBrdcstSink();  // drops the waiting elements and their turn's timer
  UzoTimer::EraseTimerCallback(m_timer.Get(), kPollTimerId);
}

void ChatMsgModel::AddBrdcstSink() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  DataChnl::IDataChnl* channel = CDataChnlUtil::GetUtil()->GetRoomDataChnl();
  if (channel == nullptr) return;
  // Failures are only reported as assertions; the method does not undo or retry.
  if (channel->AddBrdcstCmd(wire::kGroupSvr, 0, wire::kSubRoomBroadcast) == 0) LOG_ASSERT(u"添加广播命令失败");
  if (channel->AddBrdcstSink(wire::kGroupSvr, this, wire::kSubRoomBroadcast) == 0) LOG_ASSERT(u"添加回调失败");
}

void ChatMsgModel::RemoveBrdcstSink() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  DropWaiting();
  DataChnl::IDataChnl* channel = CDataChnlUtil::GetUtil()->GetRoomDataChnl();
  if (channel != nullptr) channel->RemoveBrdcstSink(wire::kGroupSvr, this);
}

void ChatMsgModel::SetRoom(uint32_t roomId, uint32_t clientType) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  m_dwRoomId = roomId;
  m_dwClientType = clientType;
  // Bumping the round makes any answer to an earlier poll stale. Erasing the timer stops an
  // already armed poll from firing beside the new one.
  ++m_dwPollRound;
  UzoTimer::EraseTimerCallback(m_timer.Get(), kPollTimerId);
  ReqRoomUserCount();
}

void ChatMsgModel::ResetRoom() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  m_dwRoomId = 0;
  m_dwGiftTotal = 0;
  ++m_dwPollRound;
  UzoTimer::EraseTimerCallback(m_timer.Get(), kPollTimerId);
  // m_dwClientType is kept; the next SetRoom overwrites it.
  DropWaiting();
}

void ChatMsgModel::ReqRoomUserCount() {
  profilesvr_pclive_protos::GetRoomUserCntReq req;
  req.add_roomid_list(m_dwRoomId);
  req.set_client_type(m_dwClientType);
  CUzoComPtr<IUzoData> round(Util::Data::CreateUzoData());
  // If the data object cannot be made, the request goes without a round, and IsCurrentPoll later
  // refuses its answer, so polling ends.
  if (round) round->PutDWord(kKeyPollRound, m_dwPollRound);
  if (DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetProxyDataChnl(), req, wire::kProfile, wire::kSubGetRoomUserCount, this,
                            round.Get())) {
    LOG_POINT(u"拉取房间人数请求成功，RoomID:%lu", m_dwRoomId);
  } else {
    LOG_POINT(u"拉取房间人数请求失败，RoomID:%lu", m_dwRoomId);
  }
}

bool ChatMsgModel::IsCurrentPoll(IUzoData* request) const {
  IUzoData* user = nullptr;
  if (request->GetData(DataChnl::kKeyUserData, &user) != UZO_OK || user == nullptr) return false;
  CUzoComPtr<IUzoData> held(user);
  uint32_t round = 0;
  // Example: after two SetRoom calls the round is 2, and a reply to a poll sent under round 1
  // returns false.
  return user->GetDWord(kKeyPollRound, &round) == UZO_OK && round == m_dwPollRound;
}

void ChatMsgModel::OnBroadcast(uint32_t cmd, uint16_t subCmd, IUzoData* data) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (cmd != wire::kGroupSvr || subCmd != wire::kSubRoomBroadcast) return;
  LOG_POINT(u"ChatMsgModel::OnBroadcast");
  IUzoBuffer* buffer = nullptr;
  if (data == nullptr || data->GetBuffer(DataChnl::kKeyBody, &buffer) != UZO_OK || buffer == nullptr) {
    LOG_ASSERT(u"获取收到的数据失败。");
    return;
  }
  // The deleter releases the buffer once, when the last holder lets go, which may be a Waiting
  // entry several turns later.
  std::shared_ptr<IUzoBuffer> body(buffer, [](IUzoBuffer* b) { b->Release(); });
  if (body->GetSize() == 0) {
    LOG_ASSERT(u"数据长度为0.");
    return;
  }
  if (body->GetData() == nullptr) {
    LOG_ASSERT(u"获取收到的数据失败。");
    return;
  }
  // The bounds apply only when something already waits, so a lone body over kMaxWaitingBytes, such
  // as 5 MiB against 4 MiB, is still accepted into an empty queue.
  if (!m_waiting.empty() && (m_waiting.size() >= kMaxWaitingBroadcasts ||
                             m_waitingBytes + body->GetSize() > kMaxWaitingBytes)) {
    ++m_droppedBroadcasts;
    LOG_POINT(u"ChatMsgModel::OnBroadcast dropped: %u broadcasts of %u bytes wait",
              static_cast<uint32_t>(m_waiting.size()), static_cast<uint32_t>(m_waitingBytes));
    return;
  }
  // The envelope whole first: a broken one reaches nobody.
  std::optional<std::string> canonical;
  if (!vornic::chat::CheckRoomBroadcast(body->GetData(), body->GetSize(), &canonical)) return;
  // A canonical re-serialization replaces the received bytes. If it is empty, the fresh buffer
  // stays empty, and DeliverTurn pops it at once because part.to equals its size of 0.
  if (canonical) {
    IUzoBuffer* bytes = Util::Data::CreateUzoBuffer();
    if (bytes == nullptr) return;
    body.reset(bytes, [](IUzoBuffer* b) { b->Release(); });
    if (!canonical->empty() && !body->SetData(canonical->data(), static_cast<uint32_t>(canonical->size()))) return;
  }
  const size_t size = body->GetSize();
  m_waiting.push_back(Waiting{std::move(body), 0});
  m_waitingBytes += size;
  // Behind elements that wait, it waits its turn; otherwise its first turn
  // is now.
  if (m_waiting.size() == 1) DeliverTurn();
}

void ChatMsgModel::DeliverTurn() {
  const ULONGLONG begin = Win32GetQueueClock();
  const uint64_t generation = m_waitingGeneration;
  // After an element: the turn's time is used, or an observer dropped what
  // waits (leaving the room from inside its call).
  const std::function<bool()> stop = [&] {
    // The same predicate is checked between bodies here and after each element inside the decoder.
    return m_waitingGeneration != generation || Win32GetQueueClock() - begin >= kTurnBudgetMs;
  };
  size_t handed = 0;
  // The check handed > 0 guarantees at least one element per turn. Example: a 20000-element body
  // hands on at most 16384, stores part.to in from, and leaves the rest for the timer turn.
  while (!m_waiting.empty() && handed < kElementsPerTurn && !(handed > 0 && stop())) {
    // Held for the walk, whatever an observer drops meanwhile.
    const std::shared_ptr<IUzoBuffer> body = m_waiting.front().body;
    vornic::chat::DecodedPart part;
    vornic::chat::DecodeRoomBroadcastPart(body->GetData(), body->GetSize(), m_waiting.front().from,
                                          kElementsPerTurn - handed, stop, this, &part);
    // A changed generation means DropWaiting cleared m_waiting and erased the delivery timer, so
    // front() must not be touched.
    if (m_waitingGeneration != generation) return;  // dropped, with its next turn
    handed += part.elements;
    if (part.to < body->GetSize()) {
      m_waiting.front().from = part.to;
    } else {
      m_waitingBytes -= body->GetSize();
      m_waiting.pop_front();
    }
  }
  // A 0 ms timeout yields to the thread's other timers and posted work before the next turn.
  if (m_waiting.empty() || UzoTimer::SetTimeout(0, m_timer.Get(), kDeliverTimerId)) return;
  LOG_POINT(u"ChatMsgModel::DeliverTurn: the next turn could not be set; %u waiting broadcasts dropped",
            static_cast<uint32_t>(m_waiting.size()));
  m_droppedBroadcasts += m_waiting.size();
  DropWaiting();
}

void ChatMsgModel::DropWaiting() {
  // The generation is bumped before clearing, so a turn on the stack sees the drop after its
  // observer returns.
  ++m_waitingGeneration;
  m_waiting.clear();
  m_waitingBytes = 0;
  UzoTimer::EraseTimerCallback(m_timer.Get(), kDeliverTimerId);
}

void ChatMsgModel::OnPublicWord(const ChatMsgRecord& record) {
  LOG_DEBUG(u"MSG%s", record.text);
  m_observers.ForEach([&](IChatMsgModelEvent* o) { o->ChatMsgModelEvent_OnPublicWord(&record); });
}

void ChatMsgModel::OnFreeGift(uint32_t popularity) {
  // Only a larger popularity raises the total. A smaller one still triggers a report of the
  // unchanged total.
  if (popularity > m_dwGiftTotal) m_dwGiftTotal = popularity;
  LOG_POINT(u"收到礼物广播,总数:%lu %u", popularity, m_dwGiftTotal);
  const uint32_t total = m_dwGiftTotal;
  m_observers.ForEach([&](IChatMsgModelEvent* o) { o->ChatMsgModelEvent_OnGiftCountUpdate(total); });
}

void ChatMsgModel::OnChargeGift(const CUzoStringW& userName, const CUzoStringW& giftName, uint32_t count) {
  LOG_POINT(u"HandleChargeGiftBrdcst UserName(%s) GiftName(%s) GiftCount(%u)", userName, giftName, count);
  m_observers.ForEach([&](IChatMsgModelEvent* o) {
    o->ChatMsgModelEvent_OnChargeGift(userName.GetString(), giftName.GetString(), count);
  });
}

void ChatMsgModel::OnRecvReply(IUzoData* reply, IUzoData* request) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  if (!DataChnl::ReadCmdPair(reply, &cmd, &sub)) return;
  if (cmd != wire::kProfile || sub != wire::kSubGetRoomUserCount) return;
  // A reply with no request data cannot be matched to a round, so it is dropped.
  if (request == nullptr || !IsCurrentPoll(request)) return;  // the room was left or changed since
  profilesvr_pclive_protos::GetRoomUserCntRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() != 0) {
    LOG_POINT(u"拉取房间人数失败：%s[%u]", Util::Convert::Utf8ToWS(rsp.error_msg().data(),
                                                          static_cast<int>(rsp.error_msg().size())),
              rsp.result());
    return;
  }
  // The count stays 0 when the answer lists no entry for the current room.
  uint32_t count = 0;
  for (const auto& info : rsp.room_cnt_infos()) {
    if (info.roomid() == m_dwRoomId) {
      count = info.count();
      break;
    }
  }
  uint32_t interval = rsp.next_timespan();
  // Example: a server interval of 0 becomes 1000 ms.
  if (interval < kMinPollIntervalMs) interval = kMinPollIntervalMs;
  UzoTimer::SetTimeout(interval, m_timer.Get(), kPollTimerId);
  LOG_POINT(u"拉取房间人数成功，roomID:%lu, 人数：%lu, 时间间隔:%lu", m_dwRoomId, count, interval);
  m_observers.ForEach(
      [&](IChatMsgModelEvent* o) { o->ChatMsgModelEvent_OnUserCountUpdate(static_cast<int>(count)); });
}

void ChatMsgModel::OnTimeOut(IUzoData* request) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  if (!DataChnl::ReadCmdPair(request, &cmd, &sub)) return;
  if (cmd != wire::kProfile || sub != wire::kSubGetRoomUserCount) return;
  // A time-out reports -1 and does not arm the timer, so polling stops until the next SetRoom.
  if (!IsCurrentPoll(request)) return;
  LOG_POINT(u"拉取房间人数超时");
  m_observers.ForEach([](IChatMsgModelEvent* o) { o->ChatMsgModelEvent_OnUserCountUpdate(-1); });
}

int32_t ChatMsgModel::OnTimer(uint32_t id) {
  // The ids are tested separately, and any other id falls through to the return of 0.
  if (id == kPollTimerId) ReqRoomUserCount();
  if (id == kDeliverTimerId) DeliverTurn();
  return 0;
}
