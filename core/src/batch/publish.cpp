#include "quarvel/core/publish.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/paths.hpp"
#include "quarvel/base/os_error.hpp"

namespace quarvel_core {

using quarvel::fail;
using quarvel::last_os_error;

namespace {

std::atomic<test_hooks::LinkFunction> g_link{nullptr};
std::atomic<bool> g_unnamed{true};

// Every name search ends: a name that keeps existing whatever the attempt (a
// path the system reads cut short, say) fails instead of spinning.
constexpr uint32_t kCandidates = 100000;

constexpr std::string_view kUnnamedPrefix = "/proc/self/fd/";

// An unnamed file is linked through its /proc entry, which has to be followed.
int do_link(const std::string& from, const std::string& to) {
  if (auto f = g_link.load(std::memory_order_relaxed)) return f(from.c_str(), to.c_str());
  return is_unnamed_temp(from) ? ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW)
                               : ::link(from.c_str(), to.c_str());
}

std::string temp_name(const std::string& base, uint32_t attempt) {
  return "." + base + "-quarvel-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// /proc is what lets an unnamed file get a name; without it only named files work.
bool proc_fds_available() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

// An unnamed file in folder, or nothing where the kernel, the file system or
// /proc does not allow one, or on any other failure: the named file's bounded
// attempts then report a real error.
std::optional<TempFile> create_unnamed_temp(const std::string& folder) {
  if (!g_unnamed.load(std::memory_order_relaxed) || !proc_fds_available()) return std::nullopt;
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  (void)hold_temp_lock(fd);  // before it can have a name
  return TempFile{fd, std::string(kUnnamedPrefix) + std::to_string(fd)};
}

// Replacement needs a name to rename: an unnamed file first gets a hidden one
// (no call links a file over an existing name, and an exchange of names needs
// two). A kill between this link and the rename is the only moment that can
// leave a temporary name behind on this road; its lock, taken when the file was
// made, tells a later run that its maker is gone.
Result<std::string> name_unnamed(const std::string& temp_path, const std::string& folder, const std::string& base) {
  for (uint32_t attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string hidden = paths::join(folder, temp_name(base, attempt));
    if (do_link(temp_path, hidden) == 0) return hidden;
    if (errno != EEXIST) return fail(last_os_error());
  }
  return fail(quarvel::os_error_text(EEXIST));
}

Status write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return fail(quarvel::os_error_text(EIO));
    done += size_t(n);
  }
  return {};
}

// A final name the output folder's file system cannot hold fails as the system
// says it, before a temporary file exists for it.
Status check_name_fits(const std::string& folder, const std::string& name) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest > 0 && name.size() > size_t(longest)) return fail(quarvel::os_error_text(ENAMETOOLONG));
  return {};
}

bool exists_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

namespace test_hooks {
void set_link_function(LinkFunction f) { g_link.store(f); }
void set_unnamed_temporaries(bool allowed) { g_unnamed.store(allowed); }
}  // namespace test_hooks

bool is_output_base(std::string_view base) {
  return !base.empty() && base != "." && base != ".." &&
         base.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

bool is_unnamed_temp(std::string_view temp_path) { return temp_path.starts_with(kUnnamedPrefix); }

std::string effective_collision(const Pipeline& pipeline) {
  return pipeline.runtime ? pipeline.runtime->collision : std::string("suffix");
}

std::string candidate_name(const std::string& base, const Pipeline& pipeline, std::string_view format, uint32_t n) {
  std::string name = base;
  if (pipeline.filename.empty()) name += "-quarvel";
  if (n > 0) {
    name += '-';
    name += std::to_string(n);
  }
  name += '.';
  name += format;
  return name;
}

Result<Published> publish_bytes(int fd, const std::string& temp_path, std::span<const uint8_t> bytes,
                                const std::string& input, const Pipeline& pipeline, std::string_view format,
                                const std::string& base) {
  QV_CHECK(write_all(fd, bytes));
  if (::fsync(fd) != 0) return fail(last_os_error());
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  const uint64_t size = uint64_t(st.st_size);

  const std::string policy = effective_collision(pipeline);
  if (pipeline.overwrite || policy == "overwrite") {
    std::string target = paths::join(pipeline.output, candidate_name(base, pipeline, format, 0));
    auto src = paths::canonical(input);
    auto dst = paths::canonical(target);
    // Both unresolvable is treated as "may be the same": refuse if the target exists.
    bool same = (src && dst && *src == *dst) || (!src && !dst);
    if (same && exists_following_links(target)) return fail("Nie można nadpisać pliku źródłowego");
    if (!is_unnamed_temp(temp_path)) {
      if (::rename(temp_path.c_str(), target.c_str()) != 0) return fail(last_os_error());
      return Published{std::move(target), size};
    }
    // A target that does not exist yet takes the file without a second name;
    // an existing one (or any other refusal) goes the renaming way.
    if (do_link(temp_path, target) == 0) return Published{std::move(target), size};
    QV_TRY(hidden, name_unnamed(temp_path, pipeline.output, base));
    if (::rename(hidden.c_str(), target.c_str()) != 0) {
      std::string error = last_os_error();
      ::unlink(hidden.c_str());  // just made by us, and still ours
      return fail(std::move(error));
    }
    return Published{std::move(target), size};
  }

  // The hard link never replaces a name, so it arbitrates between threads and
  // processes publishing the same name at once.
  for (uint32_t n = 0; n < kCandidates; ++n) {
    std::string target = paths::join(pipeline.output, candidate_name(base, pipeline, format, n));
    if (do_link(temp_path, target) == 0) return Published{std::move(target), size};
    int e = errno;
    // A name grown too long by its suffix is the name's fault, not the links'.
    if (e == ENAMETOOLONG) return fail(quarvel::os_error_text(e));
    if (e != EEXIST) return fail("Atomowy eksport wymaga obsługi hard links: " + quarvel::os_error_text(e));
    if (policy == "skip") {
      struct stat existing;
      if (::stat(target.c_str(), &existing) != 0) return fail(last_os_error());
      return Published{std::move(target), uint64_t(existing.st_size)};
    }
    if (policy == "ask") return fail("Filename conflict: choose overwrite, skip or suffix before retrying");
    // "suffix" (and any other value validation let through) takes the next name.
  }
  return fail(quarvel::os_error_text(EEXIST));
}

Result<TempFile> create_temp(const std::string& folder, const std::string& base) {
  uint32_t attempt = 0;
  for (uint32_t tries = 0; tries < kTempAttempts; ++tries) {
    std::string path = paths::join(folder, temp_name(base, attempt));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      (void)hold_temp_lock(fd);
      return TempFile{fd, std::move(path)};
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return fail(last_os_error());
    ++attempt;  // a leftover or a concurrent writer holds this name
  }
  return fail(quarvel::os_error_text(EEXIST));
}

bool publishes_by_rename(const Pipeline& pipeline) {
  return pipeline.overwrite || effective_collision(pipeline) == "overwrite";
}

Result<Published> publish_through_temp(const std::string& base, const Pipeline& pipeline,
                                       const TempPublisher& publish) {
  // Handed to the system as C strings, such paths would name other files.
  if (has_nul(pipeline.output) || has_nul(base)) return fail(std::string(kNulInPath));
  QV_CHECK(check_name_fits(pipeline.output, candidate_name(base, pipeline, pipeline.format, 0)));
  // What killed processes left in this folder goes before anything new is made.
  remove_stale_temporaries_once(pipeline.output);
  std::optional<TempFile> made = create_unnamed_temp(pipeline.output);
  if (!made) {
    QV_TRY(named, create_temp(pipeline.output, base));
    made = std::move(named);
  }
  const TempFile& temp = *made;
  auto published = publish(temp.fd, temp.path);
  ::close(temp.fd);  // an unnamed file without a link goes with its descriptor
  // After a successful rename the temporary name is gone, and another thread may
  // already have created a new file under it: removing it then would lose that
  // file. In every other case the name is ours and goes now.
  if (!is_unnamed_temp(temp.path) && !(published && publishes_by_rename(pipeline))) ::unlink(temp.path.c_str());
  return published;
}

}  // namespace quarvel_core
