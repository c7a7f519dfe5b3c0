#pragma once
// The bodies of the watch-folder commands: replacing the folder list (with the
// handled-files baselines it implies), switching automation for this run, and
// listing one folder's jobs.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_handle.hpp"
#include "quarvel/base/result.hpp"
#include "storage/storage.hpp"
#include "watch/folder.hpp"

namespace quarvel::watch {

inline constexpr size_t kMaxWatchFolders = 12;
inline constexpr size_t kMaxWatcherIdBytes = 40;
inline constexpr const char* kTooManyFolders = "Maximum 12 watch folders";
inline constexpr const char* kDuplicateFolder = "Duplicate watch folder";
inline constexpr const char* kInvalidWatcher = "Invalid watcher";

// Checks every folder (`valid`, then a repeated id), renews the baselines of
// folders that are new or whose path, recursion or processExisting changed, sets
// `running` when automationEnabled is on, and stores the list as given. A
// refused list writes no baseline.
Status set_watch_folders(const context::App& app, Storage& storage, const std::vector<WatchFolder>& folders);

// Automation on or off for this run; the preference is the front end's to save.
void set_automation_running(const context::App& app, bool enabled);

// The newest jobs (at most 50) that the folder with this id has run.
Result<nlohmann::json> load_watch_history(Storage& storage, std::string_view id);

}  // namespace quarvel::watch
