/*
 * Tests the per-image chain: check_operation_parameters and its four error groups, source_limits
 * for decoding, the geometry of crop_window and resize_step, the run_operations walk over
 * operationOrder, and transform and effective_pipeline on small files written to a temporary
 * folder. Images come from noise and grey, which are deterministic patterns, so equality checks
 * repeat from run to run. png_of encodes an image to PNG in memory for the file-based tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "quarvel/core/chain.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/ops.hpp"

using namespace quarvel_core;

namespace {

// The expected texts for the basic check and the four operation groups, which
// check_operation_parameters tries in this order.
const char* const kBasic = "Nieprawidłowe parametry";
const char* const kGroup1 = "Nieprawidłowe parametry operacji";
const char* const kGroup2 = "Invalid position or opacity";
const char* const kGroup3 = "Invalid operation settings";
const char* const kGroup4 = "Invalid interpolation";
// NaN and infinity check that the range checks refuse values that are not finite.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Gives each test a fresh folder. mkdtemp replaces the X's in place, which the writable data() of
// std::string allows, and the destructor deletes the folder with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "quarvel-chain-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  // Writes the bytes as a binary file in the folder and returns its full path.
  std::string file(const std::string& name, const Bytes& bytes) const {
    const auto p = path / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }
};

// A failed encode is reported as a test failure, but the sink's bytes are still returned.
Bytes png_of(const Image& im, const CarriedMetadata& meta = {}) {
  MemorySink sink;
  const Status s = encode(im, sink, ImageFormat::Png, 90, meta);
  EXPECT_TRUE(s.has_value()) << s.error();
  return sink.take();
}

// Seeds the generator from the size, so the same size always gives the same pixels.
Image noise(uint32_t w, uint32_t h, PixelLayout layout) {
  Image im(w, h, layout);
  std::mt19937 rng(w * 7 + h);
  for (auto& b : im.bytes()) b = uint8_t(rng());
  return im;
}

// A deterministic single-channel pattern, i mod 251, so that geometric steps produce images that
// differ visibly from the source.
Image grey(uint32_t w, uint32_t h) {
  Image im(w, h, PixelLayout::L8);
  for (size_t i = 0; i < im.size_bytes(); ++i) im.data()[i] = uint8_t(i % 251);
  return im;
}

// A valid job: PNG at quality 90 with a 1000 x 1000 box. The tests change one field at a time.
Pipeline base_pipeline() {
  Pipeline p;
  p.format = "png";
  p.quality = 90;
  p.maxWidth = 1000;
  p.maxHeight = 1000;
  return p;
}

// Returns "(ok)" on success, so an expectation on the error text fails visibly when the call
// succeeds.
std::string error_of(const Result<Image>& r) { return r ? std::string("(ok)") : r.error(); }

}  // namespace

// Each case changes one field from the base and names the error group it must trigger, or nullptr
// if it must pass. For example, rotation accepts multiples of 90 below 360, and contrast 100
// passes while the next float above it fails. A sharpen of -0 passes because it is not below zero,
// and NaN fails everywhere it is tried. watermarkOpacity belongs to group 1 but aiOpacity to group
// 2.
TEST(Checks, ParameterGroupsAtTheirBoundaries) {
  struct Case {
    const char* what;
    std::function<void(Pipeline&)> set;
    const char* error;  // nullptr: accepted
  };
  const float above100 = std::nextafter(100.0f, 200.0f);
  const Case cases[] = {
      {"defaults", [](Pipeline&) {}, nullptr},
      {"rotation 270", [](Pipeline& p) { p.rotation = 270; }, nullptr},
      {"rotation 45", [](Pipeline& p) { p.rotation = 45; }, kGroup1},
      {"rotation 360", [](Pipeline& p) { p.rotation = 360; }, kGroup1},
      {"brightness -100", [](Pipeline& p) { p.brightness = -100; }, nullptr},
      {"brightness 101", [](Pipeline& p) { p.brightness = 101; }, kGroup1},
      {"contrast 100", [](Pipeline& p) { p.contrast = 100.0f; }, nullptr},
      {"contrast just above 100", [&](Pipeline& p) { p.contrast = above100; }, kGroup1},
      {"contrast -inf", [](Pipeline& p) { p.contrast = -kInf; }, kGroup1},
      {"contrast NaN", [](Pipeline& p) { p.contrast = kNaN; }, kGroup1},
      {"sharpen 5", [](Pipeline& p) { p.sharpen = 5.0f; }, nullptr},
      {"sharpen -0", [](Pipeline& p) { p.sharpen = -0.0f; }, nullptr},
      {"sharpen -0.001", [](Pipeline& p) { p.sharpen = -0.001f; }, kGroup1},
      {"sharpen NaN", [](Pipeline& p) { p.sharpen = kNaN; }, kGroup1},
      {"watermarkOpacity 1.5", [](Pipeline& p) { p.watermarkOpacity = 1.5f; }, kGroup1},
      {"watermarkOpacity 0", [](Pipeline& p) { p.watermarkOpacity = 0.0f; }, nullptr},
      {"watermarkX 1", [](Pipeline& p) { p.watermarkX = 1.0f; }, nullptr},
      {"watermarkX 1.0001", [](Pipeline& p) { p.watermarkX = 1.0001f; }, kGroup2},
      {"watermarkY -0.001", [](Pipeline& p) { p.watermarkY = -0.001f; }, kGroup2},
      {"aiX NaN", [](Pipeline& p) { p.aiX = kNaN; }, kGroup2},
      {"aiY 2", [](Pipeline& p) { p.aiY = 2.0f; }, kGroup2},
      {"aiOpacity 1.5", [](Pipeline& p) { p.aiOpacity = 1.5f; }, kGroup2},
      {"cropX -inf", [](Pipeline& p) { p.cropX = -kInf; }, kGroup2},
      {"cropY 0", [](Pipeline& p) { p.cropY = 0.0f; }, nullptr},
      {"cropY 1.5", [](Pipeline& p) { p.cropY = 1.5f; }, kGroup2},
      {"cropRatio 0.01", [](Pipeline& p) { p.cropRatio = 0.01f; }, nullptr},
      {"cropRatio 0.0099", [](Pipeline& p) { p.cropRatio = 0.0099f; }, kGroup3},
      {"cropRatio 100", [](Pipeline& p) { p.cropRatio = 100.0f; }, nullptr},
      {"cropRatio inf", [](Pipeline& p) { p.cropRatio = kInf; }, kGroup3},
      {"gamma 0.1", [](Pipeline& p) { p.gamma = 0.1f; }, nullptr},
      {"gamma 0.09", [](Pipeline& p) { p.gamma = 0.09f; }, kGroup3},
      {"gamma 3.01", [](Pipeline& p) { p.gamma = 3.01f; }, kGroup3},
      {"saturation -100", [](Pipeline& p) { p.saturation = -100.0f; }, nullptr},
      {"saturation 100.5", [](Pipeline& p) { p.saturation = 100.5f; }, kGroup3},
      {"exposure 5", [](Pipeline& p) { p.exposure = 5.0f; }, nullptr},
      {"exposure -5.01", [](Pipeline& p) { p.exposure = -5.01f; }, kGroup3},
      {"exposure NaN", [](Pipeline& p) { p.exposure = kNaN; }, kGroup3},
      {"watermarkScale 0.005", [](Pipeline& p) { p.watermarkScale = 0.005f; }, kGroup3},
      {"watermarkScale 1", [](Pipeline& p) { p.watermarkScale = 1.0f; }, nullptr},
      {"aiScale 1.01", [](Pipeline& p) { p.aiScale = 1.01f; }, kGroup3},
      {"sharpenThreshold 255", [](Pipeline& p) { p.sharpenThreshold = 255; }, nullptr},
      {"sharpenThreshold 256", [](Pipeline& p) { p.sharpenThreshold = 256; }, kGroup3},
      {"sharpenThreshold -1", [](Pipeline& p) { p.sharpenThreshold = -1; }, kGroup3},
      {"interpolation bicubic", [](Pipeline& p) { p.interpolation = "bicubic"; }, nullptr},
      {"interpolation Lanczos3", [](Pipeline& p) { p.interpolation = "Lanczos3"; }, kGroup4},
      {"interpolation empty", [](Pipeline& p) { p.interpolation = ""; }, kGroup4},
      // The groups are tested in order: the first failing one speaks.
      {"groups 1 and 2", [](Pipeline& p) { p.rotation = 45, p.aiOpacity = 1.5f; }, kGroup1},
      {"groups 2 and 3", [](Pipeline& p) { p.cropX = 2, p.cropRatio = 0; }, kGroup2},
      {"groups 3 and 4", [](Pipeline& p) { p.gamma = 0, p.interpolation = "x"; }, kGroup3},
  };
  for (const Case& c : cases) {
    Pipeline p = base_pipeline();
    c.set(p);
    const Status s = check_operation_parameters(p);
    if (c.error)
      EXPECT_EQ(s ? std::string("(ok)") : s.error(), c.error) << c.what;
    else
      EXPECT_TRUE(s.has_value()) << c.what << ": " << s.error();
  }
}

// The box and quality checks come before the file is opened. So a bad job on a missing path
// reports the parameter error, and only a valid job reaches the system's ENOENT text.
TEST(Checks, BoxAndQualityComeBeforeTheFile) {
  const std::function<void(Pipeline&)> bad[] = {
      [](Pipeline& p) { p.maxWidth = 0; }, [](Pipeline& p) { p.maxHeight = 0; }, [](Pipeline& p) { p.quality = 0; },
      [](Pipeline& p) { p.quality = 101; }};
  for (const auto& set : bad) {
    Pipeline p = base_pipeline();
    set(p);
    EXPECT_EQ(error_of(transform("/nonexistent/x.png", p)), kBasic);
  }
  EXPECT_EQ(error_of(transform("/nonexistent/x.png", base_pipeline())), "No such file or directory (os error 2)");
}

// max_alloc gives each worker a quarter of an equal share. For example, 1024 MB with 4 workers is
// 1024 MiB / 16 = 64 MiB, and 0 workers count as 1, giving 256 MiB. 100 MB with 3 workers gives
// 8,738,133 bytes. Budgets of 1 and 3 MB are raised to 1 MiB, while 5 MB gives 1.25 MiB. No budget
// with 8 workers gives 512 MiB. Each side is capped at 30000.
TEST(Checks, DecoderLimits) {
  struct Case {
    uint64_t memory_mb, workers, alloc;
  };
  const Case cases[] = {{0, 8, 536870912},    {1024, 4, 67108864},    {1024, 0, 268435456},
                        {1024, 1, 268435456}, {1, 1, 1048576},        {3, 1, 1048576},
                        {5, 1, 1310720},      {32768, 1, 8589934592}, {100, 3, 8738133}};
  for (const Case& c : cases) {
    const DecodeLimits l = source_limits(c.memory_mb, c.workers);
    EXPECT_EQ(l.max_width, 30000u);
    EXPECT_EQ(l.max_height, 30000u);
    EXPECT_EQ(l.max_alloc, c.alloc) << c.memory_mb << " MB / " << c.workers;
  }
}

// crop_window cuts the largest window with the given width/height ratio and slides it by x and y
// over the spare pixels. For example, 4000 x 3000 at ratio 1 gives 3000 x 3000, and x = 0.5 places
// it at half of the 1000 spare columns, 500. Sides and offsets round half away from zero and never
// go below 1; 1000 x 10 at ratio 4 is 40 wide, at offset 0.25 x 960 = 240.
TEST(Geometry, CropWindows) {
  struct Case {
    uint32_t w, h;
    float ratio, x, y;
    CropWindow want;
  };
  const Case cases[] = {
      {4000, 3000, 1.0f, 0.5f, 0.5f, {500, 0, 3000, 3000}},
      {4000, 3000, 1.0f, 0.0f, 0.5f, {0, 0, 3000, 3000}},
      {4000, 3000, 1.0f, 1.0f, 0.5f, {1000, 0, 3000, 3000}},
      {3000, 4000, 1.0f, 0.5f, 0.5f, {0, 500, 3000, 3000}},
      {100, 1, 0.01f, 1.0f, 0.0f, {99, 0, 1, 1}},  // never narrower than 1
      {5, 3, 1.5f, 0.5f, 0.5f, {0, 0, 5, 3}},      // 4.5 rounds away from zero
      {10, 10, 0.5f, 0.5f, 0.5f, {3, 0, 5, 10}},   // 2.5 rounds to 3
      {1920, 1080, 16.0f / 9.0f, 0.5f, 0.5f, {0, 0, 1920, 1080}},
      {1000, 10, 4.0f, 0.25f, 1.0f, {240, 0, 40, 10}},
      {10, 1000, 100.0f, 0.0f, 1.0f, {0, 999, 10, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(crop_window(c.w, c.h, c.ratio, c.x, c.y), c.want) << c.w << "x" << c.h << " ratio " << c.ratio;
}

// The box is 1000 x 1000 from the base job. contain fits inside it (1200 x 800 gives 666.67,
// rounded to 667), cover fills the box and then crops to it, and stretch takes the box exactly.
// Without upscaling, a source already inside the box comes back unchanged, and the L8 layout is
// kept.
TEST(Geometry, ResizeStepBoxes) {
  struct Case {
    uint32_t w, h;
    const char* fit;
    bool upscale;
    uint32_t ow, oh;
  };
  const Case cases[] = {
      {800, 600, "contain", false, 800, 600},     {800, 600, "cover", false, 800, 600},
      {4000, 3000, "contain", false, 1000, 750},  {4000, 3000, "cover", false, 1000, 1000},
      {4000, 3000, "stretch", false, 1000, 1000}, {2000, 500, "cover", false, 1000, 500},
      {800, 600, "contain", true, 1000, 750},     {800, 600, "stretch", true, 1000, 1000},
      {1000, 1000, "cover", true, 1000, 1000},    {1200, 800, "contain", false, 1000, 667},
  };
  for (const Case& c : cases) {
    Pipeline p = base_pipeline();
    p.resize = true;
    p.resizeFit = c.fit;
    p.allowUpscale = c.upscale;
    const Image in = grey(c.w, c.h);
    const Result<Image> out = resize_step(in, p);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->width(), c.ow) << c.w << "x" << c.h << " " << c.fit;
    EXPECT_EQ(out->height(), c.oh) << c.w << "x" << c.h << " " << c.fit;
    EXPECT_EQ(out->layout(), PixelLayout::L8);
    if (c.ow == c.w && c.oh == c.h) {
      EXPECT_TRUE(*out == in);
    }
  }
  // 2000x500 under "cover" meets the box 1000x500: the unscaled centre.
  Pipeline p = base_pipeline();
  p.resize = true;
  p.resizeFit = "cover";
  const Image wide = grey(2000, 500);
  EXPECT_TRUE(*resize_step(wide, p) == crop(wide, 500, 0, 1000, 500));
}

// The 8000 x 5000 box is 40 megapixels, over the 32 limit. It is refused whenever a resize
// actually happens, whether upscaling a 10 x 10 source or shrinking one 8001 wide. A 10 x 10
// source that is left as it is passes.
TEST(Geometry, ResizeStepRefusals) {
  Pipeline p = base_pipeline();
  p.resize = true;
  p.maxWidth = 8000;
  p.maxHeight = 5000;
  p.allowUpscale = true;
  EXPECT_EQ(error_of(resize_step(grey(10, 10), p)), "Resize exceeds 32 megapixels");
  p.allowUpscale = false;
  EXPECT_TRUE(resize_step(grey(10, 10), p).has_value());
  EXPECT_EQ(error_of(resize_step(grey(8001, 2), p)), "Resize exceeds 32 megapixels");
  p.maxWidth = 100;
  p.maxHeight = 100;
  // An unknown fit is caught only when a resize is needed: 50 x 50 already fits the 100 box, while
  // 200 x 50 does not.
  p.resizeFit = "fit";
  EXPECT_TRUE(resize_step(grey(50, 50), p).has_value());  // no resize, nothing checked
  EXPECT_EQ(error_of(resize_step(grey(200, 50), p)), "Invalid resize mode");
  p.resize = false;
  EXPECT_TRUE(resize_step(grey(200, 50), p).has_value());
}

// The walk reports the first problem in list order. In crop, Crop, crop the unknown Crop is met
// before the repeated crop. Names are case-sensitive, and all ten known steps named once each
// pass.
TEST(Operations, OrderWalk) {
  struct Case {
    std::vector<std::string> order;
    const char* error;
  };
  const Case cases[] = {
      {{"crop", "resize", "crop"}, "Operacje nie mogą się powtarzać"},
      {{"Crop"}, "Nieznana operacja: Crop"},
      {{"crop", "Crop", "crop"}, "Nieznana operacja: Crop"},
      {{"bogus", "bogus"}, "Nieznana operacja: bogus"},
      {{"metadata", "metadata"}, "Operacje nie mogą się powtarzać"},
      {{"crop", "resize", "rotate", "flip", "color", "sharpen", "convert", "metadata", "watermark", "ai"}, nullptr},
  };
  for (const Case& c : cases) {
    Pipeline p = base_pipeline();
    p.operationOrder = c.order;
    const Result<Image> r = run_operations(grey(8, 6), p);
    if (c.error)
      EXPECT_EQ(error_of(r), c.error);
    else
      EXPECT_TRUE(r.has_value()) << r.error();
  }
}

// An empty order runs nothing, so the AI marker is drawn only when ai is named, and drawing it
// also turns the image into RGBA.
TEST(Operations, DefaultOrderDrawsNoAiMarker) {
  Pipeline p = base_pipeline();
  p.operationOrder.clear();
  p.aiMarker = true;
  const Image in = grey(40, 30);
  const Result<Image> plain = run_operations(in, p);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(*plain == in);
  p.operationOrder = {"ai"};
  const Result<Image> marked = run_operations(in, p);
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->layout(), PixelLayout::Rgba8);
  EXPECT_FALSE(*marked == to_rgba8(in));
}

TEST(Operations, RotateAndFlip) {
  Pipeline p = base_pipeline();
  const Image in = grey(5, 3);
  p.operationOrder = {"rotate", "flip"};
  p.flipHorizontal = true;
  EXPECT_TRUE(*run_operations(in, p) == in);  // the flips run twice
  p.operationOrder = {"rotate"};
  p.flipHorizontal = false;
  p.rotation = 90;
  const Image turned = *run_operations(in, p);
  EXPECT_EQ(turned.width(), 3u);
  EXPECT_EQ(turned.height(), 5u);
  // A quarter turn clockwise puts the bottom-left pixel at the top-left.
  EXPECT_EQ(turned.row(0)[0], in.row(2)[0]);
}

// Brightness and contrast keep 16-bit RGB, while adding saturation returns 8-bit RGBA.
TEST(Operations, ColourStepLayouts) {
  Pipeline p = base_pipeline();
  p.operationOrder = {"color"};
  Image wide(4, 2, PixelLayout::Rgb16);
  for (size_t i = 0; i < 24; ++i) wide.samples<uint16_t>()[i] = uint16_t(1000 * i);
  p.brightness = 10;
  p.contrast = 5.0f;
  EXPECT_EQ(run_operations(wide, p)->layout(), PixelLayout::Rgb16);
  p.saturation = 10.0f;
  EXPECT_EQ(run_operations(wide, p)->layout(), PixelLayout::Rgba8);

  // Contrast leaves alpha alone: an opaque pixel stays opaque.
  Pipeline c = base_pipeline();
  c.operationOrder = {"color"};
  c.contrast = -50.0f;
  Image px(1, 1, PixelLayout::Rgba8);
  px.data()[0] = 255, px.data()[1] = 0, px.data()[2] = 128, px.data()[3] = 255;
  const Image out = *run_operations(px, c);
  EXPECT_EQ(out.data()[0], 159);
  EXPECT_EQ(out.data()[1], 95);
  EXPECT_EQ(out.data()[2], 127);
  EXPECT_EQ(out.data()[3], 255);
}

// convert round-trips the image through the encoder only when an active step follows it. With ai
// first and only metadata after convert, the result equals the marked image. With sharpen
// (inactive at 0) and then ai after it, the marker lands on the re-decoded JPEG pixels.
TEST(Operations, ConvertRoundTripOnlyBeforeAnActiveStep) {
  Pipeline p = base_pipeline();
  p.convert = true;
  p.format = "jpeg";
  p.quality = 40;
  p.aiMarker = true;
  p.aiScale = 0.1f;
  const Image in = noise(64, 48, PixelLayout::Rgb8);
  p.operationOrder = {"ai"};
  const Image marked = *run_operations(in, p);
  p.operationOrder = {"ai", "convert", "metadata"};
  EXPECT_TRUE(*run_operations(in, p) == marked);  // nothing active after it
  p.operationOrder = {"convert", "sharpen", "ai"};
  const Result<Image> lossy = run_operations(in, p);
  ASSERT_TRUE(lossy.has_value()) << lossy.error();
  EXPECT_EQ(lossy->layout(), PixelLayout::Rgba8);
  EXPECT_FALSE(*lossy == marked);  // the marker landed on the encoder's pixels
  p.format = "jpg";
  EXPECT_EQ(error_of(run_operations(in, p)), "Nieobsługiwany format");
  p.aiMarker = false;  // nothing active after convert: the format is never looked at
  EXPECT_TRUE(run_operations(in, p).has_value());
}

// Sharpen at the base job's value leaves the image unchanged; at 1.0 it changes it.
TEST(Operations, SharpenIsActiveOnlyAboveZero) {
  Pipeline p = base_pipeline();
  p.operationOrder = {"sharpen"};
  const Image in = noise(20, 20, PixelLayout::Rgb8);
  EXPECT_TRUE(*run_operations(in, p) == in);
  p.sharpen = 1.0f;
  EXPECT_FALSE(*run_operations(in, p) == in);
}

// transform decodes the file, then checks every parameter, whether or not its step is named in the
// order, and then runs the steps. A file that fails to decode therefore hides bad parameters, and
// runtime options are checked too.
TEST(Transform, DecodesChecksAndRuns) {
  TempDir dir;
  const Image src = noise(30, 20, PixelLayout::Rgb8);
  const std::string png = dir.file("a.png", png_of(src));
  Pipeline p = base_pipeline();
  const Result<Image> same = transform(png, p);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_TRUE(*same == src);

  p.rotation = 45;  // refused although rotate is not named
  p.operationOrder = {"crop"};
  EXPECT_EQ(error_of(transform(png, p)), kGroup1);

  // A file that does not decode reports that first, whatever the parameters.
  Bytes broken = png_of(src);
  broken.resize(40);
  const Result<Image> bad = transform(dir.file("broken.png", broken), p);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error(), kGroup1);

  Pipeline r = base_pipeline();
  r.runtime = RuntimeOptions{};
  r.runtime->cpuLimit = 10;
  EXPECT_EQ(error_of(transform(png, r)), "Invalid runtime settings");
}

// 30001 columns exceed the 30000 side limit. With 1 MB and one worker the allocation cap is 1 MiB,
// below the 3,000,000 bytes of a 1000 x 1000 RGB raster; 16 MB gives 4 MiB, which holds it.
TEST(Transform, SourceLimits) {
  TempDir dir;
  Pipeline p = base_pipeline();
  EXPECT_EQ(error_of(transform(dir.file("wide.png", png_of(grey(30001, 1))), p)), "Image size exceeds limit");
  const std::string big = dir.file("big.png", png_of(noise(1000, 1000, PixelLayout::Rgb8)));
  p.runtime = RuntimeOptions{};
  p.runtime->memoryMb = 1;
  p.workers = 1;
  EXPECT_EQ(error_of(transform(big, p)), "Memory limit exceeded");
  p.runtime->memoryMb = 16;  // 4 MiB
  EXPECT_TRUE(transform(big, p).has_value());
}

TEST(Transform, OrientationOnlyWhenAsked) {
  TempDir dir;
  // A little-endian EXIF block with orientation 6 (turn a quarter clockwise).
  const Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  CarriedMetadata meta;
  meta.exif = exif;
  const std::string path = dir.file("side.png", png_of(grey(6, 4), meta));
  Pipeline p = base_pipeline();
  // By default the EXIF orientation is applied, so a 6 x 4 image comes out 4 x 6. With
  // preserveOrientation off, the stored shape is kept.
  const Image upright = *transform(path, p);
  EXPECT_EQ(upright.width(), 4u);
  EXPECT_EQ(upright.height(), 6u);
  p.runtime = RuntimeOptions{};
  p.runtime->preserveOrientation = false;
  const Image stored = *transform(path, p);
  EXPECT_EQ(stored.width(), 6u);
  EXPECT_EQ(stored.height(), 4u);
}

// A 5000-pixel-wide watermark decodes without any side limit, and the composited output becomes
// RGBA.
TEST(Transform, WatermarkFileHasNoSideLimit) {
  TempDir dir;
  Image mark(5000, 1000, PixelLayout::Rgba8);
  std::fill(mark.bytes().begin(), mark.bytes().end(), uint8_t(255));
  const std::string src = dir.file("src.png", png_of(grey(50, 40)));
  Pipeline p = base_pipeline();
  p.watermarkPath = dir.file("mark.png", png_of(mark));
  const Result<Image> out = transform(src, p);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->layout(), PixelLayout::Rgba8);
  // The same file as the AI marker is over its 4096-pixel limit.
  p.watermarkPath.clear();
  p.aiMarker = true;
  p.aiMarkerPath = dir.path / "mark.png";
  p.operationOrder = {"ai"};
  EXPECT_EQ(error_of(transform(src, p)), "Image size exceeds limit");
}

// A FIFO and a device are both refused by file type, for the watermark and for the AI marker
// alike, so neither is ever opened and waited on or read without end.
TEST(Transform, MarkStepsNeverWaitOnTheirFiles) {
  TempDir dir;
  const std::string src = dir.file("src.png", png_of(grey(50, 40)));
  const std::string fifo = (dir.path / "mark.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& mark : {fifo, std::string("/dev/zero")}) {
    Pipeline p = base_pipeline();
    p.watermarkPath = mark;
    EXPECT_EQ(error_of(transform(src, p)), "Mark file is not a regular file") << mark;
    p.watermarkPath.clear();
    p.aiMarker = true;
    p.aiMarkerPath = mark;
    p.operationOrder = {"ai"};
    EXPECT_EQ(error_of(transform(src, p)), "Mark file is not a regular file") << mark;
  }
}

// Without convert, the source decides: the format becomes png and the quality 90 instead of the
// job's 55. losslessOptimize keeps png even with convert set, and converting without it returns
// the job unchanged. A GIF source is refused as unsupported, and a missing file gives the system's
// ENOENT text.
TEST(EffectivePipeline, FormatAndQualityOfTheSource) {
  TempDir dir;
  const std::string png = dir.file("a.png", png_of(grey(4, 4)));
  Pipeline p = base_pipeline();
  p.format = "webp";
  p.quality = 55;
  p.convert = false;
  Result<Pipeline> e = effective_pipeline(png, p);
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->format, "png");
  EXPECT_EQ(e->quality, 90);
  p.convert = true;
  p.losslessOptimize = true;
  EXPECT_EQ(effective_pipeline(png, p)->format, "png");
  p.losslessOptimize = false;
  EXPECT_TRUE(*effective_pipeline(png, p) == p);  // converting: the job's own
  p.convert = false;
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  const Result<Pipeline> g = effective_pipeline(dir.file("x.png", gif), p);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error(), "Nieobsługiwany format źródłowy");
  const Result<Pipeline> missing = effective_pipeline((dir.path / "none.png").string(), p);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
