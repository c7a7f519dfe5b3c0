#pragma once
// File-system watchers of watch folders. A watcher calls its handler, on a thread
// of its own, after something changed under its folder; destroying it stops the
// calls before the destructor returns.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "quarvel/base/result.hpp"

namespace quarvel::watch {

class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
};

// Creates a watcher and arms it on `folder` (with its subfolders when
// `recursive`); the error text when either fails.
using WatcherFactory = std::function<Result<std::unique_ptr<FolderWatcher>>(std::function<void()> on_change,
                                                                            const std::string& folder, bool recursive)>;

// The Linux watcher: one inotify instance and one thread per watched folder.
// A subfolder that cannot be watched is left out; only the folder itself must
// be watchable. When the folder itself goes away (deleted or moved), the watcher
// tries to watch the path again every `retry` and reports a change once it
// succeeds, so a folder that comes back is noticed.
Result<std::unique_ptr<FolderWatcher>> inotify_watcher(
    std::function<void()> on_change, const std::string& folder, bool recursive,
    std::chrono::milliseconds retry = std::chrono::milliseconds(1000));

}  // namespace quarvel::watch
