#include <gtest/gtest.h>

#include <optional>

#include "quarvel/core/image.hpp"

using namespace quarvel_core;

namespace {

constexpr size_t MiB = size_t(1) << 20;

// 12 MB of RGB (2000 x 2000 x 3), 12 MiB in whole huge pages.
Image large() { return Image(2000, 2000, PixelLayout::Rgb8); }

}  // namespace

TEST(PixelReuse, SameSizedRasterGetsTheFreedMemoryBackOnlyInsideAScope) {
  {
    // Outside a scope nothing is kept.
    Image a = large();
    a = Image();
    EXPECT_EQ(detail::reusable_pixel_bytes(), 0u);
  }
  {
    PixelReuse scope(256 * MiB);
    Image a = large();
    const uint8_t* first = a.data();
    a = Image();
    EXPECT_EQ(detail::reusable_pixel_bytes(), 12 * MiB);
    Image b = large();
    EXPECT_EQ(b.data(), first);
    EXPECT_EQ(detail::reusable_pixel_bytes(), 0u);
    // A copy is a new raster with the same pixels, not a shared one.
    b.data()[0] = 7;
    Image c = b;
    EXPECT_NE(c.data(), b.data());
    EXPECT_EQ(c, b);
  }
  EXPECT_EQ(detail::reusable_pixel_bytes(), 0u);
}

TEST(PixelReuse, OnlyFittingLargeBuffersAreReusedAndTheBoundHolds) {
  PixelReuse scope(30 * MiB);
  {
    // Small rasters come from malloc and are never kept.
    Image small(100, 100, PixelLayout::Rgba8);
  }
  EXPECT_EQ(detail::reusable_pixel_bytes(), 0u);

  std::optional<Image> a = large();
  a.reset();
  // Half the size (4.4 MB, 6 MiB in whole huge pages) would waste half of the
  // kept 12 MiB: not taken.
  std::optional<Image> smaller = Image(1100, 1000, PixelLayout::Rgba8);
  EXPECT_EQ(detail::reusable_pixel_bytes(), 12 * MiB);
  smaller.reset();
  EXPECT_EQ(detail::reusable_pixel_bytes(), 18 * MiB);

  // Three 12 MiB buffers and the 6 MiB one would pass 30 MiB: the oldest go back.
  std::optional<Image> b = large(), c = large(), d = large();
  EXPECT_EQ(detail::reusable_pixel_bytes(), 6 * MiB);
  b.reset();
  c.reset();
  EXPECT_EQ(detail::reusable_pixel_bytes(), 30 * MiB);
  d.reset();
  EXPECT_EQ(detail::reusable_pixel_bytes(), 24 * MiB);

  // A buffer larger than the whole bound is never kept.
  { Image huge(4000, 3000, PixelLayout::Rgb8); }
  EXPECT_EQ(detail::reusable_pixel_bytes(), 24 * MiB);
}

TEST(PixelReuse, TheCountBoundDropsTheOldest) {
  PixelReuse scope(256 * MiB, 2);
  std::optional<Image> a = large(), b = large(), c = large();
  const uint8_t* newest = c->data();
  a.reset();
  b.reset();
  c.reset();
  EXPECT_EQ(detail::reusable_pixel_bytes(), 24 * MiB);
  // The two kept are the last freed: c's buffer is among them.
  std::optional<Image> d = large(), e = large();
  EXPECT_TRUE(d->data() == newest || e->data() == newest);
  EXPECT_EQ(detail::reusable_pixel_bytes(), 0u);
}

TEST(PixelReuse, NestedScopesKeepBuffersUntilTheLastEnds) {
  const uint8_t* first;
  {
    PixelReuse outer(64 * MiB);
    {
      PixelReuse inner(64 * MiB);
      Image a = large();
      first = a.data();
    }
    EXPECT_EQ(detail::reusable_pixel_bytes(), 12 * MiB);
    Image b = large();
    EXPECT_EQ(b.data(), first);
  }
  EXPECT_EQ(detail::reusable_pixel_bytes(), 0u);
}

TEST(PixelReuse, HugePageAdviceAcceptsAnyRange) {
  // Unaligned, shorter than a page, empty: advice only, never a fault.
  std::vector<uint8_t> v(5 * MiB + 123);
  detail::advise_huge_pages(v.data() + 1, v.size() - 1);
  detail::advise_huge_pages(v.data(), 100);
  detail::advise_huge_pages(nullptr, 0);
  v.back() = 1;
  EXPECT_EQ(v.back(), 1);
}
