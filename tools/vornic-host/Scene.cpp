#include "Scene.h"

#include <algorithm>
#include <cmath>

namespace vornic_host {
namespace {

// Little-endian BGRA: blue in the lowest byte, alpha opaque.
uint32_t Bgra(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

uint32_t Channel(double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

Scene::Scene(uint32_t width, uint32_t height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height) {}

void Scene::FillRect(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t color) {
  const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
  const int64_t x1 = std::min<int64_t>(width_, x + w), y1 = std::min<int64_t>(height_, y + h);
  for (int64_t row = y0; row < y1; ++row) {
    if (x1 > x0) std::fill_n(&pixels_[static_cast<size_t>(row) * width_ + x0], x1 - x0, color);
  }
}

const uint8_t* Scene::Draw(uint64_t index, uint32_t frameRate) {
  const double t = static_cast<double>(index) / frameRate;  // seconds
  const uint32_t horizon = height_ * 2 / 3;
  // Sky: a vertical gradient whose hues drift with time.
  const double drift = 0.5 + 0.5 * std::sin(t * 0.7);
  for (uint32_t row = 0; row < horizon; ++row) {
    const double f = static_cast<double>(row) / horizon;
    const uint32_t color =
        Bgra(Channel(40 + 120 * drift * (1 - f)), Channel(80 + 100 * f), Channel(200 - 80 * drift * f));
    std::fill_n(&pixels_[static_cast<size_t>(row) * width_], width_, color);
  }
  // Ground with posts scrolling to the left.
  FillRect(0, horizon, width_, height_ - horizon, Bgra(60, 110, 50));
  const int64_t spacing = std::max<uint32_t>(8, width_ / 8);
  const int64_t offset = static_cast<int64_t>(t * width_ / 4) % spacing;
  for (int64_t x = -offset; x < static_cast<int64_t>(width_); x += spacing) {
    FillRect(x, horizon, std::max<int64_t>(2, width_ / 96), (height_ - horizon) / 2, Bgra(150, 120, 80));
  }
  // A ball bouncing across the screen.
  const int64_t side = std::max<uint32_t>(4, height_ / 8);
  const double phase = std::fmod(t / 4.0, 2.0);
  const double across = phase < 1 ? phase : 2 - phase;
  const int64_t bx = static_cast<int64_t>(across * (width_ - side));
  const int64_t by = static_cast<int64_t>((horizon - side) * (1 - std::fabs(std::sin(t * 2.5))));
  FillRect(bx, by, side, side, Bgra(240, 200, 40));
  // A bar along the bottom that fills with the frame number, once a second.
  const uint32_t filled = static_cast<uint32_t>((index % frameRate + 1) * width_ / frameRate);
  const int64_t barHeight = std::max<uint32_t>(2, height_ / 60);
  FillRect(0, height_ - barHeight, filled, barHeight, Bgra(250, 250, 250));
  return reinterpret_cast<const uint8_t*>(pixels_.data());
}

}  // namespace vornic_host
