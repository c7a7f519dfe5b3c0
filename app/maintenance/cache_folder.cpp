#include "maintenance/cache_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "context/logger.hpp"
#include "maintenance/cache.hpp"
#include "maintenance/file_io.hpp"
#include "quarvel/base/os_error.hpp"
#include "quarvel/base/private_files.hpp"
#include "worker/fd_io.hpp"

namespace quarvel::maintenance {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr const char* kNotMarked = "Cache directory was not made by the cache";

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the folder at the cache's name, which must be this account's own: no
// link, a folder, ours, and closed to others (one made before it was private,
// or opened up by hand, is ours to close again).
Result<Folder> open_checked(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(kCacheSymlink);
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno == ELOOP ? std::string(kCacheSymlink) : last_os_error());
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (st.st_uid != ::geteuid()) return fail(kCacheNotPrivate);
  if ((st.st_mode & 077) && ::fchmod(fd.get(), 0700) != 0) return fail(last_os_error());
  return Folder{path, std::move(fd)};
}

// The folder at the name, made when missing.
Result<Folder> open_at_name(const std::string& path) {
  QV_CHECK(create_private_folder(path));
  return open_checked(path);
}

// Whether the folder holds the cache's mark: a plain file of this account's
// with the mark's text. A FIFO there does not hold the open.
bool has_mark(int folder) {
  Fd fd(::openat(folder, kCacheMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<uint64_t>(st.st_size) != kCacheMarkText.size())
    return false;
  auto text = read_at_most(fd.get(), kCacheMarkText.size() + 1);
  return text && *text == kCacheMarkText;
}

// The base folder of the cache folder at `path`, held open, through which the
// folders beside the cache's name are opened and made.
struct Beside {
  std::string path;
  Fd base;

  // The names in the base folder that mkdtemp could have made beside the
  // cache's name, sorted. A name of that shape says nothing by itself: each is
  // opened and checked for the mark.
  Result<std::vector<std::string>> names() const {
    const std::string own = std::filesystem::path(path).filename().string() + "-";
    QV_TRY(all, list_names(base.get()));
    std::vector<std::string> out;
    for (auto& name : all)
      if (name.size() == own.size() + 6 && name.starts_with(own)) out.push_back(std::move(name));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string path_of(const std::string& name) const {
    return path + name.substr(std::filesystem::path(path).filename().string().size());
  }

  // A folder in the base folder, opened without following a link, that is the
  // account's own and private as it stands: never made private here.
  Result<Fd> open_private(const std::string& name, struct stat& st) const {
    Fd fd(::openat(base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_os_error());
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
    if (st.st_uid != ::geteuid() || (st.st_mode & 077)) return fail(kCacheNotPrivate);
    return fd;
  }

  // A folder beside the name that the cache made: private and marked.
  Result<Folder> open_marked(const std::string& name) const {
    struct stat st;
    QV_TRY(fd, open_private(name, st));
    if (!has_mark(fd.get())) return fail(kNotMarked);
    return Folder{path_of(name), std::move(fd)};
  }

  // A new folder beside the name, marked through its own descriptor before
  // anything else can take it for the cache's.
  Result<Folder> make_marked() const {
    std::string made = path + "-XXXXXX";
    if (!::mkdtemp(made.data())) return fail(last_os_error());
    const std::string name = std::filesystem::path(made).filename().string();
    struct stat st;
    QV_TRY(fd, open_private(name, st));
    Fd mark(::openat(fd.get(), kCacheMarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    Status written = mark.get() >= 0 ? io::write_all(mark.get(), kCacheMarkText) : fail(last_os_error());
    if (written && ::close(mark.release()) != 0) written = fail(last_os_error());
    if (!written) {
      // Unmarked, the folder would never be used again: take it away while the
      // name still holds the one made here.
      ::unlinkat(fd.get(), kCacheMarkName, 0);
      struct stat now;
      if (::fstatat(base.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st))
        ::unlinkat(base.get(), name.c_str(), AT_REMOVEDIR);
      return fail(std::move(written.error()));
    }
    return Folder{std::move(made), std::move(fd)};
  }
};

Result<Beside> open_beside(const std::string& path) {
  const std::filesystem::path folder(path);
  const std::string base = folder.has_parent_path() ? folder.parent_path().string() : ".";
  Beside out{path, Fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
  if (out.base.get() < 0) return fail(last_os_error());
  return out;
}

// Where another account has taken the folder's name first (anything that can
// stand in a shared temporary folder), a folder beside it: its name ends in six
// characters mkdtemp chose, so nobody can take it first. One that the cache made
// earlier, in this process or another, is found again; the first by name, so
// that processes agree on it.
Result<Folder> open_aside(const std::string& path) {
  QV_TRY(beside, open_beside(path));
  QV_TRY(names, beside.names());
  for (const auto& name : names)
    if (auto found = beside.open_marked(name)) return found;
  return beside.make_marked();
}

// A folder beside the name that this process chose before, while it still
// passes the checks.
Result<Folder> reopen_aside(const std::string& path, const std::string& chosen) {
  QV_TRY(beside, open_beside(path));
  return beside.open_marked(std::filesystem::path(chosen).filename().string());
}

// The folder beside each cache folder's name that this process took, kept
// while it stays usable: going back to the name once it comes free would miss
// every entry made beside it.
class AsideChoice {
 public:
  std::optional<std::string> of(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = chosen_.find(path);
    if (it == chosen_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& path, std::optional<std::string> aside) {
    std::lock_guard lock(mutex_);
    if (aside)
      chosen_[path] = std::move(*aside);
    else
      chosen_.erase(path);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> chosen_;
};
AsideChoice& aside_choice() {
  static AsideChoice choice;
  return choice;
}

}  // namespace

Result<std::vector<std::string>> list_names(int folder) {
  // The listing gets its own descriptor of the same folder, which closedir closes.
  const int raw = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = raw >= 0 ? ::fdopendir(raw) : nullptr;
  if (!dir) {
    const std::string error = last_os_error();
    if (raw >= 0) ::close(raw);
    return fail(error);
  }
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir)) names.emplace_back(d->d_name);
  ::closedir(dir);
  return names;
}

void note_once(const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> told;
  {
    std::lock_guard lock(mutex);
    if (!told.insert(message).second) return;
  }
  context::log_warn("quarvel::cache", message);
}

Result<Folder> usable_folder(const std::string& path) {
  if (auto kept = aside_choice().of(path))
    if (auto folder = reopen_aside(path, *kept)) return folder;
  auto folder = open_at_name(path);
  if (folder) {
    aside_choice().set(path, std::nullopt);
    return folder;
  }
  auto aside = open_aside(path);
  if (!aside) return folder;
  aside_choice().set(path, aside->path);
  note_once("Cache folder " + path + " cannot be used (" + folder.error() + "), using " + aside->path);
  return aside;
}

std::vector<Folder> other_folders(const std::string& path, const Folder& in_use) {
  std::vector<Folder> out;
  struct stat used;
  const bool known = ::fstat(in_use.fd.get(), &used) == 0;
  auto add = [&](Folder folder) {
    struct stat st;
    if (known && ::fstat(folder.fd.get(), &st) == 0 && same_file(st, used)) return;
    out.push_back(std::move(folder));
  };
  // Opened, not made: clearing makes no folder at the name.
  if (auto at_name = open_checked(path)) add(std::move(*at_name));
  if (auto beside = open_beside(path))
    if (auto names = beside->names())
      for (const auto& name : *names)
        if (auto marked = beside->open_marked(name)) add(std::move(*marked));
  return out;
}

}  // namespace quarvel::maintenance
