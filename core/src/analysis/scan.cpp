// The input scan: files and folders expanded depth first into image entries,
// reading only headers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The refusal of a name whose extension names no decodable format, as the
// library words it ("The image format Gif is not supported").
std::string extension_refusal(const std::string& path) {
  auto format = decodable_format(recognise({}, path));
  return format ? std::string("The image format could not be determined") : format.error();
}

// One regular file: an entry, or why not when it is not a readable image whose
// header the extension's decoder accepts.
Result<Entry> scan_file(const std::string& path) {
  const auto ext_format = analysis::extension_format(path);
  if (!ext_format) return quarvel::fail(extension_refusal(path));
  // O_NONBLOCK and the type check below keep a file swapped for a FIFO since the
  // lstat from blocking the scan.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return quarvel::fail(quarvel::last_os_error());
  Fd guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return quarvel::fail(quarvel::last_os_error());
  if (!S_ISREG(st.st_mode)) return quarvel::fail(codec::kNotRegularText);
  codec::FileReader reader(fd, uint64_t(st.st_size));
  auto header = codec::header_of(reader, *ext_format);
  if (!header) return quarvel::fail(header.error());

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

Result<std::vector<Entry>> walk(std::vector<std::string> paths, std::vector<LeftOut>* left_out) {
  std::vector<std::string> stack = std::move(paths);
  // The given paths lie at the bottom of the stack, below everything a folder adds.
  size_t given = stack.size();
  std::vector<Entry> out;
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();
    const bool is_given = stack.size() < given;
    if (is_given) given = stack.size();
    auto leave_out = [&](std::string reason) {
      if (left_out && is_given) left_out->push_back({std::move(path), std::move(reason)});
    };
    struct stat st {};
    // Links are never followed, whether given or found; a path that cannot be
    // examined is skipped like one that does not exist.
    if (::lstat(path.c_str(), &st) != 0) {
      leave_out(quarvel::last_os_error());
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      leave_out(codec::kInputLinkText);
      continue;
    }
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
    if (!S_ISREG(st.st_mode)) {
      leave_out(codec::kNotRegularText);
      continue;
    }
    auto e = scan_file(path);
    if (e)
      out.push_back(std::move(*e));
    else
      leave_out(std::move(e.error()));
  }
  // Given paths were taken last to first.
  if (left_out) std::reverse(left_out->begin(), left_out->end());
  return out;
}

}  // namespace

Result<std::vector<Entry>> scan(std::vector<std::string> paths) { return walk(std::move(paths), nullptr); }

Result<std::vector<Entry>> scan_with_left_out(std::vector<std::string> paths, std::vector<LeftOut>& left_out) {
  left_out.clear();
  return walk(std::move(paths), &left_out);
}

}  // namespace quarvel_core
