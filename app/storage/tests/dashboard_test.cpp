/*
 * Checks history_dashboard against a fixture of five jobs with controlled sizes, statuses and
 * ages. One test compares a full page with a golden text, one runs a table of filter and paging
 * cases, and one covers limits and read errors. DashboardTest records the jobs through the store,
 * then rewrites their timestamps and job 4's pipeline through the raw connection. fixture() must
 * therefore run before any query that expects these jobs.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "quarvel/base/json.hpp"
#include "quarvel/base/time.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using Json = nlohmann::json;
using quarvel_core::ResultEntry;

namespace {

// The fractional days are turned into a system_clock duration; days_ago(40) is 40 × 86400 s before
// now, formatted by utc_timestamp.
std::string days_ago(double days) {
  using namespace std::chrono;
  auto t = system_clock::now() - duration_cast<system_clock::duration>(duration<double, std::ratio<86400>>(days));
  return utc_timestamp(t);
}

struct DashboardTest : RawStoreFixture {
  // Writes size bytes of 'x', so the input size the store reads equals size; for example, a.png is
  // 1000 bytes.
  std::string file(const std::string& name, size_t size) { return dir.write(name, std::string(size, 'x')); }
  void set_times(int64_t id, const std::string& created, const std::string& finished) {
    // A failed ASSERT here returns from set_times only, not from the test.
    ASSERT_TRUE(db.run("UPDATE jobs SET created_at=?1,finished_at=?2 WHERE id=?3", created, finished, id));
  }

  // 1 completed 2 days ago in 90 s: a.png done, b.png failed without output.
  // 2 status error, presetName "": c.png done but larger than its source.
  // 3 draft without files.  4 running, pipeline not JSON: d.png queued, e.png done.
  // 5 completed 40 days ago: f.png and g.png both with outputs.
  void fixture() {
    // The sizes make the totals checkable. Job 1 has inputSize 1500 and saved 1000 − 400 = 600,
    // counting only a.png, which has an output. Job 2 has saved 300 − 350 = −50, and job 4 has
    // saved 20 − 5 = 15.
    std::string a = file("a.png", 1000), b = file("b.png", 500), c = file("c.png", 300), d = file("d.png", 10),
                e = file("e.png", 20), f = file("f.png", 30), g = file("g.png", 40);
    // rec dereferences begin's result without checking it.
    auto rec = [&](std::vector<std::string> paths, Json pipeline) { return *store->begin(paths, pipeline); };
    int64_t j1 = rec({a, b}, Json{{"format", "webp"}, {"presetName", "Sklep"}});
    ASSERT_TRUE(store->result(j1, ResultEntry{a, "/o/a.webp", 400, std::nullopt, {}}));
    ASSERT_TRUE(store->result(j1, ResultEntry{b, std::nullopt, 0, "zły plik", {}}));
    ASSERT_TRUE(store->finish(j1, "completed"));
    // Job 1 is completed, so update sets its title; the editing tests show that only drafts take a
    // new pipeline.
    ASSERT_TRUE(store->update(j1, "Zdjęcia PNG", "", {}));
    int64_t j2 = rec({c}, Json{{"format", "jpeg"}, {"presetName", ""}});
    ASSERT_TRUE(store->result(j2, ResultEntry{c, "/o/c.jpg", 350, std::nullopt, {}}));
    ASSERT_TRUE(store->finish(j2, "error"));
    // create records job 3 as a draft with no files and only notes.
    ASSERT_TRUE(store->create({}, Json{{"format", "png"}}, "", "łódź"));
    int64_t j4 = rec({d, e}, Json{{"format", "webp"}});
    ASSERT_TRUE(store->result(j4, ResultEntry{e, "/o/e.webp", 5, std::nullopt, {}}));
    int64_t j5 = rec({f, g}, Json{{"format", "webp"}});
    ASSERT_TRUE(store->result(j5, ResultEntry{f, "/o/Z.webp", 10, std::nullopt, {}}));
    ASSERT_TRUE(store->result(j5, ResultEntry{g, "/o/Y.webp", 20, std::nullopt, {}}));
    ASSERT_TRUE(store->finish(j5, "completed"));

    std::string now = days_ago(0), forty = days_ago(40);
    // Both ends of the 90 s job from one reading of the clock.
    const auto two_ago = std::chrono::system_clock::now() - std::chrono::days(2);
    std::string two = utc_timestamp(two_ago), two_later = utc_timestamp(two_ago + std::chrono::seconds(90));
    set_times(1, two, two_later);
    set_times(2, now, now);
    set_times(3, now, "");
    set_times(4, now, "");
    // Job 5 is 40 days old, so the 1-day and 3-day filters leave it out.
    set_times(5, forty, forty);
    // After this, job 4's pipeline text is not JSON, and the dashboard shows its pipeline as null.
    exec(db, "UPDATE jobs SET pipeline='{\"format\":' WHERE id=4");
  }

  // Wraps history_dashboard: a failure is recorded as a non-fatal expectation and the wrapper
  // returns null JSON, so the test keeps going.
  Json dashboard(std::string search, int64_t days, std::string preset, std::string status, int64_t offset,
                 int64_t limit) {
    auto r = store->history_dashboard(search, days, preset, status, offset, limit);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::string golden(std::string s) {
    // Each pass replaces the first "{D}" with the scratch folder path; the loop ends when find no
    // longer sees a placeholder.
    for (size_t at; (at = s.find("{D}")) != std::string::npos;) s.replace(at, 3, dir.path().string());
    return s;
  }
};

// Collects the ids of items in page order.
std::vector<int64_t> ids(const Json& d) {
  std::vector<int64_t> out;
  for (const auto& i : d["items"]) out.push_back(i["id"].get<int64_t>());
  return out;
}

}  // namespace

TEST_F(DashboardTest, GoldenPageWithTotalsThumbnailsAndSuccessRate) {
  fixture();
  Json d = dashboard("", 0, "", "", 0, 100);
  ASSERT_EQ(d["items"].size(), 5u);
  // julianday works in milliseconds on large doubles: 90 s comes out near 90.
  EXPECT_NEAR(d["items"][4]["duration"].get<double>(), 90.0, 1e-3);
  EXPECT_NEAR(d["stats"]["duration"].get<double>(), 90.0, 1e-3);
  // Timestamps differ on each run, so they become placeholders; an empty finishedAt is kept to
  // show unfinished jobs.
  for (auto& item : d["items"]) {
    EXPECT_TRUE(item["duration"].is_number_float());
    item["createdAt"] = "C";
    if (!item["finishedAt"].get<std::string>().empty()) item["finishedAt"] = "F";
    // Job 1's measured duration was checked above with a tolerance and is pinned to 90.0 only for
    // the text comparison.
    if (item["id"] == 1) item["duration"] = 90.0;
  }
  d["stats"]["duration"] = 90.0;
  // Items come newest id first and presets in byte order ("Sklep" before "jpeg"). For the stats,
  // saved is 600 − 50 + 15 + 40 = 605, and 5 done against 1 error gives 5 / 6 = 83.33…%.
  EXPECT_EQ(
      text(d),
      golden(
          R"({"items":[)"
          R"({"createdAt":"C","done":2,"duration":0.0,"errors":0,"finishedAt":"F","id":5,"inputSize":70,)"
          R"("notes":"","outputSize":30,"pipeline":{"format":"webp"},"saved":40,"status":"completed",)"
          R"("thumbnail":{"height":20,"name":"g.png","path":"/o/Y.webp","width":10},"title":"","total":2},)"
          R"({"createdAt":"C","done":1,"duration":0.0,"errors":0,"finishedAt":"","id":4,"inputSize":30,)"
          R"("notes":"","outputSize":5,"pipeline":null,"saved":15,"status":"running",)"
          R"("thumbnail":{"height":20,"name":"d.png","path":"{D}/d.png","size":10,"width":10},"title":"","total":2},)"
          R"({"createdAt":"C","done":0,"duration":0.0,"errors":0,"finishedAt":"","id":3,"inputSize":0,)"
          R"("notes":"łódź","outputSize":0,"pipeline":{"format":"png"},"saved":0,"status":"draft",)"
          R"("thumbnail":null,"title":"","total":0},)"
          R"({"createdAt":"C","done":1,"duration":0.0,"errors":0,"finishedAt":"F","id":2,"inputSize":300,)"
          R"("notes":"","outputSize":350,"pipeline":{"format":"jpeg","presetName":""},"saved":-50,"status":"error",)"
          R"("thumbnail":{"height":20,"name":"c.png","path":"/o/c.jpg","width":10},"title":"","total":1},)"
          R"({"createdAt":"C","done":1,"duration":90.0,"errors":1,"finishedAt":"F","id":1,"inputSize":1500,)"
          R"("notes":"","outputSize":400,"pipeline":{"format":"webp","presetName":"Sklep"},"saved":600,"status":"completed",)"
          R"("thumbnail":{"height":20,"name":"b.png","path":"{D}/b.png","size":500,"width":10},"title":"Zdjęcia PNG","total":2}],)"
          R"("presets":["","Sklep","jpeg","png","webp"],)"
          R"("stats":{"duration":90.0,"errors":1,"processed":5,"saved":605,"successRate":83.33333333333334},)"
          R"("total":5})"));
}

TEST_F(DashboardTest, FiltersAndPaging) {
  fixture();
  // Each row gives one query, the expected ids on the page (newest first), and the count of all
  // matching jobs regardless of paging.
  struct Case {
    std::string search;
    int64_t days;
    std::string preset, status;
    int64_t offset, limit;
    std::vector<int64_t> page;
    // In the rows below, days 1 keeps only the jobs stamped now (4, 3, 2) and days 3 adds job 1. A
    // limit of 0 or −1 still yields one item, and offset −3 acts as 0.
    int64_t total;
  } cases[] = {
      {"", 0, "", "", 0, 10, {5, 4, 3, 2, 1}, 5},
      {"_", 0, "", "", 0, 10, {5, 4, 3, 2, 1}, 5},       // a wildcard: every pipeline text
      {"format", 0, "", "", 0, 10, {5, 4, 3, 2, 1}, 5},  // a pipeline key
      {"zdj", 0, "", "", 0, 10, {1}, 1},                 // ASCII letters match either case
      {"ZDJĘCIA", 0, "", "", 0, 10, {}, 0},              // other letters only themselves
      {"ŁÓDŹ", 0, "", "", 0, 10, {}, 0},
      {"łódź", 0, "", "", 0, 10, {3}, 1},
      {"b.png", 0, "", "", 0, 10, {1}, 1},  // a file path alone
      {"", 1, "", "", 0, 10, {4, 3, 2}, 3},
      {"", 3, "", "", 0, 10, {4, 3, 2, 1}, 4},
      {"", -5, "", "", 0, 10, {5, 4, 3, 2, 1}, 5},
      {"", 100000, "", "", 0, 10, {5, 4, 3, 2, 1}, 5},
      {"", 0, "Sklep", "", 0, 10, {1}, 1},
      {"", 0, "jpeg", "", 0, 10, {2}, 1},  // presetName "" falls back to the format
      {"", 0, "webp", "", 0, 10, {5}, 1},
      {"", 0, "", "errors", 0, 10, {1}, 1},
      {"", 0, "", "error", 0, 10, {2}, 1},
      {"", 0, "", "running", 0, 10, {4}, 1},
      {"", 0, "", "", 0, 0, {5}, 5},
      {"", 0, "", "", 0, -1, {5}, 5},
      {"", 0, "", "", -3, 2, {5, 4}, 5},
      {"", 0, "", "", 2, 2, {3, 2}, 5},
      {"", 0, "", "", 5, 10, {}, 5},
  };
  for (const auto& c : cases) {
    // Labels every failure inside the loop with the case's parameters.
    SCOPED_TRACE("search=" + c.search + " days=" + std::to_string(c.days) + " preset=" + c.preset +
                 " status=" + c.status + " offset=" + std::to_string(c.offset) + " limit=" + std::to_string(c.limit));
    Json d = dashboard(c.search, c.days, c.preset, c.status, c.offset, c.limit);
    EXPECT_EQ(ids(d), c.page);
    EXPECT_EQ(d["total"], c.total);
    EXPECT_EQ(d["presets"].size(), 5u);  // filters never narrow the labels
  }
  // The file-path match keeps the job's own counts whole.
  EXPECT_EQ(dashboard("b.png", 0, "", "", 0, 10)["items"][0]["total"], 2);
  // Totals cover every matching job, not only the page.
  Json late = dashboard("", 3, "", "", 3, 1);
  // Days 3 matches jobs 4, 3, 2 and 1, and offset 3 with limit 1 leaves only job 1. The stats
  // still cover all four: done 1+0+1+1 = 3, errors 1, so the success rate is 3 / 4 = 75.0.
  EXPECT_EQ(ids(late), std::vector<int64_t>{1});
  EXPECT_EQ(
      text(late["stats"]["processed"]) + "/" + text(late["stats"]["errors"]) + "/" + text(late["stats"]["successRate"]),
      "3/1/75.0");
  Json none = dashboard("nothing matches this", 0, "", "", 0, 10);
  // With no matching job, successRate is null instead of a ratio over zero.
  EXPECT_EQ(text(none["stats"]), R"({"duration":0.0,"errors":0,"processed":0,"saved":0,"successRate":null})");
  EXPECT_EQ(none["total"], 0);
}

TEST_F(DashboardTest, LimitsAndReadErrors) {
  ASSERT_TRUE(store->begin({}, Json{{"format", "png"}}));
  // A 512-byte search is accepted, and 513 bytes gives kSearchTooLong.
  EXPECT_TRUE(store->history_dashboard(std::string(512, 'x'), 0, "", "", 0, 10));
  EXPECT_EQ(store->history_dashboard(std::string(513, 'x'), 0, "", "", 0, 10).error(), kSearchTooLong);
  StorageTestAccess::poison(*store);
  // The length check comes before the lock, so the poisoned store still answers with
  // kSearchTooLong; a valid search then meets kPoisonedLock.
  EXPECT_EQ(store->history_dashboard(std::string(513, 'x'), 0, "", "", 0, 10).error(), kSearchTooLong);
  EXPECT_EQ(store->history_dashboard("", 0, "", "", 0, 10).error(), kPoisonedLock);

  // A size stored with a fraction makes a sum non-integer: a read error.
  auto fresh = open_store(path);
  // The first store is poisoned, so a fresh one reads the file. The raw insert attaches a file
  // with size 1.5 to job 1.
  exec(db, "INSERT INTO files VALUES(1,'/x','{\"size\":1.5}',NULL,'queued')");
  EXPECT_FALSE(fresh->history_dashboard("", 0, "", "", 0, 10));
}
