/*
 * Dumps a frame as a JPEG when the settings ask for it. Settings and sizes are checked first. The
 * frame is optionally shrunk by an FFmpeg scaler that is loaded once and shared by all calls, then
 * encoded with TurboJPEG and written through a temporary file that is renamed over the target.
 * Without the scaler library, scaled dumps write nothing and unscaled ones still work.
 */
#include "Util/DebugFrame.h"

#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "Control/GameLiveEngine/FrameLayout.h"
#include "Util/PathUtil.h"
#include "win32/win32.h"

namespace vornic {
namespace debug_frame {

// A scaled buffer takes 192 × 108 × 4 = 82944 bytes.
constexpr uint32_t kScaledWidth = 192;
constexpr uint32_t kScaledHeight = 108;
constexpr int kQuality = 90;

// FFmpeg's scaler, loaded once by its soname; null entries when missing.
struct Scaler {
  using GetContext = SwsContext* (*)(int, int, int, int, int, int, int, void*, void*, const double*);
  using FreeContext = void (*)(SwsContext*);
  using Scale = int (*)(SwsContext*, const uint8_t* const[], const int[], int, int, uint8_t* const[], const int[]);
  GetContext getContext = nullptr;
  FreeContext freeContext = nullptr;
  Scale scale = nullptr;

  Scaler() {
    // The function-local static in GetScaler runs this once; a missing library or symbol leaves a
    // null entry, which makes Ready false.
    HMODULE module = LoadLibraryW(u"libswscale.so.6");
    if (module == nullptr) return;
    getContext = reinterpret_cast<GetContext>(GetProcAddress(module, "sws_getContext"));
    freeContext = reinterpret_cast<FreeContext>(GetProcAddress(module, "sws_freeContext"));
    scale = reinterpret_cast<Scale>(GetProcAddress(module, "sws_scale"));
  }
  bool Ready() const { return getContext && freeContext && scale; }
};

const Scaler& GetScaler() {
  static const Scaler scaler;
  return scaler;
}

// Resamples the frame to 192 × 108 BGRA with rows of 192 × 4 bytes.
bool Resample(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, std::vector<uint8_t>* out) {
  const Scaler& s = GetScaler();
  if (!s.Ready()) return false;
  // The pixel format is the same in and out, so the context only resizes, area-averaging source
  // pixels.
  SwsContext* context = s.getContext(static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_BGRA,
                                     kScaledWidth, kScaledHeight, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr,
                                     nullptr);
  if (context == nullptr) return false;
  out->assign(static_cast<size_t>(kScaledWidth) * kScaledHeight * 4, 0);
  const uint8_t* const src[4] = {pixels, nullptr, nullptr, nullptr};
  const int srcStride[4] = {static_cast<int>(stride), 0, 0, 0};
  uint8_t* const dst[4] = {out->data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(kScaledWidth * 4), 0, 0, 0};
  // sws_scale returns the output rows it wrote; any count other than 108 skips the dump.
  const int rows = s.scale(context, src, srcStride, 0, static_cast<int>(height), dst, dstStride);
  s.freeContext(context);
  return rows == static_cast<int>(kScaledHeight);
}

// Writes all bytes to a fresh temporary file beside the target, then
// renames it over the target.
bool WriteReplacing(const std::string& target, const unsigned char* bytes, unsigned long size) {
  std::string temp = target + ".XXXXXX";
  // mkstemp replaces the six X's with a unique suffix and opens the file exclusively, so
  // simultaneous dumps of one number use separate temporaries.
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) return false;
  // mkstemp creates the file owner-only; the picture gets 0644.
  bool ok = fchmod(fd, 0644) == 0;
  for (unsigned long done = 0; ok && done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    // A write interrupted by a signal is retried; a zero or failed write ends the loop, so it
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<unsigned long>(n);
  }
  if (close(fd) != 0) ok = false;
  // Any failure on the way, including the rename, removes the temporary file.
  if (ok && rename(temp.c_str(), target.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

}  // namespace debug_frame
}  // namespace vornic

void SaveDebugFrame(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, uint32_t number) {
  using namespace vornic::debug_frame;
  const CUzoStringW settings = GetSettingsFilePath();
  if (GetPrivateProfileIntW(u"Debug", u"SaveImg", 0, settings) != 1) return;
  const bool scale = GetPrivateProfileIntW(u"Debug", u"Scale", 0, settings) == 1;
  if (pixels == nullptr || !vornic::frame::FrameSizeValid(width, height, stride)) return;
  const CUzoStringW folder = GetLibraryDir() + u"/Image";
  if (!IsDirectory(folder)) return;

  std::vector<uint8_t> resampled;
  if (scale) {
    if (!Resample(pixels, width, height, stride, &resampled)) return;
    pixels = resampled.data();
    width = kScaledWidth;
    height = kScaledHeight;
    // Resampled rows are packed: 192 × 4 = 768 bytes.
    stride = kScaledWidth * 4;
  }
  tjhandle encoder = tjInitCompress();
  if (encoder == nullptr) return;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // The stride is passed as the pitch, so padding at the end of a row is skipped; the output uses
  // 4:2:0 chroma at quality 90.
  if (tjCompress2(encoder, pixels, static_cast<int>(width), static_cast<int>(stride), static_cast<int>(height),
                  TJPF_BGRA, &jpeg, &size, TJSAMP_420, kQuality, 0) == 0) {
    const std::string target = win32::ToUtf8(folder) + "/Img" + std::to_string(number) + ".jpg";
    WriteReplacing(target, jpeg, size);
  }
  // The encoder allocates the JPEG buffer itself, and it is freed here whether or not compression
  // succeeded.
  tjFree(jpeg);
  tjDestroy(encoder);
}
