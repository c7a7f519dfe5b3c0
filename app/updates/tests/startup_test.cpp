/*
 * Drives startup_update_check through a table of stored preferences, a stored pending version and
 * what the endpoint offers. Each row then checks the events emitted, whether the executable was
 * replaced and the program restarted, and what the pending row holds afterwards. A second test
 * covers runs that end without surfacing an error: no updater section, an unreachable endpoint,
 * and a package whose signature check fails.
 */
#include <gtest/gtest.h>

#include "updates/tests/support.hpp"

using namespace quarvel;
using namespace quarvel::updates;
using namespace quarvel::updates::testing;
using Json = nlohmann::json;

namespace {

const std::string kNew = "new program 0.1.3";

struct Case {
  const char* name;
  Json prefs;           // the stored preferences
  Json pending;         // the stored pendingUpdate; discarded means none
  const char* offered;  // the version the endpoint offers; null: nothing
  bool checked;         // asked the endpoint, emitted update-available
  bool downloaded;
  bool installed;      // executable replaced, restarted
  Json pending_after;  // discarded: no row
};

// A discarded JSON value marks "no row". The pending row is not written before the run, and after
// the run the row must be absent.
const Json kNone = Json::value_t::discarded;

TEST(StartupUpdateCheck, DecisionTable) {
  // Only a boolean false turns checking off, and only a boolean true turns downloading on, so
  // "false" as text still checks and 1 does not download. A pending version equal to the offered
  // one is downloaded and installed even with checking off, and its row is then left as JSON null.
  // A pending 0.1.4 against an offered 0.1.3 downloads but does not install, and the row stays as
  // it was.
  const Case cases[] = {
      {"defaults: check only", Json::object(), kNone, "0.1.3", true, false, false, kNone},
      {"check off, nothing pending", {{"checkUpdates", false}}, kNone, "0.1.3", false, false, false, kNone},
      {"check off, but pending", {{"checkUpdates", false}}, "0.1.3", "0.1.3", true, true, true, nullptr},
      {"check off as text still checks", {{"checkUpdates", "false"}}, kNone, "0.1.3", true, false, false, kNone},
      {"auto download", {{"autoDownload", true}}, kNone, "0.1.3", true, true, false, kNone},
      {"auto download needs true itself", {{"autoDownload", 1}}, kNone, "0.1.3", true, false, false, kNone},
      {"nothing offered", {{"autoDownload", true}}, "0.1.3", nullptr, true, false, false, "0.1.3"},
      {"pending another version", {{"autoDownload", true}}, "0.1.4", "0.1.3", true, true, false, "0.1.4"},
      {"pending not a string", Json::object(), 5, "0.1.3", true, false, false, 5},
      {"pending null, check off", {{"checkUpdates", false}}, nullptr, "0.1.3", false, false, false, nullptr},
      {"preferences not an object", Json::array({1}), "0.1.3", "0.1.3", true, true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterApp u;
    ASSERT_TRUE(u.store->set("preferences", c.prefs));
    if (!c.pending.is_discarded()) {
      ASSERT_TRUE(u.store->set(kPendingUpdate, c.pending));
    }
    if (c.offered)
      u.offer(c.offered, kNew);
    else
      u.offer_nothing();

    startup_update_check(*u.app);

    const auto available = u.events->payloads("update-available");
    EXPECT_EQ(available.size(), c.checked ? 1u : 0u);
    if (c.checked && !available.empty()) {
      // The payload's available flag is false when the endpoint answered with nothing to offer.
      EXPECT_EQ(Json::parse(available[0])["available"], c.offered != nullptr);
    }
    EXPECT_EQ(u.events->payloads("update-downloaded").size(), c.downloaded ? 1u : 0u);
    EXPECT_EQ(u.file(u.exe), c.installed ? kNew : "old program");
    EXPECT_EQ(u.restarts, c.installed ? 1 : 0);
    auto pending = u.saved(kPendingUpdate);
    if (c.pending_after.is_discarded()) {
      EXPECT_FALSE(pending);
    } else {
      EXPECT_EQ(pending, c.pending_after);
    }
    if (c.installed) {
      EXPECT_EQ(*u.saved(kUpdateHistory), Json::parse(R"([{"previousVersion":"0.1.2","version":"0.1.3"}])"));
    }
  }
}

TEST(StartupUpdateCheck, FailuresEndItQuietly) {
  {
    // No updater section: nothing is asked, even with a pending version.
    UpdaterApp u(false);
    // With no section no request is made at all, so the pending row survives untouched.
    ASSERT_TRUE(u.store->set(kPendingUpdate, "0.1.3"));
    u.offer("0.1.3", kNew);
    startup_update_check(*u.app);
    EXPECT_TRUE(u.net.urls.empty());
    EXPECT_TRUE(u.events->events.empty());
    EXPECT_EQ(u.saved(kPendingUpdate), Json("0.1.3"));
  }
  {
    // The endpoint is down: no event.
    UpdaterApp u;
    startup_update_check(*u.app);
    EXPECT_EQ(u.net.urls.size(), 1u);
    EXPECT_TRUE(u.events->events.empty());
  }
  {
    // A pending package that fails its check is never installed, and stays pending.
    UpdaterApp u;
    ASSERT_TRUE(u.store->set(kPendingUpdate, "0.1.3"));
    u.offer("0.1.3", kNew);
    std::string bad = kNew;
    // Flipping the lowest bit of the first byte keeps the size but breaks the signature made over
    // kNew.
    bad[0] ^= 1;
    u.net.replies[kPackageUrl] = Reply(200, bad.size(), {bad});
    startup_update_check(*u.app);
    EXPECT_EQ(u.events->payloads("update-available").size(), 1u);
    EXPECT_TRUE(u.events->payloads("update-downloaded").empty());
    EXPECT_EQ(u.file(u.exe), "old program");
    EXPECT_EQ(u.restarts, 0);
    EXPECT_EQ(u.saved(kPendingUpdate), Json("0.1.3"));
  }
}

}  // namespace
