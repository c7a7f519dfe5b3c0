// The JPEG shortcut for large sources: exact output size, close to the full
// path in quality, and only where it is safe.
#include "../../src/chain/prescale.hpp"
#include "../../src/codec/jpeg_scaled.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "quarvel/core/ops.hpp"

using namespace quarvel_core;

namespace {

// Peak signal-to-noise ratio in decibels, taken over every raw byte, so all channels are averaged
// together. For example, a mean squared error of 1 gives 10·log10(65025) ≈ 48.1 dB, and the 38 dB
// bar used below allows a mean squared error of about 10.3.
double psnr(const Image& a, const Image& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  // Images of different byte size return 0 once the size checks above have reported, so the loop
  // never reads past the shorter buffer and the 38 dB bar fails.
  if (a.size_bytes() != b.size_bytes()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size_bytes(); ++i) {
    double d = double(a.data()[i]) - double(b.data()[i]);
    sum += d * d;
  }
  double mse = sum / double(a.size_bytes());
  // Identical images return 99 instead of dividing by a zero error, which would give an infinite
  // ratio.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

using quarvel_test::fit;

using quarvel_test::jpeg_with_orientation;

// A file for the streamed road: whether it takes it for this box.
struct StreamRow {
  // Used both in the failure trace and as the name of the file written to the temporary directory.
  const char* name;
  // The encoded source, written to disk for the streamed road and also handed as bytes to the
  // byte-based shortcut.
  Bytes file;
  // The square box handed to fit, so both limits of the resize are this value.
  uint32_t box;
  bool preserve;  // the orientation
  // Whether streamed_source is expected to return an image for this row; rows marked false check
  // that it declines.
  bool streams;
};

}  // namespace

// The 3000×2000 JPEG at quality 92 is decoded once at full scale; each row must give exactly the
// reference size and stay within 38 dB PSNR of a full decode, turned, and resized with the row's
// filter.
TEST(Prescale, ExactSizeAndQualityAgainstTheFullPath) {
  const Image source = quarvel_test::photo(3000, 2000, PixelLayout::Rgb8, 7);
  const Bytes jpeg = quarvel_test::encode_bytes(source, ImageFormat::Jpeg, 92);
  auto full = decode(jpeg, ImageFormat::Jpeg, DecodeLimits::defaults());
  ASSERT_TRUE(full);
  struct Row {
    uint32_t box;
    const char* filter;
    Filter f;
    std::optional<uint8_t> orientation;
  };
  // The filter string passed to fit goes with the Filter used for the reference: "bicubic" with
  // CatmullRom and "bilinear" with Triangle. Orientations 6 and 3 check that the shortcut turns
  // the image itself; 6 makes the upright image 2000×3000, so the box limits the height.
  for (const Row& r : std::vector<Row>{{700, "lanczos3", Filter::Lanczos3, std::nullopt},
                                       {700, "bicubic", Filter::CatmullRom, std::nullopt},
                                       {700, "bilinear", Filter::Triangle, std::nullopt},
                                       {300, "lanczos3", Filter::Lanczos3, std::nullopt},
                                       {355, "lanczos3", Filter::Lanczos3, uint8_t(6)},
                                       {170, "lanczos3", Filter::Lanczos3, uint8_t(3)}}) {
    SCOPED_TRACE(std::to_string(r.box) + " " + r.filter);
    Pipeline p = fit(r.box, r.filter);
    // The orientation is passed explicitly here rather than read from the file, since this JPEG
    // has no EXIF block.
    auto fast = chain::prescaled_source(jpeg, ImageFormat::Jpeg, DecodeLimits::defaults(), r.orientation, p);
    ASSERT_TRUE(fast.has_value());
    // The turn comes before fit_size, so the box applies to the upright dimensions, as it does in
    // the shortcut.
    Image upright = r.orientation ? apply_orientation(*full, *r.orientation) : *full;
    Size s = fit_size(upright.width(), upright.height(), r.box, r.box);
    Image reference = resize_exact(upright, s.width, s.height, r.f);
    ASSERT_EQ(fast->width(), reference.width());
    ASSERT_EQ(fast->height(), reference.height());
    double q = psnr(*fast, reference);
    // Records each row's PSNR in the test report, so the margin above the bar can be read even
    // when the test passes.
    RecordProperty("psnr_" + std::to_string(r.box) + "_" + r.filter, std::to_string(q));
    EXPECT_GE(q, 38.0);
  }
}

TEST(Prescale, OnlyWhereSafe) {
  const Bytes jpeg = quarvel_test::encode_bytes(quarvel_test::photo(1600, 1200), ImageFormat::Jpeg, 90);
  const Bytes png = quarvel_test::encode_bytes(quarvel_test::photo(1600, 1200), ImageFormat::Png, 90);
  // An empty byte argument selects the 1600×1200 JPEG; only the PNG row passes its own bytes and
  // format.
  auto applies = [&](const Pipeline& p, const Bytes& b = {}, ImageFormat f = ImageFormat::Jpeg) {
    return chain::prescaled_source(b.empty() ? jpeg : b, f, DecodeLimits::defaults(), std::nullopt, p).has_value();
  };
  // 1600 down to 400 is a shrink by four.
  EXPECT_TRUE(applies(fit(400, "lanczos3")));
  // The same shrink with nearest-neighbour filtering is refused.
  EXPECT_FALSE(applies(fit(400, "nearest")));
  EXPECT_TRUE(applies(fit(401, "lanczos3")));    // a shrink below four: streamed at full scale
  EXPECT_FALSE(applies(fit(1600, "lanczos3")));  // nothing to shrink
  // PNG bytes are refused by the byte-based shortcut, even with a pipeline it would take for a
  // JPEG.
  EXPECT_FALSE(applies(fit(400, "lanczos3"), png, ImageFormat::Png));
  // Starts from the accepted 400-box pipeline and applies one change, so each expectation below
  // tests a single setting.
  auto changed = [](auto f) {
    Pipeline p = fit(400, "lanczos3");
    f(p);
    return p;
  };
  // A cover fit, allowing upscale, and switching the resize off each make the shortcut decline.
  EXPECT_FALSE(applies(changed([](Pipeline& p) { p.resizeFit = "cover"; })));
  EXPECT_FALSE(applies(changed([](Pipeline& p) { p.allowUpscale = true; })));
  EXPECT_FALSE(applies(changed([](Pipeline& p) { p.resize = false; })));
  EXPECT_FALSE(applies(changed([](Pipeline& p) { p.crop = true; })));  // crop comes before resize
  // With the crop ordered after the resize, the crop works on the shortcut's resized output, so
  // the shortcut still applies.
  EXPECT_TRUE(applies(changed([](Pipeline& p) {
    p.operationOrder = {"resize", "crop"};
    p.crop = true;
  })));
  // A colour step before the resize declines once it changes pixels (brightness 10); the next case
  // shows that the same order with no colour change is accepted.
  EXPECT_FALSE(applies(changed([](Pipeline& p) {
    p.operationOrder = {"color", "resize"};
    p.brightness = 10;
  })));
  EXPECT_TRUE(applies(changed([](Pipeline& p) { p.operationOrder = {"color", "resize"}; })));
  // A convert step's round trip changes the pixels the resize then takes.
  EXPECT_FALSE(applies(changed([](Pipeline& p) {
    p.operationOrder = {"convert", "resize"};
    p.convert = true;
  })));
  // A convert step listed before the resize but switched off does nothing, so it does not block
  // the shortcut.
  EXPECT_TRUE(applies(changed([](Pipeline& p) {
    p.operationOrder = {"convert", "resize"};
    p.convert = false;
  })));
  // Converting after the resize leaves the resize's input untouched, so this is accepted.
  EXPECT_TRUE(applies(changed([](Pipeline& p) {
    p.operationOrder = {"resize", "convert"};
    p.convert = true;
  })));
  // A repeated resize and an unknown operation name both make the shortcut decline.
  EXPECT_FALSE(applies(changed([](Pipeline& p) { p.operationOrder = {"resize", "resize"}; })));
  EXPECT_FALSE(applies(changed([](Pipeline& p) { p.operationOrder = {"bogus", "resize"}; })));
  EXPECT_FALSE(applies(changed([](Pipeline& p) {
    // 400 × 80001 is 32,000,400 pixels, just over 32 million.
    p.maxWidth = 400;
    p.maxHeight = 80001;
  })));                                                                  // 32 MP check
  EXPECT_FALSE(applies(changed([](Pipeline& p) { p.rotation = 45; })));  // invalid parameters
  // Limits on the source's own size: the shortcut steps aside, the full path fails.
  EXPECT_FALSE(chain::prescaled_source(jpeg, ImageFormat::Jpeg, DecodeLimits{1000, std::nullopt, std::nullopt},
                                       std::nullopt, fit(400, "lanczos3")));
}

// Running transform on the file must give the same bytes as the byte-based shortcut with the same
// pipeline; 1600×1200 fitted into a 400 box is 400×300.
TEST(Prescale, TransformTakesTheShortcut) {
  quarvel_test::TempDir dir;
  const Bytes jpeg = quarvel_test::encode_bytes(quarvel_test::photo(1600, 1200), ImageFormat::Jpeg, 90);
  const std::string path = dir.write("big.jpg", jpeg);
  Pipeline p = fit(400, "lanczos3");
  auto out = transform(path, p);
  ASSERT_TRUE(out) << out.error();
  auto fast = chain::prescaled_source(jpeg, ImageFormat::Jpeg, DecodeLimits::defaults(), std::nullopt, p);
  ASSERT_TRUE(fast);
  // Byte equality with the shortcut's image, not a quality margin.
  EXPECT_TRUE(*out == *fast);
  EXPECT_EQ(out->width(), 400u);
  EXPECT_EQ(out->height(), 300u);
  // Errors of later steps still come after it.
  p.operationOrder = {"resize", "nope"};
  // An unknown operation after the resize still fails the whole transform, and its exact message
  // must come back as the error.
  auto bad = transform(path, p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Nieznana operacja: nope");
}

// A convert step before the resize: the full-size image through the encoder,
// then resized, whatever road the source's format has; the other order keeps
// the decode-time resize.
TEST(Prescale, ConvertBeforeTheResizeIsTheSameOnEveryRoad) {
  // For each of four formats, transform must match the full chain run on a whole decode when
  // convert comes first, and a shortcut must be taken when convert comes after the resize.
  quarvel_test::TempDir dir;
  const Image rgb = quarvel_test::photo(1600, 1200, PixelLayout::Rgb8, 31);
  struct Source {
    const char* name;
    ImageFormat format;
  };
  const Source sources[] = {{"photo.png", ImageFormat::Png},
                            {"photo.jpg", ImageFormat::Jpeg},
                            {"photo.webp", ImageFormat::WebP},
                            {"photo.tiff", ImageFormat::Tiff}};
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    const Bytes file = quarvel_test::encode_bytes(rgb, src.format, 95);
    const std::string path = dir.write(src.name, file);
    auto whole = decode(file, src.format, DecodeLimits::defaults());
    ASSERT_TRUE(whole);
    // fit(400) uses its default filter; 1600×1200 fits to 400 wide.
    Pipeline p = fit(400);
    p.convert = true;
    // Quality 5 makes the encoder round trip change the pixels clearly, so resizing before the
    // convert would give different bytes.
    p.quality = 5;
    p.operationOrder = {"convert", "resize"};
    // The expected image comes from the whole decode run through every operation in the given
    // order.
    auto expected = run_operations(*whole, p);
    ASSERT_TRUE(expected);
    auto out = transform(path, p);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->width(), 400u);
    EXPECT_TRUE(*out == *expected);

    p.operationOrder = {"resize", "convert"};
    // The || only tries streamed_source when prescaled_source declines, so either shortcut counts.
    const bool fast = chain::prescaled_source(file, src.format, DecodeLimits::defaults(), std::nullopt, p) ||
                      chain::streamed_source(path, src.format, DecodeLimits::defaults(), true, p);
    // Every format but TIFF must reach one of the two shortcuts.
    EXPECT_EQ(fast, src.format != ImageFormat::Tiff);
  }
}

// The rows go straight from the decoder into the resampler: the same bytes as a
// whole decode at that scale resized, so at full scale exactly the chain's own.
TEST(Prescale, StreamedIsTheWholeDecodeResized) {
  // Neither 1601 nor 1203 is a multiple of 8, so scaled decodes have partial DCT blocks at the
  // edges.
  const Image rgb = quarvel_test::photo(2400, 1601, PixelLayout::Rgb8, 9);
  const Image grey = quarvel_test::photo(1203, 2000, PixelLayout::L8, 10);
  const Bytes rgb_jpeg = quarvel_test::encode_bytes(rgb, ImageFormat::Jpeg, 90);
  const Bytes grey_jpeg = quarvel_test::libjpeg_bytes(grey);
  struct Row {
    const Bytes* jpeg;
    uint32_t box;
    const char* filter;
    Filter f;
    std::optional<uint8_t> orientation;
    // The DCT scale denominator the box is expected to select for this source.
    unsigned d;
  };
  // For the 2400-wide colour source the boxes 1920, 1000, 600, 300 and 100 go with scales 1, 1, 2,
  // 4 and 8; orientation 1 checks that an explicit upright value changes nothing.
  const std::vector<Row> rows{{&rgb_jpeg, 1920, "lanczos3", Filter::Lanczos3, std::nullopt, 1},
                              {&rgb_jpeg, 1000, "bicubic", Filter::CatmullRom, uint8_t(1), 1},
                              {&rgb_jpeg, 600, "lanczos3", Filter::Lanczos3, std::nullopt, 2},
                              {&rgb_jpeg, 300, "bilinear", Filter::Triangle, std::nullopt, 4},
                              {&rgb_jpeg, 100, "lanczos3", Filter::Lanczos3, std::nullopt, 8},
                              {&grey_jpeg, 1500, "lanczos3", Filter::Lanczos3, std::nullopt, 1},
                              {&grey_jpeg, 200, "lanczos3", Filter::Lanczos3, std::nullopt, 4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.box) + " " + r.filter);
    const Pipeline p = fit(r.box, r.filter);
    auto fast = chain::prescaled_source(*r.jpeg, ImageFormat::Jpeg, DecodeLimits::defaults(), r.orientation, p);
    ASSERT_TRUE(fast.has_value());
    // At scale 1 the reference is the ordinary full decode; otherwise it is the scaled decode at
    // the same denominator.
    auto whole = r.d == 1 ? decode(*r.jpeg, ImageFormat::Jpeg, DecodeLimits::defaults())
                          : codec::jpeg_decode_scaled(*r.jpeg, DecodeLimits::defaults(), r.d);
    ASSERT_TRUE(whole);
    auto header = read_header_bytes(*r.jpeg, ImageFormat::Jpeg);
    // The target size comes from the full-size header, not the scaled decode's dimensions, so the
    // output matches the full path's size.
    const Size s = fit_size(header->width, header->height, r.box, r.box);
    // Exact byte equality: streaming rows into the resampler must equal resizing the whole scaled
    // image.
    EXPECT_TRUE(*fast == resize_exact(*whole, s.width, s.height, r.f));
  }
  // A file cut short mid-scan: the shortcut steps aside, the full path reports.
  quarvel_test::TempDir dir;
  // Keeps the first half of the file, so decoding stops partway through the scan.
  const Bytes cut(rgb_jpeg.begin(), rgb_jpeg.begin() + ptrdiff_t(rgb_jpeg.size() / 2));
  EXPECT_FALSE(
      chain::prescaled_source(cut, ImageFormat::Jpeg, DecodeLimits::defaults(), std::nullopt, fit(1920, "lanczos3")));
  auto failed = transform(dir.write("cut.jpg", cut), fit(1920, "lanczos3"));
  ASSERT_FALSE(failed);
  // transform must report the very error a whole decode gives for the cut file.
  EXPECT_EQ(failed.error(), decode(cut, ImageFormat::Jpeg, DecodeLimits::defaults()).error());
}

// From the file itself, read in pieces: the same image as from its bytes,
// turned when the orientation is kept.
TEST(Prescale, FromTheFileInPiecesAsFromItsBytes) {
  quarvel_test::TempDir dir;
  const Image rgb = quarvel_test::photo(2400, 1601, PixelLayout::Rgb8, 11);
  // A progressive JPEG checks that a multi-scan file also streams from disk.
  quarvel_test::LibjpegOptions progressive;
  progressive.progressive = true;
  const auto with_exif = jpeg_with_orientation;
  const Bytes plain = quarvel_test::encode_bytes(rgb, ImageFormat::Jpeg, 90);
  // The last row's box of 2400 equals the source width, so there is nothing to shrink and
  // streaming declines.
  const std::vector<StreamRow> rows{
      {"plain", plain, 1920, true, true},
      {"plain far", plain, 300, true, true},
      {"progressive", quarvel_test::libjpeg_bytes(rgb, progressive), 1000, true, true},
      {"grey", quarvel_test::libjpeg_bytes(quarvel_test::photo(900, 700, PixelLayout::L8)), 500, true, true},
      {"upright exif", with_exif(plain, 1), 1920, true, true},
      {"turned exif", with_exif(plain, 6), 1920, true, true},
      {"turned exif ignored", with_exif(plain, 6), 1920, false, true},
      {"fits the box", plain, 2400, true, false}};
  for (const StreamRow& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.write(std::string(r.name) + ".jpg", r.file);
    const Pipeline p = fit(r.box, "lanczos3");
    // The streamed road reads the file from its path and takes the orientation flag instead of an
    // orientation value.
    auto streamed = chain::streamed_source(path, ImageFormat::Jpeg, DecodeLimits::defaults(), r.preserve, p);
    ASSERT_EQ(streamed.has_value(), r.streams);
    if (!streamed) continue;
    // The orientation is read only when it is kept, so the byte-based shortcut turns exactly when
    // the streamed road should.
    const auto orientation = r.preserve ? read_orientation(r.file, ImageFormat::Jpeg) : std::nullopt;
    auto from_bytes = chain::prescaled_source(r.file, ImageFormat::Jpeg, DecodeLimits::defaults(), orientation, p);
    ASSERT_TRUE(from_bytes);
    // Reading from disk in pieces must give the same bytes as working from the whole buffer.
    EXPECT_TRUE(*streamed == *from_bytes);
  }
  // Cut short, or limited: the full path's error, not the shortcut's.
  const std::string cut = dir.write("cut.jpg", Bytes(plain.begin(), plain.begin() + ptrdiff_t(plain.size() / 2)));
  // A truncated file, a source over the limits, and a missing path each make streamed_source
  // decline.
  EXPECT_FALSE(chain::streamed_source(cut, ImageFormat::Jpeg, DecodeLimits::defaults(), true, fit(1920, "lanczos3")));
  EXPECT_FALSE(chain::streamed_source(dir.write("whole.jpg", plain), ImageFormat::Jpeg,
                                      DecodeLimits{1000, std::nullopt, std::nullopt}, true, fit(1920, "lanczos3")));
  EXPECT_FALSE(chain::streamed_source(dir.path() + "/missing.jpg", ImageFormat::Jpeg, DecodeLimits::defaults(), true,
                                      fit(1920, "lanczos3")));
}

// PNG rows go from the decoder into the resampler at full scale: byte for byte
// the full path's image, for every colour type and depth the decoder gives,
// turned or not. A file the full path would refuse or read interlaced is left to it.
TEST(Prescale, PngStreamedIsTheFullPath) {
  quarvel_test::TempDir dir;
  // Builds raw PNG sample rows of the given channel count and bit depth from a grey photo.
  auto samples = [](uint32_t w, uint32_t h, unsigned channels, unsigned depth, uint32_t seed) {
    // Smooth content with noise on top, so every tap of the resampler counts.
    const Image grey = quarvel_test::photo(w * channels, h, PixelLayout::L8, seed);
    Bytes out;
    // Row length in bytes, rounded up for sub-byte depths; for example 403 one-bit samples give
    // (403 + 7) / 8 = 51 bytes.
    const size_t row = (size_t(w) * channels * depth + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* g = grey.row(y);
      Bytes line(row, 0);
      for (size_t i = 0; i < size_t(w) * channels; ++i) {
        if (depth == 16) {
          line[2 * i] = g[i];
          // The low byte of a 16-bit sample is spread by the multiplier and index, so it is not
          // just a copy of the high byte.
          line[2 * i + 1] = uint8_t(g[i] * 37 + i);
        } else if (depth == 8) {
          line[i] = g[i];
        } else {
          // Depths below 8 keep the top bits of the grey value and pack `per` samples into each
          // byte, first sample in the high bits; at depth 4 sample 0 shifts by 4 and sample 1 by
          // 0.
          const unsigned v = g[i] >> (8 - depth), per = 8 / depth;
          line[i / per] |= uint8_t(v << (8 - depth * (i % per + 1)));
        }
      }
      out.insert(out.end(), line.begin(), line.end());
    }
    return out;
  };
  // Channel count follows the PNG colour type: 2 is RGB with 3 channels, 4 is grey with alpha with
  // 2, 6 is RGBA with 4, and grey (0) and palette (3) have one.
  auto raw = [&](uint32_t w, uint32_t h, uint8_t color_type, uint8_t depth, Bytes trns = {}, Bytes plte = {}) {
    quarvel_test::RawPng p;
    p.width = w;
    p.height = h;
    p.color_type = color_type;
    p.depth = depth;
    const unsigned channels = color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
    p.samples = samples(w, h, channels, depth, w + color_type + depth);
    p.trns = std::move(trns);
    p.plte = std::move(plte);
    p.idat = 4093;  // rows cross chunk borders
    return p;
  };
  // Each entry adds three bytes, so 256 entries make a 768-byte PLTE payload.
  auto palette = [](unsigned entries) {
    Bytes plte;
    for (unsigned i = 0; i < entries; ++i) plte.insert(plte.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * i)});
    return plte;
  };
  // Takes the RawPng by value, so the shared rgb description stays unchanged for the other rows.
  auto with = [](quarvel_test::RawPng p, auto change) {
    change(p);
    return p;
  };
  const Bytes exif6 = quarvel_test::exif_block(true, 6);
  const Bytes exif1 = quarvel_test::exif_block(false, 1);
  auto rgb = raw(611, 407, 2, 8);
  auto encoded = [](const quarvel_test::RawPng& p) { return quarvel_test::raw_png(p); };
  const Bytes rgb_png = encoded(rgb);
  // Drops bytes from the end; 12 is exactly the IEND chunk (length, type and CRC with no data).
  auto cut_at = [&](size_t from_end) { return Bytes(rgb_png.begin(), rgb_png.end() - ptrdiff_t(from_end)); };
  // Flips one bit at a distance from the end. With IEND's 12 bytes last, 14 lands in the final
  // data chunk's 4-byte CRC and 17 in its last data byte.
  auto flipped = [&](size_t from_end) {
    Bytes b = rgb_png;
    b[b.size() - from_end] ^= 0x40;
    return b;
  };
  // Rows marked false (interlaced, fitting the box, truncated or corrupted) must not stream; the
  // loop then checks that transform still matches, or fails like, the whole decode.
  const std::vector<StreamRow> rows{
      {"rgb8", rgb_png, 300, true, true},
      {"rgba8", encoded(raw(533, 350, 6, 8)), 200, true, true},
      {"grey8", encoded(raw(480, 640, 0, 8)), 250, true, true},
      {"grey-alpha8", encoded(raw(300, 301, 4, 8)), 299, true, true},
      {"grey1", encoded(raw(403, 300, 0, 1)), 150, true, true},
      {"grey4", encoded(raw(403, 300, 0, 4)), 150, true, true},
      {"grey8 tRNS", encoded(raw(400, 300, 0, 8, {0, 128})), 120, true, true},
      {"rgb8 tRNS", encoded(raw(400, 300, 2, 8, {0, 10, 0, 20, 0, 30})), 120, true, true},
      {"palette8", encoded(raw(400, 300, 3, 8, {}, palette(256))), 100, true, true},
      {"palette2 tRNS", encoded(raw(400, 300, 3, 2, {255, 0, 128}, palette(4))), 100, true, true},
      {"rgb16", encoded(raw(500, 333, 2, 16)), 200, true, true},
      {"rgba16", encoded(raw(333, 500, 6, 16)), 200, true, true},
      {"grey16", encoded(raw(500, 333, 0, 16)), 200, true, true},
      {"grey-alpha16", encoded(raw(500, 333, 4, 16)), 200, true, true},
      {"grey16 tRNS", encoded(raw(500, 333, 0, 16, {0x12, 0x34})), 200, true, true},
      {"only the width", encoded(raw(1000, 3, 2, 8)), 900, true, true},
      {"only the height", encoded(raw(3, 1000, 0, 16)), 900, true, true},
      {"interlaced", encoded(with(rgb, [](auto& p) { p.interlaced = true; })), 300, true, false},
      {"upright exif", encoded(with(rgb, [&](auto& p) { p.exif = exif1; })), 300, true, true},
      {"turned exif", encoded(with(rgb, [&](auto& p) { p.exif = exif6; })), 300, true, true},
      {"turned exif after the data",
       encoded(with(rgb,
                    [&](auto& p) {
                      p.exif = exif6;
                      p.exif_after_data = true;
                    })),
       300, true, true},
      {"turned exif ignored", encoded(with(rgb, [&](auto& p) { p.exif = exif6; })), 300, false, true},
      {"fits the box", rgb_png, 611, true, false},
      {"no IEND", cut_at(12), 300, true, false},
      {"cut in the data", cut_at(rgb_png.size() / 2), 300, true, false},
      {"last data chunk's CRC", flipped(14), 300, true, false},
      {"last data byte", flipped(17), 300, true, false},
  };
  for (const StreamRow& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.write(std::string(r.name) + ".png", r.file);
    Pipeline p = fit(r.box, "lanczos3");
    RuntimeOptions runtime;
    // The runtime option matches the flag passed to streamed_source, so transform and the shortcut
    // keep or ignore the orientation alike.
    runtime.preserveOrientation = r.preserve;
    p.runtime = runtime;
    auto streamed = chain::streamed_source(path, ImageFormat::Png, DecodeLimits::defaults(), r.preserve, p);
    // EXPECT rather than ASSERT, so the full-path comparison below still runs for a row that
    // streams unexpectedly.
    EXPECT_EQ(streamed.has_value(), r.streams);
    // The full path as it runs without the shortcut: whole decode, turn, resize.
    auto whole = decode(r.file, ImageFormat::Png, DecodeLimits::defaults());
    auto out = transform(path, p);
    // When the whole decode fails, streaming must also fail and transform must return the
    // decoder's own error text.
    if (!whole) {
      EXPECT_FALSE(streamed);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), whole.error());
      continue;
    }
    Image upright = *whole;
    // The turn is applied only when the file has an orientation and it is being kept.
    if (auto o = read_orientation(r.file, ImageFormat::Png); o && r.preserve) upright = apply_orientation(upright, *o);
    // Each box side is capped at the image's side, so a small image is never enlarged by the
    // reference.
    const Size s = fit_size(upright.width(), upright.height(), std::min(upright.width(), r.box),
                            std::min(upright.height(), r.box));
    const Image expected = resize_exact(upright, s.width, s.height, Filter::Lanczos3);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(*out == expected);
    if (streamed) {
      EXPECT_TRUE(*streamed == expected);
    }
  }
  // Limits judge the source's own size: the full path's error, not the shortcut's.
  EXPECT_FALSE(chain::streamed_source(dir.write("limited.png", rgb_png), ImageFormat::Png,
                                      DecodeLimits{100, std::nullopt, std::nullopt}, true, fit(300, "lanczos3")));
}

// A photograph turned or mirrored by its EXIF orientation goes row by row like an
// upright one, resized in its own orientation and then turned: for every
// orientation the same bytes as the whole decode (at the DCT scale the box
// allows) turned and then resized, from the file, from its bytes and through the
// chain. Only where the resize is the first step after the turn: a crop before
// it leaves the source to the whole decode turned, whose result the chain keeps
// (decoded straight into the turned image, or by the whole decode and a turn).
TEST(Prescale, TurnedStreamedIsTurnThenResize) {
  quarvel_test::TempDir dir;
  const Bytes rgb_jpeg =
      quarvel_test::encode_bytes(quarvel_test::photo(1203, 802, PixelLayout::Rgb8, 21), ImageFormat::Jpeg, 90);
  const Bytes grey_jpeg = quarvel_test::libjpeg_bytes(quarvel_test::photo(640, 901, PixelLayout::L8, 22));
  const Bytes rgb_png =
      quarvel_test::encode_bytes(quarvel_test::photo(611, 407, PixelLayout::Rgb8, 23), ImageFormat::Png);
  const Bytes rgba16_png =
      quarvel_test::encode_bytes(quarvel_test::photo(333, 500, PixelLayout::Rgba16, 24), ImageFormat::Png);
  struct Source {
    const char* name;
    ImageFormat format;
    const Bytes* file;
    uint32_t box;
    unsigned d;  // the DCT scale the box gives a JPEG
  };
  // Box and scale go together: the 1203×802 JPEG at boxes 700, 300 and 70 selects scales 1, 2 and
  // 8, the 640×901 grey one at 100 selects 4, and PNG always uses scale 1.
  const Source sources[] = {{"jpeg", ImageFormat::Jpeg, &rgb_jpeg, 700, 1},
                            {"jpeg at 1/2", ImageFormat::Jpeg, &rgb_jpeg, 300, 2},
                            {"jpeg at 1/8", ImageFormat::Jpeg, &rgb_jpeg, 70, 8},
                            {"grey jpeg at 1/4", ImageFormat::Jpeg, &grey_jpeg, 100, 4},
                            {"png", ImageFormat::Png, &rgb_png, 300, 1},
                            {"16-bit png with alpha", ImageFormat::Png, &rgba16_png, 201, 1}};
  // The pipelines around the turn, and whether they stream.
  struct Order {
    const char* name;
    std::vector<std::string> order;
    bool crop, streams;
  };
  // An empty order is the default one, where a crop runs before the resize; only the explicit
  // resize-then-crop order lets a crop stream.
  const Order orders[] = {{"resize first", {}, false, true},
                          {"crop before the resize", {}, true, false},
                          {"crop after the resize", {"resize", "crop"}, true, true}};
  for (const Source& src : sources)
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
      // JPEGs get an EXIF orientation through jpeg_with_orientation; PNGs get an eXIf chunk.
      const Bytes file = src.format == ImageFormat::Jpeg
                             ? jpeg_with_orientation(*src.file, orientation)
                             : quarvel_test::png_with_chunk(
                                   *src.file, "eXIf", quarvel_test::exif_block(orientation % 2 == 0, orientation));
      // The source's index and the orientation name each file, so no file is overwritten within
      // the loops.
      const std::string path = dir.write(std::to_string(&src - sources) + "-" + std::to_string(orientation) +
                                             (src.format == ImageFormat::Png ? ".png" : ".jpg"),
                                         file);
      const auto header = read_header_bytes(file, src.format);
      ASSERT_TRUE(header);
      // EXIF orientations 5 to 8 swap width and height; for example, 1203×802 at orientation 6
      // becomes 802×1203 to fit.
      const bool transposing = orientation >= 5;
      const uint32_t tw = transposing ? header->height : header->width;
      const uint32_t th = transposing ? header->width : header->height;
      const Size size = fit_size(tw, th, std::min(tw, src.box), std::min(th, src.box));
      // The whole road: decode (scaled like the shortcut), turn, resize.
      auto whole = src.d == 1 ? decode(file, src.format, DecodeLimits::defaults())
                              : codec::jpeg_decode_scaled(file, DecodeLimits::defaults(), src.d);
      ASSERT_TRUE(whole);
      const Image turned = apply_orientation(*whole, uint8_t(orientation));
      const Image expected = resize_exact(turned, size.width, size.height, Filter::Lanczos3);
      for (const Order& o : orders) {
        SCOPED_TRACE(std::string(src.name) + ", orientation " + std::to_string(orientation) + ", " + o.name);
        Pipeline p = fit(src.box, "lanczos3");
        p.operationOrder = o.order;
        p.crop = o.crop;
        // A 1.0 ratio asks for a square crop, which changes the image whenever a crop runs.
        p.cropRatio = 1.0f;
        if (src.format == ImageFormat::Jpeg) {
          // Checks that the scale chosen from the turned dimensions matches the table's, so the
          // scaled reference decode is the right one.
          ASSERT_EQ(codec::jpeg_scale_for(tw, th, size.width, size.height), src.d);
        }
        auto streamed = chain::streamed_source(path, src.format, DecodeLimits::defaults(), true, p);
        ASSERT_EQ(streamed.has_value(), o.streams);
        if (streamed) {
          EXPECT_TRUE(*streamed == expected);
        }
        if (src.format == ImageFormat::Jpeg) {
          auto from_bytes =
              chain::prescaled_source(file, src.format, DecodeLimits::defaults(), uint8_t(orientation), p);
          ASSERT_EQ(from_bytes.has_value(), o.streams);
          if (from_bytes) {
            EXPECT_TRUE(*from_bytes == expected);
          }
        }
        auto out = transform(path, p);
        ASSERT_TRUE(out) << out.error();
        // Cropped first, the source is decoded whole at full scale and turned.
        auto chained = o.streams ? run_operations(expected, p) : [&] {
          auto full = decode(file, src.format, DecodeLimits::defaults());
          return run_operations(apply_orientation(*full, uint8_t(orientation)), p);
        }();
        ASSERT_TRUE(chained);
        EXPECT_TRUE(*out == *chained);
        if (!o.streams) {
          // For these non-streaming orders decode_turned must return an image for every
          // orientation except 1, equal to the whole decode turned.
          auto direct = chain::decode_turned(file, src.format, DecodeLimits::defaults(), uint8_t(orientation));
          ASSERT_EQ(direct.has_value(), orientation != 1);
          if (direct) {
            EXPECT_TRUE(*direct ==
                        apply_orientation(*decode(file, src.format, DecodeLimits::defaults()), uint8_t(orientation)));
          }
        }
        // Without a crop, transform's result must be exactly the turned-then-resized reference.
        if (!o.crop) {
          EXPECT_TRUE(*out == expected);
        }
      }
    }
}
