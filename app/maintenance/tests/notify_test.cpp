/*
 * Checks job-end desktop notifications in two steps. notification_due decides from the policy text
 * and the outcome whether anything may be shown, and job_notification then reads the completion,
 * error and sound switches from the saved preferences. The table calls both functions directly.
 * The second test goes through notify_job on a MaintApp and reads what its recording notifier was
 * shown.
 */
#include "maintenance/notify.hpp"

#include <gtest/gtest.h>

#include "maint_support.hpp"

namespace quarvel::maintenance {
namespace {

using nlohmann::json;
using testing::MaintApp;

TEST(JobNotification, PolicyAndPreferencesTable) {
  struct Case {
    const char* policy;
    bool failed;
    const char* record;
    std::optional<std::string> body;  // none: no notification
    bool sound = false;
  };
  const std::string done = kFinishedBody, errors = kFailedBody;
  // Only the exact policies all and errors show anything, and errors shows failures only. Switches
  // count only as JSON booleans, so strings, numbers and non-object records fall back to the
  // defaults: completion on, errors on, sound off.
  const Case cases[] = {
      {"all", false, "{}", done},
      {"all", true, "{}", errors},
      {"all", true, R"({"errorNotifications":false})", std::nullopt},
      {"all", true, R"({"errorNotifications":true,"notificationSound":true})", errors, true},
      {"all", false, R"({"completionNotifications":false,"errorNotifications":true})", std::nullopt},
      {"all", false, R"({"errorNotifications":false})", done},
      {"all", false, R"({"completionNotifications":"false"})", done},
      {"all", false, R"({"notificationSound":"true"})", done},
      {"all", false, R"({"notificationSound":1})", done},
      {"all", false, R"([false])", done},
      {"errors", false, "{}", std::nullopt},
      {"errors", true, R"({"completionNotifications":false})", errors},
      {"off", true, "{}", std::nullopt},
      {"All", true, "{}", std::nullopt},
      {"", false, "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<context::DesktopNotification> got;
    // job_notification runs only when the policy allows a notification; otherwise got stays empty.
    if (notification_due(c.policy, c.failed)) got = job_notification(json::parse(c.record), c.failed);
    const std::string what = std::string(c.policy) + " " + c.record;
    ASSERT_EQ(got.has_value(), c.body.has_value()) << what;
    if (!got) continue;
    EXPECT_EQ(got->title, "Quarvel") << what;
    EXPECT_EQ(got->body, *c.body) << what;
    EXPECT_EQ(got->sound, c.sound ? std::optional<std::string>("message-new-instant") : std::nullopt) << what;
  }
}

// The first call uses the defaults and shows the finished body. The second is suppressed by
// errorNotifications false. Each set_preferences replaces the whole record, so in the third
// errorNotifications falls back to on and the sound is set.
TEST(JobNotification, ThroughTheApplication) {
  MaintApp a;
  notify_job(a.app, false);
  a.set_preferences(json{{"errorNotifications", false}});
  notify_job(a.app, true);
  a.set_preferences(json{{"notificationSound", true}});
  notify_job(a.app, true);
  ASSERT_EQ(a.notifier->shown.size(), 2u);
  EXPECT_EQ(a.notifier->shown[0].body, "Image processing finished.");
  EXPECT_FALSE(a.notifier->shown[0].sound);
  EXPECT_EQ(a.notifier->shown[1].body, "Processing finished with errors. Open Quarvel for details.");
  EXPECT_EQ(a.notifier->shown[1].sound, "message-new-instant");
  // Asking a second time gives the same answer.
  EXPECT_EQ(request_notification_permission(a.app), "Granted");
  EXPECT_EQ(request_notification_permission(a.app), "Granted");
}

}  // namespace
}  // namespace quarvel::maintenance
