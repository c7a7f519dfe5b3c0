#include "batch/cpu_quota.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace quarvel_core {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<uint64_t> number(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Processors a quota of `quota` microseconds in every `period` gives, rounded up.
std::optional<uint64_t> processors(std::optional<uint64_t> quota, std::optional<uint64_t> period) {
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  return std::max<uint64_t>(1, *quota / *period + (*quota % *period != 0));
}

// "max 100000" sets nothing; "150000 100000" allows 2.
std::optional<uint64_t> unified_level(const fs::path& dir) {
  auto text = read_text(dir / "cpu.max");
  if (!text) return std::nullopt;
  std::string_view t = trimmed(*text);
  const size_t blank = t.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  return processors(number(t.substr(0, blank)), number(trimmed(t.substr(blank + 1))));
}

// A quota of -1 sets nothing (it fails to read as unsigned).
std::optional<uint64_t> legacy_level(const fs::path& dir) {
  auto quota = read_text(dir / "cpu.cfs_quota_us");
  auto period = read_text(dir / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return processors(number(trimmed(*quota)), number(trimmed(*period)));
}

// Every level from the group's own folder up to the hierarchy's top. A group
// whose folder is not in this mount's view (a container that sees only its own
// part) leaves the levels that are.
template <class Level>
std::optional<uint64_t> smallest_over(const fs::path& mount, std::string_view group, Level level) {
  std::vector<fs::path> dirs{mount};
  fs::path dir = mount;
  for (const auto& part : fs::path(group).relative_path()) {
    if (part == "..") return level(mount);
    if (part.empty() || part == ".") continue;
    dir /= part;
    dirs.push_back(dir);
  }
  std::optional<uint64_t> least;
  for (const auto& d : dirs)
    if (auto n = level(d); n && (!least || *n < *least)) least = n;
  return least;
}

std::optional<uint64_t> least_of(std::optional<uint64_t> a, std::optional<uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::optional<uint64_t> cpu_quota_limit(const std::string& root) {
  const fs::path cgroup = fs::path(root) / "sys/fs/cgroup";
  auto membership = read_text(fs::path(root) / "proc/self/cgroup");
  // Without the process's own groups, the top of the hierarchy is all there is to read.
  if (!membership) return least_of(unified_level(cgroup), legacy_level(cgroup / "cpu"));

  std::optional<uint64_t> least;
  std::istringstream lines(*membership);
  for (std::string line; std::getline(lines, line);) {
    // "hierarchy-id:controllers:path"; the unified hierarchy is "0::path".
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view id = std::string_view(line).substr(0, first);
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string_view group = std::string_view(line).substr(second + 1);
    if (id == "0" && controllers.empty()) {
      least = least_of(least, smallest_over(cgroup, group, unified_level));
      continue;
    }
    bool has_cpu = false;
    for (size_t at = 0; at <= controllers.size();) {
      size_t comma = controllers.find(',', at);
      if (comma == std::string_view::npos) comma = controllers.size();
      if (controllers.substr(at, comma - at) == "cpu") has_cpu = true;
      at = comma + 1;
    }
    if (!has_cpu) continue;
    // The controller's mount is named by its controllers ("cpu,cpuacct"), usually
    // with a link named "cpu" beside it.
    fs::path mount = cgroup / std::string(controllers);
    std::error_code ec;
    if (!fs::is_directory(mount, ec)) mount = cgroup / "cpu";
    least = least_of(least, smallest_over(mount, group, legacy_level));
  }
  return least;
}

}  // namespace quarvel_core
