/*
 * Finds the newest log by listing a folder and comparing each file's modification time, then seeks
 * to its last kLogTailBytes and reads them as lossy UTF-8. Link kinds map to fixed paths under the
 * vendor website, and folders are checked and made absolute before the opener gets them. Each App
 * overload takes the Opener from the application state and forwards to the one that takes it
 * directly.
 */
#include "maintenance/logs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "context/app_handle.hpp"
#include "context/platform.hpp"
#include "context/vendor.hpp"
#include "maintenance/file_io.hpp"
#include "preferences/preferences.hpp"
#include "quarvel/base/os_error.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::maintenance {
namespace {

// "app.log" has the extension "log"; ".log", "app.LOG" and "app.log.1" do not.
bool has_log_extension(std::string_view name) {
  // Only the last dot counts, and the comparison is case-sensitive: "app.log.1" ends in "1", and a
  // dot at 0 means a hidden name with no stem.
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "log";
}

}  // namespace

Result<std::optional<std::string>> newest_log_file(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(last_os_error());
  struct Candidate {
    std::string path;
    // An empty optional orders before any value, and the pair orders by seconds, then nanoseconds.
    std::optional<std::pair<int64_t, long>> mtime;  // none sorts first
  };
  std::vector<Candidate> logs;
  while (const dirent* d = ::readdir(dir)) {
    if (!has_log_extension(d->d_name)) continue;
    Candidate c{folder + "/" + d->d_name, std::nullopt};
    struct stat st;
    // AT_SYMLINK_NOFOLLOW times a link by itself, not by its target; a failed stat keeps the file
    // with no time.
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      c.mtime = std::pair<int64_t, long>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    logs.push_back(std::move(c));
  }
  ::closedir(dir);
  // No log file is an empty answer, not an error.
  if (logs.empty()) return std::optional<std::string>();
  // A stable sort keeps listing order among equal times, so back() is the last listed of the
  // newest: with A then B at one time, B wins.
  std::stable_sort(logs.begin(), logs.end(), [](const Candidate& a, const Candidate& b) { return a.mtime < b.mtime; });
  return std::optional<std::string>(std::move(logs.back().path));
}

Result<std::string> read_tail(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  // The lambda lets the one close below run on every path, failures included.
  auto result = [&]() -> Result<std::string> {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(last_os_error());
    const auto size = static_cast<uint64_t>(st.st_size);
    // A 100000-byte file starts at 36000; a 500-byte file starts at 0 and is read whole.
    const off_t start = size > kLogTailBytes ? static_cast<off_t>(size - kLogTailBytes) : 0;
    if (::lseek(fd, start, SEEK_SET) < 0) return fail(last_os_error());
    // The log may grow while it is read: what lies past the tail's length is
    // not part of this answer.
    QV_TRY(bytes, read_at_most(fd, kLogTailBytes));
    return utf8_lossy(bytes);
  }();
  ::close(fd);
  return result;
}

Result<std::string> read_logs_in(const std::string& folder) {
  QV_TRY(newest, newest_log_file(folder));
  if (!newest) return std::string();
  return read_tail(*newest);
}

context::LogLevel log_level(const nlohmann::json& record) {
  auto text = preferences::stored_string(record, "logLevel");
  return context::log_level_named(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

void apply_log_level(const nlohmann::json& record) { context::set_max_log_level(log_level(record)); }

Result<std::string> app_link(std::string_view kind) {
  const std::string base(context::kVendorWebsite);
  // Kinds match exactly; anything else fails with kUnsupportedLink.
  if (kind == "website") return base;
  if (kind == "product") return base + "/apps/quarvel";
  if (kind == "terms") return base + "/apps/quarvel/terms";
  if (kind == "privacy") return base + "/apps/quarvel/privacy";
  return fail(kUnsupportedLink);
}

Result<std::string> read_application_logs(const context::GetEnv& env) {
  QV_TRY(folder, context::app_log_folder(env));
  return read_logs_in(folder);
}

Status open_local_folder(context::Opener& opener, const std::optional<std::string>& path,
                         const std::optional<std::string>& kind, const context::GetEnv& env) {
  std::string folder;
  // "logs" ignores any path given; every other kind, or none, needs the path.
  if (kind && *kind == "logs") {
    QV_TRY(logs, context::app_log_folder(env));
    folder = std::move(logs);
  } else if (!path) {
    return fail(kMissingFolder);
  } else {
    folder = *path;
  }
  // A path holding a NUL names no folder: the system would see only its start.
  struct stat st;
  // Emptiness is tested first, so front() below always has a character; stat follows links, so a
  // link to a folder passes.
  if (folder.empty() || folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return fail(kFolderDoesNotExist);
  if (folder.front() != '/') {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    // A failure to resolve the current directory fails the call with its OS text.
    if (ec) return fail(os_error_text(ec));
    folder = absolute.string();
  }
  return opener.open(utf8_lossy(folder));
}

Status open_app_link(context::Opener& opener, std::string_view kind) {
  QV_TRY(url, app_link(kind));
  return opener.open(url);
}

// The App is unused: logs are found through the process environment.
Result<std::string> read_application_logs(const context::App&) { return read_application_logs(); }

Status open_local_folder(const context::App& app, const std::optional<std::string>& path,
                         const std::optional<std::string>& kind) {
  return open_local_folder(app.state<context::Opener>(), path, kind);
}

Status open_app_link(const context::App& app, std::string_view kind) {
  return open_app_link(app.state<context::Opener>(), kind);
}

}  // namespace quarvel::maintenance
