// The built-in AI badge, drawn by testing every pixel centre against the shapes
// of the two letters (even-odd rule, single precision).
#include <array>
#include <span>

#include "quarvel/core/marks.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {
namespace {

struct Pt {
  float x, y;
};

// The letter's outline in badge pixel coordinates, its corners in drawing order; kCounter is the
// triangular hole that in_a cuts out of it.
constexpr Pt kLetterA[] = {{28, 60}, {44, 20}, {56, 20}, {72, 60}, {60, 60}, {57, 51}, {42, 51}, {39, 60}};
constexpr Pt kCounter[] = {{45, 41}, {54, 41}, {50, 29}};

bool inside(std::span<const Pt> poly, float px, float py) {
  bool in = false;
  // Even-odd ray test: each edge that straddles py and crosses that row to the right of px flips
  // `in`. The half-open straddle check counts a shared vertex once and skips horizontal edges, so
  // the division never sees b.y == a.y.
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pt a = poly[i], b = poly[j];
    if ((a.y > py) != (b.y > py) && px < a.x + (b.x - a.x) * (py - a.y) / (b.y - a.y)) in = !in;
  }
  return in;
}

bool in_a(float px, float py) { return inside(kLetterA, px, py) && !inside(kCounter, px, py); }

}  // namespace

Image ai_badge() {
  return rgba8_from_fn(160, 80, [](uint32_t x, uint32_t y) {
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    bool white;
    // Two bars over x 89..124 (rows 20..29 and 50..59) joined by a stem at x 101..112 (rows
    // 30..49) draw the second letter; the first letter is tested in every branch.
    if (x >= 89 && x <= 124 && ((y >= 20 && y <= 29) || (y >= 50 && y <= 59)))
      white = true;
    else if (x >= 101 && x <= 112)
      white = (y >= 30 && y <= 49) || in_a(px, py);
    else
      white = in_a(px, py);
    const uint8_t v = white ? 255 : 0;
    return std::array<uint8_t, 4>{v, v, v, 255};
  });
}

}  // namespace quarvel_core
