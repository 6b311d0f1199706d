// The camera-capture library as its user sees it: the exports of the real
// libCamCapture.so, the test-pattern camera running on its capture thread,
// device listing, and the choice of format for real devices.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CamCapture/ICamCapture.h"
#include "camcapture/CaptureObject.h"
#include "camcapture/Devices.h"
#include "support/patience.h"
#include "support/program_folder.h"
#include "support/temp_dir.h"
#include "support/vtable_slots.h"
#include "win32/win32.h"

namespace {

using vornic_test::Slot;
using vornic_test::SlotOf;

// Records what the capture thread reports. Waits are bounded only as a
// guard against a hang, never as a measure of speed.
class RecordingSink : public ICamCaptureSink {
 public:
  // One record per OnFrame call: the byte count of the delivered frame and a rolling checksum of
  // its bytes, so tests can compare sizes and tell frames apart without keeping the pixels.
  struct Frame {
    uint32_t size;
    uint32_t checksum;
  };

  // Logs the format as "format WxH bpp" text so a test can compare the whole event sequence as
  // strings; for example a 64 x 48 start at 32 bits gives "format 64x48 32".
  int32_t OnVideoFormat(const int32_t* width, const int32_t* height, int32_t bitsPerPixel) override {
    std::lock_guard<std::mutex> hold(lock_);
    NoteCall();
    events_.push_back("format " + std::to_string(*width) + "x" + std::to_string(*height) + " " +
                      std::to_string(bitsPerPixel));
    changed_.notify_all();
    return 0;
  }
  // The checksum is computed before taking the lock, so the capture thread holds the lock only to
  // append. Each byte folds in as sum * 31 + byte, wrapping modulo 2^32; bytes {1, 2} give 0*31+1
  // = 1, then 1*31+2 = 33.
  int32_t OnFrame(const CamFrame* frame) override {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < frame->size; ++i) sum = sum * 31 + frame->data[i];
    std::lock_guard<std::mutex> hold(lock_);
    NoteCall();
    events_.push_back("frame");
    frames_.push_back({frame->size, sum});
    changed_.notify_all();
    return 0;
  }
  // Logs "error <code>"; the failed-start test expects exactly one "error 0" and nothing else.
  int32_t OnCamErrorInfo(int32_t code) override {
    std::lock_guard<std::mutex> hold(lock_);
    NoteCall();
    events_.push_back("error " + std::to_string(code));
    changed_.notify_all();
    return 0;
  }
  int32_t OnCamNotify(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    NoteCall();
    events_.push_back("notify");
    return 0;
  }

  // Waits until at least n frames are recorded. Returns false only when kPatience runs out first.
  // The predicate is checked under the lock before any wait, so frames that arrived earlier
  // already count.
  bool WaitForFrames(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, vornic_test::kPatience, [&] { return frames_.size() >= n; });
  }
  bool WaitForEvents(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, vornic_test::kPatience, [&] { return events_.size() >= n; });
  }
  // From now on any call is a fault.
  void Close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  bool CalledAfterClose() {
    std::lock_guard<std::mutex> hold(lock_);
    return calledAfterClose_;
  }
  // Returns a copy taken under the lock, so the test can inspect it while the capture thread may
  // still append.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }

 private:
  void NoteCall() {
    if (closed_) calledAfterClose_ = true;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<Frame> frames_;
  bool closed_ = false;
  bool calledAfterClose_ = false;
};

// The real library, loaded from the program's folder as the camera control
// loads it.
class CamCaptureLibrary : public ::testing::Test {
 protected:
  // The exports are looked up by name exactly as a host would. Any ASSERT failing here ends SetUp
  // early and leaves the later members null, which TearDown has to tolerate.
  void SetUp() override {
    const std::string path = vornic_test::ProgramFolder() + "/CamCapture.dll";
    module_ = LoadLibraryW(win32::FromUtf8(path.c_str()).c_str());
    ASSERT_NE(module_, nullptr);
    create_ = reinterpret_cast<CamCapture::PFN_CreateCamCapture>(
        GetProcAddress(module_, CamCapture::kExportCreateCamCapture));
    destroy_ = reinterpret_cast<CamCapture::PFN_DestroyCamCapture>(
        GetProcAddress(module_, CamCapture::kExportDestroyCamCapture));
    ASSERT_NE(create_, nullptr);
    ASSERT_NE(destroy_, nullptr);
    capture_ = create_();
    ASSERT_NE(capture_, nullptr);
  }
  // The object is destroyed before the module is freed, because destroy_ and the object's code
  // live inside that module.
  void TearDown() override {
    if (capture_ != nullptr) destroy_(capture_);
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // Only the id is set; the test-pattern camera is chosen by id alone.
  CameraDevice TestPattern() {
    CameraDevice d;
    d.id = CamCapture::kTestPatternId;
    return d;
  }

  HMODULE module_ = nullptr;
  CamCapture::PFN_CreateCamCapture create_ = nullptr;
  CamCapture::PFN_DestroyCamCapture destroy_ = nullptr;
  ICamCapture* capture_ = nullptr;
};

// The list ends at the first record whose id is -1, or at the count; the test pattern is always
// the last real entry.
TEST_F(CamCaptureLibrary, ListEndsWithTheTestPattern) {
  CameraDevice records[8];
  ASSERT_EQ(capture_->Enum(records, 8), 0);
  size_t n = 0;
  while (n < 8 && records[n].id != -1) ++n;
  ASSERT_GE(n, 1u);
  const CameraDevice& last = records[n - 1];
  EXPECT_EQ(last.id, CamCapture::kTestPatternId);
  EXPECT_EQ(std::u16string(last.name), u"Test pattern");
  EXPECT_EQ(std::u16string(last.path), u"test://pattern");
  // Records past the list keep what they held.
  for (size_t i = n; i < 8; ++i) EXPECT_EQ(records[i].id, -1);
  // A null records array is refused with a non-zero result instead of being written to.
  EXPECT_NE(capture_->Enum(nullptr, 8), 0);
}

// Expected frame size: 64 * 48 pixels * 4 bytes = 12288 bytes per frame at 32 bits per pixel.
TEST_F(CamCaptureLibrary, TestPatternDeliversFramesOfTheRequestedSizeAndStopsCleanly) {
  RecordingSink sink;
  capture_->SetSink(&sink);
  CameraDevice device = TestPattern();
  CamCaptureParams params;
  params.width = 64;
  params.height = 48;
  params.fps = 120;
  params.bitsPerPixel = 32;
  ASSERT_EQ(capture_->Start(&device, &params), 0);
  // The blocks are copied during Start: changing them afterwards is harmless.
  device.id = -1;
  params.width = 1;
  ASSERT_TRUE(sink.WaitForFrames(3));
  ASSERT_EQ(capture_->Stop(), 0);
  sink.Close();

  const std::vector<std::string> events = sink.Events();
  // Four events means the format plus at least the three frames waited for, so frames[1] below
  // exists.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "format 64x48 32");
  for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i], "frame") << i;
  const auto frames = sink.Frames();
  for (const auto& f : frames) EXPECT_EQ(f.size, 64u * 48u * 4u);
  EXPECT_NE(frames[0].checksum, frames[1].checksum) << "the picture does not change";

  // Stop joined the capture thread: nothing more arrives, also not after a
  // second Stop.
  EXPECT_EQ(capture_->Stop(), 0);
  EXPECT_FALSE(sink.CalledAfterClose());
}

// Start is called a second time without a Stop in between, and a new sink is installed in between
// as well.
TEST_F(CamCaptureLibrary, StartAgainRestartsWithTheNewSize) {
  RecordingSink first, second;
  CameraDevice device = TestPattern();
  CamCaptureParams params;
  params.width = 64;
  params.height = 48;
  params.fps = 120;
  capture_->SetSink(&first);
  ASSERT_EQ(capture_->Start(&device, &params), 0);
  ASSERT_TRUE(first.WaitForFrames(1));
  // SetSink returns only once the old sink is out of use.
  capture_->SetSink(&second);
  // From here, any call that reaches the first sink marks it, which would show that SetSink
  // returned while the old sink was still in use.
  first.Close();
  params.width = 32;
  params.height = 16;
  ASSERT_EQ(capture_->Start(&device, &params), 0);
  ASSERT_TRUE(second.WaitForFrames(1));
  capture_->Stop();
  EXPECT_FALSE(first.CalledAfterClose());
  const std::vector<std::string> events = second.Events();
  // The second sink may have seen frames of the first start before the
  // restart; after the restart's format only its size arrives.
  auto at = std::find(events.begin(), events.end(), "format 32x16 32");
  ASSERT_NE(at, events.end());
  const auto frames = second.Frames();
  EXPECT_EQ(frames.back().size, 32u * 16u * 4u);
}

// A sink that stops the capture from inside its first frame call.
class StoppingSink : public RecordingSink {
 public:
  // Holds the capture object so that OnFrame can call Stop on the capture thread.
  explicit StoppingSink(ICamCapture* capture) : capture_(capture) {}
  int32_t OnFrame(const CamFrame* frame) override {
    RecordingSink::OnFrame(frame);
    // Stop runs here on the capture thread itself. Its result is kept atomically because the test
    // thread reads it.
    stopResult_ = capture_->Stop();
    return 0;
  }
  int32_t stopResult() const { return stopResult_; }

 private:
  ICamCapture* capture_;
  // -100 marks "Stop was never called from the sink".
  std::atomic<int32_t> stopResult_{-100};
};

TEST_F(CamCaptureLibrary, StopFromInsideASinkCallEndsTheCaptureWithoutDeadlock) {
  StoppingSink sink(capture_);
  capture_->SetSink(&sink);
  CameraDevice device = TestPattern();
  CamCaptureParams params;
  params.width = 16;
  params.height = 8;
  params.fps = 120;
  ASSERT_EQ(capture_->Start(&device, &params), 0);
  ASSERT_TRUE(sink.WaitForFrames(1));
  // Joins the thread that ended after its first frame.
  EXPECT_EQ(capture_->Stop(), 0);
  EXPECT_NE(sink.stopResult(), 0) << "a sink call cannot join its own thread";
  // Exactly one frame shows that the thread ended right after the Stop request made inside the
  // first frame call.
  EXPECT_EQ(sink.Frames().size(), 1u);
}

// Each case gets a fresh sink on the same capture object. The result of Start is ignored; the
// failure has to show up through the sink as a single "error 0" event and no format or frames.
TEST_F(CamCaptureLibrary, UnusableStartsReportInitialFailureAndNoFrames) {
  struct Case {
    const char* name;
    int32_t id;
    int32_t width, height;
    bool nullDevice;
  } cases[] = {
      {"unknown id", 4242, 64, 48, false},
      {"negative id", -7, 64, 48, false},
      {"absent video device", 255, 64, 48, false},
      {"no device record", 0, 64, 48, true},
      {"zero width", CamCapture::kTestPatternId, 0, 48, false},
      {"negative height", CamCapture::kTestPatternId, 64, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    capture_->SetSink(&sink);
    CameraDevice device;
    device.id = c.id;
    CamCaptureParams params;
    params.width = c.width;
    params.height = c.height;
    params.fps = 30;
    capture_->Start(c.nullDevice ? nullptr : &device, &params);
    // Waits for the error report, then Stop clears the failed start before the next case begins.
    ASSERT_TRUE(sink.WaitForEvents(1));
    capture_->Stop();
    EXPECT_EQ(sink.Events(), std::vector<std::string>{"error 0"});
  }
}

// Host and library call through these interfaces by table position only. This checks that the
// declared order of each interface's operations stays as listed.
TEST(CamCaptureInterface, OperationsKeepTheirSlots) {
  const Slot capture[] = {{"SetSink", SlotOf(&ICamCapture::SetSink)},
                          {"Start", SlotOf(&ICamCapture::Start)},
                          {"Stop", SlotOf(&ICamCapture::Stop)},
                          {"Enum", SlotOf(&ICamCapture::Enum)}};
  const Slot sink[] = {{"OnVideoFormat", SlotOf(&ICamCaptureSink::OnVideoFormat)},
                       {"OnFrame", SlotOf(&ICamCaptureSink::OnFrame)},
                       {"OnCamErrorInfo", SlotOf(&ICamCaptureSink::OnCamErrorInfo)},
                       {"OnCamNotify", SlotOf(&ICamCaptureSink::OnCamNotify)}};
  vornic_test::ExpectSlotsInOrder(capture, std::size(capture));
  vornic_test::ExpectSlotsInOrder(sink, std::size(sink));
}

// ---- device listing ----------------------------------------------------------

TEST(DeviceList, WithoutVideoDevicesOnlyTheTestPatternIsListed) {
  // A temporary folder stands in for the device directory handed to ListDevices and CaptureObject.
  vornic_test::TempDir folder;
  // Names that look like devices but are not character devices, or are not
  // video<N> at all, are passed over.
  std::ofstream(folder.path() + "/video0") << "not a device";
  mkdir((folder.path() + "/video1").c_str(), 0700);
  // /dev/null is a character device, so this entry is passed over for its name or kind, not for
  // being a plain file.
  ASSERT_EQ(symlink("/dev/null", (folder.path() + "/video2").c_str()), 0);  // a character device, not video
  std::ofstream(folder.path() + "/videoX") << "";
  EXPECT_TRUE(camcapture::ListDevices(folder.path()).empty());

  camcapture::CaptureObject capture(folder.path());
  CameraDevice records[3];
  records[2].id = 99;  // past the list: left alone
  // With count 2 the test pattern fills records[0] and the -1 end mark fills records[1];
  // records[2] lies beyond the count.
  ASSERT_EQ(capture.Enum(records, 2), 0);
  EXPECT_EQ(records[0].id, CamCapture::kTestPatternId);
  EXPECT_EQ(std::u16string(records[0].name), u"Test pattern");
  EXPECT_EQ(records[1].id, -1);
  EXPECT_EQ(records[2].id, 99);
}

TEST(DeviceList, RecordsHoldDevicesThenTheTestPatternWithinTheCount) {
  std::vector<camcapture::DeviceInfo> devices = {{0, "USB Camera", "/dev/video0"},
                                                 {4, std::string(700, 'c'), "/dev/video4"}};
  CameraDevice records[4];
  // The result counts the filled records without the -1 end mark: 2 devices plus the test pattern
  // give 3, and records[3] holds the end mark.
  EXPECT_EQ(camcapture::FillDeviceRecords(devices, records, 4), 3u);
  EXPECT_EQ(records[0].id, 0);
  EXPECT_EQ(std::u16string(records[0].name), u"USB Camera");
  EXPECT_EQ(std::u16string(records[0].path), u"/dev/video0");
  EXPECT_EQ(records[1].id, 4);
  // A 700-character name is cut to 511 characters plus a terminator.
  EXPECT_EQ(std::u16string(records[1].name).size(), 511u);  // cut, terminated
  EXPECT_EQ(records[2].id, CamCapture::kTestPatternId);
  EXPECT_EQ(records[3].id, -1);

  CameraDevice two[2];
  // When the devices alone fill the count, there is no test pattern and no end mark; a count of 0
  // writes nothing and returns 0.
  EXPECT_EQ(camcapture::FillDeviceRecords(devices, two, 2), 2u);
  EXPECT_EQ(two[1].id, 4);  // no room left for the test pattern
  EXPECT_EQ(camcapture::FillDeviceRecords(devices, two, 0), 0u);
}

TEST(ChooseSize, PicksTheNearestOfferedSize) {
  using camcapture::SizeOption;
  // A discrete size is an option whose minimum and maximum are equal.
  auto discrete = [](uint32_t format, uint32_t w, uint32_t h) {
    SizeOption o;
    o.pixelFormat = format;
    o.minWidth = o.maxWidth = w;
    o.minHeight = o.maxHeight = h;
    return o;
  };
  SizeOption stepwise;
  stepwise.pixelFormat = V4L2_PIX_FMT_YUYV;
  stepwise.minWidth = 48;
  stepwise.maxWidth = 640;
  stepwise.stepWidth = 16;
  stepwise.minHeight = 32;
  stepwise.maxHeight = 480;
  stepwise.stepHeight = 8;
  const uint32_t yuyv = V4L2_PIX_FMT_YUYV, mjpeg = V4L2_PIX_FMT_MJPEG, other = V4L2_PIX_FMT_H264;
  struct Case {
    const char* name;
    std::vector<SizeOption> options;
    int width, height;
    bool found;
    uint32_t format, w, h;
  } cases[] = {
      {"exact size", {discrete(yuyv, 640, 480), discrete(yuyv, 320, 240)}, 320, 240, true, yuyv, 320, 240},
      {"nearest smaller", {discrete(yuyv, 640, 480), discrete(yuyv, 160, 120)}, 320, 240, true, yuyv, 160, 120},
      {"YUYV wins a tie", {discrete(mjpeg, 320, 240), discrete(yuyv, 320, 240)}, 320, 240, true, yuyv, 320, 240},
      {"MJPEG when nearer", {discrete(yuyv, 640, 480), discrete(mjpeg, 320, 240)}, 320, 240, true, mjpeg, 320, 240},
      {"larger wins a tie", {discrete(yuyv, 300, 240), discrete(yuyv, 340, 240)}, 320, 240, true, yuyv, 340, 240},
      {"other formats ignored", {discrete(other, 320, 240), discrete(mjpeg, 1280, 720)}, 320, 240, true, mjpeg, 1280, 720},
      {"stepwise, rounded to the step", {stepwise}, 330, 243, true, yuyv, 336, 240},
      {"stepwise, clamped", {stepwise}, 5000, 1, true, yuyv, 640, 32},
      {"nothing usable", {discrete(other, 320, 240)}, 320, 240, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    camcapture::SizeChoice choice;
    // When nothing is usable ChooseSize returns false, and the choice is not checked.
    ASSERT_EQ(camcapture::ChooseSize(c.options, c.width, c.height, &choice), c.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(choice.pixelFormat, c.format) << c.name;
    EXPECT_EQ(choice.width, c.w) << c.name;
    EXPECT_EQ(choice.height, c.h) << c.name;
  }
}

}  // namespace
