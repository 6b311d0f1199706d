// A moving synthetic game picture: 32-bit BGRA frames (stride = width x 4)
// with a sky whose colours drift, a scrolling ground with posts, a ball that
// bounces across the screen and a bar that fills with the frame number, so
// that any two frames differ and motion is easy to see in the video.
#pragma once

#include <cstdint>
#include <vector>

namespace vornic_host {

class Scene {
 public:
  Scene(uint32_t width, uint32_t height);

  // Draws frame number index (at frameRate frames per second) and returns
  // its pixels, valid until the next call.
  const uint8_t* Draw(uint64_t index, uint32_t frameRate);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t stride() const { return width_ * 4; }
  const std::vector<uint32_t>& pixels() const { return pixels_; }

 private:
  void FillRect(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t color);

  uint32_t width_, height_;
  std::vector<uint32_t> pixels_;
};

}  // namespace vornic_host
