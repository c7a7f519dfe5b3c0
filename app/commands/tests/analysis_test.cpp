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
#include "preferences/analysis_gate.hpp"
#include "preferences/cache.hpp"
#include "preferences/preferences.hpp"
#include "preferences/runtime.hpp"

namespace quarvel::commands {
namespace {

using quarvel::testing::TempDir;
using quarvel_core::Pipeline;
namespace fs = std::filesystem;

struct NoEvents : context::Events {
  Status emit(std::string_view, std::string_view) override { return {}; }
};

const nlohmann::json kPipeline = {{"format", "png"}, {"quality", 80}, {"maxWidth", 4000}, {"maxHeight", 4000},
                                  {"resize", false}, {"crop", false}, {"output", ""}, {"workers", 1}};

struct Analysis : ::testing::Test {
  TempDir dir;
  std::shared_ptr<Storage> storage;
  context::App app{std::make_shared<context::AppContext>(context::make_context({})), std::make_shared<NoEvents>()};
  Services services = default_services();
  Runtime runtime{2, 4};
  std::string sample = testing::image_bytes(48, 32, 5);

  void SetUp() override {
    auto st = Storage::open_inner(dir / "quarvelon.sqlite3", false, nullptr);
    ASSERT_TRUE(st.has_value()) << st.error();
    storage = *st;
    app.manage(storage);
    // Keep the analysis cache and the application cache folder inside the test's folder.
    ASSERT_TRUE(storage->set("preferences", {{"tempDirectory", dir / "tmp"}}));
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    app.manage(std::make_shared<SamplePhoto>(SamplePhoto{std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(sample.data()), sample.size())}));
    testing::write_png(dir / "a.png", 40, 20, 1);
  }

  Answer call(Answer (*entry)(Call&), std::string_view command, const nlohmann::json& args) {
    Call c(app, services, runtime, args, command);
    return entry(c);
  }
  nlohmann::json with_path(const std::string& path, const nlohmann::json& pipeline = kPipeline) {
    return {{"path", path}, {"pipeline", pipeline}};
  }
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
  const Case cases[] = {
      {inspect_image_entry, "inspect_image", {{"path", dir / "a.png"}},
       "invalid args `maxEdge` for command `inspect_image`: command inspect_image missing required key maxEdge"},
      {inspect_image_entry, "inspect_image", nlohmann::json::object(),
       "invalid args `path` for command `inspect_image`: command inspect_image missing required key path"},
      {compare_image_entry, "compare_image", {{"pipeline", kPipeline}},
       "invalid args `path` for command `compare_image`: command compare_image missing required key path"},
      {estimate_image_entry, "estimate_image", {{"path", "x"}, {"pipeline", nullptr}},
       "invalid args `pipeline` for command `estimate_image`: invalid type: null, expected struct Pipeline"},
      {compare_sample_image_entry, "compare_sample_image", {{"path", "x"}},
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
  auto small = at(0);
  EXPECT_EQ(small, at(32));
  std::vector<std::string> keys;
  for (const auto& [k, v] : small.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"preview", "format", "width", "height", "color", "metadata"}));
  EXPECT_EQ(small["width"], 40);
  EXPECT_EQ(small["height"], 20);
  auto cached = preferences::cache_files(*storage);
  ASSERT_TRUE(cached.has_value()) << cached.error();
  EXPECT_EQ(cached->size(), 2u);  // one entry per preview size

  EXPECT_EQ(error_of(call(inspect_image_entry, "inspect_image", {{"path", dir / "none.png"}, {"maxEdge", 64}})),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(preferences::analysis_gate().poisoned());  // an error text leaves the gate whole
}

TEST_F(Analysis, ComparisonsTakeRuntimeOptionsFromThePreferencesOnlyWhenTheyHaveNone) {
  ASSERT_TRUE(storage->set("preferences", {{"stopOnError", true}, {"parallel", 8}, {"tempDirectory", dir / "tmp"}}));
  auto prefs = preferences::read(*storage);
  Pipeline bare = *Pipeline::from_value(kPipeline);
  prepare_comparison(app, bare);
  ASSERT_TRUE(bare.runtime.has_value());
  EXPECT_EQ(*bare.runtime, preferences::runtime(prefs));
  EXPECT_EQ(bare.workers, 1u);  // never the parallel preference here

  Pipeline own = *Pipeline::from_value(kPipeline);
  own.runtime.emplace();
  own.runtime->retries = 3;
  auto kept = *own.runtime;
  prepare_comparison(app, own);
  EXPECT_EQ(own.runtime, kept);

  auto a = call(compare_image_entry, "compare_image", with_path(dir / "a.png"));
  ASSERT_TRUE(a.has_value()) << a.error();
  auto j = nlohmann::ordered_json::parse(*a);
  EXPECT_EQ(j.begin().key(), "before");
  EXPECT_EQ(j["width"], 40);
  EXPECT_EQ(j["format"], "png");
}

TEST_F(Analysis, EstimateIgnoresThePreferences) {
  auto first = call(estimate_image_entry, "estimate_image", with_path(dir / "a.png"));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_GT(std::stoull(*first), 0u);
  ASSERT_TRUE(storage->set("preferences", {{"metadata", "all"}, {"retries", 3}, {"tempDirectory", dir / "tmp"}}));
  EXPECT_EQ(call(estimate_image_entry, "estimate_image", with_path(dir / "a.png")), first);
}

TEST_F(Analysis, TheSamplePhotographLeavesNoFileBehind) {
  ASSERT_FALSE(fs::exists(dir / "cache"));
  auto a = call(compare_sample_image_entry, "compare_sample_image", {{"pipeline", kPipeline}});
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(nlohmann::json::parse(*a)["width"], 48);
  EXPECT_TRUE(fs::is_directory(dir / "cache/pl.corvantis.quarvel"));
  EXPECT_FALSE(fs::exists(sample_file()));

  // An engine error: the file goes too.
  const std::string junk = "not a picture";
  auto broken = std::make_shared<SamplePhoto>();
  context::App other(std::make_shared<context::AppContext>(context::make_context({})), std::make_shared<NoEvents>());
  other.manage(storage);
  broken->bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(junk.data()), junk.size());
  other.manage(broken);
  Call c(other, services, runtime, {{"pipeline", kPipeline}}, "compare_sample_image");
  EXPECT_FALSE(compare_sample_image_entry(c).has_value());
  EXPECT_FALSE(fs::exists(sample_file()));

  // A folder that cannot be made: the system's text, no comparison.
  fs::remove_all(dir / "cache");
  testing::write_file(dir / "cache", "a file");
  EXPECT_EQ(error_of(call(compare_sample_image_entry, "compare_sample_image", {{"pipeline", kPipeline}})),
            "Not a directory (os error 20)");
  EXPECT_FALSE(preferences::analysis_gate().poisoned());
}

TEST_F(Analysis, OneAnalysisAtATime) {
  std::future<Answer> waiting;
  auto held = preferences::analysis_gate().with([&](std::monostate&) {
    waiting = std::async(std::launch::async, [&] { return call(compare_image_entry, "compare_image", with_path(dir / "a.png")); });
    // While the gate is held the comparison cannot end, however long it is given.
    return waiting.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
  });
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(*held);
  auto a = waiting.get();
  EXPECT_TRUE(a.has_value()) << a.error();
}

// Last: the gate stays broken for the rest of the process.
TEST_F(Analysis, ABrokenGateRefusesEveryAnalysisAndCacheClear) {
  jobs::poison(preferences::analysis_gate());
  const std::string poisoned = kPoisonedLock;
  EXPECT_EQ(error_of(call(inspect_image_entry, "inspect_image", {{"path", dir / "a.png"}, {"maxEdge", 64}})), poisoned);
  EXPECT_EQ(error_of(call(compare_image_entry, "compare_image", with_path(dir / "a.png"))), poisoned);
  EXPECT_EQ(error_of(call(estimate_image_entry, "estimate_image", with_path(dir / "a.png"))), poisoned);
  EXPECT_EQ(error_of(call(compare_sample_image_entry, "compare_sample_image", {{"pipeline", kPipeline}})), poisoned);
  EXPECT_FALSE(fs::exists(sample_file()));
  auto cleared = preferences::clear_cache(*storage);
  EXPECT_EQ(cleared ? "" : cleared.error(), poisoned);
  // Arguments are still read before the gate.
  EXPECT_EQ(error_of(call(inspect_image_entry, "inspect_image", {{"path", "x"}})),
            "invalid args `maxEdge` for command `inspect_image`: command inspect_image missing required key maxEdge");
}

}  // namespace
}  // namespace quarvel::commands
