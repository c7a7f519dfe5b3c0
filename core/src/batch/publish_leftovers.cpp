// Hidden temporary files left by a killed process, and their removal.
//
// Replacing a final name needs a second name for the new file (Linux cannot link
// an unnamed file over an existing name), so a kill between that link and the
// rename leaves a hidden, complete file behind; so does a kill on the named
// fallback. Each such name is held under an open-file-description lock for its
// whole life, which the kernel drops when its process dies, and carries the pid of
// the process that made it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "quarvel/core/publish.hpp"

namespace quarvel_core {

namespace {

constexpr std::string_view kMarker = "-quarvel-";
constexpr std::string_view kSuffix = ".tmp";
// Clock steps and the coarse file times can put a file's change a little before
// the start of the process that made it; within this much it is still its own.
constexpr int64_t kStartSlackNs = 2'000'000'000;

// A number exactly as std::to_string writes it: digits only, no leading zero.
std::optional<uint64_t> written_decimal(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos || (s.size() > 1 && s[0] == '0'))
    return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The system's pid limit: every pid lies below it. Nothing where it cannot be read.
std::optional<uint64_t> pid_limit() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  uint64_t limit = 0;
  if (!(in >> limit) || limit == 0) return std::nullopt;
  return limit;
}

// The pid in a name of exactly the form publication writes: "." + base +
// "-quarvel-" + pid + "-" + n + ".tmp", with base a file name, the pid a
// possible one and n one of the attempts made. A user's file that only looks
// like one is not ours to remove.
std::optional<pid_t> temp_name_pid(std::string_view name, uint64_t limit) {
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto attempt = written_decimal(name.substr(dash + 1));
  if (!attempt || *attempt >= kTempAttempts) return std::nullopt;
  name = name.substr(0, dash);
  const size_t marker = name.rfind(kMarker);
  if (marker == std::string_view::npos || !is_output_base(name.substr(1, marker - 1))) return std::nullopt;
  const auto pid = written_decimal(name.substr(marker + kMarker.size()));
  if (!pid || *pid == 0 || *pid >= limit || *pid > uint64_t(std::numeric_limits<pid_t>::max()))
    return std::nullopt;
  return pid_t(*pid);
}

std::optional<int64_t> boot_time_ns() {
  static const std::optional<int64_t> boot = []() -> std::optional<int64_t> {
    std::ifstream in("/proc/stat");
    std::string key;
    int64_t seconds = 0;
    while (in >> key) {
      if (key == "btime" && in >> seconds) return seconds * 1'000'000'000;
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
  }();
  return boot;
}

enum class Owner { Gone, Started, Unknown };

// Whether a live process holds `pid` and could have made a file last changed at
// `changed_ns`: a zombie owns nothing, and a process that started after that
// change (the pid used again) did not make it.
Owner owner_of(pid_t pid, int64_t changed_ns) {
  const auto boot = boot_time_ns();
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks <= 0) return Owner::Unknown;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? Owner::Gone : Owner::Unknown;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  const int read_error = errno;
  ::close(fd);
  // A process that ended since the open reads as gone.
  if (n <= 0) return n < 0 && read_error == ESRCH ? Owner::Gone : Owner::Unknown;
  const std::string_view line(buf, size_t(n));
  // "pid (name) state ppid ...": the name may hold anything, up to its last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string_view::npos) return Owner::Unknown;
  std::istringstream fields{std::string(line.substr(close + 1))};
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return Owner::Gone;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;
  int64_t start_ticks = 0;
  if (!(fields >> start_ticks)) return Owner::Unknown;  // field 22: the start, in ticks since boot
  const int64_t started_ns = *boot + start_ticks * (1'000'000'000 / ticks);
  return started_ns > changed_ns + kStartSlackNs ? Owner::Gone : Owner::Started;
}

// A temporary name whose maker is gone: no process holds its lock, and its pid
// names no live process that could have made it.
bool is_stale(int dir_fd, const char* name, pid_t pid) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool stale = false;
  struct stat st;
  // A second link is another name of some file (a user's photo, say), never one
  // of ours alone.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // Held by its maker while it lives, so a lock taken here means none does.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      const int64_t changed = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
      struct stat now;
      // Still the file just judged, not one made under the name since.
      stale = owner_of(pid, changed) == Owner::Gone && ::fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
              now.st_dev == st.st_dev && now.st_ino == st.st_ino && now.st_nlink == 1;
    }
  }
  ::close(fd);
  return stale;
}

}  // namespace

bool hold_temp_lock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

size_t remove_stale_temporaries(const std::string& folder) {
  const auto limit = pid_limit();
  if (!limit) return 0;  // which pids are possible is unknown, so none is judged
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const int dir_fd = ::dirfd(dir);
  size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    auto pid = temp_name_pid(entry->d_name, *limit);
    if (!pid || !is_stale(dir_fd, entry->d_name, *pid)) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

namespace test_hooks {
bool maker_may_live(int pid, int64_t changed_ns) { return owner_of(pid_t(pid), changed_ns) != Owner::Gone; }
}  // namespace test_hooks

void remove_stale_temporaries_once(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  (void)remove_stale_temporaries(folder);
}

}  // namespace quarvel_core
