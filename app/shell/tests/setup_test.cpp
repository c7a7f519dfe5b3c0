/*
 * Checks the setup hook against fake services. It opens the store under the data folder derived
 * from HOME and makes that folder and the database private. It applies the preferences for log
 * level, window state and automation. It calls the services in a fixed order and stops at the
 * first failing step. FakeServices logs each call and can fail a chosen one, and Env supplies a
 * HOME that points at a temporary folder.
 */
#include "shell/setup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../../cli/tests/support.hpp"
#include "context/logger.hpp"
#include "watch/session.hpp"

namespace quarvel::shell {
namespace {

struct NoEvents : context::Events {
  Status emit(std::string_view, std::string_view) override { return {}; }
};

// Each overridden service appends its name, so calls records the order; fail_at makes that one
// step return an error after it is recorded.
struct FakeServices : SetupServices {
  std::vector<std::string> calls;
  std::optional<std::string> fail_at;
  TrayDefinition tray;
  Status step(const std::string& name) {
    calls.push_back(name);
    // Comparing the optional with a string is false while fail_at is empty, so by default nothing
    // fails.
    if (fail_at == name) return fail(name + " failed");
    return {};
  }
  Status register_updater(const nlohmann::json&) override { return step("updater"); }
  Status register_window_state() override { return step("window-state"); }
  Status build_tray(const TrayDefinition& t) override {
    tray = t;
    return step("tray");
  }
  void start_watch(context::App& app) override {
    calls.push_back("watch");
    // The watch session must already be managed when the watcher is started.
    EXPECT_NE(app.try_state<watch::WatchSession>(), nullptr);
  }
  void spawn_update_check(context::App&) override { calls.push_back("update-check"); }
};

struct Env {
  testing::TempDir dir;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> vars;
  Env() { vars["HOME"] = dir.path.string(); }
  context::GetEnv get() const {
    // The lambda captures this, so the returned function must not outlive the Env.
    return [this](std::string_view k) -> std::optional<std::string> {
      auto it = vars.find(k);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  // The folder setup is expected to use: HOME, then .local/share, then the app id.
  std::string data() const { return (dir.path / ".local/share/pl.corvantis.quarvel").string(); }
};

std::shared_ptr<context::App> make_app() {
  return std::make_shared<context::App>(std::make_shared<context::AppContext>(context::make_context({})),
                                        std::make_shared<NoEvents>());
}

// Writes preferences before setup runs, into the same database file setup will open.
void seed_preferences(const Env& env, const nlohmann::json& prefs) {
  std::filesystem::create_directories(env.data());
  auto s = Storage::open_inner(env.data() + "/quarvelon.sqlite3", false, {});
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->set("preferences", prefs));
}

TEST(Setup, OpensTheStoreAndRegistersEverythingInOrder) {
  Env env;
  auto app = make_app();
  FakeServices services;
  ASSERT_TRUE(setup(*app, services, {env.get(), {}}));
  EXPECT_TRUE(std::filesystem::exists(env.data() + "/quarvelon.sqlite3"));
  EXPECT_NE(app->try_state<Storage>(), nullptr);
  ASSERT_NE(app->try_state<watch::WatchSession>(), nullptr);
  EXPECT_FALSE(app->state<watch::WatchSession>().running);
  std::vector<std::string> expected;
  // The updater step runs only when the build's updater section is present, so the expected list
  // includes it only then.
  if (!app->context().config.plugin_section("updater").is_null()) expected.push_back("updater");
  for (const char* s : {"window-state", "tray", "watch", "update-check"}) expected.push_back(s);
  EXPECT_EQ(services.calls, expected);

  // The tray carries a show item and a quit item, the two ids the tray menu handler acts on.
  EXPECT_EQ(services.tray.id, "main");
  EXPECT_EQ(services.tray.tooltip, "Quarvel");
  ASSERT_EQ(services.tray.items.size(), 2u);
  EXPECT_EQ(services.tray.items[0].id, "show");
  EXPECT_EQ(services.tray.items[0].text, "Quarvel");
  EXPECT_EQ(services.tray.items[1].id, "quit");
  EXPECT_EQ(services.tray.items[1].text, "Quit Quarvel");
  EXPECT_NE(services.tray.icon, nullptr);
}

// The history names every job's files, titles and notes: only this account reads it.
TEST(Setup, DataFolderAndDatabaseArePrivate) {
  // Under umask 022, new files come out 0644 and folders 0755, so the 0700 and 0600 checks show
  // that setup sets the modes itself.
  const mode_t umask_before = ::umask(022);
  // lstat stops a symlink from reporting its target's mode, and only permission bits are compared.
  auto mode_of = [](const std::string& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // The second pass seeds a store and then opens it up to 0755 and 0644, so setup must also
  // tighten files that already exist.
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "left readable to all by an earlier version" : "new");
    Env env;
    const std::string db = env.data() + "/quarvelon.sqlite3";
    if (earlier) {
      seed_preferences(env, nlohmann::json::object());
      ASSERT_EQ(::chmod(env.data().c_str(), 0755), 0);
      ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    }
    auto app = make_app();
    FakeServices services;
    ASSERT_TRUE(setup(*app, services, {env.get(), {}}));
    EXPECT_EQ(mode_of(env.data()), 0700u);
    EXPECT_EQ(mode_of(db), 0600u);
  }
  ::umask(umask_before);
}

// Only real JSON types take effect: the string "false" still registers window state, "trace"
// leaves the level at info, and the string "true" does not start automation.
TEST(Setup, PreferencesDecideLevelWindowStateAndAutomation) {
  using nlohmann::json;
  struct Case {
    json prefs;
    bool window_state;
    context::LogLevel level;
    bool running;
  } cases[] = {
      {json::object(), true, context::LogLevel::info, false},
      {{{"restoreWindow", false}, {"logLevel", "debug"}}, false, context::LogLevel::debug, false},
      {{{"restoreWindow", "false"}, {"logLevel", "trace"}}, true, context::LogLevel::info, false},
      {{{"logLevel", "warn"}, {"automationEnabled", true}, {"automationOnStartup", true}},
       true,
       context::LogLevel::warn,
       true},
      {{{"automationEnabled", true}, {"automationOnStartup", "true"}}, true, context::LogLevel::info, false},
  };
  // Each case gets a fresh HOME and app, so one case's preferences never carry into the next.
  for (const auto& c : cases) {
    Env env;
    seed_preferences(env, c.prefs);
    auto app = make_app();
    FakeServices services;
    ASSERT_TRUE(setup(*app, services, {env.get(), {}})) << c.prefs.dump();
    const bool registered =
        std::find(services.calls.begin(), services.calls.end(), "window-state") != services.calls.end();
    EXPECT_EQ(registered, c.window_state) << c.prefs.dump();
    EXPECT_EQ(context::max_log_level(), c.level) << c.prefs.dump();
    // Automation starts only when automationEnabled and automationOnStartup are both JSON true.
    EXPECT_EQ(app->state<watch::WatchSession>().running.load(), c.running) << c.prefs.dump();
  }
  // The log level is process-wide, so it is put back for later tests.
  context::set_max_log_level(context::LogLevel::info);
}

TEST(Setup, AFailingStepStopsTheLaterOnes) {
  {
    Env env;
    // A file placed where the data folder belongs makes folder creation fail with an OS error
    // before the store opens.
    std::filesystem::create_directories(env.dir.path / ".local/share");
    testing::write_file(env.data(), "a file where the folder belongs");
    auto app = make_app();
    FakeServices services;
    auto r = setup(*app, services, {env.get(), {}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
    // Only the updater step may run before the store is opened, so at most that step has been
    // called.
    EXPECT_TRUE(services.calls.empty() || services.calls == std::vector<std::string>{"updater"});
    EXPECT_EQ(app->try_state<Storage>(), nullptr);
  }
  {
    Env env;
    // With no HOME, no data folder can be derived, so setup fails.
    env.vars.erase("HOME");
    auto app = make_app();
    FakeServices services;
    EXPECT_FALSE(setup(*app, services, {env.get(), {}}));
  }
  {
    Env env;
    auto app = make_app();
    FakeServices services;
    services.fail_at = "tray";
    auto r = setup(*app, services, {env.get(), {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tray failed");
    // Tray is the last call, so watch and update-check never run, and the watch session was never
    // managed.
    EXPECT_EQ(services.calls.back(), "tray");
    EXPECT_EQ(app->try_state<watch::WatchSession>(), nullptr);
  }
}

}  // namespace
}  // namespace quarvel::shell
