#include "watch/commands.hpp"

#include <algorithm>

#include "preferences/preferences.hpp"
#include "watch/cycle.hpp"
#include "watch/session.hpp"
#include "watch/snapshot.hpp"

namespace quarvel::watch {

namespace {

// A folder keeps what it has handled while it watches the same path text with
// the same recursion, unless processExisting was just switched on.
bool keeps_baseline(const WatchFolder& now, const std::vector<WatchFolder>& before) {
  return std::ranges::any_of(before, [&](const WatchFolder& old) {
    return old.id == now.id && old.folder == now.folder && old.includeSubfolders == now.includeSubfolders &&
           (!now.processExisting || old.processExisting);
  });
}

}  // namespace

Status set_watch_folders(const context::App& app, Storage& storage, const std::vector<WatchFolder>& folders) {
  if (folders.size() > kMaxWatchFolders) return fail(kTooManyFolders);
  QV_TRY(stored, storage.get(kWatchFoldersKey));
  std::vector<WatchFolder> before;
  if (stored) {
    if (auto list = deserialize_list(*stored)) before = std::move(*list);
  }

  // Every folder is checked before any baseline is written, so a refused list
  // leaves each folder's handled files as they were.
  for (size_t i = 0; i < folders.size(); ++i) {
    QV_CHECK(valid(folders[i]));
    for (size_t j = 0; j < i; ++j)
      if (folders[j].id == folders[i].id) return fail(kDuplicateFolder);
  }
  for (const auto& f : folders) {
    if (keeps_baseline(f, before)) continue;
    // Empty: every image already there counts as new. A snapshot: those count
    // as handled, and only later arrivals are processed.
    const FolderSnapshot baseline = f.processExisting ? FolderSnapshot{} : snapshot(f.folder, f.includeSubfolders);
    QV_CHECK(store_seen(storage, f.id, baseline));
  }

  if (automation_enabled(preferences::read(storage))) app.state<WatchSession>().running.store(true);
  return storage.set(kWatchFoldersKey, serialize_list(folders));
}

void set_automation_running(const context::App& app, bool enabled) { app.state<WatchSession>().running.store(enabled); }

Result<nlohmann::json> load_watch_history(Storage& storage, std::string_view id) {
  if (id.size() > kMaxWatcherIdBytes) return fail(kInvalidWatcher);
  return storage.watch_history(id);
}

}  // namespace quarvel::watch
