/*
 * Checks how the store edits and removes recorded jobs: the byte limits on title and notes, create
 * storing a draft, and the outcomes of update and delete by job status. It also covers id reuse,
 * and how clear_history and clear_user_data differ. It then checks that a trigger aborting inside
 * any clearing or deleting transaction leaves every table as it was. EditingTest::job records
 * through begin, which makes the job running, and uses the raw connection to set any other status
 * directly.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using Json = nlohmann::json;

namespace {

struct EditingTest : RawStoreFixture {
  // A job in the given status, recorded through the store.
  int64_t job(const std::string& status, std::vector<std::string> paths = {"/in/a.png"}) {
    auto id = store->begin(paths, Json{{"format", "webp"}});
    EXPECT_TRUE(id) << id.error();
    // begin already leaves the job running, so only other statuses are written.
    if (status != "running") {
      EXPECT_TRUE(db.run("UPDATE jobs SET status=?1 WHERE id=?2", status, *id));
    }
    return *id;
  }
  // The count comes back as text, so counts can be joined and compared as one string such as
  // "2/2".
  std::string count(const std::string& table) { return one(db, "SELECT CAST(count(*) AS TEXT) FROM " + table); }
};

}  // namespace

TEST_F(EditingTest, TitleAndNotesAreLimitedInUtf8Bytes) {
  std::string l2 = "\xC5\x82";  // "ł", two bytes
  auto times = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The limits count bytes: a title of 500 bytes, or 250 two-byte "ł", passes, while 251 of them
  // (502 bytes) fails. Notes allow 20000 bytes.
  struct Case {
    std::string title, notes;
    bool ok;
  } cases[] = {
      {std::string(500, 't'), "", true}, {std::string(501, 't'), "", false},  {times(l2, 250), "", true},
      {times(l2, 251), "", false},       {"", std::string(20000, 'n'), true}, {"", std::string(20001, 'n'), false},
  };
  // This draft is the target of every update below.
  int64_t draft = *store->create({}, Json::object(), "", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.title.size()) + "/" + std::to_string(c.notes.size()));
    // Each case goes through both create and update, and both must give the same answer.
    auto created = store->create({}, Json::object(), c.title, c.notes);
    auto updated = store->update(draft, c.title, c.notes, Json::object());
    if (c.ok) {
      EXPECT_TRUE(created) << created.error();
      EXPECT_TRUE(updated) << updated.error();
    } else {
      EXPECT_EQ(created.error(), kTooLong);
      EXPECT_EQ(updated.error(), kTooLong);
    }
  }
  // The check comes before the lock: even a poisoned store answers with it.
  StorageTestAccess::poison(*store);
  EXPECT_EQ(store->create({}, {}, std::string(501, 't'), "").error(), kTooLong);
  // Id 1 is the draft created above; the byte check still fails before the poisoned lock is
  // reached.
  EXPECT_EQ(store->update(1, "", std::string(20001, 'n'), {}).error(), kTooLong);
}

TEST_F(EditingTest, CreateRecordsADraft) {
  auto id = store->create({"/in/a.png", "/in/b.txt"}, Json{{"format", "png"}}, "Tytuł", "notatki");
  ASSERT_TRUE(id) << id.error();
  // A new draft has an empty finished_at and worker_pid 0.
  EXPECT_EQ(one(db,
                "SELECT status||'|'||title||'|'||notes||'|'||finished_at||'|'||worker_pid "
                "FROM jobs WHERE id=" +
                    std::to_string(*id)),
            "draft|Tytuł|notatki||0");
  // Both paths are stored as queued, including b.txt, which fake_scan turns into no entry.
  EXPECT_EQ(rows(db, "SELECT path||' '||status FROM files ORDER BY path"),
            (std::vector<std::string>{"/in/a.png queued", "/in/b.txt queued"}));
}

TEST_F(EditingTest, UpdateAndDeleteByJobStatus) {
  struct Case {
    const char* status;  // "" for an id that no job has
    const char* update_error;
    const char* delete_error;
    // Only a draft takes the new pipeline; every other status keeps {"format":"webp"}.
    bool pipeline_replaced;
  } cases[] = {
      {"", kNoEntryOrRunning, kNoEntry, false}, {"running", kNoEntryOrRunning, kActiveJob, false},
      {"draft", nullptr, nullptr, true},        {"completed", nullptr, nullptr, false},
      {"cancelled", nullptr, nullptr, false},   {"interrupted", nullptr, nullptr, false},
      {"error", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Id 999 stands for a job that does not exist; real jobs get two files, so a refused delete
    // leaves "1/2".
    int64_t id = *c.status ? job(c.status, {"/in/a.png", "/in/b.png"}) : 999;
    std::string sid = std::to_string(id);
    // update gives the same error for a missing job and a running one, while delete_job tells them
    // apart with kNoEntry and kActiveJob.
    auto updated = store->update(id, "new title", "new notes", Json{{"format", "tiff"}});
    if (c.update_error) {
      EXPECT_EQ(updated.error(), c.update_error);
    } else {
      ASSERT_TRUE(updated) << updated.error();
      EXPECT_EQ(one(db, "SELECT title||'|'||notes||'|'||status||'|'||pipeline FROM jobs WHERE id=" + sid),
                std::string("new title|new notes|") + c.status + "|" +
                    (c.pipeline_replaced ? R"({"format":"tiff"})" : R"({"format":"webp"})"));
      // The same values again still count as a change.
      EXPECT_TRUE(store->update(id, "new title", "new notes", Json{{"format", "tiff"}}));
    }
    auto deleted = store->delete_job(id);
    // Counts the rows left for this id in jobs and in files, as "jobs/files".
    std::string left = one(db, "SELECT (SELECT count(*) FROM jobs WHERE id=" + sid +
                                   ")||'/'||"
                                   "(SELECT count(*) FROM files WHERE job_id=" +
                                   sid + ")");
    if (c.delete_error) {
      EXPECT_EQ(deleted.error(), c.delete_error);
      EXPECT_EQ(left, *c.status ? "1/2" : "0/0");
    } else {
      ASSERT_TRUE(deleted) << deleted.error();
      EXPECT_EQ(left, "0/0");
    }
  }
}

// Deleting the newest job lets the next job take its id again, and clearing the history restarts
// numbering at 1.
TEST_F(EditingTest, IdsAreReusedAfterDeletingTheNewestAndAfterClearing) {
  int64_t a = job("completed"), b = job("completed");
  EXPECT_EQ(b, a + 1);
  ASSERT_TRUE(store->delete_job(b));
  EXPECT_EQ(job("completed"), b);
  ASSERT_TRUE(store->clear_history());
  EXPECT_EQ(job("completed"), 1);
}

TEST_F(EditingTest, ClearHistoryRefusesWhileAJobRunsAndKeepsSettings) {
  ASSERT_TRUE(store->set("language", "en"));
  job("completed");
  int64_t running = job("running");
  // While a job runs, clear_history refuses and both tables keep their rows.
  EXPECT_EQ(store->clear_history().error(), kStopFirst);
  EXPECT_EQ(count("jobs") + "/" + count("files"), "2/2");
  ASSERT_TRUE(db.run("UPDATE jobs SET status='interrupted' WHERE id=?1", running));
  job("draft");
  // Once the running job is interrupted, clear_history succeeds, removing the draft too but
  // keeping the one setting.
  ASSERT_TRUE(store->clear_history());
  EXPECT_EQ(count("jobs") + "/" + count("files") + "/" + count("settings"), "0/0/1");
}

TEST_F(EditingTest, ClearUserDataEmptiesEverythingEvenRunningJobs) {
  ASSERT_TRUE(store->set("language", "en"));
  job("running");
  job("completed");
  // clear_user_data succeeds even with a running job, and empties jobs, files and settings alike.
  ASSERT_TRUE(store->clear_user_data());
  EXPECT_EQ(count("jobs") + "/" + count("files") + "/" + count("settings"), "0/0/0");
  EXPECT_EQ(*store->get("language"), std::nullopt);
}

TEST_F(EditingTest, AFailureInsideAClearingTransactionLosesNothing) {
  ASSERT_TRUE(store->set("language", "en"));
  int64_t id = job("completed", {"/in/a.png", "/in/b.png"});
  job("completed");
  // The trigger fires after the files are gone, inside the same transaction.
  exec(db, "CREATE TRIGGER keep BEFORE DELETE ON jobs BEGIN SELECT RAISE(ABORT,'boom'); END");
  // Each call fails with the trigger's text. The counts then show 2 jobs, 3 files (2 + 1) and 1
  // setting, all untouched.
  EXPECT_EQ(store->delete_job(id).error(), "boom");
  EXPECT_EQ(store->clear_history().error(), "boom");
  EXPECT_EQ(store->clear_user_data().error(), "boom");
  EXPECT_EQ(count("jobs") + "/" + count("files") + "/" + count("settings"), "2/3/1");

  // A failing second step of create leaves the recorded job running.
  exec(db,
       "DROP TRIGGER keep;"
       "CREATE TRIGGER nodraft BEFORE UPDATE OF status ON jobs WHEN NEW.status='draft' "
       "BEGIN SELECT RAISE(ABORT,'no drafts'); END");
  EXPECT_EQ(store->create({"/in/c.png"}, Json::object(), "t", "n").error(), "no drafts");
  // The newest job is the one create recorded before its status change was aborted.
  EXPECT_EQ(one(db, "SELECT status FROM jobs ORDER BY id DESC LIMIT 1"), "running");
}
