/*
 * Checks overlay: source-over compositing of a mark onto a base, clipping of signed offsets to the
 * overlapping area, conversion of non-RGBA bases to Rgba8 in place, and rgba8_from_fn filling
 * pixels by position.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quarvel/core/ops.hpp"

using namespace quarvel_core;
using Px = std::array<uint8_t, 4>;

namespace {

Image filled(uint32_t w, uint32_t h, Px px) {
  return rgba8_from_fn(w, h, [&](uint32_t, uint32_t) { return px; });
}
Px at(const Image& im, uint32_t x, uint32_t y) {
  const uint8_t* p = im.row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

// Worked out in single precision; truncation makes a half-covered opaque pixel 254.
TEST(Overlay, SourceOverTable) {
  struct Case {
    Px mark, image, out;
  };
  const Case cases[] = {
      {{255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 254}},
      {{100, 150, 200, 64}, {50, 60, 70, 100}, {73, 101, 129, 138}},
      {{10, 20, 30, 100}, {200, 200, 200, 0}, {10, 20, 30, 100}},
      {{255, 255, 255, 1}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {{0, 0, 0, 254}, {255, 255, 255, 255}, {0, 0, 0, 255}},
      {{7, 7, 7, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {{9, 8, 7, 255}, {1, 2, 3, 4}, {9, 8, 7, 255}},
  };
  for (const Case& c : cases) {
    Image base = filled(1, 1, c.image);
    overlay(base, filled(1, 1, c.mark), 0, 0);
    EXPECT_EQ(at(base, 0, 0), c.out) << "mark alpha " << int(c.mark[3]) << " image alpha " << int(c.image[3]);
  }
}

TEST(Overlay, SignedOffsetsClipToTheOverlap) {
  const Px bg{0, 0, 0, 255}, fg{255, 255, 255, 255};
  struct Case {
    int64_t x, y;
    int covered;  // pixels of the 4x3 base the 2x2 mark reaches
  };
  // Example: at (-1, -1) only base pixel (0, 0) is reached; at (-1, 1) two pixels in column 0.
  const Case cases[] = {{0, 0, 4}, {-1, -1, 1}, {3, 2, 1}, {-2, 0, 0}, {4, 0, 0}, {1, -5, 0}, {2, 1, 4}, {-1, 1, 2}};
  for (const Case& c : cases) {
    Image base = filled(4, 3, bg);
    overlay(base, filled(2, 2, fg), c.x, c.y);
    int covered = 0;
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        // Comparing in int64 keeps negative offsets correct against unsigned coordinates.
        const bool inside = int64_t(x) >= c.x && int64_t(x) < c.x + 2 && int64_t(y) >= c.y && int64_t(y) < c.y + 2;
        EXPECT_EQ(at(base, x, y), inside ? fg : bg) << c.x << "," << c.y << " at " << x << "," << y;
        covered += inside;
      }
    EXPECT_EQ(covered, c.covered);
  }
}

TEST(Overlay, ConvertsOtherLayoutsToRgba8) {
  Image base(2, 1, PixelLayout::L8);
  base.data()[0] = 10, base.data()[1] = 20;
  // The L8 base becomes Rgba8 with grey copied into all three channels and alpha 255.
  overlay(base, filled(1, 1, {200, 100, 0, 255}), 1, 0);
  ASSERT_EQ(base.layout(), PixelLayout::Rgba8);
  EXPECT_EQ(at(base, 0, 0), (Px{10, 10, 10, 255}));
  EXPECT_EQ(at(base, 1, 0), (Px{200, 100, 0, 255}));
}

TEST(FromFn, FillsByPosition) {
  // The callback receives x then y.
  const Image im = rgba8_from_fn(3, 2, [](uint32_t x, uint32_t y) { return Px{uint8_t(x), uint8_t(y), 7, 9}; });
  ASSERT_EQ(im.layout(), PixelLayout::Rgba8);
  EXPECT_EQ(at(im, 2, 1), (Px{2, 1, 7, 9}));
  EXPECT_EQ(at(im, 0, 1), (Px{0, 1, 7, 9}));
}
