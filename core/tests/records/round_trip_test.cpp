/*
 * Checks that each record type comes back unchanged from its own writers and readers. Pipeline,
 * RuntimeOptions, ResultEntry and ImageDetails are written as compact text or as an nlohmann::json
 * value, read back through from_text or from_value, and compared with operator==. The
 * full_pipeline fixture pushes fields to range edges and fills texts with quotes, newlines,
 * control bytes and non-ASCII letters, so both escaping and f32 narrowing are exercised. Pipeline
 * is also read from a positional array built from its object form. The ImageDetails cases check
 * how from_text treats a trailing newline and a second document.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"
#include "quarvel/core/pipeline.hpp"
#include "quarvel/core/records.hpp"

using namespace quarvel_core;

namespace {

// Every field away from its default, with texts that need escaping.
Pipeline full_pipeline() {
  Pipeline p;
  p.format = "webp";
  // quality 255, maxWidth UINT32_MAX and workers UINT64_MAX sit at the top of each integer's
  // range, so any narrowing or signed reading in a reader would change the value and fail the
  // equality checks.
  p.quality = 255;
  p.maxWidth = UINT32_MAX;
  p.maxHeight = 1;
  p.resize = true;
  p.crop = true;
  p.output = "/tmp/out \"q\"\n\\ż";
  p.workers = UINT64_MAX;
  p.overwrite = p.deleteOriginal = p.losslessOptimize = p.stripMetadata = true;
  p.convert = false;
  // A repeated name and a name outside the default list: the tests expect the list back exactly as
  // given, duplicates and unknown entries included.
  p.operationOrder = {"ai", "flip", "ai", "unknown"};
  p.rotation = 65535;
  p.brightness = INT32_MIN;
  p.contrast = -0.0f;
  p.sharpen = 1e-7f;
  // Bytes in and next to the control range, which the text writer has to escape so that to_text
  // stays one valid line.
  p.watermarkPath = "\x01\x1f\x7f";
  p.watermarkOpacity = 0.3f;
  p.filename = "{name}-{counter}";
  // A non-ASCII letter and a zero-width space (U+200B) check that UTF-8 passes through both forms
  // byte for byte.
  p.presetName = "Zdjęcia \u200b";
  p.targetBytes = 1073741824;
  p.outputFormats = {"png", "jpeg"};
  // The smallest subnormal, the largest finite f32 and, below, 1e13, which an f32 cannot hold
  // exactly, check that the digits written convert back to the very same float.
  p.watermarkX = std::numeric_limits<float>::denorm_min();
  p.watermarkY = std::numeric_limits<float>::max();
  p.watermarkScale = 0.15f;
  p.aiMarker = true;
  p.aiMarkerPath = "badge.png";
  p.aiX = 0.25f;
  p.aiY = 1e13f;
  p.aiScale = 0.1f;
  p.aiOpacity = 123456.78f;
  p.cropRatio = 16.0f / 9.0f;
  p.cropX = p.cropY = 0.0f;
  p.flipHorizontal = p.flipVertical = p.allowUpscale = true;
  p.resizeFit = "cover";
  p.interpolation = "nearest";
  p.gamma = 2.2f;
  p.saturation = -100.0f;
  p.exposure = 5.0f;
  p.sharpenThreshold = -7;
  // Values at validate's upper edges as writers_test checks them (cpuThreads 256, memoryMb 32768,
  // counterOffset 1000000) and cpuLimit at its lower edge 25.
  RuntimeOptions r;
  r.processingMode = "cpu";
  r.counterOffset = 1000000;
  r.inputRoot = "/in";
  r.priority = "high";
  r.watchId = "watch-1";
  r.notificationPolicy = "errors";
  r.cpuThreads = 256;
  r.cpuLimit = 25;
  r.memoryMb = 32768;
  r.stopOnError = true;
  r.retries = 3;
  r.preserveOrientation = false;
  r.preserveColorProfile = r.copyTimestamps = r.preserveFolders = true;
  r.collision = "overwrite";
  r.createDirectories = false;
  r.metadata = "all";
  // Assigning runtime makes the optional hold a value, so a nested object is written instead of
  // null.
  p.runtime = r;
  return p;
}

}  // namespace

TEST(RoundTrip, PipelineTextAndValue) {
  Pipeline base;
  base.format = "png";
  // base leaves everything but format at its default, so default values and a null runtime are
  // round-tripped too.
  for (const Pipeline& p : {full_pipeline(), base}) {
    auto text = Pipeline::from_text(p.to_text());
    // ASSERT ends the test at the first failed parse and prints the reader's error before *text is
    // dereferenced.
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, p);
    auto value = Pipeline::from_value(p.to_value());
    ASSERT_TRUE(value) << value.error();
    // The value form carries the exact doubles of the f32 fields; narrowing
    // them gives the same floats back.
    EXPECT_EQ(*value, p);
    // And its text (sorted keys, f64 digits) parses back to the same record.
    auto stored = nlohmann::json::parse(quarvel::json::dump(p.to_value()));
    // dump writes sorted keys. Parsing that text back into JSON and reading it with from_value
    // shows the reader does not depend on key order.
    EXPECT_EQ(Pipeline::from_value(stored).value(), p);
    // from_text also accepts the sorted-key text with f64 digits, not only its own declared-order,
    // f32-digit output.
    EXPECT_EQ(Pipeline::from_text(quarvel::json::dump(p.to_value())).value(), p);
  }
  // The text form never spans lines, whatever the texts hold.
  EXPECT_EQ(full_pipeline().to_text().find('\n'), std::string::npos);
}

// Builds a JSON array holding the object's values in field order, so the reader has to map
// position i to the i-th field.
TEST(RoundTrip, PipelinePositionalEqualsObject) {
  Pipeline p = full_pipeline();
  nlohmann::json obj = p.to_value();
  nlohmann::json arr = nlohmann::json::array();
  // The keys must follow the order in which Pipeline declares and writes its fields (the same
  // order as to_text in writers_test). at() throws if a key is missing from the value.
  for (auto key : {"format",
                   "quality",
                   "maxWidth",
                   "maxHeight",
                   "resize",
                   "crop",
                   "output",
                   "workers",
                   "overwrite",
                   "deleteOriginal",
                   "convert",
                   "losslessOptimize",
                   "stripMetadata",
                   "operationOrder",
                   "rotation",
                   "brightness",
                   "contrast",
                   "sharpen",
                   "watermarkPath",
                   "watermarkOpacity",
                   "filename",
                   "presetName",
                   "targetBytes",
                   "outputFormats",
                   "watermarkX",
                   "watermarkY",
                   "watermarkScale",
                   "aiMarker",
                   "aiMarkerPath",
                   "aiX",
                   "aiY",
                   "aiScale",
                   "aiOpacity",
                   "cropRatio",
                   "cropX",
                   "cropY",
                   "flipHorizontal",
                   "flipVertical",
                   "allowUpscale",
                   "resizeFit",
                   "interpolation",
                   "gamma",
                   "saturation",
                   "exposure",
                   "sharpenThreshold",
                   "runtime"})
    arr.push_back(obj.at(key));
  EXPECT_EQ(Pipeline::from_value(arr).value(), p);
  EXPECT_EQ(Pipeline::from_text(quarvel::json::dump(arr)).value(), p);
}

TEST(RoundTrip, RuntimeOptions) {
  // The options come from the fixture, so each field sits away from its default before going
  // through text, value, and the dump of the value.
  RuntimeOptions r = *full_pipeline().runtime;
  EXPECT_EQ(RuntimeOptions::from_text(r.to_text()).value(), r);
  EXPECT_EQ(RuntimeOptions::from_value(r.to_value()).value(), r);
  EXPECT_EQ(RuntimeOptions::from_text(quarvel::json::dump(r.to_value())).value(), r);
}

TEST(RoundTrip, ResultEntryAndImageDetails) {
  // Only path is set, so output and error are written as null and outputs as an empty list, as
  // writers_test shows.
  ResultEntry start;
  start.path = "a\nb\"";
  ResultEntry fin;
  fin.path = "/in/ż.jpg";
  fin.output = "/out/ż.webp";
  fin.size = UINT64_MAX;
  fin.error = "Nieobsługiwany format";
  fin.outputs = {"/out/ż.webp", "/out/ż.png"};
  for (const ResultEntry& e : {start, fin}) {
    EXPECT_EQ(ResultEntry::from_text(e.to_text()).value(), e);
    EXPECT_EQ(ResultEntry::from_value(nlohmann::json::parse(e.to_text())).value(), e);
  }
  // No metadata, zero width and height UINT32_MAX cover the empty list and both ends of the size
  // range.
  ImageDetails empty{.preview = "data:image/png;base64,",
                     .format = "Png",
                     .width = 0,
                     .height = UINT32_MAX,
                     .color = "Rgba32F",
                     .metadata = {}};
  ImageDetails full = empty;
  // The pairs keep their order, and an empty key or a tab value must survive escaping.
  full.metadata = {{"Make (In(0))", "\"Canon\""}, {"", "\t"}};
  for (const ImageDetails& d : {empty, full}) {
    EXPECT_EQ(ImageDetails::from_text(d.to_text()).value(), d);
    // A trailing newline counts as whitespace after the document and is accepted.
    EXPECT_EQ(ImageDetails::from_text(d.to_text() + "\n").value(), d);
    EXPECT_EQ(ImageDetails::from_value(nlohmann::json::parse(d.to_text())).value(), d);
    // Two documents back to back are rejected. rfind(prefix, 0) == 0 tests that the error starts
    // with the given text, whatever position follows it.
    EXPECT_EQ(
        ImageDetails::from_text(d.to_text() + d.to_text()).error().rfind("trailing characters at line 1 column ", 0),
        0u);
  }
}
