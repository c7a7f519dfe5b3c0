#include "commands/values.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support.hpp"

using namespace quarvel::commands;
using namespace quarvel::commands::testing;
using nlohmann::json;

namespace {

struct Values : ::testing::Test {
  TestApp t;
  std::vector<json> applied;  // records handed to the logging level, in order
  std::unique_ptr<Dispatcher> d;
  void SetUp() override {
    Services s = t.services();
    s.apply_log_level = [this](const json& prefs) { applied.push_back(prefs); };
    d = std::make_unique<Dispatcher>(t.app, s);
  }
  std::string run(std::string_view name, json args) { return text_of(call(*d, name, std::move(args))); }
  bool has_row(const std::string& key) {
    auto v = t.storage->get(key);
    return v && v->has_value();
  }
};

TEST_F(Values, RoundTripsAnyKeyAndValue) {
  EXPECT_EQ(run("load_value", {{"key", "never"}}), "null");
  EXPECT_FALSE(has_row("never"));
  // Null is stored as a row; both read back as null.
  EXPECT_EQ(run("save_value", {{"key", "nul"}, {"value", nullptr}}), "null");
  EXPECT_TRUE(has_row("nul"));
  EXPECT_EQ(run("load_value", {{"key", "nul"}}), "null");

  const json values[] = {
      json::parse(R"({"z":1,"a":{"y":[1,2.5,"x"],"b":false}})"), "text", 42, -7, 0.5, json::array(), json::object()};
  for (const auto& v : values) {
    EXPECT_EQ(run("save_value", {{"key", "settings"}, {"value", v}}), "null");
    EXPECT_EQ(json::parse(run("load_value", {{"key", "settings"}})), v);
  }
  // Objects come back with their keys in ascending order.
  EXPECT_EQ(run("load_value", {{"key", "settings"}}), "{}");
  run("save_value", {{"key", "settings"}, {"value", values[0]}});
  EXPECT_EQ(run("load_value", {{"key", "settings"}}), R"({"a":{"b":false,"y":[1,2.5,"x"]},"z":1})");
  // Keys are taken as sent: empty, blank-padded, other case are other keys.
  run("save_value", {{"key", ""}, {"value", 1}});
  run("save_value", {{"key", " settings"}, {"value", 2}});
  EXPECT_EQ(run("load_value", {{"key", ""}}), "1");
  EXPECT_EQ(run("load_value", {{"key", " settings"}}), "2");
  EXPECT_EQ(run("load_value", {{"key", "Settings"}}), "null");
  EXPECT_TRUE(applied.empty());
}

TEST_F(Values, PreferencesAreValidatedAndApplyTheirLevelFirst) {
  const json good = {{"logLevel", "debug"}};
  EXPECT_EQ(run("save_value", {{"key", "preferences"}, {"value", good}}), "null");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], good);
  EXPECT_EQ(json::parse(run("load_value", {{"key", "preferences"}})), good);

  // Refused records are neither stored nor applied.
  EXPECT_EQ(run("save_value", {{"key", "preferences"}, {"value", {{"logLevel", "trace"}}}}),
            "error: Unknown preference option");
  EXPECT_EQ(run("save_value", {{"key", "preferences"}, {"value", {{"noSuchKey", 1}}}}),
            "error: Unknown preference: noSuchKey");
  EXPECT_EQ(applied.size(), 1u);
  EXPECT_EQ(json::parse(run("load_value", {{"key", "preferences"}})), good);

  // A record without logLevel is applied too (it selects info), and stored as sent.
  EXPECT_EQ(run("save_value", {{"key", "preferences"}, {"value", json::object()}}), "null");
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[1], json::object());
  EXPECT_EQ(run("load_value", {{"key", "preferences"}}), "{}");
}

TEST_F(Values, StoreErrorsAreAnswered) {
  quarvel::StorageTestAccess::poison(*t.storage);
  EXPECT_EQ(run("load_value", {{"key", "k"}}), "error: poisoned lock: another task failed inside");
  EXPECT_EQ(run("save_value", {{"key", "k"}, {"value", 1}}), "error: poisoned lock: another task failed inside");
  // The level of a valid record is already in force when the store refuses it.
  EXPECT_EQ(run("save_value", {{"key", "preferences"}, {"value", {{"logLevel", "warn"}}}}),
            "error: poisoned lock: another task failed inside");
  EXPECT_EQ(applied.size(), 1u);
  // The import goes on without remembering its folder.
  EXPECT_EQ(run("import_images", {{"paths", {"/x/a.png"}}}),
            R"([{"path":"/x/a.png","name":"x.png","format":"Png","size":1,"width":10,"height":20}])");
}

TEST_F(Values, ImportRemembersTheFirstPathsFolder) {
  namespace fs = std::filesystem;
  const std::string root = t.dir.file("pics");
  fs::create_directories(root + "/sub");
  t.dir.write("pics/a.png", "x");
  fs::create_directory_symlink(root + "/sub", root + "/link");

  auto last = [&] { return run("load_value", {{"key", "lastInputDirectory"}}); };
  EXPECT_EQ(run("import_images", {{"paths", json::array()}}), "[]");
  EXPECT_EQ(last(), "null");  // an empty list remembers nothing

  const std::pair<std::string, std::string> cases[] = {
      {root + "/a.png", root},           // a file: its folder
      {root + "/sub", root + "/sub"},    // a folder: itself
      {root + "/link", root + "/link"},  // a link to a folder: followed
      {root + "/missing.png", root},     // nothing there: the parent
      {"bare.png", ""},                  // a bare name: the empty text
  };
  for (auto& [first, folder] : cases) {
    run("import_images", {{"paths", {first, "/other/b.png"}}});
    EXPECT_EQ(json::parse(last()), folder) << first;
  }
  // The empty text has no parent: the previous folder stays.
  run("import_images", {{"paths", {"", root + "/a.png"}}});
  EXPECT_EQ(json::parse(last()), "");
  // Not valid UTF-8: stored with the replacement character.
  run("import_images", {{"paths", {std::string("/d\xff/a.png")}}});
  EXPECT_EQ(json::parse(last()), "/d\xEF\xBF\xBD");
}

TEST_F(Values, ImportAnswersInScanOrderAndKeepsTheFolderOnScanErrors) {
  EXPECT_EQ(run("import_images", {{"paths", {"/q/b.png", "/q/skip.txt", "/q/a.png"}}}),
            R"([{"path":"/q/b.png","name":"x.png","format":"Png","size":1,"width":10,"height":20},)"
            R"({"path":"/q/a.png","name":"x.png","format":"Png","size":1,"width":10,"height":20}])");
  EXPECT_EQ(run("import_images", {{"paths", {"/r/x.bad"}}}), "error: not an image");
  EXPECT_EQ(run("load_value", {{"key", "lastInputDirectory"}}), "\"/r\"");
}

}  // namespace
