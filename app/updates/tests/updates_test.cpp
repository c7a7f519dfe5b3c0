/*
 * Exercises the updater's check, download and install operations against UpdaterApp's scripted
 * network. Results are read through the status summary, the recorded events, the saved settings
 * and the executable file. The UpdatesFlow fixture wraps each operation on the fixture's App and
 * Updates state, and downloaded() performs the check and download that the install tests need. The
 * tests pin which failures leave earlier state untouched, how progress is reported per chunk, how
 * a check during a transfer decides the package's fate, and what an installation writes. A last
 * test covers how register_updater reads the updater section and how channel_endpoint rewrites it.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "jobs/tests/poison.hpp"
#include "quarvel/base/json.hpp"
#include "quarvel/base/time.hpp"
#include "context/vendor.hpp"
#include "updates/minisign.hpp"
#include "updates/tests/support.hpp"

using namespace quarvel;
using namespace quarvel::updates;
using namespace quarvel::updates::testing;
using Json = nlohmann::json;

namespace {

// 26 bytes, so the offered package arrives in seven 4-byte chunks, the last holding 2.
const std::string kNew = "new program, version 0.1.3";  // 26 bytes

struct UpdatesFlow : ::testing::Test {
  UpdaterApp u;
  Json status() { return u.status(); }
  Result<Json> check() { return check_app_updates(*u.app, *u.state); }
  Status download() { return download_app_update(*u.app, *u.state); }
  Status install(bool on_restart) { return install_app_update(*u.app, *u.state, on_restart); }
  void prefs(const Json& p) { ASSERT_TRUE(u.store->set("preferences", p)); }
  void downloaded() {
    u.offer("0.1.3", kNew);
    ASSERT_TRUE(check());
    ASSERT_TRUE(download());
  }
};

TEST_F(UpdatesFlow, StatusFollowsCheckAndDownload) {
  EXPECT_EQ(json::dump(status()), R"({"available":false,"downloaded":false})");

  u.offer("0.1.3", kNew);
  auto summary = check();
  ASSERT_TRUE(summary) << summary.error();
  // The summary adds the parsed publication date, which the status leaves out.
  EXPECT_EQ(json::dump(*summary),
            R"({"available":true,"date":"2025-03-14 9:05:07.25 +00:00:00","notes":"Fixes","version":"0.1.3"})");
  EXPECT_EQ(json::dump(status()), R"({"available":true,"downloaded":false,"notes":"Fixes","version":"0.1.3"})");

  ASSERT_TRUE(download());
  EXPECT_EQ(status()["downloaded"], true);

  // The same version offered again drops the package; nothing offered empties both.
  ASSERT_TRUE(check());
  EXPECT_EQ(status()["downloaded"], false);
  ASSERT_TRUE(download());
  u.offer_nothing();
  EXPECT_EQ(json::dump(*check()), R"({"available":false})");
  EXPECT_EQ(json::dump(status()), R"({"available":false,"downloaded":false})");
}

TEST_F(UpdatesFlow, CheckWithoutNotesOrDateAndLastCheckTime) {
  Json d{{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", "S"}}}}}};
  // The description is split across two chunks to show the body is joined before parsing; its
  // placeholder signature is not looked at during a check.
  u.net.replies[kStable] = Reply{200, std::nullopt, {d.dump().substr(0, 10), d.dump().substr(10)}};
  // The saved check time is whole seconds stored as milliseconds, so the lower bound is rounded
  // down the same way: a now of 1234567 ms gives 1234000.
  const int64_t before = unix_millis_now() / 1000 * 1000;
  EXPECT_EQ(json::dump(*check()), R"({"available":true,"date":null,"notes":null,"version":"0.2.0"})");
  EXPECT_EQ(json::dump(status()), R"({"available":true,"downloaded":false,"notes":null,"version":"0.2.0"})");
  auto last = u.saved(kLastUpdateCheck);
  ASSERT_TRUE(last && last->is_number_integer());
  EXPECT_EQ(last->get<int64_t>() % 1000, 0);
  EXPECT_GE(last->get<int64_t>(), before);
}

TEST_F(UpdatesFlow, ChannelPicksTheEndpoint) {
  struct Case {
    Json prefs;
    const char* url;
  };
  // Anything but a string channel, and preferences that are not an object, fall back to stable.
  const Case cases[] = {{Json::object(), kStable},
                        {{{"updateChannel", 42}}, kStable},
                        {{{"updateChannel", nullptr}}, kStable},
                        {{{"updateChannel", "stable"}}, kStable},
                        {{{"updateChannel", "beta"}}, kBeta},
                        {Json::array({1}), kStable}};
  u.offer_nothing(kStable);
  u.offer_nothing(kBeta);
  for (const auto& c : cases) {
    prefs(c.prefs);
    u.net.urls.clear();
    ASSERT_TRUE(check()) << c.prefs;
    EXPECT_EQ(u.net.urls, std::vector<std::string>{c.url}) << c.prefs;
  }
  // Channel names are matched exactly: "Beta" and the empty string are refused before any request.
  for (const Json& refused : {Json("Beta"), Json("")}) {
    prefs({{"updateChannel", refused}});
    u.net.urls.clear();
    EXPECT_EQ(check().error(), kInvalidChannel);
    EXPECT_TRUE(u.net.urls.empty());
  }
}

TEST_F(UpdatesFlow, FailedChecksChangeNothing) {
  downloaded();
  const auto last = u.saved(kLastUpdateCheck);
  const Json before = status();
  // Three kinds of failure in turn: no scripted reply (unreachable), a 500 status, and a body that
  // is not JSON. None may touch the status or the saved check time.
  u.net.replies.erase(kStable);
  EXPECT_EQ(check().error(), "The update server could not be reached");
  u.net.replies[kStable] = Reply{500};
  EXPECT_EQ(check().error(), "The update endpoint answered with status 500");
  u.net.replies[kStable] = Reply{200, std::nullopt, {"{not json"}};
  EXPECT_EQ(check().error(), "The update endpoint sent a release description that cannot be read");
  EXPECT_EQ(status(), before);
  EXPECT_EQ(u.saved(kLastUpdateCheck), last);
}

TEST_F(UpdatesFlow, AStoreFailureAfterTheCheckKeepsTheNewAnswer) {
  u.offer("0.1.3", kNew);
  // Poisoning the store makes saving the check time fail, yet the state already holds the new
  // answer.
  StorageTestAccess::poison(*u.store);
  EXPECT_EQ(check().error(), kPoisonedLock);
  EXPECT_EQ(status()["version"], "0.1.3");
}

TEST(UpdatesNoSection, CheckRefusedBeforeAnythingIsRead) {
  UpdaterApp u(false);
  u.offer("0.1.3", kNew);
  StorageTestAccess::poison(*u.store);  // would fail any read of the preferences
  // Without an updater section the check fails before reading preferences and before any request.
  EXPECT_EQ(check_app_updates(*u.app, *u.state).error(), kNotConfigured);
  EXPECT_TRUE(u.net.urls.empty());
}

TEST_F(UpdatesFlow, DownloadReportsEveryChunk) {
  // Downloading before a check fails with no event and no request.
  EXPECT_EQ(download().error(), kCheckFirst);
  EXPECT_TRUE(u.events->events.empty());
  EXPECT_TRUE(u.net.urls.empty());

  u.offer("0.1.3", kNew);
  ASSERT_TRUE(check());
  auto r = download();
  ASSERT_TRUE(r) << r.error();
  const auto progress = u.events->payloads("update-progress");
  ASSERT_EQ(progress.size(), (kNew.size() + 3) / 4);
  // Progress carries the running count of bytes received: 4 after the first chunk, 26 after the
  // seventh.
  EXPECT_EQ(progress.front(), R"({"downloaded":4,"total":26})");
  EXPECT_EQ(progress.back(), R"({"downloaded":26,"total":26})");
  EXPECT_EQ(u.events->payloads("update-downloaded"), std::vector<std::string>{R"({"version":"0.1.3"})"});
  // update-downloaded comes last, after every progress event.
  EXPECT_EQ(u.events->events.back().first, "update-downloaded");

  // Without a usable length: total null, a zero-length chunk still counts.
  u.events->events.clear();
  u.net.replies[kPackageUrl] = Reply{200, std::nullopt, {kNew.substr(0, 5), "", kNew.substr(5)}};
  ASSERT_TRUE(download());
  EXPECT_EQ(u.events->payloads("update-progress"),
            (std::vector<std::string>{R"({"downloaded":5,"total":null})", R"({"downloaded":5,"total":null})",
                                      R"({"downloaded":26,"total":null})"}));
  u.events->events.clear();
  u.net.replies[kPackageUrl] = Reply{200, UINT64_MAX, {kNew}};  // what a length beyond 64 bits reads as
  ASSERT_TRUE(download());
  EXPECT_EQ(u.events->payloads("update-progress"), std::vector<std::string>{R"({"downloaded":26,"total":null})"});
}

TEST_F(UpdatesFlow, FailedDownloadsKeepTheEarlierPackage) {
  downloaded();
  u.events->events.clear();

  // A 404 fails before any chunk is reported, so no event is emitted.
  u.net.replies[kPackageUrl] = Reply{404, 9, {"not found"}};
  EXPECT_EQ(download().error(), "Download request failed with status: `404 Not Found`");
  EXPECT_TRUE(u.events->events.empty());

  std::string bad = kNew;
  // Flipping the last byte keeps the size. Both chunks are reported, then verification fails and
  // no update-downloaded follows.
  bad.back() ^= 1;
  u.net.replies[kPackageUrl] = Reply{200, bad.size(), {bad.substr(0, 10), bad.substr(10)}};
  EXPECT_EQ(download().error(), kSignatureMismatch);
  EXPECT_EQ(u.events->payloads("update-progress").size(), 2u);
  EXPECT_TRUE(u.events->payloads("update-downloaded").empty());

  u.net.replies.erase(kPackageUrl);
  EXPECT_EQ(download().error(), "The update package could not be downloaded");
  // After three failed downloads, the first verified package is still held.
  EXPECT_EQ(status()["downloaded"], true);

  // The package installed is the one that verified first.
  ASSERT_TRUE(install(false));
  EXPECT_EQ(u.file(u.exe), kNew);
}

TEST_F(UpdatesFlow, APackageSignedForAnotherVersionIsRefused) {
  // The package is signed for 0.1.1 while the endpoint announces 0.1.3.
  u.offer("0.1.3", kNew, "0.1.1");
  ASSERT_TRUE(check());
  EXPECT_EQ(download().error(),
            "The update was signed for version 0.1.1 but the update endpoint announced version 0.1.3. The endpoint "
            "response may have been tampered with to force installing a different release.");
  EXPECT_EQ(status()["downloaded"], false);
}

TEST_F(UpdatesFlow, ACheckDuringTheTransferDecidesWhetherThePackageIsKept) {
  struct Case {
    const char* offered_meanwhile;
    bool kept;
  };
  // After the first chunk a second check runs. Re-offering 0.1.3 keeps the transfer's result,
  // while 0.1.4 or no offer changes the selection, and the download ends with kSelectionChanged.
  for (const Case c : {Case{"0.1.3", true}, Case{"0.1.4", false}, Case{nullptr, false}}) {
    u.offer("0.1.3", kNew);
    ASSERT_TRUE(check());
    // The hook is added to a copy of the package reply that offer just scripted, then stored back.
    Reply pkg = u.net.replies[kPackageUrl];
    pkg.after_chunk = [&](size_t i) {
      if (i != 0) return;
      if (c.offered_meanwhile) {
        Json d{{"version", c.offered_meanwhile},
               {"platforms", {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", "S"}}}}}};
        u.net.replies[kStable] = Reply{200, std::nullopt, {d.dump()}};
      } else {
        u.offer_nothing();
      }
      ASSERT_TRUE(check());
    };
    u.net.replies[kPackageUrl] = pkg;
    auto r = download();
    EXPECT_EQ(r.has_value(), c.kept) << (r ? "" : r.error());
    if (!c.kept) {
      EXPECT_EQ(r.error(), kSelectionChanged);
    }
    EXPECT_EQ(status()["downloaded"], c.kept);
  }
}

TEST_F(UpdatesFlow, InstallAtNextStartStoresTheVersionOnly) {
  // Without a check nothing is selected for either mode, and no pending row is written.
  EXPECT_EQ(install(true).error(), kNoUpdateSelected);
  EXPECT_EQ(install(false).error(), kNoUpdateSelected);
  EXPECT_FALSE(u.saved(kPendingUpdate));

  u.offer("0.1.3", kNew);
  ASSERT_TRUE(check());
  EXPECT_EQ(install(false).error(), kDownloadFirst);
  const Json before = status();
  // Installing on restart needs only a selection: it writes the version into the pending row and
  // leaves the status as it was.
  ASSERT_TRUE(install(true));  // no package needed
  EXPECT_EQ(u.saved(kPendingUpdate), Json("0.1.3"));
  EXPECT_EQ(status(), before);
  u.offer("0.1.4", kNew);
  ASSERT_TRUE(check());
  // A later selection overwrites the pending version, while the executable, restarts and history
  // stay untouched.
  ASSERT_TRUE(install(true));
  EXPECT_EQ(u.saved(kPendingUpdate), Json("0.1.4"));
  EXPECT_EQ(u.file(u.exe), "old program");
  EXPECT_EQ(u.restarts, 0);
  EXPECT_FALSE(u.saved(kUpdateHistory));
}

TEST_F(UpdatesFlow, InstallReplacesTheExecutableAppendsHistoryAndRestarts) {
  ASSERT_TRUE(u.store->set(kPendingUpdate, "0.1.3"));
  downloaded();
  auto r = install(false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(u.file(u.exe), kNew);
  struct stat st {};
  ASSERT_EQ(::stat(u.exe.c_str(), &st), 0);
  // The new file keeps the old file's permission bits, 0755 here.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(u.restarts, 1);
  EXPECT_EQ(json::dump(*u.saved(kUpdateHistory)), R"([{"previousVersion":"0.1.2","version":"0.1.3"}])");
  EXPECT_EQ(u.saved(kPendingUpdate), Json("0.1.3"));  // left for the start-up task
  // The installation consumes the package, so downloaded turns false while the selection stays.
  EXPECT_EQ(json::dump(status()), R"({"available":true,"downloaded":false,"notes":"Fixes","version":"0.1.3"})");
  // No temporary file is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(u.dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".quarvel")) << e.path();
}

TEST_F(UpdatesFlow, HistoryKeepsWhatIsStoredWhenItIsAList) {
  struct Case {
    const char* stored;
    const char* after;
  };
  const Case cases[] = {
      {nullptr, R"([{"previousVersion":"0.1.2","version":"0.1.3"}])"},
      {"[]", R"([{"previousVersion":"0.1.2","version":"0.1.3"}])"},
      {R"([{"z":1,"a":2},"x",null])", R"([{"a":2,"z":1},"x",null,{"previousVersion":"0.1.2","version":"0.1.3"}])"},
      {R"({"a":1})", R"([{"previousVersion":"0.1.2","version":"0.1.3"}])"},
      {R"("s")", R"([{"previousVersion":"0.1.2","version":"0.1.3"}])"},
      {"1", R"([{"previousVersion":"0.1.2","version":"0.1.3"}])"},
      {"true", R"([{"previousVersion":"0.1.2","version":"0.1.3"}])"},
      {"null", R"([{"previousVersion":"0.1.2","version":"0.1.3"}])"},
  };
  for (const auto& c : cases) {
    // The row is written with raw SQL, so the stored text is exactly the case's string.
    auto db = quarvel::testing::raw(u.dir.file(kDatabaseFileName));
    quarvel::testing::exec(db, "DELETE FROM settings WHERE key='updateHistory'");
    if (c.stored)
      quarvel::testing::exec(db, fmt::format("INSERT INTO settings(key,value) VALUES('updateHistory','{}')", c.stored));
    downloaded();
    ASSERT_TRUE(install(false)) << c.stored;
    EXPECT_EQ(quarvel::testing::one(db, "SELECT value FROM settings WHERE key='updateHistory'"), c.after);
  }
}

TEST_F(UpdatesFlow, HistoryThatIsNotJsonFailsAfterTheInstallation) {
  auto db = quarvel::testing::raw(u.dir.file(kDatabaseFileName));
  quarvel::testing::exec(db, "INSERT INTO settings(key,value) VALUES('updateHistory','{oops')");
  downloaded();
  auto r = install(false);
  // A history that cannot be parsed fails the call after the executable was replaced, with no
  // restart and the row left as it was.
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(u.file(u.exe), kNew);
  EXPECT_EQ(u.restarts, 0);
  EXPECT_EQ(quarvel::testing::one(db, "SELECT value FROM settings WHERE key='updateHistory'"), "{oops");
}

TEST_F(UpdatesFlow, AFailedInstallationEmptiesThePackage) {
  downloaded();
  // Points the executable into a folder that does not exist, so the stat of the target fails at
  // installation.
  u.exe = u.dir.file("missing/quarvel");
  // The record carries the executable found at the check.
  ASSERT_TRUE(check());
  ASSERT_TRUE(download());
  auto r = install(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot install the update over ")) << r.error();
  // A failed installation drops the package, so a second attempt asks for a download first.
  EXPECT_EQ(install(false).error(), kDownloadFirst);
  EXPECT_EQ(json::dump(status()), R"({"available":true,"downloaded":false,"notes":"Fixes","version":"0.1.3"})");
  EXPECT_FALSE(u.saved(kUpdateHistory));
  EXPECT_EQ(u.restarts, 0);
}

TEST_F(UpdatesFlow, APoisonedLockFailsEveryOperation) {
  downloaded();
  // Poisoning the slots lock makes every operation, status included, fail with kPoisonedLock
  // before touching the executable.
  jobs::poison(u.state->slots);
  EXPECT_EQ(app_update_status(*u.state).error(), kPoisonedLock);
  EXPECT_EQ(check().error(), kPoisonedLock);
  EXPECT_EQ(download().error(), kPoisonedLock);
  EXPECT_EQ(install(true).error(), kPoisonedLock);
  EXPECT_EQ(install(false).error(), kPoisonedLock);
  EXPECT_EQ(u.file(u.exe), "old program");
}

}  // namespace

namespace {

// Registration takes the endpoint and the key from the configuration's updater
// section; the check asks that endpoint with the channel in place of stable.
TEST(UpdaterRegistration, FromTheConfigurationsSection) {
  // The key is checked first, then the https scheme of each endpoint, then whether any endpoint is
  // left. Only a passing case manages an UpdaterPlugin.
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string error;  // "" registers
  } cases[] = {
      {"the built-in section", {context::update_endpoint("stable")}, "key", ""},
      {"no key", {context::update_endpoint("stable")}, "", "The updater section has no public key"},
      {"no endpoint", {}, "key", "The updater has no update endpoint"},
      {"plain http",
       {"http://127.0.0.1:1/v1/apps/quarvel/updates/stable/x"},
       "key",
       "Update endpoint must use the https scheme: http://127.0.0.1:1/v1/apps/quarvel/updates/stable/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = std::make_shared<context::AppContext>(context::make_context({}));
    ctx->config.updater = context::UpdaterConfig{c.endpoints, c.pubkey};
    context::App app(ctx, std::make_shared<Recorder>());
    auto r = register_updater(app, UpdaterPlugin{});
    EXPECT_EQ(r ? "" : r.error(), c.error);
    const UpdaterPlugin* plugin = app.try_state<UpdaterPlugin>();
    EXPECT_EQ(plugin != nullptr, c.error.empty());
    if (!plugin) continue;
    EXPECT_EQ(plugin->pubkey, c.pubkey);
    EXPECT_EQ(plugin->endpoints, c.endpoints);
    // channel_endpoint swaps the channel word in the first endpoint, so stable and beta give the
    // built-in endpoints for those channels.
    for (const char* channel : {"stable", "beta"})
      EXPECT_EQ(*channel_endpoint(*plugin, channel), context::update_endpoint(channel));
  }

  // Without a section nothing is registered, and that is no error.
  auto ctx = std::make_shared<context::AppContext>(context::make_context({}));
  ctx->config.updater.reset();
  context::App app(ctx, std::make_shared<Recorder>());
  EXPECT_TRUE(register_updater(app, UpdaterPlugin{}));
  EXPECT_EQ(app.try_state<UpdaterPlugin>(), nullptr);

  // A loopback endpoint keeps its origin; only the channel word changes.
  UpdaterPlugin loopback;
  loopback.endpoints = {
      "https://127.0.0.1:8443/v1/apps/quarvel/updates/stable/{{target}}/{{arch}}/{{current_version}}"};
  EXPECT_EQ(*channel_endpoint(loopback, "beta"),
            "https://127.0.0.1:8443/v1/apps/quarvel/updates/beta/{{target}}/{{arch}}/{{current_version}}");
  loopback.endpoints = {"https://127.0.0.1:8443/elsewhere"};
  // An endpoint without the update path prefix followed by stable/ cannot take a channel.
  EXPECT_EQ(channel_endpoint(loopback, "beta").error(),
            "Invalid update endpoint URL: https://127.0.0.1:8443/elsewhere");
}

}  // namespace
