// The input scan: files and folders expanded depth first into image entries,
// reading only headers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "analysis/names.hpp"
#include "codec/formats.hpp"
#include "quarvel/base/os_error.hpp"
#include "quarvel/base/utf8.hpp"
#include "quarvel/core/engine.hpp"

namespace quarvel_core {
namespace {

struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

// One regular file: an entry, or nothing when it is not a readable image whose
// header the extension's decoder accepts.
std::optional<Entry> scan_file(const std::string& path) {
  const auto ext_format = analysis::extension_format(path);
  if (!ext_format) return std::nullopt;
  // O_NONBLOCK and the type check below keep a file swapped for a FIFO since the
  // lstat from blocking the scan.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  Fd guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  codec::FileReader reader(fd, uint64_t(st.st_size));
  auto header = codec::header_of(reader, *ext_format);
  if (!header) return std::nullopt;

  Entry e;
  e.path = quarvel::utf8_lossy(path);
  e.name = quarvel::utf8_lossy(analysis::last_component(path));
  uint8_t lead[32];
  const size_t n = std::min<uint64_t>(sizeof lead, reader.size());
  if (reader.read(0, lead, n)) {
    Recognised r = recognise(std::span<const uint8_t>(lead, n), path);
    if (r.format)
      e.format = format_record_name(*r.format);
    else if (!r.other.empty())
      e.format = r.other;
    else
      e.format = "Unknown";
  } else {
    e.format = "Unknown";
  }
  e.size = uint64_t(st.st_size);
  e.width = header->width;
  e.height = header->height;
  return e;
}

std::string join(const std::string& dir, const char* name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

Result<std::vector<Entry>> scan(std::vector<std::string> paths) {
  std::vector<std::string> stack = std::move(paths);
  std::vector<Entry> out;
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    // Links are never followed, whether given or found; a path that cannot be
    // examined is skipped like one that does not exist.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      DIR* dir = ::opendir(path.c_str());
      if (!dir) return quarvel::fail(quarvel::last_os_error());
      // Pushed in listing order, so the folder's entries are handled in reverse.
      for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) break;
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        stack.push_back(join(path, d->d_name));
      }
      ::closedir(dir);
      continue;
    }
    // Named pipes, devices and sockets are never opened: a FIFO would block.
    if (!S_ISREG(st.st_mode)) continue;
    if (auto e = scan_file(path)) out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace quarvel_core
