// The analysis commands through their entries: argument errors before the gate,
// the preparation of comparisons, the sample photograph's transient file, one
// analysis at a time, and the broken gate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include <nlohmann/json.hpp>

#include "cli/tests/support.hpp"
#include "commands/analysis.hpp"
#include "jobs/tests/poison.hpp"
#include "maintenance/analysis_gate.hpp"
#include "maintenance/cache.hpp"
#include "preferences/preferences.hpp"
#include "preferences/runtime.hpp"

namespace quarvel::commands {
namespace {

using quarvel::testing::TempDir;
using quarvel_core::Pipeline;
namespace fs = std::filesystem;

// An event sink that accepts and drops every event, so the entries can run with no front end
// listening.
struct NoEvents : context::Events {
  Status emit(std::string_view, std::string_view) override { return {}; }
};

// The base pipeline every case starts from: PNG at quality 80, no resize or crop, a blank output
// and one worker. Cases copy it and change single fields.
const nlohmann::json kPipeline = {{"format", "png"}, {"quality", 80}, {"maxWidth", 4000}, {"maxHeight", 4000},
                                  {"resize", false}, {"crop", false}, {"output", ""},     {"workers", 1}};

// Each test gets its own folder, a fresh store, an app managing the store and a sample photograph,
// the default services, and a run time of 2 body and 4 blocking threads.
struct Analysis : ::testing::Test {
  TempDir dir;
  std::shared_ptr<Storage> storage;
  context::App app{std::make_shared<context::AppContext>(context::make_context({})), std::make_shared<NoEvents>()};
  Services services = default_services();
  Runtime runtime{2, 4};
  // A 48 x 32 image, so a comparison of the managed sample answers width 48.
  std::string sample = testing::image_bytes(48, 32, 5);

  void SetUp() override {
    auto st = Storage::open_inner(dir / "quarvelon.sqlite3", false, nullptr);
    ASSERT_TRUE(st.has_value()) << st.error();
    storage = *st;
    app.manage(storage);
    // Keep the analysis cache and the application cache folder inside the test's folder.
    ASSERT_TRUE(storage->set("preferences", {{"tempDirectory", dir / "tmp"}}));
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    // The managed photograph views the fixture's own bytes and replaces the built-in one for every
    // test that uses app.
    app.manage(std::make_shared<SamplePhoto>(
        SamplePhoto{std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sample.data()), sample.size())}));
    testing::write_png(dir / "a.png", 40, 20, 1);
  }

  // Runs an entry straight through a Call over the fixture's app, services and run time, without
  // the command table.
  Answer call(Answer (*entry)(Call&), std::string_view command, const nlohmann::json& args) {
    Call c(app, services, runtime, args, command);
    return entry(c);
  }
  nlohmann::json with_path(const std::string& path, const nlohmann::json& pipeline = kPipeline) {
    return {{"path", path}, {"pipeline", pipeline}};
  }
  // Where the sample comparison writes its transient file, under the cache home set in SetUp; the
  // tests check that it is gone afterwards.
  std::string sample_file() const { return dir / ("cache/pl.corvantis.quarvel/" + std::string(kSampleFile)); }
};

std::string error_of(const Answer& a) { return a ? "" : a.error(); }

TEST_F(Analysis, ArgumentErrorsInTheirOrder) {
  struct Case {
    Answer (*entry)(Call&);
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  // The first two cases show the reading order. With path present the missing maxEdge is reported;
  // with nothing given, path is reported, so path is read first.
  const Case cases[] = {
      {inspect_image_entry,
       "inspect_image",
       {{"path", dir / "a.png"}},
       "invalid args `maxEdge` for command `inspect_image`: command inspect_image missing required key maxEdge"},
      {inspect_image_entry, "inspect_image", nlohmann::json::object(),
       "invalid args `path` for command `inspect_image`: command inspect_image missing required key path"},
      {compare_image_entry,
       "compare_image",
       {{"pipeline", kPipeline}},
       "invalid args `path` for command `compare_image`: command compare_image missing required key path"},
      {estimate_image_entry,
       "estimate_image",
       {{"path", "x"}, {"pipeline", nullptr}},
       "invalid args `pipeline` for command `estimate_image`: invalid type: null, expected struct Pipeline"},
      {compare_sample_image_entry,
       "compare_sample_image",
       {{"path", "x"}},
       "invalid args `pipeline` for command `compare_sample_image`: command compare_sample_image missing required "
       "key pipeline"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.entry, c.command, c.args)), c.error) << c.command;
}

TEST_F(Analysis, InspectionThroughTheCache) {
  auto at = [&](uint32_t edge) {
    auto a = call(inspect_image_entry, "inspect_image", {{"path", dir / "a.png"}, {"maxEdge", edge}});
    EXPECT_TRUE(a.has_value()) << a.error();
    return a ? nlohmann::ordered_json::parse(*a) : nlohmann::ordered_json();
  };
  // An edge of 0 and one of 32 give the same answer. ordered_json keeps the answer's key order for
  // the check below.
  auto small = at(0);
  EXPECT_EQ(small, at(32));
  std::vector<std::string> keys;
  for (const auto& [k, v] : small.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"preview", "format", "width", "height", "color", "metadata"}));
  EXPECT_EQ(small["width"], 40);
  EXPECT_EQ(small["height"], 20);
  auto cached = maintenance::cache_files(*storage);
  ASSERT_TRUE(cached.has_value()) << cached.error();
  EXPECT_EQ(cached->size(), 2u);  // one entry per preview size

  // A file that does not exist answers the system's own text rather than an argument error.
  EXPECT_EQ(error_of(call(inspect_image_entry, "inspect_image", {{"path", dir / "none.png"}, {"maxEdge", 64}})),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(maintenance::analysis_gate().poisoned());  // an error text leaves the gate whole
}

TEST_F(Analysis, ComparisonsTakeRuntimeOptionsFromThePreferencesOnlyWhenTheyHaveNone) {
  // parallel is set to 8 so that, if a comparison took its worker count from the preferences, it
  // would show in workers.
  ASSERT_TRUE(storage->set("preferences", {{"stopOnError", true}, {"parallel", 8}, {"tempDirectory", dir / "tmp"}}));
  auto prefs = preferences::read(*storage);
  Pipeline bare = *Pipeline::from_value(kPipeline);
  // A pipeline with no runtime options gets them from the preferences, unlike complete_runtime in
  // the processing path, which would also take workers from parallel.
  prepare_comparison(app, bare);
  ASSERT_TRUE(bare.runtime.has_value());
  EXPECT_EQ(*bare.runtime, preferences::runtime(prefs));
  EXPECT_EQ(bare.workers, 1u);  // never the parallel preference here

  Pipeline own = *Pipeline::from_value(kPipeline);
  own.runtime.emplace();
  own.runtime->retries = 3;
  auto kept = *own.runtime;
  // A pipeline that brings its own options, here retries 3, keeps them unchanged.
  prepare_comparison(app, own);
  EXPECT_EQ(own.runtime, kept);

  auto a = call(compare_image_entry, "compare_image", with_path(dir / "a.png"));
  ASSERT_TRUE(a.has_value()) << a.error();
  auto j = nlohmann::ordered_json::parse(*a);
  // The comparison answer starts with the before field and reports the 40 x 20 file in the
  // pipeline's format.
  EXPECT_EQ(j.begin().key(), "before");
  EXPECT_EQ(j["width"], 40);
  EXPECT_EQ(j["format"], "png");
}

TEST_F(Analysis, EstimateIgnoresThePreferences) {
  auto first = call(estimate_image_entry, "estimate_image", with_path(dir / "a.png"));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_GT(std::stoull(*first), 0u);
  // Changing preferences such as metadata and retries leaves the estimate's answer text identical
  // to the first one.
  ASSERT_TRUE(storage->set("preferences", {{"metadata", "all"}, {"retries", 3}, {"tempDirectory", dir / "tmp"}}));
  EXPECT_EQ(call(estimate_image_entry, "estimate_image", with_path(dir / "a.png")), first);
}

TEST_F(Analysis, TheSamplePhotographLeavesNoFileBehind) {
  // The cache folder does not exist yet. The comparison creates the application's folder in it but
  // removes the sample file it wrote.
  ASSERT_FALSE(fs::exists(dir / "cache"));
  auto a = call(compare_sample_image_entry, "compare_sample_image", {{"pipeline", kPipeline}});
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(nlohmann::json::parse(*a)["width"], 48);
  EXPECT_TRUE(fs::is_directory(dir / "cache/pl.corvantis.quarvel"));
  EXPECT_FALSE(fs::exists(sample_file()));

  // An engine error: the file goes too.
  const std::string junk = "not a picture";
  // A second app whose sample bytes are not an image: the refusal comes after the arguments have
  // been read, so the error is not an argument error.
  auto broken = std::make_shared<SamplePhoto>();
  context::App other(std::make_shared<context::AppContext>(context::make_context({})), std::make_shared<NoEvents>());
  other.manage(storage);
  broken->bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(junk.data()), junk.size());
  other.manage(broken);
  const nlohmann::json args = {{"pipeline", kPipeline}};  // the call keeps a reference
  Call c(other, services, runtime, args, "compare_sample_image");
  auto refused = compare_sample_image_entry(c);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().find("invalid args"), std::string::npos) << refused.error();
  EXPECT_FALSE(fs::exists(sample_file()));

  // A folder that cannot be made: the system's text, no comparison.
  fs::remove_all(dir / "cache");
  // A plain file where the cache home should be makes the folder creation fail with the system's
  // Not a directory text.
  testing::write_file(dir / "cache", "a file");
  EXPECT_EQ(error_of(call(compare_sample_image_entry, "compare_sample_image", {{"pipeline", kPipeline}})),
            "Not a directory (os error 20)");
  EXPECT_FALSE(maintenance::analysis_gate().poisoned());
}

// Without other bytes managed, the built-in photograph is compared: the asset file
// itself, a 1536 x 1024 8-bit RGB PNG.
TEST_F(Analysis, TheBuiltInSamplePhotograph) {
  const auto built_in = builtin_sample_photo();
  // The test is built with the same QUARVEL_SAMPLE_PHOTO path, so the embedded span must match the
  // asset file byte for byte.
  const std::string asset = testing::read_file(QUARVEL_SAMPLE_PHOTO);
  ASSERT_EQ(built_in.size(), asset.size());
  EXPECT_TRUE(std::equal(built_in.begin(), built_in.end(), reinterpret_cast<const uint8_t*>(asset.data())));
  // 33 bytes hold the PNG signature and the whole IHDR chunk: 8 of signature, 4 of length, 4 of
  // type, 13 of data and 4 of CRC.
  ASSERT_GT(asset.size(), 33u);
  EXPECT_EQ(asset.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(asset.substr(12, 4), "IHDR");
  // Reads a big-endian 32-bit number, as PNG stores it; width is at 16 and height at 20, straight
  // after the IHDR type.
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(asset[at])) << 24 | uint32_t(uint8_t(asset[at + 1])) << 16 |
           uint32_t(uint8_t(asset[at + 2])) << 8 | uint32_t(uint8_t(asset[at + 3]));
  };
  EXPECT_EQ(be32(16), 1536u);
  EXPECT_EQ(be32(20), 1024u);
  EXPECT_EQ(int(asset[24]), 8);  // bit depth
  EXPECT_EQ(int(asset[25]), 2);  // colour type: RGB

  context::App plain(std::make_shared<context::AppContext>(context::make_context({})), std::make_shared<NoEvents>());
  plain.manage(storage);
  nlohmann::json pipeline = kPipeline;
  pipeline["format"] = "jpeg";
  pipeline["resize"] = true;
  pipeline["maxWidth"] = 300;
  pipeline["maxHeight"] = 300;
  const nlohmann::json args = {{"pipeline", pipeline}};  // the call keeps a reference
  Call c(plain, services, runtime, args, "compare_sample_image");
  auto a = compare_sample_image_entry(c);
  ASSERT_TRUE(a.has_value()) << a.error();
  auto j = nlohmann::json::parse(*a);
  // The 1536 x 1024 photograph fits a 300 x 300 box by its width: 300 / 1536 scales 1024 to 200,
  // keeping the 3:2 shape.
  EXPECT_EQ(j["width"], 300);
  EXPECT_EQ(j["height"], 200);
  EXPECT_EQ(j["format"], "jpeg");
  EXPECT_GT(j["outputSize"].get<uint64_t>(), 0u);
  EXPECT_TRUE(j["before"].get<std::string>().starts_with("data:image/"));
  EXPECT_FALSE(fs::exists(sample_file()));
}

TEST_F(Analysis, OneAnalysisAtATime) {
  std::future<Answer> waiting;
  // Holds the analysis gate while a comparison starts on another thread. That comparison waits on
  // the gate, so it must still be pending after 200 ms.
  auto held = maintenance::analysis_gate().with([&](std::monostate&) {
    waiting = std::async(std::launch::async,
                         [&] { return call(compare_image_entry, "compare_image", with_path(dir / "a.png")); });
    // While the gate is held the comparison cannot end, however long it is given.
    return waiting.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
  });
  // with answers the lambda's result, true only if the comparison did not end while the gate was
  // held.
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(*held);
  auto a = waiting.get();
  EXPECT_TRUE(a.has_value()) << a.error();
}

// Last: the gate stays broken for the rest of the process.
TEST_F(Analysis, ABrokenGateRefusesEveryAnalysisAndCacheClear) {
  // Poisoning the gate makes every analysis entry answer kPoisonedLock, and clearing the cache as
  // well.
  jobs::poison(maintenance::analysis_gate());
  const std::string poisoned = kPoisonedLock;
  EXPECT_EQ(error_of(call(inspect_image_entry, "inspect_image", {{"path", dir / "a.png"}, {"maxEdge", 64}})), poisoned);
  EXPECT_EQ(error_of(call(compare_image_entry, "compare_image", with_path(dir / "a.png"))), poisoned);
  EXPECT_EQ(error_of(call(estimate_image_entry, "estimate_image", with_path(dir / "a.png"))), poisoned);
  EXPECT_EQ(error_of(call(compare_sample_image_entry, "compare_sample_image", {{"pipeline", kPipeline}})), poisoned);
  // The sample comparison is refused before it writes its file.
  EXPECT_FALSE(fs::exists(sample_file()));
  auto cleared = maintenance::clear_cache(*storage);
  EXPECT_EQ(cleared ? "" : cleared.error(), poisoned);
  // Arguments are still read before the gate.
  EXPECT_EQ(error_of(call(inspect_image_entry, "inspect_image", {{"path", "x"}})),
            "invalid args `maxEdge` for command `inspect_image`: command inspect_image missing required key maxEdge");
}

}  // namespace
}  // namespace quarvel::commands
