/*
 * Tests the history commands end to end through the dispatcher: drafts are created, edited,
 * reported, deleted, listed, paged on the dashboard and rerun. The fixture replaces the processing
 * collaborator with a recorder, so a rerun appends its paths and pipeline to `runs` instead of
 * starting work. Every command goes through `run`, which waits for the single answer and turns it
 * into JSON text or an "error: " message. `rerun_inputs` is then checked directly against
 * hand-built report shapes.
 */
#include "commands/history.hpp"

#include <gtest/gtest.h>

#include "storage/sqlite.hpp"
#include "support.hpp"

using namespace quarvel::commands;
using namespace quarvel::commands::testing;
using nlohmann::json;

namespace {

// Every draft is created with this pipeline; its presetName "Web" is the one preset the dashboard
// later lists.
const json kPipeline = json::parse(R"({"format":"webp","quality":80,"maxWidth":100,"maxHeight":100,
    "resize":true,"crop":false,"output":"/out","workers":0,"width":1,"presetName":"Web"})");

struct History : ::testing::Test {
  TestApp t;
  std::vector<std::pair<std::vector<std::string>, quarvel_core::Pipeline>> runs;  // processing calls
  std::unique_ptr<Dispatcher> d;
  void SetUp() override {
    Services s = t.services();
    // Answering an empty Status makes a rerun report success, so the tests can read exactly what
    // processing would have received.
    s.process_images = [this](quarvel::context::App&, std::vector<std::string> paths, quarvel_core::Pipeline p) {
      runs.emplace_back(std::move(paths), std::move(p));
      return quarvel::Status{};
    };
    d = std::make_unique<Dispatcher>(t.app, s);
  }
  std::string run(std::string_view name, json args) { return text_of(call(*d, name, std::move(args))); }
  int64_t create(std::vector<std::string> paths, std::string title = "t") {
    auto answer = run("create_history", {{"paths", paths}, {"pipeline", kPipeline}, {"title", title}, {"notes", "n"}});
    // The answer text is the new id. An error answer makes std::stoll throw, which fails the test
    // at this point.
    return std::stoll(answer);
  }
};

TEST_F(History, DraftsAreCreatedEditedReportedAndDeleted) {
  // Three paths with one repeated: the report below shows two rows, with "/in/a.png" first even
  // though it was sent second.
  const int64_t id = create({"/in/b.png", "/in/a.png", "/in/b.png"});
  json report = json::parse(run("load_report", {{"id", id}}));
  EXPECT_EQ(report["status"], "draft");
  EXPECT_EQ(report["title"], "t");
  ASSERT_EQ(report["files"].size(), 2u);  // one row per distinct path, ordered by path
  EXPECT_EQ(report["files"][0]["original"]["path"], "/in/a.png");
  // The stored pipeline is the complete record; members the reader does not know are gone.
  EXPECT_EQ(report["pipeline"], quarvel_core::Pipeline::from_value(kPipeline)->to_value());
  EXPECT_FALSE(report["pipeline"].contains("width"));

  json other = kPipeline;
  other["quality"] = 55;
  EXPECT_EQ(run("update_history", {{"id", id}, {"title", "new"}, {"notes", ""}, {"pipeline", other}}), "null");
  report = json::parse(run("load_report", {{"id", id}}));
  EXPECT_EQ(report["title"], "new");
  EXPECT_EQ(report["pipeline"]["quality"], 55);

  // A 501-character title is refused, and the draft keeps the title "new".
  EXPECT_EQ(run("update_history", {{"id", id}, {"title", std::string(501, 'x')}, {"notes", ""}, {"pipeline", other}}),
            "error: Zbyt długi opis");
  // An unknown id gets the same message as a draft whose job is still running.
  EXPECT_EQ(run("update_history", {{"id", 999}, {"title", ""}, {"notes", ""}, {"pipeline", other}}),
            "error: Brak wpisu lub zadanie nadal działa");
  EXPECT_EQ(run("delete_history", {{"id", id}}), "null");
  // The second delete finds no row and so reports an error.
  EXPECT_EQ(run("delete_history", {{"id", id}}), "error: Brak wpisu");
  EXPECT_EQ(run("load_report", {{"id", id}}), std::string("error: ") + quarvel::sqlite::kNoRows);
  // An empty queue makes a draft without files.
  const int64_t empty = create({});
  EXPECT_EQ(json::parse(run("load_report", {{"id", empty}}))["files"], json::array());
}

TEST_F(History, ListsAndDashboardPassTheirArgumentsOn) {
  for (int i = 0; i < 3; ++i) create({"/in/" + std::to_string(i) + ".png"}, "job" + std::to_string(i));
  const std::string first = run("load_history", json::object());
  EXPECT_EQ(json::parse(first).size(), 3u);
  EXPECT_EQ(json::parse(first)[0]["title"], "job2");  // newest first
  // A null offset and a negative offset both read the first page, identical to sending no offset.
  EXPECT_EQ(run("load_history", {{"offset", nullptr}}), first);
  EXPECT_EQ(run("load_history", {{"offset", -5}}), first);
  EXPECT_EQ(json::parse(run("load_history", {{"offset", 2}})).size(), 1u);
  EXPECT_TRUE(
      run("load_history", {{"offset", "1"}}).starts_with("error: invalid args `offset` for command `load_history`: "));

  auto dashboard = [&](json search, int64_t limit) {
    return run("load_history_dashboard",
               {{"search", search}, {"days", 0}, {"preset", ""}, {"status", ""}, {"offset", 0}, {"limit", limit}});
  };
  json page = json::parse(dashboard("", 0));
  // A limit of 0 is raised to 1, so one item is returned while the total still counts all three
  // drafts.
  EXPECT_EQ(page["items"].size(), 1u);  // the store holds limit to 1..100
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["presets"], json::array({"Web"}));
  EXPECT_EQ(json::parse(dashboard("job1", 1000))["total"], 1);
  // A 513-character search is refused before any query runs.
  EXPECT_EQ(dashboard(std::string(513, 's'), 10), "error: Search is too long");
}

TEST_F(History, RerunHandsTheStoredJobToProcessing) {
  const int64_t id = create({"/in/b.png", "/in/a.png"});
  EXPECT_EQ(run("rerun_history", {{"id", id}}), "null");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, (std::vector<std::string>{"/in/a.png", "/in/b.png"}));  // the report's order
  EXPECT_EQ(runs[0].second, *quarvel_core::Pipeline::from_value(kPipeline));

  // A draft made from an empty queue has no files. Neither this failure nor the unknown id below
  // reaches processing, so `runs` still holds one call.
  EXPECT_EQ(run("rerun_history", {{"id", create({})}}), "error: Wpis nie ma plików źródłowych");
  EXPECT_EQ(run("rerun_history", {{"id", 12345}}), std::string("error: ") + quarvel::sqlite::kNoRows);
  EXPECT_EQ(runs.size(), 1u);
}

TEST(RerunInputs, ReportShapes) {
  const json pipeline = kPipeline;
  auto with_files = [&](json files) { return json{{"files", files}, {"pipeline", pipeline}}; };
  // A report with no "files" member and one whose "files" is an object both give kNoFiles.
  EXPECT_EQ(rerun_inputs(json{{"pipeline", pipeline}}).error(), kNoFiles);
  EXPECT_EQ(rerun_inputs(with_files(json::object())).error(), kNoFiles);
  // Elements without a text path are skipped; duplicates stay.
  auto inputs = rerun_inputs(with_files(json::parse(
      R"([{"original":{"path":"/a"}},{"original":{"path":5}},{"original":null},{},7,{"original":{"path":"/a"}}])")));
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_EQ(inputs->first, (std::vector<std::string>{"/a", "/a"}));
  // A files array that has no usable path gives kNoSourceFiles, which is kept apart from kNoFiles.
  EXPECT_EQ(rerun_inputs(with_files(json::parse(R"([{"original":{"name":"a"}}])"))).error(), kNoSourceFiles);
  // An unreadable stored pipeline answers the reader's message.
  json broken = with_files(json::parse(R"([{"original":{"path":"/a"}}])"));
  broken["pipeline"] = json{{"format", "webp"}};
  EXPECT_EQ(rerun_inputs(broken).error(), quarvel_core::Pipeline::from_value(broken["pipeline"]).error());
}

}  // namespace
