/*
 * Reads a pipeline file into memory with plain POSIX calls and refuses any file longer than
 * kPipelineFileLimit.
 */
#include "cli/pipeline_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "quarvel/base/os_error.hpp"

namespace quarvel::cli {

Result<std::string> read_pipeline_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  // The spare byte is how an oversized file is caught. A file of exactly 1,048,576 bytes passes,
  // and one byte more fills the buffer and fails below.
  std::string data(kPipelineFileLimit + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is taken before close, which may change errno.
      std::string e = last_os_error();
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > kPipelineFileLimit) return fail("Pipeline file exceeds 1 MB");
  data.resize(got);
  return data;
}

}  // namespace quarvel::cli
