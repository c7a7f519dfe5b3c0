// The lossless entry point: pixel-operation refusal, budgets, format dispatch,
// the JPEG coefficient transform and the "never larger" and stripping rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "../../src/lossless/jpeg_transform.hpp"
#include "../analysis/exif_builder.hpp"
#include "fixtures.hpp"
#include "png_test_util.hpp"
#include "quarvel/core/lossless.hpp"

using quarvel_core::Bytes;
using quarvel_core::ImageFormat;
using quarvel_core::Pipeline;
using quarvel_core::PixelLayout;
using quarvel_test::TempDir;

namespace {

constexpr char kPixelOps[] = "Tryb bezstratny wymaga wyłączenia resize i kadrowania";
constexpr char kTooBig[] = "Plik przekracza budżet optymalizacji 128 MB";
constexpr char kTooManyPixels[] = "Obraz przekracza budżet optymalizacji 16 megapikseli";
constexpr char kFormat[] = "Tryb bezstratny jest dostępny dla PNG i JPEG";

Pipeline lossless_pipeline(bool strip = false) {
  Pipeline p;
  p.format = "png";
  p.losslessOptimize = true;
  p.stripMetadata = strip;
  return p;
}

using JpegOptions = quarvel_test::LibjpegOptions;
Bytes make_jpeg(const quarvel_core::Image& img, const JpegOptions& o = {}) {
  return quarvel_test::libjpeg_bytes(img, o);
}

// Decoded RGB of a JPEG (test files only: errors abort the test binary).
Bytes decode_jpeg(const Bytes& f) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, f.data(), f.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  Bytes px(size_t(d.output_width) * d.output_height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = px.data() + size_t(d.output_scanline) * d.output_width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return px;
}

bool contains(const Bytes& hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

Bytes exif_app1() {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  Bytes block = quarvel_test::exif_block(false, 6);
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

}  // namespace

TEST(Lossless, PixelOperationsAreRefusedExceptTheIgnoredOnes) {
  TempDir dir;
  std::string path = dir.write("a.png", quarvel_test::encode_bytes(quarvel_test::photo(16, 16), ImageFormat::Png));
  struct Row {
    const char* name;
    std::function<void(Pipeline&)> set;
    bool refused;
  };
  const float nan = std::nanf("");
  const Row rows[] = {
      {"resize", [](Pipeline& p) { p.resize = true; }, true},
      {"crop", [](Pipeline& p) { p.crop = true; }, true},
      {"rotation", [](Pipeline& p) { p.rotation = 90; }, true},
      {"brightness 1", [](Pipeline& p) { p.brightness = 1; }, true},
      {"contrast NaN", [&](Pipeline& p) { p.contrast = nan; }, true},
      {"contrast 0.5", [](Pipeline& p) { p.contrast = 0.5f; }, true},
      {"sharpen 0.1", [](Pipeline& p) { p.sharpen = 0.1f; }, true},
      {"watermark", [](Pipeline& p) { p.watermarkPath = "w.png"; }, true},
      {"contrast -0.0", [](Pipeline& p) { p.contrast = -0.0f; }, false},
      {"sharpen NaN", [&](Pipeline& p) { p.sharpen = nan; }, false},
      {"sharpen -1", [](Pipeline& p) { p.sharpen = -1.0f; }, false},
      {"flips, saturation, gamma, AI marker",
       [](Pipeline& p) {
         p.flipHorizontal = p.flipVertical = true;
         p.saturation = 0.5f;
         p.gamma = 2.0f;
         p.aiMarker = true;
       },
       false},
  };
  auto source = quarvel_core::read_file(path);
  for (const Row& r : rows) {
    Pipeline p = lossless_pipeline();
    r.set(p);
    auto out = quarvel_core::lossless(path, p);
    if (r.refused) {
      ASSERT_FALSE(out) << r.name;
      EXPECT_EQ(out.error(), kPixelOps) << r.name;
    } else {
      ASSERT_TRUE(out) << r.name << ": " << out.error();
      // Flips are not applied: the pixels are the source's.
      EXPECT_TRUE(qv_test::decode_rgba16(*out) == qv_test::decode_rgba16(*source)) << r.name;
    }
  }
}

TEST(Lossless, BudgetsAreCheckedBeforeReading) {
  TempDir dir;
  Bytes png = quarvel_test::encode_bytes(quarvel_test::photo(32, 24), ImageFormat::Png);
  auto sized = [&](const char* name, off_t size) {
    std::string path = dir.write(name, png);
    EXPECT_EQ(::truncate(path.c_str(), size), 0);  // sparse: no disk used
    return path;
  };
  auto over = quarvel_core::lossless(sized("over.png", 134217729), lossless_pipeline());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooBig);
  // Exactly 128 MiB passes; the zeros after IEND are not part of the image.
  auto exact = quarvel_core::lossless(sized("exact.png", 134217728), lossless_pipeline());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_LT(exact->size(), 1000000u);
  EXPECT_TRUE(qv_test::decode_rgba16(*exact) == qv_test::decode_rgba16(png));

  // The pixel count comes from the header alone.
  for (auto [format, text] : {std::pair<ImageFormat, std::string_view>{ImageFormat::Png, "Chunk IDAT missing or empty"},
                              std::pair<ImageFormat, std::string_view>{ImageFormat::Jpeg, ""}}) {
    std::string at = dir.write("at", quarvel_test::header_only(format, 4000, 4000));
    auto r = quarvel_core::lossless(at, lossless_pipeline());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error(), kTooManyPixels);
    if (!text.empty()) {
      EXPECT_EQ(r.error(), text);
    }
    std::string above = dir.write("above", quarvel_test::header_only(format, 4001, 4000));
    auto a = quarvel_core::lossless(above, lossless_pipeline());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), kTooManyPixels);
  }
}

TEST(Lossless, FormatsByContent) {
  TempDir dir;
  auto img = quarvel_test::photo(24, 16);
  for (auto f : {ImageFormat::WebP, ImageFormat::Tiff}) {
    auto r = quarvel_core::lossless(dir.write("x.png", quarvel_test::encode_bytes(img, f)), lossless_pipeline());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kFormat);
  }
  auto text =
      quarvel_core::lossless(dir.write("t.png", quarvel_test::bytes_of("just some text\n")), lossless_pipeline());
  ASSERT_FALSE(text);
  EXPECT_NE(text.error(), kFormat);
  auto missing = quarvel_core::lossless(dir.file("none.png"), lossless_pipeline());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // A PNG named .jpg is a PNG.
  Bytes png = quarvel_test::encode_bytes(img, ImageFormat::Png);
  auto r = quarvel_core::lossless(dir.write("p.jpg", png), lossless_pipeline());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(qv_test::decode_rgba16(*r) == qv_test::decode_rgba16(png));
}

TEST(Lossless, PngNeverLargerAndStableOnItsOwnOutput) {
  TempDir dir;
  Bytes png = quarvel_test::encode_bytes(quarvel_test::photo(64, 48, PixelLayout::Rgba8), ImageFormat::Png);
  std::string path = dir.write("a.png", png);
  auto first = quarvel_core::lossless(path, lossless_pipeline());
  ASSERT_TRUE(first) << first.error();
  EXPECT_LT(first->size(), png.size());
  std::string again = dir.write("b.png", *first);
  auto second = quarvel_core::lossless(again, lossless_pipeline());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);  // not strictly smaller: the source's own bytes
  EXPECT_EQ(*quarvel_core::lossless(again, lossless_pipeline(true)), *first);  // nothing to strip either
}

TEST(Lossless, JpegPicksTheSmallerPassAndKeepsPixels) {
  TempDir dir;
  auto img = quarvel_test::photo(160, 120);
  JpegOptions o;
  o.markers = {{JPEG_APP0 + 1, exif_app1()},
               {JPEG_COM, quarvel_test::bytes_of("a comment")},
               {JPEG_APP0 + 2, quarvel_test::bytes_of("ICC_PROFILE\0\1\1fake")}};
  Bytes src = make_jpeg(img, o);
  std::string path = dir.write("a.jpg", src);

  auto passes = quarvel_core::lossless_jpeg::transform(src, false);
  ASSERT_TRUE(passes) << passes.error();
  const Bytes& smaller = passes->progressive.size() < passes->baseline.size() ? passes->progressive : passes->baseline;
  auto out = quarvel_core::lossless(path, lossless_pipeline());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, smaller);
  EXPECT_LT(out->size(), src.size());
  EXPECT_EQ(decode_jpeg(*out), decode_jpeg(src));
  EXPECT_EQ(decode_jpeg(passes->baseline), decode_jpeg(src));
  EXPECT_EQ(decode_jpeg(passes->progressive), decode_jpeg(src));
  for (const char* m : {"Exif", "a comment", "ICC_PROFILE", "JFIF"}) EXPECT_TRUE(contains(*out, m)) << m;

  // On its own output nothing is strictly smaller: the same bytes come back.
  auto again = quarvel_core::lossless(dir.write("b.jpg", *out), lossless_pipeline());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *out);

  auto stripped = quarvel_core::lossless(path, lossless_pipeline(true));
  ASSERT_TRUE(stripped);
  // Of the EXIF block only its orientation stays.
  for (const char* m : {"A test image description", "a comment", "ICC_PROFILE"})
    EXPECT_FALSE(contains(*stripped, m)) << m;
  EXPECT_TRUE(contains(*stripped, "JFIF"));
  EXPECT_EQ(decode_jpeg(*stripped), decode_jpeg(src));
}

TEST(Lossless, JpegWarningsFailTheTransform) {
  TempDir dir;
  Bytes src = make_jpeg(quarvel_test::photo(48, 32));
  Bytes garbage = src;
  garbage.insert(garbage.end() - 2, {1, 2, 3});  // before EOI
  auto g = quarvel_core::lossless(dir.write("g.jpg", garbage), lossless_pipeline());
  ASSERT_FALSE(g);
  // libjpeg counts what its entropy decoder did not take as data.
  EXPECT_TRUE(g.error().starts_with("TurboJPEG error: Corrupt JPEG data: ")) << g.error();
  EXPECT_TRUE(g.error().ends_with(" extraneous bytes before marker 0xd9")) << g.error();
  Bytes cut(src.begin(), src.begin() + src.size() * 2 / 3);
  auto t = quarvel_core::lossless(dir.write("t.jpg", cut), lossless_pipeline());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "TurboJPEG error: Premature end of JPEG file");
  cut.insert(cut.end(), {0xFF, 0xD9});
  auto m = quarvel_core::lossless(dir.write("m.jpg", cut), lossless_pipeline());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "TurboJPEG error: Corrupt JPEG data: premature end of data segment");
}

// What libjpeg skips before the first scan (stray bytes between header
// segments, before the scan's header) or ignores (zeroed sequential scan
// fields) loses nothing: the lossless road reads such a file as the decoders
// do, and its output, stripped or not, holds libjpeg's pixels of the file
// without them.
TEST(Lossless, WhatLibjpegSkipsLosesNothing) {
  TempDir dir;
  for (const quarvel_test::HarmlessJpeg& h : quarvel_test::harmless_jpegs())
    for (bool strip : {false, true}) {
      SCOPED_TRACE(h.name + (strip ? ", stripped" : ""));
      auto out = quarvel_core::lossless(dir.write("h.jpg", h.file), lossless_pipeline(strip));
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(decode_jpeg(*out), decode_jpeg(h.intact));
    }
}

// Every repeated scan is a full pass over the coefficients: past the limit the
// file is refused as decoding refuses it, at the limit it is recompressed.
TEST(Lossless, JpegScansBeyondTheLimitAreRefused) {
  TempDir dir;
  const auto grey = quarvel_test::photo(64, 64, PixelLayout::L8, 5);
  const Bytes at_limit = quarvel_test::libjpeg_scans(grey, 1000);
  auto ok = quarvel_core::lossless(dir.write("a.jpg", at_limit), lossless_pipeline());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(decode_jpeg(*ok), decode_jpeg(at_limit));
  for (bool strip : {false, true}) {
    auto r =
        quarvel_core::lossless(dir.write("b.jpg", quarvel_test::libjpeg_scans(grey, 1001)), lossless_pipeline(strip));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "TurboJPEG error: JPEG file has too many scans");
  }
}

TEST(Lossless, StrippingNeverHandsBackTheSourceMetadata) {
  // Arithmetic coding beats any Huffman table, so neither pass is smaller than
  // this source: without stripping the source comes back, with stripping the
  // stripped file does even though it is larger.
  TempDir dir;
  JpegOptions o;
  o.arithmetic = true;
  o.markers = {{JPEG_APP0 + 1, exif_app1()}};
  Bytes src = make_jpeg(quarvel_test::photo(96, 64), o);
  std::string path = dir.write("a.jpg", src);
  auto kept = quarvel_core::lossless(path, lossless_pipeline(false));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, src);
  auto stripped = quarvel_core::lossless(path, lossless_pipeline(true));
  ASSERT_TRUE(stripped) << stripped.error();
  EXPECT_FALSE(contains(*stripped, "A test image description"));
  EXPECT_GT(stripped->size(), src.size() - exif_app1().size());
  EXPECT_EQ(decode_jpeg(*stripped), decode_jpeg(src));
}

namespace {

// A camera's EXIF block: make, model, orientation and time in the first
// directory, the capture time and maker data in the EXIF directory, a position
// in the GPS directory and a thumbnail directory after the first.
Bytes camera_exif(bool big_endian, uint16_t orientation) {
  exif_test::Block b(big_endian);
  const int exif = b.add_ifd(), gps = b.add_ifd(), thumbnail = b.add_ifd();
  b.ascii(0, 0x010F, "Camera Maker").ascii(0, 0x0110, "Model X").shorts(0, 0x0112, {orientation});
  b.ascii(0, 0x0132, "2024:05:06 07:08:09").pointer(0, 0x8769, exif).pointer(0, 0x8825, gps);
  b.ascii(exif, 0x9003, "2024:05:06 07:08:09").undefined(exif, 0x927C, Bytes(40, 0x5A));
  b.rationals(gps, 0x0002, {{52, 1}, {13, 1}, {7, 1}});
  b.longs(thumbnail, 0x0201, {0}).longs(thumbnail, 0x0202, {0});
  b.set_next(0, thumbnail);
  return b.build();
}

// The block of an orientation alone, as a reader sees it.
Bytes orientation_only(bool be, uint8_t o) {
  if (be) return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, o, 0, 0, 0, 0, 0, 0};
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, o, 0, 0, 0, 0, 0, 0, 0};
}

bool holds_camera_data(const Bytes& f) {
  for (const char* s : {"Camera Maker", "Model X", "2024:05:06", "ZZZZ"})
    if (contains(f, s)) return true;
  return false;
}

}  // namespace

// Stripping keeps what turns a photograph upright and nothing else of its EXIF;
// an upright photograph keeps no EXIF at all, byte for byte as one without any.
TEST(Lossless, StrippingKeepsTheOrientationAlone) {
  TempDir dir;
  const auto img = quarvel_test::photo(48, 32);
  const Bytes plain_jpeg = make_jpeg(img);
  const Bytes plain_png = quarvel_test::encode_bytes(img, ImageFormat::Png);
  const auto plain_jpeg_out = quarvel_core::lossless(dir.write("plain.jpg", plain_jpeg), lossless_pipeline(true));
  const auto plain_png_out = quarvel_core::lossless(dir.write("plain.png", plain_png), lossless_pipeline(true));
  ASSERT_TRUE(plain_jpeg_out && plain_png_out);
  struct Case {
    bool big_endian;
    uint16_t orientation;
  };
  for (const Case c : {Case{false, 6}, Case{true, 6}, Case{false, 8}, Case{true, 3}, Case{false, 1}, Case{true, 1}}) {
    SCOPED_TRACE((c.big_endian ? "MM " : "II ") + std::to_string(c.orientation));
    const Bytes exif = camera_exif(c.big_endian, c.orientation);
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.begin(), exif.end());
    JpegOptions o;
    o.markers = {{JPEG_APP0 + 1, app1}, {JPEG_COM, quarvel_test::bytes_of("a comment")}};
    const Bytes jpeg = make_jpeg(img, o);
    const Bytes png = quarvel_test::png_with_chunk(quarvel_test::png_with_chunk(plain_png, "eXIf", exif), "tEXt",
                                                   quarvel_test::bytes_of(std::string("k\0v", 3)));
    ASSERT_EQ(quarvel_core::read_orientation(jpeg, ImageFormat::Jpeg), c.orientation);
    ASSERT_EQ(quarvel_core::read_orientation(png, ImageFormat::Png), c.orientation);

    struct Road {
      const char* name;
      const Bytes& source;
      ImageFormat format;
      const Bytes& plain_out;
    };
    for (const Road& r : {Road{"a.jpg", jpeg, ImageFormat::Jpeg, *plain_jpeg_out},
                          Road{"a.png", png, ImageFormat::Png, *plain_png_out}}) {
      SCOPED_TRACE(r.name);
      auto out = quarvel_core::lossless(dir.write(r.name, r.source), lossless_pipeline(true));
      ASSERT_TRUE(out) << out.error();
      EXPECT_FALSE(holds_camera_data(*out));
      EXPECT_FALSE(contains(*out, "a comment"));
      auto meta = quarvel_core::read_metadata(*out, r.format);
      ASSERT_TRUE(meta) << meta.error();
      if (c.orientation == 1) {
        EXPECT_EQ(*out, r.plain_out);
        EXPECT_FALSE(meta->exif);
      } else {
        ASSERT_TRUE(meta->exif);
        EXPECT_EQ(*meta->exif, orientation_only(c.big_endian, uint8_t(c.orientation)));
        EXPECT_EQ(quarvel_core::read_orientation(*out, r.format), c.orientation);
        // Its own output has nothing more to strip: the same bytes come back.
        auto again = quarvel_core::lossless(dir.write(std::string("again-") + r.name, *out), lossless_pipeline(true));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *out);
      }
      if (r.format == ImageFormat::Jpeg)
        EXPECT_EQ(decode_jpeg(*out), decode_jpeg(r.source));
      else
        EXPECT_TRUE(qv_test::decode_rgba16(*out) == qv_test::decode_rgba16(r.source));
    }
  }
}
