/*
 * Checks that compare and estimate report the size a real run writes, and that they accept and
 * refuse the format names and lists asserted here. It also checks that they pass step errors
 * through and keep to their pixel limits. exported_size redoes a run by hand: effective_pipeline,
 * then either lossless recompression or transform followed by encode_export. The CompareEstimate
 * fixture writes a 64x48 gradient as PNG and as JPEG at quality 92 into a temporary folder for
 * each test.
 */
#include <gtest/gtest.h>

#include "exif_builder.hpp"
#include "fixtures.hpp"
#include "../support/fixtures.hpp"  // the libjpeg writer
#include "quarvel/core/analysis.hpp"
#include "quarvel/core/chain.hpp"
#include "quarvel/core/encode.hpp"
#include "quarvel/core/lossless.hpp"

namespace {

using namespace analysis_test;
using quarvel_core::compare;
using quarvel_core::estimate;
using quarvel_core::Pipeline;

// Fits into 32x32 with resizing on. The output folder is a path not expected to exist, and the
// tests below succeed with it.
Pipeline base_pipeline(std::string format) {
  Pipeline p;
  p.format = std::move(format);
  p.quality = 80;
  p.maxWidth = 32;
  p.maxHeight = 32;
  p.resize = true;
  p.output = "/nonexistent-output-folder";
  p.workers = 1;
  return p;
}

// What a run writes for one output: the effective pipeline, the chain, and the
// export encoder (no metadata is carried under the default runtime options).
uint64_t exported_size(const std::string& path, const Pipeline& p) {
  auto eff = quarvel_core::effective_pipeline(path, p);
  EXPECT_TRUE(eff) << eff.error();
  // Lossless recompression returns finished bytes with no transform or encode step.
  if (eff->losslessOptimize) {
    auto bytes = quarvel_core::lossless(path, *eff);
    EXPECT_TRUE(bytes) << bytes.error();
    // On failure the expectation is recorded and 0 is returned, so the caller still makes its
    // comparison.
    return bytes ? bytes->size() : 0;
  }
  auto image = quarvel_core::transform(path, *eff);
  EXPECT_TRUE(image) << image.error();
  auto format = quarvel_core::format_from_pipeline_name(eff->format);
  EXPECT_TRUE(format) << eff->format;
  auto bytes = quarvel_core::encode_export(*image, *format, *eff, path);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? bytes->size() : 0;
}

class CompareEstimate : public ::testing::Test {
 protected:
  void SetUp() override {
    png = dir / "src.png";
    jpg = dir / "src.jpg";
    // Both files hold the same 64x48 picture; the JPEG is lossy at quality 92.
    write_file(png, encoded(gradient(64, 48), ImageFormat::Png));
    write_file(jpg, encoded(gradient(64, 48), ImageFormat::Jpeg, 92));
  }
  TempDir dir;
  std::string png, jpg;
};

TEST_F(CompareEstimate, AgreeWithWhatTheRunWrites) {
  struct Case {
    const char* what;
    std::string source;
    Pipeline pipeline;
  };
  std::vector<Case> cases;
  // Each of the four exact format names, from the PNG source.
  for (const char* f : {"png", "jpeg", "webp", "tiff"}) cases.push_back({f, png, base_pipeline(f)});
  {
    Pipeline p = base_pipeline("jpeg");
    p.targetBytes = 900;
    cases.push_back({"jpeg with a target size", jpg, p});
  }
  {
    Pipeline p = base_pipeline("webp");
    p.convert = false;  // keeps the source's format
    cases.push_back({"no conversion", png, p});
  }
  {
    Pipeline p = base_pipeline("png");
    p.losslessOptimize = true;
    p.resize = false;  // lossless recompression refuses geometry changes
    cases.push_back({"lossless png", png, p});
    cases.push_back({"lossless jpeg", jpg, p});
  }
  for (auto& c : cases) {
    const uint64_t want = exported_size(c.source, c.pipeline);
    auto est = estimate(c.source, c.pipeline);
    ASSERT_TRUE(est) << c.what << ": " << est.error();
    EXPECT_EQ(*est, want) << c.what;
    auto cmp = compare(c.source, c.pipeline);
    ASSERT_TRUE(cmp) << c.what << ": " << cmp.error();
    EXPECT_EQ(cmp->outputSize, want) << c.what;
    // Previews are 1400 wide whatever the output: 64x48 scales to 1400x1050, keeping 4:3.
    EXPECT_EQ(url_dims(cmp->before), (Dims{1400, 1050})) << c.what;
    EXPECT_EQ(url_dims(cmp->after), (Dims{1400, 1050})) << c.what;
    // Format and size are checked only when converting without lossless; 64x48 fit into 32x32
    // gives 32x24.
    if (!c.pipeline.losslessOptimize && c.pipeline.convert) {
      EXPECT_EQ(cmp->format, c.pipeline.format) << c.what;
      EXPECT_EQ(cmp->width, 32u) << c.what;
      EXPECT_EQ(cmp->height, 24u) << c.what;
    }
  }
}

TEST_F(CompareEstimate, FormatTexts) {
  // Compare reads the format through the extension table; estimate takes only
  // the four exact names.
  auto jpg_text = compare(png, base_pipeline("jpg"));
  ASSERT_TRUE(jpg_text) << jpg_text.error();
  // Compare keeps the format text as given, yet its size equals the jpeg export.
  EXPECT_EQ(jpg_text->format, "jpg");
  EXPECT_EQ(jpg_text->outputSize, exported_size(png, base_pipeline("jpeg")));
  auto upper = compare(png, base_pipeline("TIFF"));
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(upper->format, "TIFF");

  struct Case {
    const char* format;
    const char* compare_error;  // nullptr: succeeds
    const char* estimate_error;
  };
  // jpg and JPEG pass compare but not estimate. xyz and tar.png fail both with the
  // unsupported-format message. gif fails compare with a message of its own.
  const Case cases[] = {
      {"jpg", nullptr, "Nieobsługiwany format"},
      {"JPEG", nullptr, "Nieobsługiwany format"},
      {"xyz", "Nieobsługiwany format", "Nieobsługiwany format"},
      {"tar.png", "Nieobsługiwany format", "Nieobsługiwany format"},
      {"gif", "The image format Gif is not supported", "Nieobsługiwany format"},
  };
  for (auto& c : cases) {
    auto cmp = compare(png, base_pipeline(c.format));
    if (c.compare_error) {
      ASSERT_FALSE(cmp) << c.format;
      EXPECT_EQ(cmp.error(), c.compare_error) << c.format;
    } else {
      EXPECT_TRUE(cmp) << c.format << ": " << cmp.error();
    }
    auto est = estimate(png, base_pipeline(c.format));
    // None of these is one of estimate's four exact names, so estimate fails on every row.
    ASSERT_FALSE(est) << c.format;
    EXPECT_EQ(est.error(), c.estimate_error) << c.format;
  }
}

TEST_F(CompareEstimate, SeveralFormatsAddUpWithTheTargetOnlyOnJpeg) {
  Pipeline p = base_pipeline("png");
  p.outputFormats = {"webp", "jpeg"};
  p.targetBytes = 900;
  Pipeline webp = base_pipeline("webp");
  Pipeline jpeg = base_pipeline("jpeg");
  jpeg.targetBytes = 900;
  auto est = estimate(jpg, p);
  ASSERT_TRUE(est) << est.error();
  // The sum covers only webp and jpeg: with outputFormats set, the main png format is not added,
  // and targetBytes applies to the jpeg entry alone.
  EXPECT_EQ(*est, exported_size(jpg, webp) + exported_size(jpg, jpeg));
}

TEST_F(CompareEstimate, RefusesFormatListsTheRunRefuses) {
  struct Case {
    const char* what;
    std::vector<std::string> formats;
    bool convert, lossless;
    const char* error;
  };
  // Repeats, more than four entries, upper case and aliases are refused as a list. Any list
  // without conversion or with lossless is refused, even a single png.
  const Case cases[] = {
      {"repeated", {"png", "png"}, true, false, "Invalid output formats"},
      {"five", {"png", "jpeg", "webp", "tiff", "png"}, true, false, "Invalid output formats"},
      {"upper case", {"PNG"}, true, false, "Invalid output formats"},
      {"alias", {"jpg"}, true, false, "Invalid output formats"},
      {"without conversion", {"png", "jpeg"}, false, false, "Multiple formats require conversion"},
      {"with lossless", {"png"}, true, true, "Multiple formats require conversion"},
  };
  for (auto& c : cases) {
    Pipeline p = base_pipeline("png");
    p.outputFormats = c.formats;
    p.convert = c.convert;
    p.losslessOptimize = c.lossless;
    auto est = estimate(png, p);
    ASSERT_FALSE(est) << c.what;
    EXPECT_EQ(est.error(), c.error) << c.what;
  }
}

TEST_F(CompareEstimate, ErrorsOfTheStepsPassThrough) {
  Pipeline bad = base_pipeline("png");
  // A zero maximum width fails both calls with the same invalid-parameters message.
  bad.maxWidth = 0;
  auto cmp = compare(png, bad);
  ASSERT_FALSE(cmp);
  EXPECT_EQ(cmp.error(), "Nieprawidłowe parametry");
  auto est = estimate(png, bad);
  ASSERT_FALSE(est);
  EXPECT_EQ(est.error(), "Nieprawidłowe parametry");
  Pipeline target = base_pipeline("png");
  target.targetBytes = 1000;
  // A target size on PNG output is refused by estimate.
  EXPECT_EQ(estimate(png, target).error(), "Target size is available for JPEG only");
  // A missing source gives the OS error text, the same from both calls.
  EXPECT_EQ(compare(dir / "missing.png", base_pipeline("png")).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(estimate(dir / "missing.png", base_pipeline("png")).error(), "No such file or directory (os error 2)");
  // Compare uses the decoder the name gives: PNG content named .jpg fails there.
  write_file(dir / "png-named.jpg", encoded(gradient(8, 8), ImageFormat::Png));
  EXPECT_FALSE(compare(dir / "png-named.jpg", base_pipeline("png")));
}

TEST_F(CompareEstimate, DamagedFilesFailInspectionComparisonAndEstimate) {
  struct Damaged {
    std::string name;
    const char* file_name;
    Bytes file;
    std::string error;
  };
  std::vector<Damaged> files;
  // Damaged JPEGs from the shared fixtures, each with the error the decoder is expected to give.
  for (quarvel_test::DamagedJpeg& d : quarvel_test::damaged_jpegs())
    files.push_back({d.name, "damaged.jpg", std::move(d.file), d.error});
  const Bytes whole = encoded(gradient(64, 48), ImageFormat::Jpeg, 92);
  // Dropping the last 40 bytes gives libjpeg's premature-end error.
  files.push_back(
      {"cut before its end", "damaged.jpg", Bytes(whole.begin(), whole.end() - 40), "Premature end of JPEG file"});
  const Bytes png = quarvel_test::encode_bytes(quarvel_test::photo(600, 400), ImageFormat::Png);
  // Damaged PNGs are made from a 600x400 photo.
  for (quarvel_test::DamagedPng& d : quarvel_test::damaged_pngs(png))
    files.push_back({d.name, "damaged.png", std::move(d.file), d.error});
  // Inspection, comparison and estimate must all fail with the same decoder message.
  for (const Damaged& d : files) {
    SCOPED_TRACE(d.name);
    const std::string path = dir / d.file_name;
    write_file(path, d.file);
    auto details = quarvel_core::inspect(path, 400);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error(), d.error);
    auto cmp = compare(path, base_pipeline("png"));
    ASSERT_FALSE(cmp);
    EXPECT_EQ(cmp.error(), d.error);
    auto est = estimate(path, base_pipeline("webp"));
    ASSERT_FALSE(est);
    EXPECT_EQ(est.error(), d.error);
  }
}

TEST_F(CompareEstimate, BeforeShowsStoredPixelsWhateverTheOrientation) {
  exif_test::Block b(false);
  // Writes the EXIF Orientation tag (0x0112) with value 6, which turns the picture a quarter turn
  // when applied and so swaps its width and height.
  b.shorts(0, 0x0112, {6});
  quarvel_core::CarriedMetadata meta;
  meta.exif = b.build();
  write_file(dir / "sideways.jpg", encoded(gradient(40, 20), ImageFormat::Jpeg, 90, meta));
  auto cmp = compare(dir / "sideways.jpg", base_pipeline("png"));
  ASSERT_TRUE(cmp) << cmp.error();
  // A 40x20 stored image gives 1400x700, the stored 2:1 shape, not the turned 1:2.
  EXPECT_EQ(url_dims(cmp->before), (Dims{1400, 700}));
}

TEST(CompareLimit, SixteenMegapixelsAtMost) {
  TempDir dir;
  // Solid images compress to almost nothing, so these stay small on disk.
  auto solid = [](uint32_t w, uint32_t h) {
    Image img(w, h, PixelLayout::L8);
    std::fill(img.bytes().begin(), img.bytes().end(), uint8_t(90));
    return encoded(img, ImageFormat::Png);
  };
  // 4000x4000 is exactly 16,000,000 pixels; 4001x4000 is 4,000 over.
  write_file(dir / "at.png", solid(4000, 4000));
  write_file(dir / "over.png", solid(4001, 4000));
  Pipeline p = base_pipeline("jpeg");
  EXPECT_TRUE(compare(dir / "at.png", p));
  auto over = compare(dir / "over.png", p);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Podgląd porównania obsługuje zdjęcia do 16 MP");
  auto est = estimate(dir / "over.png", p);
  // The limit belongs to compare alone; estimate handles the larger image.
  EXPECT_TRUE(est) << est.error();
}

// A 16000 x 12000 JPEG (576 MB whole, over the default 512 MiB): each caller
// judges it by its own road. The estimate runs the chain, which resizes it row
// by row at 1/4; inspection decodes whole under its 256 MiB; comparison and
// lossless recompression refuse it by their own pixel budgets first.
TEST(CompareLimit, HugeJpegFollowsEachCallersRoad) {
  TempDir dir;
  // A 16-row band repeated 750 times gives 16000x12000.
  Image band(16000, 16, PixelLayout::Rgb8);
  std::fill(band.bytes().begin(), band.bytes().end(), uint8_t(120));
  const std::string huge = dir / "huge.jpg";
  write_file(huge, quarvel_test::libjpeg_repeated(band, 750));
  Pipeline p = base_pipeline("jpeg");
  // Fitting into 1920x1920 scales 16000x12000 by 0.12 to 1920x1440.
  p.maxWidth = p.maxHeight = 1920;
  auto est = estimate(huge, p);
  ASSERT_TRUE(est) << est.error();
  EXPECT_EQ(*est, exported_size(huge, p));
  EXPECT_EQ(quarvel_core::inspect(huge, 400).error(), "Memory limit exceeded");
  EXPECT_EQ(compare(huge, p).error(), "Podgląd porównania obsługuje zdjęcia do 16 MP");
  Pipeline lossless = p;
  lossless.resize = false;
  lossless.losslessOptimize = true;
  // With resizing off, lossless recompression refuses the 192-megapixel image by its own
  // 16-megapixel budget.
  EXPECT_EQ(estimate(huge, lossless).error(), "Obraz przekracza budżet optymalizacji 16 megapikseli");
}

}  // namespace
