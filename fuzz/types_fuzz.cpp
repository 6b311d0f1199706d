// The byte forms of the 49 event and service-request types, read through the
// factories as a peer's frame body would be: the first byte picks the type,
// the rest is the body. Whatever a type accepts it writes again, and what it
// writes reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/MsgBase.h"
#include "AppBase/ObjtFactory.h"
#include "AppBase/ShareFriendTypes.h"
#include "Util/MemStream.h"

namespace {

const char16_t* const kTypes[] = {
    u"IGameRecord_OnGameRecordInit",
    u"IGameRecord_SupportGameLive",
    u"IGameRecord_OnStartCamera",
    u"IGameRecord_GetEnableCamera",
    u"IGameRecord_OnCameraEngineStart",
    u"IGameRecord_StartCameraHotKey",
    u"IGameRecord_SendCameraPosition",
    u"IGameInject_OnGameStart",
    u"IGameMonitor_OnGameEnd",
    u"IGameMonitor_LoadingFinish",
    u"IGameMonitor_LoadingFinish_InGame",
    u"IChatMsgDPControl_OnUserCountUpdate",
    u"IChatMsgDPControl_OnGiftCountUpdate",
    u"IEnterRoomControl_OnEnterRoomResult",
    u"IEnterRoomControl_OnLeaveRoomResult",
    u"IEnterRoomControl_EnterRoomReq",
    u"IEnterRoomControl_LeaveRoomReq",
    u"IAnchorLiveControl_OnOpenLiveResult",
    u"IAnchorLiveControl_OnStopLiveResult",
    u"IAnchorLiveControl_RecFirstImg",
    u"IRecordCtrl_StartRecord",
    u"IRecordCtrl_OnRecordStart",
    u"IEngineSvr_OverLoadError",
    u"IMainFrameControl_OnLiveStatusChange",
    u"IMainFrameControl_OnLiveBtnClick",
    u"IMainFrameControl_OnResolutionChange",
    u"IMainFrameControl_EnableMic",
    u"IMainFrameControl_ShowMicTips",
    u"IVideoShareDPCtrl_OnWebShareRlt",
    u"IVideoShareDPCtrl_OnFenwixShareRlt",
    u"IVideoShareDPCtrl_ShareSvr",
    u"IVideoShareIHControl_CheckMicroReq",
    u"IVideoShareIHControl_OnChangeShare2MibbleFriendsBtn",
    u"IVideoShareIHControl_OnChangeShare2FenwixFriendsBtn",
    u"IVideoShareIHControl_OnCloseShareView",
    u"IVideoShareIHControl_OnGetTitle",
    u"IVideoShareIHControl_OnGetDefinition",
    u"IVideoShareIHControl_SvrOpenShareViewInHall",
    u"IVideoShareIHControl_OnGetShareInfo",
    u"IVideoShareIHControl_OnGetHasShared",
    u"IFriendSelectCtrl_SrvOpenFriendSelectWnd",
    u"IFriendSelectCtrl_SrvShare2Group",
    u"IFriendSelectCtrl_SrvCloseFriendSelectWnd",
    u"IFriendSelectCtrl_SrvGetFriendsSelectNum",
    u"IFriendSelectControl_OnGetFriendListMsg",
    u"IFriendSelectCtrl_SrvGetFriendListData",
    u"IFriendSelectCtrl_SrvGetFriendSelectViewIsShow",
    u"IFriendSelectDPCtrl_Srv_GetSelectItemInfo",
    u"IFriendSelectDPCtrl_Srv_SetSelectItemInfo",
};

// Returns false only when Base's factory knows no type by that name; a body the type refuses still
// returns true. An accepted body is written out, read into a fresh object, written again, and the
// two writes must match byte for byte.
template <class Base>
bool RoundTrip(const char16_t* type, const uint8_t* data, size_t size) {
  // Objects are made and destroyed through this one factory instance, by the same name.
  auto* factory = CObjtFactory<Base>::Instance();
  Base* object = factory->CreateObjt(type);
  if (object == nullptr) return false;
  CMemStream in(const_cast<uint8_t*>(data), static_cast<int>(size));
  // The first read is of the input itself. It may stop before the end, so leftover input bytes are
  // never compared.
  if (object->ToStruct(&in)) {
    CMemStream out;
    if (!object->ToStream(&out) || out.HasError()) abort();  // accepted but cannot be sent again
    // A second object, so that fields left over from the first read cannot stand in for fields the
    // written bytes failed to carry.
    Base* again = factory->CreateObjt(type);
    CMemStream back(out.GetBuffer(), out.GetLength());
    if (!again->ToStruct(&back)) abort();
    CMemStream twice;
    // The lengths are checked first. The contents are then compared as byte strings, so a
    // difference in any byte, NUL included, is caught.
    if (!again->ToStream(&twice) || twice.GetLength() != out.GetLength() ||
        std::string(reinterpret_cast<char*>(twice.GetBuffer()), twice.GetLength()) !=
            std::string(reinterpret_cast<char*>(out.GetBuffer()), out.GetLength())) {
      abort();
    }
    factory->DestroyObjt(type, again);
  }
  // The first object is destroyed whether or not its read succeeded. The second is destroyed only
  // on the accepted path, where it was made.
  factory->DestroyObjt(type, object);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the name modulo the table's 49 entries. For example, byte 50 gives 50 %
  // 49 = 1, the second name.
  const char16_t* type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  // Short-circuit order: the service-request factory is tried only when the event factory has no
  // such name. A name both know is tested as an event alone.
  if (!RoundTrip<TMSGBASE>(type, data + 1, size - 1) && !RoundTrip<TSVRBASE>(type, data + 1, size - 1)) {
    abort();  // a type of the table is not registered
  }
  return 0;
}
