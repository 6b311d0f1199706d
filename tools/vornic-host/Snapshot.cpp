/*
 * Encodes a BGRA picture with libjpeg-turbo, using 4:2:0 chroma subsampling at quality 85, and
 * writes the bytes into the caller's descriptor. Each way out closes fd: either directly, or
 * through fclose on the stream that wraps it.
 */
#include "Snapshot.h"

#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>

namespace vornic_host {

bool SaveJpeg(int fd, const std::string& path, const uint8_t* bgra, uint32_t width, uint32_t height,
              uint32_t stride, std::string* error) {
  tjhandle encoder = tjInitCompress();
  if (encoder == nullptr) {
    close(fd);
    *error = "the JPEG encoder cannot start";
    return false;
  }
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(encoder, bgra, static_cast<int>(width), static_cast<int>(stride),
                                 static_cast<int>(height), TJPF_BGRA, &jpeg, &size, TJSAMP_420, 85, 0);
  if (failed != 0) {
    close(fd);
    *error = tjGetErrorStr2(encoder);
    tjDestroy(encoder);
    return false;
  }
  bool written = false;
  // fdopen hands fd to the stream, so fclose closes it; only when no stream can be made is fd
  // closed by hand.
  if (FILE* f = fdopen(fd, "wb")) {
    written = std::fwrite(jpeg, 1, size, f) == size;
    written = std::fclose(f) == 0 && written;
  } else {
    close(fd);
  }
  if (!written) *error = "cannot write " + path;
  tjFree(jpeg);
  tjDestroy(encoder);
  return written;
}

}  // namespace vornic_host
