/*
 * Drives the watch cycle's pure steps with a fixed Instant t0 and explicit offsets instead of a
 * running clock. elapsed and polling_due decide timing; scan_folder compares a snapshot with the
 * handled map and with the PendingFiles it updates in place, and returns the files whose
 * fingerprint held for the stability delay. mark_handled then moves that batch into the handled
 * map. job_pipeline, the status payloads, watch_key and automation_enabled are checked for their
 * exact output.
 */
#include "watch/cycle.hpp"

#include <gtest/gtest.h>

#include "preferences/runtime.hpp"

using namespace quarvel::watch;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

const Instant t0{};

}  // namespace

// now minus start must reach the whole delay: with 3 s, 2999 ms and 3 s less 1 ns fall short while
// 3 s counts, and UINT64_MAX seconds is not reached after 3 s, so it does not wrap to a short
// wait.
TEST(WatchCycle, DelaysCountFromTheFirstInstantWithoutRounding) {
  EXPECT_TRUE(elapsed(t0, t0, 0));
  EXPECT_FALSE(elapsed(t0, t0 + 2999ms, 3));
  EXPECT_FALSE(elapsed(t0, t0 + 3s - 1ns, 3));
  EXPECT_TRUE(elapsed(t0, t0 + 3s, 3));
  EXPECT_FALSE(elapsed(t0 + 1s, t0, 0));  // a clock that went back never counts
  EXPECT_FALSE(elapsed(t0, t0 + 3s, UINT64_MAX));

  EXPECT_TRUE(polling_due(std::nullopt, 30, t0));  // a folder never scanned is due at once
  EXPECT_FALSE(polling_due(t0, 30, t0 + 29s));
  // Due exactly at the last scan plus the interval: 29 s after t0 is early, 30 s is due.
  EXPECT_TRUE(polling_due(t0, 30, t0 + 30s));
}

TEST(WatchCycle, AFileJoinsTheBatchOnlyAfterKeepingOneFingerprintForTheDelay) {
  PendingFiles pending;
  FolderSnapshot snap{{"/in/a.jpg", "10:1"}};
  // Each scan sees the same fingerprint and reports a candidate, none forms a batch, and the entry
  // keeps the first sighting's time t0.
  for (auto at : {0ms, 1000ms, 2900ms}) {
    auto r = scan_folder(snap, {}, pending, false, 3, t0 + at);
    EXPECT_TRUE(r.had_candidate);
    EXPECT_TRUE(r.batch.empty()) << at.count();
  }
  EXPECT_EQ(pending.at("/in/a.jpg"), (PendingFile{"10:1", t0}));
  EXPECT_EQ(scan_folder(snap, {}, pending, false, 3, t0 + 3s).batch, std::vector<std::string>{"/in/a.jpg"});

  // Growing at t=2 restarts the wait from that scan.
  PendingFiles growing;
  scan_folder(snap, {}, growing, false, 3, t0);
  FolderSnapshot grown{{"/in/a.jpg", "20:2"}};
  EXPECT_TRUE(scan_folder(grown, {}, growing, false, 3, t0 + 2s).batch.empty());
  // At 4 s only 2 s have passed since the change at 2 s; at 5 s the 3 s are full.
  EXPECT_TRUE(scan_folder(grown, {}, growing, false, 3, t0 + 4s).batch.empty());
  EXPECT_EQ(growing.at("/in/a.jpg"), (PendingFile{"20:2", t0 + 2s}));
  EXPECT_EQ(scan_folder(grown, {}, growing, false, 3, t0 + 5s).batch.size(), 1u);
}

TEST(WatchCycle, HandledAndChangedFilesByProcessModified) {
  const FolderSnapshot seen{{"/in/same.jpg", "1:1"}, {"/in/changed.jpg", "1:1"}, {"/in/gone.png", "5:5"}};
  // gone.png was handled, deleted and replaced by another file of the same
  // path: it counts as changed, not new.
  const FolderSnapshot snap{
      {"/in/changed.jpg", "2:2"}, {"/in/gone.png", "6:6"}, {"/in/new.tif", "3:3"}, {"/in/same.jpg", "1:1"}};
  struct Case {
    bool process_modified;
    std::vector<std::string> batch;
  } cases[] = {
      {false, {"/in/new.tif"}},
      {true, {"/in/changed.jpg", "/in/gone.png", "/in/new.tif"}},
  };
  for (const auto& c : cases) {
    PendingFiles pending;
    // With a 1 s delay the scan at t0 only starts each wait; the batch forms at t0 + 1 s, in the
    // snapshot's byte order.
    auto r = scan_folder(snap, seen, pending, c.process_modified, 1, t0);
    EXPECT_TRUE(r.batch.empty());
    r = scan_folder(snap, seen, pending, c.process_modified, 1, t0 + 1s);
    EXPECT_EQ(r.batch, c.batch) << c.process_modified;
    // scan_folder leaves batch files in pending; removing them is left to mark_handled.
    EXPECT_EQ(pending.size(), c.batch.size());
  }

  // Nothing new: no candidate, so an events-mode folder loses its mark.
  PendingFiles pending;
  EXPECT_FALSE(scan_folder({{"/in/same.jpg", "1:1"}}, seen, pending, true, 1, t0).had_candidate);
  // Handled entries missing from the snapshot are not candidates either.
  EXPECT_FALSE(scan_folder({}, seen, pending, true, 1, t0).had_candidate);
}

TEST(WatchCycle, DeletedPendingFilesAreForgottenAndBatchesMarkedHandled) {
  PendingFiles pending{{"/in/a.jpg", {"1:1", t0}}, {"/in/b.jpg", {"2:2", t0}}};
  FolderSnapshot snap{{"/in/b.jpg", "2:2"}, {"/in/c.jpg", "3:3"}};
  // a.jpg has left the snapshot and is dropped from pending, while b.jpg has waited since t0 and
  // is ready.
  auto r = scan_folder(snap, {}, pending, false, 1, t0 + 1s);
  EXPECT_FALSE(pending.contains("/in/a.jpg"));
  EXPECT_EQ(r.batch, std::vector<std::string>{"/in/b.jpg"});  // c.jpg was just met

  FolderSnapshot seen{{"/old/x.png", "9:9"}};
  // Copies each batch path's snapshot fingerprint into seen, keeping unrelated entries such as
  // /old/x.png, and removes it from pending.
  mark_handled(r.batch, snap, seen, pending);
  EXPECT_EQ(seen, (FolderSnapshot{{"/in/b.jpg", "2:2"}, {"/old/x.png", "9:9"}}));
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending.contains("/in/c.jpg"));
}

TEST(WatchCycle, TheJobPipelineCarriesTheFolderAndTheCurrentPreferences) {
  WatchFolder f;
  f.id = "inbox-1";
  f.folder = "/data/in";
  f.continueOnError = false;
  f.notifications = "off";
  f.pipeline.output = "/data/out";
  f.pipeline.quality = 55;
  f.pipeline.runtime = quarvel_core::RuntimeOptions{};
  f.pipeline.runtime->counterOffset = 77;  // whatever the folder held there is replaced

  const Json prefs{{"collision", "overwrite"}, {"priority", "low"}, {"stopOnError", false}};
  // Runtime options are rebuilt from preferences::runtime and then set from the folder: inputRoot
  // from its path, watchId from its id, notificationPolicy from its notifications, stopOnError
  // true with continueOnError false despite the preference's false, and collision "suffix" despite
  // "overwrite".
  auto p = job_pipeline(f, prefs);
  ASSERT_TRUE(p.runtime);
  quarvel_core::RuntimeOptions expected = quarvel::preferences::runtime(prefs);
  ASSERT_EQ(expected.priority, "low");  // the preferences do reach the options
  expected.inputRoot = "/data/in";
  expected.watchId = "inbox-1";
  expected.stopOnError = true;
  expected.collision = "suffix";
  expected.notificationPolicy = "off";
  EXPECT_EQ(*p.runtime, expected);
  p.runtime.reset();
  f.pipeline.runtime.reset();
  EXPECT_EQ(p, f.pipeline);  // every other member as the folder stores it
}

TEST(WatchCycle, StatusPayloadsKeysAndAutomationSwitch) {
  // Compact JSON with keys in sorted order; a completed status carries an explicit null error.
  EXPECT_EQ(processing_status("a", 3), R"({"count":3,"id":"a","status":"processing"})");
  EXPECT_EQ(completed_status("a"), R"({"error":null,"id":"a","status":"completed"})");
  EXPECT_EQ(error_status("a", "Zadanie \"x\""), R"({"error":"Zadanie \"x\"","id":"a","status":"error"})");

  WatchFolder f;
  f.folder = "/data/in";
  // The folder text, a colon and the recursion flag, so a change to either gives a new key.
  EXPECT_EQ(watch_key(f), "/data/in:false");
  f.includeSubfolders = true;
  EXPECT_EQ(watch_key(f), "/data/in:true");

  // Only the boolean true enables: a missing key, the text "true", 1, false, an array and null all
  // read as off.
  EXPECT_TRUE(automation_enabled(Json{{"automationEnabled", true}}));
  for (const Json& v : {Json::object(), Json{{"automationEnabled", "true"}}, Json{{"automationEnabled", 1}},
                        Json{{"automationEnabled", false}}, Json::array(), Json(nullptr)})
    EXPECT_FALSE(automation_enabled(v)) << v.dump();
}
