#pragma once
// The decisions of the watch thread as plain functions over values: when a
// polling folder is due, which files of a scan are candidates and which of them
// have kept one fingerprint long enough to be processed, how a batch is marked
// handled, the job's pipeline and the `watch-status` payloads.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/core/pipeline.hpp"
#include "watch/folder.hpp"
#include "watch/snapshot.hpp"

namespace quarvel {
class Storage;
}

namespace quarvel::watch {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kWatchFoldersKey = "watchFolders";
inline constexpr const char* kWatchStatusEvent = "watch-status";

// Whether at least `seconds` whole seconds lie between `from` and `now`; exact
// to the clock's resolution, and false when `now` is earlier.
bool elapsed(Instant from, Instant now, uint64_t seconds);

// A polling folder is due when it was never scanned or its interval has passed
// since its last scan began.
bool polling_due(const std::optional<Instant>& last_scan, uint64_t interval, Instant now);

// Folder path, ":" and "true"/"false" after includeSubfolders: a watcher is
// replaced when this changes.
std::string watch_key(const WatchFolder& folder);

// Automation counts as on only when `automationEnabled` is the JSON value true.
bool automation_enabled(const nlohmann::json& prefs);

// A file that is waiting to become stable: the fingerprint it had at the last
// scan and when it was first seen with that fingerprint.
struct PendingFile {
  std::string fingerprint;
  Instant since;
  bool operator==(const PendingFile&) const = default;
};
using PendingFiles = std::map<std::string, PendingFile>;

struct ScanOutcome {
  std::vector<std::string> batch;  // ascending path order
  bool had_candidate = false;
};

// One scan of a folder against what it has handled. Forgets pending files that
// left the folder; a file is a candidate when it is not in `seen`, or when it is
// there with another fingerprint and `process_modified`; a candidate's `since`
// restarts whenever its fingerprint changes, and it joins the batch once it has
// kept its fingerprint for `stability_delay` seconds.
ScanOutcome scan_folder(const FolderSnapshot& snapshot, const FolderSnapshot& seen, PendingFiles& pending,
                        bool process_modified, uint64_t stability_delay, Instant now);

// After a batch's job: each path counts as handled with its fingerprint in the
// scan that formed the batch, and leaves the pending files.
void mark_handled(const std::vector<std::string>& batch, const FolderSnapshot& snapshot, FolderSnapshot& seen,
                  PendingFiles& pending);

// The folder's pipeline with the run options of the current preferences, set
// for an automatic job of this folder.
quarvel_core::Pipeline job_pipeline(const WatchFolder& folder, const nlohmann::json& prefs);

// `watch-status` payloads (JSON text, keys in ascending order).
std::string processing_status(std::string_view id, uint64_t count);
std::string completed_status(std::string_view id);
std::string error_status(std::string_view id, std::string_view error);
// The error of a folder that holds more images than a snapshot takes.
std::string over_limit_text(std::string_view folder, size_t limit);

// The stored folder list; empty when none is stored, the store fails, or the
// value is not an array of readable records.
std::vector<WatchFolder> stored_folders(Storage& storage);

}  // namespace quarvel::watch
