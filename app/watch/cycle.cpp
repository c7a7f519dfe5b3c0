/*
 * Implements the watch thread's decisions as functions over values. scan_folder and mark_handled
 * share a PendingFiles map that the caller keeps between scans, and `seen` changes only in
 * mark_handled, after a batch's job. The remaining functions build the job's pipeline, the status
 * payloads and the stored folder list.
 */
#include "watch/cycle.hpp"

#include <fmt/format.h>

#include "preferences/preferences.hpp"
#include "preferences/runtime.hpp"
#include "quarvel/base/json.hpp"
#include "storage/storage.hpp"

namespace quarvel::watch {

bool elapsed(Instant from, Instant now, uint64_t seconds) {
  if (now < from) return false;
  // Whole seconds passed, rounded down: at least N of them exactly when at
  // least N seconds have passed, with no overflow for any N.
  const auto whole = (now - from) / std::chrono::seconds(1);
  return static_cast<uint64_t>(whole) >= seconds;
}

bool polling_due(const std::optional<Instant>& last_scan, uint64_t interval, Instant now) {
  return !last_scan || elapsed(*last_scan, now, interval);
}

std::string watch_key(const WatchFolder& folder) {
  return folder.folder + (folder.includeSubfolders ? ":true" : ":false");
}

bool automation_enabled(const nlohmann::json& prefs) { return preferences::read_switch(prefs, "automationEnabled"); }

ScanOutcome scan_folder(const FolderSnapshot& snapshot, const FolderSnapshot& seen, PendingFiles& pending,
                        bool process_modified, uint64_t stability_delay, Instant now) {
  // Pending entries whose path left the folder are dropped first, so a file that disappears and
  // comes back starts its wait again.
  std::erase_if(pending, [&](const auto& entry) { return !snapshot.contains(entry.first); });
  ScanOutcome out;
  for (const auto& [path, fp] : snapshot) {
    if (auto it = seen.find(path); it != seen.end()) {
      if (it->second == fp || !process_modified) continue;
    }
    out.had_candidate = true;
    // A new candidate starts waiting now, and a pending one keeps `since` unless its fingerprint
    // changed. With a delay of 5, a file first seen at t=0 and left unchanged joins the batch at
    // the first scan at t≥5; a change seen at t=3 moves that to t≥8. A delay of 0 batches it on
    // its first scan.
    auto [it, inserted] = pending.try_emplace(path, PendingFile{fp, now});
    if (!inserted && it->second.fingerprint != fp) it->second = PendingFile{fp, now};
    if (elapsed(it->second.since, now, stability_delay)) out.batch.push_back(path);
  }
  return out;
}

void mark_handled(const std::vector<std::string>& batch, const FolderSnapshot& snapshot, FolderSnapshot& seen,
                  PendingFiles& pending) {
  for (const auto& path : batch) {
    // A batched path that is missing from the snapshot leaves the pending files without being
    // marked seen.
    if (auto it = snapshot.find(path); it != snapshot.end()) seen[path] = it->second;
    pending.erase(path);
  }
}

quarvel_core::Pipeline job_pipeline(const WatchFolder& folder, const nlohmann::json& prefs) {
  quarvel_core::Pipeline p = folder.pipeline;
  quarvel_core::RuntimeOptions rt = preferences::runtime(prefs);
  rt.inputRoot = folder.folder;
  rt.watchId = folder.id;
  rt.stopOnError = !folder.continueOnError;
  // Never replace or ask: an automatic job runs with nobody watching.
  rt.collision = "suffix";
  rt.notificationPolicy = folder.notifications;
  p.runtime = std::move(rt);
  return p;
}

std::string processing_status(std::string_view id, uint64_t count) {
  return json::dump({{"count", count}, {"id", id}, {"status", "processing"}});
}

std::string completed_status(std::string_view id) {
  return json::dump({{"error", nullptr}, {"id", id}, {"status", "completed"}});
}

std::string error_status(std::string_view id, std::string_view error) {
  return json::dump({{"error", error}, {"id", id}, {"status", "error"}});
}

std::string over_limit_text(std::string_view folder, size_t limit) {
  return fmt::format("Folder {} holds more than {} images; only {} of them are watched", folder, limit, limit);
}

std::vector<WatchFolder> stored_folders(Storage& storage) {
  auto value = storage.get(kWatchFoldersKey);
  // A failed read and an absent value both yield an empty list.
  if (!value || !*value) return {};
  auto list = deserialize_list(**value);
  return list ? std::move(*list) : std::vector<WatchFolder>{};
}

}  // namespace quarvel::watch
