/*
 * Finds and drives Video4Linux2 capture nodes. Listing keeps only canonically named video<N>
 * character devices that report video capture with streaming and offer YUYV or MJPEG, then sorts
 * them by number; FillDeviceRecords turns that list, plus the test-pattern camera, into
 * CameraDevice records. ChooseSize picks the offered size nearest a request. A V4l2Session is used
 * in order Open, then Next repeatedly, then Close (also run by the destructor). Open negotiates
 * format and rate, maps and queues the buffers and starts streaming; Next waits on the device and
 * a stop descriptor, dequeues one buffer, converts it into frame_ and queues it again.
 */
#include "camcapture/Devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CamCapture/ICamCapture.h"
#include "win32/win32.h"

namespace camcapture {

namespace {

// Buffers requested from the driver; it may grant a different number, and Setup uses what it
// grants.
constexpr uint32_t kBufferCount = 4;

// ioctl, repeated while a signal interrupts it.
int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  // A signal arriving during the ioctl makes it fail with EINTR without doing its work, so it is
  // simply issued again.
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// "video<N>" with N a plain decimal number in 0..kMaxDeviceNumber, else -1.
int DeviceNumber(const char* name) {
  if (std::strncmp(name, "video", 5) != 0) return -1;
  const char* digits = name + 5;
  const size_t n = std::strlen(digits);
  // Rejects an empty number, more than three digits and leading zeros, so each device has one
  // spelling: "video12" gives 12, while "video012", "video" and "video256" give -1.
  if (n == 0 || n > 3 || (n > 1 && digits[0] == '0')) return -1;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return -1;
    value = value * 10 + (digits[i] - '0');
  }
  return value <= kMaxDeviceNumber ? value : -1;
}

bool IsUsableFormat(uint32_t f) { return f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_MJPEG; }

// Opens a character device for capture, without blocking and without
// becoming its controlling user.
int OpenDevice(const std::string& path) {
  // O_NONBLOCK makes VIDIOC_DQBUF return EAGAIN instead of blocking; Next waits in poll instead.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  // Checked on the opened descriptor rather than the path, so the check applies to the file
  // actually opened.
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The capabilities of the opened node (not of the whole device), when it
// captures video by streaming.
bool QueryCapture(int fd, v4l2_capability* cap) {
  std::memset(cap, 0, sizeof *cap);
  if (Xioctl(fd, VIDIOC_QUERYCAP, cap) != 0) return false;
  // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone.
  const uint32_t caps = (cap->capabilities & V4L2_CAP_DEVICE_CAPS) ? cap->device_caps : cap->capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

std::vector<uint32_t> UsableFormats(int fd) {
  std::vector<uint32_t> out;
  // Enumeration ends at the first index the driver refuses and is capped at 64 entries.
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
    if (IsUsableFormat(desc.pixelformat)) out.push_back(desc.pixelformat);
  }
  return out;
}

std::vector<SizeOption> SizeOptions(int fd) {
  std::vector<SizeOption> out;
  for (uint32_t format : UsableFormats(fd)) {
    // At most 256 discrete sizes are collected per pixel format.
    for (uint32_t i = 0; i < 256; ++i) {
      v4l2_frmsizeenum size{};
      size.index = i;
      size.pixel_format = format;
      if (Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      SizeOption o;
      o.pixelFormat = format;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        o.minWidth = o.maxWidth = size.discrete.width;
        o.minHeight = o.maxHeight = size.discrete.height;
        out.push_back(o);
        continue;
      }
      o.minWidth = size.stepwise.min_width;
      o.maxWidth = size.stepwise.max_width;
      // A step of 0 is raised to 1 so that Fit never divides by zero.
      o.stepWidth = std::max<uint32_t>(1, size.stepwise.step_width);
      o.minHeight = size.stepwise.min_height;
      o.maxHeight = size.stepwise.max_height;
      o.stepHeight = std::max<uint32_t>(1, size.stepwise.step_height);
      out.push_back(o);
      break;  // stepwise and continuous ranges come alone
    }
  }
  return out;
}

// value clamped to [lo, hi] and rounded to the nearest lo + k x step.
uint32_t Fit(int64_t value, uint32_t lo, uint32_t hi, uint32_t step) {
  // An inverted range yields 0, which ChooseSize treats as unusable.
  if (hi < lo) return 0;
  const int64_t v = std::clamp<int64_t>(value, lo, hi);
  // Rounds to the nearest step. For example, value 650, lo 160, hi 1280, step 16 gives v 650, k
  // (490 + 8) / 16 = 31 and fitted 656.
  const int64_t k = (v - lo + step / 2) / step;
  const int64_t fitted = lo + k * static_cast<int64_t>(step);
  // When rounding up passes hi, the value steps back once. For example, lo 0, hi 14, step 8, value
  // 14 gives 16, which becomes 8.
  return static_cast<uint32_t>(fitted > hi ? fitted - step : fitted);
}

void CopyUtf8(const std::string& from, char16_t (&to)[512]) {
  const std::u16string wide = win32::FromUtf8(from.c_str(), from.size());
  // At most 511 units are copied, and the rest of the array is zero-filled, so the text is
  // terminated.
  const size_t n = std::min<size_t>(wide.size(), 511);
  std::copy(wide.begin(), wide.begin() + n, to);
  std::fill(to + n, to + 512, u'\0');
}

void CopyText(const char16_t* from, char16_t (&to)[512]) {
  size_t n = 0;
  // Stops at the source's terminator or after 511 units, whichever comes first.
  for (; n < 511 && from[n] != 0; ++n) to[n] = from[n];
  std::fill(to + n, to + 512, u'\0');
}

}  // namespace

std::vector<DeviceInfo> ListDevices(const std::string& folder) {
  std::vector<DeviceInfo> out;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return out;
  // readdir gives no particular order, hence the sort at the end.
  while (dirent* entry = readdir(dir)) {
    const int number = DeviceNumber(entry->d_name);
    if (number < 0) continue;
    DeviceInfo info;
    info.number = number;
    // Because DeviceNumber accepts only the canonical name, this path equals the one RunDevice
    // builds from the number.
    info.path = folder + "/" + entry->d_name;
    const int fd = OpenDevice(info.path);
    // Nodes that cannot be opened, for example for lack of permission, are left out without error.
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (QueryCapture(fd, &cap) && !UsableFormats(fd).empty()) {
      const char* card = reinterpret_cast<const char*>(cap.card);
      // The driver's card field is fixed-size and may have no terminator, so strnlen bounds the
      // copy.
      info.card.assign(card, strnlen(card, sizeof cap.card));
      out.push_back(std::move(info));
    }
    close(fd);
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const DeviceInfo& a, const DeviceInfo& b) { return a.number < b.number; });
  return out;
}

uint32_t FillDeviceRecords(const std::vector<DeviceInfo>& devices, CameraDevice* records, uint32_t count) {
  if (records == nullptr) return 0;
  uint32_t filled = 0;
  for (const DeviceInfo& d : devices) {
    // The check comes before each write, so count 0 writes nothing.
    if (filled == count) return filled;
    CameraDevice& r = records[filled++];
    r.id = d.number;
    CopyUtf8(d.card, r.name);
    CopyUtf8(d.path, r.path);
  }
  // The test-pattern camera goes last and is left out when the devices fill every slot.
  if (filled == count) return filled;
  CameraDevice& r = records[filled++];
  r.id = CamCapture::kTestPatternId;
  CopyText(CamCapture::kTestPatternName, r.name);
  CopyText(CamCapture::kTestPatternPath, r.path);
  return filled;
}

bool ChooseSize(const std::vector<SizeOption>& options, int width, int height, SizeChoice* choice) {
  bool found = false;
  int64_t best = 0;
  for (const SizeOption& o : options) {
    if (!IsUsableFormat(o.pixelFormat)) continue;
    const uint32_t w = Fit(width, o.minWidth, o.maxWidth, std::max<uint32_t>(1, o.stepWidth));
    const uint32_t h = Fit(height, o.minHeight, o.maxHeight, std::max<uint32_t>(1, o.stepHeight));
    if (w == 0 || h == 0 || w > static_cast<uint32_t>(kMaxSide) || h > static_cast<uint32_t>(kMaxSide)) continue;
    // For example, a request of 1280x720 gives 640 + 240 = 880 for 640x480 and 640 + 360 = 1000
    // for 1920x1080, so 640x480 wins.
    const int64_t distance = std::llabs(static_cast<int64_t>(w) - width) + std::llabs(static_cast<int64_t>(h) - height);
    bool better = !found || distance < best;
    if (found && distance == best) {
      const bool yuyv = o.pixelFormat == V4L2_PIX_FMT_YUYV;
      const bool bestYuyv = choice->pixelFormat == V4L2_PIX_FMT_YUYV;
      if (yuyv != bestYuyv) {
        better = yuyv;
      } else {
        // With equal format and equal area the earlier option stays.
        better = static_cast<uint64_t>(w) * h > static_cast<uint64_t>(choice->width) * choice->height;
      }
    }
    if (better) {
      found = true;
      best = distance;
      *choice = SizeChoice{o.pixelFormat, w, h};
    }
  }
  return found;
}

// ---- session ---------------------------------------------------------------

V4l2Session::~V4l2Session() { Close(); }

bool V4l2Session::Open(const std::string& path, int width, int height, int fps) {
  // Releases any earlier session first, so a second Open does not leak the previous descriptor or
  // mappings.
  Close();
  fd_ = OpenDevice(path);
  if (fd_ < 0) return false;
  // Setup can fail after mapping some buffers; Close releases whatever it got.
  if (!Setup(width, height, fps)) {
    Close();
    return false;
  }
  return true;
}

bool V4l2Session::Setup(int width, int height, int fps) {
  v4l2_capability cap{};
  if (!QueryCapture(fd_, &cap)) return false;

  SizeChoice choice;
  if (!ChooseSize(SizeOptions(fd_), width, height, &choice)) return false;
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = choice.width;
  format.fmt.pix.height = choice.height;
  format.fmt.pix.pixelformat = choice.pixelFormat;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  if (Xioctl(fd_, VIDIOC_S_FMT, &format) != 0) return false;
  // The driver may have adjusted what we asked for: use what it says.
  pixelFormat_ = format.fmt.pix.pixelformat;
  // The driver may answer with a format other than the one asked for, so the answer is checked
  // again.
  if (!IsUsableFormat(pixelFormat_)) return false;
  if (format.fmt.pix.width > static_cast<uint32_t>(kMaxSide) || format.fmt.pix.height > static_cast<uint32_t>(kMaxSide)) {
    return false;
  }
  if (!frame_.Resize(static_cast<int>(format.fmt.pix.width), static_cast<int>(format.fmt.pix.height))) return false;
  // A driver may report 0 here, for example for MJPEG, which is compressed. For YUYV the value is
  // raised to the tightest row: width 641 gives 321 x 4 = 1284.
  stride_ = format.fmt.pix.bytesperline;
  if (pixelFormat_ == V4L2_PIX_FMT_YUYV && stride_ < YuyvConverter::MinStride(frame_.width())) {
    stride_ = YuyvConverter::MinStride(frame_.width());
  }

  // The nearest rate the device offers: the driver rounds what we ask for.
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The rate is set only when the driver reports that it supports a time per frame.
  if (fps > 0 && Xioctl(fd_, VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps);
    Xioctl(fd_, VIDIOC_S_PARM, &parm);  // a refusal keeps the device's own rate
  }

  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (Xioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) return false;
  // At most 32 buffers are mapped and queued; any further ones the driver grants are left alone.
  const uint32_t count = std::min<uint32_t>(request.count, 32);
  for (uint32_t i = 0; i < count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (Xioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return false;
    void* start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (start == MAP_FAILED) return false;
    // Recorded before the queueing step, so a failure there still gets the buffer unmapped by
    // Close.
    buffers_.push_back(Buffer{start, buffer.length});
    if (Xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return false;
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Xioctl(fd_, VIDIOC_STREAMON, &type) != 0) return false;
  streaming_ = true;
  return true;
}

void V4l2Session::Close() {
  // STREAMOFF is sent only when streaming was started.
  if (fd_ >= 0 && streaming_) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Xioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  streaming_ = false;
  // The mappings go before the zero-count VIDIOC_REQBUFS, since a driver may refuse to free
  // buffers that are still mapped.
  for (const Buffer& b : buffers_) munmap(b.start, b.length);
  buffers_.clear();
  if (fd_ >= 0) {
    // Gives the driver's buffers back before the descriptor goes.
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    Xioctl(fd_, VIDIOC_REQBUFS, &request);
    close(fd_);
  }
  fd_ = -1;
}

V4l2Session::Result V4l2Session::Next(int stopFd) {
  if (fd_ < 0) return Result::kLost;
  // The stop descriptor is checked first, so a stop wins when both are ready.
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd_, POLLIN, 0}};
  int r;
  do {
    // A timeout of -1 waits with no time limit.
    r = poll(fds, 2, -1);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Result::kLost;
  if (fds[0].revents != 0) return Result::kStopped;
  if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return Result::kLost;
  // A wake-up without readable data, for example from other poll events, only sends the caller
  // round to poll again.
  if (!(fds[1].revents & POLLIN)) return Result::kSkipped;

  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  // EAGAIN means no buffer was ready yet on the non-blocking descriptor.
  if (Xioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) return errno == EAGAIN ? Result::kSkipped : Result::kLost;
  // The buffer index comes from the driver and is checked before it is used to reach a mapping.
  if (buffer.index >= buffers_.size()) return Result::kLost;

  const Buffer& b = buffers_[buffer.index];
  // bytesused is limited to the mapping's length so the converters never read past it.
  const size_t used = std::min<size_t>(buffer.bytesused, b.length);
  const auto* bytes = static_cast<const uint8_t*>(b.start);
  bool ok = false;
  if (!(buffer.flags & V4L2_BUF_FLAG_ERROR) && used > 0) {
    ok = pixelFormat_ == V4L2_PIX_FMT_YUYV ? yuyv_.Convert(bytes, used, stride_, &frame_)
                                           : mjpeg_.Decode(bytes, used, &frame_);
  }
  // The buffer is queued again whether or not conversion worked, so the driver keeps all its
  // buffers. Because the picture was copied into frame_, the buffer can go back before the frame
  // is reported.
  if (Xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return Result::kLost;
  return ok ? Result::kFrame : Result::kSkipped;
}

}  // namespace camcapture
