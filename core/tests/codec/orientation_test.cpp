// Layout conversions, turns and mirrors, and the EXIF orientation from each container.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <functional>

#include "fixtures.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/ops.hpp"

using namespace quarvel_core;
using namespace quarvel_test;

namespace {

// Where output pixel (x, y) comes from in a w x h source, for each orientation.
std::pair<uint32_t, uint32_t> source_of(uint8_t o, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // Orientations 2 to 4 keep the source size, while 5 to 8 swap the axes, so there x picks a
  // source row and y a source column. For example, with o = 6 and a 3 x 2 source, the output is 2
  // x 3, and its pixel (0, 0) reads source (0, 1). Any value outside 2..8 maps each pixel to
  // itself.
  switch (o) {
    case 2:
      return {w - 1 - x, y};
    case 3:
      return {w - 1 - x, h - 1 - y};
    case 4:
      return {x, h - 1 - y};
    case 5:
      // A mirror across the main diagonal: output (x, y) takes source (y, x), with no turn added.
      return {y, x};
    case 6:
      return {y, h - 1 - x};  // a quarter turn clockwise: the bottom-left comes to the top-left
    case 7:
      // A mirror across the other diagonal: output (0, 0) takes the source's last pixel (w - 1, h
      // - 1).
      return {w - 1 - y, h - 1 - x};
    case 8:
      return {w - 1 - y, x};
    default:
      return {x, y};
  }
}

}  // namespace

// Each output pixel is compared byte for byte with the source pixel that source_of names. The
// float layouts are therefore held to bit equality, with no tolerance.
TEST(Orientation, EightOrientationsOnEveryPixelSize) {
  // Pixel sizes 1, 3, 4, 6, 8, 12 and 16 bytes, on a size larger than one tile.
  for (PixelLayout layout : {PixelLayout::L8, PixelLayout::Rgb8, PixelLayout::Rgba8, PixelLayout::Rgb16,
                             PixelLayout::Rgba16, PixelLayout::Rgb32F, PixelLayout::Rgba32F}) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{3, 2}, {131, 70}}) {
      Image src = photo(w, h, layout, 7);
      unsigned bpp = src.bytes_per_pixel();
      for (uint8_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(std::string(layout_name(layout)) + " orientation " + std::to_string(o));
        Image out = apply_orientation(src, o);
        // Orientations 5 to 8 include a transpose, so width and height trade places; 1 to 4 keep
        // them.
        bool swap = o >= 5;
        ASSERT_EQ(out.width(), swap ? h : w);
        ASSERT_EQ(out.height(), swap ? w : h);
        ASSERT_EQ(out.layout(), layout);
        for (uint32_t y = 0; y < out.height(); ++y)
          for (uint32_t x = 0; x < out.width(); ++x) {
            auto [sx, sy] = source_of(o, x, y, w, h);
            // The address row(y) + x * bpp assumes pixels are packed one after another within a
            // row; only the row start comes from the image.
            ASSERT_EQ(std::memcmp(out.row(y) + x * bpp, src.row(sy) + sx * bpp, bpp), 0) << x << "," << y;
          }
      }
    }
  }
}

// rotate_quarter(src, n) must equal n clockwise quarter turns: one turn is orientation 6, two are
// 3, three are 8, and four give the source back. The two diagonal mirrors are a horizontal flip
// applied after one or three turns.
TEST(Orientation, TurnsAndMirrorsAgreeWithTheOrientations) {
  Image src = asymmetric(5, 3, PixelLayout::Rgb8);
  EXPECT_TRUE(rotate_quarter(src, 1) == apply_orientation(src, 6));
  EXPECT_TRUE(rotate_quarter(src, 2) == apply_orientation(src, 3));
  EXPECT_TRUE(rotate_quarter(src, 3) == apply_orientation(src, 8));
  EXPECT_TRUE(rotate_quarter(src, 4) == src);
  EXPECT_TRUE(flip_horizontal(src) == apply_orientation(src, 2));
  EXPECT_TRUE(flip_vertical(src) == apply_orientation(src, 4));
  EXPECT_TRUE(flip_horizontal(rotate_quarter(src, 1)) == apply_orientation(src, 5));
  EXPECT_TRUE(flip_horizontal(rotate_quarter(src, 3)) == apply_orientation(src, 7));
  // Values outside 1..8 leave the image unchanged rather than failing.
  EXPECT_TRUE(apply_orientation(src, 0) == src);
  EXPECT_TRUE(apply_orientation(src, 9) == src);
  // An image with no columns still turns: the width of 0 becomes a height of 0.
  EXPECT_TRUE(rotate_quarter(Image(0, 4, PixelLayout::Rgb8), 1).height() == 0);
}

TEST(Convert, SampleRulesAcrossLayouts) {
  struct Case {
    PixelLayout from;
    std::vector<uint8_t> pixel;  // raw bytes of one source pixel
    PixelLayout to;
    std::vector<uint8_t> expect;
  };
  // Both helpers copy the values in host byte order, which is how the tests expect multi-byte
  // samples to sit in an Image's memory.
  auto u16 = [](std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  // Narrowing rounds. For 16 bits, (v + 128) / 257 turns 128 into 0, 383 into 1 and 65535 into
  // 255, and 32896 into 128. Floats clamp to 0..1 and then scale by 255, so 0.5 gives 128 and 0.2
  // gives 51. Widening multiplies by 257, so 10 becomes 2570. Pure red weighs 0.2126 * 255, which
  // gives 54.
  const Case cases[] = {
      {PixelLayout::L8, {77}, PixelLayout::Rgb8, {77, 77, 77}},
      {PixelLayout::L8, {77}, PixelLayout::Rgba8, {77, 77, 77, 255}},
      {PixelLayout::La8, {77, 9}, PixelLayout::Rgba8, {77, 77, 77, 9}},
      {PixelLayout::Rgba8, {1, 2, 3, 0}, PixelLayout::Rgb8, {1, 2, 3}},              // alpha dropped, not composited
      {PixelLayout::Rgb16, u16({128, 383, 65535}), PixelLayout::Rgb8, {0, 1, 255}},  // (v + 128) / 257
      {PixelLayout::La16, u16({65535, 32896}), PixelLayout::Rgba8, {255, 255, 255, 128}},
      {PixelLayout::Rgb32F, f32({-0.5f, 0.5f, 2.0f}), PixelLayout::Rgb8, {0, 128, 255}},
      {PixelLayout::Rgba32F, f32({0.2f, 0.0f, 1.0f, 0.5f}), PixelLayout::Rgba8, {51, 0, 255, 128}},
      {PixelLayout::Rgb8, {10, 20, 255}, PixelLayout::Rgba16, u16({2570, 5140, 65535, 65535})},
      {PixelLayout::Rgb8, {255, 255, 255}, PixelLayout::L8, {255}},
      {PixelLayout::Rgb8, {255, 0, 0}, PixelLayout::L8, {54}},  // Rec. 709 luma
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(layout_name(c.from)) + " -> " + std::string(layout_name(c.to)));
    // A 3 x 2 solid image gives 6 pixels, and every one of them must convert the same way, which
    // the loop below checks.
    Image src = solid(3, 2, c.from, c.pixel);
    Image out = to_layout(src, c.to);
    ASSERT_EQ(out.layout(), c.to);
    // Pixel i is taken as the i-th run of expect.size() bytes, so the output buffer is assumed
    // packed with no row padding.
    for (size_t i = 0; i < 6; ++i)
      EXPECT_EQ(std::vector<uint8_t>(out.data() + i * c.expect.size(), out.data() + (i + 1) * c.expect.size()),
                c.expect);
  }
  Image photo8 = photo(20, 10, PixelLayout::Rgba8);
  EXPECT_TRUE(to_rgba8(photo8) == photo8);
  // Widening by 257 and narrowing with (v * 257 + 128) / 257 returns each 8-bit value exactly.
  EXPECT_TRUE(to_rgb8(to_layout(photo8, PixelLayout::Rgba16)) == to_rgb8(photo8));  // 8 -> 16 -> 8 is exact
}

TEST(Orientation, ReadFromEachContainerInBothByteOrders) {
  Image img = asymmetric(6, 4, PixelLayout::Rgb8);
  for (bool be : {false, true})
    for (uint16_t o : {1, 3, 6, 8}) {
      SCOPED_TRACE(std::string(be ? "MM " : "II ") + std::to_string(o));
      Bytes exif = exif_block(be, o);
      // The EXIF block goes in the second field of the metadata options; the first stays empty.
      Bytes jpeg = encode_bytes(img, ImageFormat::Jpeg, 90, {std::nullopt, exif});
      EXPECT_EQ(read_orientation(jpeg, ImageFormat::Jpeg), o);
      Bytes png = encode_bytes(img, ImageFormat::Png, 90, {std::nullopt, exif});
      EXPECT_EQ(read_orientation(png, ImageFormat::Png), o);
      // Some writers keep the JPEG identifier inside the WebP chunk.
      Bytes prefixed = bytes_of(std::string("Exif\0\0", 6));
      prefixed.insert(prefixed.end(), exif.begin(), exif.end());
      Bytes webp = webp_with_chunks(encode_bytes(img, ImageFormat::WebP), {{"EXIF", prefixed}});
      EXPECT_EQ(read_orientation(webp, ImageFormat::WebP), o);
      auto md = read_metadata(webp, ImageFormat::WebP);
      ASSERT_TRUE(md && md->exif);
      // The stored EXIF must come back as the bare block, without the six-byte identifier that was
      // put in front of it.
      EXPECT_EQ(*md->exif, exif);
    }
  // No block, no tag, or a value outside 1..8 read as no orientation.
  EXPECT_EQ(read_orientation(encode_bytes(img, ImageFormat::Jpeg), ImageFormat::Jpeg), std::nullopt);
  // exif_block with no value writes a block that has no orientation tag.
  EXPECT_EQ(
      read_orientation(encode_bytes(img, ImageFormat::Png, 0, {std::nullopt, exif_block(false, {})}), ImageFormat::Png),
      std::nullopt);
  EXPECT_EQ(
      read_orientation(encode_bytes(img, ImageFormat::Png, 0, {std::nullopt, exif_block(true, 9)}), ImageFormat::Png),
      std::nullopt);

  // TIFF keeps it as a directory tag.
  TempDir dir;
  std::string path = dir.file("o.tif");
  // The file is written directly through libtiff, so that the orientation sits in the image
  // directory and not in an EXIF block.
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
  uint8_t row[2] = {1, 2};
  // There is one 8-bit grey row of two pixels, 1 then 2.
  TIFFWriteScanline(t, row, 0, 0);
  TIFFClose(t);
  Bytes tiff = *read_file(path);
  EXPECT_EQ(read_orientation(tiff, ImageFormat::Tiff), 6);
  // Rows come back as stored: the orientation is applied by the caller.
  Image stored = decode_ok(tiff);
  EXPECT_EQ(stored.width(), 2u);
  EXPECT_EQ(stored.row(0)[0], 1);
}

TEST(Orientation, ResetKeepsTheRestOfTheBlock) {
  for (bool be : {false, true}) {
    Bytes block = exif_block(be, 6);
    Bytes reset = block;
    ASSERT_TRUE(reset_exif_orientation(reset));
    EXPECT_EQ(
        read_orientation(encode_bytes(photo(4, 4), ImageFormat::Jpeg, 80, {std::nullopt, reset}), ImageFormat::Jpeg),
        1);
    size_t differing = 0;
    // The positions compared depend on the byte order, but in either order only the byte holding
    // the value's low part may differ.
    for (size_t i = 0; i < block.size(); ++i) differing += block[i] != reset[i];
    EXPECT_EQ(differing, 1u);  // only the value's low byte changes from 6 to 1
    Bytes none = exif_block(be, {});
    Bytes copy = none;
    // With no orientation tag, reset reports false and must leave the buffer untouched.
    EXPECT_FALSE(reset_exif_orientation(copy));
    EXPECT_EQ(copy, none);
  }
  // Eight bytes are too few to hold any directory entry, so the reset must refuse this block
  // instead of reading past it.
  Bytes junk = bytes_of("II*\0\xff\xff\xff\x7f");
  EXPECT_FALSE(reset_exif_orientation(junk));
}
