#include "quarvel/base/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "quarvel/base/os_error.hpp"

namespace quarvel {
namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Only through a descriptor opened without following a link, so the mode that
// changes is that of the file the checks saw.
void tighten_open(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
  if (st.st_mode & 077) (void)::fchmod(fd, st.st_mode & 07700);
}

}  // namespace

void tighten_own(const std::string& path) {
  if (has_nul(path)) return;
  // Non-blocking so that a FIFO standing there does not hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  tighten_open(fd);
  ::close(fd);
}

Status create_private_folder(const std::string& path) {
  if (has_nul(path)) return fail(os_error_text(EINVAL));
  const std::filesystem::path folder(path);
  if (folder.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return fail(os_error_text(ec));
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error());
  return {};
}

Status make_private_folder(const std::string& path) {
  QV_CHECK(create_private_folder(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    tighten_open(fd);
    ::close(fd);
    return {};
  }
  // A link the user made to a folder elsewhere is used as it is.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return {};
}

}  // namespace quarvel
