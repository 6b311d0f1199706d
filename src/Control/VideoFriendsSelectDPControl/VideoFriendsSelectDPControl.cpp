/*
 * Registers four service names at construction, answers selection requests from a stored list of
 * FriendItem, and creates a friend list model on first use. RequestFriendList sends the model the
 * user id, first ticket and sign-on code. The model later calls OnGetFriendList, which hands the
 * tree to the owner. Selection services dispatch on the request's type name and copy whole lists
 * into or out of m_vctSelect.
 */
#include "Control/VideoFriendsSelectDPControl/VideoFriendsSelectDPControl.h"

#include "AppBase/ShareFriendTypes.h"
#include "BaseInfo/BaseInfo.h"
#include "Util/LogHelper.h"

VideoFriendsSelectDPControl::VideoFriendsSelectDPControl(IVideoFriendsSelectDPControlEvent* owner)
    : m_pOwner(owner) {
  // Requests of this first name reach OnReqService but match no branch, so they come back
  // unchanged.
  RegService(IFriendSelectCtrl_SrvGetFriendListData::GetMsgType());
  RegService(IFriendSelectDPCtrl_Srv_GetSelectItemInfo::GetMsgType());
  RegService(IFriendSelectDPCtrl_Srv_SetSelectItemInfo::GetMsgType());
  RegService(IFriendSelectCtrl_SrvShare2Group::GetMsgType());
}

VideoFriendsSelectDPControl::~VideoFriendsSelectDPControl() {
  m_pModel.reset();
  m_vctSelect.clear();
}

void VideoFriendsSelectDPControl::RequestFriendList() {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  // The model and its observer link are made once; later calls reuse them.
  if (!m_pModel) {
    m_pModel = std::make_unique<VideoFriendsSelectModel>();
    m_pModel->AddObserver(this);
  }
  CBaseInfo* info = GetBaseInfo();
  const SSOTicketInfo* sso = info->GetSSOTicketInfo();
  // The sign-on result code is passed as the third argument, converted to uint32_t; nothing here
  // checks the ticket or the code.
  m_pModel->RequestFriendList(info->GetUserInfo()->userId, sso->ticketA, static_cast<uint32_t>(sso->resultCode));
}

void VideoFriendsSelectDPControl::OnReqService(TSVRBASE* req) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (req == nullptr) return;
  // The name decides; the cast only guards against an object of another
  // shape carrying one of these names.
  if (req->strMsgType.Compare(IFriendSelectDPCtrl_Srv_GetSelectItemInfo::GetMsgType()) == 0) {
    auto* get = dynamic_cast<IFriendSelectDPCtrl_Srv_GetSelectItemInfo*>(req);
    if (get == nullptr) return;
    // A copy, so the requester never shares storage with the selection; an empty selection yields
    // an empty list.
    get->vctItems = m_vctSelect;
    LOG_POINT(u"[DP]VideoFriendsSelectControl, 返回Get结果的listSize: %u", static_cast<uint32_t>(m_vctSelect.size()));
  } else if (req->strMsgType.Compare(IFriendSelectDPCtrl_Srv_SetSelectItemInfo::GetMsgType()) == 0) {
    auto* set = dynamic_cast<IFriendSelectDPCtrl_Srv_SetSelectItemInfo*>(req);
    if (set == nullptr) return;
    // The whole selection is replaced; an empty request list leaves no friends selected.
    m_vctSelect.clear();
    m_vctSelect = set->vctItems;
    LOG_POINT(u"[DP]VideoFriendsSelectControl, listSize: %u", static_cast<uint32_t>(m_vctSelect.size()));
  } else if (req->strMsgType.Compare(IFriendSelectCtrl_SrvShare2Group::GetMsgType()) == 0) {
    auto* share = dynamic_cast<IFriendSelectCtrl_SrvShare2Group*>(req);
    if (share == nullptr) return;
    share->vctItems = m_vctSelect;
    LOG_POINT(u"[DP]VideoFriendsSelectControl.SIZE() : %d", static_cast<int>(share->vctItems.size()));
  }
}

void VideoFriendsSelectDPControl::OnGetFriendList(const FriendGroupMap* map) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  // With no owner or a null tree the report is dropped.
  if (m_pOwner == nullptr || map == nullptr) return;
  m_pOwner->OnFriendList(*map);
}
