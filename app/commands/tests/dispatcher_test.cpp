/*
 * Tests how `Dispatcher` threads and answers commands. Main-thread commands call the callback
 * before invoke_handler returns, while runtime commands answer later from another thread. `Gate`
 * and `HeldOpener` hold a scan or an open request inside a running command, so the test can check
 * that other commands still answer in the meantime. Further tests cover failures inside bodies,
 * states that are not managed, arguments given as text, and commands whose bodies belong to other
 * modules.
 */
#include "commands/dispatcher.hpp"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "context/platform.hpp"
#include "quarvel/base/json.hpp"
#include "support.hpp"

using namespace quarvel::commands;
using namespace quarvel::commands::testing;
using nlohmann::json;

namespace {

// A scan that waits until released, so an asynchronous command can be held open.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  // Both flags are read and written only under mutex: entered is set by wait, open by release.
  bool open = false;
  bool entered = false;
  // It marks itself entered and wakes any wait_entered caller before blocking. Waiting with a
  // predicate also lets a release that came first through at once.
  void wait() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  // notify_all wakes both the held scan and any wait_entered caller.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(Dispatcher, MainThreadCommandsAnswerBeforeReturning) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  std::optional<Answer> answer;
  std::thread::id answered_on;
  // save_value runs on the main thread, so the callback has already run when invoke_handler
  // returns, on the test's own thread.
  ASSERT_TRUE(d.invoke_handler("save_value", {{"key", "k"}, {"value", {1, 2}}}, [&](Answer a) {
    answer = std::move(a);
    answered_on = std::this_thread::get_id();
  }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(text_of(answer), "null");
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Dispatcher, RunTimeCommandsAnswerLaterWhileOthersRun) {
  TestApp t;
  Gate gate;
  Services s = t.services();
  // The replaced scan blocks inside gate.wait, which keeps the runtime import_images command open
  // while the test goes on.
  s.scan = [&](std::vector<std::string> paths) {
    gate.wait();
    return quarvel::testing::fake_scan(std::move(paths));
  };
  Dispatcher d(t.app, s);

  // The promise carries the answer and the answering thread's id back to the test.
  std::promise<std::pair<Answer, std::thread::id>> imported;
  auto done = imported.get_future();
  ASSERT_TRUE(d.invoke_handler("import_images", {{"paths", {"a.png"}}}, [&](Answer a) {
    imported.set_value({std::move(a), std::this_thread::get_id()});
  }));
  // Waiting until the scan is entered makes sure the load_value check below happens while the
  // import is actually held.
  gate.wait_entered();
  // The held import does not hold up a command of the main thread.
  EXPECT_EQ(text_of(call(d, "load_value", {{"key", "lastInputDirectory"}})), "\"\"");
  // A zero wait_for checks that the import has not answered yet.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gate.release();
  auto [answer, thread] = done.get();
  EXPECT_EQ(text_of(answer), R"([{"path":"a.png","name":"x.png","format":"Png","size":1,"width":10,"height":20}])");
  // The answer came from a thread other than the test's.
  EXPECT_NE(thread, std::this_thread::get_id());
}

// An opener that holds each request until released (or a while has passed, so
// a dispatcher that waits for it on its own thread is caught, not hung).
struct HeldOpener : quarvel::context::Opener {
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> opened;
  // Repeats Gate::wait inline but with a five-second limit, then records the target under its own
  // mutex and returns an empty (successful) status.
  quarvel::Status open(std::string_view target) override {
    {
      std::unique_lock lock(gate.mutex);
      gate.entered = true;
      gate.cv.notify_all();
      gate.cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate.open; });
    }
    std::lock_guard lock(mutex);
    opened.emplace_back(target);
    return {};
  }
};

// Opening a folder or a vendor page waits for the desktop's verdict away from
// the caller's thread: the dispatcher returns at once and answers when it ends.
TEST(Dispatcher, OpeningWaitsOffTheCallersThread) {
  struct Case {
    const char* command;
    json args;
    std::string opened;
  };
  TestApp t;
  const Case cases[] = {
      {"open_local_folder", {{"path", t.dir.path().string()}, {"kind", nullptr}}, t.dir.path().string()},
      {"open_app_link", {{"kind", "website"}}, "https://www.corvantis.invalid"},
  };
  auto opener = std::make_shared<HeldOpener>();
  // The held opener is registered in the app before the dispatcher is built.
  t.app.manage<quarvel::context::Opener>(opener);
  Dispatcher d(t.app, t.services());
  for (const auto& c : cases) {
    // One opener serves both cases, so its flags and record are reset while no request is pending.
    opener->gate.open = opener->gate.entered = false;
    opener->opened.clear();
    std::promise<Answer> answered;
    auto done = answered.get_future();
    ASSERT_TRUE(d.invoke_handler(c.command, c.args, [&](Answer a) { answered.set_value(std::move(a)); }));
    // The open is still held, so no answer may have arrived yet.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.command;
    opener->gate.wait_entered();
    // A main-thread command answers while the open is held.
    EXPECT_EQ(text_of(call(d, "load_value", {{"key", "nothing"}})), "null") << c.command;
    opener->gate.release();
    EXPECT_EQ(text_of(done.get()), "null") << c.command;
    EXPECT_EQ(opener->opened, std::vector<std::string>{c.opened}) << c.command;
  }
}

TEST(Dispatcher, FailuresInsideBodiesBecomeErrorAnswers) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  // The fake scan throws on this name, on the blocking pool.
  EXPECT_EQ(text_of(call(d, "import_images", {{"paths", {"x.boom"}}})), "error: task failed: scan blew up");
  // A scan that reports failure rather than throwing gives its own reason, without the "task
  // failed:" prefix.
  EXPECT_EQ(text_of(call(d, "import_images", {{"paths", {"x.bad"}}})), "error: not an image");
  // The dispatcher keeps working afterwards.
  EXPECT_EQ(text_of(call(d, "load_value", {{"key", "nothing"}})), "null");
}

TEST(Dispatcher, MissingStateIsAnsweredNamingFieldAndCommand) {
  // Without states, each command that needs one fails and names the missing field and the command.
  TestApp t(/*with_states=*/false);
  Dispatcher d(t.app, t.services());
  EXPECT_EQ(text_of(call(d, "load_value", {{"key", "k"}})),
            "error: state not managed for field `storage` on command `load_value`; register it before using this "
            "command");
  EXPECT_EQ(text_of(call(d, "control_job", {{"action", "pause"}})),
            "error: state not managed for field `state` on command `control_job`; register it before using this "
            "command");
  EXPECT_EQ(text_of(call(d, "job_status", json::object())),
            "error: state not managed for field `state` on command `job_status`; register it before using this "
            "command");
  // Commands that take no state still answer.
  EXPECT_TRUE(text_of(call(d, "health", json::object())).starts_with("{\"version\":"));
}

TEST(Dispatcher, ArgumentsAsText) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  // Dispatches text arguments and blocks on the future, so it works for main-thread and runtime
  // commands alike.
  auto one = [&](std::string_view name, std::string_view args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    d.dispatch(name, args, [&](Answer a) { p.set_value(std::move(a)); });
    return text_of(f.get());
  };
  EXPECT_EQ(one("save_value", R"({"key":"settings","value":{"b":1,"a":[true,null]}})"), "null");
  // Whitespace around the text is accepted, and the stored object comes back with its keys sorted.
  EXPECT_EQ(one("load_value", R"( {"key":"settings"} )"), R"({"a":[true,null],"b":1})");
  // Truncated JSON fails; the second call after << only supplies the message shown on failure.
  EXPECT_TRUE(one("load_value", R"({"key":)").starts_with("error: ")) << one("load_value", R"({"key":)");
  // The expected text comes from TextReader itself after reading one value, so the test checks
  // that the dispatcher passes on the reader's trailing-data error unchanged.
  EXPECT_EQ(
      one("load_value", "{} x"), "error: " + [] {
        quarvel::json::TextReader r("{} x");
        (void)r.skip_value();
        return r.end().error();
      }());
}

TEST(Dispatcher, JobControlAndEngineCommands) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  // With no active job, pausing fails while job_status answers null.
  EXPECT_EQ(text_of(call(d, "control_job", {{"action", "pause"}})), "error: Brak aktywnego zadania");
  EXPECT_EQ(text_of(call(d, "job_status", json::object())), "null");
  EXPECT_EQ(text_of(call(d, "engine_self_test", json::object())),
            R"({"codecs":["Jpeg","Png","WebP","Tiff"],"ok":true})");
  auto resources = call(d, "processing_resources", json::object());
  // Checks both the outer result and the Answer inside it before parsing.
  ASSERT_TRUE(resources && *resources);
  EXPECT_TRUE(json::parse(**resources).is_object());
}

}  // namespace

namespace {

// The entries of other modules' bodies hand their arguments and states over
// unchanged and answer the body's result.
TEST(Dispatcher, EntriesOfOtherModules) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  // The session is the app's managed state, so the command's effect on running shows through this
  // reference.
  auto& session = t.app.state<quarvel::watch::WatchSession>();
  EXPECT_EQ(text_of(call(d, "set_automation_running", {{"enabled", true}})), "null");
  EXPECT_TRUE(session.running.load());
  EXPECT_EQ(text_of(call(d, "set_automation_running", {{"enabled", false}})), "null");
  EXPECT_FALSE(session.running.load());

  // A 41-character id is refused, while a short unknown id gives an empty list.
  EXPECT_EQ(text_of(call(d, "load_watch_history", {{"id", std::string(41, 'a')}})), "error: Invalid watcher");
  EXPECT_EQ(text_of(call(d, "load_watch_history", {{"id", "none"}})), "[]");
  EXPECT_EQ(text_of(call(d, "set_watch_folders", {{"folders", json::array()}})), "null");
  EXPECT_EQ(text_of(call(d, "load_value", {{"key", "watchFolders"}})), "[]");

  // Download and install both refuse when no update has been checked or selected.
  EXPECT_EQ(text_of(call(d, "download_app_update", json::object())), "error: Check for an update first");
  EXPECT_EQ(text_of(call(d, "install_app_update", {{"onRestart", true}})), "error: No update selected");
  EXPECT_TRUE(json::parse(*call(d, "app_update_status", json::object()).value()).is_object());
  EXPECT_EQ(text_of(call(d, "request_notification_permission", json::object())), "\"Granted\"");
  // A 513-character cursor is refused.
  EXPECT_EQ(text_of(call(d, "gateway_notifications", {{"after", std::string(513, 'c')}})),
            "error: Invalid notification cursor");

  // Clearing the history goes through the store.
  ASSERT_TRUE(t.storage->create({}, json::object(), "t", "n"));
  // The one entry created through the store is listed before clearing.
  EXPECT_EQ(json::parse(*call(d, "load_history", json::object()).value()).size(), 1u);
  EXPECT_EQ(text_of(call(d, "clear_processing_history", json::object())), "null");
  EXPECT_EQ(text_of(call(d, "load_history", json::object())), "[]");
}

}  // namespace
