// The roads a source takes through the decoder: the memory limit judged by what
// the road holds, not by the source's whole raster, and WebPs decoded smaller
// by libwebp before a large reduction.
#include "../../src/chain/prescale.hpp"
#include "../../src/codec/formats.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "fixtures.hpp"
#include "quarvel/core/ops.hpp"

using namespace quarvel_core;

namespace {

using quarvel_test::fit;

Pipeline with_memory(Pipeline p, uint64_t memory_mb) {
  p.runtime = RuntimeOptions{};
  p.runtime->memoryMb = memory_mb;
  p.workers = 1;
  return p;
}

Image flat(uint32_t w, uint32_t h, PixelLayout layout, std::array<uint8_t, 3> rgb) {
  Image img(w, h, layout);
  const unsigned ch = img.channels();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) img.row(y)[size_t(x) * ch + c] = ch == 1 ? rgb[1] : rgb[c];
  return img;
}

std::string error_of(const Result<Image>& r) { return r ? std::string("(ok)") : r.error(); }

}  // namespace

// 16000 x 12000 (576 MB of RGB, over the default 512 MiB) goes row by row at 1/4
// scale into the resize and holds about 10 MB: it is processed under the
// default limits. Every road that would decode it whole is still refused.
TEST(RoadLimits, HugeJpegIsJudgedByItsRoad) {
  quarvel_test::TempDir dir;
  const std::array<uint8_t, 3> colour{200, 120, 40};
  const Bytes huge = quarvel_test::libjpeg_repeated(flat(16000, 16, PixelLayout::Rgb8, colour), 750);
  ASSERT_FALSE(huge.empty());
  const std::string path = dir.write("huge.jpg", huge);
  ASSERT_EQ(read_header(path)->height, 12000u);

  const Result<Image> out = transform(path, fit(1920));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->width(), 1920u);
  EXPECT_EQ(out->height(), 1440u);
  for (uint32_t y : {0u, 719u, 1439u})
    for (uint32_t x : {0u, 960u, 1919u})
      for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(out->row(y)[3 * x + c], colour[c], 3) << x << "," << y;

  struct Row {
    const char* name;
    std::function<void(Pipeline&)> change;
    const char* error;  // null: processed
  };
  const Row rows[] = {
      {"no resize", [](Pipeline& p) { p.resize = false; }, "Memory limit exceeded"},
      {"crop before the resize", [](Pipeline& p) { p.crop = true; }, "Memory limit exceeded"},
      {"nearest", [](Pipeline& p) { p.interpolation = "nearest"; }, "Memory limit exceeded"},
      {"cover", [](Pipeline& p) { p.resizeFit = "cover"; }, "Memory limit exceeded"},
      {"enlarging allowed", [](Pipeline& p) { p.allowUpscale = true; }, "Memory limit exceeded"},
      // The road's own need against a memory setting: 4 MiB is below it, 16 MiB above.
      {"memory 16 MB", [](Pipeline& p) { p = with_memory(p, 16); }, "Memory limit exceeded"},
      {"memory 64 MB", [](Pipeline& p) { p = with_memory(p, 64); }, nullptr},
      {"memory 4 GB", [](Pipeline& p) { p = with_memory(p, 4096); }, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pipeline p = fit(1920);
    r.change(p);
    EXPECT_EQ(error_of(transform(path, p)), r.error ? r.error : "(ok)");
  }

  // A side over 30000 is refused on every road, however little it would hold.
  const std::string wide =
      dir.write("wide.jpg", quarvel_test::libjpeg_repeated(flat(30001, 16, PixelLayout::Rgb8, colour), 1));
  EXPECT_EQ(error_of(transform(wide, fit(1920))), "Image size exceeds limit");
}

// The same 16000 x 12000 JPEG turned or mirrored by its EXIF orientation takes
// the streamed road too, resized in its own orientation; that road is judged by
// what it holds, a transposing orientation's ring of first-pass rows and waiting
// columns with the rest. Where the resize does not come first, the turned image
// decodes whole and is judged on its one raster, which the default limit refuses.
TEST(RoadLimits, HugeTurnedJpegIsJudgedByItsRoad) {
  quarvel_test::TempDir dir;
  const std::array<uint8_t, 3> colour{40, 160, 220};
  const Bytes upright = quarvel_test::libjpeg_repeated(flat(16000, 16, PixelLayout::Rgb8, colour), 750);
  ASSERT_FALSE(upright.empty());
  struct Row {
    uint16_t orientation;
    uint64_t memory_mb;  // 0: the default limits
    const char* error;   // null: processed
    bool resize = true;
  };
  const Row rows[] = {
      {6, 0, nullptr},
      {8, 0, nullptr},
      {5, 0, nullptr},
      {3, 0, nullptr},
      {2, 0, nullptr},
      {6, 64, nullptr},
      {7, 64, nullptr},
      {4, 64, nullptr},
      {6, 16, "Memory limit exceeded"},
      {3, 16, "Memory limit exceeded"},
      {6, 0, "Memory limit exceeded", false},
      {3, 0, "Memory limit exceeded", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("orientation " + std::to_string(r.orientation) + ", memory " + std::to_string(r.memory_mb) +
                 (r.resize ? "" : ", no resize"));
    const std::string path = dir.write("turned-" + std::to_string(r.orientation) + ".jpg",
                                       quarvel_test::jpeg_with_orientation(upright, r.orientation));
    Pipeline p = fit(1920);
    if (r.memory_mb) p = with_memory(p, r.memory_mb);
    p.resize = r.resize;
    const Result<Image> out = transform(path, p);
    ASSERT_EQ(error_of(out), r.error ? r.error : "(ok)");
    if (!out) continue;
    const bool transposed = r.orientation >= 5;
    EXPECT_EQ(out->width(), transposed ? 1440u : 1920u);
    EXPECT_EQ(out->height(), transposed ? 1920u : 1440u);
    for (uint32_t y : {0u, out->height() / 2, out->height() - 1})
      for (uint32_t x : {0u, out->width() / 2, out->width() - 1})
        for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(out->row(y)[3 * x + c], colour[c], 3) << x << "," << y;
  }
}

// A huge source damaged after its rows began fails with the decoder's text, as
// a small one does, upright or turned: the whole decode it falls back to would
// only say that it does not fit in memory.
TEST(RoadLimits, HugeDamagedJpegReportsItsDamage) {
  quarvel_test::TempDir dir;
  const Bytes upright = quarvel_test::libjpeg_repeated(flat(16000, 16, PixelLayout::Rgb8, {90, 90, 90}), 750);
  ASSERT_FALSE(upright.empty());
  for (uint16_t orientation : {1, 6}) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const Bytes file = orientation == 1 ? upright : quarvel_test::jpeg_with_orientation(upright, orientation);
    const std::string path = dir.write("cut.jpg", Bytes(file.begin(), file.begin() + file.size() / 2));
    EXPECT_EQ(error_of(transform(path, fit(1920))), "Premature end of JPEG file");
    Pipeline whole = fit(1920);
    whole.resize = false;  // no row road: the memory limit speaks first
    EXPECT_EQ(error_of(transform(path, whole)), "Memory limit exceeded");
  }
}

// Headers that claim a huge image over no pixel data are refused on the road
// that would stream them as on the whole one, with the whole decode's text; a
// JPEG's rows begin (its header is whole) and meet the missing tables, which
// is then the damage reported, as for any huge file damaged after its header.
TEST(RoadLimits, LyingHeadersAreStillRefused) {
  quarvel_test::TempDir dir;
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Tiff})
    for (uint32_t side : {16000u, 20000u}) {
      SCOPED_TRACE(std::string(format_record_name(f)) + " " + std::to_string(side));
      const Bytes file = quarvel_test::header_only(f, side, side);
      const std::string path = dir.write("lying." + std::string(format_pipeline_name(f)), file);
      const Result<Image> whole = decode(file, f, source_limits(0, 0));
      ASSERT_FALSE(whole);
      EXPECT_EQ(error_of(transform(path, fit(1920))),
                f == ImageFormat::Jpeg ? "Quantization table 0x00 was not defined" : whole.error());
    }
}

// A PNG goes row by row at full scale: 12 MB of grey fits a 4 MiB limit on that
// road; interlaced, it must decode whole and is refused. Damaged where libspng
// finds it only after the last row (the checksum of the last IDAT), it fails
// with that damage, not with the memory text of the whole decode.
TEST(RoadLimits, PngRowsAgainstAMemorySetting) {
  quarvel_test::TempDir dir;
  quarvel_test::RawPng png;
  png.width = 4000;
  png.height = 3000;
  png.color_type = 0;
  png.samples = Bytes(size_t(4000) * 3000, 90);
  const std::string rows = dir.write("rows.png", quarvel_test::raw_png(png));
  Bytes damaged = quarvel_test::raw_png(png);
  damaged[damaged.size() - 12 - 1] ^= 1;  // the checksum of the IDAT before IEND
  const std::string damaged_path = dir.write("damaged.png", damaged);
  png.interlaced = true;
  const std::string interlaced = dir.write("interlaced.png", quarvel_test::raw_png(png));
  const Pipeline p = with_memory(fit(1000), 16);
  const Result<Image> out = transform(rows, p);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->width(), 1000u);
  EXPECT_EQ(out->row(700)[999], 90);
  EXPECT_EQ(error_of(transform(interlaced, p)), "Memory limit exceeded");
  EXPECT_EQ(error_of(transform(rows, with_memory(fit(1000), 1))), "Memory limit exceeded");
  EXPECT_EQ(error_of(transform(damaged_path, p)), "PNG: invalid chunk checksum");
}

namespace {

Bytes lossy_webp(const Image& img, float quality = 90) {
  uint8_t* out = nullptr;
  const size_t n =
      img.channels() == 4
          ? WebPEncodeRGBA(img.data(), int(img.width()), int(img.height()), int(img.row_bytes()), quality, &out)
          : WebPEncodeRGB(img.data(), int(img.width()), int(img.height()), int(img.row_bytes()), quality, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

// PSNR of an 8-bit image against a float reference of the same size.
double psnr(const Image& image, const Image& reference) {
  EXPECT_EQ(image.width(), reference.width());
  EXPECT_EQ(image.height(), reference.height());
  if (image.width() != reference.width() || image.height() != reference.height()) return 0;
  const float* r = reference.samples<float>();
  double sum = 0;
  for (size_t i = 0; i < image.size_bytes(); ++i) {
    const double d = double(image.data()[i]) - double(std::clamp(r[i], 0.0f, 1.0f)) * 255.0;
    sum += d * d;
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(image.size_bytes())));
}

}  // namespace

TEST(WebPScaled, DecodedAtLeastTwiceTheTarget) {
  struct Row {
    uint32_t w, h, tw, th;
    std::optional<Size> expected;
  };
  const Row rows[] = {
      {4096, 4096, 1024, 1024, Size{2048, 2048}},
      {4096, 4096, 1000, 1000, Size{2000, 2000}},
      {6000, 4000, 600, 400, Size{1200, 800}},
      {6000, 4000, 1000, 667, Size{2001, 1334}},  // the larger of the two ratios, rounded up
      {4096, 4096, 2048, 2048, std::nullopt},     // twice the target is the source
      {4096, 4096, 1920, 1920, std::nullopt},     // not even a halving
      {4096, 4096, 1025, 1025, std::nullopt},
      {300, 200, 10, 7, Size{21, 14}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " to " + std::to_string(r.tw));
    const auto s = chain::webp_scaled_size(r.w, r.h, {r.tw, r.th});
    ASSERT_EQ(s.has_value(), r.expected.has_value());
    if (!s) continue;
    EXPECT_EQ(s->width, r.expected->width);
    EXPECT_EQ(s->height, r.expected->height);
    EXPECT_GE(s->width, 2 * r.tw);
    EXPECT_GE(s->height, 2 * r.th);
  }
}

// Scaled by libwebp, then resized: the full path's size and layout, close to the
// float reference of the full decode (the benchmark measures the written
// outputs, where the encoder's own error dominates), for lossy and lossless
// files, with alpha, and turned by their EXIF orientation. A lossless file with
// alpha keeps the whole decode: libwebp would change its transparent colours.
TEST(WebPScaled, CloseToTheFullDecode) {
  quarvel_test::TempDir dir;
  const Image rgb = quarvel_test::photo(2400, 1600, PixelLayout::Rgb8, 21);
  const Image rgba = quarvel_test::photo(1601, 1203, PixelLayout::Rgba8, 22);
  const Bytes exif6 = quarvel_test::exif_block(false, 6);
  struct Row {
    const char* name;
    Bytes file;
    uint32_t box;
    bool scaled;
  };
  const std::vector<Row> rows{
      {"lossy", lossy_webp(rgb), 600, true},
      {"lossy far", lossy_webp(rgb), 250, true},
      {"lossy with alpha", lossy_webp(rgba), 300, true},
      {"lossless", quarvel_test::encode_bytes(rgb, ImageFormat::WebP), 300, true},
      {"lossless with alpha", quarvel_test::encode_bytes(rgba, ImageFormat::WebP), 300, false},
      {"lossy turned", quarvel_test::webp_with_chunks(lossy_webp(rgb), {{"EXIF", exif6}}), 500, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.write(std::string(r.name) + ".webp", r.file);
    const Pipeline p = fit(r.box);
    const auto orientation = read_orientation(r.file, ImageFormat::WebP);
    const auto fast = chain::prescaled_source(r.file, ImageFormat::WebP, DecodeLimits::defaults(), orientation, p);
    ASSERT_EQ(fast.has_value(), r.scaled);
    const Result<Image> out = transform(path, p);
    ASSERT_TRUE(out) << out.error();
    if (fast) {
      EXPECT_TRUE(*out == *fast);
    }
    Image full = *decode(r.file, ImageFormat::WebP, DecodeLimits::defaults());
    if (orientation) full = apply_orientation(std::move(full), *orientation);
    const Size s = fit_size(full.width(), full.height(), r.box, r.box);
    const Image today = resize_exact(full, s.width, s.height, Filter::Lanczos3);
    EXPECT_EQ(out->layout(), today.layout());
    const Image reference =
        resize_exact(to_layout(full, full.channels() == 4 ? PixelLayout::Rgba32F : PixelLayout::Rgb32F), s.width,
                     s.height, Filter::Lanczos3);
    const double now = psnr(*out, reference), before = psnr(today, reference);
    RecordProperty(std::string("psnr_") + r.name, std::to_string(now) + " against " + std::to_string(before));
    if (!fast) {
      EXPECT_TRUE(*out == today);
    }
    EXPECT_GE(now, 48.0);
  }
}

// Only where resizing first is what the chain does, and never for an animation,
// whose first frame is composed on its canvas at its own size.
TEST(WebPScaled, OnlyWhereTheResizeComesFirst) {
  const Bytes still = lossy_webp(quarvel_test::photo(1600, 1200, PixelLayout::Rgb8, 23));
  auto applies = [&](const Pipeline& p, const Bytes& file) {
    return chain::prescaled_source(file, ImageFormat::WebP, DecodeLimits::defaults(), std::nullopt, p).has_value();
  };
  EXPECT_TRUE(applies(fit(400), still));
  EXPECT_FALSE(applies(fit(800), still));  // twice the box is the source's size
  EXPECT_FALSE(applies(fit(401), still));  // nor a halving
  EXPECT_FALSE(applies(fit(400, "nearest"), still));
  Pipeline crop = fit(400);
  crop.crop = true;
  EXPECT_FALSE(applies(crop, still));
  Pipeline upscale = fit(400);
  upscale.allowUpscale = true;
  EXPECT_FALSE(applies(upscale, still));

  // Two frames; the first is what the whole path resizes.
  const Image a = flat(1200, 900, PixelLayout::Rgb8, {200, 10, 10}),
              b = flat(1200, 900, PixelLayout::Rgb8, {10, 200, 10});
  const Bytes anim = quarvel_test::animated_webp({lossy_webp(a), lossy_webp(b)});
  EXPECT_FALSE(applies(fit(200), anim));
  EXPECT_FALSE(codec::webp_decode_scaled(anim, DecodeLimits::defaults(), 400, 300));
  quarvel_test::TempDir dir;
  const Result<Image> out = transform(dir.write("anim.webp", anim), fit(200));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->width(), 200u);
  EXPECT_TRUE(*out ==
              resize_exact(*decode(anim, ImageFormat::WebP, DecodeLimits::defaults()), 200, 150, Filter::Lanczos3));
  EXPECT_NEAR(out->row(75)[out->channels() * 100], 200, 4);
}

// The scaled road's memory: the smaller raster, and what libwebp holds of the
// whole source (a lossless image's ARGB pixels), judged before it decodes.
TEST(WebPScaled, MemoryOfTheScaledRoad) {
  const Image rgb = quarvel_test::photo(1000, 1000, PixelLayout::Rgb8, 24);
  const Bytes lossy = lossy_webp(rgb), lossless = quarvel_test::encode_bytes(rgb, ImageFormat::WebP);
  const DecodeLimits two_mib{30000, 30000, 2u << 20};
  // 3 MB whole, 120 kB at 200 x 200.
  EXPECT_EQ(decode(lossy, ImageFormat::WebP, two_mib).error(), "Memory limit exceeded");
  auto small = codec::webp_decode_scaled(lossy, two_mib, 200, 200);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width(), 200u);
  EXPECT_EQ(small->layout(), PixelLayout::Rgb8);
  // libwebp decodes a lossless image whole, 4 MB of ARGB, whatever the scale.
  EXPECT_EQ(codec::webp_decode_scaled(lossless, two_mib, 200, 200).error(), "Memory limit exceeded");
  EXPECT_EQ(codec::webp_decode_scaled(lossy, {999, 30000, std::nullopt}, 200, 200).error(), "Image size exceeds limit");
  EXPECT_FALSE(codec::webp_decode_scaled(lossy, DecodeLimits::defaults(), 1001, 200));
  const Bytes cut(lossy.begin(), lossy.begin() + ptrdiff_t(lossy.size() / 2));
  EXPECT_FALSE(codec::webp_decode_scaled(cut, DecodeLimits::defaults(), 200, 200));
}
