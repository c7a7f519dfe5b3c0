/*
 * Runs both clearing commands over a table of starting states and checks what each one leaves
 * behind: the job and file rows, the saved preferences and presets, the cache entries, and the
 * automation flag. Each case builds a fresh application, saves presets, starts one job and
 * finishes it unless another process should be running it, writes two cache entries and turns
 * automation on before the call. A second test clears all data with the cache taken from the
 * default temporary folder, then checks that the preferences and the cache info read empty.
 */
#include "maintenance/clearing.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "jobs/tests/poison.hpp"
#include "maint_support.hpp"

namespace quarvel::maintenance {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::MaintApp;

// Picks which command a case calls: clear_processing_history or clear_application_data.
enum class Command { history, data };

struct Case {
  const char* what;
  Command command;
  // Each flag adds one condition before the call: a job in this process's slot, a job left
  // unfinished in the database, a deleter that fails for cd.json, or a poisoned slot.
  bool job_active = false;
  bool db_job_running = false;
  bool delete_fails = false;
  bool poisoned = false;
  // nullopt means the call must succeed; otherwise the exact error text expected.
  std::optional<std::string> error;
  // What is left afterwards.
  bool jobs_left, settings_left, cache_left;
};

TEST(Clearing, Table) {
  // Initialisers follow the field order, and the last three are jobs_left, settings_left and
  // cache_left. A refused call keeps all three, a history clear keeps settings and cache, and a
  // full clear removes everything.
  const Case cases[] = {
      {"history, idle", Command::history, false, false, false, false, std::nullopt, false, true, true},
      {"history, job active", Command::history, true, false, false, false, "Stop processing before clearing history",
       true, true, true},
      {"history, a job running in another process", Command::history, false, true, false, false,
       "Stop processing before clearing history", true, true, true},
      {"history, poisoned slot", Command::history, false, false, false, true, kPoisonedLock, true, true, true},
      {"data, idle", Command::data, false, false, false, false, std::nullopt, false, false, false},
      {"data, job active", Command::data, true, false, false, false, "Stop processing first", true, true, true},
      {"data, poisoned slot", Command::data, false, false, false, true, kPoisonedLock, true, true, true},
      {"data, a cache entry cannot be deleted", Command::data, false, false, true, false,
       "Permission denied (os error 13)", true, true, true},
      // Another process's running job does not stop the full wipe.
      {"data, a job running in another process", Command::data, false, true, false, false, std::nullopt, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MaintApp a;
    // Saves preferences that hold the language and a temporary folder inside the scratch folder,
    // so the cache lies there and there are preferences to clear.
    const std::string folder = a.use_cache_base(json{{"language", "pl"}});
    ASSERT_TRUE(a.storage->set("presets", json::array({1})));
    // One job over one file gives the jobs and files tables one row each, which the counts below
    // expect to stay or go.
    auto job = a.storage->begin({a.dir.file("x.png")}, json::object());
    ASSERT_TRUE(job) << job.error();
    // An unfinished job stands for one that another process is running: history clearing refuses
    // it, while the full clear goes ahead.
    if (!c.db_job_running) {
      ASSERT_TRUE(a.storage->finish(*job, "completed"));
    }
    ASSERT_TRUE(cache_dir(*a.storage));
    std::ofstream(folder + "/ab.json") << "{}";
    std::ofstream(folder + "/cd.json") << "{}";
    // Automation starts on so that the last check can see whether the command turned it off.
    a.session->running = true;
    if (c.job_active)
      (void)a.app_state->active_job.with([](jobs::WorkerInputRef& s) { s = jobs::make_worker_input(-1); });
    if (c.poisoned) jobs::poison(a.app_state->active_job);

    // Only cd.json fails; ab.json goes through the real delete_entry, so its presence is not
    // checked in that case.
    Deleter deleter = delete_entry;
    if (c.delete_fails)
      deleter = [&](int dir, const std::string& name) -> Status {
        if (name == "cd.json") return fail("Permission denied (os error 13)");
        return delete_entry(dir, name);
      };
    // Only the full clear takes the session, whose automation flag it turns off.
    Status r = c.command == Command::history ? clear_processing_history(*a.storage, *a.app_state)
                                             : clear_application_data(*a.session, *a.storage, *a.app_state, deleter);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }

    // The counts are read through a separate raw connection to the same database file.
    auto db = quarvel::testing::raw(a.dir.file("db.sqlite3"));
    EXPECT_EQ(quarvel::testing::one(db, "SELECT CAST(count(*) AS TEXT) FROM jobs"), c.jobs_left ? "1" : "0");
    EXPECT_EQ(quarvel::testing::one(db, "SELECT CAST(count(*) AS TEXT) FROM files"), c.jobs_left ? "1" : "0");
    auto prefs = a.storage->get("preferences");
    auto presets = a.storage->get("presets");
    ASSERT_TRUE(prefs && presets);
    EXPECT_EQ(prefs->has_value(), c.settings_left);
    EXPECT_EQ(presets->has_value(), c.settings_left);
    // A failed deletion keeps the entries from that one on.
    EXPECT_EQ(fs::exists(folder + "/cd.json"), c.cache_left);
    if (!c.delete_fails) {
      EXPECT_EQ(fs::exists(folder + "/ab.json"), c.cache_left);
    }
    // Automation goes off with every attempt to clear all data, refused or not.
    EXPECT_EQ(a.session->running.load(), c.command == Command::history);
  }
}

TEST(Clearing, AfterClearingAllDataEverythingReadsEmpty) {
  MaintApp a;
  // The cache follows the defaults once the preferences are gone, so point the
  // default temporary folder at the scratch folder for this test.
  const char* saved = std::getenv("TMPDIR");
  // The previous TMPDIR is kept so it can be restored, or unset again, at the end.
  const std::string old = saved ? saved : "";
  ::setenv("TMPDIR", a.dir.file("tmp").c_str(), 1);
  const std::string folder = a.dir.file("tmp/" + cache_folder_name());
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(folder + "/1.json") << "{}";
  // These preferences name no temporary folder, only cacheGb, so the cache folder comes from
  // TMPDIR both before and after the wipe.
  a.set_preferences(json{{"cacheGb", 2}});
  ASSERT_TRUE(clear_application_data(a.app, *a.storage, *a.app_state));
  auto prefs = a.storage->get("preferences");
  ASSERT_TRUE(prefs);
  EXPECT_FALSE(prefs->has_value());
  auto info = cache_info(a.app);
  ASSERT_TRUE(info) << info.error();
  // The wipe empties the folder under TMPDIR, so the info reports zero bytes and zero items.
  EXPECT_EQ(info->dump(), R"({"bytes":0,"items":0})");
  if (saved)
    ::setenv("TMPDIR", old.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace quarvel::maintenance
