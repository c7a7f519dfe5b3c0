// Rows fed to the band resizer as a decoder would give them come out as the
// whole-image resize does, byte for byte, for 8- and 16-bit layouts.
#include "../../src/ops/band_resize.hpp"

#include <gtest/gtest.h>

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
std::optional<Image> streamed(const Image& src, uint32_t w, uint32_t h, Filter f, uint32_t band) {
  auto b = detail::BandResize::make(src.width(), src.height(), src.layout(), w, h, f);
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

TEST(BandResize, RefusesWhatItCannotStream) {
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgb8, 50, 50, Filter::Nearest));
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgb32F, 50, 50, Filter::Lanczos3));
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgba32F, 50, 50, Filter::Lanczos3));
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgb8, 100, 100, Filter::Lanczos3));
  EXPECT_FALSE(detail::BandResize::make(100, 100, PixelLayout::Rgb8, 50, 101, Filter::Lanczos3));  // taller
  EXPECT_FALSE(detail::BandResize::make(0, 100, PixelLayout::Rgb8, 50, 50, Filter::Lanczos3));
  EXPECT_TRUE(detail::BandResize::make(100, 100, PixelLayout::Rgb8, 150, 50, Filter::Lanczos3));  // wider
}
