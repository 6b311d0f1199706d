// The media engine control: the blocks it hands the engine, its calls and
// their order, the notifications it turns into events, and what it passes
// on to its owner; against a recording engine, and once against the real
// libMediaEngine.so loaded from the program's folder.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "BaseInfo/BaseInfo.h"
#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "fakelive/VideoAuthService.h"
#include "support/center_test_util.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "support/settings_file.h"
#include "support/temp_dir.h"
#include "Util/PathUtil.h"

namespace {

using vornic_test::LogCapture;
using vornic_test::Pump;

// ---- a recording engine ----------------------------------------------------

class FakeEngine;
FakeEngine* g_engine = nullptr;    // the engine the fake library made last
std::vector<std::string> g_calls;  // every call on the fake, in order
// Starts at a non-null marker so a test can tell that FakeDestroy overwrote it; FakeDestroy stores
// whatever the control's notify map holds at that moment.
MediaEngine::IMediaEngine* g_mapEngineAtDestroy = reinterpret_cast<MediaEngine::IMediaEngine*>(1);
// Lets FakeDestroy reach the control under test; SetUp sets it and TearDown clears it only after
// the control is gone.
GameLiveEngineControl* g_control = nullptr;

// Stands in for the engine interface: it records calls into g_calls and keeps raw byte copies of
// the parameter blocks, so tests check offsets exactly as the engine would receive them.
class FakeEngine final : public MediaEngine::IMediaEngine {
 public:
  int32_t Start(const MediaEngine::MediaEngineStartParams* p) override {
    g_calls.push_back("Start");
    // Copies sizeof(MediaEngineStartParams) bytes, so startBlock's size doubles as a check of the
    // structure's size, 4136 in the tests.
    startBlock.assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + sizeof(*p));
    return 0;
  }
  int32_t Stop() override {
    g_calls.push_back("Stop");
    return 0;
  }
  int32_t SetNotifySink(MediaEngine::IMediaEngineNotify* sink) override {
    g_calls.push_back("SetNotifySink");
    notify = sink;
    return 0;
  }
  // The reserved slots return 1 and leave g_calls untouched, as do PushVideoFrame's and the
  // notify-free paths.
  int32_t Reserved3() override { return 1; }
  void Release() override { g_calls.push_back("Release"); }
  // Reports deviceCount, which tests set per case; it starts at one.
  int32_t GetDeviceCount(uint32_t* count) override {
    g_calls.push_back("GetDeviceCount");
    *count = deviceCount;
    return 0;
  }
  int32_t GetDeviceName(uint32_t index, char16_t name[MediaEngine::kDeviceNameChars]) override {
    g_calls.push_back("GetDeviceName");
    // Names index i "device i" with a single digit, so only indexes 0 to 9 read as numbers; index
    // 3 gives u"device 3".
    const std::u16string text = u"device " + std::u16string(1, static_cast<char16_t>(u'0' + index));
    // Copies size+1 char16_t units at two bytes each, so the terminator is written too; "device 3"
    // is 8 units, 18 bytes.
    memcpy(name, text.c_str(), (text.size() + 1) * 2);
    return 0;
  }
  int32_t Reserved7() override { return 1; }
  int32_t Reserved8() override { return 1; }
  int32_t StartMux(const MediaEngine::MuxAudioParams* a, const MediaEngine::MuxVideoParams* v) override {
    g_calls.push_back("StartMux");
    audioBlock.assign(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(a) + sizeof(*a));
    videoBlock.assign(reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v) + sizeof(*v));
    return 0;
  }
  int32_t StopMux() override {
    g_calls.push_back("StopMux");
    return 0;
  }
  int32_t PushVideoFrame(const uint8_t*, uint32_t, uint32_t, int64_t*) override { return 0; }
  int32_t Reserved12() override { return 1; }
  int32_t Reserved13() override { return 1; }
  int32_t Reserved14() override { return 1; }
  int32_t EnableMic(int32_t on) override {
    g_calls.push_back("EnableMic " + std::to_string(on));
    return 0;
  }
  int32_t Reserved16() override { return 1; }
  int32_t Reserved17() override { return 1; }
  int32_t SetDataSink(MediaEngine::IMediaEngineDataSink* sink, uint32_t enable) override {
    g_calls.push_back("SetDataSink " + std::to_string(enable));
    dataSink = sink;
    return 0;
  }
  // Only command 2 is decoded: a1 holds the ticket bytes and a2 points at its 32-bit length; a
  // null a1 is recorded as "(null)" so a test can tell it from an empty ticket.
  int32_t Control(uint32_t command, const void* a1, const void* a2, const void*, const void*, void*) override {
    g_calls.push_back("Control " + std::to_string(command));
    if (command == 2) {
      const uint32_t length = *static_cast<const uint32_t*>(a2);
      ticket = a1 == nullptr ? std::string("(null)") : std::string(static_cast<const char*>(a1), length);
      ticketLength = length;
    }
    return 0;
  }

  std::vector<uint8_t> startBlock, audioBlock, videoBlock;
  MediaEngine::IMediaEngineNotify* notify = nullptr;
  MediaEngine::IMediaEngineDataSink* dataSink = nullptr;
  uint32_t deviceCount = 1;
  std::string ticket;
  // Starts at 99 so a test that sees 0 knows the control really passed a zero length.
  uint32_t ticketLength = 99;
};

// Installed through SetEngineLibraryForTesting in place of the library's create function; each
// call replaces g_engine.
MediaEngine::IMediaEngine* FakeCreate() {
  g_calls.push_back("CreateMediaEngine");
  g_engine = new FakeEngine();
  return g_engine;
}

void FakeDestroy(MediaEngine::IMediaEngine* engine) {
  g_calls.push_back("DestroyMediaEngine");
  // Snapshots the control's notify-map entry before deleting, so a test can check the control
  // cleared it before asking for destruction.
  if (g_control != nullptr) g_mapEngineAtDestroy = g_control->NotifyMapEngineForTesting();
  delete static_cast<FakeEngine*>(engine);
  if (engine == g_engine) g_engine = nullptr;
}

// Reads a little-endian 32-bit value; bytes {77,0,0,0} give 77. The top byte is widened to
// uint32_t first so a value of 128 or more does not shift into int's sign bit.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// The 16-bit form: bytes {241,35} give 241 + 35*256 = 9201.
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Collects the two callbacks the control makes directly, in arrival order: authorisation results
// and five-value data reports.
class Owner : public IGameLiveEngineControlEvent {
 public:
  void OnOpenVideoAuthReq(int result) override { auth.push_back(result); }
  void OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override {
    data.push_back({a, b, c, d, e});
  }
  std::vector<int> auth;
  std::vector<std::vector<uint32_t>> data;
};

struct PostedEvent {
  std::u16string type;
  uint32_t result;
  std::u16string text;
};

// Records the start and stop results the control posts.
class EventRecorder : public IMsgHandler {
 public:
  // Registers for the two result types only, so OnMessage can treat anything that is not an open
  // result as a stop result.
  EventRecorder() {
    AddMsgHandler(IAnchorLiveControl_OnOpenLiveResult::GetMsgType());
    AddMsgHandler(IAnchorLiveControl_OnStopLiveResult::GetMsgType());
  }
  void OnMessage(TMSGBASE* msg) override {
    if (msg->strMsgType == CUzoStringW(IAnchorLiveControl_OnOpenLiveResult::GetMsgType())) {
      auto* e = static_cast<IAnchorLiveControl_OnOpenLiveResult*>(msg);
      events.push_back({u"open", e->nResult, e->strMsg.str()});
    } else {
      auto* e = static_cast<IAnchorLiveControl_OnStopLiveResult*>(msg);
      events.push_back({u"stop", e->nResult, e->strMsg.str()});
    }
  }
  std::vector<PostedEvent> events;
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetMsgWnd()->GetHwnd(), 0u);  // the window belongs to this thread
    // Cleared before the control is built, so each test's list starts empty.
    g_calls.clear();
    // Installed before construction, since the constructor loads the engine functions, as the
    // construction test's InitMediaEngineFun log shows.
    GameLiveEngineControl::SetEngineLibraryForTesting(&FakeCreate, &FakeDestroy);
    // The user id's low 32 bits, 7, and the 26 reappear in the start block at offsets 4 and 12.
    GetBaseInfo()->SetUserInfo((5ULL << 32) | 7, 26, 0, u"");
    control_ = std::make_unique<GameLiveEngineControl>(&owner_);
    g_control = control_.get();
  }
  void TearDown() override {
    // Destroy runs while g_control still points at the control so FakeDestroy can read its notify
    // map; the control is freed before g_control is cleared.
    control_->DestroyMEngine();
    control_.reset();
    g_control = nullptr;
    GameLiveEngineControl::ResetEngineLibraryForTesting();
    // Restores the scaler for later tests, since one test builds its control with it marked
    // missing.
    GameFramePusher::SetScalerMissingForTesting(false);
    // Delivers anything still posted so it cannot reach a recorder in a later test.
    Pump();
  }
  Owner owner_;
  // The frame path's state, read now.
  GameFramePusher::StateForTesting FrameState() { return control_->FramePusherForTesting().SnapshotForTesting(); }

  std::unique_ptr<GameLiveEngineControl> control_;
};

TEST_F(ControlTest, TheStartBlockHasItsExactBytes) {
  control_->CreateMEngine();
  control_->StartEngine(77);
  ASSERT_NE(g_engine, nullptr);
  const std::vector<uint8_t>& b = g_engine->startBlock;
  ASSERT_EQ(b.size(), 4136u);
  // Four 32-bit words: the StartEngine argument 77, the low half 7 of the user id (5<<32)|7, a 4,
  // and the 26 from SetUserInfo.
  const uint8_t first16[] = {77, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 26, 0, 0, 0};
  EXPECT_EQ(memcmp(b.data(), first16, 16), 0);
  EXPECT_EQ(U16At(b, 2064), 9201);
  EXPECT_EQ(U16At(b, 2066), 9202);
  EXPECT_EQ(U16At(b, 2068), 9203);
  // The 14 bytes after the three 16-bit values stay zero up to the 32-bit 3 at offset 2084.
  for (size_t i = 2070; i < 2084; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(U32At(b, 2084), 3u);
  // No "AuthInfo" "Path" setting: an empty, all-zero field.
  for (size_t i = 16; i < 1040; ++i) ASSERT_EQ(b[i], 0) << i;
  // The default proxy host, the rest of its field zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[1040])), "127.0.0.1");
  // The proxy field runs from 1040 to 2064, 1024 bytes; the host's nine characters leave 1015 zero
  // bytes.
  for (size_t i = 1040 + 9; i < 2064; ++i) ASSERT_EQ(b[i], 0) << i;
  // The audio engine library: the Linux file in the library's folder.
  const char16_t* path = reinterpret_cast<const char16_t*>(&b[2088]);
  const std::u16string audio(path);
  const std::u16string suffix = u"/libOndry_Brisp.so";
  ASSERT_GT(audio.size(), suffix.size());
  EXPECT_EQ(audio.substr(audio.size() - suffix.size()), suffix);
  // The prefix must equal GetLibraryDir exactly, so the path is that folder, one slash and the
  // file name.
  EXPECT_EQ(audio.substr(0, audio.size() - suffix.size()), GetLibraryDir().str());
}

// Settings at the edge of their lengths: "Path" keeps at most 259
// characters (its UTF-8 form always fits the field), "ProxyHost" at most
// 1024, the field's size.
TEST_F(ControlTest, LongSettingsReachTheStartBlockCutToTheirLengths) {
  // Each StartEngine below reads the settings written just before it, so one file serves all the
  // cases.
  vornic_test::SettingsFile settings;
  const std::string e = "\xC3\xA9";  // U+00E9, two UTF-8 bytes
  std::string e259, e300;
  // e259 is 259 characters but 518 bytes; e300 adds 41 ASCII characters for 300 in all, so the cut
  // falls after the last two-byte character and every x is dropped.
  for (int i = 0; i < 259; ++i) e259 += e;
  e300 = e259 + std::string(41, 'x');
  struct {
    const char* name;
    std::string path, proxy;
    std::string wantPath, wantProxy;
  } cases[] = {
      {"258 characters", std::string(258, 'p'), "h", std::string(258, 'p'), "h"},
      {"259 characters", std::string(259, 'p'), std::string(1023, 'h'), std::string(259, 'p'), std::string(1023, 'h')},
      {"260 characters", std::string(260, 'p'), std::string(1024, 'h'), std::string(259, 'p'), std::string(1024, 'h')},
      {"longer", std::string(600, 'p'), std::string(1100, 'h'), std::string(259, 'p'), std::string(1024, 'h')},
      {"two bytes a character", e300, "h", e259, "h"},
  };
  // One engine serves every case; each StartEngine overwrites startBlock.
  control_->CreateMEngine();
  for (const auto& c : cases) {
    settings.Write("[AuthInfo]\nPath=" + c.path + "\n[MediaEngine]\nProxyHost=" + c.proxy + "\n");
    control_->StartEngine(1);
    const std::vector<uint8_t>& b = g_engine->startBlock;
    ASSERT_EQ(b.size(), 4136u);
    // Reading at most 1024 bytes keeps each read inside its own field.
    const std::string path(reinterpret_cast<const char*>(&b[16]), strnlen(reinterpret_cast<const char*>(&b[16]), 1024));
    // A 1024-character proxy fills its field with no room for a terminator, so strnlen stops at
    // 1024 instead of running into the next field.
    const std::string proxy(reinterpret_cast<const char*>(&b[1040]), strnlen(reinterpret_cast<const char*>(&b[1040]), 1024));
    EXPECT_EQ(path, c.wantPath) << c.name;
    EXPECT_EQ(proxy, c.wantProxy) << c.name;
  }
}

TEST_F(ControlTest, StartMuxFillsTheAudioAndVideoBlocksExactly) {
  control_->CreateMEngine();
  // Cleared after creation so only StartMux's own calls are compared.
  g_calls.clear();
  control_->StartMux(25, 800, 640, 360, u"/games/Some Game");
  ASSERT_NE(g_engine, nullptr);
  const std::vector<uint8_t>& v = g_engine->videoBlock;
  ASSERT_EQ(v.size(), 24u);
  // The second argument, 800, arrives as 800000, a factor of 1000; width, height and the 25 keep
  // their values.
  const uint32_t video[] = {2, 1, 640, 360, 25, 800000};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(U32At(v, 4 * i), video[i]) << i;
  const std::vector<uint8_t>& a = g_engine->audioBlock;
  // 4132 bytes: the folder text at 2084 takes the last 2048 bytes, 1024 UTF-16 units.
  ASSERT_EQ(a.size(), 4132u);
  EXPECT_EQ(U32At(a, 0), 2u);
  EXPECT_EQ(U32At(a, 4), 48000u);
  EXPECT_EQ(U32At(a, 8), 32000u);
  for (size_t i = 12; i < 28; ++i) EXPECT_EQ(a[i], 0) << i;
  EXPECT_EQ(U32At(a, 28), 43960u);
  EXPECT_EQ(U32At(a, 32), 0u);
  for (size_t i = 36; i < 2084; ++i) ASSERT_EQ(a[i], 0) << i;
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(&a[2084])), u"/games/Some Game");
  // StartMux switches the microphone off right after starting the mux.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"StartMux", "EnableMic 0"}));
  // The frame path records the mux size as well.
  EXPECT_EQ(FrameState().muxWidth, 640u);
  EXPECT_EQ(FrameState().muxHeight, 360u);
}

TEST_F(ControlTest, AGameFolderTooLongForItsFieldIsCutAndTerminated) {
  control_->CreateMEngine();
  const std::u16string longFolder(1500, u'd');
  control_->StartMux(25, 800, 640, 360, longFolder.c_str());
  const std::vector<uint8_t>& a = g_engine->audioBlock;
  // 1500 units are cut to 1023 plus a terminator, filling the 1024-unit field exactly.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(&a[2084])), std::u16string(1023, u'd'));
}

TEST_F(ControlTest, TheScaledPictureIsAllocatedOncePerMuxSize) {
  // Construction loads the scaler when ffmpeg's functions are present.
  ASSERT_TRUE(FrameState().scalerLoaded);
  control_->StartMux(25, 800, 640, 360, u"");  // no engine: the size is still taken
  EXPECT_EQ(FrameState().scaledAllocations, 1u);
  ASSERT_NE(FrameState().scaledPicture.data[0], nullptr);
  // Four bytes a pixel: a 640-wide row is 2560 bytes.
  EXPECT_EQ(FrameState().scaledPicture.linesize[0], 640 * 4);
  control_->StartMux(25, 800, 640, 360, u"");
  // The same size again reuses the picture, so the count stays at 1.
  EXPECT_EQ(FrameState().scaledAllocations, 1u);
  control_->StartMux(25, 800, 320, 180, u"");
  // A new size allocates afresh; 320 wide gives rows of 1280 bytes.
  EXPECT_EQ(FrameState().scaledAllocations, 2u);
  EXPECT_EQ(FrameState().scaledPicture.linesize[0], 320 * 4);
  EXPECT_TRUE(g_calls.empty()) << "no engine was created";
}

TEST_F(ControlTest, WithoutFfmpegNoScaledPictureIsAllocated) {
  // The old control goes first so the new one is built with the scaler marked missing; the flag
  // takes effect at construction.
  control_.reset();
  GameFramePusher::SetScalerMissingForTesting(true);
  control_ = std::make_unique<GameLiveEngineControl>(&owner_);
  g_control = control_.get();
  EXPECT_FALSE(FrameState().scalerLoaded);
  control_->CreateMEngine();
  control_->StartMux(25, 800, 640, 360, u"");
  // Without the scaler the size is still recorded but no picture is allocated.
  EXPECT_EQ(FrameState().scaledPicture.data[0], nullptr);
  EXPECT_EQ(FrameState().muxWidth, 640u);
  ASSERT_NE(g_engine, nullptr);
  EXPECT_EQ(g_engine->videoBlock.size(), 24u) << "the mux still starts";
}

TEST_F(ControlTest, DeviceListKeepsAtMostFiveNamesAndNoneLeavesTheBlockAlone) {
  control_->CreateMEngine();
  struct Case {
    uint32_t engineCount;
    uint32_t listed;
  };
  // Seven devices are cut to five, five and two list them all, and zero leaves the list as it was.
  const Case cases[] = {{7, 5}, {5, 5}, {2, 2}, {0, 0}};
  for (const Case& c : cases) {
    g_engine->deviceCount = c.engineCount;
    DeviceList list;
    // Marker values the control would overwrite; with zero devices they must survive.
    list.count = 0xABCD;
    list.names[0][0] = u'x';
    list.names[4][0] = u'y';
    control_->GetDeviceList(&list);
    if (c.engineCount == 0) {
      EXPECT_EQ(list.count, 0xABCDu);
      EXPECT_EQ(list.names[0][0], u'x');
      EXPECT_EQ(list.names[4][0], u'y');
      continue;
    }
    EXPECT_EQ(list.count, c.listed) << c.engineCount;
    for (uint32_t i = 0; i < c.listed; ++i) {
      EXPECT_EQ(std::u16string(list.names[i]), u"device " + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    }
    if (c.listed < 5) {
      EXPECT_EQ(list.names[4][0], u'y') << "slots beyond the count are not written";
    }
  }
  control_->GetDeviceList(nullptr);  // nothing happens
}

TEST_F(ControlTest, NotificationsBecomeEventsOnlyForStartAndStop) {
  control_->CreateMEngine();
  ASSERT_NE(g_engine->notify, nullptr);
  EventRecorder recorder;
  LogCapture logs;
  MediaEngine::IMediaEngineNotify* notify = g_engine->notify;
  // Codes 3 and 5 become open and stop results; a zero second argument means success and any other
  // value, 1 or 2 here, failure.
  notify->Dispatch(3, 0, 0, 0, 0);
  notify->Dispatch(3, 2, 0, 0, 0);
  notify->Dispatch(5, 0, 0, 0, 0);
  notify->Dispatch(5, 1, 0, 0, 0);
  // Codes 4, 6 and 99 produce neither a log line nor an event.
  notify->Dispatch(4, 0, 0, 0, 0);
  notify->Dispatch(6, 0, 0, 0, 0);
  notify->Dispatch(99, 0, 0, 0, 0);
  // Code 7 with 1 posts nothing but raises the output-failed count checked at the end.
  notify->Dispatch(7, 1, 0, 0, 0);
  // Logs are written while Dispatch runs, so they are checked before pumping; the events are
  // posted and arrive only with Pump.
  EXPECT_EQ(logs.Texts(), (std::vector<std::string>{"开启媒体引擎成功", "开启媒体引擎失败", "停止媒体引擎成功！",
                                                    "停止媒体引擎失败！"}));
  Pump();
  ASSERT_EQ(recorder.events.size(), 4u);
  EXPECT_EQ(recorder.events[0].type, u"open");
  // Success posts result 1 with empty text, the reverse of the engine's 0; failure posts 0 with a
  // message.
  EXPECT_EQ(recorder.events[0].result, 1u);
  EXPECT_EQ(recorder.events[0].text, u"");
  EXPECT_EQ(recorder.events[1].type, u"open");
  EXPECT_EQ(recorder.events[1].result, 0u);
  EXPECT_EQ(recorder.events[1].text, u"开启媒体引擎失败!");
  EXPECT_EQ(recorder.events[2].type, u"stop");
  EXPECT_EQ(recorder.events[2].result, 1u);
  EXPECT_EQ(recorder.events[2].text, u"");
  EXPECT_EQ(recorder.events[3].type, u"stop");
  EXPECT_EQ(recorder.events[3].result, 0u);
  EXPECT_EQ(recorder.events[3].text, u"停止媒体引擎失败!");
  EXPECT_EQ(control_->OutputFailedCountForTesting(), 1u);
}

TEST_F(ControlTest, UpdateSTHandsTicketAOnlyToAStartedEngine) {
  LogCapture logs;
  control_->CreateMEngine();
  // Ticket A is five 'A' bytes and ticket B three 'B' bytes; only A must reach the engine.
  GetBaseInfo()->UpdateSSOTicket(SSOTicketInfo::kCodeSucceeded, 5, reinterpret_cast<const uint8_t*>("AAAAA"), 3,
                                 reinterpret_cast<const uint8_t*>("BBB"));
  g_calls.clear();
  control_->UpdateST();
  EXPECT_TRUE(g_calls.empty()) << "before StartEngine it only logs";
  EXPECT_TRUE(logs.Texts().back() == "GameLiveEngineControl::UpdateST 0");

  control_->StartEngine(1);
  // StartEngine hands the ticket over itself, right after Start, as command 2.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Start", "Control 2"}));
  EXPECT_EQ(g_engine->ticket, "AAAAA");
  // The length comes from ticket A, 5, not from ticket B's 3.
  EXPECT_EQ(g_engine->ticketLength, 5u);
  g_calls.clear();
  control_->UpdateST();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Control 2"}));
  // No log line may carry the ticket's bytes.
  for (const std::string& t : logs.Texts()) EXPECT_EQ(t.find("AAAAA"), std::string::npos) << t;

  control_->StopEngine();
  g_calls.clear();
  // After StopEngine the ticket is no longer sent.
  control_->UpdateST();
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ControlTest, WithoutASessionTicketANullTicketIsSent) {
  // An empty ticket A: the control passes a null pointer and length 0, which the fake records as
  // "(null)" and 0 in place of its 99.
  GetBaseInfo()->GetSSOTicketInfo()->ticketA = UzoBufferCopyPtr();
  control_->CreateMEngine();
  control_->StartEngine(1);
  ASSERT_NE(g_engine, nullptr);
  EXPECT_EQ(g_engine->ticket, "(null)");
  EXPECT_EQ(g_engine->ticketLength, 0u);
}

TEST_F(ControlTest, DestroyStopsReleasesForgetsAndDestroysInOrderOnce) {
  control_->CreateMEngine();
  // Creation sets the notify sink twice, then turns the data sink on with 1.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"CreateMediaEngine", "SetNotifySink", "SetNotifySink",
                                               "SetDataSink 1"}));
  control_->StartEngine(1);
  g_calls.clear();
  // Reset to the marker so only this destroy's snapshot is seen.
  g_mapEngineAtDestroy = reinterpret_cast<MediaEngine::IMediaEngine*>(1);
  control_->DestroyMEngine();
  // The mux and engine are stopped and the engine released before the library's destroy function
  // is called.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"StopMux", "Stop", "Release", "DestroyMediaEngine"}));
  EXPECT_EQ(g_mapEngineAtDestroy, nullptr) << "the map no longer points at the engine being destroyed";
  EXPECT_EQ(control_->StartedForTesting(), 1u) << "the started flag keeps its value";
  g_calls.clear();
  // A second destroy finds no engine, and each following operation, StartEngine included, makes no
  // engine call.
  control_->DestroyMEngine();
  control_->StartEngine(2);
  control_->StartMux(25, 800, 640, 360, u"");
  control_->EnableMic(1);
  control_->StopEngine();
  control_->StopMux();
  DeviceList list;
  control_->GetDeviceList(&list);
  EXPECT_TRUE(g_calls.empty()) << "without an engine every operation does nothing";
}

TEST_F(ControlTest, AMissingEngineLibraryCreatesNothingAndStartsNothing) {
  control_.reset();
  // With no create and destroy functions, CreateMEngine has nothing to call.
  GameLiveEngineControl::SetEngineLibraryForTesting(nullptr, nullptr);
  control_ = std::make_unique<GameLiveEngineControl>(&owner_);
  g_control = control_.get();
  LogCapture logs;
  control_->CreateMEngine();
  control_->StartEngine(3);
  EXPECT_EQ(control_->StartedForTesting(), 0u);
  ASSERT_EQ(logs.Assertions().size(), 1u);
  // The assertion's text begins with the failed expression, the literal wrapped in _T.
  EXPECT_EQ(logs.Assertions()[0].rfind("_T(\"CreateMediaEngine failed!\")", 0), 0u) << logs.Assertions()[0];
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ControlTest, MicrophoneAndDataReportsPassThrough) {
  control_->CreateMEngine();
  g_calls.clear();
  control_->EnableMic(1);
  control_->EnableMic(2);
  control_->EnableMic(0);
  // Only 1 passes as 1; 2 and 0 both become 0.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"EnableMic 1", "EnableMic 0", "EnableMic 0"}));
  ASSERT_NE(g_engine->dataSink, nullptr);
  // The data sink hands its five values to the owner unchanged and in order.
  g_engine->dataSink->OnMediaEngineData(1, 2, 3, 4, 5);
  ASSERT_EQ(owner_.data.size(), 1u);
  EXPECT_EQ(owner_.data[0], (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(ControlTest, ConstructionLogsTheLoading) {
  // The control is rebuilt under the capture so its construction logs are seen from the start.
  control_.reset();
  LogCapture logs;
  control_ = std::make_unique<GameLiveEngineControl>(&owner_);
  g_control = control_.get();
  const std::vector<std::string> texts = logs.Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("AnchorLiveControlInHall::InitFfmpegFun ", 0), 0u) << texts[0];
  // The last 16 characters, a space and a file name, name the ffmpeg library that was loaded.
  EXPECT_EQ(texts[0].substr(texts[0].size() - 16), " libavutil.so.57");
  EXPECT_EQ(texts[1].rfind("AnchorLiveControlInHall::InitMediaEngineFun ", 0), 0u) << texts[1];
}

// Reads a thread's mask by its id, where 0 means the calling thread; on failure the EXPECT reports
// it and an empty mask comes back.
cpu_set_t AffinityOf(pid_t thread) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(thread, sizeof set, &set), 0);
  return set;
}

// Construction widens every thread of the process, the constructing one and
// others, from a host's narrow mask to all processors the process may use.
TEST_F(ControlTest, ConstructionLetsEveryThreadRunOnEveryProcessorItMayUse) {
  // The control from SetUp goes first so the new one is built while the masks are narrowed below.
  control_.reset();
  // What the kernel grants a thread that asks for every processor: the
  // online ones the process's cgroup allows.
  cpu_set_t everywhere;
  // Done on a throwaway thread so the test thread's own mask is untouched while the kernel trims
  // "every processor" to what the process may use.
  std::thread([&everywhere] {
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
    EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    everywhere = AffinityOf(0);
  }).join();
  // The lowest processor in that set; the narrow mask holds only it.
  int first = 0;
  while (!CPU_ISSET(first, &everywhere)) ++first;
  cpu_set_t narrow;
  CPU_ZERO(&narrow);
  CPU_SET(first, &narrow);

  std::promise<pid_t> narrowed;
  std::promise<void> release;
  // A second thread narrows itself, reports its id and stays alive until release, so construction
  // meets another narrowed thread.
  std::thread other([&] {
    EXPECT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    narrowed.set_value(static_cast<pid_t>(gettid()));
    release.get_future().wait();
  });
  const pid_t otherId = narrowed.get_future().get();
  // Saved so the test thread's mask can be put back whatever the outcome.
  const cpu_set_t saved = AffinityOf(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);

  control_ = std::make_unique<GameLiveEngineControl>(&owner_);
  g_control = control_.get();
  cpu_set_t mine = AffinityOf(0);
  cpu_set_t others = AffinityOf(otherId);
  release.set_value();
  other.join();
  // The other thread is joined and the mask restored before the checks, so a failure leaves no
  // narrowed thread for later tests.
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_TRUE(CPU_EQUAL(&mine, &everywhere)) << CPU_COUNT(&mine) << " of " << CPU_COUNT(&everywhere);
  EXPECT_TRUE(CPU_EQUAL(&others, &everywhere)) << CPU_COUNT(&others) << " of " << CPU_COUNT(&everywhere);
}

// A control that shows which events reach its handler.
class ListeningControl : public GameLiveEngineControl {
 public:
  using GameLiveEngineControl::GameLiveEngineControl;
  // Replaces the control's handling so messages are only recorded; registration still comes from
  // the inherited constructor.
  void OnMessage(TMSGBASE* msg) override { seen.push_back(msg->strMsgType.str()); }
  std::vector<std::u16string> seen;
};

TEST_F(ControlTest, TheNineEventTypesReachTheControlAndNoOther) {
  ListeningControl listening(&owner_);
  GetMsgCenter()->PostMessageW(new IEnterRoomControl_OnEnterRoomResult());
  GetMsgCenter()->PostMessageW(new IRecordCtrl_OnRecordStart());
  GetMsgCenter()->PostMessageW(new IAnchorLiveControl_RecFirstImg());
  GetMsgCenter()->PostMessageW(new IGameMonitor_OnGameEnd());
  GetMsgCenter()->PostMessageW(new IGameRecord_OnGameRecordInit());
  GetMsgCenter()->PostMessageW(new IGameMonitor_LoadingFinish());
  GetMsgCenter()->PostMessageW(new IMainFrameControl_OnLiveStatusChange());
  GetMsgCenter()->PostMessageW(new IVideoShareDPCtrl_OnWebShareRlt());
  GetMsgCenter()->PostMessageW(new IMainFrameControl_EnableMic());
  // Posted last, so a wrongly delivered open result would show at the end of the list.
  GetMsgCenter()->PostMessageW(new IAnchorLiveControl_OnOpenLiveResult());  // not registered
  Pump();
  // Delivery keeps posting order.
  EXPECT_EQ(listening.seen,
            (std::vector<std::u16string>{u"IEnterRoomControl_OnEnterRoomResult", u"IRecordCtrl_OnRecordStart",
                                         u"IAnchorLiveControl_RecFirstImg", u"IGameMonitor_OnGameEnd",
                                         u"IGameRecord_OnGameRecordInit", u"IGameMonitor_LoadingFinish",
                                         u"IMainFrameControl_OnLiveStatusChange", u"IVideoShareDPCtrl_OnWebShareRlt",
                                         u"IMainFrameControl_EnableMic"}));
}

// ---- the authorisation over the data channel, and the real engine ---------

class ControlInRoomTest : public vornic_test::InProcessLiveRoomTest {
 protected:
  void SetUp() override {
    InProcessLiveRoomTest::SetUp();
    ASSERT_NE(GetMsgWnd()->GetHwnd(), 0u);
    // The real engine library is used here, loaded from the program's folder.
    GameLiveEngineControl::ResetEngineLibraryForTesting();
  }
  Owner owner_;
};

TEST_F(ControlInRoomTest, TheAuthorisationOutcomeReachesTheOwnerWithoutTheTicket) {
  GameLiveEngineControl control(&owner_);
  LogCapture logs;
  // The fake service answers with code 0 and a ticket text that the logs must never show.
  fakelive::InstallVideoAuthService(room_.server(), {0, "SECRET-SIGN-TICKET", false});
  control.OpenVideoAuthReq(vornic_test::LiveRoom::kUserId, vornic_test::LiveRoom::kGameId);
  // The answer travels over the room's data channel, so messages are pumped until the owner hears.
  ASSERT_TRUE(room_.PumpUntil([&] { return !owner_.auth.empty(); }));
  EXPECT_EQ(owner_.auth, std::vector<int>{0});
  // With the service set up this way, advancing the clock by the request timeout brings the owner
  // 100.
  fakelive::InstallVideoAuthService(room_.server(), {0, "", true});
  control.OpenVideoAuthReq(vornic_test::LiveRoom::kUserId, vornic_test::LiveRoom::kGameId);
  room_.Advance(livedatachnl::kRequestTimeoutMs);
  EXPECT_EQ(owner_.auth, (std::vector<int>{0, 100}));
  bool sawForward = false;
  for (const std::string& t : logs.Texts()) {
    EXPECT_EQ(t.find("SECRET"), std::string::npos) << t;
    // The forward line is matched whole, trailing space included.
    sawForward = sawForward || t == "ABC AnchorLiveModelEvent_OnOpenVideoAuthReq ";
  }
  EXPECT_TRUE(sawForward);
}

TEST_F(ControlInRoomTest, TheRealEngineStartsAndReportsThroughTheMessageCenter) {
  GameLiveEngineControl control(&owner_);
  EventRecorder recorder;
  control.CreateMEngine();
  // A non-null map entry shows the real library created an engine.
  ASSERT_NE(control.NotifyMapEngineForTesting(), nullptr) << "libMediaEngine.so loads from the program's folder";
  control.StartEngine(0);
  ASSERT_TRUE(room_.PumpUntil([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(recorder.events[0].type, u"open");
  // The real engine's start notification arrives as an open result of 1 once pumped.
  EXPECT_EQ(recorder.events[0].result, 1u);
  DeviceList list;
  control.GetDeviceList(&list);
  EXPECT_EQ(list.count, 1u);
  EXPECT_EQ(std::u16string(list.names[0]), u"Default microphone");
  control.DestroyMEngine();
  // The stop asked for by DestroyMEngine was reported before it returned.
  ASSERT_TRUE(room_.PumpUntil([&] { return recorder.events.size() >= 2; }));
  EXPECT_EQ(recorder.events[1].type, u"stop");
  EXPECT_EQ(recorder.events[1].result, 1u);
  // Destroy leaves the notify map cleared.
  EXPECT_EQ(control.NotifyMapEngineForTesting(), nullptr);
}

#if defined(VORNIC_THREAD_CHECKS) && !defined(__SANITIZE_THREAD__)
// The host's operations belong to the thread that made the control: one
// called from another thread stops the program, naming the operation. (The
// frame path is free of this: frames come from the game's thread, as the
// racing test of the frame path shows.)
TEST_F(ControlTest, AHostOperationFromAnotherThreadStopsTheProgram) {
  // The threadsafe style runs each death in a freshly started copy of the test binary, so the
  // statement may start a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    std::function<void(GameLiveEngineControl&)> call;
  } cases[] = {
      {"CreateMEngine", [](GameLiveEngineControl& c) { c.CreateMEngine(); }},
      {"StartMux", [](GameLiveEngineControl& c) { c.StartMux(25, 800, 640, 360, u""); }},
      {"GetDeviceList", [](GameLiveEngineControl& c) { c.GetDeviceList(nullptr); }},
      {"DestroyMEngine", [](GameLiveEngineControl& c) { c.DestroyMEngine(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call runs on a new thread, and the child must die with a message naming the operation
    // and "called on thread"; GetDeviceList(nullptr) dies too, so the thread check comes before
    // the null check.
    EXPECT_DEATH(
        {
          std::thread other([&] { c.call(*control_); });
          other.join();
        },
        std::string("GameLiveEngineControl::") + c.name + ".* called on thread");
  }
}
#endif

}  // namespace
