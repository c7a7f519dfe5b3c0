#pragma once
// The desktop notification at the end of a processing job: the job's policy
// decides whether one is due, then the user's notification switches decide
// whether it is shown, and with which sound.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/platform.hpp"

namespace quarvel::context {
class App;
}

namespace quarvel::maintenance {

inline constexpr const char* kNotificationTitle = "Quarvel";
inline constexpr const char* kFinishedBody = "Image processing finished.";
inline constexpr const char* kFailedBody = "Processing finished with errors. Open Quarvel for details.";
inline constexpr const char* kNotificationSound = "message-new-instant";
inline constexpr const char* kPermissionGranted = "Granted";

// The job's policy: "all" always, "errors" only for a failed job, anything else
// never. A job cancelled without failures is not failed.
bool notification_due(std::string_view policy, bool failed);

// The notification the user's preferences let through, or nothing when the
// switch for this outcome is stored as JSON false.
std::optional<context::DesktopNotification> job_notification(const nlohmann::json& record, bool failed);

// Reads the stored preferences and shows the notification; never fails.
void notify_job(const context::App& app, bool failed);

// The desktop grants notifications without asking: always "Granted".
std::string_view request_notification_permission(const context::App& app);

}  // namespace quarvel::maintenance
