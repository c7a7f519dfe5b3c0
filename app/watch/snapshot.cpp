#include "watch/snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "quarvel/base/utf8.hpp"

namespace quarvel::watch {

namespace {

std::string decimal(unsigned __int128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(p, buf + sizeof buf);
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The folder itself may be a link to a directory; a subfolder is opened only
// if it is still no link, so a link swapped in after the listing is not entered.
Dir open_dir(const std::string& path, bool follow) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  if (fd < 0) return nullptr;
  DIR* d = fdopendir(fd);
  if (!d) close(fd);
  return Dir(d);
}

}  // namespace

std::optional<std::string> fingerprint(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  return decimal(static_cast<uint64_t>(st.st_size)) + ":" + decimal(ns);
}

bool image_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() < 3 || ext.size() > 4) return false;
  // ASCII folding is exact here: no other character lowercases to one of
  // these letters alone (U+212A KELVIN SIGN becomes "k", which none holds).
  char e[4];
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    e[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view l(e, ext.size());
  return l == "jpg" || l == "jpeg" || l == "png" || l == "webp" || l == "tif" || l == "tiff";
}

FolderSnapshot snapshot(const std::string& folder, bool recursive, size_t limit, bool* over_limit) {
  FolderSnapshot out;
  std::vector<std::string> stack{folder};
  bool root = true;
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    Dir d = open_dir(dir, root);
    root = false;
    if (!d) continue;
    const bool slash = !dir.empty() && dir.back() == '/';
    while (const dirent* e = readdir(d.get())) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir;
      if (!slash) path.push_back('/');
      path.append(name);

      struct stat st;
      bool have_status = false;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        // No type from the listing: the link status decides, and an entry whose
        // status cannot be read is neither link nor directory.
        have_status = lstat(path.c_str(), &st) == 0;
        type = !have_status ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_LNK) continue;
      if (type == DT_DIR) {
        if (recursive) stack.push_back(std::move(path));
        continue;
      }
      std::string key = utf8_lossy(path);
      // The extension test reads the same lossy text as the key.
      size_t cut = key.rfind('/');
      if (!image_name(std::string_view(key).substr(cut + 1))) continue;
      if (!have_status && lstat(path.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) continue;  // changed since listed
      if (auto fp = fingerprint(st)) {
        // A name that is not valid UTF-8 may read as a neighbour's own valid name:
        // the key then stays that file's, whichever of the two is listed first.
        if (auto it = out.find(key); it != out.end()) {
          if (is_valid_utf8(path)) it->second = std::move(*fp);
          continue;
        }
        if (out.size() >= limit) {
          if (over_limit) *over_limit = true;
          return out;
        }
        out.emplace(std::move(key), std::move(*fp));
      }
    }
  }
  return out;
}

std::string seen_key(std::string_view id) {
  std::string k = "watchSeen-";
  k.append(id);
  return k;
}

nlohmann::json seen_value(const FolderSnapshot& seen) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& [path, fp] : seen) o[path] = fp;
  return o;
}

std::optional<FolderSnapshot> seen_from_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  FolderSnapshot out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    out.emplace_hint(out.end(), it.key(), it.value().get<std::string>());
  }
  return out;
}

FolderSnapshot load_seen(Storage& storage, std::string_view id) {
  auto v = storage.get(seen_key(id));
  if (!v || !*v) return {};
  return seen_from_value(**v).value_or(FolderSnapshot{});
}

Status store_seen(Storage& storage, std::string_view id, const FolderSnapshot& seen) {
  return storage.set(seen_key(id), seen_value(seen));
}

}  // namespace quarvel::watch
