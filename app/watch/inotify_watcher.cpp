// The inotify watcher. The descriptors are close-on-exec, so a restart or a
// worker process never inherits them.
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quarvel/base/os_error.hpp"
#include "watch/watcher.hpp"

namespace quarvel::watch {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

std::string join(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

class InotifyWatcher final : public FolderWatcher {
 public:
  InotifyWatcher(std::function<void()> on_change, std::string root, bool recursive, std::chrono::milliseconds retry)
      : on_change_(std::move(on_change)), root_(std::move(root)), recursive_(recursive), retry_(retry) {}

  ~InotifyWatcher() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      // Cannot fail for a counter this small; the thread wakes and ends.
      (void)!write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    if (inotify_fd_ >= 0) close(inotify_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
  }

  Status arm() {
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) return fail(last_os_error());
    stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_fd_ < 0) return fail(last_os_error());
    if (!watch_root()) return fail(last_os_error());
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return fail("failed to spawn thread");
    }
    return {};
  }

 private:
  // The folder itself follows a symbolic link, as it was named; subfolders are
  // reached by lstat and never through one. False with errno when the folder
  // cannot be watched.
  bool watch_root() {
    const int wd = inotify_add_watch(inotify_fd_, root_.c_str(), kMask | IN_ONLYDIR);
    if (wd < 0) return false;
    root_wd_ = wd;
    dirs_[wd] = root_;
    if (recursive_) watch_below(root_);
    return true;
  }

  // Watches every directory below `top` (and `top` itself unless it is the
  // root). Directories that fail are skipped: their files are still found by
  // the rescans that any other event starts.
  void watch_below(const std::string& top) {
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      if (dir != root_) {
        const int wd = inotify_add_watch(inotify_fd_, dir.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) continue;
        dirs_[wd] = dir;
      }
      DIR* d = opendir(dir.c_str());
      if (!d) continue;
      while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        std::string path = join(dir, e->d_name);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) stack.push_back(std::move(path));
      }
      closedir(d);
    }
  }

  // The folder is gone: forget every watch, so that a folder of the same name
  // that appears later is watched afresh from the top.
  void lose_root() {
    for (const auto& [wd, path] : dirs_) inotify_rm_watch(inotify_fd_, wd);
    dirs_.clear();
    root_wd_ = -1;
  }

  void run() {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const int timeout = root_wd_ < 0 ? static_cast<int>(retry_.count()) : -1;
      const int n = poll(fds, 2, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (n == 0) {
        if (root_wd_ < 0 && watch_root()) on_change_();
        continue;
      }
      bool changed = false;
      for (;;) {
        const ssize_t len = read(inotify_fd_, buffer, sizeof buffer);
        if (len <= 0) break;
        for (ssize_t at = 0; at < len;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          changed = true;
          handle(*ev);
        }
      }
      if (changed) on_change_();
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost, new subfolders among them perhaps.
      if (recursive_ && root_wd_ >= 0) watch_below(root_);
      return;
    }
    if (ev.mask & IN_IGNORED) {
      if (ev.wd == root_wd_)
        lose_root();
      else
        dirs_.erase(ev.wd);
      return;
    }
    if ((ev.mask & IN_MOVE_SELF) && ev.wd == root_wd_) {
      lose_root();
      return;
    }
    if (recursive_ && (ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && ev.len > 0) {
      auto it = dirs_.find(ev.wd);
      if (it != dirs_.end()) {
        // Files made in it before its watch existed are found by the rescan.
        watch_below(join(it->second, ev.name));
      }
    }
  }

  std::function<void()> on_change_;
  std::string root_;
  bool recursive_;
  std::chrono::milliseconds retry_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  int root_wd_ = -1;
  std::unordered_map<int, std::string> dirs_;  // wd -> directory path; the thread's own after arm()
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FolderWatcher>> inotify_watcher(std::function<void()> on_change, const std::string& folder,
                                                       bool recursive, std::chrono::milliseconds retry) {
  auto w = std::make_unique<InotifyWatcher>(std::move(on_change), folder, recursive, retry);
  QV_CHECK(w->arm());
  return std::unique_ptr<FolderWatcher>(std::move(w));
}

}  // namespace quarvel::watch
