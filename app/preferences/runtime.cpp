#include "preferences/runtime.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "preferences/preferences.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::preferences {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The n-th (0-based) piece of `line` split at runs of white space.
std::optional<std::string_view> piece(std::string_view line, size_t n) {
  size_t i = 0;
  for (size_t k = 0;; ++k) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i == line.size()) return std::nullopt;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (k == n) return line.substr(start, i - start);
  }
}

// An optional '+' then digits only, within 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint64_t> parse_meminfo_mb(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    if (!line.starts_with("MemTotal:")) continue;
    // Only the first such line counts, even when it holds no number.
    auto amount = piece(line, 1);
    if (!amount) return std::nullopt;
    auto kb = parse_unsigned(*amount);
    if (!kb) return std::nullopt;
    return *kb / 1024;
  }
  return std::nullopt;
}

std::optional<uint64_t> system_memory_mb() {
  std::ifstream in("/proc/meminfo", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_meminfo_mb(text.view());
}

uint64_t job_memory_mb(std::optional<uint64_t> system_mb) {
  if (!system_mb) return 2048;
  return std::clamp<uint64_t>(*system_mb / 2, 512, 8192);
}

quarvel_core::RuntimeOptions runtime(const nlohmann::json& prefs) { return runtime(prefs, system_memory_mb); }

quarvel_core::RuntimeOptions runtime(const nlohmann::json& prefs, const MemorySource& memory) {
  // The table's defaults apply here, not the options' own (cpuLimit 75, retries 1,
  // metadata "basic", colour profile, time stamps and folders kept).
  nlohmann::json o = nlohmann::json::object();
  for (auto key : {"processingMode", "priority", "collision", "metadata"}) o[key] = read_option(prefs, key);
  for (auto key : {"cpuThreads", "cpuLimit", "retries"}) o[key] = read_limit(prefs, key);
  uint64_t memory_mb = stored_limit(prefs, "memoryMb").value_or(0);
  o["memoryMb"] = memory_mb >= 1 ? memory_mb : job_memory_mb(memory());
  for (auto key : {"stopOnError", "preserveOrientation", "preserveColorProfile", "copyTimestamps", "createDirectories",
                   "preserveFolders"})
    o[key] = read_switch(prefs, key);
  // The pipeline's own reader: a value beyond its field (cpuLimit 300) fails the
  // whole read, and then none of the preferences apply.
  auto options = quarvel_core::RuntimeOptions::from_value(o);
  return options ? *options : quarvel_core::RuntimeOptions{};
}

}  // namespace quarvel::preferences
