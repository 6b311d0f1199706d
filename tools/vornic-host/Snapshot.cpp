#include "Snapshot.h"

#include <turbojpeg.h>

#include <cstdio>

namespace vornic_host {

bool SaveJpeg(const std::string& path, const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t stride,
              std::string* error) {
  tjhandle encoder = tjInitCompress();
  if (encoder == nullptr) {
    *error = "the JPEG encoder cannot start";
    return false;
  }
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(encoder, bgra, static_cast<int>(width), static_cast<int>(stride),
                                 static_cast<int>(height), TJPF_BGRA, &jpeg, &size, TJSAMP_420, 85, 0);
  if (failed != 0) {
    *error = tjGetErrorStr2(encoder);
    tjDestroy(encoder);
    return false;
  }
  bool written = false;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    written = std::fwrite(jpeg, 1, size, f) == size;
    written = std::fclose(f) == 0 && written;
  }
  if (!written) *error = "cannot write " + path;
  tjFree(jpeg);
  tjDestroy(encoder);
  return written;
}

}  // namespace vornic_host
