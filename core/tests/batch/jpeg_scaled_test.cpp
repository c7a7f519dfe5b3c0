/*
 * Tests the scaled JPEG decode: jpeg_scale_for picks a divisor from a source size and a target
 * box, and jpeg_decode_scaled decodes at that divisor while judging the decode limits against the
 * full source.
 */
#include "../../src/codec/jpeg_scaled.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace quarvel_core;

// Each row expects the largest divisor of 1, 2, 4 or 8 that still leaves at least twice the target
// on both sides. For example, 8000x6000 into 1920x1440 gets 2, because 4000x3000 covers 3840x2880
// and 2000 wide would not. 8 is the cap even for a 10x10 box, and a zero box gets 1.
TEST(JpegScaled, ScaleLeavesAFactorOfTwo) {
  struct Row {
    uint32_t w, h, tw, th;
    unsigned expected;
  };
  for (const Row& r : std::vector<Row>{{4000, 3000, 1920, 1440, 1},
                                       {6000, 4000, 1920, 1280, 1},
                                       {8000, 6000, 1920, 1440, 2},
                                       {8000, 6000, 1000, 750, 4},
                                       {16000, 12000, 1000, 750, 8},
                                       {16000, 12000, 10, 10, 8},
                                       {100, 100, 0, 0, 1}}) {
    EXPECT_EQ(codec::jpeg_scale_for(r.w, r.h, r.tw, r.th), r.expected) << r.w << "x" << r.h;
  }
}

TEST(JpegScaled, SizesAndLimitsOfTheSource) {
  auto jpeg = quarvel_test::encode_bytes(quarvel_test::photo(1001, 803), ImageFormat::Jpeg, 90);
  for (unsigned d : {2u, 4u, 8u}) {
    auto img = codec::jpeg_decode_scaled(jpeg, DecodeLimits::defaults(), d);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), codec::jpeg_scaled_size(1001, d));
    EXPECT_EQ(img->height(), codec::jpeg_scaled_size(803, d));
    EXPECT_EQ(img->layout(), PixelLayout::Rgb8);
  }
  // The limits judge the source, not the smaller decode.
  DecodeLimits narrow{1000, std::nullopt, std::nullopt};
  auto r = codec::jpeg_decode_scaled(jpeg, narrow, 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Image size exceeds limit");
  DecodeLimits small{std::nullopt, std::nullopt, 1001ull * 803 * 3 - 1};
  r = codec::jpeg_decode_scaled(jpeg, small, 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Memory limit exceeded");

  // Only the first 200 bytes remain, so the decode must return an error rather than an image.
  Bytes truncated(jpeg.begin(), jpeg.begin() + 200);
  EXPECT_FALSE(codec::jpeg_decode_scaled(truncated, DecodeLimits::defaults(), 2));

}
