/*
 * Tests health reporting and diagnostics export. That covers the health answer and its field
 * order, the probe that checks the data folder can be written, and spotting placeholder updater
 * settings. It also covers the report's layout and the export that writes diagnostics.json into
 * the data folder. TestApp supplies a temporary data home and an environment lookup. A lookup that
 * returns nullopt for every name leaves the data folder impossible to locate.
 */
#include "commands/health.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/vendor.hpp"
#include "preferences/resources.hpp"
#include "support.hpp"

using namespace quarvel::commands;
using namespace quarvel::commands::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode into a string.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Health, AnswerInFieldOrderAndProbeRemoved) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  // An earlier probe with content is emptied and removed again.
  fs::create_directories(t.data_folder());
  // A leftover probe file with content must not stop the check, and it is gone afterwards.
  t.dir.write("xdg-data/pl.corvantis.quarvel/.health-probe", "left over");
  // This build holds the vendor's placeholders, and says so.
  EXPECT_EQ(text_of(call(d, "health", json::object())),
            R"({"version":")" + std::string(quarvel::context::kVersion) +
                R"(","os":"linux","arch":"x86_64","dataDirectoryWritable":true,)"
                R"("updaterConfigured":true,"updaterPlaceholders":true})");
  EXPECT_FALSE(fs::exists(t.data_folder() + "/.health-probe"));
}

TEST(Health, PlaceholderVendorValuesInTheUpdaterSection) {
  const std::string real_key(152, 'K');
  const std::string stable = "/v1/apps/quarvel/updates/stable/{{target}}/{{arch}}/{{current_version}}";
  struct Case {
    std::string endpoint;
    std::string pubkey;
    bool placeholders;
  } cases[] = {
      {"https://gateway.corvantis.invalid" + stable, std::string(quarvel::context::kPlaceholderUpdaterKey), true},
      {"https://updates.example.com" + stable, std::string(quarvel::context::kPlaceholderUpdaterKey), true},
      {"https://gateway.corvantis.invalid:8443" + stable, real_key, true},
      {"https://gateway.corvantis.INVALID." + stable, real_key, true},  // any case, a final dot
      {"https://updates.example.com" + stable, real_key, false},
      {"https://invalid.example.com" + stable, real_key, false},
  };
  for (const auto& c : cases) {
    quarvel::context::AppContext context = quarvel::context::make_context({});
    context.config.updater = quarvel::context::UpdaterConfig{{c.endpoint}, c.pubkey};
    // An environment that resolves nothing is enough for the updater fields.
    Health h = health(context, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_TRUE(h.updaterConfigured) << c.endpoint;
    EXPECT_EQ(h.updaterPlaceholders, c.placeholders) << c.endpoint;
  }
  quarvel::context::AppContext none = quarvel::context::make_context({});
  // With no updater configured, placeholders are reported false.
  none.config.updater.reset();
  EXPECT_FALSE(
      health(none, [](std::string_view) -> std::optional<std::string> { return std::nullopt; }).updaterPlaceholders);
}

TEST(Health, UnusableDataFolder) {
  TestApp t;
  quarvel::context::AppContext context = t.app.context();
  context.config.updater.reset();
  // A regular file where the data folder belongs cannot hold files.
  fs::create_directories(t.data_home());
  // An empty regular file stands where the data folder belongs, so it cannot be written and export
  // fails to create it.
  t.dir.write("xdg-data/pl.corvantis.quarvel", "");
  Health h = health(context, t.env());
  EXPECT_FALSE(h.dataDirectoryWritable);
  EXPECT_FALSE(h.updaterConfigured);
  EXPECT_EQ(export_diagnostics(context, t.env(), {}).error(), kCannotCreateData);

  auto nowhere = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // With no environment at all, the folder cannot even be located, which gives a different error.
  EXPECT_FALSE(health(context, nowhere).dataDirectoryWritable);
  EXPECT_EQ(data_path("x", nowhere).error(), kCannotLocateData);
  EXPECT_EQ(export_diagnostics(context, nowhere, {}).error(), kCannotLocateData);
}

TEST(Diagnostics, ReportLayout) {
  // Fields in declaration order: version, os, arch, dataDirectoryWritable, updaterConfigured;
  // updaterPlaceholders comes out false.
  Health h{"0.1.2", "linux", "x86_64", true, false};
  json engine = {{"cpuThreads", 8},
                 {"memoryMb", nullptr},
                 {"notes", json::array()},
                 {"limits", json::object()},
                 {"modes", {"auto", "cpu"}}};
  // The layout uses alphabetically sorted keys, two-space indentation, empty containers kept on
  // one line, and schemaVersion 1.
  EXPECT_EQ(indented(diagnostics_report(h, engine, json{{"items", 2}, {"bytes", 10}})),
            "{\n"
            "  \"cache\": {\n"
            "    \"bytes\": 10,\n"
            "    \"items\": 2\n"
            "  },\n"
            "  \"engine\": {\n"
            "    \"cpuThreads\": 8,\n"
            "    \"limits\": {},\n"
            "    \"memoryMb\": null,\n"
            "    \"modes\": [\n"
            "      \"auto\",\n"
            "      \"cpu\"\n"
            "    ],\n"
            "    \"notes\": []\n"
            "  },\n"
            "  \"health\": {\n"
            "    \"arch\": \"x86_64\",\n"
            "    \"dataDirectoryWritable\": true,\n"
            "    \"os\": \"linux\",\n"
            "    \"updaterConfigured\": false,\n"
            "    \"updaterPlaceholders\": false,\n"
            "    \"version\": \"0.1.2\"\n"
            "  },\n"
            "  \"schemaVersion\": 1\n"
            "}");
  // A failed cache summary is recorded as null.
  EXPECT_TRUE(diagnostics_report(h, engine, quarvel::fail("broken"))["cache"].is_null());
  EXPECT_EQ(indented(json::object()), "{}");
  EXPECT_EQ(indented(json::array()), "[]");
  // A plain string is written with its quote escaped.
  EXPECT_EQ(indented("a\"b"), "\"a\\\"b\"");
}

TEST(Diagnostics, ExportWritesAndReplacesTheReport) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  const std::string expected_path = t.data_folder() + "/diagnostics.json";
  // The answer is the report path as a JSON string.
  EXPECT_EQ(text_of(call(d, "export_diagnostics", json::object())), json(expected_path).dump());
  std::string text = read(expected_path);
  ASSERT_FALSE(text.empty());
  // The report ends at the closing brace, with no trailing newline.
  EXPECT_EQ(text.back(), '}');
  json report = json::parse(text);
  EXPECT_EQ(report["schemaVersion"], 1);
  EXPECT_EQ(report["cache"], (json{{"bytes", 0}, {"items", 0}}));
  EXPECT_EQ(report["health"]["dataDirectoryWritable"], true);
  EXPECT_EQ(report["engine"], quarvel::preferences::processing_resources());
  // The file is exactly the indented form of its own content.
  EXPECT_EQ(indented(report), text);
  EXPECT_FALSE(fs::exists(t.data_folder() + "/.health-probe"));
  struct stat st;
  ASSERT_EQ(::lstat(t.data_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // the folder holds the history: the account's alone

  // A second export replaces the first whole.
  std::ofstream(expected_path) << std::string(100000, 'x');
  call(d, "export_diagnostics", json::object());
  EXPECT_EQ(json::parse(read(expected_path))["schemaVersion"], 1);

  // A report that cannot be put in place leaves nothing behind.
  fs::remove(expected_path);
  // A directory at the report path makes the write fail.
  fs::create_directory(expected_path);
  EXPECT_EQ(text_of(call(d, "export_diagnostics", json::object())), std::string("error: ") + kCannotWriteReport);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.data_folder())) names.push_back(e.path().filename());
  // Only that directory remains in the data folder, so neither a partial report nor the health
  // probe is left behind.
  EXPECT_EQ(names, std::vector<std::string>{"diagnostics.json"});
}

}  // namespace
