/*
 * Loads the signed-in user's messenger groups, friend folders and friends over the proxy data
 * channel and hands observers one tree built from them. RequestFriendList resets the tree and the
 * per-load counters, stores the login fields, then starts two chains. The first pages the groups.
 * The second fetches the folders, and the folder reply starts paging the friends. Each page reply
 * either asks for the next page at the count received so far or notifies observers. The request
 * builders read the stored login fields, so RequestFriendList must run before any VSGet call.
 */
#include "Model/VideoFriendsSelectModel/VideoFriendsSelectModel.h"

#include <string>
#include <utility>

#include "Util/DataChnlReply.h"
#include "Util/LogHelper.h"
#include "Util/UtilDataChnl.h"
#include "mibble_recommend.pb.h"
#include "uzo/Convert.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace vornic {
namespace friends {
namespace {

// Protobuf strings arrive as UTF-8 bytes; the length is passed as int, so a name is converted by
// its byte count, not up to a terminator.
CUzoStringW NameOf(const std::string& utf8) {
  return Util::Convert::Utf8ToWS(utf8.data(), static_cast<int>(utf8.size()));
}

// Fills the login fields that every request of the service carries.
template <class Request>
void FillLogin(Request* request, uint64_t uin, uint32_t loginAppId, const UzoBufferCopyPtr& sig) {
  request->set_uin(uin);
  request->set_login_type(VideoFriendsSelectModel::kLoginType);
  request->set_login_appid(loginAppId);
  // The ticket is set from a pointer and a byte count, so the bytes field receives exactly
  // GetSize() bytes, zero bytes included.
  request->set_login_sig(reinterpret_cast<const char*>(sig.GetData()), sig.GetSize());
}

// All three requests share the command wire::kFriendLists and differ only in sub-command; passing
// this as the sink routes their replies and time-outs back to OnRecvReply and OnTimeOut.
bool Send(const google::protobuf::MessageLite& request, uint32_t subCmd, DataChnl::INetSendSink* sink) {
  return DataChnl::SendRequest(CDataChnlUtil::GetUtil()->GetProxyDataChnl(), request,
                               wire::kFriendLists, subCmd, sink);
}

}  // namespace
}  // namespace friends
}  // namespace vornic

using vornic::friends::FillLogin;
using vornic::friends::NameOf;

void VideoFriendsSelectModel::RequestFriendList(uint64_t uin, UzoBufferCopyPtr ticket, uint32_t loginAppId) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  // The tree always holds the default folder once a load has started, so this answers only after a
  // load whose friends chain received every friend.
  if (m_bLoaded && !m_mapGroups.empty()) {
    NotifyObservers();
    return;
  }
  // The counters are both the next page's index and the per-load page caps, so a new load must
  // start them from zero.
  m_mapGroups.clear();
  m_u64Uin = uin;
  m_loginSig = ticket;
  m_dwLoginAppId = loginAppId;
  m_dwGroupRecvCount = 0;
  m_dwFriendRecvCount = 0;
  m_dwGroupPages = 0;
  m_dwFriendPages = 0;
  // operator[] creates key 0. Friends whose folder id is 0 land here. HandleGetFGInfoListRsp skips
  // ids already present, so a server folder 0 keeps this name.
  FriendGroup& defaultFolder = m_mapGroups[kDefaultFolderId];
  defaultFolder.dwGroupID = kDefaultFolderId;
  defaultFolder.strGroupName = u"我的好友";

  // The friends chain waits for the folder reply because a friend is kept only when its folder is
  // already in the tree.
  VSGetMibbleGroupList(0, kPageSize);
  VSGetFGInfoList();
}

void VideoFriendsSelectModel::VSGetMibbleGroupList(uint32_t idx, uint32_t num) {
  mibble_recommend_proto::GetMibbleGroupListReq request;
  FillLogin(&request, m_u64Uin, m_dwLoginAppId, m_loginSig);
  request.set_idx(idx);
  request.set_num(num);
  // The page count rises before the send, so failed sends also count toward kMaxPagesPerChain; at
  // most 200 pages of 50 (10000 groups) are asked for per load.
  ++m_dwGroupPages;
  if (vornic::friends::Send(request, wire::kSubGroupList, this)) {
    LOG_POINT(u"[VideoFriendsSelectModel]拉取Mibble群请求成功 SUBCMD_GET_MIBBLEGROUP_LIST");
  } else {
    LOG_POINT(u"[VideoFriendsSelectModel]拉取Mibble群请求失败");
  }
}

void VideoFriendsSelectModel::VSGetFGInfoList() {
  mibble_recommend_proto::GetMibbleFenzuListReq request;
  FillLogin(&request, m_u64Uin, m_dwLoginAppId, m_loginSig);
  if (vornic::friends::Send(request, wire::kSubFolderList, this)) {
    LOG_POINT(u"[VideoFriendsSelectModel]拉取好友分组请求成功");
  } else {
    LOG_POINT(u"[VideoFriendsSelectModel]拉取好友分组请求失败");
  }
}

void VideoFriendsSelectModel::VSGetFriendsList(uint32_t idx, uint32_t num) {
  mibble_recommend_proto::GetMibbleFriendListReq request;
  FillLogin(&request, m_u64Uin, m_dwLoginAppId, m_loginSig);
  request.set_idx(idx);
  request.set_num(num);
  ++m_dwFriendPages;
  if (vornic::friends::Send(request, wire::kSubFriendList, this)) {
    LOG_POINT(u"[VideoFriendsSelectModel]拉取分组好友列表请求成功，idx:%lu", idx);
  } else {
    LOG_POINT(u"[VideoFriendsSelectModel]拉取好友分组请求失败, idx:%lu", idx);
  }
}

void VideoFriendsSelectModel::OnRecvReply(IUzoData* reply, IUzoData* request) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  // A reply whose command pair cannot be read, or that carries another command, is ignored.
  if (!DataChnl::ReadCmdPair(reply, &cmd, &sub)) return;
  if (cmd != wire::kFriendLists) return;
  switch (sub) {
    case wire::kSubGroupList:
      LOG_POINT(u"[VideoFriendsSelectModel]接收 SUBCMD_GET_MIBBLEGROUP_LIST");
      HandleGetMibbleGroupListRsp(reply);
      break;
    case wire::kSubFolderList:
      HandleGetFGInfoListRsp(reply);
      break;
    case wire::kSubFriendList:
      HandleGetFriendsListRsp(reply);
      break;
    default:
      break;
  }
}

// A time-out only logs: its chain stops, and no observer is told.
void VideoFriendsSelectModel::OnTimeOut(IUzoData* request) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  if (!DataChnl::ReadCmdPair(request, &cmd, &sub)) return;
  if (cmd != wire::kFriendLists) return;
  switch (sub) {
    case wire::kSubGroupList:
      LOG_POINT(u"[VideoFriendsSelectModel]拉取Mibble群列表超时");
      break;
    case wire::kSubFolderList:
      LOG_POINT(u"[VideoFriendsSelectModel]拉取好友分组超时");
      break;
    case wire::kSubFriendList:
      LOG_POINT(u"[VideoFriendsSelectModel]拉取好友列表超时");
      break;
    default:
      break;
  }
}

void VideoFriendsSelectModel::HandleGetMibbleGroupListRsp(IUzoData* reply) {
  mibble_recommend_proto::GetMibbleGroupListRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() != 0) {
    LOG_POINT(u"[VideoFriendsSelectModel]拉取Mibble群列表失败,Result:%lu", rsp.result());
    return;
  }
  // The groups entry is created on the first successful page; later pages append to the same
  // vector.
  auto found = m_mapGroups.find(kGroupsKey);
  if (found == m_mapGroups.end()) {
    FriendGroup groups;
    groups.dwGroupID = kGroupsKey;
    groups.strGroupName = u"我的群";
    found = m_mapGroups.emplace(kGroupsKey, std::move(groups)).first;
  }
  std::vector<FriendItem>& items = found->second.vctItems;
  for (const auto& group : rsp.group_list()) {
    FriendItem item;
    item.nKind = 0;
    item.u64Id = group.group_code();  // zero-extended
    item.strName2 = NameOf(group.group_name());
    items.push_back(std::move(item));
  }
  const uint32_t page = static_cast<uint32_t>(rsp.group_list_size());
  LOG_POINT(u"[VideoFriendsSelectModel]拉取Mibble群列表成功, 群数量:%u", page);

  m_dwGroupRecvCount += page;
  // Example: with a total of 120, pages of 50, 50 and 20 raise the count to 50, then 100, then
  // 120. The next indexes asked for are 50 and then 100, and at 120 observers are told.
  if (m_dwGroupRecvCount < rsp.total_num()) {
    if (page != 0 && m_dwGroupPages < kMaxPagesPerChain) {
      VSGetMibbleGroupList(m_dwGroupRecvCount, kPageSize);
      return;
    }
    // The server stalls or keeps announcing more: stop asking, show what came.
    LOG_POINT(u"[VideoFriendsSelectModel]group list ended short, received:%lu, total:%lu", m_dwGroupRecvCount,
              rsp.total_num());
  }
  // Each chain notifies with the whole tree so far, so one load can notify twice: once for groups
  // and once for friends.
  NotifyObservers();
}

void VideoFriendsSelectModel::HandleGetFGInfoListRsp(IUzoData* reply) {
  mibble_recommend_proto::GetMibbleFenzuListRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() != 0) {
    LOG_POINT(u"[VideoFriendsSelectModel]拉取分组信息失败,Result:%lu", rsp.result());
    return;
  }
  for (const auto& folder : rsp.fenzu_list()) {
    if (m_mapGroups.count(folder.fenzu_id()) != 0) continue;  // "我的好友" keeps its name
    FriendGroup group;
    group.dwGroupID = folder.fenzu_id();
    group.strGroupName = NameOf(folder.fenzu_name());
    m_mapGroups.emplace(folder.fenzu_id(), std::move(group));
  }
  // The friends chain starts at the current friend count, which is 0 on a fresh load.
  VSGetFriendsList(m_dwFriendRecvCount, kPageSize);
  LOG_POINT(u"[VideoFriendsSelectModel]拉取分组信息成功，分组数:%u", static_cast<uint32_t>(rsp.fenzu_list_size()));
}

void VideoFriendsSelectModel::HandleGetFriendsListRsp(IUzoData* reply) {
  mibble_recommend_proto::GetMibbleFriendListRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() != 0) {
    LOG_POINT(u"[VideoFriendsSelectModel]拉取好友列表失败，result:%lu", rsp.result());
    return;
  }
  for (const auto& friendInfo : rsp.friend_list()) {
    auto folder = m_mapGroups.find(friendInfo.fenzu_id());
    if (folder == m_mapGroups.end()) continue;  // an unknown folder: dropped, still counted below
    FriendItem item;
    item.nKind = 1;
    item.u64Id = friendInfo.friend_uin();  // zero-extended
    item.strName2 = NameOf(friendInfo.friend_name());
    folder->second.vctItems.push_back(std::move(item));
  }
  const uint32_t page = static_cast<uint32_t>(rsp.friend_list_size());
  // The count advances by what the server sent, dropped friends included, so the next index
  // matches the server's list.
  m_dwFriendRecvCount += page;
  if (m_dwFriendRecvCount < rsp.total_num()) {
    if (page != 0 && m_dwFriendPages < kMaxPagesPerChain) {
      VSGetFriendsList(m_dwFriendRecvCount, kPageSize);
    } else {
      // Not everything came: show what did, but leave the model unloaded so
      // that the next request loads again.
      LOG_POINT(u"[VideoFriendsSelectModel]friend list ended short, received:%lu, total:%lu", m_dwFriendRecvCount,
                rsp.total_num());
      NotifyObservers();
    }
  } else {
    // m_bLoaded is still FALSE during this notification, so an observer calling RequestFriendList
    // here starts a new load instead of being answered from the tree.
    NotifyObservers();
    m_bLoaded = TRUE;
  }
  // Logged for every successful page, after the next request has gone out or observers have been
  // told.
  LOG_POINT(u"[VideoFriendsSelectModel]拉取好友列表成功，数量:%lu", page);
}

void VideoFriendsSelectModel::NotifyObservers() {
  // Observers receive a pointer to the model's own map; nothing is copied.
  m_observers.ForEach([this](IVideoFriendsSelectModelEvent* observer) { observer->OnGetFriendList(&m_mapGroups); });
}
