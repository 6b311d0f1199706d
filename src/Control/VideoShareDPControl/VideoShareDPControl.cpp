/*
 * Records the room of each successful enter-room result and forwards the host's share requests to
 * the video share model. Each selection is copied from fixed-size ShareFriendItem records into a
 * FriendItem vector. The model's HTTP share reply is matched to a share target by its type text,
 * and the outcome goes to the event sink. For a target that carries an skey, the reply instead
 * starts the friend share with that skey. That share's result arrives later through
 * VideoShareModelEvt_OnShareToFriends.
 */
#include "Control/VideoShareDPControl/VideoShareDPControl.h"

#include "AppBase/GameRoomTypes.h"
#include "BaseInfo/BaseInfo.h"
#include "Model/VideoShareModel/ShareTargets.h"
#include "Util/LogHelper.h"
#include "uzo/UzoComPtr.h"

namespace {

using vornic::share::kKindOther;
using vornic::share::kShareTargets;
using vornic::share::ShareTarget;

// RecordText takes arrays of exactly this length, so secondName must be as long as name or the
// build fails.
constexpr int kNameUnits = sizeof(ShareFriendItem::name) / sizeof(char16_t);

// A record's text up to its terminator, never beyond its array.
CUzoStringW RecordText(const char16_t (&text)[kNameUnits]) {
  return CUzoStringW(text, static_cast<int>(vornic::detail::TextLength(text, kNameUnits)));
}

// A substring test: a type that contains a target's key anywhere matches it. The first match in
// kShareTargets order wins.
bool Contains(const CUzoStringW& text, const char16_t* word) { return text.Find(word) >= 0; }

}  // namespace

VideoShareDPControl::VideoShareDPControl(IVideoShareDPControlEvent* event) : m_pEvent(event) {
  AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
  m_Model.AddObserver(this);
}

VideoShareDPControl::~VideoShareDPControl() {
  UnRegService();
  m_Model.RemoveObserver(this);
}

void VideoShareDPControl::OnMessage(TMSGBASE* msg) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  // Only enter-room results are read; a failed one leaves the last room in place.
  if (msg == nullptr || msg->strMsgType != CUzoStringW(IEnterRoomControl_OnEnterRoomResult::GetMsgType())) return;
  const auto* result = static_cast<const IEnterRoomControl_OnEnterRoomResult*>(msg);
  if (result->bSuccess == 0) return;
  // Every share's room id is taken from here by FillShareInfo, not from the roomId arguments.
  m_dwCurRoom = result->dwRoomID;
  LOG_POINT(u"[Tamsel]AnchorLiveControl::IEnterRoomControl_OnEnterRoomResult %u", m_dwCurRoom);
}

void VideoShareDPControl::ShareToVessBy(uint32_t roomId) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u" : VideoShareDPControl::OnReqService 请求分享到 VessBy");
  // A 0 return is only logged; the outcome, if any, comes through VideoShareModelEvt_OnHttpShare.
  if (m_Model.ShareLive(u"vessby", roomId) == 0) {
    LOG_POINT(u" : VideoShareDPControl::OnReqService 分享到 VessBy 的请求发送失败");
  }
}

void VideoShareDPControl::ShareToTarnlet(uint32_t roomId) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u": VideoShareDPControl::OnReqService 请求分享到 HarbaneTarnlet");
  if (m_Model.ShareLive(u"tarnlet", roomId) == 0) {
    LOG_POINT(u" : VideoShareDPControl::OnReqService 分享到 Tarnlet 的请求发送失败");
  }
}

void VideoShareDPControl::ShareToMibbleFriends(uint32_t roomId, const ShareFriendItem* items, uint32_t count) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u" : VideoShareDPControl::OnReqService 请求分享到 Mibble好友/群");
  if (m_Model.ShareLive(u"mibble", roomId) == 0) {
    LOG_POINT(u" : VideoShareDPControl::OnReqService 分享到 Mibble好友 的请求发送失败");
  }
  // The selection is stored even when the request failed. It is read only when a reply with an
  // skey arrives.
  ReadSelection(items, count, &m_vecMibbleSelect);
}

void VideoShareDPControl::ShareToFenwix(uint32_t /*roomId*/, const ShareFriendItem* items, uint32_t count) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u" : VideoShareDPControl::OnReqService 请求分享到 Fenwix好友/群");
  // The Fenwix share is sent at once with an empty skey, and its roomId argument is ignored.
  ReadSelection(items, count, &m_vecFenwixSelect);
  if (_ShareToFenwix() == 0) {
    LOG_POINT(u" : VideoShareDPControl::OnReqService 分享到 Fenwix好友 的请求发送失败");
  }
}

void VideoShareDPControl::ReadSelection(const ShareFriendItem* items, uint32_t count,
                                        std::vector<FriendItem>* selection) {
  // Cleared first, so invalid input leaves an empty selection, and the later share then returns 0.
  selection->clear();
  if (count == 0) return;
  // A null list, or more than kMaxShareItems records, is treated as empty rather than partly read.
  if (items == nullptr || count > kMaxShareItems) {
    LOG_POINT(u" : VideoShareDPControl 分享列表无效，按空列表处理, count : %u", count);
    return;
  }
  selection->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    FriendItem item;
    item.nKind = items[i].kind;
    item.u64Id = items[i].id;
    item.strName = RecordText(items[i].name);
    item.strName2 = RecordText(items[i].secondName);
    selection->push_back(std::move(item));
  }
}

bool VideoShareDPControl::FillShareInfo(ShareLiveInfo* info, const char16_t* skey) const {
  CBaseInfo* base = GetBaseInfo();
  const UserInfo* user = base != nullptr ? base->GetUserInfo() : nullptr;
  const SSOTicketInfo* ticket = base != nullptr ? base->GetSSOTicketInfo() : nullptr;
  // Returns before writing anything, so the callers return 0 without touching info's fields.
  if (user == nullptr || ticket == nullptr) return false;
  info->uin = user->userId;
  info->gameId = user->gameId;
  info->roomId = m_dwCurRoom;
  info->heroName = user->heroName;
  info->loginTicket = ticket->ticketA.Get();
  info->skey = skey;
  return true;
}

int VideoShareDPControl::_ShareToMibble(const char16_t* skey) {
  LOG_POINT(u" ： VideoShareDPControl::ShareToMibble 进行分享到Mibble好友");
  ShareLiveInfo info;
  if (!FillShareInfo(&info, skey)) return 0;
  if (m_vecMibbleSelect.empty()) {
    LOG_POINT(u"获取选中好友返回空数据。");
    return 0;
  }
  LOG_POINT(u" ： VideoShareDPControl::ShareToMibble 分享给Mibble好友");
  return m_Model.ShareLiveToFriends(&info, &m_vecMibbleSelect);
}

int VideoShareDPControl::_ShareToFenwix() {
  LOG_POINT(u" ： VideoShareDPControl::ShareToFenwix 进行分享到Fenwix好友");
  ShareLiveInfo info;
  if (!FillShareInfo(&info, u"")) return 0;
  if (m_vecFenwixSelect.empty()) {
    LOG_POINT(u"获取选中好友返回空数据。");
    return 0;
  }
  LOG_POINT(u" ： VideoShareDPControl::ShareToFenwix 分享给Fenwix好友");
  return m_Model.ShareLiveToFenwix(&info, &m_vecFenwixSelect);
}

void VideoShareDPControl::VideoShareModelEvt_OnHttpShare(IUzoData* result) {
  if (result == nullptr) {
    LOG_POINT(u" [Share] HTTP分享，结果数据为空。");
    return;
  }
  // Starts at 0xFFFFFFFF, which is -1 as an int. Unless GetDWord stores a value, the reply counts
  // as failed.
  uint32_t rawCode = static_cast<uint32_t>(-1);
  result->GetDWord(u"code", &rawCode);
  int code = static_cast<int>(rawCode);
  LOG_POINT(u" [Share] HTTP分享，ErrCode：%d.", code);

  CUzoStringW type, msg;
  result->GetString(u"type", &type);
  const ShareTarget* target = nullptr;
  for (const ShareTarget& t : kShareTargets) {
    if (Contains(type, t.wideKey)) {
      target = &t;
      break;
    }
  }
  if (code != 0) {
    result->GetString(u"msg", &msg);
    // A failed reply is reported with the matched target's kind, or kKindOther, plus the reply's
    // own msg.
    Report(target != nullptr ? target->kind : kKindOther, code, msg);
    return;
  }
  if (target == nullptr) {
    // A success whose type matches no target is reported as kKindOther with code 0 and no text.
    Report(kKindOther, 0, CUzoStringW());
    return;
  }
  IUzoData* raw = nullptr;
  if (result->GetData(target->wideKey, &raw) != UZO_OK || raw == nullptr) {
    LOG_POINT(u"[Share] HTTP分享,分享到%s，结果数据为空。", target->shareName);
    // A missing sub-record is only logged; the event sink hears nothing.
    return;
  }
  CUzoComPtr<IUzoData> data(raw);
  if (target->carriesSkey) {
    CUzoStringW skey;
    data->GetString(u"skey", &skey);
    // A 1 means the friend share went out; any other value, including an empty selection, is
    // reported as -2.
    if (_ShareToMibble(skey) == 1) return;  // the outcome comes with the 801/1 reply
    Report(target->kind, -2, CUzoStringW(u"分享失败"));
    return;
  }
  uint32_t targetCode = 0;
  data->GetDWord(u"code", &targetCode);
  data->GetString(u"msg", &msg);
  Report(target->kind, static_cast<int>(targetCode), msg);
}

void VideoShareDPControl::Report(int kind, int code, const CUzoStringW& msg) {
  // With no event sink the result is only logged.
  if (m_pEvent != nullptr) m_pEvent->OnHttpShareResult(kind, code, msg.GetString());
  LOG_POINT(u"[Share] HTTPShareResult: %d - %d.", kind, code);
}

void VideoShareDPControl::VideoShareModelEvt_OnShareToFriends(int result) {
  if (m_pEvent != nullptr) m_pEvent->OnShareToMibbleFriendsResult(result);
  // The cast makes a result of -1 log as 4294967295.
  LOG_POINT(u" [Share] MibbleShareResult: %u.", static_cast<uint32_t>(result));
}

void VideoShareDPControl::VideoShareModelEvt_OnShareToFenwixFriends(int result) {
  if (m_pEvent != nullptr) m_pEvent->OnShareToFenwixResult(result);
  LOG_POINT(u"[Share] FenwixShareResult: %u.", static_cast<uint32_t>(result));
}
