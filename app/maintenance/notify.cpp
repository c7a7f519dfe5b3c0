/*
 * Builds and shows the desktop notification at the end of a job. notify_job reads the stored
 * preferences and passes them to job_notification, which picks the body for the outcome and adds
 * the sound; a returned notification goes to the notifier.
 */
#include "maintenance/notify.hpp"

#include "context/app_handle.hpp"
#include "preferences/preferences.hpp"
#include "storage/storage.hpp"

namespace quarvel::maintenance {

bool notification_due(std::string_view policy, bool failed) {
  if (policy == "all") return true;
  // The policy match is exact, so "All" or "" falls through to no notification.
  if (policy == "errors") return failed;
  return false;
}

std::optional<context::DesktopNotification> job_notification(const nlohmann::json& record, bool failed) {
  // Only a stored JSON false turns a notification off; anything else lets it through.
  if (preferences::stored_switch(record, failed ? "errorNotifications" : "completionNotifications") == false)
    return std::nullopt;
  context::DesktopNotification n{kNotificationTitle, failed ? kFailedBody : kFinishedBody, std::nullopt};
  // Unlike the outcome switch, the sound needs the switch to equal true, so anything else stays
  // silent.
  if (preferences::stored_switch(record, "notificationSound") == true) n.sound = kNotificationSound;
  return n;
}

void notify_job(const context::App& app, bool failed) {
  if (auto n = job_notification(preferences::read(app.state<Storage>()), failed))
    app.state<context::Notifier>().show(*n);
}

std::string_view request_notification_permission(const context::App&) { return kPermissionGranted; }

}  // namespace quarvel::maintenance
