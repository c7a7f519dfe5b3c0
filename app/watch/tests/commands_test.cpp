/*
 * Exercises set_watch_folders and load_watch_history against a real store, using the app, store
 * and folder helpers that WatchApp brings in. Saving checks the whole list before writing
 * anything. It then stores the list in serialize_list form, decides for each folder whether its
 * baseline under seen_key is kept, emptied or renewed from a fresh snapshot, and sets the
 * session's running flag when automationEnabled is JSON true. History rows are the jobs whose
 * pipeline runtime carries the folder's watchId.
 */
#include "watch/commands.hpp"

#include <gtest/gtest.h>

#include "quarvel/core/publish.hpp"

#include "watch/tests/watch_fixture.hpp"

using namespace quarvel;
using namespace quarvel::watch;
using namespace quarvel::watch::testing;
using Json = nlohmann::json;

namespace {

struct WatchCommands : ::testing::Test, WatchApp {
  // The stored baseline text, or "absent".
  std::string baseline(const std::string& id) {
    // get yields a failure, no value or JSON; mapping these to "error: ...", "absent" and the dump
    // lets one string comparison tell the three apart.
    auto v = store->get(seen_key(id));
    if (!v) return "error: " + v.error();
    return *v ? (*v)->dump() : "absent";
  }
  // The JSON string "absent" stands for a failed read or no value, and no stored array can equal
  // it.
  Json stored_list() {
    auto v = store->get(kWatchFoldersKey);
    return v && *v ? **v : Json("absent");
  }
};

}  // namespace

// Each case edits the previous entry (before) or the saved one (now); in these cases the baseline
// changes only when the folder text, recursion or the id's presence in the previous list changes,
// or when processExisting goes from off to on, which empties it so every file counts as new.
TEST_F(WatchCommands, TheBaselineIsKeptOrRenewedBySettings) {
  struct Case {
    const char* name;
    std::function<void(WatchFolder& before, WatchFolder& now)> change;
    const char* expected;  // "kept", "{}" or "snapshot"
  } cases[] = {
      {"only the pipeline", [](WatchFolder&, WatchFolder& n) { n.pipeline.quality = 10; }, "kept"},
      {"other settings",
       [](WatchFolder&, WatchFolder& n) {
         n.enabled = false;
         n.detection = "polling";
         n.pollingInterval = 60;
         n.stabilityDelay = 9;
         n.processModified = true;
         n.continueOnError = false;
         n.notifications = "all";
         n.preset = "web";
       },
       "kept"},
      {"processExisting switched off", [](WatchFolder& b, WatchFolder&) { b.processExisting = true; }, "kept"},
      {"processExisting on both times",
       [](WatchFolder& b, WatchFolder& n) { b.processExisting = n.processExisting = true; }, "kept"},
      {"processExisting switched on", [](WatchFolder&, WatchFolder& n) { n.processExisting = true; }, "{}"},
      {"recursion", [](WatchFolder&, WatchFolder& n) { n.includeSubfolders = true; }, "snapshot"},
      {"trailing slash", [](WatchFolder&, WatchFolder& n) { n.folder += "/"; }, "snapshot"},
      {"another id", [](WatchFolder& b, WatchFolder&) { b.id = "other"; }, "snapshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchFolder before = folder("inbox");
    WatchFolder now = before;
    c.change(before, now);
    store_folders({before});
    // The marker path is not in the folder, so a kept baseline cannot pass for a renewed one, and
    // a.jpg gives the renewed snapshot one entry, so it also differs from "{}".
    const Json kept{{"/marker.jpg", "1:1"}};
    ASSERT_TRUE(store->set(seen_key("inbox"), kept));
    image(now, "a.jpg", "aa");

    ASSERT_TRUE(set_watch_folders(*app, *store, {now}));
    std::string expected = c.expected;
    if (expected == "kept") expected = kept.dump();
    // Taken with the new folder text and recursion; a trailing slash changes every key, since keys
    // begin with the folder text as given.
    if (expected == "snapshot") expected = seen_value(snapshot(now.folder, now.includeSubfolders)).dump();
    EXPECT_EQ(baseline("inbox"), expected);
    EXPECT_EQ(stored_list(), serialize_list({now}));
  }
}

// An object, an array holding a non-record, and null cannot be read as a folder list, so no folder
// has a previous entry and each baseline, reset to {} first, becomes a one-entry snapshot.
TEST_F(WatchCommands, AStoredListThatIsNotAListRenewsEveryBaseline) {
  WatchFolder f = folder("inbox");
  image(f, "a.jpg", "aa");
  for (const Json& prev : {Json::object(), Json::array({f.serialize(), Json("x")}), Json(nullptr)}) {
    ASSERT_TRUE(store->set(kWatchFoldersKey, prev));
    ASSERT_TRUE(store->set(seen_key("inbox"), Json::object()));
    ASSERT_TRUE(set_watch_folders(*app, *store, {f})) << prev.dump();
    EXPECT_EQ(load_seen(*store, "inbox").size(), 1u) << prev.dump();
  }

  // Stored text that is not JSON fails the command before anything is written.
  auto db = quarvel::testing::raw(dir.file(kDatabaseFileName));
  // Writes straight into the settings table, past the store's JSON setter, to plant text that does
  // not parse.
  quarvel::testing::exec(db, "UPDATE settings SET value='[' WHERE key='watchFolders'");
  ASSERT_TRUE(store->set(seen_key("inbox"), Json::object()));
  auto r = set_watch_folders(*app, *store, {f});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(baseline("inbox"), "{}");
}

TEST_F(WatchCommands, RefusedListsWriteNothing) {
  // Twelve folders are accepted further down, while thirteen are refused with kTooManyFolders
  // before anything is stored for f0.
  std::vector<WatchFolder> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(folder("f" + std::to_string(i)));
  auto thirteen = twelve;
  thirteen.push_back(folder("f12"));
  EXPECT_EQ(set_watch_folders(*app, *store, thirteen).error(), kTooManyFolders);
  EXPECT_EQ(stored_list(), Json("absent"));
  EXPECT_EQ(baseline("f0"), "absent");

  // A repeated id, or an invalid later folder: the first folder's baseline is
  // not written either, and the stored list stays.
  WatchFolder a = folder("a");
  WatchFolder bad = folder("b");
  // An output folder equal to the watched folder is refused as kSeparateFolders.
  bad.pipeline.output = bad.folder;
  // Cut at its NUL, the path would name another folder, and the list be stored so.
  WatchFolder cut = folder("c");
  cut.folder += std::string(1, '\0') + "x";
  struct Case {
    std::vector<WatchFolder> list;
    std::string error;
  } cases[] = {
      {{a, folder("a")}, kDuplicateFolder},
      {{a, bad}, kSeparateFolders},
      {{a, cut}, std::string(quarvel_core::kNulInPath)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_watch_folders(*app, *store, c.list).error(), c.error);
    EXPECT_EQ(baseline("a"), "absent");
    EXPECT_EQ(stored_list(), Json("absent"));
  }

  ASSERT_TRUE(set_watch_folders(*app, *store, twelve));
  EXPECT_EQ(stored_list().size(), 12u);
  ASSERT_TRUE(set_watch_folders(*app, *store, {a, folder("A")}));  // ids compare case-sensitively
}

// Only JSON true counts: false and the text "true" leave running false, and it is reset each round
// so one round cannot carry into the next.
TEST_F(WatchCommands, SavingSetsRunningOnlyWhenAutomationIsEnabled) {
  for (const Json& prefs_value : {Json{{"automationEnabled", false}}, Json{{"automationEnabled", "true"}}}) {
    prefs(prefs_value);
    session().running.store(false);
    ASSERT_TRUE(set_watch_folders(*app, *store, {}));
    EXPECT_FALSE(session().running.load()) << prefs_value.dump();
  }
  prefs({{"automationEnabled", true}});
  ASSERT_TRUE(set_watch_folders(*app, *store, {}));
  EXPECT_TRUE(session().running.load());
  // An empty list is still written, as an empty array.
  EXPECT_EQ(stored_list(), Json::array());

  set_automation_running(*app, false);
  EXPECT_FALSE(session().running.load());
  set_automation_running(*app, true);
  EXPECT_TRUE(session().running.load());
}

TEST_F(WatchCommands, StorageErrorsAreTheAnswer) {
  quarvel::StorageTestAccess::poison(*store);
  EXPECT_EQ(set_watch_folders(*app, *store, {folder("a")}).error(), kPoisonedLock);
  EXPECT_EQ(load_watch_history(*store, "a").error(), kPoisonedLock);
}

TEST_F(WatchCommands, HistoryListsTheFoldersJobsNewestFirst) {
  // A job belongs to a folder through pipeline.runtime.watchId; the second job, for "other", must
  // not appear.
  auto pipeline_for = [](const std::string& id) {
    quarvel_core::Pipeline p;
    p.runtime = quarvel_core::RuntimeOptions{};
    p.runtime->watchId = id;
    return p.to_value();
  };
  auto first = store->begin({"/in/a.png"}, pipeline_for("inbox"));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(store->begin({"/in/b.png"}, pipeline_for("other")));
  auto third = store->begin({"/in/c.png"}, pipeline_for("inbox"));
  ASSERT_TRUE(third);
  ASSERT_TRUE(store->finish(*third, "completed"));

  auto rows = load_watch_history(*store, "inbox");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["id"], *third);
  EXPECT_EQ((*rows)[0]["status"], "completed");
  EXPECT_EQ((*rows)[1]["id"], *first);
  std::vector<std::string> keys;
  for (auto& [k, v] : (*rows)[0].items()) keys.push_back(k);
  // nlohmann objects iterate in sorted key order, so this checks that each row has exactly these
  // four keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "error", "id", "status"}));

  // The id goes to the query as a value, never as SQL.
  EXPECT_EQ(load_watch_history(*store, "x' OR 1=1 --"), Json::array());

  // An id of 40 ASCII bytes is accepted and simply matches nothing; 41 are refused with
  // kInvalidWatcher.
  EXPECT_EQ(load_watch_history(*store, std::string(40, 'a')), Json::array());
  EXPECT_EQ(load_watch_history(*store, std::string(41, 'a')).error(), kInvalidWatcher);
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\xc3\xa9";  // 40 characters, 80 bytes
  // Refused although it is only 40 characters long, so the limit is not a plain character count.
  EXPECT_EQ(load_watch_history(*store, wide).error(), kInvalidWatcher);
}
