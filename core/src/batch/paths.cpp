/*
 * Splits paths into components and rebuilds them, and builds the parent, prefix, join, file name
 * and stem queries on that split so each works on whole components. create_dir_all and canonical
 * reach the file system and turn errno into OS error text.
 */
#include "batch/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

#include "quarvel/base/os_error.hpp"

namespace quarvel_core::paths {

// Views point into path and must not outlive it. Example: "/a//./b/" gives "/", "a", "b"; "./x"
// gives ".", "x"; "a/./b" gives "a", "b".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    while (i < path.size() && path[i] == '/') ++i;
  }
  bool first = out.empty();
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // Only a leading "." of a relative path counts; elsewhere it means nothing.
    if (!part.empty() && (part != "." || first)) out.push_back(part);
    first = false;
    i = j;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return out;
}

std::string from_components(const std::vector<std::string_view>& parts) {
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    // A root part discards what was built before it, and no separator follows it, so "/", "a", "b"
    // rebuild as "/a/b".
    if (parts[k] == "/") {
      out.assign(1, '/');  // not `= "/"`: GCC 12 warns falsely (-Wrestrict) on that
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[k];
  }
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  auto parts = components(path);
  // For "a" the popped list is empty and rebuilds as ""; for "/a" it rebuilds as "/".
  if (parts.empty() || parts.back() == "/") return std::nullopt;
  parts.pop_back();
  return from_components(parts);
}

std::optional<std::vector<std::string_view>> strip_prefix(std::string_view path, std::string_view base) {
  auto p = components(path);
  auto b = components(base);
  // An empty base has no components and prefixes every path; "./a" does not prefix "a/b" because
  // its leading "." is kept.
  if (b.size() > p.size()) return std::nullopt;
  for (size_t k = 0; k < b.size(); ++k)
    if (p[k] != b[k]) return std::nullopt;
  return std::vector<std::string_view>(p.begin() + b.size(), p.end());
}

bool starts_with(std::string_view path, std::string_view base) { return strip_prefix(path, base).has_value(); }

bool is_plain(std::string_view c) { return !c.empty() && c != "/" && c != "." && c != ".."; }

std::string join(std::string_view dir, std::string_view name) {
  // An absolute name replaces dir; an empty dir yields name alone, an empty name yields dir
  // unchanged.
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && !name.empty()) out += '/';
  out += name;
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  auto parts = components(path);
  // Trailing separators are already gone, so "dir/" gives "dir", while "/" or "/a/.." give
  // nothing.
  if (parts.empty() || !is_plain(parts.back())) return std::nullopt;
  return parts.back();
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  // "archive.tar.gz" gives "archive.tar", "a." gives "a", ".bashrc" stays whole.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
int make_dir(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  return errno;
}
}  // namespace

Status create_dir_all(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  int e = make_dir(path, mode);
  if (e == 0) return {};
  if (e != ENOENT) {
    // EEXIST or any other refusal counts as success only when a folder already stands there;
    // otherwise the first error is reported.
    if (is_dir(path)) return {};
    return quarvel::fail(quarvel::os_error_text(e));
  }
  auto up = parent(path);
  if (!up) return quarvel::fail(quarvel::os_error_text(e));
  QV_CHECK(create_dir_all(*up, mode));
  e = make_dir(path, mode);
  // A folder made by someone else between the two mkdir calls also counts as success.
  if (e == 0 || is_dir(path)) return {};
  return quarvel::fail(quarvel::os_error_text(e));
}

Result<std::string> canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) return quarvel::fail(quarvel::last_os_error());
  return std::string(r.get());
}

}  // namespace quarvel_core::paths
