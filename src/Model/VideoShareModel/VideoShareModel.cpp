/*
 * Shares a live room along two paths and reports every outcome to observers. HTTP shares go
 * through m_httpHelper, whose results come back through m_callbackSink to OnShareEvt. Friend
 * shares and Fenwix shares go out as proxy data-channel requests built from a ShareLiveInfo and a
 * selection of FriendItems. Their replies and time-outs are routed by sub-command and reported as
 * an int result: -1 on a time-out, the server's result otherwise. The constructor wires the sink
 * into the helper, and the destructor releases the sink's callbacks before the members are
 * destroyed.
 */
#include "Model/VideoShareModel/VideoShareModel.h"

#include <string>

#include "BaseInfo/BaseInfo.h"
#include "Util/DataChnlReply.h"
#include "Util/LogHelper.h"
#include "Util/UtilDataChnl.h"
#include "share.pb.h"
#include "uzo/Convert.h"
#include "uzo/UzoComPtr.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace {

std::string Utf8(const CUzoStringW& text) { return Util::Convert::Utf8FromWS(text).str(); }

// An empty ticket gives an empty login_st field.
std::string TicketBytes(const UzoBufferCopyPtr& ticket) {
  if (ticket.IsEmpty()) return std::string();
  return std::string(reinterpret_cast<const char*>(ticket.GetData()), ticket.GetSize());
}

// A null selection reads as an empty list, so the request is still sent, with no groups and no
// friends.
const std::vector<FriendItem>& OrEmpty(const std::vector<FriendItem>* selection) {
  static const std::vector<FriendItem> empty;
  return selection != nullptr ? *selection : empty;
}

}  // namespace

VideoShareModel::VideoShareModel() : m_callbackSink(this, u"VideoShareModel") {
  // Without a sink the helper gets no callback, and HTTP results go no further than the helper.
  if (m_callbackSink.Get() != nullptr) {
    m_callbackSink->BindOnCallback(&VideoShareModel::OnShareEvt);
    m_httpHelper.SetCallback(m_callbackSink.Get());
  }
}

VideoShareModel::~VideoShareModel() {
  // No result reaches this model from here on; the helper (destroyed next)
  // cancels its running download, then the holder detaches the sink.
  if (m_callbackSink.Get() != nullptr) m_callbackSink->ReleaseCallbacks();
}

int VideoShareModel::ShareLive(CUzoStringW type, uint32_t roomId) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  LOG_POINT(u"发送分享的http请求, type : %s.", type);
  return m_httpHelper.ShareLiveRequest(type, roomId);
}

// Returns 1 for a null result and 0 once observers have been told; the values go back to the sink.
int32_t VideoShareModel::OnShareEvt(int32_t code, IUzoData* result) {
  LOG_POINT(u" : VideoShareModel::OnShareEvt 获取分享结果，进行回调 code ： %d ", code);
  if (result == nullptr) {
    LOG_POINT(u"回调函数 : pData is NULL");
    return 1;
  }
  result->AddRef();
  CUzoComPtr<IUzoData> hold(result);
  m_observers.ForEach([&](IVideoShareModelEvt* o) { o->VideoShareModelEvt_OnHttpShare(hold.Get()); });
  return 0;
}

int VideoShareModel::ShareLiveToFriends(const ShareLiveInfo* info, const std::vector<FriendItem>* selection) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (info == nullptr) {
    LOG_ASSERT(u"info为空。");
    return 0;
  }
  LOG_POINT(u" : VideoShareModel::ShareLiveToFriends RoomID(%u)", info->roomId);
  share_protos::GetFriendInfoShareReq req;
  req.set_uin(info->uin);
  req.set_appid(kShareAppId);
  req.set_roomid(info->roomId);
  req.set_game_id(info->gameId);
  req.set_login_st(TicketBytes(info->loginTicket));
  req.set_user_hero_name(Utf8(info->heroName));
  req.set_skey(Utf8(info->skey));
  for (const FriendItem& item : OrEmpty(selection)) {
    // Kind 0 items are groups, kind 1 items are friends, and any other kind is skipped. Group ids
    // in the friend tree are zero-extended 32-bit codes, so this cast returns them unchanged.
    if (item.nKind == 0) {
      req.add_groupid(static_cast<uint32_t>(item.u64Id));
    } else if (item.nKind == 1) {
      req.add_friend_uin(item.u64Id);
    }
  }
  if (DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetProxyDataChnl(), req, wire::kShare, wire::kSubFriendShare,
                            this)) {
    LOG_POINT(u"分享到Mibble好友请求成功, UserUin : %lu", info->uin);
    return 1;
  }
  LOG_POINT(u"分享到Mibble好友请求失败");
  return 0;
}

int VideoShareModel::ShareLiveToFenwix(const ShareLiveInfo* info, const std::vector<FriendItem>* selection) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (info == nullptr) {
    LOG_ASSERT(u"info为空。");
    return 0;
  }
  share_protos::FenwixGroupShareReq req;
  req.set_uin(info->uin);
  req.set_appid(kShareAppId);
  req.set_roomid(info->roomId);
  req.set_game_id(info->gameId);
  req.set_login_st(TicketBytes(info->loginTicket));
  req.set_user_hero_name(Utf8(info->heroName));
  // The current live status comes from the base info at send time.
  req.set_livestatus(*GetBaseInfo()->GetLiveStatus());
  for (const FriendItem& item : OrEmpty(selection)) {
    if (item.nKind == 0) {
      // Here groups are identified by the item's strName text, not by its numeric id as in
      // ShareLiveToFriends.
      req.add_groupid(Utf8(item.strName));
    } else if (item.nKind == 1) {
      req.add_friend_uin_list(item.u64Id);
    }
  }
  if (DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetProxyDataChnl(), req, wire::kShare, wire::kSubFenwixShare,
                            this)) {
    LOG_POINT(u"分享到Fenwix好友请求成功, UserUin : %lu", info->uin);
    return 1;
  }
  LOG_POINT(u"分享到Fenwix好友请求失败");
  return 0;
}

// Replies for other commands or sub-commands are ignored.
void VideoShareModel::OnRecvReply(IUzoData* rsp, IUzoData* /*req*/) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  if (!DataChnl::ReadCmdPair(rsp, &cmd, &sub)) return;
  if (cmd != wire::kShare) return;
  if (sub == wire::kSubFriendShare) {
    HandleShareToFriendsRsp(rsp);
  } else if (sub == wire::kSubFenwixShare) {
    HandleShareToFenwixFriendsRsp(rsp);
  }
}

void VideoShareModel::OnTimeOut(IUzoData* req) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  if (!DataChnl::ReadCmdPair(req, &cmd, &sub)) return;
  if (cmd != wire::kShare) return;
  if (sub == wire::kSubFriendShare) {
    LOG_POINT(u"分享Mibble好友超时");
    // A time-out is reported as -1, so observers still receive an outcome. A reply that cannot be
    // parsed, by contrast, tells nobody.
    m_observers.ForEach([](IVideoShareModelEvt* o) { o->VideoShareModelEvt_OnShareToFriends(-1); });
  } else if (sub == wire::kSubFenwixShare) {
    LOG_POINT(u"分享到Fenwix好友超时");
    m_observers.ForEach([](IVideoShareModelEvt* o) { o->VideoShareModelEvt_OnShareToFenwixFriends(-1); });
  }
}

void VideoShareModel::HandleShareToFriendsRsp(IUzoData* rsp) {
  share_protos::GetFriendInfoShareRsp msg;
  if (!DataChnl::ParseReplyBody(rsp, &msg)) return;
  // 0 means success; the server's error text is logged only for a nonzero result, and the same
  // result value goes to every observer.
  const int result = static_cast<int>(msg.result());
  if (result != 0) {
    LOG_POINT(u"分享Mibble好友失败:%s", Util::Convert::Utf8ToWS(msg.error_msg().data(),
                                                                static_cast<int>(msg.error_msg().size())));
  } else {
    LOG_POINT(u"分享Mibble好友成功!");
  }
  m_observers.ForEach([&](IVideoShareModelEvt* o) { o->VideoShareModelEvt_OnShareToFriends(result); });
}

void VideoShareModel::HandleShareToFenwixFriendsRsp(IUzoData* rsp) {
  share_protos::FenwixGroupShareRsp msg;
  if (!DataChnl::ParseReplyBody(rsp, &msg)) return;
  const int result = static_cast<int>(msg.result());
  if (result != 0) {
    LOG_POINT(u"分享Fenwix好友失败:%s", Util::Convert::Utf8ToWS(msg.error_msg().data(),
                                                                 static_cast<int>(msg.error_msg().size())));
  } else {
    LOG_POINT(u"分享Fenwix好友成功!");
  }
  m_observers.ForEach([&](IVideoShareModelEvt* o) { o->VideoShareModelEvt_OnShareToFenwixFriends(result); });
}
