// The watch thread's cycle driven by hand: a fake clock, fake watchers and a
// fake job operation over a real store and real folders; nothing sleeps.
#include "watch/loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "context/logger.hpp"
#include "jobs/tests/poison.hpp"
#include "watch/tests/watch_fixture.hpp"

using namespace quarvel;
using namespace quarvel::watch;
using namespace quarvel::watch::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

struct FakeWatchers {
  struct Watcher : FolderWatcher {
    explicit Watcher(int& live) : live(live) { ++live; }
    ~Watcher() override { --live; }
    int& live;
  };
  int live = 0;
  std::vector<std::string> armed;                         // "folder:recursive" per creation
  std::string error;                                      // when set, creating fails with it
  std::map<std::string, std::function<void()>> handlers;  // by folder path

  WatcherFactory fn() {
    return [this](std::function<void()> on_change, const std::string& folder,
                  bool recursive) -> Result<std::unique_ptr<FolderWatcher>> {
      if (!error.empty()) return fail(error);
      armed.push_back(folder + (recursive ? ":true" : ":false"));
      handlers[folder] = std::move(on_change);
      return std::unique_ptr<FolderWatcher>(std::make_unique<Watcher>(live));
    };
  }
};

struct WatchLoopTest : ::testing::Test, WatchApp {
  FakeWatchers watchers;
  FakeJobs jobs;
  Instant now{};
  std::unique_ptr<WatchLoop> loop;

  void SetUp() override {
    LoopOptions o;
    o.watchers = watchers.fn();
    o.clock = [this] { return now; };
    loop = std::make_unique<WatchLoop>(*app, jobs.fn(), std::move(o));
    automation(true, true);
  }
  void cycle(std::chrono::milliseconds advance = 0ms) {
    now += advance;
    loop->run_cycle();
  }
  FolderSnapshot seen(const std::string& id) { return load_seen(*store, id); }
  // The folder "inbox" with a.jpg in it, stored, two cycles on: the first arms
  // its watcher and scans, the second finds the file stable and starts a job.
  WatchFolder inbox_one_second_on() {
    WatchFolder f = folder("inbox");
    image(f, "a.jpg", "a");
    store_folders({f});
    cycle();
    cycle(1s);
    return f;
  }
};

}  // namespace

TEST_F(WatchLoopTest, StableFilesOfAFolderRunAsOneJobAndCountAsHandled) {
  WatchFolder f = folder("inbox");
  std::string b = image(f, "b.png", "bb");
  std::string a = image(f, "a.jpg", "a");
  std::string c = image(f, "c.webp", "ccc");
  image(f, "notes.txt", "not an image");
  store_folders({f});

  cycle();  // armed and scanned at once: every file is new but not yet stable
  EXPECT_EQ(watchers.armed, std::vector<std::string>{f.folder + ":false"});
  EXPECT_TRUE(jobs.taken().empty());
  cycle(999ms);
  EXPECT_TRUE(jobs.taken().empty());
  cycle(1ms);  // stays dirty while it has candidates, so no event is needed

  auto calls = jobs.taken();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].paths, (std::vector<std::string>{a, b, c}));
  ASSERT_TRUE(calls[0].pipeline.runtime);
  EXPECT_EQ(calls[0].pipeline.runtime->watchId, "inbox");
  EXPECT_EQ(calls[0].pipeline.runtime->inputRoot, f.folder);
  EXPECT_EQ(events->payloads(), (std::vector<std::string>{R"({"count":3,"id":"inbox","status":"processing"})",
                                                          R"({"error":null,"id":"inbox","status":"completed"})"}));
  EXPECT_EQ(seen("inbox"), snapshot(f.folder, false));

  // Handled and unchanged: no further job, and without candidates the folder
  // is no longer scanned until its watcher reports something.
  cycle(5s);
  cycle(5s);
  EXPECT_EQ(jobs.taken().size(), 1u);
  EXPECT_EQ(watchers.armed.size(), 1u);

  // A new file reported by the watcher.
  std::string d = image(f, "d.tiff", "dddd");
  watchers.handlers.at(f.folder)();
  cycle();
  cycle(1s);
  calls = jobs.taken();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].paths, std::vector<std::string>{d});
}

TEST_F(WatchLoopTest, ModifiedFilesFollowProcessModified) {
  for (bool modified : {false, true}) {
    SCOPED_TRACE(modified);
    WatchFolder f = folder(modified ? "mod-on" : "mod-off");
    f.processModified = modified;
    std::string a = image(f, "a.jpg", "a", 1000);
    store_folders({f});
    cycle();
    cycle(1s);
    const size_t before = jobs.taken().size();
    ASSERT_GE(before, 1u);
    const auto handled = seen(f.id);

    image(f, "a.jpg", "a changed", 2000);
    watchers.handlers.at(f.folder)();
    cycle();
    cycle(1s);
    cycle(1s);
    if (modified) {
      EXPECT_EQ(jobs.taken().size(), before + 1);
      EXPECT_EQ(jobs.taken().back().paths, std::vector<std::string>{a});
      EXPECT_NE(seen(f.id), handled);
    } else {
      EXPECT_EQ(jobs.taken().size(), before);
      EXPECT_EQ(seen(f.id), handled);  // keeps the old fingerprint
    }
  }
}

TEST_F(WatchLoopTest, ABusyJobSlotKeepsStableFilesPendingUntilItIsFree) {
  WatchFolder f = folder("inbox");
  std::string a = image(f, "a.jpg", "a");
  store_folders({f});
  occupy(true);
  cycle();
  cycle(1s);
  cycle(1s);
  EXPECT_TRUE(jobs.taken().empty());
  EXPECT_TRUE(events->payloads().empty());
  EXPECT_TRUE(seen("inbox").empty());

  occupy(false);
  cycle();  // still dirty: the batch forms again at once
  ASSERT_EQ(jobs.taken().size(), 1u);
  EXPECT_EQ(jobs.taken()[0].paths, std::vector<std::string>{a});
}

TEST_F(WatchLoopTest, APoisonedJobSlotCountsAsBusy) {
  WatchFolder f = folder("inbox");
  image(f, "a.jpg", "a");
  store_folders({f});
  jobs::poison(app_state->active_job);
  cycle();
  cycle(5s);
  EXPECT_TRUE(jobs.taken().empty());
  EXPECT_TRUE(events->payloads().empty());
}

TEST_F(WatchLoopTest, AFailedJobStillMarksItsFilesHandled) {
  jobs.error = "2 image operations failed; details are in processing history";
  WatchFolder f = folder("inbox");
  image(f, "a.jpg", "a");
  image(f, "b.jpg", "b");
  store_folders({f});
  cycle();
  cycle(1s);
  ASSERT_EQ(jobs.taken().size(), 1u);
  EXPECT_EQ(
      events->payloads().back(),
      R"({"error":"2 image operations failed; details are in processing history","id":"inbox","status":"error"})");
  EXPECT_EQ(seen("inbox").size(), 2u);
  cycle(5s);
  EXPECT_EQ(jobs.taken().size(), 1u);  // not retried while unchanged
}

TEST_F(WatchLoopTest, AJobRefusedForADesktopJobLeavesItsFilesPending) {
  // A desktop job took the slot between the look and the start of the job.
  jobs.refused = true;
  const std::string a = inbox_one_second_on().folder + "/a.jpg";
  ASSERT_EQ(jobs.taken().size(), 1u);
  EXPECT_EQ(events->payloads(),
            (std::vector<std::string>{R"({"count":1,"id":"inbox","status":"processing"})",
                                      R"({"error":"Zadanie już działa","id":"inbox","status":"error"})"}));
  EXPECT_TRUE(seen("inbox").empty());

  jobs.refused = false;
  cycle();
  ASSERT_EQ(jobs.taken().size(), 2u);
  EXPECT_EQ(jobs.taken()[1].paths, std::vector<std::string>{a});
  EXPECT_EQ(seen("inbox").size(), 1u);
}

TEST_F(WatchLoopTest, OnlyTheRefusalLeavesFilesPendingNotItsText) {
  // A job that ran and failed with the same words has handled its files.
  jobs.error = jobs::kJobRunning;
  inbox_one_second_on();
  ASSERT_EQ(jobs.taken().size(), 1u);
  EXPECT_EQ(seen("inbox").size(), 1u);
}

TEST_F(WatchLoopTest, AutomationSwitchesAndTheFolderListDecideWhichWatchersLive) {
  WatchFolder one = folder("one");
  WatchFolder two = folder("two");
  store_folders({one, two});
  cycle();
  EXPECT_EQ(watchers.live, 2);

  struct Case {
    const char* name;
    Json prefs;
    bool running;
  } off[] = {
      {"running cleared", {{"automationEnabled", true}}, false},
      {"preference off", {{"automationEnabled", false}}, true},
      {"preference as text", {{"automationEnabled", "true"}}, true},
      {"no preferences", Json::object(), true},
  };
  for (const auto& c : off) {
    prefs(c.prefs);
    session().running.store(c.running);
    image(one, std::string(c.name) + ".jpg", "x");
    cycle(5s);
    EXPECT_EQ(watchers.live, 0) << c.name;
    automation(true, true);
    cycle();  // re-created, and each one scans its folder at once
    EXPECT_EQ(watchers.live, 2) << c.name;
  }
  EXPECT_EQ(watchers.armed.size(), 2u + 2u * std::size(off));

  // Disabled, or gone from the list: its watcher goes; the other stays.
  two.enabled = false;
  store_folders({one, two});
  cycle();
  EXPECT_EQ(watchers.live, 1);
  store_folders({});
  cycle();
  EXPECT_EQ(watchers.live, 0);

  // An unreadable list counts as empty.
  store_folders({one});
  cycle();
  EXPECT_EQ(watchers.live, 1);
  ASSERT_TRUE(store->set(kWatchFoldersKey, Json::array({one.serialize(), 5})));
  cycle();
  EXPECT_EQ(watchers.live, 0);
}

TEST_F(WatchLoopTest, ChangingThePathOrRecursionRearmsAndScansAtOnce) {
  WatchFolder f = inbox_one_second_on();
  ASSERT_EQ(jobs.taken().size(), 1u);

  f.includeSubfolders = true;
  std::filesystem::create_directories(f.folder + "/sub");
  image(f, "sub/b.png", "b");
  store_folders({f});
  cycle();
  EXPECT_EQ(watchers.armed.back(), f.folder + ":true");
  EXPECT_EQ(watchers.live, 1);  // the old one was dropped
  cycle(1s);
  ASSERT_EQ(jobs.taken().size(), 2u);
  EXPECT_EQ(jobs.taken()[1].paths, std::vector<std::string>{f.folder + "/sub/b.png"});
}

TEST_F(WatchLoopTest, AWatcherThatCannotBeArmedSkipsTheFolderSilently) {
  WatchFolder f = folder("inbox");
  image(f, "a.jpg", "a");
  store_folders({f});
  watchers.error = "No space left on device (os error 28)";
  cycle();
  cycle(5s);
  EXPECT_TRUE(jobs.taken().empty());
  EXPECT_TRUE(events->payloads().empty());
  EXPECT_EQ(watchers.live, 0);

  watchers.error.clear();  // tried again in every cycle
  cycle();
  cycle(1s);
  EXPECT_EQ(jobs.taken().size(), 1u);

  // A failed re-arm keeps the watcher of the old settings.
  watchers.error = "failed";
  f.includeSubfolders = true;
  store_folders({f});
  cycle();
  EXPECT_EQ(watchers.live, 1);
}

TEST_F(WatchLoopTest, InvalidEnabledFoldersReportEveryCycleAndDisabledOnesNothing) {
  WatchFolder bad = folder("bad");
  bad.pipeline.output = "relative/out";
  WatchFolder off = folder("off");
  off.enabled = false;
  off.pollingInterval = 1;  // invalid, but never checked
  store_folders({bad, off});
  cycle();
  cycle();
  const std::string e = R"({"error":"Choose an absolute output folder","id":"bad","status":"error"})";
  EXPECT_EQ(events->payloads(), (std::vector<std::string>{e, e}));
  EXPECT_EQ(watchers.live, 0);
}

TEST_F(WatchLoopTest, PollingScansWhenDueAndIgnoresEvents) {
  WatchFolder f = folder("poll", "polling");
  f.pollingInterval = 30;
  store_folders({f});
  cycle();  // first scan at once: nothing there
  std::string a = image(f, "a.jpg", "a");
  cycle(29s);
  EXPECT_TRUE(jobs.taken().empty());
  cycle(1s);  // due: 30 s after the previous scan began; a is met now
  EXPECT_TRUE(jobs.taken().empty());
  cycle(29s);
  EXPECT_TRUE(jobs.taken().empty());
  cycle(1s);
  ASSERT_EQ(jobs.taken().size(), 1u);
  EXPECT_EQ(jobs.taken()[0].paths, std::vector<std::string>{a});
  EXPECT_EQ(watchers.live, 0);  // polling needs no watcher
}

TEST_F(WatchLoopTest, AFolderSwitchedToPollingKeepsItsWatcherButScansByInterval) {
  WatchFolder f = folder("inbox");
  store_folders({f});
  cycle();
  EXPECT_EQ(watchers.live, 1);
  f.detection = "polling";
  f.pollingInterval = 10;
  store_folders({f});
  cycle();  // first polling scan
  image(f, "a.jpg", "a");
  watchers.handlers.at(f.folder)();
  cycle(1s);
  cycle(1s);
  EXPECT_TRUE(jobs.taken().empty());  // the event does not make it due
  EXPECT_EQ(watchers.live, 1);
}

TEST_F(WatchLoopTest, APendingFileDeletedBeforeItIsStableIsNeverProcessed) {
  WatchFolder f = folder("inbox");
  std::string a = image(f, "a.jpg", "a");
  store_folders({f});
  cycle();
  std::filesystem::remove(a);
  cycle(1s);
  cycle(1s);
  EXPECT_TRUE(jobs.taken().empty());
}

// A folder with more images than a scan takes: the images past the limit are
// never seen. That is said (an error status and a log warning, naming the folder
// and the limit) when the folder goes over the limit, not again on the scans
// while it stays over, and once more after it came back under and went over again.
TEST_F(WatchLoopTest, AFolderOverTheSnapshotLimitIsReportedWhenItGoesOver) {
  TempDir logs;
  auto [logger, opened] =
      context::Logger::open({logs.path().string(), context::kLogFileName, context::kMaxLogFileBytes, false});
  ASSERT_TRUE(opened) << opened.error();
  context::install_logger(logger);
  auto warnings = [&] {
    std::ifstream in(logger->file_path());
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("[WARN] Folder ") != std::string::npos) ++n;
    return n;
  };

  LoopOptions o;
  o.watchers = watchers.fn();
  o.clock = [this] { return now; };
  o.snapshot_limit = 2;
  loop = std::make_unique<WatchLoop>(*app, jobs.fn(), std::move(o));
  WatchFolder f = folder("big");
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) image(f, name, name);
  store_folders({f});
  auto changed = [&] { watchers.handlers.at(f.folder)(); };

  const std::string over = R"({"error":"Folder )" + f.folder +
                           R"( holds more than 2 images; only 2 of them are watched","id":"big","status":"error"})";
  cycle();  // armed and scanned: over the limit, none stable yet
  EXPECT_EQ(events->payloads(), std::vector<std::string>{over});
  cycle(1s);  // still dirty, scanned again: the two it holds run, nothing more is said
  ASSERT_EQ(jobs.taken().size(), 1u);
  EXPECT_EQ(jobs.taken()[0].paths.size(), 2u);
  EXPECT_EQ(events->payloads(), (std::vector<std::string>{over, R"({"count":2,"id":"big","status":"processing"})",
                                                          R"({"error":null,"id":"big","status":"completed"})"}));
  for (int i = 0; i < 3; ++i) {
    changed();
    cycle(1s);
  }
  EXPECT_EQ(events->payloads().size(), 3u);
  EXPECT_EQ(warnings(), 1u);

  // Back under the limit: nothing is said; over it again: said once more.
  std::filesystem::remove(f.folder + "/c.jpg");
  events->clear();
  changed();
  cycle(1s);
  EXPECT_TRUE(events->payloads().empty());
  image(f, "c.jpg", "c");
  for (int i = 0; i < 3; ++i) {
    changed();
    cycle(1s);
  }
  const auto again = events->payloads();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), over);
  EXPECT_EQ(std::count(again.begin(), again.end(), over), 1);
  EXPECT_EQ(warnings(), 2u);

  // A folder disabled and enabled again is a new start.
  f.enabled = false;
  store_folders({f});
  cycle(1s);
  f.enabled = true;
  store_folders({f});
  events->clear();
  cycle(1s);
  EXPECT_EQ(events->payloads(), std::vector<std::string>{over});
  context::install_logger(nullptr);
}
