#pragma once
// The watch thread: every half second it checks whether automation is on, keeps
// one watcher per events-mode folder, rescans the folders that changed or are
// due, holds new and changed images back until they are stable, and runs each
// folder's stable files as one job on itself.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "context/app_handle.hpp"
#include "jobs/job_control.hpp"
#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"
#include "storage/storage.hpp"
#include "watch/channel.hpp"
#include "watch/cycle.hpp"
#include "watch/folder.hpp"
#include "watch/session.hpp"
#include "watch/watcher.hpp"

namespace quarvel::watch {

// The application's job operation: runs one job over `paths` with `pipeline`
// (its run options filled) to its end; the job's error otherwise, marked
// refused while the slot holds another job.
using ProcessImages =
    std::function<jobs::JobStatus(const context::App& app, std::vector<std::string> paths,
                                  quarvel_core::Pipeline pipeline, jobs::AppState& state, Storage& storage)>;

struct LoopOptions {
  WatcherFactory watchers = [](std::function<void()> on_change, const std::string& folder, bool recursive) {
    return inotify_watcher(std::move(on_change), folder, recursive);
  };
  std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds pause{500};
  // The most images one scan of a folder takes.
  size_t snapshot_limit = kSnapshotLimit;
};

// The watch thread's tables and one cycle of its work. Storage, AppState and
// WatchSession are the application's managed states, looked up once here.
class WatchLoop {
 public:
  WatchLoop(const context::App& app, ProcessImages process_images, LoopOptions options = {});

  // One cycle, without the pause that precedes it.
  void run_cycle();

  size_t watcher_count() const { return watchers_.size(); }
  const std::shared_ptr<EventChannel>& channel() const { return channel_; }

 private:
  void turn(const WatchFolder& folder);
  void scan_and_run(const WatchFolder& folder);
  bool may_run_batch();

  struct Watched {
    std::string key;
    std::unique_ptr<FolderWatcher> watcher;
  };

  const context::App& app_;
  ProcessImages process_images_;
  LoopOptions options_;
  Storage& storage_;
  jobs::AppState& app_state_;
  WatchSession& session_;

  std::shared_ptr<EventChannel> channel_ = std::make_shared<EventChannel>();
  std::unordered_map<std::string, Watched> watchers_;
  std::unordered_set<std::string> dirty_;
  std::unordered_map<std::string, PendingFiles> pending_files_;
  std::unordered_map<std::string, Instant> last_scan_;
  // Folders whose last scan met more images than it takes, already reported.
  std::unordered_set<std::string> over_limit_;
};

// Lets the pause between cycles end early when the thread is asked to stop.
class StopSignal {
 public:
  // Sleeps for `d`; false once a stop was requested.
  bool sleep_for(std::chrono::milliseconds d);
  void request();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// The thread's body: pause, cycle, repeated until `stop` is requested (in the
// application: never).
void watch_loop(const context::App& app, ProcessImages process_images, LoopOptions options, StopSignal& stop);

// The running watch thread. The application detaches it, so it lives as long as
// the process; tests stop it, which waits for the cycle in progress to end.
class WatchThread {
 public:
  WatchThread(std::shared_ptr<StopSignal> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  WatchThread(WatchThread&&) = default;
  WatchThread& operator=(WatchThread&&) = delete;
  ~WatchThread() { stop(); }

  void stop();
  void detach();

 private:
  std::shared_ptr<StopSignal> stop_;
  std::thread thread_;
};

// Creates WatchSession (running only when the preferences have both
// automationEnabled and automationOnStartup true) as managed state, then starts
// the watch thread; "failed to spawn thread" when no thread can be made. The
// app must already manage Storage and AppState.
Result<WatchThread> start(std::shared_ptr<context::App> app, ProcessImages process_images, LoopOptions options = {});

}  // namespace quarvel::watch
