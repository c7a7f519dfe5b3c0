// The processing command: the pipeline completed from the preferences, the output
// folder, the single-job rule, and whole runs with the real executable as the
// worker, fake events, notifier and opener.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <map>
#include <thread>
#include <stdexcept>
#include <system_error>
#include <sys/wait.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli/tests/support.hpp"
#include "commands/processing.hpp"
#include "context/platform.hpp"
#include "jobs/job_thread.hpp"
#include "jobs/tests/poison.hpp"
#include "preferences/runtime.hpp"

namespace quarvel::commands {
namespace {

using quarvel::testing::TempDir;
using quarvel_core::Pipeline;
using quarvel_core::RuntimeOptions;
namespace fs = std::filesystem;

struct Recorder : context::Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  std::string throw_on;  // an event whose emit throws, as a broken sink would
  Status emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(name, payload);
    if (name == throw_on) throw std::runtime_error("emit blew up");
    return {};
  }
};

struct FakeNotifier : context::Notifier {
  std::vector<context::DesktopNotification> shown;
  void show(const context::DesktopNotification& n) override { shown.push_back(n); }
};

// Notes a job's own opening of its folder apart from any other.
struct FakeOpener : context::Opener {
  std::vector<std::string> opened;
  Status open(std::string_view target) override {
    opened.emplace_back(target);
    return fail("no desktop");
  }
  Status open_job_output(std::string_view target) override {
    opened.push_back("job end: " + std::string(target));
    return fail("no desktop");
  }
};

Pipeline pipeline_of(const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json p = {{"format", "png"}, {"quality", 80}, {"maxWidth", 4000}, {"maxHeight", 4000},
                      {"resize", false}, {"crop", false}, {"output", ""},     {"workers", 2}};
  p.update(extra);
  auto r = Pipeline::from_value(p);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Pipeline{});
}

struct Processing : ::testing::Test {
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  TempDir dir;
  std::shared_ptr<Storage> storage;
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<jobs::AppState> state = std::make_shared<jobs::AppState>();
  std::unique_ptr<context::App> app;

  void SetUp() override {
    auto st = Storage::open_inner(dir / "quarvelon.sqlite3", false, nullptr);
    ASSERT_TRUE(st.has_value()) << st.error();
    storage = *st;
    app = std::make_unique<context::App>(std::make_shared<context::AppContext>(context::make_context({})), events);
    app->manage(storage);
    app->manage(state);
    app->manage<context::Notifier>(notifier);
    app->manage<context::Opener>(opener);
    app->manage(std::make_shared<WorkerProgram>(WorkerProgram{testing::kBinary}));
  }

  void set_prefs(const std::string& text) { ASSERT_TRUE(storage->set("preferences", nlohmann::json::parse(text))); }
  nlohmann::json last_output() {
    auto v = storage->get(kLastOutputKey);
    EXPECT_TRUE(v.has_value());
    return v && *v ? **v : nlohmann::json();
  }
  void occupy_slot() {
    ASSERT_TRUE(state->active_job.with([](jobs::WorkerInputRef& slot) { slot = jobs::make_worker_input(-1); }));
  }
  bool slot_empty() {
    auto active = jobs::job_active(*state);
    return active && !*active;
  }
  // No worker left running or unreaped: this process has no child at all.
  static bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }
  // "" on success.
  std::string run(std::vector<std::string> paths, Pipeline pipeline) {
    auto s = process_images(*app, std::move(paths), std::move(pipeline));
    return s ? "" : s.error();
  }
  // The pipeline the job-started event carried.
  nlohmann::json started_pipeline() {
    for (const auto& [name, payload] : events->seen)
      if (name == jobs::kJobStarted) return nlohmann::json::parse(payload)["pipeline"];
    return {};
  }
};

size_t files_in(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

TEST(ProcessingParts, ParentOfAPath) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"/in/a.png", "/in"}, {"a/b.png", "a"},      {"b.png", ""},        {"/a.png", "/"},
      {"a/b/", "a"},        {"a//b.png", "a"},     {"a/b/.", "a"},       {"./a.png", "."},
      {"", std::nullopt},   {"/", std::nullopt},   {"//", std::nullopt}, {".", ""},
      {"/.", std::nullopt}, {"//.", std::nullopt}, {"/a/.", "/"},        {"./.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
}

TEST(ProcessingParts, RuntimeOptionsAndWorkerCount) {
  RuntimeOptions own;
  own.notificationPolicy = "errors";
  struct Case {
    const char* prefs;
    bool has_runtime;
    uint64_t workers;
    uint64_t expected_workers;
  };
  const Case cases[] = {
      {R"({})", false, 2, 2},              // no usable parallel: the pipeline's count
      {R"({"parallel":0})", false, 2, 0},  // derived options: parallel wins, 0 included
      {R"({"parallel":6})", false, 2, 6},
      {R"({"parallel":4.0})", false, 2, 2},  // not an integer
      {R"({"parallel":-1})", false, 2, 2},
      {R"({"parallel":8})", true, 3, 3},  // own options: a set count wins
      {R"({"parallel":4})", true, 0, 4},  // ... and 0 becomes parallel
      {R"({"parallel":"4"})", true, 0, 0},
  };
  for (const auto& c : cases) {
    auto prefs = nlohmann::json::parse(c.prefs);
    Pipeline p = pipeline_of({{"workers", c.workers}});
    if (c.has_runtime) p.runtime = own;
    complete_runtime(p, prefs);
    EXPECT_EQ(p.workers, c.expected_workers) << c.prefs;
    ASSERT_TRUE(p.runtime.has_value());
    EXPECT_EQ(*p.runtime, c.has_runtime ? own : preferences::runtime(prefs)) << c.prefs;
  }
}

// Each case is refused by a job already running, after the output is resolved and
// stored, so what is stored shows the resolution; errors come before storing.
TEST_F(Processing, OutputFolderAndItsRecordBeforeTheSingleJobTest) {
  struct Case {
    const char* prefs;
    std::vector<std::string> paths;
    std::string output;
    std::string result;  // the error, or kJobRunning once the folder is stored
    std::optional<std::string> stored;
  };
  const std::string running = kJobRunning;
  const Case cases[] = {
      {R"({})", {"/in/a.png", "/other/b.png"}, "", running, "/in/Quarvel"},
      {R"({"outputSubfolder":"done"})", {"/in/a.png"}, " \t ", running, "/in/done"},
      {R"({"outputSubfolder":""})", {"/in/a.png"}, "", running, "/in/"},
      {R"({})", {"a.png"}, "", running, "Quarvel"},
      {R"({})", {"/in/a.png"}, " /out ", running, " /out "},
      {R"({"outputMode":"custom","outputDirectory":" /chosen"})", {"/in/a.png"}, "", running, " /chosen"},
      {R"({"outputMode":"custom","outputDirectory":""})", {"/in/a.png"}, "", kNoDefaultOutput, std::nullopt},
      {R"({"outputMode":"custom"})", {"/in/a.png"}, "", kNoDefaultOutput, std::nullopt},
      {R"({"outputMode":"Custom","outputDirectory":"/chosen"})", {"/in/a.png"}, "", running, "/in/Quarvel"},
      {R"({"outputMode":"last"})", {"/in/a.png"}, "", running, "/in/Quarvel"},
      {R"({})", {}, "", kNoImages, std::nullopt},
      {R"({})", {""}, "", kNoSourceFolder, std::nullopt},
      {R"({})", {"/"}, "", kNoSourceFolder, std::nullopt},
      {R"({})", {}, "/out", running, "/out"},
  };
  occupy_slot();
  for (const auto& c : cases) {
    set_prefs(c.prefs);
    ASSERT_TRUE(storage->set(kLastOutputKey, nullptr));
    EXPECT_EQ(run(c.paths, pipeline_of({{"output", c.output}})), c.result) << c.prefs;
    EXPECT_EQ(last_output(), c.stored ? nlohmann::json(*c.stored) : nlohmann::json()) << c.prefs;
  }

  // Mode "last" takes a stored text as it is, an empty one included.
  set_prefs(R"({"outputMode":"last"})");
  for (const std::string last : {"/previous", ""}) {
    ASSERT_TRUE(storage->set(kLastOutputKey, last));
    EXPECT_EQ(run({"/in/a.png"}, pipeline_of()), running);
    EXPECT_EQ(last_output(), last);
  }
  EXPECT_TRUE(notifier->shown.empty());
}

// The watch thread keeps its files for later only on a refusal, which it knows
// by its mark, not by its text.
TEST_F(Processing, OnlyATakenSlotIsMarkedAsARefusal) {
  occupy_slot();
  auto refused = process_images(*app, *storage, *state, {"/in/a.png"}, pipeline_of({{"output", "/out"}}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().refused);
  EXPECT_EQ(refused.error().text, kJobRunning);

  auto no_folder = process_images(*app, *storage, *state, {""}, pipeline_of({{"output", ""}}));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text, kNoSourceFolder);
  EXPECT_FALSE(no_folder.error().refused);
}

TEST_F(Processing, ABrokenSlotStartsNothing) {
  jobs::poison(state->active_job);
  EXPECT_FALSE(
      process_images(*app, *storage, *state, {"/in/a.png"}, pipeline_of({{"output", "/out"}})).error().refused);
  EXPECT_EQ(run({"/in/a.png"}, pipeline_of({{"output", "/out"}})), kPoisonedLock);
  EXPECT_EQ(last_output(), "/out");
  EXPECT_TRUE(events->seen.empty());
}

TEST_F(Processing, AWorkerThatCannotStart) {
  app = std::make_unique<context::App>(std::make_shared<context::AppContext>(context::make_context({})), events);
  app->manage(storage);
  app->manage(state);
  app->manage(std::make_shared<WorkerProgram>(WorkerProgram{dir / "missing"}));
  EXPECT_EQ(run({"/in/a.png"}, pipeline_of({{"output", "/out"}})), "No such file or directory (os error 2)");
  EXPECT_TRUE(slot_empty());
  EXPECT_TRUE(events->seen.empty());
}

TEST_F(Processing, WorkerEnvironmentAndDiscardedDiagnostics) {
  testing::write_file(dir / "worker.sh",
                      "#!/bin/sh\nprintf '%s %s %s\\n' \"$QUARVEL_PRIORITY\" \"$1\" \"$(readlink /proc/self/fd/2)\"\n");
  ASSERT_EQ(::chmod((dir / "worker.sh").c_str(), 0755), 0);
  auto child = start_worker(dir / "worker.sh", "low");
  ASSERT_TRUE(child.has_value()) << child.error();
  child->close_stdin();
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(out, "low --quarvel-worker /dev/null\n");
}

// What a worker holds open, by descriptor number: the link text of each.
std::map<std::string, std::string> open_descriptors(pid_t pid) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out[it->path().filename()] = fs::read_symlink(it->path(), ec).string();
  return out;
}

// Descriptors this process leaves inheritable (as a library or a launcher may)
// never reach a worker: it holds its request pipe, its event pipe and the null
// device, nothing else, for its whole job.
TEST_F(Processing, AWorkerHoldsOnlyItsStandardDescriptors) {
  const int stray_file = ::open("/dev/zero", O_RDONLY);  // without close-on-exec
  int stray_pipe[2];
  ASSERT_GE(stray_file, 0);
  ASSERT_EQ(::pipe(stray_pipe), 0);
  auto child = start_worker(testing::kBinary, "normal");
  ::close(stray_file);
  ::close(stray_pipe[0]);
  ::close(stray_pipe[1]);
  ASSERT_TRUE(child.has_value()) << child.error();

  // The loader opens and closes libraries while the worker starts; then it waits
  // for its request with what it keeps.
  std::map<std::string, std::string> held;
  for (int tries = 0; tries < 500; ++tries) {
    held = open_descriptors(child->pid());
    if (held.size() <= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> numbers;
  for (const auto& [fd, target] : held) numbers.push_back(fd + " " + target.substr(0, 5));
  EXPECT_EQ(numbers, (std::vector<std::string>{"0 pipe:", "1 pipe:", "2 /dev/"})) << ::testing::PrintToString(held);
  EXPECT_EQ(held["2"], "/dev/null");

  child->close_stdin();
  char buf[256];
  while (::read(child->stdout_fd(), buf, sizeof buf) > 0) {
  }
  EXPECT_TRUE(child->wait().has_value());
}

TEST_F(Processing, AWholeJobFromThePreferences) {
  testing::write_png(dir / "in/a.png", 20, 10, 1);
  testing::write_png(dir / "in/b.png", 12, 30, 2);
  set_prefs(R"({"parallel":1,"outputSubfolder":"done","openOutput":true,"notificationSound":true,"stopOnError":true})");

  EXPECT_EQ(run({dir / "in/a.png", dir / "in/b.png"}, pipeline_of()), "");

  const std::string out = dir / "in/done";
  EXPECT_EQ(files_in(out), 2u);
  EXPECT_EQ(last_output(), out);
  nlohmann::json sent = started_pipeline();
  EXPECT_EQ(sent["workers"], 1);
  EXPECT_EQ(sent["output"], out);
  EXPECT_EQ(sent["runtime"]["stopOnError"], true);
  ASSERT_FALSE(events->seen.empty());
  EXPECT_EQ(events->seen.back().first, jobs::kHistoryChanged);
  EXPECT_TRUE(slot_empty());
  ASSERT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(notifier->shown[0].body, "Image processing finished.");
  EXPECT_EQ(notifier->shown[0].sound, std::optional<std::string>("message-new-instant"));
  EXPECT_EQ(opener->opened, std::vector<std::string>{"job end: " + out});

  // The slot is free again: the next run goes ahead.
  set_prefs(R"({"openOutput":"true"})");
  EXPECT_EQ(run({dir / "in/a.png"}, pipeline_of({{"output", dir / "again"}})), "");
  EXPECT_EQ(files_in(dir / "again"), 1u);
  EXPECT_EQ(opener->opened.size(), 1u);  // a text "true" does not open
}

TEST_F(Processing, NotificationByPolicyAndPreferences) {
  testing::write_png(dir / "in/good.png");
  testing::write_truncated_png(dir / "in/bad.png");
  const std::string failed_text = "1 image operations failed; details are in processing history";
  const std::string finished = "Image processing finished.";
  const std::string with_errors = "Processing finished with errors. Open Quarvel for details.";
  struct Case {
    const char* policy;
    bool fails;
    const char* prefs;
    std::string body;  // "" for no notification
    bool sound;
  };
  const Case cases[] = {
      {"all", false, R"({})", finished, false},
      {"all", true, R"({"errorNotifications":false})", "", false},
      {"all", true, R"({"notificationSound":true})", with_errors, true},
      {"all", false, R"({"completionNotifications":"false"})", finished, false},
      {"all", false, R"({"completionNotifications":false})", "", false},
      {"errors", false, R"({})", "", false},
      {"errors", true, R"({"openOutput":true})", with_errors, false},
      {"off", true, R"({})", "", false},
  };
  for (const auto& c : cases) {
    notifier->shown.clear();
    set_prefs(c.prefs);
    Pipeline p = pipeline_of({{"output", dir / "out"}, {"overwrite", true}});
    p.runtime = RuntimeOptions{};
    p.runtime->notificationPolicy = c.policy;
    std::string in = c.fails ? dir / "in/bad.png" : dir / "in/good.png";
    EXPECT_EQ(run({in}, p), c.fails ? failed_text : "") << c.policy << " " << c.prefs;
    if (c.body.empty()) {
      EXPECT_TRUE(notifier->shown.empty()) << c.policy << " " << c.prefs;
    } else {
      ASSERT_EQ(notifier->shown.size(), 1u) << c.policy << " " << c.prefs;
      EXPECT_EQ(notifier->shown[0].title, "Quarvel");
      EXPECT_EQ(notifier->shown[0].body, c.body);
      EXPECT_EQ(notifier->shown[0].sound.has_value(), c.sound);
    }
  }
  // A failed job never opens its folder, even with openOutput on.
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_TRUE(slot_empty());
}

// Every way out of a job empties the slot and ends the worker: a job thread
// that cannot be started, and a fault inside the job thread.
TEST_F(Processing, AJobThatCannotStartOrFaultsLeavesNothingBehind) {
  testing::write_png(dir / "in/a.png");
  int starts = 0;
  app->manage(std::make_shared<JobLauncher>(JobLauncher{[&](std::function<Status()> body) {
    if (starts++ == 0) throw std::system_error(EAGAIN, std::system_category());
    return std::async(std::launch::async, std::move(body));
  }}));
  const std::string no_thread = "task failed: " + std::system_error(EAGAIN, std::system_category()).code().message();
  EXPECT_EQ(run({dir / "in/a.png"}, pipeline_of({{"output", dir / "out"}})), no_thread);
  EXPECT_TRUE(slot_empty());
  EXPECT_TRUE(no_children());
  EXPECT_TRUE(storage->history_page(0)->empty());  // no job was recorded

  events->throw_on = jobs::kImageResult;
  EXPECT_EQ(run({dir / "in/a.png"}, pipeline_of({{"output", dir / "out"}})), "task failed: emit blew up");
  EXPECT_TRUE(slot_empty());
  EXPECT_TRUE(no_children());
  auto page = storage->history_page(0);
  ASSERT_TRUE(page && page->size() == 1u);
  EXPECT_EQ((*page)[0]["status"], "error");
  EXPECT_EQ((*page)[0]["error"], "task failed: emit blew up");

  // The next job runs as if nothing had happened.
  events->throw_on.clear();
  EXPECT_EQ(run({dir / "in/a.png"}, pipeline_of({{"output", dir / "again"}})), "");
  EXPECT_EQ(files_in(dir / "again"), 1u);
  EXPECT_TRUE(no_children());
}
}  // namespace
}  // namespace quarvel::commands
