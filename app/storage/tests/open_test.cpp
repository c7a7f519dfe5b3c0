/*
 * Tests opening the database file with Storage::open_inner and open_store. It covers upgrades from
 * older layouts, foreign keys, file permissions, refused paths, recovery of jobs left running, a
 * poisoned store and several processes opening a new file at once. Each test works in its own
 * TempDir. Results are read through a separate raw connection, so only what reached the file is
 * seen.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace quarvel;
using namespace quarvel::testing;

namespace {

// This is the expected order of the jobs table's columns after any upgrade: the added columns must
// follow the four columns of the first version.
const std::vector<std::string> kColumns = {"id",    "created_at", "status",      "pipeline",  "title",
                                           "notes", "error",      "finished_at", "worker_pid"};

// This is the oldest layout, with user_version left at 0. It holds one completed job, so each
// upgrade has a row whose added columns it must fill.
constexpr const char* kFirstVersion =
    "CREATE TABLE settings(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
    "CREATE TABLE jobs(id INTEGER PRIMARY KEY,"
    "created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),"
    "status TEXT NOT NULL,pipeline TEXT NOT NULL);"
    "CREATE TABLE files(job_id INTEGER NOT NULL REFERENCES jobs(id),path TEXT NOT NULL,"
    "original TEXT NOT NULL,result TEXT,status TEXT NOT NULL,PRIMARY KEY(job_id,path));"
    "INSERT INTO jobs(status,pipeline) VALUES('completed','{}');";

std::vector<std::string> job_columns(sqlite::Db& db) { return rows(db, "SELECT name FROM pragma_table_info('jobs')"); }

// lstat judges a link at the path itself rather than its target. The 07777 mask keeps only the
// permission bits and drops the file type.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

TEST(Open, BringsEveryEarlierFileUpToDate) {
  // row joins title, notes, error and finished_at with '|', then worker_pid's type and value. So
  // '||||integer 0' means the first-version job got four empty texts and an integer 0.
  struct Case {
    const char* name;
    std::string setup;  // run on a raw connection before the first open
    std::string row;    // the first job's added columns after opening
  } cases[] = {
      {"new file", "", ""},
      {"first version", kFirstVersion, "||||integer 0"},
      {"without worker_pid",
       std::string(kFirstVersion) + "ALTER TABLE jobs ADD COLUMN title TEXT NOT NULL DEFAULT '';"
                                    "ALTER TABLE jobs ADD COLUMN notes TEXT NOT NULL DEFAULT '';"
                                    "ALTER TABLE jobs ADD COLUMN error TEXT NOT NULL DEFAULT '';"
                                    "ALTER TABLE jobs ADD COLUMN finished_at TEXT NOT NULL DEFAULT '';"
                                    "UPDATE jobs SET title='kept',finished_at='2026-01-01T00:00:00.000Z';",
       "kept|||2026-01-01T00:00:00.000Z|integer 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file(kDatabaseFileName);
    if (!c.setup.empty()) {
      auto db = raw(path);
      exec(db, c.setup);
    }
    for (int open = 0; open < 2; ++open) {  // the second open finds it current and writes nothing
      auto watcher = raw(path);
      // A connection's data_version changes only when another connection commits. An unchanged
      // value across the second open therefore shows that the open wrote nothing.
      const std::string before = one(watcher, "SELECT CAST(data_version AS TEXT) FROM pragma_data_version");
      ASSERT_TRUE(Storage::open_inner(path, false, fake_scan));
      if (open == 1) {
        EXPECT_EQ(one(watcher, "SELECT CAST(data_version AS TEXT) FROM pragma_data_version"), before);
      }
      auto db = raw(path);
      EXPECT_EQ(job_columns(db), kColumns);
      EXPECT_EQ(one(db, "SELECT journal_mode FROM pragma_journal_mode"), "wal");
      // The fresh file and both upgraded files must all end at user_version 2.
      EXPECT_EQ(one(db, "SELECT CAST(user_version AS TEXT) FROM pragma_user_version"), "2");
      EXPECT_EQ(rows(db, "SELECT name FROM sqlite_schema WHERE type='table' ORDER BY name"),
                (std::vector<std::string>{"files", "jobs", "settings"}));
      if (!c.row.empty()) {
        EXPECT_EQ(one(db,
                      "SELECT title||'|'||notes||'|'||error||'|'||finished_at||'|'||"
                      "typeof(worker_pid)||' '||worker_pid FROM jobs WHERE id=1"),
                  c.row);
      }
    }
  }
}

TEST(Open, ForeignKeysAreEnforcedOnTheConnection) {
  TempDir dir;
  std::string path = dir.file(kDatabaseFileName);
  auto store = open_store(path);
  ASSERT_TRUE(store->begin({"/in/a.png"}, nlohmann::json::object()));
  auto db = raw(path);
  // foreign_keys is a per-connection setting, so the raw connection turns it on itself. The
  // failing delete shows that files was created with its reference to jobs.
  exec(db, "PRAGMA foreign_keys=ON");
  EXPECT_EQ(db.exec("DELETE FROM jobs").error(), "FOREIGN KEY constraint failed");
}

// The file holds every job's paths, titles and notes: readable by this account only.
TEST(Open, DatabaseAndItsCompanionsArePrivate) {
  // A umask of 022 would leave new files readable by others, so any 0600 seen below comes from the
  // store. The old mask is put back at the end.
  const mode_t umask_before = ::umask(022);
  {
    SCOPED_TRACE("a new file");
    TempDir dir;
    const std::string path = dir.file(kDatabaseFileName);
    auto store = open_store(path);
    ASSERT_TRUE(store->set("k", 1));
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(path + suffix), 0600u) << suffix;
  }
  {
    SCOPED_TRACE("files an earlier version made readable to all");
    TempDir dir;
    const std::string path = dir.file(kDatabaseFileName);
    auto other = raw(path);  // holds the WAL and the shared memory open meanwhile
    exec(other, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);");
    // An empty rollback journal is left beside the database, and the store must tighten that file
    // too.
    dir.write(std::string(kDatabaseFileName) + "-journal", "");
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      ASSERT_EQ(::chmod((path + suffix).c_str(), 0644), 0) << suffix;
    }
    auto store = open_store(path);
    ASSERT_TRUE(store->set("k", 1));
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) EXPECT_EQ(mode_of(path + suffix), 0600u) << suffix;
  }
  ::umask(umask_before);
}

TEST(Open, FailsWithoutLeavingAStore) {
  TempDir dir;
  std::string missing_folder = dir.file("absent/" + std::string(kDatabaseFileName));
  auto r = Storage::open_inner(missing_folder, true, fake_scan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unable to open database file");
  // The missing folder must not be created on the way to the error.
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));

  // A file without a SQLite header is refused, and it must come out byte for byte as it went in.
  std::string junk(4096, 'x');
  std::string not_db = dir.write("notes.txt", junk);
  r = Storage::open_inner(not_db, true, fake_scan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file is not a database");
  std::ifstream in(not_db, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);  // untouched

  // A NUL would cut the path short at 'a' as a C string. So the path is refused, and no file named
  // a may appear.
  r = Storage::open_inner(dir.file("a") + std::string(1, '\0') + "b", false, fake_scan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "database path contains a NUL byte");
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
}

TEST(Open, RecoveryMarksJobsLeftRunning) {
  const char* job_statuses[] = {"running", "draft", "completed", "interrupted", "error"};
  const char* file_statuses[] = {"queued", "processing", "done", "error", "cancelled"};
  for (bool recover : {false, true}) {
    SCOPED_TRACE(recover ? "recover" : "no recover");
    TempDir dir;
    std::string path = dir.file(kDatabaseFileName);
    open_store(path);
    {
      auto db = raw(path);
      for (const char* js : job_statuses) {
        ASSERT_TRUE(db.run("INSERT INTO jobs(status,pipeline) VALUES(?1,'{}')", js));
        int64_t id = db.last_insert_rowid();
        // Each file's path is its own status name, so the checks below find a row by that name.
        // Job ids run from 1 to 5 in job_statuses order.
        for (const char* fs : file_statuses)
          ASSERT_TRUE(db.run("INSERT INTO files VALUES(?1,?2,'{}',NULL,?2)", id, fs));
      }
    }
    // Only this second open, and only when recover is true, may change statuses. With false, every
    // row must stay as inserted.
    open_store(path, recover);
    auto db = raw(path);
    for (int64_t j = 0; j < 5; ++j) {
      std::string js = job_statuses[j];
      std::string id = std::to_string(j + 1);
      EXPECT_EQ(one(db, "SELECT status FROM jobs WHERE id=" + id), recover && js == "running" ? "interrupted" : js);
      // Unfinished rows of jobs that are "interrupted" after the recovery change,
      // those of jobs interrupted by an earlier start included.
      bool hit = recover && (js == "running" || js == "interrupted");
      for (std::string fs : file_statuses) {
        // Only queued and processing count as unfinished. Done, error and cancelled files keep
        // their status even inside a recovered job.
        bool unfinished = fs == "queued" || fs == "processing";
        EXPECT_EQ(one(db, "SELECT status FROM files WHERE job_id=" + id + " AND path='" + fs + "'"),
                  hit && unfinished ? "interrupted" : fs)
            << js << " x " << fs;
      }
    }
  }
}

TEST(Open, PoisonedStoreRefusesEveryOperationAndChangesNothing) {
  TempDir dir;
  std::string path = dir.file(kDatabaseFileName);
  auto store = open_store(path);
  ASSERT_TRUE(store->set("k", 1));
  auto id = store->begin({"/in/a.png"}, nlohmann::json::object());
  ASSERT_TRUE(id);
  // After poison, each call below must return kPoisonedLock and leave the file untouched.
  StorageTestAccess::poison(*store);

  // Snapshots all three tables through a new connection. quote() keeps NULL apart from text in the
  // settings and results.
  auto dump = [&] {
    auto db = raw(path);
    auto r = rows(db, "SELECT quote(key)||quote(value) FROM settings");
    for (auto& row : rows(db, "SELECT id||status||title||error||worker_pid||finished_at FROM jobs")) r.push_back(row);
    for (auto& row : rows(db, "SELECT job_id||path||status||quote(result) FROM files")) r.push_back(row);
    return r;
  };
  auto before = dump();
  quarvel_core::ResultEntry entry{"/in/a.png", "/out/a.png", 5, std::nullopt, {}};
  std::vector<std::pair<const char*, std::string>> errors = {
      {"get", store->get("k").error()},
      {"set", store->set("k", 2).error()},
      {"begin", store->begin({"/in/b.png"}, {}).error()},
      {"worker", store->worker(*id, 7).error()},
      {"failure", store->failure(*id, "x").error()},
      {"finish", store->finish(*id, "completed").error()},
      {"create", store->create({}, {}, "t", "n").error()},
      {"update", store->update(*id, "t", "n", {}).error()},
      {"delete_job", store->delete_job(*id).error()},
      {"clear_history", store->clear_history().error()},
      {"clear_user_data", store->clear_user_data().error()},
      {"history_page", store->history_page(0).error()},
      {"watch_history", store->watch_history("w").error()},
      {"report", store->report(*id).error()},
      {"history_dashboard", store->history_dashboard("", 0, "", "", 0, 10).error()},
  };
  for (auto& [op, error] : errors) EXPECT_EQ(error, kPoisonedLock) << op;
  EXPECT_EQ(dump(), before);
}

// Several processes opening a file that does not exist yet, at the same moment,
// as command-line jobs started together on a fresh data folder do: every one of
// them opens, and the file ends up with each column once.
TEST(Open, ProcessesOpeningANewFileAtOnceAllSucceed) {
  // Forty rounds of four processes give the clash over creating the file and adding its columns
  // many chances to show.
  constexpr int kRounds = 40, kProcesses = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    std::string path = dir.file(kDatabaseFileName);
    // go releases all children together. errors gathers each failing child's message so they can
    // be compared once.
    int go[2], errors[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(errors), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Each child closes the pipe ends it does not use. Once the parent closes go[1], no writer
        // is left, and every child's read returns at end of file.
        close(go[1]);
        close(errors[0]);
        char c;
        (void)read(go[0], &c, 1);  // every child starts when the parent closes the pipe
        auto store = Storage::open_inner(path, true, fake_scan);
        // _exit leaves at once, without running atexit handlers or the test framework's teardown
        // inherited from the parent.
        if (store) _exit(0);
        std::string line = store.error() + "\n";
        (void)write(errors[1], line.data(), line.size());
        _exit(1);
      }
      children.push_back(child);
    }
    close(go[0]);
    // The parent must drop its own write end of errors, or the read loop below would never reach
    // end of file.
    close(errors[1]);
    close(go[1]);
    std::string failures;
    char buf[512];
    for (ssize_t n; (n = read(errors[0], buf, sizeof buf)) > 0;) failures.append(buf, size_t(n));
    close(errors[0]);
    for (pid_t child : children) {
      int status = 0;
      // Every child must be reaped and must have exited with 0. Any message a child wrote makes
      // failures non-empty.
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(failures, "");
    auto db = raw(path);
    // Each column appears once, in order, however the opens interleaved.
    EXPECT_EQ(job_columns(db), kColumns);
    EXPECT_EQ(one(db, "SELECT journal_mode FROM pragma_journal_mode"), "wal");
  }
}
