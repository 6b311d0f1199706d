// Event and service-request types of the game recorder, game injection, game
// monitor, chat, room entry, anchor live, recording, engine service, main
// frame and video-share components (TypeShapes.h says what each provides).
//
// Integers are 32-bit and 0 by default (IMainFrameControl_EnableMic starts
// at 1); texts start empty. The library itself posts
// IEnterRoomControl_OnEnterRoomResult, IEnterRoomControl_OnLeaveRoomResult,
// IAnchorLiveControl_OnOpenLiveResult and IAnchorLiveControl_OnStopLiveResult;
// the others exist so that they can be rebuilt when another process sends
// them. Every type is registered in its factory at load.
#pragma once

#include "AppBase/TypeShapes.h"

// A result and a text: 0 and empty by default.
template <class Self>
struct TResultTextEvent : vornic::objt::TFieldsType<TMSGBASE, Self, 1> {
  // Self is the deriving event, passed on to the base, so both result-text events share these
  // members while the base still knows each concrete type. The members have no initialisers, so
  // the constructor sets them through InitData. The qualified call names this class's version,
  // which is also the one a virtual call from a constructor would reach.
  TResultTextEvent() { TResultTextEvent::InitData(); }
  // Sets the defaults the constructor relies on. Being an override, it also resets an object
  // reached through its base to the same 0 and empty text.
  void InitData() override {
    nResult = 0;
    strMsg.Empty();
  }
  // Hands f each field in a fixed order, nResult then strMsg. Every visitor sees the result before
  // the text, so moving, adding or dropping a field changes what each of them sees.
  template <class F>
  void Fields(F& f) {
    f(nResult);
    f(strMsg);
  }

  uint32_t nResult;    // 1: the media engine did it; 0: it failed
  CUzoStringW strMsg;  // empty on success, the failure text otherwise
};

// Game recorder.

struct IGameRecord_OnGameRecordInit : vornic::objt::TNoFieldsType<TMSGBASE, IGameRecord_OnGameRecordInit, 0> {
  // Each type of the header returns its own struct name, spelled exactly, as a UTF-16 literal with
  // static storage, so callers may keep the pointer.
  static const char16_t* GetMsgType() { return u"IGameRecord_OnGameRecordInit"; }
};

// The first template argument is the base. This type and the other TSVRBASE types are service
// requests, registered by the second list of GameRoomTypes.cpp; the TMSGBASE types are events,
// registered by the first.
struct IGameRecord_SupportGameLive : vornic::objt::TValueType<TSVRBASE, IGameRecord_SupportGameLive, 1, 0> {
  static const char16_t* GetMsgType() { return u"IGameRecord_SupportGameLive"; }
};

struct IGameRecord_OnStartCamera : vornic::objt::TNoFieldsType<TMSGBASE, IGameRecord_OnStartCamera, 1> {
  static const char16_t* GetMsgType() { return u"IGameRecord_OnStartCamera"; }
};

struct IGameRecord_GetEnableCamera : vornic::objt::TValueType<TSVRBASE, IGameRecord_GetEnableCamera, 1, 0> {
  static const char16_t* GetMsgType() { return u"IGameRecord_GetEnableCamera"; }
};

// Like the header's other TTwoValuesType types, it declares no members of its own and adds only
// its type name.
struct IGameRecord_OnCameraEngineStart
    : vornic::objt::TTwoValuesType<TMSGBASE, IGameRecord_OnCameraEngineStart, 1> {
  static const char16_t* GetMsgType() { return u"IGameRecord_OnCameraEngineStart"; }
};

struct IGameRecord_StartCameraHotKey : vornic::objt::TValueType<TMSGBASE, IGameRecord_StartCameraHotKey, 1, 0> {
  static const char16_t* GetMsgType() { return u"IGameRecord_StartCameraHotKey"; }
};

struct IGameRecord_SendCameraPosition
    : vornic::objt::TTwoValuesType<TMSGBASE, IGameRecord_SendCameraPosition, 0> {
  static const char16_t* GetMsgType() { return u"IGameRecord_SendCameraPosition"; }
};

// Game injection and game monitor.

struct IGameInject_OnGameStart : vornic::objt::TValueType<TMSGBASE, IGameInject_OnGameStart, 0, 0> {
  static const char16_t* GetMsgType() { return u"IGameInject_OnGameStart"; }
};

struct IGameMonitor_OnGameEnd : vornic::objt::TNoFieldsType<TMSGBASE, IGameMonitor_OnGameEnd, 0> {
  static const char16_t* GetMsgType() { return u"IGameMonitor_OnGameEnd"; }
};

struct IGameMonitor_LoadingFinish : vornic::objt::TNoFieldsType<TMSGBASE, IGameMonitor_LoadingFinish, 0> {
  static const char16_t* GetMsgType() { return u"IGameMonitor_LoadingFinish"; }
};

struct IGameMonitor_LoadingFinish_InGame
    : vornic::objt::TNoFieldsType<TMSGBASE, IGameMonitor_LoadingFinish_InGame, 0> {
  static const char16_t* GetMsgType() { return u"IGameMonitor_LoadingFinish_InGame"; }
};

// Chat.

struct IChatMsgDPControl_OnUserCountUpdate
    : vornic::objt::TValueType<TMSGBASE, IChatMsgDPControl_OnUserCountUpdate, 1, 0> {
  static const char16_t* GetMsgType() { return u"IChatMsgDPControl_OnUserCountUpdate"; }
};

struct IChatMsgDPControl_OnGiftCountUpdate
    : vornic::objt::TValueType<TMSGBASE, IChatMsgDPControl_OnGiftCountUpdate, 1, 0> {
  static const char16_t* GetMsgType() { return u"IChatMsgDPControl_OnGiftCountUpdate"; }
};

// Room entry.

// Posted after each attempt to enter a room.
struct IEnterRoomControl_OnEnterRoomResult
    : vornic::objt::TFieldsType<TMSGBASE, IEnterRoomControl_OnEnterRoomResult, 1> {
  // As in TResultTextEvent, the members have no initialisers, so the constructor's qualified
  // InitData call is what sets both to 0.
  IEnterRoomControl_OnEnterRoomResult() { IEnterRoomControl_OnEnterRoomResult::InitData(); }
  static const char16_t* GetMsgType() { return u"IEnterRoomControl_OnEnterRoomResult"; }
  void InitData() override {
    bSuccess = 0;
    dwRoomID = 0;
  }
  // bSuccess is visited before dwRoomID, and every visitor depends on that order.
  template <class F>
  void Fields(F& f) {
    f(bSuccess);
    f(dwRoomID);
  }

  uint32_t bSuccess;  // 1: the room was entered; 0: entering failed
  uint32_t dwRoomID;  // the room of the attempt
};

// Posted after each result of leaving a room.
struct IEnterRoomControl_OnLeaveRoomResult
    : vornic::objt::TFieldsType<TMSGBASE, IEnterRoomControl_OnLeaveRoomResult, 1> {
  IEnterRoomControl_OnLeaveRoomResult() { IEnterRoomControl_OnLeaveRoomResult::InitData(); }
  static const char16_t* GetMsgType() { return u"IEnterRoomControl_OnLeaveRoomResult"; }
  void InitData() override {
    bSuccess = 0;
    nValue = 0;
  }
  // Uses the same order as the enter result: bSuccess first, then nValue, both 32-bit.
  template <class F>
  void Fields(F& f) {
    f(bSuccess);
    f(nValue);
  }

  uint32_t bSuccess;  // 1 when posted
  uint32_t nValue;
};

struct IEnterRoomControl_EnterRoomReq : vornic::objt::TNoFieldsType<TSVRBASE, IEnterRoomControl_EnterRoomReq, 1> {
  static const char16_t* GetMsgType() { return u"IEnterRoomControl_EnterRoomReq"; }
};

struct IEnterRoomControl_LeaveRoomReq
    : vornic::objt::TTwoValuesType<TSVRBASE, IEnterRoomControl_LeaveRoomReq, 1> {
  static const char16_t* GetMsgType() { return u"IEnterRoomControl_LeaveRoomReq"; }
};

// Anchor live.

struct IAnchorLiveControl_OnOpenLiveResult : TResultTextEvent<IAnchorLiveControl_OnOpenLiveResult> {
  // Gets the same result and text as the stop event from TResultTextEvent; only the type name
  // tells the two apart.
  static const char16_t* GetMsgType() { return u"IAnchorLiveControl_OnOpenLiveResult"; }
};

struct IAnchorLiveControl_OnStopLiveResult : TResultTextEvent<IAnchorLiveControl_OnStopLiveResult> {
  static const char16_t* GetMsgType() { return u"IAnchorLiveControl_OnStopLiveResult"; }
};

struct IAnchorLiveControl_RecFirstImg : vornic::objt::TValueType<TMSGBASE, IAnchorLiveControl_RecFirstImg, 1, 0> {
  static const char16_t* GetMsgType() { return u"IAnchorLiveControl_RecFirstImg"; }
};

// Recording and engine service.

struct IRecordCtrl_StartRecord : vornic::objt::TValueType<TSVRBASE, IRecordCtrl_StartRecord, 0, 0> {
  static const char16_t* GetMsgType() { return u"IRecordCtrl_StartRecord"; }
};

struct IRecordCtrl_OnRecordStart : vornic::objt::TValueType<TMSGBASE, IRecordCtrl_OnRecordStart, 1, 0> {
  static const char16_t* GetMsgType() { return u"IRecordCtrl_OnRecordStart"; }
};

struct IEngineSvr_OverLoadError : vornic::objt::TNoFieldsType<TMSGBASE, IEngineSvr_OverLoadError, 1> {
  static const char16_t* GetMsgType() { return u"IEngineSvr_OverLoadError"; }
};

// Main frame.

struct IMainFrameControl_OnLiveStatusChange
    : vornic::objt::TValueType<TMSGBASE, IMainFrameControl_OnLiveStatusChange, 1, 0> {
  static const char16_t* GetMsgType() { return u"IMainFrameControl_OnLiveStatusChange"; }
};

struct IMainFrameControl_OnLiveBtnClick
    : vornic::objt::TValueType<TMSGBASE, IMainFrameControl_OnLiveBtnClick, 1, 0> {
  static const char16_t* GetMsgType() { return u"IMainFrameControl_OnLiveBtnClick"; }
};

struct IMainFrameControl_OnResolutionChange
    : vornic::objt::TTwoValuesType<TMSGBASE, IMainFrameControl_OnResolutionChange, 1> {
  static const char16_t* GetMsgType() { return u"IMainFrameControl_OnResolutionChange"; }
};

// Its last template argument is 1, where every other TValueType of the header has 0. This matches
// the header's note that this value alone starts at 1.
struct IMainFrameControl_EnableMic : vornic::objt::TValueType<TMSGBASE, IMainFrameControl_EnableMic, 1, 1> {
  static const char16_t* GetMsgType() { return u"IMainFrameControl_EnableMic"; }
};

struct IMainFrameControl_ShowMicTips : vornic::objt::TNoFieldsType<TMSGBASE, IMainFrameControl_ShowMicTips, 1> {
  static const char16_t* GetMsgType() { return u"IMainFrameControl_ShowMicTips"; }
};

// Video share.

struct IVideoShareDPCtrl_OnWebShareRlt
    : vornic::objt::TFieldsType<TMSGBASE, IVideoShareDPCtrl_OnWebShareRlt, 1> {
  // The members have no initialisers, so the constructor relies on InitData to set the two
  // integers to 0 and the text to empty.
  IVideoShareDPCtrl_OnWebShareRlt() { IVideoShareDPCtrl_OnWebShareRlt::InitData(); }
  static const char16_t* GetMsgType() { return u"IVideoShareDPCtrl_OnWebShareRlt"; }
  void InitData() override {
    nValue1 = 0;
    nValue2 = 0;
    // Empty() clears the text in place, so a later InitData call resets an object already in use
    // the same way the constructor does.
    strValue.Empty();
  }
  // Visits nValue1, nValue2, then strValue; this three-field order is the layout every visitor
  // sees.
  template <class F>
  void Fields(F& f) {
    f(nValue1);
    f(nValue2);
    f(strValue);
  }

  uint32_t nValue1;
  uint32_t nValue2;
  CUzoStringW strValue;
};

// Unlike the web-share result, it declares no fields of its own and relies on TValueType's.
struct IVideoShareDPCtrl_OnFenwixShareRlt
    : vornic::objt::TValueType<TMSGBASE, IVideoShareDPCtrl_OnFenwixShareRlt, 1, 0> {
  static const char16_t* GetMsgType() { return u"IVideoShareDPCtrl_OnFenwixShareRlt"; }
};

// This is the last of the six TSVRBASE types, each listed in g_serviceRegistrars; adding one here
// means adding it there too.
struct IVideoShareDPCtrl_ShareSvr : vornic::objt::TTwoValuesType<TSVRBASE, IVideoShareDPCtrl_ShareSvr, 1> {
  static const char16_t* GetMsgType() { return u"IVideoShareDPCtrl_ShareSvr"; }
};
