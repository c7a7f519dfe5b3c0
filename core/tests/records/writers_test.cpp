/*
 * Pins down the exact bytes the record writers produce. Pipeline::to_text writes every field in
 * declaration order, with floats as the short decimal of their f32 value and runtime as null or a
 * nested object. to_value, printed through quarvel::json::dump, instead sorts keys and prints each
 * float as its exact double. Pipeline::write appends the same object to a TextWriter as one member
 * of a larger object. The smaller records write every key in declared order.
 * RuntimeOptions::validate is probed on both sides of each bound, and every failure gives one
 * message.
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

// Sets the first eight fields and leaves the rest at their defaults, so the expected text below
// doubles as a list of every default value.
Pipeline eight_key_pipeline() {
  Pipeline p;
  p.format = "png";
  p.quality = 80;
  p.maxWidth = 1920;
  p.maxHeight = 1080;
  p.resize = true;
  p.crop = false;
  p.output = "/o";
  p.workers = 2;
  return p;
}

}  // namespace

TEST(PipelineWriter, TextInDeclaredOrderWithF32Forms) {
  // Whole floats carry ".0", and 0.15f and 0.1f print as 0.15 and 0.1 rather than their double
  // expansions. operationOrder defaults to six steps, and an empty runtime is written as null.
  EXPECT_EQ(
      eight_key_pipeline().to_text(),
      R"({"format":"png","quality":80,"maxWidth":1920,"maxHeight":1080,"resize":true,"crop":false,"output":"/o","workers":2,"overwrite":false,"deleteOriginal":false,"convert":true,"losslessOptimize":false,"stripMetadata":false,"operationOrder":["crop","resize","rotate","color","sharpen","watermark"],"rotation":0,"brightness":0,"contrast":0.0,"sharpen":0.0,"watermarkPath":"","watermarkOpacity":0.5,"filename":"","presetName":"","targetBytes":0,"outputFormats":[],"watermarkX":1.0,"watermarkY":1.0,"watermarkScale":0.15,"aiMarker":false,"aiMarkerPath":"","aiX":1.0,"aiY":1.0,"aiScale":0.1,"aiOpacity":0.5,"cropRatio":1.0,"cropX":0.5,"cropY":0.5,"flipHorizontal":false,"flipVertical":false,"allowUpscale":false,"resizeFit":"contain","interpolation":"lanczos3","gamma":1.0,"saturation":0.0,"exposure":0.0,"sharpenThreshold":1,"runtime":null})");
}

TEST(PipelineWriter, ValueHasSortedKeysExactDoublesAndNullRuntime) {
  Pipeline p = eight_key_pipeline();
  p.contrast = std::numeric_limits<float>::infinity();  // beyond f32: infinity, written as null
  p.brightness = -5;
  std::string text = quarvel::json::dump(p.to_value());
  EXPECT_EQ(
      text.rfind(R"({"aiMarker":false,"aiMarkerPath":"","aiOpacity":0.5,"aiScale":0.10000000149011612,"aiX":1.0,)", 0),
      0u)
      << text;
  // A negative integer is written as a plain signed number.
  EXPECT_NE(text.find(R"("brightness":-5,)"), std::string::npos);
  EXPECT_NE(text.find(R"("contrast":null,)"), std::string::npos);
  // Sorted byte-wise, "rotation" < "runtime" < "saturation". The null runtime still gets its key.
  EXPECT_NE(text.find(R"("rotation":0,"runtime":null,"saturation":0.0,)"), std::string::npos);
  // workers sorts last, so it closes the object, after watermarkScale printed as the double of
  // 0.15f.
  const std::string tail = R"("watermarkScale":0.15000000596046448,"watermarkX":1.0,"watermarkY":1.0,"workers":2})";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The value has one member per field, runtime included even when null, so its size equals
  // kFieldCount.
  EXPECT_EQ(p.to_value().size(), Pipeline::kFieldCount);
}

// A present runtime is written nested in both forms, and the newline in watchId must come out
// escaped.
TEST(PipelineWriter, RuntimeNestedInBothForms) {
  Pipeline p = eight_key_pipeline();
  p.runtime = RuntimeOptions{};
  p.runtime->watchId = "w\n1";
  std::string text = p.to_text();
  // The nested text follows RuntimeOptions' declaration order. Its "}}" closes both objects
  // because runtime is Pipeline's last field.
  EXPECT_NE(
      text.find(
          R"("runtime":{"processingMode":"auto","counterOffset":0,"inputRoot":"","priority":"normal","watchId":"w\n1","notificationPolicy":"all","cpuThreads":0,"cpuLimit":100,"memoryMb":0,"stopOnError":false,"retries":0,"preserveOrientation":true,"preserveColorProfile":false,"copyTimestamps":false,"collision":"suffix","createDirectories":true,"preserveFolders":false,"metadata":"none"}})"),
      std::string::npos)
      << text;
  // The escaped newline keeps the whole text on a single line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // On its own, RuntimeOptions' value form also prints with sorted keys.
  EXPECT_EQ(
      quarvel::json::dump(p.runtime->to_value()),
      R"({"collision":"suffix","copyTimestamps":false,"counterOffset":0,"cpuLimit":100,"cpuThreads":0,"createDirectories":true,"inputRoot":"","memoryMb":0,"metadata":"none","notificationPolicy":"all","preserveColorProfile":false,"preserveFolders":false,"preserveOrientation":true,"priority":"normal","processingMode":"auto","retries":0,"stopOnError":false,"watchId":"w\n1"})");
}

// write() must produce a complete object as the value after key(), leaving the writer ready for
// the next key, with commas and nesting right.
TEST(PipelineWriter, AsMemberOfAnObjectBeingWritten) {
  quarvel::json::TextWriter w;
  w.begin_object();
  w.key("type");
  w.string("run");
  w.key("pipeline");
  eight_key_pipeline().write(w);
  w.key("paths");
  w.strings({"a"});
  w.end_object();
  const std::string& s = w.str();
  // The pipeline object opens straight after the "pipeline" key, with format as its first member.
  EXPECT_EQ(s.rfind(R"({"type":"run","pipeline":{"format":"png",)", 0), 0u);
  // 30 is the length of the expected tail: runtime closes the pipeline object, then the outer
  // object continues with "paths".
  EXPECT_EQ(s.substr(s.size() - 30), R"("runtime":null},"paths":["a"]})");
}

TEST(RecordWriters, CompactDeclaredOrderEveryKeyPresent) {
  ResultEntry start;
  start.path = "a\nb\"";
  // Every key is written even when unset: output and error as null, outputs as [].
  EXPECT_EQ(start.to_text(), R"({"path":"a\nb\"","output":null,"size":0,"error":null,"outputs":[]})");
  ResultEntry fin{.path = "p", .output = "o.png", .size = 12, .error = "Bł\x01", .outputs = {"o.png", "o.webp"}};
  EXPECT_EQ(fin.to_text(),
            R"({"path":"p","output":"o.png","size":12,"error":"Bł\u0001","outputs":["o.png","o.webp"]})");

  Entry e{.path = "/x/ą.png", .name = "ą.png", .format = "Png", .size = 10, .width = 3, .height = 4};
  EXPECT_EQ(e.to_text(), R"({"path":"/x/ą.png","name":"ą.png","format":"Png","size":10,"width":3,"height":4})");
  // entries_to_text wraps comma-joined Entry texts in brackets and gives "[]" for no entries.
  EXPECT_EQ(entries_to_text({}), "[]");
  EXPECT_EQ(entries_to_text({e, e}), "[" + e.to_text() + "," + e.to_text() + "]");

  ImageDetails d{.preview = "data:image/png;base64,AA==",
                 .format = "Png",
                 .width = 1,
                 .height = 2,
                 .color = "Rgba8",
                 .metadata = {}};
  EXPECT_EQ(
      d.to_text(),
      R"({"preview":"data:image/png;base64,AA==","format":"Png","width":1,"height":2,"color":"Rgba8","metadata":[]})");
  // Metadata is written as an array of two-string arrays, not as an object, so the order of pairs
  // is kept and an empty value stays a pair.
  d.metadata = {{"Make (In(0))", "\"Canon\""}, {"X", ""}};
  EXPECT_EQ(d.to_text().substr(d.to_text().find("\"metadata\"")),
            R"x("metadata":[["Make (In(0))","\"Canon\""],["X",""]]})x");

  // Comparison follows the same rule: every key, in declared order, with no spaces.
  Comparison c{.before = "b", .after = "a", .outputSize = 99, .format = "jpg", .width = 5, .height = 6};
  EXPECT_EQ(c.to_text(), R"({"before":"b","after":"a","outputSize":99,"format":"jpg","width":5,"height":6})");
}

// Each case changes one field of a default RuntimeOptions and expects validate to pass or fail.
// The pairs straddle each bound: cpuLimit 25 to 100, memoryMb up to 32768, cpuThreads up to 256,
// retries up to 3 and counterOffset up to 1000000. Word fields must match exactly, so case changes
// or a leading space fail. inputRoot is not checked at all.
TEST(RuntimeOptionsValidate, Boundaries) {
  EXPECT_TRUE(RuntimeOptions{}.validate());
  struct Case {
    const char* what;
    void (*set)(RuntimeOptions&);
    bool ok;
  } cases[] = {
      {"cpuLimit 24", [](RuntimeOptions& r) { r.cpuLimit = 24; }, false},
      {"cpuLimit 25", [](RuntimeOptions& r) { r.cpuLimit = 25; }, true},
      {"cpuLimit 100", [](RuntimeOptions& r) { r.cpuLimit = 100; }, true},
      {"cpuLimit 101", [](RuntimeOptions& r) { r.cpuLimit = 101; }, false},
      {"memoryMb 32768", [](RuntimeOptions& r) { r.memoryMb = 32768; }, true},
      {"memoryMb 32769", [](RuntimeOptions& r) { r.memoryMb = 32769; }, false},
      {"cpuThreads 256", [](RuntimeOptions& r) { r.cpuThreads = 256; }, true},
      {"cpuThreads 257", [](RuntimeOptions& r) { r.cpuThreads = 257; }, false},
      {"retries 3", [](RuntimeOptions& r) { r.retries = 3; }, true},
      {"retries 4", [](RuntimeOptions& r) { r.retries = 4; }, false},
      {"counterOffset 1e6", [](RuntimeOptions& r) { r.counterOffset = 1000000; }, true},
      {"counterOffset 1e6+1", [](RuntimeOptions& r) { r.counterOffset = 1000001; }, false},
      {"watchId 40 bytes", [](RuntimeOptions& r) { r.watchId = std::string(40, 'a'); }, true},
      {"watchId 21 two-byte letters",
       [](RuntimeOptions& r) {
         // "\xC4\x85" is one two-byte UTF-8 letter, so 21 of them make 42 bytes. Forty one-byte
         // letters pass in the case before.
         r.watchId.clear();
         for (int i = 0; i < 21; ++i) r.watchId += "\xC4\x85";
       },
       false},
      {"processingMode cpu", [](RuntimeOptions& r) { r.processingMode = "cpu"; }, true},
      {"processingMode Auto", [](RuntimeOptions& r) { r.processingMode = "Auto"; }, false},
      {"processingMode ' auto'", [](RuntimeOptions& r) { r.processingMode = " auto"; }, false},
      {"priority NORMAL", [](RuntimeOptions& r) { r.priority = "NORMAL"; }, false},
      {"priority low", [](RuntimeOptions& r) { r.priority = "low"; }, true},
      {"collision empty", [](RuntimeOptions& r) { r.collision = ""; }, false},
      {"collision rename", [](RuntimeOptions& r) { r.collision = "rename"; }, false},
      {"collision ask", [](RuntimeOptions& r) { r.collision = "ask"; }, true},
      {"metadata all", [](RuntimeOptions& r) { r.metadata = "all"; }, true},
      {"metadata full", [](RuntimeOptions& r) { r.metadata = "full"; }, false},
      {"notificationPolicy off", [](RuntimeOptions& r) { r.notificationPolicy = "off"; }, true},
      {"notificationPolicy none", [](RuntimeOptions& r) { r.notificationPolicy = "none"; }, false},
      {"inputRoot anything", [](RuntimeOptions& r) { r.inputRoot = "\xff../"; }, true},
  };
  for (const auto& c : cases) {
    RuntimeOptions r;
    c.set(r);
    auto s = r.validate();
    EXPECT_EQ(s.has_value(), c.ok) << c.what;
    if (!s) {
      // Whichever field fails, the error text is the same.
      EXPECT_EQ(s.error(), "Invalid runtime settings") << c.what;
    }
  }
}
