// Service-request types of the share view and of the friend selection, and
// the friend-tree event (TypeShapes.h says what each type provides).
//
// The friend-selection control provides IFriendSelectCtrl_SrvGetFriendListData,
// IFriendSelectDPCtrl_Srv_GetSelectItemInfo,
// IFriendSelectDPCtrl_Srv_SetSelectItemInfo and
// IFriendSelectCtrl_SrvShare2Group; the others exist so that they can be
// rebuilt when another process sends them. Every type is registered in its
// factory at load.
//
// Friend records between processes:
// - an item: nKind (32-bit, big-endian), u64Id (8 bytes, least significant
//   first), strName2 (text) -- 14 bytes at least;
// - an item list: the number of items (32-bit), then the items;
// - a group: dwGroupID (32-bit), strGroupName (text), its member list --
//   10 bytes at least;
// - a friend tree: the number of groups (32-bit), then the groups in
//   ascending id order.
// Reading appends items to the list already held, and stores each group
// under its id, replacing the group held there. A count that the rest of the
// stream cannot hold (fewer bytes than the count times the smallest encoded
// element) fails the read before anything is allocated; a failed read
// leaves the object as it was.
#pragma once

#include <iterator>
#include <vector>

#include "AppBase/FriendRecords.h"
#include "AppBase/TypeShapes.h"

namespace vornic::objt {

constexpr int kMinFriendItemBytes = 4 + 8 + 2;
constexpr int kMinFriendGroupBytes = 4 + 2 + 4;

// Each returns true only when the stream took every write.
bool WriteFriendItems(CMemStream& stream, const std::vector<FriendItem>& items);
bool WriteFriendGroups(CMemStream& stream, const FriendGroupMap& groups);

// Each stores the count found in the stream (0 when there was none), reads
// the elements into out, and returns true only when all of them were read
// whole; out is then complete, otherwise its content is unspecified.
bool ReadFriendItems(CMemStream& stream, std::vector<FriendItem>& out, uint32_t& count);
bool ReadFriendGroups(CMemStream& stream, FriendGroupMap& out, uint32_t& count);

// A service request that carries a list of FriendItem in vctItems. Self may
// hide the two hooks to write a debug-log line after each operation.
template <class Self>
struct TFriendItemsRequest : TObjtType<TSVRBASE, Self, 1> {
  static void OnItemsWritten(CMemStream& stream, uint32_t count) {}
  static void OnItemsRead(CMemStream& stream, uint32_t count) {}

  BOOL ToStream(CMemStream* stream) override {
    if (stream == nullptr) return FALSE;
    const bool ok = WriteFriendItems(*stream, vctItems);
    Self::OnItemsWritten(*stream, static_cast<uint32_t>(vctItems.size()));
    return ok ? TRUE : FALSE;
  }

  BOOL ToStruct(CMemStream* stream) override {
    if (stream == nullptr) return FALSE;
    std::vector<FriendItem> read;
    uint32_t count = 0;
    const bool ok = ReadFriendItems(*stream, read, count);
    Self::OnItemsRead(*stream, count);
    if (!ok) return FALSE;
    vctItems.insert(vctItems.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return TRUE;
  }

  std::vector<FriendItem> vctItems;
};

}  // namespace vornic::objt

// Share view.

struct IVideoShareIHControl_CheckMicroReq
    : vornic::objt::TValueType<TSVRBASE, IVideoShareIHControl_CheckMicroReq, 1, 1> {
  static const char16_t* GetMsgType() { return u"IVideoShareIHControl_CheckMicroReq"; }
};

struct IVideoShareIHControl_OnChangeShare2MibbleFriendsBtn
    : vornic::objt::TValueType<TSVRBASE, IVideoShareIHControl_OnChangeShare2MibbleFriendsBtn, 0, 0> {
  static const char16_t* GetMsgType() { return u"IVideoShareIHControl_OnChangeShare2MibbleFriendsBtn"; }
};

struct IVideoShareIHControl_OnChangeShare2FenwixFriendsBtn
    : vornic::objt::TValueType<TSVRBASE, IVideoShareIHControl_OnChangeShare2FenwixFriendsBtn, 0, 0> {
  static const char16_t* GetMsgType() { return u"IVideoShareIHControl_OnChangeShare2FenwixFriendsBtn"; }
};

struct IVideoShareIHControl_OnCloseShareView
    : vornic::objt::TValueType<TSVRBASE, IVideoShareIHControl_OnCloseShareView, 0, 0> {
  static const char16_t* GetMsgType() { return u"IVideoShareIHControl_OnCloseShareView"; }
};

struct IVideoShareIHControl_OnGetTitle : vornic::objt::TFieldsType<TSVRBASE, IVideoShareIHControl_OnGetTitle, 1> {
  IVideoShareIHControl_OnGetTitle() { IVideoShareIHControl_OnGetTitle::InitData(); }
  static const char16_t* GetMsgType() { return u"IVideoShareIHControl_OnGetTitle"; }
  void InitData() override { strValue.Empty(); }
  template <class F>
  void Fields(F& f) {
    f(strValue);
  }

  CUzoStringW strValue;
};

struct IVideoShareIHControl_OnGetDefinition
    : vornic::objt::TValueType<TSVRBASE, IVideoShareIHControl_OnGetDefinition, 1, 1> {
  static const char16_t* GetMsgType() { return u"IVideoShareIHControl_OnGetDefinition"; }
};

struct IVideoShareIHControl_SvrOpenShareViewInHall
    : vornic::objt::TValueType<TSVRBASE, IVideoShareIHControl_SvrOpenShareViewInHall, 0, 0> {
  static const char16_t* GetMsgType() { return u"IVideoShareIHControl_SvrOpenShareViewInHall"; }
};

struct IVideoShareIHControl_OnGetShareInfo
    : vornic::objt::TFieldsType<TSVRBASE, IVideoShareIHControl_OnGetShareInfo, 1> {
  IVideoShareIHControl_OnGetShareInfo() { IVideoShareIHControl_OnGetShareInfo::InitData(); }
  static const char16_t* GetMsgType() { return u"IVideoShareIHControl_OnGetShareInfo"; }
  void InitData() override {
    nValue1 = 0;
    nValue2 = 1;
    nValue3 = 0;
    strValue.Empty();
    nValue4 = 1;
  }
  template <class F>
  void Fields(F& f) {
    f(nValue1);
    f(nValue2);
    f(nValue3);
    f(strValue);
    f(nValue4);
  }

  uint32_t nValue1;
  uint32_t nValue2;
  uint32_t nValue3;
  CUzoStringW strValue;
  uint32_t nValue4;
};

struct IVideoShareIHControl_OnGetHasShared
    : vornic::objt::TValueType<TSVRBASE, IVideoShareIHControl_OnGetHasShared, 1, 0> {
  static const char16_t* GetMsgType() { return u"IVideoShareIHControl_OnGetHasShared"; }
};

// Friend selection.

struct IFriendSelectCtrl_SrvOpenFriendSelectWnd
    : vornic::objt::TTwoValuesType<TSVRBASE, IFriendSelectCtrl_SrvOpenFriendSelectWnd, 0> {
  static const char16_t* GetMsgType() { return u"IFriendSelectCtrl_SrvOpenFriendSelectWnd"; }
};

// Answered with a copy of the current selection.
struct IFriendSelectCtrl_SrvShare2Group : vornic::objt::TFriendItemsRequest<IFriendSelectCtrl_SrvShare2Group> {
  static const char16_t* GetMsgType() { return u"IFriendSelectCtrl_SrvShare2Group"; }
  static void OnItemsRead(CMemStream& stream, uint32_t count);
};

struct IFriendSelectCtrl_SrvCloseFriendSelectWnd
    : vornic::objt::TValueType<TSVRBASE, IFriendSelectCtrl_SrvCloseFriendSelectWnd, 0, 0> {
  static const char16_t* GetMsgType() { return u"IFriendSelectCtrl_SrvCloseFriendSelectWnd"; }
};

struct IFriendSelectCtrl_SrvGetFriendsSelectNum
    : vornic::objt::TValueType<TSVRBASE, IFriendSelectCtrl_SrvGetFriendsSelectNum, 0, 0> {
  static const char16_t* GetMsgType() { return u"IFriendSelectCtrl_SrvGetFriendsSelectNum"; }
};

// The friend tree.
struct IFriendSelectControl_OnGetFriendListMsg
    : vornic::objt::TObjtType<TMSGBASE, IFriendSelectControl_OnGetFriendListMsg, 1> {
  static const char16_t* GetMsgType() { return u"IFriendSelectControl_OnGetFriendListMsg"; }
  BOOL ToStream(CMemStream* stream) override;
  BOOL ToStruct(CMemStream* stream) override;

  FriendGroupMap mapGroups;
};

struct IFriendSelectCtrl_SrvGetFriendListData
    : vornic::objt::TNoFieldsType<TSVRBASE, IFriendSelectCtrl_SrvGetFriendListData, 1> {
  static const char16_t* GetMsgType() { return u"IFriendSelectCtrl_SrvGetFriendListData"; }
};

struct IFriendSelectCtrl_SrvGetFriendSelectViewIsShow
    : vornic::objt::TValueType<TSVRBASE, IFriendSelectCtrl_SrvGetFriendSelectViewIsShow, 0, 0> {
  static const char16_t* GetMsgType() { return u"IFriendSelectCtrl_SrvGetFriendSelectViewIsShow"; }
};

// Answered with a copy of the current selection.
struct IFriendSelectDPCtrl_Srv_GetSelectItemInfo
    : vornic::objt::TFriendItemsRequest<IFriendSelectDPCtrl_Srv_GetSelectItemInfo> {
  static const char16_t* GetMsgType() { return u"IFriendSelectDPCtrl_Srv_GetSelectItemInfo"; }
  static void OnItemsWritten(CMemStream& stream, uint32_t count);
  static void OnItemsRead(CMemStream& stream, uint32_t count);
};

// Installs vctItems as the current selection.
struct IFriendSelectDPCtrl_Srv_SetSelectItemInfo
    : vornic::objt::TFriendItemsRequest<IFriendSelectDPCtrl_Srv_SetSelectItemInfo> {
  static const char16_t* GetMsgType() { return u"IFriendSelectDPCtrl_Srv_SetSelectItemInfo"; }
  static void OnItemsRead(CMemStream& stream, uint32_t count);
};
