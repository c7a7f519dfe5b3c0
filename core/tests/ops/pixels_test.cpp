#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>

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

TEST(ThreadBufferReuse, TheThreadGetsItsFreedBuffersBackWhileItLives) {
  const uint8_t* first;
  {
    ThreadBufferReuse kept;
    std::optional<Image> a = large();
    first = a->data();
    a.reset();
    EXPECT_EQ(detail::thread_reusable_bytes(), 12 * MiB);
    // Another thread's buffers are its own: nothing it frees joins these.
    std::thread([] { Image other = large(); }).join();
    EXPECT_EQ(detail::thread_reusable_bytes(), 12 * MiB);
    // A smaller buffer that wastes less than half of the kept one takes it.
    Image b(1500, 1500, PixelLayout::Rgba8);
    EXPECT_EQ(b.data(), first);
    EXPECT_EQ(detail::thread_reusable_bytes(), 0u);
  }
  // Everything goes back when the thread's scope ends, and nothing is kept after.
  EXPECT_EQ(detail::thread_reusable_bytes(), 0u);
  { Image c = large(); }
  EXPECT_EQ(detail::thread_reusable_bytes(), 0u);
}

TEST(ThreadBufferReuse, KeptAndLiveNeverPassTheLargestLiveSet) {
  ThreadBufferReuse kept;
  {
    // 2 x 12 MiB live at once: the thread's peak is 24 MiB.
    Image a = large(), b = large();
  }
  EXPECT_EQ(detail::thread_reusable_bytes(), 24 * MiB);
  {
    // 36 MiB that neither fits: the kept ones go before it is made.
    Image c(3000, 4000, PixelLayout::Rgb8);
    EXPECT_EQ(detail::thread_reusable_bytes(), 0u);
  }
  EXPECT_EQ(detail::thread_reusable_bytes(), 36 * MiB);
  {
    // A 2.5 MiB table from a library counts like a buffer: it wastes too much
    // of the kept 36 MiB, so that goes and the table is new.
    void* table = detail::library_alloc(5 * MiB / 2);
    ASSERT_NE(table, nullptr);
    std::memset(table, 1, 5 * MiB / 2);
    EXPECT_EQ(detail::thread_reusable_bytes(), 0u);
    detail::library_free(table);
    EXPECT_EQ(detail::thread_reusable_bytes(), 4 * MiB);
    // Small ones come from malloc and are never kept.
    detail::library_free(detail::library_alloc(1000));
    EXPECT_EQ(detail::thread_reusable_bytes(), 4 * MiB);
  }
}

TEST(ThreadBufferReuse, HeldBytesMakeRoomAmongTheKeptOnes) {
  ThreadBufferReuse kept;
  { Image a = large(), b = large(); }
  EXPECT_EQ(detail::thread_reusable_bytes(), 24 * MiB);
  {
    // A file's 12 MiB read into memory of its own: one kept buffer goes first.
    HeldBytes file(12 * MiB);
    EXPECT_EQ(detail::thread_live_bytes(), 12 * MiB);
    EXPECT_EQ(detail::thread_reusable_bytes(), 12 * MiB);
  }
  EXPECT_EQ(detail::thread_live_bytes(), 0u);
  // Small ones are left to malloc.
  HeldBytes small(1000);
  EXPECT_EQ(detail::thread_live_bytes(), 0u);
}
