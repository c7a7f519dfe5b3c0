/*
 * Checks the JSON of history_page, report and watch_history. The fixture builds three jobs in
 * different states, with one pipeline text that is not JSON, then fixes their timestamps with raw
 * SQL so the golden texts match exactly. Further tests cover report failures, paging by fifty, and
 * matching the exact watchId inside the stored pipeline.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "quarvel/base/json.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using Json = nlohmann::json;
using quarvel_core::ResultEntry;

namespace {

std::vector<int64_t> ids(const Json& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r["id"].get<int64_t>());
  return out;
}

// Counts down inclusively; for example, range(120, 71) gives the 50 ids from 120 to 71.
std::vector<int64_t> range(int64_t from, int64_t down_to) {
  std::vector<int64_t> out;
  for (int64_t i = from; i >= down_to; --i) out.push_back(i);
  return out;
}

struct HistoryTest : RawStoreFixture {
  // Job 1: completed, three files (done, queued, started); job 2: a draft
  // without files; job 3: running, with a pipeline text that is not JSON.
  void fixture() {
    // The sizes 100, 1000 and 10 reappear as the original sizes in the report.
    std::string a = dir.write("a.png", std::string(100, 'a'));
    std::string b = dir.write("B.png", std::string(1000, 'b'));
    std::string c = dir.write("c.png", std::string(10, 'c'));
    int64_t one = *store->begin({a, b, c}, Json{{"format", "webp"}, {"quality", 80}});
    // The worker pid 4321 shows as workerPid in both the page and the report.
    ASSERT_TRUE(store->worker(one, 4321));
    ASSERT_TRUE(store->result(one, ResultEntry{b, std::nullopt, 0, std::nullopt, {}}));
    // The second result for B.png carries an output, making it done with size 400. c.png gets only
    // an outputless result and shows as "processing", and a.png, with no result, stays "queued".
    ASSERT_TRUE(store->result(one, ResultEntry{b, "/o/B.webp", 400, std::nullopt, {"/o/B.webp"}}));
    ASSERT_TRUE(store->result(one, ResultEntry{c, std::nullopt, 0, std::nullopt, {}}));
    ASSERT_TRUE(store->create({}, Json{{"format", "png"}}, "Szkic", ""));
    // Job 3 has no files; failure stores its error text, and its status stays running.
    int64_t three = *store->begin({}, Json::object());
    ASSERT_TRUE(store->failure(three, "Błąd"));
    // Job 1 becomes completed, running 90 s, and the jobs are stamped one day apart so the
    // newest-first order is fixed.
    exec(db,
         "UPDATE jobs SET status='completed',created_at='2026-03-01T10:00:00.000Z',"
         "finished_at='2026-03-01T10:01:30.000Z' WHERE id=1;"
         "UPDATE jobs SET created_at='2026-03-02T10:00:00.000Z' WHERE id=2;"
         "UPDATE jobs SET created_at='2026-03-03T10:00:00.000Z',pipeline='{not json' WHERE id=3;");
    // Job 1 is completed, so its title and notes change but the pipeline {"ignored":true} is not
    // applied.
    ASSERT_TRUE(store->update(one, "Pierwszy", "z notatką", Json{{"ignored", true}}));
  }
  std::string golden(std::string s) {
    for (size_t at; (at = s.find("{D}")) != std::string::npos;) s.replace(at, 3, dir.path().string());
    return s;
  }
};

}  // namespace

// Rows come newest first; total counts a job's files and done counts the done ones, and job 3's
// unparsable pipeline shows as null.
TEST_F(HistoryTest, PageRowsCountFilesAndToleratePipelinesThatAreNotJson) {
  fixture();
  auto page = store->history_page(0);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(text(*page), golden(R"([{"createdAt":"2026-03-03T10:00:00.000Z","done":0,"error":"Błąd","errors":0,)"
                                R"("finishedAt":"","id":3,"notes":"","pipeline":null,"status":"running","title":"",)"
                                R"("total":0,"workerPid":0},)"
                                R"({"createdAt":"2026-03-02T10:00:00.000Z","done":0,"error":"","errors":0,)"
                                R"("finishedAt":"","id":2,"notes":"","pipeline":{"format":"png"},"status":"draft",)"
                                R"("title":"Szkic","total":0,"workerPid":0},)"
                                R"({"createdAt":"2026-03-01T10:00:00.000Z","done":1,"error":"","errors":0,)"
                                R"("finishedAt":"2026-03-01T10:01:30.000Z","id":1,"notes":"z notatką",)"
                                R"("pipeline":{"format":"webp","quality":80},"status":"completed","title":"Pierwszy",)"
                                R"("total":3,"workerPid":4321}])"));
}

// Byte order puts "B.png" before "a.png", since 'B' sorts before 'a'.
TEST_F(HistoryTest, ReportListsFilesInByteOrderOfTheirPaths) {
  fixture();
  auto report = store->report(1);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(
      text(*report),
      golden(R"({"error":"","files":[)"
             R"({"original":{"height":20,"name":"B.png","path":"{D}/B.png","size":1000,"width":10},)"
             R"("result":{"error":null,"output":"/o/B.webp","outputs":["/o/B.webp"],"path":"{D}/B.png","size":400},)"
             R"("status":"done"},)"
             R"({"original":{"height":20,"name":"a.png","path":"{D}/a.png","size":100,"width":10},)"
             R"("result":null,"status":"queued"},)"
             R"({"original":{"height":20,"name":"c.png","path":"{D}/c.png","size":10,"width":10},)"
             R"("result":{"error":null,"output":null,"outputs":[],"path":"{D}/c.png","size":0},)"
             R"("status":"processing"}],)"
             R"("finishedAt":"2026-03-01T10:01:30.000Z","jobId":1,"notes":"z notatką",)"
             R"("pipeline":{"format":"webp","quality":80},"status":"completed","title":"Pierwszy",)"
             R"("workerPid":4321})"));
  EXPECT_EQ(text(*store->report(2)),
            R"({"error":"","files":[],"finishedAt":"","jobId":2,"notes":"","pipeline":{"format":"png"},)"
            R"("status":"draft","title":"Szkic","workerPid":0})");
}

TEST_F(HistoryTest, ReportFailures) {
  fixture();
  // The report fails on job 3's unparsable pipeline, whereas the history page shows it as null.
  EXPECT_FALSE(store->report(3));  // its pipeline text is not JSON
  ASSERT_TRUE(store->delete_job(2));
  // Once job 2 is deleted, the report returns the no-rows text of the SQLite wrapper.
  EXPECT_EQ(store->report(2).error(), "Query returned no rows");
  // File texts that do not parse show as null instead of failing the report.
  exec(db, "UPDATE files SET original='{',result='[' WHERE job_id=1");
  auto report = store->report(1);
  ASSERT_TRUE(report) << report.error();
  for (const auto& f : (*report)["files"]) {
    EXPECT_TRUE(f["original"].is_null());
    EXPECT_TRUE(f["result"].is_null());
  }
  // A value of the wrong kind in a column is a read error.
  exec(db, "UPDATE jobs SET title=x'41' WHERE id=1");
  // The blob title breaks both the report and the history page.
  EXPECT_FALSE(store->report(1));
  EXPECT_FALSE(store->history_page(0));
}

// With 120 jobs, offset −1 acts as 0, offset 100 gives ids 20..1, and offset 120 gives an empty
// page.
TEST_F(HistoryTest, PagesOfFifty) {
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(store->begin({}, Json::object()));
  struct Case {
    int64_t offset;
    std::vector<int64_t> ids;
  } cases[] = {
      {-1, range(120, 71)}, {0, range(120, 71)}, {50, range(70, 21)}, {100, range(20, 1)}, {120, {}},
  };
  for (const auto& c : cases) {
    auto page = store->history_page(c.offset);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(ids(*page), c.ids) << c.offset;
  }
}

TEST_F(HistoryTest, WatchHistoryMatchesTheExactWatchId) {
  // Jobs 1–60 share watchId "w1"; one page of 50 returns 60 down to 11.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(store->begin({}, Json{{"runtime", {{"watchId", "w1"}}}}));
  int64_t empty_id = *store->begin({}, Json{{"runtime", {{"watchId", ""}}}});
  ASSERT_TRUE(store->begin({}, Json{{"runtime", nullptr}}));
  ASSERT_TRUE(store->begin({}, Json{{"format", "png"}}));
  int64_t upper = *store->begin({}, Json{{"runtime", {{"watchId", "W1"}}}});
  int64_t odd = *store->begin({}, Json::object());
  ASSERT_TRUE(store->failure(empty_id, "x"));
  // One stored pipeline that is not JSON must not break the query for everyone.
  exec(db, "UPDATE jobs SET pipeline='{oops' WHERE id=" + std::to_string(odd));

  auto w1 = store->watch_history("w1");
  ASSERT_TRUE(w1) << w1.error();
  EXPECT_EQ(ids(*w1), range(60, 11));
  // The match is case-sensitive: "W1" finds only its own job.
  EXPECT_EQ(ids(*store->watch_history("W1")), std::vector<int64_t>{upper});
  EXPECT_EQ(ids(*store->watch_history("none")), std::vector<int64_t>{});
  // An empty id matches only the job whose watchId is "", not jobs with a null runtime or no
  // runtime at all.
  auto empty = store->watch_history("");
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 1u);
  Json row = (*empty)[0];
  ASSERT_TRUE(row["createdAt"].is_string());
  row["createdAt"] = "T";
  // A watch row holds only createdAt, error, id and status; job 61's error "x" is the one stored
  // by failure.
  EXPECT_EQ(text(row), R"({"createdAt":"T","error":"x","id":61,"status":"running"})");
}
