/*
 * Tests how the store records jobs. It covers the path helpers behind each input's original entry,
 * then begin, worker, result, failure and finish on a job and its files, all read back through a
 * raw connection. RecordingTest flattens job and file rows into strings for the comparisons.
 */
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "storage/original.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using Json = nlohmann::json;
using quarvel_core::ResultEntry;

namespace {

struct RecordingTest : RawStoreFixture {
  // Joins status, error, worker_pid and finished_at with '|', so a fresh job reads 'running||0|'.
  std::string job_row(int64_t id) {
    return one(db,
               "SELECT status||'|'||error||'|'||worker_pid||'|'||finished_at FROM jobs WHERE id=" + std::to_string(id));
  }
  std::vector<std::string> file_rows(int64_t id) {
    // Gives one 'path status result' line per file in insertion order, with '-' where result is
    // NULL.
    return rows(db, "SELECT path||' '||status||' '||coalesce(result,'-') FROM files WHERE job_id=" +
                        std::to_string(id) + " ORDER BY rowid");
  }
};

}  // namespace

TEST(Original, LastComponentOfAPath) {
  // A trailing slash or '.' is skipped, while '..', '/', '' and '.' give an empty name. Earlier
  // '..' parts are not resolved, so 'a/../b' gives 'b'.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/a/b.png", "b.png"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"/a/..", ""}, {"/", ""}, {"", ""}, {".", ""},
      {"./x", "x"},          {"a//b", "b"},  {"a/../b", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage_detail::last_component(c.path), c.name) << c.path;
}

TEST(Original, LengthFollowsLinksAndIsZeroWhenUnreadable) {
  TempDir d;
  std::string file = d.write("f.bin", std::string(1234, 'x'));
  ASSERT_EQ(::symlink(file.c_str(), d.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(d.file("gone").c_str(), d.file("dangling").c_str()), 0);
  struct stat st {};
  ::stat(d.path().c_str(), &st);
  EXPECT_EQ(storage_detail::file_length(file), 1234u);
  EXPECT_EQ(storage_detail::file_length(d.file("link")), 1234u);
  EXPECT_EQ(storage_detail::file_length(d.path().string()), static_cast<uint64_t>(st.st_size));
  EXPECT_EQ(storage_detail::file_length(d.file("gone")), 0u);
  EXPECT_EQ(storage_detail::file_length(d.file("dangling")), 0u);
  // A path with a NUL inside gives 0, not the length of the part before the NUL.
  EXPECT_EQ(storage_detail::file_length(file + std::string(1, '\0') + "x"), 0u);
}

TEST_F(RecordingTest, JobLifeCycle) {
  std::string a = dir.write("a.png", "1234567");
  std::string b = dir.write("B.png", "12345");
  std::string c = dir.write("c.bad", "123");
  std::string d = dir.write("d.boom", "1");
  std::string missing = dir.file("missing.png");
  // The path a appears twice, but it gets only one row.
  auto id = store->begin({a, b, a, missing, c, d}, Json{{"quality", 80}, {"format", "png"}});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1);
  // The pipeline is stored as compact JSON with sorted keys, so format comes before quality.
  EXPECT_EQ(one(db, "SELECT pipeline FROM jobs"), R"({"format":"png","quality":80})");
  EXPECT_EQ(job_row(*id), "running||0|");
  auto original = [](const std::string& p, const std::string& name, int size, int w, int h) {
    return "{\"height\":" + std::to_string(h) + ",\"name\":\"" + name + "\",\"path\":\"" + p +
           "\",\"size\":" + std::to_string(size) + ",\"width\":" + std::to_string(w) + "}";
  };
  // One row per distinct path, in the caller's order; failed or throwing scans
  // leave the dimensions 0; a missing file has size 0.
  EXPECT_EQ(rows(db, "SELECT original FROM files ORDER BY rowid"),
            (std::vector<std::string>{original(a, "a.png", 7, 10, 20), original(b, "B.png", 5, 10, 20),
                                      original(missing, "missing.png", 0, 10, 20), original(c, "c.bad", 3, 0, 0),
                                      original(d, "d.boom", 1, 0, 0)}));

  // UINT32_MAX must read back as 4294967295, so worker_pid loses no high bit.
  ASSERT_TRUE(store->worker(*id, UINT32_MAX));
  ASSERT_TRUE(store->result(*id, ResultEntry{a, std::nullopt, 0, std::nullopt, {}}));
  ASSERT_TRUE(store->result(*id, ResultEntry{b, std::nullopt, 0, std::nullopt, {}}));
  ASSERT_TRUE(store->result(*id, ResultEntry{c, std::nullopt, 0, std::nullopt, {}}));
  // A later result replaces an earlier one for the same path. An output with no error makes the
  // file done, while a result with an error makes it error.
  ASSERT_TRUE(store->result(*id, ResultEntry{a, "/o/a.webp", 4, std::nullopt, {"/o/a.webp"}}));
  ASSERT_TRUE(store->result(*id, ResultEntry{b, "/o/B.webp", 3, "too big", {}}));
  ASSERT_TRUE(store->failure(*id, "Błąd zapisu"));
  EXPECT_EQ(job_row(*id), "running|Błąd zapisu|4294967295|");
  // finish cancels every file still unfinished. c, whose only result had neither output nor error,
  // keeps that result text, while missing and d keep '-'.
  ASSERT_TRUE(store->finish(*id, "error"));

  std::string started = R"({"path":")" + c + R"(","output":null,"size":0,"error":null,"outputs":[]})";
  EXPECT_EQ(file_rows(*id),
            (std::vector<std::string>{a + " done " + R"({"path":")" + a +
                                          R"(","output":"/o/a.webp","size":4,"error":null,"outputs":["/o/a.webp"]})",
                                      b + " error " + R"({"path":")" + b +
                                          R"(","output":"/o/B.webp","size":3,"error":"too big","outputs":[]})",
                                      missing + " cancelled -", c + " cancelled " + started, d + " cancelled -"}));
  std::string job = job_row(*id);
  EXPECT_TRUE(
      std::regex_match(job, std::regex(R"(error\|Błąd zapisu\|4294967295\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << job;

  // Finishing again keeps the second status; results after the finish still land.
  ASSERT_TRUE(store->result(*id, ResultEntry{missing, "/o/m.webp", 1, std::nullopt, {}}));
  ASSERT_TRUE(store->finish(*id, "completed"));
  EXPECT_TRUE(job_row(*id).starts_with("completed|"));
  // missing goes from cancelled to done because its late result carries an output.
  EXPECT_EQ(one(db, "SELECT status FROM files WHERE path='" + missing + "'"), "done");

  // A job with no inputs still gets the next id, here 2, and no file rows.
  auto empty = store->begin({}, Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 2);
  EXPECT_TRUE(file_rows(*empty).empty());
}

TEST_F(RecordingTest, UnknownJobsAndPathsChangeNothing) {
  auto id = *store->begin({"/in/a.png"}, Json::object());
  auto snapshot = [&] {
    auto r = rows(db, "SELECT id||status||error||worker_pid||finished_at FROM jobs");
    for (auto& f : file_rows(id)) r.push_back(f);
    return r;
  };
  auto before = snapshot();
  // Job 99 does not exist and other.png is not in job 1. Each call still succeeds and changes no
  // row.
  EXPECT_TRUE(store->worker(99, 5));
  EXPECT_TRUE(store->result(99, ResultEntry{"/in/a.png", "/o", 1, std::nullopt, {}}));
  EXPECT_TRUE(store->result(id, ResultEntry{"/in/other.png", "/o", 1, std::nullopt, {}}));
  EXPECT_TRUE(store->failure(99, "x"));
  EXPECT_TRUE(store->finish(99, "completed"));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RecordingTest, AFailureInsideATransactionLeavesNoPartialRows) {
  // The two triggers force failures at chosen points: inserting a path that contains boom-row, and
  // setting a file to cancelled.
  exec(db,
       "CREATE TRIGGER no_boom BEFORE INSERT ON files WHEN NEW.path LIKE '%boom-row%' "
       "BEGIN SELECT RAISE(ABORT,'boom'); END;"
       "CREATE TRIGGER no_cancel BEFORE UPDATE OF status ON files WHEN NEW.status='cancelled' "
       "BEGIN SELECT RAISE(ABORT,'no cancel'); END;");
  auto failed = store->begin({"/in/a.png", "/in/b.png", "/in/boom-row.png"}, Json::object());
  EXPECT_EQ(failed.error(), "boom");
  // Neither the job nor the two files inserted before the failing one survive, and the next begin
  // reuses id 1.
  EXPECT_EQ(one(db, "SELECT (SELECT count(*) FROM jobs)||'/'||(SELECT count(*) FROM files)"), "0/0");

  auto id = store->begin({"/in/a.png"}, Json::object());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1);
  // The queued file has no result, so finish tries to cancel it and the trigger aborts the whole
  // finish.
  EXPECT_EQ(store->finish(*id, "completed").error(), "no cancel");
  EXPECT_EQ(job_row(*id), "running||0|");  // the job's own update was rolled back too
  EXPECT_EQ(file_rows(*id), (std::vector<std::string>{"/in/a.png queued -"}));
}

TEST_F(RecordingTest, APathThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  auto r = store->begin({"/in/a.png", "/in/\xFF.png"}, Json::object());
  // The message shows the bad byte as the replacement character. Nothing is written, not even for
  // the valid first path.
  EXPECT_EQ(r.error(), "input path is not valid UTF-8: /in/\xEF\xBF\xBD.png");
  EXPECT_EQ(one(db, "SELECT CAST(count(*) AS TEXT) FROM jobs"), "0");
}
