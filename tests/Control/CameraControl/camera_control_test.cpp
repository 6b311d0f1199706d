// CCameraControl against a scripted capture object (the size check, the
// format lock, list copying, text cutting, the destructor's order) and
// against the real capture library's test-pattern camera.
#include "Control/CameraControl/CameraControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/patience.h"

namespace {

// A capture object that records what the control hands it.
class ScriptedCapture : public ICamCapture {
 public:
  // Keeps the registered sink; the start test checks that it is the control itself.
  int32_t SetSink(ICamCaptureSink* sink) override {
    calls.push_back("SetSink");
    this->sink = sink;
    return 0;
  }
  int32_t Start(const CameraDevice* device, const CamCaptureParams* params) override {
    calls.push_back("Start");
    started.clear();
    started.emplace_back(*device);  // copy construction keeps the bytes as they are
    // The block is kept byte for byte, so the test can compare its first 16 bytes with four int32
    // values.
    std::memcpy(&startedParams, params, sizeof *params);
    return 0;
  }
  int32_t Stop() override {
    calls.push_back("Stop");
    return 0;
  }
  int32_t Enum(CameraDevice* records, uint32_t count) override {
    calls.push_back("Enum");
    enumCount = count;
    for (uint32_t i = 0; i < count; ++i) {
      // freshRecords stays true only if every record handed in has id -1 and empty texts, that is,
      // a reset array of the control's own rather than the caller's.
      if (records[i].id != -1 || records[i].name[0] != 0 || records[i].path[0] != 0) freshRecords = false;
    }
    // At most count records of fill are written; the others stay as the control gave them.
    for (uint32_t i = 0; i < count && i < fill.size(); ++i) records[i] = fill[i];
    // The result comes after the records are filled, so a nonzero result checks that the control
    // drops records that were written anyway.
    return enumResult;
  }

  std::vector<std::string> calls;
  ICamCaptureSink* sink = nullptr;
  std::vector<CameraDevice> started;
  CamCaptureParams startedParams;
  std::vector<CameraDevice> fill;
  int32_t enumResult = 0;
  uint32_t enumCount = 0;
  bool freshRecords = true;
};

// The create export takes no arguments, so the fixture hands its object over through this global;
// a null value makes creation yield nothing.
ScriptedCapture* g_capture = nullptr;
ICamCapture* CreateScripted() { return g_capture; }
void DestroyScripted(ICamCapture* capture) {
  // Only records the call; the fixture owns the object.
  static_cast<ScriptedCapture*>(capture)->calls.push_back("Destroy");
}

struct ForwardedFrame {
  const void* data;
  int width, height, stride;
};

class RecordingOwner : public ICameraControlEvent {
 public:
  void OnCameraFrame(const void* data, int width, int height, int stride) override {
    // In the library tests this runs on the capture library's thread, so the lock is needed and
    // waiters are woken.
    std::lock_guard<std::mutex> hold(lock_);
    frames_.push_back({data, width, height, stride});
    changed_.notify_all();
  }
  std::vector<ForwardedFrame> Frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }
  // Bounded only as a guard against a hang.
  bool WaitForFrames(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    // false means fewer than n frames arrived within kPatience.
    return changed_.wait_for(hold, vornic_test::kPatience, [&] { return frames_.size() >= n; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ForwardedFrame> frames_;
};

class CameraControlTest : public ::testing::Test {
 protected:
  void SetUp() override { g_capture = &capture_; }
  void TearDown() override { g_capture = nullptr; }

  void Announce(CCameraControl& control, int32_t width, int32_t height) {
    // The tests expect 4 bytes a pixel: 320 by 240 gives stride 1280 and a frame of 307200 bytes.
    control.OnVideoFormat(&width, &height, 32);
  }

  ScriptedCapture capture_;
  RecordingOwner owner_;
};

CameraDevice Device(int32_t id, const std::u16string& name, const std::u16string& path) {
  CameraDevice d;
  d.id = id;
  std::copy(name.begin(), name.end(), d.name);
  std::copy(path.begin(), path.end(), d.path);
  return d;
}

TEST_F(CameraControlTest, OnlyFramesOfTheAnnouncedSizeReachTheOwnerUncopied) {
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  Announce(control, 320, 240);
  // One byte more than 320 × 240 × 4 = 307200, so the 307201-byte case still reads inside the
  // vector.
  std::vector<uint8_t> pixels(307201);
  struct Case {
    uint32_t size;
    bool forwarded;
  } cases[] = {{307200, true}, {307199, false}, {307201, false}, {0, false}};
  for (const Case& c : cases) {
    const size_t before = owner_.Frames().size();
    CamFrame frame;
    frame.data = pixels.data();
    frame.size = c.size;
    EXPECT_EQ(control.OnFrame(&frame), 0);
    const auto frames = owner_.Frames();
    ASSERT_EQ(frames.size(), before + (c.forwarded ? 1 : 0)) << c.size;
    if (!c.forwarded) continue;
    EXPECT_EQ(frames.back().data, pixels.data()) << "the owner gets the capture library's own buffer";
    EXPECT_EQ(frames.back().width, 320);
    EXPECT_EQ(frames.back().height, 240);
    EXPECT_EQ(frames.back().stride, 1280);
  }
  // A frame without a record or without data is dropped, whatever its size.
  CamFrame noData;
  noData.size = 307200;
  EXPECT_EQ(control.OnFrame(&noData), 0);
  EXPECT_EQ(control.OnFrame(nullptr), 0);
  // Still only the frame from the 307200 case.
  EXPECT_EQ(owner_.Frames().size(), 1u);
}

TEST_F(CameraControlTest, NewFormatTakesEffectOnTheNextFrame) {
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  std::vector<uint8_t> pixels(64 * 48 * 4);
  // small is 32 × 16 × 4 = 2048 bytes and large is 64 × 48 × 4 = 12288.
  CamFrame small{pixels.data(), 32 * 16 * 4};
  CamFrame large{pixels.data(), 64 * 48 * 4};
  Announce(control, 64, 48);
  control.OnFrame(&small);
  control.OnFrame(&large);
  Announce(control, 32, 16);
  // At 64 by 48 only large passed. After the new report only small passes, with stride 32 × 4 =
  // 128.
  control.OnFrame(&large);
  control.OnFrame(&small);
  const auto frames = owner_.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].width, 64);
  EXPECT_EQ(frames[1].width, 32);
  EXPECT_EQ(frames[1].height, 16);
  EXPECT_EQ(frames[1].stride, 128);
}

TEST_F(CameraControlTest, UnusableFormatReportsKeepTheLastSize) {
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  Announce(control, 8, 4);
  // The last two cases overflow. 70000 × 70000 × 4 = 19600000000 is past 32 bits, and 0x7FFFFFFF ×
  // 4 is past an int stride. Each report is ignored.
  const int32_t zero = 0, negative = -8, eight = 8, big = 70000, wide = 0x7FFFFFFF, one = 1;
  struct Case {
    const char* name;
    const int32_t* width;
    const int32_t* height;
  } cases[] = {
      {"no width", nullptr, &eight},   {"no height", &eight, nullptr},
      {"zero width", &zero, &eight},   {"negative height", &eight, &negative},
      {"byte count past 32 bits", &big, &big},
      {"stride past an int", &wide, &one},
  };
  for (const Case& c : cases) EXPECT_EQ(control.OnVideoFormat(c.width, c.height, 32), 0) << c.name;
  std::vector<uint8_t> pixels(8 * 4 * 4);
  CamFrame frame{pixels.data(), static_cast<uint32_t>(pixels.size())};
  // 8 × 4 × 4 = 128 bytes fits the kept size, so exactly one frame gets through.
  control.OnFrame(&frame);
  ASSERT_EQ(owner_.Frames().size(), 1u);
  EXPECT_EQ(owner_.Frames()[0].width, 8);
}

TEST_F(CameraControlTest, StartHandsACutCopyAndAZeroedParameterBlock) {
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  // A host record whose name fills its whole array without a terminator.
  CameraDevice host;
  host.id = 3;
  std::fill(std::begin(host.name), std::end(host.name), u'n');
  const std::u16string path = u"/dev/video3";
  std::copy(path.begin(), path.end(), host.path);
  control.StartCamera(&host, 320, 240, 15, 32);

  // Nothing else reaches the capture object before Start.
  EXPECT_EQ(capture_.calls, (std::vector<std::string>{"SetSink", "Start"}));
  EXPECT_EQ(capture_.sink, static_cast<ICamCaptureSink*>(&control));
  EXPECT_EQ(capture_.started.at(0).id, 3);
  // The copy is cut to 511 units with a terminator at index 511, even though the host's name has
  // none.
  EXPECT_EQ(std::u16string(capture_.started.at(0).name), std::u16string(511, u'n'));
  EXPECT_EQ(capture_.started.at(0).name[511], 0);
  EXPECT_EQ(std::u16string(capture_.started.at(0).path), path);
  const int32_t want[4] = {320, 240, 15, 32};
  // The block holds the four start arguments in the order given.
  EXPECT_EQ(std::memcmp(&capture_.startedParams, want, sizeof want), 0);
}

TEST_F(CameraControlTest, LongNameIsCutTo511UnitsPlusTerminator) {
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  // A 600-character name cannot fit the host's array either; the part in
  // the array is 512 units without a terminator, as a host may leave it.
  const std::u16string name(600, u'x');
  CameraDevice host;
  host.id = 1;
  // Only 512 of the 600 units fit in host.name; the other 88 never reach the control.
  std::copy(name.begin(), name.begin() + 512, host.name);
  control.StartCamera(&host, 64, 48, 15, 32);
  ASSERT_EQ(capture_.calls.back(), "Start");
  EXPECT_EQ(std::u16string(capture_.started.at(0).name), name.substr(0, 511));
}

TEST_F(CameraControlTest, StartWithoutDeviceIsLoggedAndIgnored) {
  vornic_test::LogCapture logs;
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  control.StartCamera(nullptr, 64, 48, 15, 32);
  // Not even SetSink is called.
  EXPECT_TRUE(capture_.calls.empty());
  EXPECT_EQ(logs.Assertions(), std::vector<std::string>{"CCameraControl::StartCamera device is NULL."});
}

TEST_F(CameraControlTest, ListCopiesUntilTheFirstEmptyRecord) {
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  capture_.fill = {Device(0, u"USB Camera", u"/dev/video0")};
  CameraDevice items[3];
  // fill has one record. items[1] and items[2] must keep these values, because copying stops at
  // the first record with id -1.
  items[1] = Device(77, u"left alone", u"");
  items[2] = Device(78, u"left alone too", u"");
  control.GetCameraList(items, 3);
  EXPECT_EQ(capture_.enumCount, 3u);
  // All 3 records are requested, but in the control's own reset array; only the filled part is
  // copied back.
  EXPECT_TRUE(capture_.freshRecords);
  EXPECT_EQ(items[0].id, 0);
  EXPECT_EQ(std::u16string(items[0].name), u"USB Camera");
  EXPECT_EQ(std::u16string(items[0].path), u"/dev/video0");
  EXPECT_EQ(items[1].id, 77);
  EXPECT_EQ(std::u16string(items[1].name), u"left alone");
  EXPECT_EQ(items[2].id, 78);
}

TEST_F(CameraControlTest, FailedListingLeavesTheArrayAsItWas) {
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  capture_.fill = {Device(0, u"USB Camera", u"/dev/video0")};
  // A nonzero result: the filled record must not reach items.
  capture_.enumResult = 5;
  CameraDevice items[2];
  items[0] = Device(40, u"kept", u"");
  control.GetCameraList(items, 2);
  EXPECT_EQ(items[0].id, 40);
  EXPECT_EQ(std::u16string(items[0].name), u"kept");
  // A default record has id -1.
  EXPECT_EQ(items[1].id, -1);
}

TEST_F(CameraControlTest, ListIsCappedAt64Records) {
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  for (int i = 0; i < 100; ++i) capture_.fill.push_back(Device(i, u"cam", u""));
  std::vector<CameraDevice> items(100);
  control.GetCameraList(items.data(), 100);
  // 100 are asked for but only 64 are enumerated, so item 63 is filled and item 64 keeps the
  // default id.
  EXPECT_EQ(capture_.enumCount, CCameraControl::kMaxListCount);
  EXPECT_EQ(items[63].id, 63);
  EXPECT_EQ(items[64].id, -1);
}

TEST_F(CameraControlTest, ListWithoutArrayIsLoggedAndIgnored) {
  vornic_test::LogCapture logs;
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  control.GetCameraList(nullptr, 4);
  EXPECT_TRUE(capture_.calls.empty());
  EXPECT_EQ(logs.Assertions(), std::vector<std::string>{"CCameraControl::GetCameraList items is NULL."});
}

TEST_F(CameraControlTest, OnlyInitialFailureIsLogged) {
  vornic_test::LogCapture logs;
  CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
  control.OnCamErrorInfo(1);
  // Codes other than CAM_ERROR_INITIAL_FAIL, and every notification, write nothing to either log.
  control.OnCamErrorInfo(-3);
  control.OnCamNotify(1, 2, 3, 4, 5);
  EXPECT_TRUE(logs.Records().empty());
  EXPECT_TRUE(logs.DebugLines().empty());
  control.OnCamErrorInfo(CAM_ERROR_INITIAL_FAIL);
  EXPECT_EQ(logs.Texts(), std::vector<std::string>{"CCameraControl::OnCamErrorInfo CAM_ERROR_INITIAL_FAIL"});
  // This one code sends the same text to the base library's log and to the debug output.
  EXPECT_EQ(logs.DebugLines(), std::vector<std::string>{"CCameraControl::OnCamErrorInfo CAM_ERROR_INITIAL_FAIL"});
}

TEST_F(CameraControlTest, DestructorStopsThenDestroys) {
  {
    CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
    control.StopCamera();
  }
  // The explicit StopCamera gives the first Stop; the destructor stops once more and then calls
  // the destroy export.
  EXPECT_EQ(capture_.calls, (std::vector<std::string>{"Stop", "Stop", "Destroy"}));

  // Without the destroy export the object is only stopped.
  capture_.calls.clear();
  { CCameraControl control(&owner_, &CreateScripted, nullptr); }
  // With no destroy pointer nothing is destroyed; the fixture owns the object anyway.
  EXPECT_EQ(capture_.calls, std::vector<std::string>{"Stop"});
}

TEST_F(CameraControlTest, WithoutCaptureObjectOnlyTheStartIsLogged) {
  vornic_test::LogCapture logs;
  g_capture = nullptr;  // the create export returns null
  // Two ways of having no capture object: a create export that returns null, and no create export
  // at all.
  for (CamCapture::PFN_CreateCamCapture create : {&CreateScripted, static_cast<CamCapture::PFN_CreateCamCapture>(nullptr)}) {
    logs.Clear();
    CCameraControl control(&owner_, create, &DestroyScripted);
    CameraDevice device = Device(0, u"cam", u"");
    CameraDevice items[2];
    control.StartCamera(&device, 64, 48, 15, 32);
    control.StopCamera();
    control.GetCameraList(items, 2);
    EXPECT_EQ(items[0].id, -1);
    // Either way only StartCamera logs. Stop and the list do nothing, and the list keeps its
    // default id.
    EXPECT_EQ(logs.Texts(), std::vector<std::string>{"CCameraControl::StartCapture 0"});
  }
  // Nothing reached the scripted object either way.
  EXPECT_TRUE(capture_.calls.empty());
}

// ---- with the real capture library -------------------------------------------

TEST(CameraControlWithLibrary, TestPatternFramesReachTheOwner) {
  RecordingOwner owner;
  CCameraControl control(&owner);  // loads libCamCapture.so from the program's folder
  CameraDevice items[CCameraControl::kMaxListCount];
  // Records after the last listed device keep id -1, so the loop stops there.
  control.GetCameraList(items, CCameraControl::kMaxListCount);
  const CameraDevice* pattern = nullptr;
  for (const CameraDevice& d : items) {
    if (d.id == -1) break;
    pattern = &d;  // the test pattern is listed last
  }
  ASSERT_NE(pattern, nullptr);
  ASSERT_EQ(std::u16string(pattern->path), u"test://pattern");

  control.StartCamera(pattern, 64, 48, 120, 32);
  // Two frames show that delivery repeats. A 64-pixel width gives stride 64 × 4 = 256.
  ASSERT_TRUE(owner.WaitForFrames(2));
  control.StopCamera();
  // Counted right after Stop; the restarted frames must appear from this index on.
  const size_t stopped = owner.Frames().size();
  for (const ForwardedFrame& f : owner.Frames()) {
    EXPECT_EQ(f.width, 64);
    EXPECT_EQ(f.height, 48);
    EXPECT_EQ(f.stride, 256);
  }
  // Stop joined the capture thread: nothing arrives afterwards, and the
  // control can start again.
  control.StartCamera(pattern, 32, 16, 120, 32);
  ASSERT_TRUE(owner.WaitForFrames(stopped + 1));
  // The first frame after the restart already has the new width, so no frame from the first start
  // came after Stop.
  EXPECT_EQ(owner.Frames()[stopped].width, 32);
}

TEST(CameraControlWithLibrary, UnknownCameraIsLoggedAsInitialFailure) {
  vornic_test::LogCapture logs;
  RecordingOwner owner;
  {
    CCameraControl control(&owner);
    // A camera the library does not list.
    CameraDevice device = Device(4242, u"nothing", u"");
    control.StartCamera(&device, 64, 48, 15, 32);
    // Destroying the control stops and joins the capture thread, so its
    // report has been made by then.
  }
  bool logged = false;
  // Other texts may be logged too, so only this one is looked for.
  for (const std::string& t : logs.Texts()) logged |= t == "CCameraControl::OnCamErrorInfo CAM_ERROR_INITIAL_FAIL";
  EXPECT_TRUE(logged);
  EXPECT_TRUE(owner.Frames().empty());
}

#if defined(VORNIC_THREAD_CHECKS) && !defined(__SANITIZE_THREAD__)
// The host's camera operations belong to the thread that made the control:
// one called from another thread stops the program, naming the operation.
// (The sink calls come from the capture library's thread, as the frame
// tests above show.)
TEST_F(CameraControlTest, AHostOperationFromAnotherThreadStopsTheProgram) {
  // The threadsafe style runs each death check in a fresh run of the test program, which is needed
  // once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CameraDevice device = Device(1, u"cam", u"/dev/video9");
  const struct {
    const char* name;
    std::function<void(CCameraControl&)> call;
  } cases[] = {
      {"StartCamera", [&](CCameraControl& c) { c.StartCamera(&device, 320, 240, 15, 32); }},
      {"StopCamera", [](CCameraControl& c) { c.StopCamera(); }},
      {"GetCameraList", [](CCameraControl& c) { c.GetCameraList(nullptr, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds the control, then calls one operation from a second thread. The death
    // message must name that operation. GetCameraList with a null array would otherwise only log,
    // so its death can come only from the thread check.
    EXPECT_DEATH(
        {
          CCameraControl control(&owner_, &CreateScripted, &DestroyScripted);
          std::thread other([&] { c.call(control); });
          other.join();
        },
        std::string("CCameraControl::") + c.name + ".* called on thread");
  }
}
#endif

}  // namespace
