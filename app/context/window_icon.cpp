#include <algorithm>
#include <cmath>

#include "context/app_context.hpp"

namespace quarvel::context {

// Drawn in code rather than stored: a violet rounded square, transparent outside
// its corners, with three white diamond outlines stacked one above another.
Icon default_window_icon() {
  constexpr uint32_t kSize = 32;
  constexpr double kRadius = 6.0;
  constexpr double kHalfWidth = 8.0, kHalfHeight = 2.75, kStroke = 0.7;
  constexpr double kCentreX = 16.0, kCentresY[] = {9.0, 16.0, 23.0};
  const double edge_scale = kHalfWidth * kHalfHeight / std::hypot(kHalfWidth, kHalfHeight);

  Icon icon{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double cx = std::clamp(px, kRadius, kSize - kRadius), cy = std::clamp(py, kRadius, kSize - kRadius);
      if (std::hypot(px - cx, py - cy) > kRadius) continue;  // a transparent corner
      bool stroke = false;
      for (double centre_y : kCentresY) {
        const double d = std::abs(px - kCentreX) / kHalfWidth + std::abs(py - centre_y) / kHalfHeight;
        if (std::abs(d - 1.0) * edge_scale <= kStroke) stroke = true;
      }
      uint8_t* p = &icon.rgba[(y * kSize + x) * 4];
      if (stroke) {
        p[0] = p[1] = p[2] = 255;
      } else {
        p[0] = 121, p[1] = 85, p[2] = 220;
      }
      p[3] = 255;
    }
  }
  return icon;
}

}  // namespace quarvel::context
