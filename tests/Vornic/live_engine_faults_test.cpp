// Faults injected end to end: the engine through its exports, with the real
// controls, the real media engine encoding into a file of a temporary
// folder, and the fake live server as a process of its own (or in-process
// where the fault is not the server's). Time-outs run on the virtual clock;
// what the tests wait for is an event (a report, a log line), never an
// amount of time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "Model/VideoShareModel/VideoShareHttpHelper.h"
#include "Vornic/LiveEngine.h"
#include "fakelive/RoomService.h"
#include "fakelive/VideoAuthService.h"
#include "livedatachnl/InboxLimits.h"
#include "support/engine_enter_block.h"
#include "support/fake_server_process.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "support/settings_file.h"
#include "support/share_web.h"
#include "support/temp_dir.h"
#include "vornic/LiveEngine.h"
#include "uzo/UzoHttpDownload.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace {

using vornic_test::LiveRoom;
using vornic_test::LogCapture;
using vornic_test::FakeServerProcess;
using vornic_test::TempDir;

constexpr uint32_t kWidth = 320, kHeight = 180;

std::string N(long long v) { return std::to_string(v); }

// What the host hears, from any thread. Once Close() has been called (right
// after Uninit returned), every callback that still runs, or was running
// then, is counted as late.
class Host final : public ILiveEngineEvent {
 public:
  void OnEnterInHallResult(int stage, int code) override { Add("hall(" + N(stage) + "," + N(code) + ")"); }
  void OnEnterRoomResult(int stage, int code, const char16_t*) override {
    Add("enter(" + N(stage) + "," + N(code) + ")");
  }
  void OnOpenVideoAuthResult(int stage, int code) override { Add("auth(" + N(stage) + "," + N(code) + ")"); }
  void OnLeaveRoomResult(int result) override { Add("leave(" + N(result) + ")"); }
  void OnHttpShareResult(int kind, int code, const char16_t*) override {
    Add("http(" + N(kind) + "," + N(code) + ")");
  }
  void OnShareToMibbleFriendsResult(int result) override { Add("mibble(" + N(result) + ")"); }
  void OnShareToFenwixResult(int result) override { Add("fenwix(" + N(result) + ")"); }
  void OnFriendList(const FriendListRow*, unsigned count) override { Add("friends(" + N(count) + ")"); }
  void OnCameraFrame(const void*, int, int, int) override {
    Enter();
    cameraFrames_.fetch_add(1);
    Leave();
  }
  void OnChatMsg(const ChatMsgRecord*) override { Add("chat"); }
  void OnRoomUserCount(int count) override { Add("users(" + N(count) + ")"); }
  void OnGiftCount(unsigned) override { Add("gifts"); }
  void OnChargeGift(const char16_t*, const char16_t*, unsigned) override { Add("charge"); }
  void OnMediaEngineData(uint32_t encoded, uint32_t dropped, uint32_t, uint32_t, uint32_t) override {
    Enter();
    {
      std::lock_guard<std::mutex> hold(lock_);
      encoded_ = encoded;
      dropped_ = dropped;
    }
    Leave();
  }

  void Close() { closed_.store(true); }
  int late() const { return late_.load(); }
  int cameraFrames() const { return cameraFrames_.load(); }
  uint32_t encoded() {
    std::lock_guard<std::mutex> hold(lock_);
    return encoded_;
  }
  uint32_t dropped() {
    std::lock_guard<std::mutex> hold(lock_);
    return dropped_;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  bool Heard(const std::string& line) {
    const std::vector<std::string> all = calls();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  void Enter() {
    if (closed_.load()) late_.fetch_add(1);
  }
  void Leave() {
    if (closed_.load()) late_.fetch_add(1);
  }
  void Add(const std::string& line) {
    Enter();
    {
      std::lock_guard<std::mutex> hold(lock_);
      calls_.push_back(line);
    }
    Leave();
  }

  std::mutex lock_;
  std::vector<std::string> calls_;
  uint32_t encoded_ = 0, dropped_ = 0;
  std::atomic<int> cameraFrames_{0};
  std::atomic<bool> closed_{false};
  std::atomic<int> late_{0};
};

EnterRoomParam Block() { return vornic_test::EngineEnterBlock(kWidth, kHeight, 300); }

size_t CountTexts(LogCapture& log, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& t : log.Texts()) n += t.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

size_t CountAssertions(LogCapture& log, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& t : log.Assertions()) n += t.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

// The engine with the real media engine, whose output and share address are
// set in a settings file of a temporary folder.
class EngineFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameLiveEngineControl::ResetEngineLibraryForTesting();
    output_ = dir_.path() + "/live.mkv";
    WriteSettings(std::string());
  }

  void TearDown() override {
    ReleaseEngine();
    if (server_) server_->Kill();
    server_.reset();
    room_.Stop();
    vornic::share::SetSettingsFileForTesting(nullptr);
  }

  void WriteSettings(const std::string& shareBase) {
    settings_.Write("[MediaEngine]\nOutput=" + output_ + "\n[Share]\nBaseUrl=" + shareBase + "\n");
    vornic::share::SetSettingsFileForTesting(win32::FromUtf8(settings_.path().c_str()).c_str());
  }

  // Starts fake-live-server with these options and the room against it.
  void StartServerProcess(const std::vector<std::string>& arguments) {
    server_ = std::make_unique<FakeServerProcess>(arguments);
    const vornic_test::FakeServerAddresses& at = server_->addresses();
    ASSERT_NE(at.proxyPort, 0) << server_->readyLine();
    ASSERT_NE(at.roomPort, 0) << server_->readyLine();
    ASSERT_FALSE(at.share.empty()) << server_->readyLine();
    WriteSettings(at.share);
    room_.StartAgainst(at.proxyPort, at.roomPort);
  }

  // The room, the authorisation and the rest in-process, for faults that are
  // not the server's.
  void StartInProcessServer() {
    room_.Start(vornic_test::Transport::kInProcess);
    rooms_.Install(room_.server());
    fakelive::InstallVideoAuthService(room_.server(), fakelive::VideoAuthOptions());
  }

  void CreateEngine(Host* host) {
    engine_ = GLCreateLiveEngine();
    engine_->Init(host);
  }

  void ReleaseEngine() {
    if (engine_ == nullptr) return;
    engine_->Uninit();
    GLReleaseLiveEngine();
    engine_ = nullptr;
  }

  bool HostHears(Host& host, const std::string& line) {
    return room_.PumpUntil([&] { return host.Heard(line); });
  }

  // Pushes one game frame of the stream's size (a new shade each time).
  void PushFrame() {
    frame_.assign(kWidth * kHeight * 4, static_cast<uint8_t>(pushed_++ * 7));
    engine_->SendRawData(frame_.data(), kWidth, kHeight, kWidth * 4);
  }

  // Pushes frames while pumping until done() holds.
  bool StreamUntil(const std::function<bool()>& done) {
    return room_.PumpUntil([&] {
      PushFrame();
      return done();
    });
  }

  TempDir dir_;
  vornic_test::SettingsFile settings_;
  std::string output_;
  LiveRoom room_;
  fakelive::RoomService rooms_;
  std::unique_ptr<FakeServerProcess> server_;
  ILiveEngine* engine_ = nullptr;
  std::vector<uint8_t> frame_;
  int pushed_ = 0;
};

TEST_F(EngineFaultTest, ServerKilledWhileStreamingEndsRequestsInTimeOutsAndStopsTheHeartbeat) {
  LogCapture log;
  Host host;
  StartServerProcess({});
  CreateEngine(&host);
  engine_->EnterRoomInHall(Block());
  ASSERT_TRUE(HostHears(host, "hall(0,0)")) << ::testing::PrintToString(host.calls());
  ASSERT_TRUE(StreamUntil([&] { return host.encoded() > 0; })) << "the stream is encoded before the fault";
  ASSERT_TRUE(room_.PumpUntil([&] { return CountTexts(log, "Hello成功") >= 1; }));

  server_->Kill();
  // Hellos sent, or that could not be sent.
  const auto hellos = [&] { return CountTexts(log, "Hello请求成功") + CountTexts(log, "Hello请求失败"); };
  const size_t hellosBefore = hellos();

  // The heartbeat's next hello goes out (or fails to) and ends: refused or
  // timed out, it is not armed again.
  room_.Advance(fakelive::RoomService::kDefaultHelloIntervalMs);
  room_.Advance(livedatachnl::kRequestTimeoutMs);
  ASSERT_TRUE(room_.PumpUntil([&] {
    return CountTexts(log, "Hello请求超时") + CountTexts(log, "Hello请求失败") >= 1;
  }));
  EXPECT_EQ(hellos(), hellosBefore + 1) << "one hello after the loss";
  for (int i = 0; i < 4; ++i) room_.Advance(fakelive::RoomService::kDefaultHelloIntervalMs);
  EXPECT_EQ(hellos(), hellosBefore + 1) << "the heartbeat stopped";

  // Frames are still encoded: the media engine does not depend on the server.
  const uint32_t encodedAtLoss = host.encoded();
  ASSERT_TRUE(StreamUntil([&] { return host.encoded() > encodedAtLoss; }));

  // Requests made now end in their time-outs.
  ShareFriendItem item;
  item.kind = 1;
  item.id = 10002;
  engine_->ShareToFenwix(&item, 1);
  engine_->LeaveRoom();
  room_.Advance(livedatachnl::kRequestTimeoutMs);
  ASSERT_TRUE(HostHears(host, "fenwix(-1)")) << ::testing::PrintToString(host.calls());
  ASSERT_TRUE(HostHears(host, "leave(-1)")) << ::testing::PrintToString(host.calls());

  ReleaseEngine();
  host.Close();
  room_.Advance(livedatachnl::kRequestTimeoutMs);
  EXPECT_EQ(host.late(), 0);
  struct stat written = {};
  ASSERT_EQ(stat(output_.c_str(), &written), 0);
  EXPECT_GT(written.st_size, 0);
}

// The fake server's process in its flood mode: once the host is in the room,
// the room channel brings one chat broadcast as fast as the client reads.
// The host's inbox fills and drops broadcasts, and the host still leaves the
// room and shuts the engine down.
TEST_F(EngineFaultTest, ARoomServerThatFloodsTheRoomChannelDoesNotHoldTheHost) {
  Host host;
  StartServerProcess({"--flood"});
  CreateEngine(&host);
  // Under the flood, what waits behind a full inbox comes batch by batch from
  // the drain timer, so the virtual clock moves one timer period a turn.
  auto pumpUntil = [&](const std::function<bool()>& done) {
    return room_.PumpUntil([&] {
      room_.Advance(USER_TIMER_MINIMUM);
      return done();
    });
  };
  livedatachnl::InboxStats before, now;
  LiveDataChnl_GetInboxStatsForTesting(&before);
  engine_->EnterRoomInHall(Block());
  ASSERT_TRUE(pumpUntil([&] { return host.Heard("hall(0,0)"); })) << ::testing::PrintToString(host.calls());
  ASSERT_TRUE(pumpUntil([&] {
    return LiveDataChnl_GetInboxStatsForTesting(&now) && now.dropped > before.dropped && host.Heard("chat");
  }));
  EXPECT_EQ(now.mostBroadcasts, livedatachnl::kInboxBroadcastLimit);
  engine_->LeaveRoom();
  ASSERT_TRUE(pumpUntil([&] { return host.Heard("leave(0)"); })) << ::testing::PrintToString(host.calls());
  ReleaseEngine();
  host.Close();
  EXPECT_EQ(host.late(), 0);
}

// Each feature's request against a server whose every reply is unreadable:
// the reply is refused with the parse assertion, and the host hears what the
// feature reports for it (nothing for the data-channel features, which tell
// nobody of a reply they cannot read; the code -1 of an unreadable reply for
// the web shares).
TEST_F(EngineFaultTest, UnreadableRepliesAreRefusedFeatureByFeature) {
  LogCapture log;
  Host host;
  StartServerProcess({"--garbage-replies"});
  CreateEngine(&host);
  engine_->SetClientKey(u"client-key", 3);

  ShareFriendItem item;
  item.kind = 1;
  item.id = 10002;
  struct Case {
    const char* feature;
    std::function<void()> call;
    std::string heard;  // what the host hears; empty: nothing
  };
  const Case cases[] = {
      {"enter in hall mode", [&] { engine_->EnterRoomInHall(Block()); }, ""},
      {"enter in normal mode", [&] { engine_->EnterRoom(Block()); }, ""},
      {"open-video authorisation", [&] { engine_->OpenVideoAuth(); }, ""},
      {"friend list", [&] { engine_->GetFriendList(); }, ""},
      {"game-platform share", [&] { engine_->ShareToFenwix(&item, 1); }, ""},
      {"messenger share", [&] { engine_->ShareToMibbleFriends(&item, 1); }, "http(4,-1)"},
      {"personal-space share", [&] { engine_->ShareToVessBy(); }, "http(2,-1)"},
      {"microblog share", [&] { engine_->ShareToTarnlet(); }, "http(1,-1)"},
      {"leave", [&] { engine_->LeaveRoom(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feature);
    const size_t refusedBefore = CountAssertions(log, "解析PB包失败");
    const size_t callsBefore = host.calls().size();
    c.call();
    if (c.heard.empty()) {
      ASSERT_TRUE(room_.PumpUntil([&] { return CountAssertions(log, "解析PB包失败") > refusedBefore; }));
    } else {
      ASSERT_TRUE(HostHears(host, c.heard)) << ::testing::PrintToString(host.calls());
    }
    // A reply came, so nothing is left to time out either.
    room_.Advance(livedatachnl::kRequestTimeoutMs);
    const std::vector<std::string> calls = host.calls();
    const std::vector<std::string> added(calls.begin() + static_cast<long>(callsBefore), calls.end());
    EXPECT_EQ(added, c.heard.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.heard});
  }

  ReleaseEngine();
  host.Close();
  EXPECT_EQ(host.late(), 0);
}

// The proxy server unset, empty or not "a.b.c.d:port": every feature's
// request on the channel is taken and ends in its time-out at once, as with a
// server that refuses the connection, so the host hears what each feature
// reports for a time-out (nothing for the friend list, which only logs it)
// and nothing is left to time out later.
TEST_F(EngineFaultTest, WithoutAUsableProxyServerEveryRequestEndsInAnImmediateTimeOut) {
  struct Setting {
    const char* name;
    const char16_t* value;  // null: unset
  };
  const Setting settings[] = {{"unset", nullptr}, {"empty", u""}, {"malformed", u"nonsense"}};
  ShareFriendItem item;
  item.kind = 1;
  item.id = 10002;
  struct Case {
    const char* feature;
    std::function<void()> call;
    std::string timeOutLine;  // the model's log line of the time-out
    std::string heard;        // what the host hears; empty: nothing
  };
  const Case cases[] = {
      {"enter in hall mode", [&] { engine_->EnterRoomInHall(Block()); }, "拉取房间ID超时", "hall(1,100)"},
      {"enter in normal mode", [&] { engine_->EnterRoom(Block()); }, "拉取房间ID超时", "enter(1,100)"},
      {"open-video authorisation", [&] { engine_->OpenVideoAuth(); }, "开播鉴权超时", "auth(6,100)"},
      {"friend list", [&] { engine_->GetFriendList(); }, "[VideoFriendsSelectModel]拉取好友分组超时", ""},
      {"game-platform share", [&] { engine_->ShareToFenwix(&item, 1); }, "分享到Fenwix好友超时", "fenwix(-1)"},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    LogCapture log;
    Host host;
    // The fake server is running but named nowhere the proxy channel looks.
    room_.Start(vornic_test::Transport::kTcp);
    SetEnvironmentVariableW(u"VORNIC_PROXY_SERVER", setting.value);
    CreateEngine(&host);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.feature);
      const size_t timeOutsBefore = CountTexts(log, c.timeOutLine);
      const size_t callsBefore = host.calls().size();
      c.call();
      // No time passes on the virtual clock: the answer is the channel's own.
      ASSERT_TRUE(room_.PumpUntil([&] {
        return CountTexts(log, c.timeOutLine) > timeOutsBefore && (c.heard.empty() || host.Heard(c.heard));
      })) << ::testing::PrintToString(host.calls());
      room_.Advance(livedatachnl::kRequestTimeoutMs);
      const std::vector<std::string> calls = host.calls();
      const std::vector<std::string> added(calls.begin() + static_cast<long>(callsBefore), calls.end());
      EXPECT_EQ(added, c.heard.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.heard});
    }
    EXPECT_GE(CountTexts(log, "Channel 1 has no usable server."), 1u);
    ReleaseEngine();
    host.Close();
    EXPECT_EQ(host.late(), 0);
    room_.Stop();
  }
}

// The output is a pipe whose reader goes away while the stream runs: the
// engine's thread meets a broken pipe, which must neither end the process
// nor stop anything but the output.
TEST_F(EngineFaultTest, AnOutputThatBreaksIsReportedAndLaterFramesAreDroppedAndCounted) {
  ASSERT_EQ(mkfifo(output_.c_str(), 0600), 0);
  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    const int fd = open(output_.c_str(), O_RDONLY);
    if (fd >= 0) {
      char chunk[4096];
      (void)!read(fd, chunk, sizeof chunk);  // the first bytes, or the end
      close(fd);                             // then the reader is gone
    }
    readerDone = true;
  });
  // Whatever happens below, the reader is released and joined.
  struct Join {
    std::thread& reader;
    const std::string& fifo;
    ~Join() {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      reader.join();
    }
  } join{reader, output_};
  LogCapture log;
  Host host;
  StartInProcessServer();
  CreateEngine(&host);
  engine_->EnterRoomInHall(Block());
  ASSERT_TRUE(HostHears(host, "hall(0,0)")) << ::testing::PrintToString(host.calls());

  ASSERT_TRUE(StreamUntil([&] { return CountTexts(log, "MediaEngine output closed") >= 1; }));
  ASSERT_TRUE(StreamUntil([&] { return host.dropped() > 0; })) << "later frames are counted as dropped";

  engine_->LeaveRoom();
  ASSERT_TRUE(HostHears(host, "leave(0)")) << ::testing::PrintToString(host.calls());
  engine_->Uninit();
  host.Close();
  EXPECT_GE(g_pLiveEngine->GetMediaEngineControlForTesting()->OutputFailedCountForTesting(), 1u)
      << "the output-failed notification reached the control";
  GLReleaseLiveEngine();
  engine_ = nullptr;
  EXPECT_TRUE(readerDone.load());
  EXPECT_EQ(host.late(), 0);
}

// The web share service takes a request and never answers: the share queue
// gives up on it at its time limit (on the queue's clock) and goes on with
// the shares behind it and after it.
TEST_F(EngineFaultTest, AStalledWebShareIsGivenUpAndLaterSharesAreMade) {
  LogCapture log;
  Host host;
  StartInProcessServer();
  vornic_test::ShareWeb web;
  fakelive::HttpShareService::Reply stall;
  stall.noReply = true;
  web.service().QueueReply(stall);
  CreateEngine(&host);
  engine_->SetClientKey(u"client-key", 3);

  engine_->ShareToVessBy();   // stalls
  engine_->ShareToTarnlet();  // queued behind it
  ASSERT_TRUE(room_.PumpUntil([&] { return web.service().Requests().size() == 1; }));
  room_.Advance(CUzoHttpDownload::kTimeLimitMs);
  EXPECT_EQ(CountTexts(log, "http请求的返回信息为空"), 1u) << "given up as the clock passed the limit";
  ASSERT_TRUE(HostHears(host, "http(1,0)")) << ::testing::PrintToString(host.calls());

  engine_->ShareToVessBy();
  ASSERT_TRUE(HostHears(host, "http(2,0)")) << ::testing::PrintToString(host.calls());
  // The stalled share brought no reply, so nothing was handed on for it.
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"http(1,0)", "http(2,0)"}));
  std::vector<std::string> targets;
  for (const auto& r : web.service().Requests()) targets.push_back(r.query.at("type"));
  EXPECT_EQ(targets, (std::vector<std::string>{"vessby", "tarnlet", "vessby"}));
}

// Uninit while camera frames (capture thread) and media-engine reports
// (engine thread) arrive: once it has returned, no callback runs or is still
// running, on any thread. Every round ends a stream whose engine reports
// while Uninit stops it, with the camera capturing; the capture of a round
// goes on after its Uninit until the next Init replaces the controls.
TEST_F(EngineFaultTest, NoReportReachesTheHostAfterUninitReturns) {
  constexpr int kRounds = 12;
  StartInProcessServer();
  engine_ = GLCreateLiveEngine();
  std::vector<std::unique_ptr<Host>> hosts;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + N(round));
    hosts.push_back(std::make_unique<Host>());
    Host& host = *hosts.back();
    engine_->Init(&host);
    if (round == 0) {
      // The test-pattern camera is listed last.
      CameraDevice cameras[8];
      engine_->GetCameraList(cameras, 8);
      EnterRoomParam block = Block();
      for (const CameraDevice& c : cameras) {
        if (c.id != -1) block.stream.camera = c;
      }
      ASSERT_NE(block.stream.camera.id, -1);
      block.stream.cameraFlag = 1;
      engine_->EnterRoom(block);
      ASSERT_TRUE(HostHears(host, "enter(0,0)")) << ::testing::PrintToString(host.calls());
    }
    engine_->OpenVideoAuth();  // the stream and the camera start with it
    ASSERT_TRUE(HostHears(host, "auth(0,0)")) << ::testing::PrintToString(host.calls());
    ASSERT_TRUE(StreamUntil([&] { return host.cameraFrames() >= 2; }));

    // Counted where the engine makes its reports: a report made while Uninit
    // waits for the engine may be held back from the host by design, so the
    // host's own count would say how the threads met, not what the engine did.
    // The control lives on until the next Init.
    const GameLiveEngineControl* control = g_pLiveEngine->GetMediaEngineControlForTesting();
    ASSERT_NE(control, nullptr);
    const uint32_t reportsBefore = control->DataReportsForTesting();
    engine_->Uninit();
    host.Close();
    EXPECT_GT(control->DataReportsForTesting(), reportsBefore) << "the engine reported while Uninit stopped it";
  }
  GLReleaseLiveEngine();
  engine_ = nullptr;
  for (const auto& host : hosts) EXPECT_EQ(host->late(), 0);
}

}  // namespace
