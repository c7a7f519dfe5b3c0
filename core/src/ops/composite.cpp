// Source-over compositing of 8-bit RGBA at a signed offset.
#include <algorithm>
#include <cstring>

#include "quarvel/core/ops.hpp"

namespace quarvel_core {

// Converts base to Rgba8 in place, so the caller's image can change layout; the top is converted
// into a local copy only when it is not Rgba8 already.
void overlay(Image& base, const Image& top_in, int64_t x, int64_t y) {
  if (base.layout() != PixelLayout::Rgba8) base = to_rgba8(base);
  Image converted;
  const Image* top = &top_in;
  if (top_in.layout() != PixelLayout::Rgba8) {
    converted = to_rgba8(top_in);
    top = &converted;
  }
  // The top's rectangle is clipped to base: with base 100 wide and a top 30 wide at x = -10, x0 =
  // 0 and x1 = 20, and the top's columns start at x0 - x = 10.
  const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
  const int64_t x1 = std::min<int64_t>(base.width(), x + int64_t(top->width()));
  const int64_t y1 = std::min<int64_t>(base.height(), y + int64_t(top->height()));
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t by = y0; by < y1; ++by) {
    uint8_t* d = base.row(uint32_t(by)) + size_t(x0) * 4;
    const uint8_t* m = top->row(uint32_t(by - y)) + size_t(x0 - x) * 4;
    for (int64_t bx = x0; bx < x1; ++bx, d += 4, m += 4) {
      if (m[3] == 0) continue;
      if (m[3] == 255) {
        std::memcpy(d, m, 4);
        continue;
      }
      const float am = float(m[3]) / 255.0f;
      const float ai = float(d[3]) / 255.0f;
      // am is above zero here, so a is too and the division below is defined.
      const float a = am + ai - am * ai;
      for (int c = 0; c < 3; ++c) {
        const float cm = float(m[c]) / 255.0f;
        const float ci = float(d[c]) / 255.0f;
        const float v = (cm * am + ci * ai * (1.0f - am)) / a;
        d[c] = sat_u8(v * 255.0f);
      }
      d[3] = sat_u8(a * 255.0f);
    }
  }
}

}  // namespace quarvel_core
