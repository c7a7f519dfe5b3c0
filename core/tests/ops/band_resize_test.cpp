// Rows fed to the band resizer as a decoder would give them come out as the
// whole-image resize does, byte for byte, for 8- and 16-bit layouts, and for a
// source turned by any EXIF orientation as that turn followed by the resize.
#include "../../src/ops/band_resize.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <random>
#include <string>

#include "quarvel/core/ops.hpp"

using namespace quarvel_core;

namespace {

Image noise(uint32_t w, uint32_t h, PixelLayout layout, uint32_t seed) {
  Image im(w, h, layout);
  std::mt19937 rng(seed);
  for (auto& b : im.bytes()) b = uint8_t(rng());
  return im;
}

// Feeds src in bands of `band` rows (at most BandResize::kBand), each written
// just before it is declared ready.
std::optional<Image> streamed(const Image& src, uint32_t w, uint32_t h, Filter f, uint32_t band,
                              uint8_t orientation = 1) {
  auto b = detail::BandResize::make(src.width(), src.height(), src.layout(), w, h, f, orientation);
  if (!b) return std::nullopt;
  for (uint32_t y = 0; y < src.height(); y += band) {
    const uint32_t n = std::min(band, src.height() - y);
    for (uint32_t k = 0; k < n; ++k) std::memcpy(b->row(y + k), src.row(y + k), src.row_bytes());
    b->ready(y + n);
  }
  EXPECT_TRUE(b->complete());
  return b->take();
}

}  // namespace

TEST(BandResize, SameBytesAsTheWholeImageResize) {
  struct Case {
    uint32_t sw, sh, w, h;
  };
  const Case cases[] = {
      {997, 661, 320, 212},  // both axes shrink, odd sizes
      {640, 480, 640, 100},  // only the height
      {640, 480, 200, 480},  // only the width
      {300, 2000, 7, 45},    // wide windows: the ring holds many rows
      {50, 40, 1, 1},        // one output pixel
      {128, 96, 96, 95},     // barely smaller: windows of a few rows
  };
  const PixelLayout layouts[] = {PixelLayout::L8,  PixelLayout::La8,  PixelLayout::Rgb8,  PixelLayout::Rgba8,
                                 PixelLayout::L16, PixelLayout::La16, PixelLayout::Rgb16, PixelLayout::Rgba16};
  const Filter filters[] = {Filter::Triangle, Filter::CatmullRom, Filter::Lanczos3};
  for (bool baseline : {false, true}) {
    use_baseline_kernels(baseline);
    for (const Case& c : cases)
      for (PixelLayout layout : layouts)
        for (Filter f : filters)
          for (uint32_t band : {1u, 7u, detail::BandResize::kBand}) {
            SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + " " + std::string(layout_name(layout)) + " filter " +
                         std::to_string(int(f)) + " band " + std::to_string(band) + (baseline ? " sse2" : ""));
            const Image src = noise(c.sw, c.sh, layout, c.sw + c.h);
            auto out = streamed(src, c.w, c.h, f, band);
            ASSERT_TRUE(out.has_value());
            EXPECT_TRUE(*out == resize_exact(src, c.w, c.h, f));
          }
  }
  use_baseline_kernels(false);
}

// The turned image's passes run on the source's rows: for a transposing
// orientation the horizontal pass along the source's columns, the vertical one
// along its rows, and the mirrors read rows back to front or bottom up. Every
// branch (both axes, one, the other) for each orientation, layout and kernel set.
TEST(BandResize, TurnedSameBytesAsTurnThenResize) {
  struct Case {
    uint32_t sw, sh, w, h;  // the source, and the output in the turned image's orientation
    bool transposing;       // the sizes are meant for orientations 5..8
  };
  const Case cases[] = {
      {331, 219, 141, 93, false},  // both axes shrink, odd sizes
      {331, 219, 331, 60, false},  // only the height
      {331, 219, 97, 219, false},  // only the width
      {40, 700, 3, 23, false},     // wide windows
      {331, 219, 93, 141, true},   // both axes
      {331, 219, 219, 60, true},   // only the turned height (the source's width)
      {331, 219, 97, 331, true},   // only the turned width (the source's height)
      {700, 40, 3, 23, true},      // wide windows down the source's columns
      {60, 45, 44, 59, true},      // barely smaller
  };
  const PixelLayout layouts[] = {PixelLayout::L8,  PixelLayout::La8,  PixelLayout::Rgb8,  PixelLayout::Rgba8,
                                 PixelLayout::L16, PixelLayout::La16, PixelLayout::Rgb16, PixelLayout::Rgba16};
  for (bool baseline : {false, true}) {
    use_baseline_kernels(baseline);
    for (const Case& c : cases)
      for (uint8_t orientation = 1; orientation <= 8; ++orientation) {
        if ((orientation >= 5) != c.transposing) continue;
        for (PixelLayout layout : layouts) {
          const Image src = noise(c.sw, c.sh, layout, c.sw * 7 + c.h + orientation);
          const Image turned = apply_orientation(src, orientation);
          for (Filter f : {Filter::Lanczos3, Filter::Triangle}) {
            const Image expected = resize_exact(turned, c.w, c.h, f);
            for (uint32_t band : {1u, detail::BandResize::kBand}) {
              SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.w) + "x" +
                           std::to_string(c.h) + " orientation " + std::to_string(orientation) + " " +
                           std::string(layout_name(layout)) + " filter " + std::to_string(int(f)) + " band " +
                           std::to_string(band) + (baseline ? " sse2" : ""));
              auto out = streamed(src, c.w, c.h, f, band, orientation);
              ASSERT_TRUE(out.has_value());
              EXPECT_TRUE(*out == expected);
            }
          }
        }
      }
  }
  use_baseline_kernels(false);
}

// Rows turned as they arrive land where apply_orientation puts them, for
// every orientation and pixel size, in bands of any height up to the most a
// producer writes ahead, and with a last band cut short.
TEST(BandTurn, SameBytesAsApplyOrientation) {
  for (PixelLayout layout : {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8,
                             PixelLayout::Rgb16, PixelLayout::Rgba16, PixelLayout::Rgb32F, PixelLayout::Rgba32F})
    for (uint8_t orientation = 1; orientation <= 8; ++orientation)
      for (uint32_t band : {1u, 5u, detail::BandTurn::kBand}) {
        SCOPED_TRACE(std::string(layout_name(layout)) + " orientation " + std::to_string(orientation) + " band " +
                     std::to_string(band));
        const Image src = noise(37, 53, layout, orientation * 31 + band);
        detail::BandTurn turn(src.width(), src.height(), src.layout(), orientation);
        for (uint32_t y = 0; y < src.height(); y += band) {
          const uint32_t n = std::min(band, src.height() - y);
          for (uint32_t k = 0; k < n; ++k) std::memcpy(turn.row(y + k), src.row(y + k), src.row_bytes());
          turn.ready(y + n);
        }
        ASSERT_TRUE(turn.complete());
        EXPECT_TRUE(turn.take() == apply_orientation(src, orientation));
      }
}

TEST(BandResize, RefusesWhatItCannotStream) {
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgb8, 50, 50, Filter::Nearest));
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgb32F, 50, 50, Filter::Lanczos3));
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgba32F, 50, 50, Filter::Lanczos3));
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgb8, 100, 100, Filter::Lanczos3));
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgb8, 50, 101, Filter::Lanczos3));  // taller
  EXPECT_FALSE(detail::BandResize::make(0, 100, PixelLayout::Rgb8, 50, 50, Filter::Lanczos3));
  EXPECT_TRUE(detail::BandResize::make(100, 100, PixelLayout::Rgb8, 150, 50, Filter::Lanczos3));  // wider
  // Turned, the sizes are the turned image's: a bare turn, or a turned height
  // that grows, is not streamed.
  EXPECT_FALSE(detail::BandResize::make(300, 200, PixelLayout::Rgb8, 200, 300, Filter::Lanczos3, 6));
  EXPECT_FALSE(detail::BandResize::make(300, 200, PixelLayout::Rgb8, 100, 301, Filter::Lanczos3, 8));
  EXPECT_TRUE(detail::BandResize::make(300, 200, PixelLayout::Rgb8, 100, 300, Filter::Lanczos3, 5));
  EXPECT_FALSE(detail::BandResize::make(300, 200, PixelLayout::Rgb8, 100, 250, Filter::Lanczos3, 3));
}

// bytes_for is what the memory limit judges a streamed decode by: it must be
// there exactly where make gives a resizer, in every orientation, and cover what
// make really allocates (measured on the heap where the allocator counts) with
// little to spare, the transposed road's ring of first-pass rows and waiting
// columns included.
TEST(BandResize, BytesForIsWhatMakeHolds) {
  struct Case {
    uint32_t sw, sh;
    PixelLayout layout;
    uint32_t w, h;  // in the turned orientation
    uint8_t orientation;
  };
  const Case cases[] = {
      {997, 661, PixelLayout::Rgb8, 320, 212, 1},
      {997, 661, PixelLayout::Rgb8, 320, 212, 2},     // mirrored: a flipped row beside the ring
      {997, 661, PixelLayout::Rgb8, 212, 320, 6},     // transposed
      {2000, 300, PixelLayout::Rgba8, 45, 300, 7},    // transposed, a wide window of first-pass rows
      {4000, 1000, PixelLayout::Rgb8, 500, 2000, 6},  // the turned height is over the source's
      {997, 661, PixelLayout::Rgb16, 320, 212, 4},
      {997, 661, PixelLayout::La16, 212, 320, 8},
      {3000, 2000, PixelLayout::L8, 3000, 1000, 1},  // only the height
      {3000, 2000, PixelLayout::L8, 2000, 1000, 5},  // transposed, only the turned height
      {3000, 2000, PixelLayout::L8, 1000, 3000, 5},  // transposed, only the turned width
      {300, 200, PixelLayout::Rgb8, 200, 300, 6},    // a bare turn: not streamed
      {300, 200, PixelLayout::Rgb8, 100, 301, 8},    // a turned height that grows: not streamed
      {100, 100, PixelLayout::Rgb32F, 50, 50, 1},    // float: not streamed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + ", orientation " + std::to_string(c.orientation));
    const uint64_t estimate =
        detail::BandResize::bytes_for(c.sw, c.sh, c.layout, c.w, c.h, Filter::Lanczos3, c.orientation);
    const auto before = ::mallinfo2();
    auto band = detail::BandResize::make(c.sw, c.sh, c.layout, c.w, c.h, Filter::Lanczos3, c.orientation);
    const auto after = ::mallinfo2();
    ASSERT_EQ(estimate != 0, band.has_value());
    const uint64_t held = (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd);
    if (!band || held == 0) continue;  // a sanitizer's allocator keeps no counts
    EXPECT_GE(estimate, held);
    EXPECT_LE(estimate, held + held / 4 + 65536);
  }
}
