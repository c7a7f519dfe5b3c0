/*
 * Wraps write and close: writes loop on short or interrupted calls, and a closed descriptor is
 * left as -1.
 */
#include "worker/fd_io.hpp"

#include <cerrno>
#include <unistd.h>

#include "quarvel/base/os_error.hpp"

namespace quarvel::io {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // After a short write, the rest stays in bytes for the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace quarvel::io
