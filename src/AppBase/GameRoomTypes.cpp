/*
 * Registers the types of GameRoomTypes.h in their factories at load, through two static
 * CObjtRegistrars objects whose construction does the work. The first names the 25 TMSGBASE
 * events, the second the 6 TSVRBASE service requests, so every type of the header appears in
 * exactly one list.
 */
#include "AppBase/GameRoomTypes.h"

#include "AppBase/ObjtFactory.h"

namespace {

// Registered at load, before the library's entry runs.
const CObjtRegistrars<TMSGBASE,  //
                      IGameRecord_OnGameRecordInit, IGameRecord_OnStartCamera, IGameRecord_OnCameraEngineStart,
                      IGameRecord_StartCameraHotKey, IGameRecord_SendCameraPosition, IGameInject_OnGameStart,
                      IGameMonitor_OnGameEnd, IGameMonitor_LoadingFinish, IGameMonitor_LoadingFinish_InGame,
                      IChatMsgDPControl_OnUserCountUpdate, IChatMsgDPControl_OnGiftCountUpdate,
                      IEnterRoomControl_OnEnterRoomResult, IEnterRoomControl_OnLeaveRoomResult,
                      IAnchorLiveControl_OnOpenLiveResult, IAnchorLiveControl_OnStopLiveResult,
                      IAnchorLiveControl_RecFirstImg, IRecordCtrl_OnRecordStart, IEngineSvr_OverLoadError,
                      IMainFrameControl_OnLiveStatusChange, IMainFrameControl_OnLiveBtnClick,
                      IMainFrameControl_OnResolutionChange, IMainFrameControl_EnableMic,
                      IMainFrameControl_ShowMicTips, IVideoShareDPCtrl_OnWebShareRlt,
                      IVideoShareDPCtrl_OnFenwixShareRlt>
    g_eventRegistrars __attribute__((init_priority(VORNIC_REGISTRAR_PRIORITY)));

// A type's list must match the base it derives from: these six derive from TSVRBASE, and every
// type in the list above derives from TMSGBASE. Both objects carry the same init_priority.
const CObjtRegistrars<TSVRBASE,  //
                      IGameRecord_SupportGameLive, IGameRecord_GetEnableCamera, IEnterRoomControl_EnterRoomReq,
                      IEnterRoomControl_LeaveRoomReq, IRecordCtrl_StartRecord, IVideoShareDPCtrl_ShareSvr>
    g_serviceRegistrars __attribute__((init_priority(VORNIC_REGISTRAR_PRIORITY)));

}  // namespace
