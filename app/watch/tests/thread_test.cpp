// The watch thread for real: start(), the inotify watcher, short pauses and a
// clock that runs a hundred times faster than the wall clock (a second of
// stability delay is 10 ms). Waits are bounded and only for what must happen.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "watch/loop.hpp"
#include "watch/tests/watch_fixture.hpp"

using namespace quarvel;
using namespace quarvel::watch;
using namespace quarvel::watch::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

LoopOptions fast_options() {
  LoopOptions o;
  o.pause = 10ms;
  const auto t0 = std::chrono::steady_clock::now();
  o.clock = [t0] { return t0 + (std::chrono::steady_clock::now() - t0) * 100; };
  return o;
}

// Polls `done` every few milliseconds for up to 10 s.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

struct WatchThreadTest : ::testing::Test, WatchApp {
  WatchThreadTest() : WatchApp(false) {}
  FakeJobs jobs;
};

}  // namespace

TEST_F(WatchThreadTest, StartSetsRunningFromBothPreferences) {
  struct Case {
    Json prefs;
    bool running;
  } cases[] = {
      {{{"automationEnabled", true}, {"automationOnStartup", true}}, true},
      {{{"automationEnabled", true}}, false},
      {{{"automationEnabled", true}, {"automationOnStartup", 1}}, false},
      {{{"automationEnabled", false}, {"automationOnStartup", true}}, false},
  };
  for (const auto& c : cases) {
    WatchApp fresh(false);
    fresh.prefs(c.prefs);
    auto t = start(fresh.app, jobs.fn(), fast_options());
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(fresh.session().running.load(), c.running) << c.prefs.dump();
    t->stop();
  }
}

TEST_F(WatchThreadTest, ANewFileBecomesStableAndRunsOnce) {
  prefs({{"automationEnabled", true}, {"automationOnStartup", true}});
  WatchFolder f = folder("inbox");
  store_folders({f});
  auto t = start(app, jobs.fn(), fast_options());
  ASSERT_TRUE(t) << t.error();

  // Armed and scanned with nothing there: the folder leaves `dirty`, so only
  // the watcher's event can bring the new file in.
  std::this_thread::sleep_for(50ms);
  std::string a = image(f, "a.jpg", "abc");
  ASSERT_TRUE(eventually([&] { return events->payloads().size() >= 2; }));
  t->stop();

  auto calls = jobs.taken();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].paths, std::vector<std::string>{a});
  EXPECT_EQ(calls[0].pipeline.runtime->collision, "suffix");
  EXPECT_EQ(events->payloads(), (std::vector<std::string>{R"({"count":1,"id":"inbox","status":"processing"})",
                                                          R"({"error":null,"id":"inbox","status":"completed"})"}));
  EXPECT_EQ(load_seen(*store, "inbox"), snapshot(f.folder, false));
}

TEST_F(WatchThreadTest, ABusySlotKeepsFilesPendingAndPollingPicksThemUpLater) {
  prefs({{"automationEnabled", true}, {"automationOnStartup", true}});
  WatchFolder f = folder("poll", "polling");
  f.pollingInterval = 5;  // 50 ms here
  std::string a = image(f, "a.jpg", "abc");
  store_folders({f});
  occupy(true);
  auto t = start(app, jobs.fn(), fast_options());
  ASSERT_TRUE(t) << t.error();

  // Several polling scans pass, each finding the file stable but the slot held.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(jobs.taken().empty());
  EXPECT_TRUE(events->payloads().empty());

  occupy(false);
  ASSERT_TRUE(eventually([&] { return events->payloads().size() >= 2; }));
  t->stop();
  ASSERT_EQ(jobs.taken().size(), 1u);
  EXPECT_EQ(jobs.taken()[0].paths, std::vector<std::string>{a});
}

TEST_F(WatchThreadTest, WithoutItsStatesTheThreadEndsAndStartStillSucceeds) {
  // AppState is missing: a programming error that ends only the watch thread.
  auto bare = std::make_shared<context::App>(std::make_shared<context::AppContext>(context::make_context({})), events);
  bare->manage(store);
  auto t = start(bare, jobs.fn(), fast_options());
  ASSERT_TRUE(t) << t.error();
  t->stop();
  EXPECT_NE(bare->try_state<WatchSession>(), nullptr);
}

// An events-mode folder over the limit whose files never become stable stays
// dirty and is scanned every cycle; it is reported once all the same.
TEST_F(WatchThreadTest, AFolderOverTheLimitIsReportedOnceWhileItStaysOver) {
  prefs({{"automationEnabled", true}, {"automationOnStartup", true}});
  WatchFolder f = folder("big");
  f.stabilityDelay = 60;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) image(f, name, name);
  store_folders({f});
  LoopOptions o = fast_options();
  o.snapshot_limit = 2;
  // Every scan reads the clock once; at its own pace, which keeps the files
  // pending for a minute.
  auto scans = std::make_shared<std::atomic<int>>(0);
  o.clock = [scans] {
    ++*scans;
    return std::chrono::steady_clock::now();
  };
  auto t = start(app, jobs.fn(), std::move(o));
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE(eventually([&] { return scans->load() >= 10; }));
  t->stop();
  EXPECT_EQ(events->payloads().size(), 1u);
  EXPECT_TRUE(jobs.taken().empty());
}
