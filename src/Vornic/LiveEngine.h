// CLiveEngine: the one object a host drives through ILiveEngine. It owns the
// six live-room controls, keeps the host callback and the last enter-room
// block, turns host calls into control calls and control reports into host
// callbacks, and runs the enter-room road: in hall mode it chains the room
// entry, the open-video authorisation and the start of the stream by itself
// and reports once; in normal mode it reports each step and the host asks for
// the authorisation.
//
// The engine is written once over a set of control types (Controls, see
// LiveControls in LiveEngine.cpp for the real ones), so that its own logic
// can be checked against recording stand-ins of the controls.
//
// Guarantees:
// - Host operations run on the host's thread (the thread that pumps the
//   library's queue). Every operation that needs a control does nothing
//   before Init; the enter operations still store the block and the mode,
//   and the session operations (UpdateSSOTicket, SetClientKey, SetUserInfo)
//   reach the session store and the data channels at any time.
// - Init creates the controls in the order enter-room, video-share,
//   media-engine, friend-select, camera, chat and starts the media engine
//   when it is not started. A second Init while initialised is ignored (and
//   logged); Init after Uninit frees the controls of the earlier Init and
//   works as the first one did, once the host's callback that called Uninit
//   has returned: Init from inside a host callback on the host's thread,
//   while the earlier controls exist, is ignored (and logged), since their
//   calls are on the stack beneath it.
// - Every forward to the host runs under the host lock, with the host read
//   under it, so once Uninit has returned no forward reaches the old host,
//   from any thread. Camera frames (capture thread) and media-engine data
//   (media engine's thread) wait for the lock, except while the host's
//   thread is stopping the thread they run on (camera start and stop, media
//   engine shut-down, control destruction) from inside one of its
//   callbacks, with the lock held: then a forward that cannot have the lock
//   is dropped, so such a host never deadlocks.
// - The enter block is copied field by field; every stored text is
//   terminated within its array, whatever the host passed.
// - The destructor shuts the media engine down when Uninit has not, so no
//   engine thread calls into a destroyed control, then destroys the controls
//   in the order enter-room, video-share, media-engine, friend-select,
//   camera, chat.
// - After Uninit a late authorisation success starts nothing.
// - The chat control stops following the room before OnLeaveRoomResult is
//   forwarded, so no chat, gift or user-count callback follows it until the
//   room is entered again.
// - Uninit returns once the log's queued records are written, or after
//   uzo::kLogFlushWaitMs (uzo/UzoLog.h).
//
// Not guaranteed: the stored block and the flags are not locked; they are
// written only by host operations and by reports on the host's thread.
// The engine is not destroyed from inside one of its own callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "AppBase/FriendRecords.h"
#include "BaseInfo/BaseInfo.h"
#include "Control/ControlEvents.h"
#include "Util/LogHelper.h"
#include "Util/OwnerThread.h"
#include "vornic/LiveEngine.h"
#include "vornic/Records.h"
#include "win32/ThreadSafety.h"

#if defined(__SANITIZE_THREAD__)
#define VORNIC_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORNIC_THREAD_SANITIZER 1
#endif
#endif
#ifdef VORNIC_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

// The codes the public header names are the ones the session store accepts.
static_assert(kSsoResultSucceeded == SSOTicketInfo::kCodeSucceeded, "the public sign-on success code");
static_assert(kSsoResultAccepted == SSOTicketInfo::kCodeAccepted, "the public accepted sign-on code");

namespace vornic {
namespace engine_detail {

// The engine's host lock: a std::recursive_timed_mutex that clang's
// thread-safety analysis knows as a lock. TryLockFor is try_lock_for seen by
// ThreadSanitizer: libstdc++ waits on the steady clock with
// pthread_mutex_clocklock, which that runtime does not intercept; it would
// miss the lock (and the order it gives) and report the unlock as one of a
// mutex never locked. In that build the attempt is announced to the runtime
// as any intercepted lock is; elsewhere it is exactly try_lock_for.
class VORNIC_CAPABILITY("mutex") HostLock : public BasicMutex<std::recursive_timed_mutex> {
 public:
  template <class Rep, class Period>
  bool TryLockFor(std::chrono::duration<Rep, Period> slice) VORNIC_TRY_ACQUIRE(true) {
    std::recursive_timed_mutex& mutex = NativeHandle();
#ifdef VORNIC_THREAD_SANITIZER
    __tsan_mutex_pre_lock(&mutex, __tsan_mutex_try_lock);
    const bool taken = mutex.try_lock_for(slice);
    __tsan_mutex_post_lock(&mutex, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
    return taken;
#else
    return mutex.try_lock_for(slice);
#endif
  }
};

// The longest text of a friend row, in UTF-16 units (the array holds one
// more for the terminator).
constexpr size_t kFriendRowTextUnits = 49;

// Copies text into a friend-row array: at most 49 units, never the first
// half of a surrogate pair without its second half, terminated.
template <size_t N>
void CopyRowText(char16_t (&to)[N], const CUzoStringW& from) {
  static_assert(N == kFriendRowTextUnits + 1, "friend-row texts are 50 units");
  vornic::detail::CopyText(to, N, from.str().data(), from.str().size());
}

// The friend tree as host rows: per group (ascending id) one group row, then
// one member row per member in order. Every row starts zeroed.
inline std::vector<FriendListRow> FlattenFriendTree(const FriendGroupMap& groups) {
  size_t count = 0;
  for (const auto& entry : groups) count += 1 + entry.second.vctItems.size();
  std::vector<FriendListRow> rows(count, FriendListRow{});
  size_t i = 0;
  for (const auto& entry : groups) {
    const FriendGroup& group = entry.second;
    FriendListRow& row = rows[i++];
    row.rowKind = FriendListRow::kGroupRow;
    row.group.groupId = group.dwGroupID;
    CopyRowText(row.group.text, group.strText);
    CopyRowText(row.group.groupName, group.strGroupName);
    for (const FriendItem& item : group.vctItems) {
      FriendListRow& member = rows[i++];
      member.rowKind = FriendListRow::kMemberRow;
      member.member.kind = static_cast<uint32_t>(item.nKind);
      member.member.id = item.u64Id;
      CopyRowText(member.member.name, item.strName);
      CopyRowText(member.member.secondName, item.strName2);
    }
  }
  return rows;
}

}  // namespace engine_detail

// Controls names the six control types (EnterRoomCtrl, VideoShareCtrl,
// MediaEngineCtrl, FriendsSelectCtrl, CameraCtrl, ChatMsgCtrl), each
// constructed with a pointer to its event interface and destroyed with
// delete, and provides a static LoadDataChnl() that loads the data channels
// with the session's records.
template <class Controls>
class LiveEngineT : public ILiveEngine,
                    public IEnterRoomControlEvent,
                    public IVideoShareDPControlEvent,
                    public IGameLiveEngineControlEvent,
                    public IVideoFriendsSelectDPControlEvent,
                    public ICameraControlEvent,
                    public IChatMsgDPControlEvent {
 public:
  using EnterRoomCtrl = typename Controls::EnterRoomCtrl;
  using VideoShareCtrl = typename Controls::VideoShareCtrl;
  using MediaEngineCtrl = typename Controls::MediaEngineCtrl;
  using FriendsSelectCtrl = typename Controls::FriendsSelectCtrl;
  using CameraCtrl = typename Controls::CameraCtrl;
  using ChatMsgCtrl = typename Controls::ChatMsgCtrl;

  // The camera format the engine starts the stored camera with.
  static constexpr int kCameraWidth = 320;
  static constexpr int kCameraHeight = 240;
  static constexpr int kCameraFrameRate = 15;
  static constexpr int kCameraFourth = 32;

  LiveEngineT() = default;
  LiveEngineT(const LiveEngineT&) = delete;
  LiveEngineT& operator=(const LiveEngineT&) = delete;

  virtual ~LiveEngineT() {
    if (m_uMEngineStarted != 0 && m_pMediaEngineControl != nullptr) {
      LOG_POINT(u"CLiveEngine released without Uninit: the media engine is stopped now");
      ScopeCount joining(m_nJoining);
      m_pMediaEngineControl->DestroyMEngine();
    }
    m_uMEngineStarted = 0;
    {
      ScopedLock<engine_detail::HostLock> hold(m_hostLock);
      m_pHost = nullptr;
    }
    DestroyControls();
  }

  // ---- ILiveEngine ----------------------------------------------------------

  void Init(ILiveEngineEvent* host) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_bInited) {
      LOG_POINT(u"CLiveEngine::Init ignored: the engine is initialised");
      return;
    }
    if (m_nHostHolds.load() != 0 && HasControls()) {
      // Freeing the earlier controls now would pull them from under the
      // calls that led to this callback.
      LOG_POINT(u"CLiveEngine::Init ignored: called from inside a callback; Init after Uninit must be called once "
                u"the callback has returned");
      return;
    }
    {
      ScopedLock<engine_detail::HostLock> hold(m_hostLock);
      m_pHost = host;
    }
    DestroyControls();  // those of an earlier Init, after its Uninit
    m_pEnterRoom = new EnterRoomCtrl(static_cast<IEnterRoomControlEvent*>(this));
    m_pVideoShare = new VideoShareCtrl(static_cast<IVideoShareDPControlEvent*>(this));
    m_pMediaEngineControl = new MediaEngineCtrl(static_cast<IGameLiveEngineControlEvent*>(this));
    m_pFriendsSelect = new FriendsSelectCtrl(static_cast<IVideoFriendsSelectDPControlEvent*>(this));
    m_pCamera = new CameraCtrl(static_cast<ICameraControlEvent*>(this));
    m_pChatMsg = new ChatMsgCtrl(static_cast<IChatMsgDPControlEvent*>(this));
    m_bInited = true;
    if (m_uMEngineStarted == 0) {
      StartMediaEngine();
      m_uMEngineStarted = 1;
    }
  }

  void Uninit() override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_uMEngineStarted != 0 && m_pMediaEngineControl != nullptr) {
      ScopeCount joining(m_nJoining);
      m_pMediaEngineControl->DestroyMEngine();
    }
    // The engine is gone: the next Init starts a new one.
    m_uMEngineStarted = 0;
    {
      ScopedLock<engine_detail::HostLock> hold(m_hostLock);
      m_pHost = nullptr;
    }
    m_bInited = false;
    // The session's records reach the log's file before the host goes on;
    // a file system that stopped answering costs the bound, once.
    UzoLog_Flush(uzo::kLogFlushWaitMs);
  }

  void EnterRoomInHall(EnterRoomParam param) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    m_uHallMode = 1;
    Enter(param);
  }

  void EnterRoom(EnterRoomParam param) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    m_uHallMode = 0;
    Enter(param);
  }

  void OpenVideoAuth() override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pMediaEngineControl != nullptr) {
      m_pMediaEngineControl->OpenVideoAuthReq(m_param.room.userId, m_param.room.gameId);
    }
  }

  void LeaveRoom() override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pEnterRoom != nullptr) m_pEnterRoom->LiveLeaveRoomReq();
    StopStream();
  }

  // Not bound to the host's thread: frames may come from a host thread of
  // their own (the game's frame thread); the frame path's lock keeps them
  // apart from a stream start on the host's thread.
  void SendRawData(const uint8_t* data, uint32_t width, uint32_t height, uint32_t stride) override {
    if (m_pMediaEngineControl != nullptr) m_pMediaEngineControl->SendRawData(data, width, height, stride);
  }

  void EnableMic(int on) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pMediaEngineControl != nullptr) m_pMediaEngineControl->EnableMic(static_cast<uint32_t>(on));
  }

  void StartCamera(const CameraDevice* device, int width, int height, int frameRate, int fourth) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pCamera == nullptr) return;
    ScopeCount joining(m_nJoining);  // a running capture may be stopped first
    m_pCamera->StartCamera(device, width, height, frameRate, fourth);
  }

  void StopCamera() override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pCamera == nullptr) return;
    ScopeCount joining(m_nJoining);
    m_pCamera->StopCamera();
  }

  void ShareToVessBy() override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pVideoShare != nullptr) m_pVideoShare->ShareToVessBy(m_param.stream.streamRoomId);
  }

  void ShareToTarnlet() override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pVideoShare != nullptr) m_pVideoShare->ShareToTarnlet(m_param.stream.streamRoomId);
  }

  void ShareToMibbleFriends(const ShareFriendItem* items, unsigned count) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pVideoShare != nullptr) m_pVideoShare->ShareToMibbleFriends(m_param.stream.streamRoomId, items, count);
  }

  void ShareToFenwix(const ShareFriendItem* items, unsigned count) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pVideoShare != nullptr) m_pVideoShare->ShareToFenwix(m_param.stream.streamRoomId, items, count);
  }

  void GetFriendList() override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pFriendsSelect != nullptr) m_pFriendsSelect->RequestFriendList();
  }

  void UpdateSSOTicket(int resultCode, int lengthA, const uint8_t* ticketA, int lengthB,
                       const uint8_t* ticketB) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    GetBaseInfo()->UpdateSSOTicket(resultCode, lengthA, ticketA, lengthB, ticketB);
    Controls::LoadDataChnl();
    if (m_pMediaEngineControl != nullptr) m_pMediaEngineControl->UpdateST();
  }

  void SetClientKey(const char16_t* key, int keyIndex) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread); GetBaseInfo()->SetClientKey(key, keyIndex); }

  void SetUserInfo(uint64_t userId, uint32_t gameId, uint32_t userValue, const char16_t* heroName) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    GetBaseInfo()->SetUserInfo(userId, gameId, userValue, heroName);
  }

  void GetDeviceList(DeviceList* out) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pMediaEngineControl != nullptr) m_pMediaEngineControl->GetDeviceList(out);
  }

  void GetCameraList(CameraDevice* items, unsigned count) override {
    VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
    if (m_pCamera != nullptr) m_pCamera->GetCameraList(items, count);
  }

  // ---- IEnterRoomControlEvent -----------------------------------------------

  void OnEnterRoomResult(int stage, int code, uint32_t roomId, const char16_t* message) override {
    m_param.stream.streamRoomId = roomId;
    if (m_uHallMode == 1) {
      if (stage == kEnterStageSuccess && roomId != 0) {
        OpenVideoAuth();
        return;
      }
      Forward([&](ILiveEngineEvent* host) { host->OnEnterInHallResult(stage, code); });
    } else {
      Forward([&](ILiveEngineEvent* host) { host->OnEnterRoomResult(stage, code, message); });
    }
  }

  void OnLeaveRoomResult(int result, int /*forceFlag*/) override {
    // The chat stops before the host hears it has left: broadcasts that
    // waited behind the leave's reply, or a long one being handed on, reach
    // no host callback after this one.
    if (m_pChatMsg != nullptr) m_pChatMsg->StopFollowingRoom();
    Forward([&](ILiveEngineEvent* host) { host->OnLeaveRoomResult(result); });
  }

  // ---- IVideoShareDPControlEvent --------------------------------------------

  void OnHttpShareResult(int kind, int code, const char16_t* message) override {
    Forward([&](ILiveEngineEvent* host) { host->OnHttpShareResult(kind, code, message); });
  }
  void OnShareToMibbleFriendsResult(int result) override {
    Forward([&](ILiveEngineEvent* host) { host->OnShareToMibbleFriendsResult(result); });
  }
  void OnShareToFenwixResult(int result) override {
    Forward([&](ILiveEngineEvent* host) { host->OnShareToFenwixResult(result); });
  }

  // ---- IGameLiveEngineControlEvent ------------------------------------------

  void OnOpenVideoAuthReq(int result) override {
    if (result != 0) {
      ReportAuthResult(kEnterStageVideoAuth, result);
      return;
    }
    if (!m_bInited) {
      LOG_POINT(u"CLiveEngine::OnOpenVideoAuthReq after Uninit: nothing is started");
      return;
    }
    if (m_uMEngineStarted == 0) {
      StartMediaEngine();
      m_uMEngineStarted = 1;
    }
    StartStream();
    LOG_DEBUG(u"CLiveEngine::OnOpenVideoAuthReq %u", m_param.stream.cameraFlag);
    if (m_param.stream.cameraFlag == 1) {
      StartCamera(&m_param.stream.camera, kCameraWidth, kCameraHeight, kCameraFrameRate, kCameraFourth);
    }
    ReportAuthResult(kEnterStageSuccess, 0);
  }

  void OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override {
    ForwardFromWorker([&](ILiveEngineEvent* host) { host->OnMediaEngineData(a, b, c, d, e); });
  }

  // ---- IVideoFriendsSelectDPControlEvent ------------------------------------

  void OnFriendList(const FriendGroupMap& groups) override {
    ScopedLock<engine_detail::HostLock> hold(m_hostLock);
    ScopeCount holding(m_nHostHolds);
    if (m_pHost == nullptr) return;
    std::vector<FriendListRow> rows = engine_detail::FlattenFriendTree(groups);
    if (rows.empty()) return;
    m_pHost->OnFriendList(rows.data(), static_cast<unsigned>(rows.size()));
  }

  // ---- ICameraControlEvent --------------------------------------------------

  void OnCameraFrame(const void* data, int width, int height, int stride) override {
    ForwardFromWorker([&](ILiveEngineEvent* host) { host->OnCameraFrame(data, width, height, stride); });
  }

  // ---- IChatMsgDPControlEvent -----------------------------------------------

  void OnChatMsg(const ChatMsgRecord* record) override {
    Forward([&](ILiveEngineEvent* host) { host->OnChatMsg(record); });
  }
  void OnRoomUserCount(int count) override {
    Forward([&](ILiveEngineEvent* host) { host->OnRoomUserCount(count); });
  }
  void OnGiftCount(unsigned total) override {
    Forward([&](ILiveEngineEvent* host) { host->OnGiftCount(total); });
  }
  void OnChargeGift(const char16_t* userName, const char16_t* giftName, unsigned count) override {
    Forward([&](ILiveEngineEvent* host) { host->OnChargeGift(userName, giftName, count); });
  }

  // ---- for tests only ------------------------------------------------------

  const EnterRoomParam& StoredParamForTesting() const { return m_param; }
  bool IsInitedForTesting() const { return m_bInited; }
  MediaEngineCtrl* GetMediaEngineControlForTesting() const { return m_pMediaEngineControl; }

 private:
  // Counts a stretch of the host's thread while it lasts: one in which it may
  // wait for a capture or media-engine thread to end (m_nJoining), or one in
  // which it holds the host lock around a callback (m_nHostHolds).
  class ScopeCount {
   public:
    explicit ScopeCount(std::atomic<int>& count) : m_count(count) { m_count.fetch_add(1); }
    ~ScopeCount() { m_count.fetch_sub(1); }
    ScopeCount(const ScopeCount&) = delete;
    ScopeCount& operator=(const ScopeCount&) = delete;

   private:
    std::atomic<int>& m_count;
  };

  // How long a forward from another thread waits for the lock before it
  // looks again whether the host's thread is waiting for it.
  static constexpr std::chrono::milliseconds kLockSlice{20};

  void Enter(const EnterRoomParam& param) {
    m_param = param;  // field by field, texts bounded (Records.h)
    if (m_pEnterRoom != nullptr) m_pEnterRoom->LiveEnterRoomReq(&m_param);
  }

  void StartMediaEngine() {
    if (m_pMediaEngineControl == nullptr) return;
    m_pMediaEngineControl->CreateMEngine();
    m_pMediaEngineControl->StartEngine(0);
  }

  void StartStream() {
    if (m_pMediaEngineControl == nullptr) return;
    const LiveStreamParam& s = m_param.stream;
    m_pMediaEngineControl->StartEngine(s.streamRoomId);
    m_pMediaEngineControl->StartMux(s.frameRate, s.bitRate, s.width, s.height, s.gameFolder);
    m_pMediaEngineControl->EnableMic(s.micFlag);
  }

  void StopStream() {
    if (m_pMediaEngineControl == nullptr) return;
    m_pMediaEngineControl->StopEngine();
    m_pMediaEngineControl->StopMux();
  }

  void ReportAuthResult(int stage, int code) {
    if (m_uHallMode == 1) {
      Forward([&](ILiveEngineEvent* host) { host->OnEnterInHallResult(stage, code); });
    } else {
      Forward([&](ILiveEngineEvent* host) { host->OnOpenVideoAuthResult(stage, code); });
    }
  }

  // A forward on the host's thread.
  template <class Call>
  void Forward(const Call& call) {
    ScopedLock<engine_detail::HostLock> hold(m_hostLock);
    ScopeCount holding(m_nHostHolds);
    if (m_pHost != nullptr) call(m_pHost);
  }

  // A forward from a capture or media-engine thread: dropped only when the
  // host's thread holds the lock (inside a callback) while it waits for such
  // a thread to end, which would never let go. Held by another worker (a
  // camera frame being forwarded), the lock is waited for, so the engine's
  // last report at a stop reaches the host however slowly that worker runs.
  template <class Call>
  void ForwardFromWorker(const Call& call) {
    while (!m_hostLock.TryLockFor(kLockSlice)) {
      if (m_nJoining.load() != 0 && m_nHostHolds.load() != 0) return;
    }
    if (m_pHost != nullptr) call(m_pHost);
    m_hostLock.unlock();
  }

  bool HasControls() const {
    return m_pEnterRoom != nullptr || m_pVideoShare != nullptr || m_pMediaEngineControl != nullptr ||
           m_pFriendsSelect != nullptr || m_pCamera != nullptr || m_pChatMsg != nullptr;
  }

  void DestroyControls() {
    ScopeCount joining(m_nJoining);  // the camera control joins its capture thread
    delete m_pEnterRoom;
    m_pEnterRoom = nullptr;
    delete m_pVideoShare;
    m_pVideoShare = nullptr;
    delete m_pMediaEngineControl;
    m_pMediaEngineControl = nullptr;
    delete m_pFriendsSelect;
    m_pFriendsSelect = nullptr;
    delete m_pCamera;
    m_pCamera = nullptr;
    delete m_pChatMsg;
    m_pChatMsg = nullptr;
  }

  engine_detail::HostLock m_hostLock;
  ILiveEngineEvent* m_pHost VORNIC_GUARDED_BY(m_hostLock) = nullptr;  // not owned
  std::atomic<int> m_nJoining{0};          // joining stretches open on the host's thread
  std::atomic<int> m_nHostHolds{0};        // callbacks the host's thread runs under the host lock
  EnterRoomCtrl* m_pEnterRoom = nullptr;
  VideoShareCtrl* m_pVideoShare = nullptr;
  MediaEngineCtrl* m_pMediaEngineControl = nullptr;
  FriendsSelectCtrl* m_pFriendsSelect = nullptr;
  CameraCtrl* m_pCamera = nullptr;
  ChatMsgCtrl* m_pChatMsg = nullptr;
  EnterRoomParam m_param;                  // the last enter block; camera id -1 as constructed
  uint32_t m_uMEngineStarted = 0;
  uint32_t m_uHallMode = 1;
  bool m_bInited = false;
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};

}  // namespace vornic

class EnterRoomControl;
class VideoShareDPControl;
class GameLiveEngineControl;
class VideoFriendsSelectDPControl;
class CCameraControl;
class ChatMsgDPControl;

namespace vornic {

// The library's own controls.
struct LiveControls {
  using EnterRoomCtrl = ::EnterRoomControl;
  using VideoShareCtrl = ::VideoShareDPControl;
  using MediaEngineCtrl = ::GameLiveEngineControl;
  using FriendsSelectCtrl = ::VideoFriendsSelectDPControl;
  using CameraCtrl = ::CCameraControl;
  using ChatMsgCtrl = ::ChatMsgDPControl;
  // CDataChnlUtil::GetUtil()->LoadDataChnl().
  static void LoadDataChnl();
};

extern template class LiveEngineT<LiveControls>;

}  // namespace vornic

// The engine of the library (instantiated in LiveEngine.cpp).
using CLiveEngine = vornic::LiveEngineT<vornic::LiveControls>;

// The one engine, created by GLCreateLiveEngine and destroyed by
// GLReleaseLiveEngine; null at load.
extern CLiveEngine* g_pLiveEngine;
