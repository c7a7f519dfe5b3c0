/*
 * Checks inspect, which reads one image file and reports its detected format, stored width and
 * height, colour layout, a preview data URL sized to a requested edge and, for larger edges, a
 * bounded EXIF listing. It also checks preview_data, which makes such a URL from an in-memory
 * image. Each test writes encoded gradients into a TempDir, sometimes with header fields rewritten
 * so that size limits trip without building a large image. Preview sizes are read back with
 * url_dims.
 */
#include <libdeflate.h>

#include <gtest/gtest.h>

#include "exif_builder.hpp"
#include "fixtures.hpp"
#include "quarvel/core/analysis.hpp"

namespace {

using namespace analysis_test;
using quarvel_core::inspect;
using quarvel_core::preview_data;

// The edge is clamped to 32..1600 and sets the longer side, which is the width in every case here.
// The other side follows the aspect and is rounded: 40x20 at edge 33 gives 33 x 16.5, shown as
// 33x17.
TEST(Inspect, PreviewEdgeIsClampedAndKeepsTheAspect) {
  TempDir dir;
  write_file(dir / "wide.png", encoded(gradient(40, 20), ImageFormat::Png));
  write_file(dir / "small.png", encoded(gradient(16, 8), ImageFormat::Png));
  write_file(dir / "photo.jpg", encoded(gradient(400, 300), ImageFormat::Jpeg));
  struct Case {
    const char* file;
    uint32_t edge;
    Dims preview;
  };
  // Edges 0 and 10 both clamp up to 32. Edge 5000 clamps down to 1600. A 16x8 image is enlarged to
  // 64x32.
  const Case cases[] = {
      {"wide.png", 0, {32, 16}},       {"wide.png", 10, {32, 16}},      {"wide.png", 33, {33, 17}},
      {"wide.png", 1600, {1600, 800}}, {"wide.png", 5000, {1600, 800}}, {"small.png", 64, {64, 32}},
      {"photo.jpg", 100, {100, 75}},
  };
  for (auto& c : cases) {
    auto d = inspect(dir / c.file, c.edge);
    ASSERT_TRUE(d) << c.file << " " << c.edge << ": " << d.error();
    EXPECT_EQ(url_dims(d->preview), c.preview) << c.file << " at " << c.edge;
  }
  // The fields describe the stored image, not the preview: 400x300 although the preview is 100x75.
  auto d = inspect(dir / "photo.jpg", 100);
  EXPECT_EQ(d->format, "Jpeg");
  EXPECT_EQ(d->width, 400u);
  EXPECT_EQ(d->height, 300u);
  EXPECT_EQ(d->color, "Rgb8");
}

// The format is read from the bytes, so PNG content under a .jpg name is reported as Png. The
// colour names the decoded sample layout, including 32-bit float.
TEST(Inspect, FormatComesFromContentAndColourFromTheDecodedLayout) {
  TempDir dir;
  write_file(dir / "png-named.jpg", encoded(gradient(5, 4, PixelLayout::Rgba8), ImageFormat::Png));
  write_file(dir / "grey.png", encoded(gradient(5, 4, PixelLayout::L8), ImageFormat::Png));
  write_file(dir / "lossless.webp", encoded(gradient(5, 4, PixelLayout::Rgba8), ImageFormat::WebP));
  write_file(dir / "plain.tif", encoded(gradient(5, 4), ImageFormat::Tiff));
  // Float samples still get a preview.
  Image floats(5, 4, PixelLayout::Rgb32F);
  // Samples run from 0 to 1 in steps of 1/6 and repeat every seven values.
  for (size_t i = 0; i < 5 * 4 * 3; ++i) floats.samples<float>()[i] = float(i % 7) / 6.0f;
  write_file(dir / "float.tif", encoded(floats, ImageFormat::Tiff));
  struct Case {
    const char* file;
    const char* format;
    const char* color;
  };
  const Case cases[] = {
      {"png-named.jpg", "Png", "Rgba8"}, {"grey.png", "Png", "L8"},       {"lossless.webp", "WebP", "Rgba8"},
      {"plain.tif", "Tiff", "Rgb8"},     {"float.tif", "Tiff", "Rgb32F"},
  };
  for (auto& c : cases) {
    auto d = inspect(dir / c.file, 64);
    ASSERT_TRUE(d) << c.file << ": " << d.error();
    EXPECT_EQ(d->format, c.format) << c.file;
    EXPECT_EQ(d->color, c.color) << c.file;
    // Every file is 5x4, so at edge 64 the height is 64*4/5 = 51.2, which rounds to 51.
    EXPECT_EQ(url_dims(d->preview), (Dims{64, 51})) << c.file;
  }
}

// A JPEG whose EXIF holds Make, a sideways orientation, an over-long
// description and more fields than the listing shows.
Bytes jpeg_with_exif(uint32_t w, uint32_t h) {
  exif_test::Block b(false);
  b.ascii(0, 0x010F, "Quarvel").shorts(0, 0x0112, {6});
  // The 3000 characters exceed the 2047 kept in the listing.
  b.ascii(0, 0x010E, std::string(3000, 'x'));
  // 120 extra tags from 0xC000 (49152), each valued with its offset, push the total past the
  // 100-entry cap.
  for (uint16_t t = 0; t < 120; ++t) b.shorts(0, uint16_t(0xC000 + t), {t});
  quarvel_core::CarriedMetadata meta;
  meta.exif = b.build();
  return encoded(gradient(w, h), ImageFormat::Jpeg, 90, meta);
}

// Edge 128 lists nothing and 129 does. The list keeps file order and stops at 100 entries: 3 named
// tags plus 97 extra ones, so entry 99 is 0xC000 + 96 = 49248.
TEST(Inspect, MetadataOnlyAboveEdge128AndBounded) {
  TempDir dir;
  write_file(dir / "exif.jpg", jpeg_with_exif(40, 20));
  write_file(dir / "plain.jpg", encoded(gradient(40, 20), ImageFormat::Jpeg));

  auto small = inspect(dir / "exif.jpg", 128);
  ASSERT_TRUE(small) << small.error();
  EXPECT_TRUE(small->metadata.empty());

  auto big = inspect(dir / "exif.jpg", 129);
  ASSERT_TRUE(big) << big.error();
  ASSERT_EQ(big->metadata.size(), 100u);
  EXPECT_EQ(big->metadata[0], (std::pair<std::string, std::string>{"Make (In(0))", "\"Quarvel\""}));
  EXPECT_EQ(big->metadata[1].first, "Orientation (In(0))");
  EXPECT_EQ(big->metadata[1].second, "row 0 at right and column 0 at top");
  EXPECT_EQ(big->metadata[2].first, "ImageDescription (In(0))");
  // The value starts with a quote and is cut to 2047 characters, with no closing quote.
  EXPECT_EQ(big->metadata[2].second, "\"" + std::string(2047, 'x'));
  EXPECT_EQ(big->metadata[3], (std::pair<std::string, std::string>{"Tag(Tiff, 49152) (In(0))", "0"}));
  EXPECT_EQ(big->metadata[99].first, "Tag(Tiff, 49248) (In(0))");
  // The stored (sideways) pixels are shown: no orientation is applied.
  EXPECT_EQ(url_dims(big->preview), (Dims{129, 65}));
  EXPECT_EQ(big->width, 40u);

  // A TIFF file is its own EXIF structure: its image tags are listed.
  write_file(dir / "plain.tif", encoded(gradient(6, 5), ImageFormat::Tiff));
  auto tiff = inspect(dir / "plain.tif", 200);
  ASSERT_TRUE(tiff) << tiff.error();
  bool width_listed = false;
  for (auto& [k, v] : tiff->metadata) width_listed |= k == "ImageWidth (In(0))" && v == "6 pixels";
  EXPECT_TRUE(width_listed);

  auto none = inspect(dir / "plain.jpg", 800);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->metadata.empty());
}

TEST(Inspect, ListsExifFromPngToo) {
  TempDir dir;
  exif_test::Block b(true);
  b.ascii(0, 0x0131, "ok");
  quarvel_core::CarriedMetadata meta;
  meta.exif = b.build();
  write_file(dir / "one.png", encoded(gradient(8, 8), ImageFormat::Png, 0, meta));
  // Edge 400 is above 128, so the single Software tag is listed with its quoted value.
  auto d = inspect(dir / "one.png", 400);
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->metadata.size(), 1u);
  EXPECT_EQ(d->metadata[0].first, "Software (In(0))");
  EXPECT_EQ(d->metadata[0].second, "\"ok\"");
}

// Rewrites a PNG's IHDR width (with its CRC) or a JPEG's SOF dimensions, so the
// limits are met without ever making a huge image.
Bytes png_with_width(Bytes png, uint32_t width) {
  // The IHDR width is bytes 16..19, after the 8-byte signature, the chunk length and the chunk
  // type, stored big-endian.
  for (int k = 0; k < 4; ++k) png[16 + k] = uint8_t(width >> (8 * (3 - k)));
  // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is stored at
  // 29..32, so the file stays well formed and fails only on its size.
  const uint32_t crc = uint32_t(libdeflate_crc32(0, png.data() + 12, 17));
  for (int k = 0; k < 4; ++k) png[29 + k] = uint8_t(crc >> (8 * (3 - k)));
  return png;
}
Bytes jpeg_with_size(Bytes jpeg, uint16_t w, uint16_t h) {
  // Searches past SOI for an SOF0 or SOF1 marker; i + 9 < size keeps i+8 in range. The length and
  // precision come first, so the height is at i+5 and the width at i+7, both big-endian.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1)) {
      jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
      jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
      break;
    }
  return jpeg;
}

// Width 30001 trips the size limit. 10000x10000 trips the memory limit instead. A GIF signature is
// recognised but unsupported, while unknown bytes and a missing file each give their own text.
TEST(Inspect, Failures) {
  TempDir dir;
  write_file(dir / "wide.png", png_with_width(encoded(gradient(16, 16), ImageFormat::Png), 30001));
  write_file(dir / "huge.jpg", jpeg_with_size(encoded(gradient(16, 16), ImageFormat::Jpeg), 10000, 10000));
  write_text(dir / "anim.gif", "GIF89a and then nothing useful");
  write_text(dir / "unknown.dat", "no signature here");
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"wide.png", "Image size exceeds limit"},
      {"huge.jpg", "Memory limit exceeded"},
      {"anim.gif", "The image format Gif is not supported"},
      {"unknown.dat", "The image format could not be determined"},
      {"missing.png", "No such file or directory (os error 2)"},
  };
  for (auto& c : cases) {
    auto d = inspect(dir / c.file, 400);
    ASSERT_FALSE(d) << c.file;
    EXPECT_EQ(d.error(), c.error) << c.file;
  }
}

// The longer side fits 1400 and small images are enlarged: 3x2000 gives 3*1400/2000 = 2.1, so
// 2x1400.
TEST(PreviewData, FitsInto1400AndEnlargesSmallImages) {
  struct Case {
    uint32_t w, h;
    Dims want;
  };
  const Case cases[] = {{2800, 700, {1400, 350}}, {100, 100, {1400, 1400}}, {3, 2000, {2, 1400}}};
  for (auto& c : cases) {
    auto url = preview_data(gradient(c.w, c.h));
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url_dims(*url), c.want) << c.w << "x" << c.h;
  }
}

}  // namespace
