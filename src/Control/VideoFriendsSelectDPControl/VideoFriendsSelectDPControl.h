// VideoFriendsSelectDPControl: the control behind the engine's friend-list
// operation and the friend-selection services of cooperating processes.
//
// What it guarantees:
// - It provides, from construction to destruction, the services
//   "IFriendSelectCtrl_SrvGetFriendListData",
//   "IFriendSelectDPCtrl_Srv_GetSelectItemInfo",
//   "IFriendSelectDPCtrl_Srv_SetSelectItemInfo" and
//   "IFriendSelectCtrl_SrvShare2Group" (registered in that order; a name that
//   already has a provider keeps it). The get-selection and share-to-group
//   services replace the request's item list with a copy of the current
//   selection; the set-selection service replaces the selection with a copy
//   of the request's list; the friend-list-data service, and any request of
//   another name, is left unchanged.
// - RequestFriendList creates the friend list model on first use and asks it
//   for the tree with the session's user id, a copy of its first ticket and
//   its sign-on result code as login app id, whatever they hold. Every tree
//   the model reports is handed to the owner at once (the owner copies what
//   it needs during the call); with no owner it is dropped.
// - Failures of the model's requests are not reported: the owner hears
//   nothing.
//
// Not guaranteed: no lock is taken. Services, RequestFriendList and the
// model's reports run on the thread that owns the framework's window and
// pumps the data channels' replies. The owner must outlive the control.
#pragma once

#include <memory>
#include <vector>

#include "AppBase/FriendRecords.h"
#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "Control/ControlEvents.h"
#include "Model/VideoFriendsSelectModel/VideoFriendsSelectModel.h"
#include "Util/OwnerThread.h"

class VideoFriendsSelectDPControl : public ISvrHandler, public IMsgHandler, public IVideoFriendsSelectModelEvent {
 public:
  explicit VideoFriendsSelectDPControl(IVideoFriendsSelectDPControlEvent* owner);
  // Deletes the model, then the selection; the bases then leave the service
  // and message centers.
  ~VideoFriendsSelectDPControl() override;

  VideoFriendsSelectDPControl(const VideoFriendsSelectDPControl&) = delete;
  VideoFriendsSelectDPControl& operator=(const VideoFriendsSelectDPControl&) = delete;

  void RequestFriendList();

  void OnReqService(TSVRBASE* req) override;
  void OnMessage(TMSGBASE* msg) override {}
  void OnGetFriendList(const FriendGroupMap* map) override;

  // For tests only: the model, or null before the first RequestFriendList;
  // the friends selected last.
  VideoFriendsSelectModel* GetModelForTesting() const { return m_pModel.get(); }
  const std::vector<FriendItem>& GetSelectionForTesting() const { return m_vctSelect; }

 private:
  IVideoFriendsSelectDPControlEvent* m_pOwner;
  std::unique_ptr<VideoFriendsSelectModel> m_pModel;
  std::vector<FriendItem> m_vctSelect;
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
