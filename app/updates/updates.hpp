#pragma once
// The update operations behind the commands app_update_status,
// check_app_updates, download_app_update and install_app_update, and the
// start-up update task. They meet only through `Updates`, which none of them
// holds while waiting for the network or the installer; `Updates` is taken
// before the storage lock, never while holding it.
#include <optional>

#include <nlohmann/json.hpp>

#include "context/app_handle.hpp"
#include "quarvel/base/poison_mutex.hpp"
#include "quarvel/base/result.hpp"
#include "updates/record.hpp"

namespace quarvel::updates {

inline constexpr const char* kNotConfigured = "Updater signing key is not configured for this build";
inline constexpr const char* kInvalidChannel = "Invalid update channel";
inline constexpr const char* kCheckFirst = "Check for an update first";
inline constexpr const char* kSelectionChanged = "Update selection changed";
inline constexpr const char* kNoUpdateSelected = "No update selected";
inline constexpr const char* kDownloadFirst = "Download the signed update first";

inline constexpr const char* kLastUpdateCheck = "lastUpdateCheck";
inline constexpr const char* kPendingUpdate = "pendingUpdate";
inline constexpr const char* kUpdateHistory = "updateHistory";

struct UpdateSlots {
  std::optional<UpdateRecord> found;  // what the last successful check offered
  std::optional<Package> package;     // its verified package
};

// The in-memory record of the update in progress; managed state, never saved.
struct Updates {
  PoisonMutex<UpdateSlots> slots;
};

// {available:false, downloaded:false} or {available:true, downloaded, notes, version}.
Result<nlohmann::json> app_update_status(Updates& state);

// Asks the channel's endpoint for a newer version; the summary is
// {available:false} or {available:true, date, notes, version}.
Result<nlohmann::json> check_app_updates(const context::App& app, Updates& state);

// Fetches and verifies the package of the update in `found`, with
// update-progress events per chunk and update-downloaded at the end.
Status download_app_update(const context::App& app, Updates& state);

// onRestart: store the version under pendingUpdate. Otherwise install the
// package, append to updateHistory and restart.
Status install_app_update(const context::App& app, Updates& state, bool on_restart);

// Once per start: check when asked to or when an update is pending, then
// download and install as the preferences and the pending version decide.
void startup_update_check(const context::App& app);

}  // namespace quarvel::updates
