/*
 * Tests the job-notification path: the policy gate, the body and sound chosen from a preferences
 * record, the path through a test application with a recording notifier, and the desktop
 * notifier's argument text and quiet handling of an unreachable session bus.
 */
#include "preferences/notify.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "maint_support.hpp"
#include "preferences/desktop_notifier.hpp"

namespace quarvel::preferences {
namespace {

using nlohmann::json;
using testing::MaintApp;

// A record is read only when the policy lets the notification through. Only boolean false silences
// a kind and only true turns the sound on; strings, numbers and a non-object record keep the
// defaults. Policy matching is case-sensitive, so "All" and "" stay silent.
TEST(JobNotification, PolicyAndPreferencesTable) {
  struct Case {
    const char* policy;
    bool failed;
    const char* record;
    std::optional<std::string> body;  // none: no notification
    bool sound = false;
  };
  const std::string done = kFinishedBody, errors = kFailedBody;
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
    // The notification is built only after notification_due agrees, so a suppressed case never
    // reaches job_notification.
    if (notification_due(c.policy, c.failed)) got = job_notification(json::parse(c.record), c.failed);
    const std::string what = std::string(c.policy) + " " + c.record;
    ASSERT_EQ(got.has_value(), c.body.has_value()) << what;
    if (!got) continue;
    EXPECT_EQ(got->title, "Quarvel") << what;
    EXPECT_EQ(got->body, *c.body) << what;
    // The sound is the named sound only when the case asks for it; otherwise it is empty.
    EXPECT_EQ(got->sound, c.sound ? std::optional<std::string>("message-new-instant") : std::nullopt) << what;
  }
}

// The first job succeeds and is shown. The second fails with error notifications off and shows
// nothing. The third record replaces the second, so error notifications are back at their default
// and the failure is shown with sound, leaving two recorded notifications.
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
  // Asking twice checks that a repeated request gives the same answer.
  EXPECT_EQ(request_notification_permission(a.app), "Granted");
  EXPECT_EQ(request_notification_permission(a.app), "Granted");
}

TEST(DesktopNotifier, CallArgumentsAndNoBus) {
  // A sound adds only a sound-name hint to the otherwise fixed argument tuple, and a body byte
  // that is not valid UTF-8 is replaced in the text.
  EXPECT_EQ(notify_arguments_text({"Quarvel", "Image processing finished.", std::nullopt}),
            "('Quarvel', 0, '', 'Quarvel', 'Image processing finished.', [], {}, -1)");
  EXPECT_EQ(notify_arguments_text({"Quarvel", "b\xFF", "message-new-instant"}),
            "('Quarvel', 0, '', 'Quarvel', 'b\xEF\xBF\xBD', [], {'sound-name': <'message-new-instant'>}, -1)");

  // No bus to reach: the notification is dropped without a word.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The value is copied because the setenv calls below may invalidate the pointer getenv returned.
  std::string old = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarvel-test-bus", 1);
  // With the address naming a socket that does not exist, show must return without throwing.
  DesktopNotifier(500).show({"Quarvel", "x", std::nullopt});
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  // With the address unset and XDG_RUNTIME_DIR pointing nowhere, show must still return quietly.
  DesktopNotifier(500).show({"Quarvel", "x", std::nullopt});
  // Only a previously set address needs restoring; with none, the unset above already matches the
  // starting state.
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", old.c_str(), 1);
}

}  // namespace
}  // namespace quarvel::preferences
