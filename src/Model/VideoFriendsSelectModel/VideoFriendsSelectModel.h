// VideoFriendsSelectModel: fetches the signed-in user's messenger groups,
// friend folders and friends from the proxy channel (command 1107) and builds
// one friend tree from them, which it hands to its observers.
//
// What it guarantees:
// - A load runs two chains side by side: the groups chain (sub-command 3,
//   paged by 50) and the friends chain (sub-command 4 for the folders once,
//   then sub-command 5 paged by 50 over all folders). Every request carries
//   the user id, login type 3, the login app id and the login ticket given
//   to RequestFriendList.
// - The tree holds key 0 "我的好友" (friends without a folder), one entry per
//   folder the server lists, and 0xFFFFFFFF "我的群" (the messenger groups),
//   walked in that order. Group and friend ids are zero-extended to 64 bits.
//   A friend filed under a folder the tree does not hold is dropped, but
//   counts towards paging.
// - Observers are told, in the order they were added, each time a chain
//   ends: the groups chain when its last page arrived, the friends chain when
//   its last page arrived. Only a friends chain that received every friend
//   the server announced marks the model loaded; from then on
//   RequestFriendList answers from the tree at once and sends nothing.
// - A chain ends early, and is told like a finished one but never marks the
//   model loaded, when a page brings nothing while the server's total says
//   more remain, or after kMaxPagesPerChain pages: a server can never keep it
//   asking for ever.
// - A failed send, a time-out, an unreadable reply or a nonzero result ends
//   that chain with a log line and tells nobody; the other chain goes on.
//   Nothing of a ticket is ever logged.
//
// Not guaranteed: replies are not matched to requests; a reply is applied to
// whatever load is current when it arrives (a restarted load still receives
// the replies of the earlier one). The model takes no lock: requests,
// replies and time-outs reach it on one thread, the one that pumps the
// message queue of the data channels. Observers may add and remove observers
// during a notification, but must not destroy the model from inside it.
#pragma once

#include <cstdint>

#include "AppBase/FriendRecords.h"
#include "AppBase/WalkSafeList.h"
#include "BaseInfo/UzoBufferCopyPtr.h"
#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "Util/OwnerThread.h"
#include "win32/win32.h"

// The model's observer interface. The tree belongs to the model: read it
// only during the call.
class IVideoFriendsSelectModelEvent {
 public:
  virtual void OnGetFriendList(const FriendGroupMap* map) = 0;

 protected:
  ~IVideoFriendsSelectModelEvent() = default;
};

class VideoFriendsSelectModel : public DataChnl::INetSendSink {
 public:
  static constexpr uint32_t kLoginType = 3;
  static constexpr uint32_t kPageSize = 50;
  static constexpr uint32_t kMaxPagesPerChain = 200;
  static constexpr uint32_t kDefaultFolderId = 0;
  static constexpr uint32_t kGroupsKey = 0xFFFFFFFFu;

  VideoFriendsSelectModel() = default;
  ~VideoFriendsSelectModel() override = default;

  // Answers from the tree when loaded; otherwise clears the tree, keeps the
  // arguments for the requests of this load and starts both chains.
  void RequestFriendList(uint64_t uin, UzoBufferCopyPtr ticket, uint32_t loginAppId);

  // Adds the observer unless it is null or listed already.
  void AddObserver(IVideoFriendsSelectModelEvent* observer) { m_observers.AddUnique(observer); }
  void RemoveObserver(IVideoFriendsSelectModelEvent* observer) { m_observers.Remove(observer); }

  // For tests only: the friend tree as received, and whether a load has
  // received every friend.
  const FriendGroupMap& GetFriendGroupMapForTesting() const { return m_mapGroups; }
  BOOL IsLoadedForTesting() const { return m_bLoaded; }

  void OnRecvReply(IUzoData* reply, IUzoData* request) override;
  void OnTimeOut(IUzoData* request) override;

 private:
  void VSGetMibbleGroupList(uint32_t idx, uint32_t num);
  void VSGetFGInfoList();
  void VSGetFriendsList(uint32_t idx, uint32_t num);

  void HandleGetMibbleGroupListRsp(IUzoData* reply);
  void HandleGetFGInfoListRsp(IUzoData* reply);
  void HandleGetFriendsListRsp(IUzoData* reply);

  void NotifyObservers();

  CWalkSafeList<IVideoFriendsSelectModelEvent> m_observers;
  FriendGroupMap m_mapGroups;
  uint32_t m_dwGroupRecvCount = 0;   // groups received in this load; the next page's index
  uint32_t m_dwFriendRecvCount = 0;  // friends received in this load; the next page's index
  uint64_t m_u64Uin = 0;
  uint32_t m_dwLoginAppId = 0;
  UzoBufferCopyPtr m_loginSig;
  BOOL m_bLoaded = FALSE;  // set once a friends chain has received every friend; never cleared
  uint32_t m_dwGroupPages = 0;   // group pages asked for in this load
  uint32_t m_dwFriendPages = 0;  // friend pages asked for in this load
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
