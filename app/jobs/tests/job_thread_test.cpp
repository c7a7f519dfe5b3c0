// The job thread: scripted stand-in workers for the outcomes the real worker cannot
// be made to show, store failures through triggers, and the real executable as the
// worker on small images made in code.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <stdexcept>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "cli/tests/support.hpp"
#include "jobs/job_thread.hpp"
#include "poison.hpp"
#include "worker/fd_io.hpp"
#include "worker/line_reader.hpp"
#include "worker/protocol.hpp"

namespace quarvel::jobs {
namespace {

using quarvel::testing::TempDir;
using quarvel_core::Pipeline;

// Records every event and reports each emit as failed: the job must not care.
struct Recorder : Events {
  // Name and payload of each emitted event, in emit order.
  std::vector<std::pair<std::string, std::string>> seen;
  // Records the event, then reports failure. Tests still expect success from run_job, so a failed
  // emit never changes the job's outcome.
  Status emit(std::string_view name, std::string_view payload) override {
    seen.emplace_back(name, payload);
    return fail("no window to show it");
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [n, p] : seen) out.push_back(n);
    return out;
  }
};

// The output folder is spliced into the JSON text, and the pipeline uses one worker with no resize
// or crop.
Pipeline make_pipeline(const std::string& output) {
  auto p = Pipeline::from_text(
      R"({"format":"png","quality":80,"maxWidth":4000,"maxHeight":4000,"resize":false,"crop":false,"output":")" +
      output + R"(","workers":1})");
  EXPECT_TRUE(p.has_value()) << p.error();
  return *p;
}

struct JobThread : ::testing::Test {
  // With SIGPIPE ignored, writing to a worker that has exited returns an error instead of killing
  // the test. WordsSentBeforeTheRequestLineFollowItInTheirOrder expects that "Broken pipe" text.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  TempDir dir;
  std::shared_ptr<Storage> storage;
  Recorder events;
  // The shared handle to the worker's stdin, replaced by every spawn. Tests poison it, close its
  // descriptor or queue words in it before run_job.
  WorkerInputRef input;
  pid_t worker_pid = -1;

  std::string db_path;

  void SetUp() override { open(dir / "quarvelon.sqlite3"); }
  // Replaces the store with one on a new file. Cases that must see exactly one job row call this
  // again.
  void open(const std::string& path) {
    testing::fs::create_directories(testing::fs::path(path).parent_path());
    db_path = path;
    auto st = Storage::open_inner(path, false, nullptr);
    ASSERT_TRUE(st.has_value()) << st.error();
    storage = *st;
  }

  // A second connection on the file, for the faults the store cannot be asked for.
  void sql(const std::string& statement) {
    // A connection separate from Storage, used to install triggers that make chosen statements
    // fail.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  // Records the pid, so worker_gone can probe it later.
  Result<io::ChildProcess> spawn(const std::string& program, const std::vector<std::string>& argv) {
    auto child = io::ChildProcess::spawn(program, argv);
    if (child) {
      worker_pid = child->pid();
      input = make_worker_input(child->release_stdin());
    }
    return child;
  }

  // The outcome's text, "" on success.
  std::string run(io::ChildProcess child, std::vector<std::string> paths, const std::string& output = "/out") {
    auto s = run_job(events, *storage, std::move(paths), make_pipeline(output), std::move(child), input);
    return s ? "" : s.error();
  }
  std::string run_script(const std::string& script, std::vector<std::string> paths = {"/in/a.png"}) {
    auto child = spawn("/bin/sh", {"sh", "-c", script});
    if (!child) return "spawn: " + child.error();
    return run(std::move(*child), std::move(paths));
  }
  std::string run_real(std::vector<std::string> paths) {
    auto child = spawn(testing::kBinary, {testing::kBinary, "--quarvel-worker"});
    if (!child) return "spawn: " + child.error();
    return run(std::move(*child), std::move(paths), dir / "out");
  }

  // The job the history-changed event names, as the store reports it.
  nlohmann::json job() {
    if (events.seen.empty() || events.seen.back().first != kHistoryChanged) return {};
    auto r = storage->report(std::stoll(events.seen.back().second));
    EXPECT_TRUE(r.has_value());
    return r.value_or(nlohmann::json());
  }
  // Null when the first history page does not hold exactly one row. An empty page is how a job
  // that was never recorded shows.
  nlohmann::json only_job() {
    auto page = storage->history_page(0);
    EXPECT_TRUE(page.has_value());
    if (!page || page->size() != 1) return {};
    return (*page)[0];
  }
  // Signal 0 only probes for the process. A zombie still answers, so ESRCH means the worker was
  // killed or exited and was also reaped.
  bool worker_gone() const { return ::kill(worker_pid, 0) == -1 && errno == ESRCH; }
  void queue(std::vector<std::string> words) {
    ASSERT_TRUE(input->with([&](WorkerInput& in) { in.pending = std::move(words); }));
  }
};

// An entry without output marks the start of an input; kDone, with output, marks its end.
const std::string kStart =
    R"({"type":"result","entry":{"path":"/in/a.png","output":null,"size":0,"error":null,"outputs":[]}})";
const std::string kDone =
    R"({"type":"result","entry":{"path":"/in/a.png","output":"/out/a.png","size":9,"error":null,"outputs":["/out/a.png"]}})";
const std::string kFailedA =
    R"({"type":"result","entry":{"path":"/in/a.png","output":null,"size":0,"error":"Bad","outputs":[]}})";
const std::string kFailedB =
    R"({"type":"result","entry":{"path":"/in/b.png","output":null,"size":0,"error":"Bad","outputs":[]}})";
const std::string kFinished = R"({"type":"finished","error":null,"cancelled":false})";
const std::string kCancelled = R"({"type":"finished","error":null,"cancelled":true})";

// A stand-in worker: reads the request line, then prints each line as given.
std::string lines_then(const std::vector<std::string>& lines, const std::string& tail = "") {
  return testing::printing_script(lines, "read -r req; ", tail);
}

TEST_F(JobThread, OutcomesOfTheWorkersOutput) {
  const std::string crashed = kWorkerCrashed, no_report = kNoReport;
  struct Case {
    const char* name;
    std::string script;
    std::string outcome;  // "" = success; a trailing '*' = prefix
    std::string status;
    size_t image_results;
  };
  // The failure count outranks a cancelled finish, so that case is an error. Reading stops at a
  // finish that carries an error, so the kStart after it is never reported. A non-zero exit or a
  // kill after a clean finish still counts as a crash.
  const std::vector<Case> cases = {
      {"start, end, finished", lines_then({kStart, kDone, kFinished}), "", "completed", 2},
      {"only a cancelled finish", lines_then({kCancelled}), "", "cancelled", 0},
      {"CR before LF, last line without LF", "read -r req; printf '%s\\r\\n%s' '" + kStart + "' '" + kFinished + "'",
       "", "completed", 1},
      {"type written last", lines_then({R"({"error":null,"cancelled":false,"type":"finished"})"}), "", "completed", 0},
      {"two failures then cancelled", lines_then({kFailedA, kFailedB, kCancelled}),
       "2 image operations failed; details are in processing history", "error", 2},
      {"worker's own error stops the reading",
       lines_then({R"({"type":"finished","error":"Invalid runtime settings","cancelled":false})", kStart},
                  "exec sleep 30"),
       "Invalid runtime settings", "error", 0},
      {"clean exit without a finish", lines_then({kStart}), no_report, "error", 1},
      {"non-zero exit after a clean finish", lines_then({kFinished}, "exit 3"), crashed, "error", 0},
      {"killed after a clean finish", lines_then({kFinished}, "kill -9 $$"), crashed, "error", 0},
      {"unknown event type", lines_then({R"({"type":"progress"})"}, "exec sleep 30"), "Błąd IPC: *", "error", 0},
      {"empty line", lines_then({""}, "exec sleep 30"), "Błąd IPC: *", "error", 0},
      {"not UTF-8", "read -r req; printf '\\377\\n'; exec sleep 30", io::kInvalidUtf8, "error", 0},
  };
  // The store is shared across cases, so job() looks the row up by the id from that case's event.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events = {};
    input = nullptr;
    std::string got = run_script(c.script);
    // A prefix case. rfind(prefix, 0) == 0 means got starts with the prefix. The size check then
    // requires at least two more characters, because c.outcome still includes the '*'.
    if (!c.outcome.empty() && c.outcome.back() == '*') {
      EXPECT_EQ(got.rfind(c.outcome.substr(0, c.outcome.size() - 1), 0), 0u) << got;
      EXPECT_GT(got.size(), c.outcome.size());
    } else {
      EXPECT_EQ(got, c.outcome);
    }
    EXPECT_TRUE(worker_gone());
    // Every case has the same shape: job-started, then image_results results, then
    // history-changed.
    std::vector<std::string> want{kJobStarted};
    want.insert(want.end(), c.image_results, kImageResult);
    want.push_back(kHistoryChanged);
    EXPECT_EQ(events.names(), want);
    auto j = job();
    EXPECT_EQ(j["status"], c.status);
    // Success is stored as an empty error. Failure stores exactly the text run_job returned.
    if (c.outcome.empty()) {
      EXPECT_EQ(j["error"], "");
    } else {
      EXPECT_EQ(j["error"], got);
    }
  }
}

TEST_F(JobThread, EventsCarryTheJobResultsAndId) {
  EXPECT_EQ(run_script(lines_then({kStart, kDone, kFinished})), "");
  ASSERT_EQ(events.seen.size(), 4u);
  auto started = nlohmann::json::parse(events.seen[0].second);
  EXPECT_EQ(started["paths"], nlohmann::json::array({"/in/a.png"}));
  EXPECT_EQ(started["pipeline"], make_pipeline("/out").to_value());
  // Entries in their field order, as the worker wrote them.
  EXPECT_EQ(events.seen[1].second, kStart.substr(25, kStart.size() - 26));
  // Offset 25 skips the result envelope up to the entry, and the extra 1 drops the closing brace,
  // so each payload must equal the worker's entry text byte for byte.
  EXPECT_EQ(events.seen[2].second, kDone.substr(25, kDone.size() - 26));
  auto j = job();
  EXPECT_EQ(j["status"], "completed");
  EXPECT_EQ(j["workerPid"], worker_pid);
  ASSERT_EQ(j["files"].size(), 1u);
  EXPECT_EQ(j["files"][0]["status"], "done");
  EXPECT_EQ(j["files"][0]["result"]["output"], "/out/a.png");
}

TEST_F(JobThread, WordsSentBeforeTheRequestLineFollowItInTheirOrder) {
  // The worker's $0 is dir/stdin. It copies four stdin lines there (the request plus three words),
  // then finishes.
  auto child = spawn("/bin/sh", {"sh", "-c", "head -n 4 > \"$0\"; printf '%s\\n' '" + kFinished + "'", dir / "stdin"});
  ASSERT_TRUE(child.has_value());
  // The job is registered before its thread runs, so words can come first.
  AppState state;
  // The input is put in the state's active-job slot, as a real job's would be, so control_job
  // reaches it before the thread starts.
  ASSERT_TRUE(state.active_job.with([&](WorkerInputRef& slot) { slot = input; }));
  for (const char* word : {"pause", "resume", "cancel"}) EXPECT_TRUE(control_job(state, word));
  EXPECT_EQ(run(std::move(*child), {"/in/a.png"}), "");
  worker::Request request{{"/in/a.png"}, make_pipeline("/out")};
  EXPECT_EQ(testing::read_file(dir / "stdin"), request.serialize() + "\npause\nresume\ncancel\n");
  // After the run the request is marked sent and no queued word is left behind.
  EXPECT_TRUE(*input->with([](WorkerInput& in) { return in.started && in.pending.empty(); }));
  // The job as a page loaded while it ran learns it.
  const nlohmann::json status = *job_status(state);
  EXPECT_EQ(status["job"], job()["jobId"]);
  EXPECT_EQ(status["paths"], nlohmann::json::array({"/in/a.png"}));
  EXPECT_EQ(status["pipeline"]["output"], "/out");
  EXPECT_EQ(status["paused"], false);
  // The worker has ended but the slot still holds the job.
  EXPECT_EQ(control_job(state, "resume").error(), "Broken pipe (os error 32)");
}

TEST_F(JobThread, PoisonedInputOrClosedPipeFailsTheJobAndKillsTheWorker) {
  auto child = spawn("/bin/sh", {"sh", "-c", "exec sleep 30"});
  ASSERT_TRUE(child.has_value());
  // Poisoned before the run. The job fails with the lock's error, reports no images, and still
  // settles and ends the worker.
  poison(*input);
  EXPECT_EQ(run(std::move(*child), {"/in/a.png"}), kPoisonedLock);
  EXPECT_TRUE(worker_gone());
  EXPECT_EQ(events.names(), (std::vector<std::string>{kJobStarted, kHistoryChanged}));
  EXPECT_EQ(job()["error"], kPoisonedLock);

  // A worker whose input is gone: the request cannot be written.
  events = {};
  input = nullptr;
  child = spawn("/bin/sh", {"sh", "-c", "exec sleep 30"});
  ASSERT_TRUE(child.has_value());
  // With the descriptor closed, sending fails with EBADF, and the job still ends as an error with
  // its worker gone.
  ASSERT_TRUE(input->with([](WorkerInput& in) { io::close_fd(in.stdin_fd); }));
  queue({"pause"});
  EXPECT_EQ(run(std::move(*child), {"/in/a.png"}), "Bad file descriptor (os error 9)");
  EXPECT_TRUE(worker_gone());
  EXPECT_EQ(job()["status"], "error");
}

TEST_F(JobThread, StoreFailuresAtEachStep) {
  struct Case {
    const char* name;
    std::string trigger;  // the operation it blocks
    std::string script;
    std::vector<std::string> events;
    std::string status;  // "" = no job recorded
  };
  const std::string finished_error = R"({"type":"finished","error":"worker says no","cancelled":false})";
  // Each case blocks a later step. If the insert is blocked, no row exists and no event fires. If
  // the pid update is blocked, history-changed comes without job-started. If the error or finish
  // write is blocked, the row stays running and no history-changed is sent.
  const std::vector<Case> cases = {
      {"begin", "BEFORE INSERT ON jobs", "exec sleep 30", {}, ""},
      {"worker", "BEFORE UPDATE OF worker_pid ON jobs", "exec sleep 30", {kHistoryChanged}, "error"},
      {"result",
       "BEFORE UPDATE OF result ON files",
       lines_then({kStart, kFinished}),
       {kJobStarted, kHistoryChanged},
       "error"},
      {"failure", "BEFORE UPDATE OF error ON jobs", lines_then({finished_error}), {kJobStarted}, "running"},
      {"finish",
       "BEFORE UPDATE OF finished_at ON jobs",
       lines_then({kStart, kDone, kFinished}),
       {kJobStarted, kImageResult, kImageResult},
       "running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a file of its own, so only one trigger is there.
    open(dir / (std::string(c.name) + "/quarvelon.sqlite3"));
    events = {};
    input = nullptr;
    // RAISE aborts the blocked statement with this text, which run_job's error must contain.
    sql("CREATE TRIGGER block " + c.trigger + " BEGIN SELECT RAISE(ABORT,'store refuses'); END;");
    std::string got = run_script(c.script);
    EXPECT_NE(got.find("store refuses"), std::string::npos) << got;
    EXPECT_TRUE(worker_gone());
    EXPECT_EQ(events.names(), c.events);
    auto row = only_job();
    if (c.status.empty()) {
      EXPECT_TRUE(row.is_null());
    } else {
      EXPECT_EQ(row["status"], c.status);
      if (c.status == "error") {
        EXPECT_EQ(row["error"], got);
      }
    }
  }
}

// An event sink that throws: the fault is the job's error, the worker is
// ended and the job settled, whichever event it hits.
TEST_F(JobThread, AFaultInsideTheJobEndsTheWorkerAndSettlesTheJob) {
  struct Throwing : Events {
    std::string on;
    Status emit(std::string_view name, std::string_view) override {
      if (name == on) throw std::runtime_error("sink broke");
      return {};
    }
  };
  // kImageResult throws at the result for the kStart line. kJobStarted throws before any result.
  for (const char* on : {kJobStarted, kImageResult}) {
    SCOPED_TRACE(on);
    open(dir / (std::string(on) + "/quarvelon.sqlite3"));
    input = nullptr;
    auto child = spawn("/bin/sh", {"sh", "-c", lines_then({kStart}, "exec sleep 30")});
    ASSERT_TRUE(child.has_value());
    Throwing sink;
    sink.on = on;
    // Preset to a failure, so a throw that skips the assignment still shows up in the next check.
    Status s = fail("not run");
    EXPECT_NO_THROW(s = run_job(sink, *storage, {"/in/a.png"}, make_pipeline("/out"), std::move(*child), input));
    EXPECT_EQ(s ? "" : s.error(), "task failed: sink broke");
    EXPECT_TRUE(worker_gone());
    auto row = only_job();
    EXPECT_EQ(row["status"], "error");
    EXPECT_EQ(row["error"], "task failed: sink broke");
  }
}

// ---- the real worker

TEST_F(JobThread, RealWorkerProcessesTwoImages) {
  testing::write_png(dir / "in/a.png", 20, 10, 1);
  testing::write_png(dir / "in/b.png", 12, 30, 2);
  const std::vector<std::string> paths{dir / "in/a.png", dir / "in/b.png"};
  EXPECT_EQ(run_real(paths), "");
  auto names = events.names();
  // Six events: started, a start and an end for each of the two inputs, then history-changed.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names.front(), kJobStarted);
  EXPECT_EQ(names.back(), kHistoryChanged);
  auto started = nlohmann::json::parse(events.seen[0].second);
  EXPECT_EQ(started["paths"], nlohmann::json(paths));
  EXPECT_EQ(started["pipeline"], make_pipeline(dir / "out").to_value());
  std::map<std::string, int> seen;
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(names[i], kImageResult);
    auto entry = quarvel_core::ResultEntry::from_text(events.seen[i].second);
    ASSERT_TRUE(entry.has_value()) << events.seen[i].second;
    EXPECT_FALSE(entry->error);
    // The start of an input comes before its end.
    EXPECT_EQ(entry->output.has_value(), seen[entry->path]++ == 1);
    if (entry->output) {
      EXPECT_TRUE(testing::fs::exists(*entry->output));
    }
  }
  auto j = job();
  EXPECT_EQ(j["status"], "completed");
  EXPECT_EQ(j["workerPid"], worker_pid);
  ASSERT_EQ(j["files"].size(), 2u);
  for (const auto& f : j["files"]) EXPECT_EQ(f["status"], "done");
}

TEST_F(JobThread, RealWorkerUndecodableInputFailsTheJob) {
  testing::write_truncated_png(dir / "in/bad.png");
  testing::write_png(dir / "in/good.png");
  EXPECT_EQ(run_real({dir / "in/bad.png", dir / "in/good.png"}),
            "1 image operations failed; details are in processing history");
  // The bad input also reports both a start and an end, so there are still six events.
  EXPECT_EQ(events.names().size(), 6u);
  auto j = job();
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["error"], "1 image operations failed; details are in processing history");
  std::map<std::string, std::string> status;
  for (const auto& f : j["files"]) status[f["original"]["path"]] = f["status"];
  EXPECT_EQ(status[dir / "in/bad.png"], "error");
  EXPECT_EQ(status[dir / "in/good.png"], "done");
}

TEST_F(JobThread, RealWorkerCancelQueuedBeforeTheRequest) {
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(dir / ("in/" + std::to_string(i) + ".png"));
    testing::write_png(paths.back(), 64, 64, i);
  }
  auto child = spawn(testing::kBinary, {testing::kBinary, "--quarvel-worker"});
  ASSERT_TRUE(child.has_value());
  // Queued before the run, so cancel follows the request as the first word.
  queue({"cancel"});
  EXPECT_EQ(run(std::move(*child), paths, dir / "out"), "");
  EXPECT_TRUE(worker_gone());
  auto j = job();
  // A cancel at any point ends the job as cancelled with an empty error, not as a failure.
  EXPECT_EQ(j["status"], "cancelled");
  EXPECT_EQ(j["error"], "");
  // Inputs the cancel reached before they started never report.
  EXPECT_LE(events.seen.size(), 2 + 2 * paths.size());
}

}  // namespace
}  // namespace quarvel::jobs
