/*
 * Loops over read(2) into a 64 KiB stack buffer until end of file or, for read_at_most, until the
 * limit is reached.
 */
#include "maintenance/file_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quarvel/base/os_error.hpp"

namespace quarvel::maintenance {

Result<std::string> read_rest(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string> read_at_most(int fd, size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // The request shrinks to what the limit leaves, so not a byte past it is read.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace quarvel::maintenance
