/*
 * Runs the watch thread's cycles. Each cycle reads the preferences and the stored folders, drops
 * the watchers and over-limit marks of folders no longer enabled, moves the ids queued by watchers
 * into `dirty_`, then turns each folder in stored order. A turn validates the record, then either
 * keeps one watcher per folder, keyed by `watch_key`, or checks the polling interval, and then
 * scans. A scan compares a fresh snapshot with the stored seen snapshot and the pending files, and
 * hands the stable batch to `process_images_`. `start` registers WatchSession before the thread
 * exists, so the loop's constructor can look it up.
 */
#include "watch/loop.hpp"

#include <stdexcept>
#include <system_error>

#include "context/logger.hpp"
#include "preferences/preferences.hpp"

namespace quarvel::watch {

WatchLoop::WatchLoop(const context::App& app, ProcessImages process_images, LoopOptions options)
    : app_(app),
      process_images_(std::move(process_images)),
      options_(std::move(options)),
      storage_(app.state<Storage>()),
      app_state_(app.state<jobs::AppState>()),
      session_(app.state<WatchSession>()) {}

void WatchLoop::run_cycle() {
  // When automation is off, every watcher is dropped so that no events arrive, but `dirty_`, the
  // pending files and the scan times are kept.
  if (!automation_enabled(preferences::read(storage_)) || !session_.running.load()) {
    watchers_.clear();
    return;
  }
  const std::vector<WatchFolder> folders = stored_folders(storage_);
  std::unordered_set<std::string> enabled;
  for (const auto& f : folders)
    if (f.enabled) enabled.insert(f.id);
  std::erase_if(watchers_, [&](const auto& entry) { return !enabled.contains(entry.first); });
  std::erase_if(over_limit_, [&](const std::string& id) { return !enabled.contains(id); });
  // The channel is drained before the turns, so events from the last pause count in this cycle.
  for (auto& id : channel_->drain()) dirty_.insert(std::move(id));
  for (const auto& f : folders) turn(f);
}

void WatchLoop::turn(const WatchFolder& folder) {
  if (!folder.enabled) return;
  if (auto ok = valid(folder); !ok) {
    (void)app_.emit(kWatchStatusEvent, error_status(folder.id, ok.error()));
    return;
  }
  if (folder.detection == "events") {
    std::string key = watch_key(folder);
    auto it = watchers_.find(folder.id);
    // A new or changed key replaces the watcher and marks the folder dirty. The extra scan finds
    // files made before the watch existed.
    if (it == watchers_.end() || it->second.key != key) {
      auto watcher =
          options_.watchers(FolderEventHandler{channel_, folder.id}, folder.folder, folder.includeSubfolders);
      // Tried again next cycle; an older watcher stays meanwhile.
      if (!watcher) return;
      watchers_.insert_or_assign(folder.id, Watched{std::move(key), std::move(*watcher)});
      dirty_.insert(folder.id);
    }
    // An events-mode folder is scanned only while dirty. It stays dirty until a scan finds no
    // candidate, so unstable files are rechecked each cycle without new events.
    if (!dirty_.contains(folder.id)) return;
  } else {
    const Instant now = options_.clock();
    auto last = last_scan_.find(folder.id);
    if (!polling_due(last == last_scan_.end() ? std::nullopt : std::optional(last->second), folder.pollingInterval,
                     now))
      return;
    // The time is stored before scanning, so an empty or failed scan still waits a full interval.
    last_scan_.insert_or_assign(folder.id, now);
  }
  scan_and_run(folder);
}

bool WatchLoop::may_run_batch() {
  if (!session_.running.load()) return false;
  if (!automation_enabled(preferences::read(storage_))) return false;
  // A poisoned slot counts as busy.
  auto busy = jobs::job_active(app_state_);
  return busy && !*busy;
}

void WatchLoop::scan_and_run(const WatchFolder& folder) {
  bool over_limit = false;
  const FolderSnapshot snap = snapshot(folder.folder, folder.includeSubfolders, options_.snapshot_limit, &over_limit);
  // The images past the limit are never seen. That is said when the folder goes
  // over the limit, not on every scan while it stays there: an events-mode folder
  // full of new files is scanned every cycle, and the log would fill with it.
  const bool went_over = over_limit && over_limit_.insert(folder.id).second;
  if (!over_limit) over_limit_.erase(folder.id);
  if (went_over) {
    const std::string text = over_limit_text(folder.folder, options_.snapshot_limit);
    context::log_warn("quarvel::watch", text);
    (void)app_.emit(kWatchStatusEvent, error_status(folder.id, text));
  }
  FolderSnapshot seen = load_seen(storage_, folder.id);
  PendingFiles& pending = pending_files_[folder.id];
  ScanOutcome scan = scan_folder(snap, seen, pending, folder.processModified, folder.stabilityDelay, options_.clock());
  if (!scan.had_candidate) dirty_.erase(folder.id);
  // The slot is checked after `scan_folder`, so pending stability times advance even while another
  // job runs.
  if (scan.batch.empty() || !may_run_batch()) return;

  (void)app_.emit(kWatchStatusEvent, processing_status(folder.id, scan.batch.size()));
  quarvel_core::Pipeline pipeline = job_pipeline(folder, preferences::read(storage_));
  jobs::JobStatus result = process_images_(app_, scan.batch, std::move(pipeline), app_state_, storage_);

  // A job that never started because a desktop job took the slot after the
  // look above has handled nothing: its files stay pending for a later scan.
  const bool refused = !result && result.error().refused;
  // A job that failed for another reason still marks its batch handled, so those files are not
  // retried on every scan.
  if (!refused) {
    mark_handled(scan.batch, snap, seen, pending);
    (void)store_seen(storage_, folder.id, seen);
  }
  (void)app_.emit(kWatchStatusEvent,
                  result ? completed_status(folder.id) : error_status(folder.id, result.error().text));
}

bool StopSignal::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // `wait_for` with a predicate returns that predicate's value, so a stop turns this false and
  // wakes the sleep early.
  return !cv_.wait_for(lock, d, [this] { return stopped_; });
}

void StopSignal::request() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

void watch_loop(const context::App& app, ProcessImages process_images, LoopOptions options, StopSignal& stop) {
  // Copied first because `options` is moved into the loop below.
  const auto pause = options.pause;
  std::optional<WatchLoop> loop;
  try {
    loop.emplace(app, std::move(process_images), std::move(options));
  } catch (const std::logic_error&) {
    // A managed state that was never registered: a programming error that
    // ends this thread only.
    return;
  }
  while (stop.sleep_for(pause)) loop->run_cycle();
}

void WatchThread::stop() {
  if (stop_) stop_->request();
  if (thread_.joinable()) thread_.join();
}

void WatchThread::detach() {
  if (thread_.joinable()) thread_.detach();
  // The thread holds its own reference to the StopSignal, so resetting this one leaves the signal
  // alive.
  stop_.reset();
}

Result<WatchThread> start(std::shared_ptr<context::App> app, ProcessImages process_images, LoopOptions options) {
  const nlohmann::json prefs = preferences::read(app->state<Storage>());
  const bool running = automation_enabled(prefs) && preferences::read_switch(prefs, "automationOnStartup");
  // Managed before the thread starts, so `WatchLoop`'s lookup finds it.
  app->manage(std::make_shared<WatchSession>());
  app->state<WatchSession>().running.store(running);

  auto stop = std::make_shared<StopSignal>();
  try {
    // The captured `app` pointer keeps the App alive for as long as the thread runs.
    std::thread thread([app, stop, process = std::move(process_images), options = std::move(options)]() mutable {
      watch_loop(*app, std::move(process), std::move(options), *stop);
    });
    return WatchThread(std::move(stop), std::move(thread));
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
}

}  // namespace quarvel::watch
