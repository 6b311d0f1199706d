// The engine's own logic against recording stand-ins of the six controls:
// which control calls a host operation makes, in which order, with which
// values, and what the host hears of each control report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BaseInfo/BaseInfo.h"
#include "Vornic/LiveEngine.h"
#include "support/held_log_writes.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "win32/win32.h"

namespace {

// Every control call, control construction and destruction, and host call,
// in the order they happened, as readable lines.
std::vector<std::string> g_journal;

// Appends to the one journal that every fake control and the host write to. Tests compare it whole
// against an expected list, so any extra, missing or reordered call fails the comparison.
void Note(const std::string& line) { g_journal.push_back(line); }

// A null text is written as "(null)". That is how a normal-mode enter report with no message
// reads, e.g. "host.OnEnterRoomResult 2 100 (null)".
std::string Utf8(const char16_t* text) { return text == nullptr ? "(null)" : win32::ToUtf8(text); }

// Widening to uint64_t keeps the sample user id 4294967298 whole in the journal, so a cut to 32
// bits on the way would show up as 2.
std::string N(uint64_t v) { return std::to_string(v); }

// Owners the stand-ins were constructed with.
struct Owners {
  // Filled by the fake constructors. A test can then fire a control's report into the engine
  // through the same interface pointer the engine handed that control.
  IEnterRoomControlEvent* enterRoom = nullptr;
  IVideoShareDPControlEvent* videoShare = nullptr;
  IGameLiveEngineControlEvent* mediaEngine = nullptr;
  IVideoFriendsSelectDPControlEvent* friendsSelect = nullptr;
  ICameraControlEvent* camera = nullptr;
  IChatMsgDPControlEvent* chatMsg = nullptr;
};
// Reset in SetUp. The pointers are only meaningful after the current test's own Init, since Init
// builds the controls that set them.
Owners g_owners;

// Run by the stand-ins' StopCamera and DestroyMEngine, where the real
// controls wait for the capture thread or the media engine's thread to end.
std::function<void()> g_onJoin;

// Acts as the enter-room control: it journals its construction, deletion and requests, and keeps a
// copy of the last block it was given.
struct FakeEnterRoom {
  explicit FakeEnterRoom(IEnterRoomControlEvent* owner) {
    g_owners.enterRoom = owner;
    Note("EnterRoom.new");
  }
  ~FakeEnterRoom() { Note("EnterRoom.delete"); }
  void LiveEnterRoomReq(const EnterRoomParam* p) {
    // The copy outlives the call, so a test can inspect exactly the block the engine passed on,
    // after the engine terminated its texts.
    last = *p;
    Note("EnterRoom.LiveEnterRoomReq " + N(p->room.roomId) + " " + N(p->room.userId) + " " + Utf8(p->room.userNick));
  }
  void LiveLeaveRoomReq() { Note("EnterRoom.LiveLeaveRoomReq"); }
  // Static, so it survives the fake's deletion and can be read without reaching into the engine.
  static EnterRoomParam last;
};
EnterRoomParam FakeEnterRoom::last;

struct FakeVideoShare {
  explicit FakeVideoShare(IVideoShareDPControlEvent* owner) {
    g_owners.videoShare = owner;
    Note("VideoShare.new");
  }
  ~FakeVideoShare() { Note("VideoShare.delete"); }
  // The room argument shows which room the engine has stored: the block's stream room until an
  // enter report replaces it.
  void ShareToVessBy(uint32_t room) { Note("VideoShare.ShareToVessBy " + N(room)); }
  void ShareToTarnlet(uint32_t room) { Note("VideoShare.ShareToTarnlet " + N(room)); }
  void ShareToMibbleFriends(uint32_t room, const ShareFriendItem* items, uint32_t count) {
    // Only the count and the first item's id are journaled; a null list writes 0 instead of being
    // read.
    Note("VideoShare.ShareToMibbleFriends " + N(room) + " " + N(count) + " " + N(items ? items[0].id : 0));
  }
  void ShareToFenwix(uint32_t room, const ShareFriendItem* items, uint32_t count) {
    Note("VideoShare.ShareToFenwix " + N(room) + " " + N(count) + " " + N(items ? items[0].id : 0));
  }
};

struct FakeMediaEngine {
  explicit FakeMediaEngine(IGameLiveEngineControlEvent* owner) {
    g_owners.mediaEngine = owner;
    Note("Media.new");
  }
  ~FakeMediaEngine() { Note("Media.delete"); }
  void CreateMEngine() { Note("Media.CreateMEngine"); }
  void StartEngine(uint32_t room) { Note("Media.StartEngine " + N(room)); }
  void StartMux(uint32_t fps, uint32_t kbps, uint32_t w, uint32_t h, const char16_t* folder) {
    Note("Media.StartMux " + N(fps) + " " + N(kbps) + " " + N(w) + " " + N(h) + " " + Utf8(folder));
  }
  void EnableMic(uint32_t on) { Note("Media.EnableMic " + N(on)); }
  void StopEngine() { Note("Media.StopEngine"); }
  void StopMux() { Note("Media.StopMux"); }
  // Journals, then runs the test's join hook, standing where the real control waits for the media
  // engine's thread.
  void DestroyMEngine() {
    Note("Media.DestroyMEngine");
    if (g_onJoin) g_onJoin();
  }
  void UpdateST() { Note("Media.UpdateST"); }
  void OpenVideoAuthReq(uint64_t user, uint32_t game) { Note("Media.OpenVideoAuthReq " + N(user) + " " + N(game)); }
  void SendRawData(const uint8_t* data, uint32_t w, uint32_t h, uint32_t stride) {
    // Only the first byte is journaled, which is enough to show the host's buffer arrived
    // unchanged (9 in the tests).
    Note("Media.SendRawData " + N(data[0]) + " " + N(w) + " " + N(h) + " " + N(stride));
  }
  void GetDeviceList(DeviceList* out) {
    // Setting a count lets a test tell whether the call reached the control: before Init, the
    // host's list keeps count 0.
    out->count = 1;
    Note("Media.GetDeviceList");
  }
};

struct FakeFriendsSelect {
  explicit FakeFriendsSelect(IVideoFriendsSelectDPControlEvent* owner) {
    g_owners.friendsSelect = owner;
    Note("Friends.new");
  }
  ~FakeFriendsSelect() { Note("Friends.delete"); }
  void RequestFriendList() { Note("Friends.RequestFriendList"); }
};

struct FakeCamera {
  explicit FakeCamera(ICameraControlEvent* owner) {
    g_owners.camera = owner;
    Note("Camera.new");
  }
  ~FakeCamera() { Note("Camera.delete"); }
  void StartCamera(const CameraDevice* d, int w, int h, int fps, int fourth) {
    Note("Camera.StartCamera " + std::to_string(d->id) + " " + Utf8(d->name) + " " + N(w) + " " + N(h) + " " +
         N(fps) + " " + N(fourth));
  }
  // Like DestroyMEngine, runs the join hook after journaling, so the deadlock test can join its
  // camera worker inside the stop.
  void StopCamera() {
    Note("Camera.StopCamera");
    if (g_onJoin) g_onJoin();
  }
  void GetCameraList(CameraDevice* items, uint32_t count) {
    // Writing id 3 into the host's array proves the array was handed straight through. Without the
    // call, the first entry keeps -1.
    items[0].id = 3;
    Note("Camera.GetCameraList " + N(count));
  }
};

struct FakeChatMsg {
  explicit FakeChatMsg(IChatMsgDPControlEvent* owner) {
    g_owners.chatMsg = owner;
    Note("Chat.new");
  }
  ~FakeChatMsg() { Note("Chat.delete"); }
  // Not journaled, so it never appears in any expected list.
  void StopFollowingRoom() {}
};

// The control types given to LiveEngineT in place of the real controls. The engine constructs each
// one with itself as owner and calls the methods above by name.
struct FakeControls {
  using EnterRoomCtrl = FakeEnterRoom;
  using VideoShareCtrl = FakeVideoShare;
  using MediaEngineCtrl = FakeMediaEngine;
  using FriendsSelectCtrl = FakeFriendsSelect;
  using CameraCtrl = FakeCamera;
  using ChatMsgCtrl = FakeChatMsg;
  // Journaled, so a test sees when the engine loads the data channel. It appears once for
  // SetUserInfo, SetClientKey and UpdateSSOTicket before Init, and again for UpdateSSOTicket alone
  // after Init.
  static void LoadDataChnl() { Note("LoadDataChnl"); }
};

using Engine = vornic::LiveEngineT<FakeControls>;

// A host that writes every callback to the journal; the rows of the last
// friend list are kept.
class RecordingHost : public ILiveEngineEvent {
 public:
  // The name prefixes every line, so the journal shows which of two hosts a report reached ("host"
  // or "other").
  explicit RecordingHost(std::string name = "host") : m_name(std::move(name)) {}
  void OnEnterInHallResult(int stage, int code) override {
    Note(m_name + ".OnEnterInHallResult " + std::to_string(stage) + " " + std::to_string(code));
  }
  void OnEnterRoomResult(int stage, int code, const char16_t* message) override {
    Note(m_name + ".OnEnterRoomResult " + std::to_string(stage) + " " + std::to_string(code) + " " + Utf8(message));
  }
  void OnOpenVideoAuthResult(int stage, int code) override {
    Note(m_name + ".OnOpenVideoAuthResult " + std::to_string(stage) + " " + std::to_string(code));
  }
  void OnLeaveRoomResult(int result) override { Note(m_name + ".OnLeaveRoomResult " + std::to_string(result)); }
  void OnHttpShareResult(int kind, int code, const char16_t* message) override {
    Note(m_name + ".OnHttpShareResult " + std::to_string(kind) + " " + std::to_string(code) + " " + Utf8(message));
  }
  void OnShareToMibbleFriendsResult(int result) override {
    Note(m_name + ".OnShareToMibbleFriendsResult " + std::to_string(result));
  }
  void OnShareToFenwixResult(int result) override { Note(m_name + ".OnShareToFenwixResult " + std::to_string(result)); }
  // The rows are kept because the journal line records only their count.
  void OnFriendList(const FriendListRow* rows, unsigned count) override {
    friendRows.assign(rows, rows + count);
    Note(m_name + ".OnFriendList " + N(count));
  }
  // Frames are counted, not journaled, because they arrive on other threads and may come many
  // times. The atomics make the test thread's reads of them well defined.
  void OnCameraFrame(const void* data, int width, int height, int stride) override {
    lastFrame = data;
    ++cameraFrames;
    if (onCameraFrame) onCameraFrame();
    (void)width;
    (void)height;
    (void)stride;
  }
  void OnChatMsg(const ChatMsgRecord* record) override {
    Note(m_name + ".OnChatMsg " + Utf8(record->text));
    if (onChatMsg) onChatMsg();
  }
  void OnRoomUserCount(int count) override { Note(m_name + ".OnRoomUserCount " + std::to_string(count)); }
  void OnGiftCount(unsigned total) override { Note(m_name + ".OnGiftCount " + N(total)); }
  void OnChargeGift(const char16_t* user, const char16_t* gift, unsigned count) override {
    Note(m_name + ".OnChargeGift " + Utf8(user) + " " + Utf8(gift) + " " + N(count));
  }
  void OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override {
    Note(m_name + ".OnMediaEngineData " + N(a) + " " + N(b) + " " + N(c) + " " + N(d) + " " + N(e));
  }

  std::vector<FriendListRow> friendRows;
  // Keeping the pointer lets a test check that the host got the capture buffer itself, not a copy.
  std::atomic<const void*> lastFrame{nullptr};
  std::atomic<int> cameraFrames{0};
  // Runs inside the callback, so a test can call back into the engine while the engine is still
  // delivering a report.
  std::function<void()> onChatMsg;
  std::function<void()> onCameraFrame;

 private:
  std::string m_name;
};

// Clears the whole array, then copies at most N units. A text of N units or more fills the array
// with no terminator.
template <size_t N>
void Fill(char16_t (&to)[N], const std::u16string& text) {
  std::fill(std::begin(to), std::end(to), u'\0');
  std::copy(text.begin(), text.begin() + std::min(text.size(), N), to);
}

// A block whose numbers can be traced into the journal: room 11, stream room 12, user 4294967298
// (above 32 bits), game 77, 30 fps at 2500, 1280 by 720, mic and camera flags 1, camera 2 named
// "cam".
EnterRoomParam SampleParam() {
  EnterRoomParam p;
  p.room.roomId = 11;
  p.room.userId = 4294967298ull;
  p.room.gameId = 77;
  Fill(p.room.userNick, u"nick");
  p.stream.frameRate = 30;
  p.stream.streamRoomId = 12;
  p.stream.bitRate = 2500;
  p.stream.width = 1280;
  p.stream.height = 720;
  p.stream.micFlag = 1;
  p.stream.cameraFlag = 1;
  Fill(p.stream.gameFolder, u"/games/g");
  p.stream.camera.id = 2;
  Fill(p.stream.camera.name, u"cam");
  return p;
}

class LiveEngineTest : public ::testing::Test {
 protected:
  // The journal, the owners and the join hook are file globals, so each test starts by clearing
  // them. The engine is fresh and not yet initialised.
  void SetUp() override {
    g_journal.clear();
    g_owners = Owners();
    g_onJoin = nullptr;
    engine_ = std::make_unique<Engine>();
  }
  void TearDown() override {
    // The hook is dropped before the engine goes. The engine's destruction may call
    // DestroyMEngine, which would otherwise run a lambda over a finished test's locals.
    g_onJoin = nullptr;
    engine_.reset();
  }

  // Init, then an empty journal.
  void InitQuietly() {
    // Init journals the control construction and the engine start; clearing afterwards leaves only
    // what the test itself causes.
    engine_->Init(&host_);
    g_journal.clear();
  }

  // Calls go through the ILiveEngine interface, as a host's would, rather than through the
  // template type.
  ILiveEngine& api() { return *engine_; }

  RecordingHost host_;
  std::unique_ptr<Engine> engine_;
};

using Journal = std::vector<std::string>;

// Init builds the six controls in a fixed order, then creates the media engine and starts it on
// room 0, since no room is stored yet. Each control's owner is the engine itself, seen through
// that control's event interface.
TEST_F(LiveEngineTest, InitCreatesTheControlsInOrderWithTheirOwnInterfacesAndStartsTheMediaEngine) {
  api().Init(&host_);
  EXPECT_EQ(g_journal, (Journal{"EnterRoom.new", "VideoShare.new", "Media.new", "Friends.new", "Camera.new",
                                "Chat.new", "Media.CreateMEngine", "Media.StartEngine 0"}));
  Engine* e = engine_.get();
  EXPECT_EQ(g_owners.enterRoom, static_cast<IEnterRoomControlEvent*>(e));
  EXPECT_EQ(g_owners.videoShare, static_cast<IVideoShareDPControlEvent*>(e));
  EXPECT_EQ(g_owners.mediaEngine, static_cast<IGameLiveEngineControlEvent*>(e));
  EXPECT_EQ(g_owners.friendsSelect, static_cast<IVideoFriendsSelectDPControlEvent*>(e));
  EXPECT_EQ(g_owners.camera, static_cast<ICameraControlEvent*>(e));
  EXPECT_EQ(g_owners.chatMsg, static_cast<IChatMsgDPControlEvent*>(e));
}

TEST_F(LiveEngineTest, ASecondInitIsIgnoredAndInitAfterUninitStartsAfresh) {
  api().Init(&host_);
  g_journal.clear();
  RecordingHost other("other");
  api().Init(&other);
  // A second Init while already initialised touches no control and keeps the first host.
  EXPECT_TRUE(g_journal.empty());
  g_owners.chatMsg->OnRoomUserCount(3);  // still the first host
  EXPECT_EQ(g_journal, (Journal{"host.OnRoomUserCount 3"}));

  g_journal.clear();
  api().Uninit();
  // Uninit only destroys the media engine; the controls stay until the next Init or the
  // destructor.
  EXPECT_EQ(g_journal, (Journal{"Media.DestroyMEngine"}));
  g_owners.chatMsg->OnRoomUserCount(4);  // no host: dropped
  // Only the earlier entry remains: with no host stored, the report adds nothing.
  EXPECT_EQ(g_journal.size(), 1u);

  g_journal.clear();
  api().Init(&other);
  // Init after Uninit first deletes the old controls in creation order, then builds and starts a
  // new set.
  EXPECT_EQ(g_journal, (Journal{"EnterRoom.delete", "VideoShare.delete", "Media.delete", "Friends.delete",
                                "Camera.delete", "Chat.delete", "EnterRoom.new", "VideoShare.new", "Media.new",
                                "Friends.new", "Camera.new", "Chat.new", "Media.CreateMEngine",
                                "Media.StartEngine 0"}));
  g_journal.clear();
  g_owners.chatMsg->OnRoomUserCount(5);
  EXPECT_EQ(g_journal, (Journal{"other.OnRoomUserCount 5"}));
}

TEST_F(LiveEngineTest, DestructionFreesTheControlsInOrderAndStopsAMediaEngineLeftRunning) {
  struct Case {
    bool uninitFirst;
    Journal expected;
  } cases[] = {
      {true,
       {"Media.DestroyMEngine", "EnterRoom.delete", "VideoShare.delete", "Media.delete", "Friends.delete",
        "Camera.delete", "Chat.delete"}},
      {false,
       {"Media.DestroyMEngine", "EnterRoom.delete", "VideoShare.delete", "Media.delete", "Friends.delete",
        "Camera.delete", "Chat.delete"}},
  };
  // Either way, the media engine is destroyed exactly once. After Uninit, the destructor does not
  // repeat DestroyMEngine; without Uninit, the destructor calls it before deleting the controls.
  for (const Case& c : cases) {
    // Replacing the engine destroys the previous one; its lines are cleared from the journal
    // below.
    engine_ = std::make_unique<Engine>();
    engine_->Init(&host_);
    g_journal.clear();
    if (c.uninitFirst) engine_->Uninit();
    engine_.reset();
    EXPECT_EQ(g_journal, c.expected) << "uninit first: " << c.uninitFirst;
  }
}

TEST_F(LiveEngineTest, BeforeInitNothingReachesAControlButTheBlockAndTheSessionAreStored) {
  EnterRoomParam p = SampleParam();
  api().EnterRoom(p);
  api().OpenVideoAuth();
  api().LeaveRoom();
  uint8_t pixel[4] = {9, 0, 0, 0};
  api().SendRawData(pixel, 1, 1, 4);
  api().EnableMic(1);
  api().StartCamera(&p.stream.camera, 1, 1, 1, 1);
  api().StopCamera();
  api().ShareToVessBy();
  api().ShareToTarnlet();
  api().ShareToMibbleFriends(nullptr, 0);
  api().ShareToFenwix(nullptr, 0);
  api().GetFriendList();
  DeviceList devices;
  api().GetDeviceList(&devices);
  CameraDevice cameras[2];
  api().GetCameraList(cameras, 2);
  // Before Init, no call reaches a control. The host's buffers keep their values: device count 0
  // and first camera id -1.
  EXPECT_TRUE(g_journal.empty());
  EXPECT_EQ(devices.count, 0u);
  EXPECT_EQ(cameras[0].id, -1);

  api().SetUserInfo(99, 7, 5, u"hero");
  api().SetClientKey(u"client-key", 3);
  const uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
  api().UpdateSSOTicket(SSOTicketInfo::kCodeSucceeded, 3, a, 2, b);
  // These three fill the global base info even without Init, and the data channel is loaded once.
  EXPECT_EQ(g_journal, (Journal{"LoadDataChnl"}));
  CBaseInfo* info = GetBaseInfo();
  EXPECT_EQ(info->GetUserInfo()->userId, 99u);
  EXPECT_EQ(info->GetUserInfo()->gameId, 7u);
  EXPECT_EQ(info->GetUserInfo()->heroName.str(), u"hero");
  EXPECT_EQ(info->GetSSOTicketInfo()->clientKey.str(), u"client-key");
  EXPECT_EQ(info->GetSSOTicketInfo()->resultCode, SSOTicketInfo::kCodeSucceeded);

  // The block stored before Init is the one the authorisation uses, in the
  // mode it was entered with.
  api().Init(&host_);
  g_journal.clear();
  api().OpenVideoAuth();
  g_owners.mediaEngine->OnOpenVideoAuthReq(5);
  // The block from the normal-mode EnterRoom above supplies user 4294967298 and game 77. The
  // nonzero result 5 reaches the host as stage 6, code 5, through normal mode's own callback, and
  // nothing starts.
  EXPECT_EQ(g_journal, (Journal{"Media.OpenVideoAuthReq 4294967298 77", "host.OnOpenVideoAuthResult 6 5"}));

  g_journal.clear();
  api().UpdateSSOTicket(SSOTicketInfo::kCodeSucceeded, 3, a, 2, b);
  // Once the engine is initialised, a ticket update also reaches the media engine.
  EXPECT_EQ(g_journal, (Journal{"LoadDataChnl", "Media.UpdateST"}));
}

TEST_F(LiveEngineTest, HostOperationsReachTheirControlWithTheStoredRoom) {
  InitQuietly();
  api().EnterRoom(SampleParam());  // stream room id 12 until a report says otherwise
  g_journal.clear();
  ShareFriendItem items[2];
  items[0].id = 31;
  uint8_t pixel[4] = {9, 0, 0, 0};
  CameraDevice camera;
  camera.id = 4;
  Fill(camera.name, u"usb");
  DeviceList devices;
  CameraDevice cameras[3];
  api().ShareToVessBy();
  api().ShareToTarnlet();
  api().ShareToMibbleFriends(items, 2);
  api().ShareToFenwix(items, 1);
  api().GetFriendList();
  api().SendRawData(pixel, 2, 3, 16);
  api().EnableMic(0);
  api().StartCamera(&camera, 640, 480, 30, 8);
  api().StopCamera();
  api().GetDeviceList(&devices);
  api().GetCameraList(cameras, 3);
  api().LeaveRoom();
  // Each share uses the stored room 12, the block's stream room rather than its room id 11. The
  // camera's device and numbers pass through unchanged. Leaving sends the leave request first,
  // then stops the engine, then the mux.
  EXPECT_EQ(g_journal, (Journal{"VideoShare.ShareToVessBy 12", "VideoShare.ShareToTarnlet 12",
                                "VideoShare.ShareToMibbleFriends 12 2 31", "VideoShare.ShareToFenwix 12 1 31",
                                "Friends.RequestFriendList", "Media.SendRawData 9 2 3 16", "Media.EnableMic 0",
                                "Camera.StartCamera 4 usb 640 480 30 8", "Camera.StopCamera", "Media.GetDeviceList",
                                "Camera.GetCameraList 3", "EnterRoom.LiveLeaveRoomReq", "Media.StopEngine",
                                "Media.StopMux"}));
  // Both values are written by the fake controls, so the host's own buffers were passed through.
  EXPECT_EQ(devices.count, 1u);
  EXPECT_EQ(cameras[0].id, 3);
}

TEST_F(LiveEngineTest, TheEnterBlockIsCopiedWithEveryTextTerminated) {
  InitQuietly();
  EnterRoomParam p = SampleParam();
  // Texts that fill their whole arrays, without a terminator.
  std::fill(std::begin(p.room.userNick), std::end(p.room.userNick), u'n');
  std::fill(std::begin(p.room.roomName), std::end(p.room.roomName), u'r');
  std::fill(std::begin(p.stream.gameFolder), std::end(p.stream.gameFolder), u'g');
  std::fill(std::begin(p.stream.camera.name), std::end(p.stream.camera.name), u'c');
  // Hall mode sends the enter request at once, so the fake already holds the engine's copy on the
  // next line.
  api().EnterRoomInHall(p);
  const EnterRoomParam& stored = FakeEnterRoom::last;
  // Only the last element of each array is overwritten: index 258 keeps its 'n', and index 259
  // becomes the terminator.
  EXPECT_EQ(stored.room.userNick[258], u'n');
  EXPECT_EQ(stored.room.userNick[259], u'\0');
  EXPECT_EQ(stored.room.roomName[259], u'\0');
  EXPECT_EQ(stored.stream.gameFolder[259], u'\0');
  EXPECT_EQ(stored.stream.camera.name[511], u'\0');
  EXPECT_EQ(stored.room.userId, p.room.userId);
  EXPECT_EQ(stored.stream.bitRate, p.stream.bitRate);
  EXPECT_EQ(stored.stream.camera.id, 2);
  // The engine's own stored copy is terminated too, with 259 units before the zero.
  EXPECT_EQ(std::u16string(engine_->StoredParamForTesting().stream.gameFolder).size(), 259u);
}

// One enter-room report in each mode: what the host hears, and whether the
// authorisation is asked for. The room id of every report becomes the
// stored room.
TEST_F(LiveEngineTest, EnterReportsFollowTheModeOfTheLastEnter) {
  // Traced from the cases: in hall mode, the failing reports go to the host at once. A stage 0,
  // code 0 report asks for the authorisation only when its room is nonzero, and otherwise reaches
  // the host as a success. Normal mode always reports, message included, and never asks.
  struct Case {
    bool hall;
    int stage, code;
    uint32_t room;
    const char16_t* message;
    Journal expected;
  } cases[] = {
      {true, 1, 100, 0, nullptr, {"host.OnEnterInHallResult 1 100"}},
      {true, 3, 7, 0, u"x", {"host.OnEnterInHallResult 3 7"}},
      {true, 4, 9, 55, u"refused", {"host.OnEnterInHallResult 4 9"}},
      {true, 0, 0, 0, nullptr, {"host.OnEnterInHallResult 0 0"}},  // no room: no authorisation
      {true, 0, 0, 55, nullptr, {"Media.OpenVideoAuthReq 4294967298 77"}},
      {false, 2, 100, 0, nullptr, {"host.OnEnterRoomResult 2 100 (null)"}},
      {false, 0, 0, 55, nullptr, {"host.OnEnterRoomResult 0 0 (null)"}},
      {false, 4, 9, 56, u"refused", {"host.OnEnterRoomResult 4 9 refused"}},
  };
  InitQuietly();
  // Each case enters again first, so the mode and the block come from that case.
  for (const Case& c : cases) {
    if (c.hall) {
      api().EnterRoomInHall(SampleParam());
    } else {
      api().EnterRoom(SampleParam());
    }
    g_journal.clear();
    g_owners.enterRoom->OnEnterRoomResult(c.stage, c.code, c.room, c.message);
    EXPECT_EQ(g_journal, c.expected) << "hall " << c.hall << " stage " << c.stage;
    g_journal.clear();
    api().ShareToVessBy();
    // Each report's room, 0 included, becomes the stored room whatever its stage.
    EXPECT_EQ(g_journal, (Journal{"VideoShare.ShareToVessBy " + N(c.room)})) << "stage " << c.stage;
  }
}

// The authorisation outcome in each mode: what starts, in which order, and
// what the host hears.
TEST_F(LiveEngineTest, AuthorisationOutcomeStartsTheStreamThenTheCameraThenReports) {
  // The stream start: the engine on the reported room 55, the mux with the block's rate, bitrate,
  // size and folder, then the mic from the block's flag.
  const Journal stream = {"Media.StartEngine 55", "Media.StartMux 30 2500 1280 720 /games/g", "Media.EnableMic 1"};
  // Camera flag 1 starts the camera with the block's device but at 320 by 240, 15 and 32, not the
  // block's size; flags 0 and 2 skip it. A nonzero result starts nothing and reports stage 6 with
  // that result.
  struct Case {
    bool hall;
    uint32_t cameraFlag;
    int result;
    Journal expected;
  } cases[] = {
      {true, 1, 0, {stream[0], stream[1], stream[2], "Camera.StartCamera 2 cam 320 240 15 32",
                    "host.OnEnterInHallResult 0 0"}},
      {false, 1, 0, {stream[0], stream[1], stream[2], "Camera.StartCamera 2 cam 320 240 15 32",
                     "host.OnOpenVideoAuthResult 0 0"}},
      {false, 2, 0, {stream[0], stream[1], stream[2], "host.OnOpenVideoAuthResult 0 0"}},
      {true, 0, 0, {stream[0], stream[1], stream[2], "host.OnEnterInHallResult 0 0"}},
      {true, 1, 100, {"host.OnEnterInHallResult 6 100"}},
      {false, 1, 12, {"host.OnOpenVideoAuthResult 6 12"}},
  };
  InitQuietly();
  for (const Case& c : cases) {
    EnterRoomParam p = SampleParam();
    p.stream.cameraFlag = c.cameraFlag;
    if (c.hall) {
      api().EnterRoomInHall(p);
    } else {
      api().EnterRoom(p);
    }
    // The report stores room 55. In hall mode its stage 0 also sends the authorisation request,
    // which is cleared from the journal next.
    g_owners.enterRoom->OnEnterRoomResult(c.hall ? 0 : 4, 0, 55, nullptr);
    g_journal.clear();
    g_owners.mediaEngine->OnOpenVideoAuthReq(c.result);
    EXPECT_EQ(g_journal, c.expected) << "hall " << c.hall << " camera " << c.cameraFlag << " result " << c.result;
  }
}

TEST_F(LiveEngineTest, HallModeRunsTheWholeRoadWithTheHostsBlock) {
  InitQuietly();
  api().EnterRoomInHall(SampleParam());
  g_owners.enterRoom->OnEnterRoomResult(0, 0, 900, nullptr);
  g_owners.mediaEngine->OnOpenVideoAuthReq(0);
  // The whole chain in order: the enter request; on a successful report, the authorisation with
  // the block's user and game; then stream, mic and camera. The host hears only at the end.
  EXPECT_EQ(g_journal, (Journal{"EnterRoom.LiveEnterRoomReq 11 4294967298 nick",
                                "Media.OpenVideoAuthReq 4294967298 77", "Media.StartEngine 900",
                                "Media.StartMux 30 2500 1280 720 /games/g", "Media.EnableMic 1",
                                "Camera.StartCamera 2 cam 320 240 15 32", "host.OnEnterInHallResult 0 0"}));
}

// Uninit waits for the log's queued records, its bound and no longer: with
// the log's writer held it returns, and its flush, having given up, leaves
// a later flush nothing to wait for until the writer moves again.
TEST_F(LiveEngineTest, UninitFlushesTheLogWithinItsBound) {
  vornic_test::TempDir dir;
  const std::string path = dir.path() + "/engine.log";
  UzoLog_SetSink(nullptr, nullptr);
  // Records go to a file in the temporary directory, so the test can read back what was written.
  UzoLog_SetFileForTesting(path.c_str());
  auto log = [](const char16_t* text) {
    const tagLogObj rec = UzoLog_MakeRecord(uzo::kLogLevelPoint, 1, u"engine_test.cpp", u"EngineTest");
    UzoLog_DoUzoLogVW(&rec, u"", u"%s", uzo::FormatArgs<const char16_t*>(text).list());
  };
  {
    // While this holds the writer, records are queued but not written until the gate opens.
    vornic_test::HeldLogWrites held;
    api().Init(&host_);
    log(u"held");
    // The first record has reached the writer and is stuck there, so the next one must wait in the
    // queue behind it.
    ASSERT_TRUE(vornic_test::WriteGate::Get().WaitForWrites(1));
    log(u"queued");
    // Fails the run under this name if Uninit or the flush below never returns.
    vornic_test::Watchdog hang("Uninit, then a flush, with the log's writer held");
    api().Uninit();
    // UINT32_MAX asks for the longest wait. A flush that did wait would hang here until the
    // watchdog fired, since the writer is only released on the next line.
    EXPECT_FALSE(UzoLog_Flush(UINT32_MAX)) << "Uninit's flush gave up, so this one does not wait";
    vornic_test::WriteGate::Get().Open();
    // Both records now get written: the held one and the one queued behind it.
    ASSERT_TRUE(vornic_test::WriteGate::Get().WaitForWrites(2)) << "the writer moves on";
  }
  // With the writer free again, a bounded flush reports success.
  EXPECT_TRUE(UzoLog_Flush(static_cast<uint32_t>(vornic_test::kPatienceMs)));
  UzoLog_SetFileForTesting(nullptr);
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each message is looked for as the end of a line after a space, showing that both records
  // reached the file.
  EXPECT_NE(all.find(" held\n"), std::string::npos) << all;
  EXPECT_NE(all.find(" queued\n"), std::string::npos) << all;
}

TEST_F(LiveEngineTest, ALateAuthorisationSuccessAfterUninitStartsNothing) {
  InitQuietly();
  api().EnterRoomInHall(SampleParam());
  // Room 900 is stored and the authorisation asked for; the engine is then uninitialised before
  // the result arrives.
  g_owners.enterRoom->OnEnterRoomResult(0, 0, 900, nullptr);
  api().Uninit();
  g_journal.clear();
  g_owners.mediaEngine->OnOpenVideoAuthReq(0);
  // The failure message reads the first entry only when the journal is not empty, which is the
  // only case where it would be shown.
  EXPECT_TRUE(g_journal.empty()) << g_journal.front();
}

// Each control report, and the host call it becomes; with no host (after
// Uninit) none of them reaches anyone.
TEST_F(LiveEngineTest, ControlReportsReachTheHostOnlyWhileOneIsStored) {
  ChatMsgRecord chat;
  Fill(chat.text, u"hello");
  struct Case {
    std::function<void()> report;
    std::string expected;
  } cases[] = {
      {[] { g_owners.enterRoom->OnLeaveRoomResult(-1, 1); }, "host.OnLeaveRoomResult -1"},
      {[] { g_owners.videoShare->OnHttpShareResult(4, -2, u"failed"); }, "host.OnHttpShareResult 4 -2 failed"},
      {[] { g_owners.videoShare->OnShareToMibbleFriendsResult(3); }, "host.OnShareToMibbleFriendsResult 3"},
      {[] { g_owners.videoShare->OnShareToFenwixResult(4); }, "host.OnShareToFenwixResult 4"},
      {[] { g_owners.mediaEngine->OnMediaEngineData(1, 2, 3, 4, 5); }, "host.OnMediaEngineData 1 2 3 4 5"},
      {[&] { g_owners.chatMsg->OnChatMsg(&chat); }, "host.OnChatMsg hello"},
      {[] { g_owners.chatMsg->OnRoomUserCount(-1); }, "host.OnRoomUserCount -1"},
      {[] { g_owners.chatMsg->OnGiftCount(8); }, "host.OnGiftCount 8"},
      {[] { g_owners.chatMsg->OnChargeGift(u"u", u"g", 2); }, "host.OnChargeGift u g 2"},
  };
  // Each report becomes exactly one host call carrying its values; the leave report's second
  // argument is not passed on.
  InitQuietly();
  for (const Case& c : cases) {
    g_journal.clear();
    c.report();
    EXPECT_EQ(g_journal, (Journal{c.expected}));
  }
  // After Uninit, the same reports, a camera frame and a friend list all find no host and are
  // dropped.
  api().Uninit();
  g_journal.clear();
  for (const Case& c : cases) c.report();
  uint8_t frame[4] = {};
  g_owners.camera->OnCameraFrame(frame, 1, 1, 4);
  FriendGroupMap groups;
  // A nonempty tree, since an empty one reaches no host even while one is stored.
  groups[1].dwGroupID = 1;
  g_owners.friendsSelect->OnFriendList(groups);
  EXPECT_TRUE(g_journal.empty()) << g_journal.front();
  EXPECT_EQ(host_.cameraFrames.load(), 0);
}

TEST_F(LiveEngineTest, CameraFramesReachTheHostUncopied) {
  InitQuietly();
  uint8_t frame[16] = {};
  // The frame comes from another thread, as a capture thread's would, and is forwarded within the
  // call, with the same pointer.
  std::thread capture([&] { g_owners.camera->OnCameraFrame(frame, 2, 2, 8); });
  capture.join();
  EXPECT_EQ(host_.cameraFrames.load(), 1);
  EXPECT_EQ(host_.lastFrame.load(), frame);
}

TEST_F(LiveEngineTest, TheFriendTreeBecomesGroupRowsEachFollowedByItsMembers) {
  InitQuietly();
  FriendGroupMap groups;
  // Groups are inserted out of order; the map's key order, not insertion order, yields rows for
  // groups 1, 2 and 0xFFFFFFFF.
  FriendGroup& late = groups[0xFFFFFFFFu];
  late.dwGroupID = 0xFFFFFFFFu;
  late.strGroupName = CUzoStringW(u"groups");
  FriendItem room;
  room.nKind = 0;
  room.u64Id = 808;
  room.strName2 = CUzoStringW(u"room");
  late.vctItems.push_back(room);
  FriendGroup& empty = groups[2];
  empty.dwGroupID = 2;
  empty.strText = CUzoStringW(u"t");
  empty.strGroupName = CUzoStringW(u"empty");
  FriendGroup& first = groups[1];
  first.dwGroupID = 1;
  first.strGroupName = CUzoStringW(u"friends");
  FriendItem friendA;
  friendA.nKind = 1;
  friendA.u64Id = 4294967298ull;
  friendA.strName2 = CUzoStringW(std::u16string(60, u'a'));  // cut to 49
  FriendItem friendB;
  friendB.nKind = 1;
  friendB.u64Id = 5;
  // A surrogate pair across the cut: the first half is not kept alone.
  friendB.strName2 = CUzoStringW(std::u16string(48, u'b') + u"\U0001F600" + u"z");
  first.vctItems = {friendA, friendB};

  g_owners.friendsSelect->OnFriendList(groups);
  // Each group is followed by its members, and an empty group stands alone: 3 group rows plus 3
  // member rows.
  EXPECT_EQ(g_journal, (Journal{"host.OnFriendList 6"}));
  const std::vector<FriendListRow>& rows = host_.friendRows;
  ASSERT_EQ(rows.size(), 6u);
  const uint32_t kinds[] = {0, 1, 1, 0, 0, 1};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].rowKind, kinds[i]) << i;
  EXPECT_EQ(rows[0].group.groupId, 1u);
  EXPECT_EQ(std::u16string(rows[0].group.groupName), u"friends");
  EXPECT_EQ(rows[1].member.kind, 1u);
  EXPECT_EQ(rows[1].member.id, 4294967298ull);
  EXPECT_EQ(std::u16string(rows[1].member.secondName), std::u16string(49, u'a'));
  // Traced: 48 'b' units followed by the emoji's two units; a cut at 49 would end on the pair's
  // first half, so that half is dropped too and 48 remain.
  EXPECT_EQ(std::u16string(rows[2].member.secondName), std::u16string(48, u'b'));
  EXPECT_EQ(rows[3].group.groupId, 2u);
  EXPECT_EQ(std::u16string(rows[3].group.text), u"t");
  EXPECT_EQ(rows[4].group.groupId, 0xFFFFFFFFu);
  EXPECT_EQ(rows[5].member.kind, 0u);
  EXPECT_EQ(rows[5].member.id, 808u);
  // Everything past the texts is zero: the padding, the group row's tail.
  for (const FriendListRow& row : rows) {
    EXPECT_EQ(row.reserved4, 0u);
    if (row.rowKind == FriendListRow::kGroupRow) {
      for (uint8_t byte : row.group.reserved212) EXPECT_EQ(byte, 0);
    } else {
      EXPECT_EQ(row.member.reserved12, 0u);
    }
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(&rows[2]);
  // The test takes the name to start at byte 124. Every byte after its 48 kept units, to the end
  // of the row, is zero, so the dropped half left nothing behind.
  for (size_t i = 124 + 48 * 2; i < sizeof(FriendListRow); ++i) EXPECT_EQ(bytes[i], 0) << i;

  g_journal.clear();
  g_owners.friendsSelect->OnFriendList(FriendGroupMap());
  // An empty tree produces no host call at all, not a list of zero rows.
  EXPECT_TRUE(g_journal.empty());
}

// The host stops the camera, or uninitialises, from inside a callback on its
// own thread while the capture or media-engine thread is forwarding: the
// thread being stopped must not wait forever for the host lock. A deadlock
// is the one way this fails, so the round runs under a watchdog that names
// the call that did not return.
TEST_F(LiveEngineTest, StoppingFromInsideACallbackDoesNotDeadlockWithAWorkerForward) {
  // Two rounds, one stopping the camera and one uninitialising, each on a fresh engine.
  for (bool viaUninit : {false, true}) {
    SCOPED_TRACE(viaUninit ? "Uninit" : "StopCamera");
    vornic_test::Watchdog watchdog(std::string(viaUninit ? "Uninit" : "StopCamera") +
                                   " from inside a chat callback, with a " +
                                   (viaUninit ? "media-engine" : "camera") +
                                   " thread forwarding (or the join of that thread)");
    // Replacing the engine destroys the previous one while the join hook is still null.
    engine_ = std::make_unique<Engine>();
    engine_->Init(&host_);
    std::atomic<bool> stop{false};
    std::thread worker;
    std::mutex startLock;
    std::condition_variable started;
    bool running = false;
    // The worker forwards until it is told to stop, and at least once
    // whenever the stop comes: that first forward finds the host lock taken
    // (the chat callback holds it through the stop and its join), so every
    // round has a forward waiting for the lock while its thread is joined,
    // however the two threads are scheduled. The stand-in control's stop
    // joins it, as the capture library and the media engine do.
    auto startWorker = [&] {
      worker = std::thread([&] {
        {
          std::lock_guard<std::mutex> hold(startLock);
          running = true;
        }
        started.notify_all();
        uint8_t frame[4] = {};
        do {
          if (viaUninit) {
            g_owners.mediaEngine->OnMediaEngineData(1, 1, 1, 1, 1);
          } else {
            g_owners.camera->OnCameraFrame(frame, 1, 1, 4);
          }
        } while (!stop.load());
      });
      // The callback waits until the worker is really running, so the stop below always has a live
      // thread to join.
      std::unique_lock<std::mutex> hold(startLock);
      started.wait(hold, [&] { return running; });
    };
    auto joinWorker = [&] {
      stop.store(true);
      if (worker.joinable()) worker.join();
    };
    // The fake controls' StopCamera and DestroyMEngine run this, joining the worker the way the
    // real controls join their threads.
    g_onJoin = joinWorker;
    host_.onChatMsg = [&] {
      startWorker();
      if (viaUninit) {
        // Uninit reaches DestroyMEngine and so the join; StopCamera reaches the join through the
        // camera.
        engine_->Uninit();
      } else {
        engine_->StopCamera();
      }
    };
    ChatMsgRecord chat;
    // The chat report takes the host lock and runs the hook, which starts the worker and then
    // stops it from inside.
    g_owners.chatMsg->OnChatMsg(&chat);
    host_.onChatMsg = nullptr;
    // Sets the stop flag again; the joinable check skips the join when the stop already did it.
    joinWorker();
    // Cleared before the engine goes, since destroying an engine that was not uninitialised calls
    // DestroyMEngine, which would otherwise run the hook again.
    g_onJoin = nullptr;
    engine_.reset();
  }
}

}  // namespace
