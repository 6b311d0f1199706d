// Saves a 32-bit BGRA picture as a JPEG file (libjpeg-turbo).
#pragma once

#include <cstdint>
#include <string>

namespace vornic_host {

// Writes it into the open file fd, which it closes; path names the file in
// *error. False with the reason in *error when it cannot be encoded or
// written.
bool SaveJpeg(int fd, const std::string& path, const uint8_t* bgra, uint32_t width, uint32_t height,
              uint32_t stride, std::string* error);

}  // namespace vornic_host
