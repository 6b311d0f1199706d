#include "mediaengine/FrameConvert.h"

#include <libyuv/convert.h>
#include <libyuv/cpu_id.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace mediaengine {

bool ConvertBgraToYuv420(const uint8_t* bgra, int stride, AVFrame* yuv) {
  // libyuv detects the processor's features on first use, in a plain
  // global; doing it once here, under the thread-safe initialisation of a
  // local static, keeps concurrent first conversions from racing on it.
  static const int kCpuFlags = libyuv::InitCpuFlags();
  (void)kCpuFlags;
  if (bgra == nullptr || yuv == nullptr || yuv->format != AV_PIX_FMT_YUV420P || yuv->data[0] == nullptr) {
    return false;
  }
  const int width = yuv->width;
  const int height = yuv->height;
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || stride / 4 < width) return false;
  // libyuv's "ARGB" is the little-endian word order: B, G, R, A in memory.
  return libyuv::ARGBToI420(bgra, stride, yuv->data[0], yuv->linesize[0], yuv->data[1], yuv->linesize[1],
                            yuv->data[2], yuv->linesize[2], width, height) == 0;
}

}  // namespace mediaengine
