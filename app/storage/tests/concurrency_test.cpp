/*
 * Checks that the store keeps every write when several writers share one database file. The
 * writers are a forked process, a raw second connection, and four threads sharing one Storage.
 * Each test lines up its sides at a known point through a pipe byte, a promise or a held
 * transaction. It then reads back through the store to confirm that nothing was lost or
 * half-applied. One test holds the lock longer than the busy timeout and checks that the store
 * reports SQLite's own error text.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using Json = nlohmann::json;
using quarvel_core::ResultEntry;
using namespace std::chrono_literals;

namespace {

// kPaths is the number of inputs the child records in its job, and kValues is the number of
// settings the parent writes while the child runs.
constexpr int kPaths = 40;
constexpr int kValues = 300;

// For example, input(3) is "/in/3.png", which fake_scan accepts because it ends in ".png".
std::string input(int i) { return "/in/" + std::to_string(i) + ".png"; }

// The other process: records a long job (a slow scan, then a result per input)
// and reports success through its exit code.
int record_long_job(const std::string& path, int ready_fd) {
  // Each scan waits 20 ms before delegating to fake_scan, which widens the window in which the
  // parent's writes can interleave with the child's job.
  Scanner slow = [](std::vector<std::string> paths) {
    std::this_thread::sleep_for(20ms);
    return fake_scan(std::move(paths));
  };
  // The child opens its own Storage on the file, so the two processes write through separate
  // connections.
  auto store = Storage::open_inner(path, false, slow);
  // Each failing step has its own exit code from 10 to 15, so a nonzero WEXITSTATUS in the parent
  // tells which step failed.
  if (!store) return 10;
  std::vector<std::string> paths;
  for (int i = 0; i < kPaths; ++i) paths.push_back(input(i));
  // The ready byte goes out after the open and before begin, so the parent's writes overlap the
  // job's scan and results.
  if (write(ready_fd, "r", 1) != 1) return 11;
  auto id = (*store)->begin(paths, Json{{"format", "png"}});
  if (!id) return 12;
  for (const auto& p : paths) {
    // Each input first gets a result with no output and size 0, then one with output "/o/<path>"
    // and size 1; the report later expects every file to be "done".
    if (!(*store)->result(*id, ResultEntry{p, std::nullopt, 0, std::nullopt, {}})) return 13;
    if (!(*store)->result(*id, ResultEntry{p, "/o/" + p, 1, std::nullopt, {}})) return 14;
  }
  return (*store)->finish(*id, "completed") ? 0 : 15;
}

}  // namespace

TEST(Concurrency, TwoProcessesWriteTheSameFileAndNothingIsLost) {
  TempDir dir;
  std::string path = dir.file(kDatabaseFileName);
  open_store(path);  // create the file before either side starts
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  // After the fork, only the child takes the branch where child == 0; the parent keeps the read
  // end of the pipe.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipefd[0]);
    // _exit ends the child without running atexit handlers or gtest teardown, so its exit status
    // is just the code returned by record_long_job.
    _exit(record_long_job(path, pipefd[1]));
  }
  close(pipefd[1]);
  char c;
  // This read blocks until the child has opened its store and sent its byte.
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  close(pipefd[0]);

  auto store = open_store(path);
  for (int i = 0; i < kValues; ++i) {
    auto r = store->set("value-" + std::to_string(i), i);
    // Every one of the 300 sets must succeed while the child writes; on failure the message gives
    // the index and the store's error.
    ASSERT_TRUE(r) << i << ": " << r.error();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED is false if the child died by a signal, which would leave WEXITSTATUS meaningless.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  for (int i = 0; i < kValues; ++i) EXPECT_EQ(**store->get("value-" + std::to_string(i)), i);
  // The file was fresh, so the child's job has id 1.
  auto report = store->report(1);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["status"], "completed");
  ASSERT_EQ((*report)["files"].size(), static_cast<size_t>(kPaths));
  for (const auto& f : (*report)["files"]) EXPECT_EQ(f["status"], "done");
}

// Proves that begin runs the scanner before taking the write lock: a connection with no busy
// timeout can insert while the scan is held.
TEST(Concurrency, JobRecordingScansBeforeItTakesTheWriteLock) {
  TempDir dir;
  std::string path = dir.file(kDatabaseFileName);
  std::promise<void> scanning, written;
  auto scanned = written.get_future().share();
  // Only the first scan call blocks; any later call runs straight through.
  bool first = true;
  Scanner waiting = [&](std::vector<std::string> paths) {
    if (first) {
      first = false;
      scanning.set_value();
      scanned.wait();  // hold the scan until the other connection has written
    }
    return fake_scan(std::move(paths));
  };
  auto store = open_store(path, false, waiting);
  // begin runs on another thread, so this thread can write while the scanner is held.
  auto job = std::async(std::launch::async, [&] { return store->begin({"/in/a.png", "/in/b.png"}, {}); });
  scanning.get_future().wait();
  {
    auto other = raw(path);
    ASSERT_TRUE(other.busy_timeout(0));  // fails at once if the file is write-locked
    // This insert would fail at once if begin were holding the write lock during the scan.
    auto r = other.run("INSERT INTO settings VALUES('other','1')");
    EXPECT_TRUE(r) << r.error();
  }
  // Releasing the scanner lets begin finish and take the lock.
  written.set_value();
  auto id = job.get();
  ASSERT_TRUE(id) << id.error();
  // The raw text '1' inserted by the other connection reads back through the store as 1.
  EXPECT_EQ(**store->get("other"), 1);
}

// A held write transaction makes delete_job, then clear_history, wait until it commits; neither
// call returns the lock error.
TEST(Concurrency, DeletingWaitsForAnotherWriterInsteadOfFailing) {
  TempDir dir;
  std::string path = dir.file(kDatabaseFileName);
  auto store = open_store(path);
  auto a = *store->begin({"/in/a.png"}, {});
  auto b = *store->begin({"/in/b.png"}, {});
  ASSERT_TRUE(store->finish(a, "completed"));
  ASSERT_TRUE(store->finish(b, "completed"));

  for (bool whole_history : {false, true}) {
    std::promise<void> locked;
    auto writer = std::async(std::launch::async, [&] {
      auto other = raw(path);
      // BEGIN IMMEDIATE takes the write lock at once. INSERT OR REPLACE lets the second round
      // reuse key 'w'.
      exec(other, "BEGIN IMMEDIATE; INSERT OR REPLACE INTO settings VALUES('w','1')");
      locked.set_value();
      // The lock is held for 300 ms, well inside the 5 s busy timeout.
      std::this_thread::sleep_for(300ms);
      exec(other, "COMMIT");
    });
    locked.get_future().wait();
    auto r = whole_history ? store->clear_history() : store->delete_job(a);
    EXPECT_TRUE(r) << r.error();
    // get() rethrows anything that exec threw on the writer thread.
    writer.get();
  }
  // After clear_history no jobs remain, but settings survive, so "w" is still 1.
  EXPECT_EQ(store->history_page(0)->size(), 0u);
  EXPECT_EQ(**store->get("w"), 1);
}

TEST(Concurrency, AWriteLockHeldPastTheBusyTimeoutFailsWithSqlitesText) {
  TempDir dir;
  std::string path = dir.file(kDatabaseFileName);
  auto store = open_store(path);
  ASSERT_TRUE(store->set("k", 1));
  auto other = raw(path);
  exec(other, "BEGIN IMMEDIATE");
  EXPECT_EQ(store->set("k", 2).error(), "database is locked");  // after the 5 s timeout
  exec(other, "ROLLBACK");
  // After the rollback, the failed set has left the old value 1 in place.
  EXPECT_EQ(**store->get("k"), 1);
}

TEST(Concurrency, ThreadsShareOneStore) {
  TempDir dir;
  auto store = open_store(dir.file(kDatabaseFileName));
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) paths.push_back(input(i));
  int64_t id = *store->begin(paths, Json::object());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes i = t, t+4, …; for example thread 1 handles 1, 5, …, 49, so the four
      // threads cover 0..49 exactly once.
      for (int i = t; i < 50; i += 4) {
        EXPECT_TRUE(store->result(id, ResultEntry{input(i), "/o/" + std::to_string(i), 1, std::nullopt, {}}));
        EXPECT_TRUE(store->set("t" + std::to_string(i), i));
        // Dashboard reads interleave with the result and setting writes of the other threads.
        EXPECT_TRUE(store->history_dashboard("", 0, "", "", 0, 5));
      }
    });
  }
  for (auto& th : threads) th.join();
  Json page = *store->history_page(0);
  // The page holds the single job, and all 50 results with an output count as done.
  EXPECT_EQ(page[0]["done"], 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(**store->get("t" + std::to_string(i)), i);
}
