#include "watch/folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "quarvel/base/json_record.hpp"
#include "quarvel/base/os_error.hpp"
#include "quarvel/core/publish.hpp"

namespace quarvel::watch {

namespace {

namespace json = quarvel::json;
using quarvel_core::Pipeline;

#define QV_WATCH_FOLDER_FIELDS(X) \
  X(0, id)                        \
  X(1, folder)                    \
  X(2, enabled)                   \
  X(3, pipeline)                  \
  X(4, includeSubfolders)         \
  X(5, detection)                 \
  X(6, pollingInterval)           \
  X(7, stabilityDelay)            \
  X(8, processExisting)           \
  X(9, processModified)           \
  X(10, continueOnError)          \
  X(11, notifications)            \
  X(12, preset)

const json::RecordSchema& schema() {
#define QV_KEY(i, name) #name,
  static const json::RecordSchema s("WatchFolder", {QV_WATCH_FOLDER_FIELDS(QV_KEY)}, {}, 0);
#undef QV_KEY
  return s;
}

using json::read_field;

// A present `pipeline` follows the pipeline's own rules, required keys included.
Status read_field(const nlohmann::json& v, Pipeline& out) {
  QV_TRY(p, Pipeline::from_value(v));
  out = std::move(p);
  return {};
}

Status read_folder_field(const nlohmann::json& v, WatchFolder& f, size_t i) {
  switch (i) {
#define QV_R(i, name) \
  case i:             \
    return read_field(v, f.name);
    QV_WATCH_FOLDER_FIELDS(QV_R)
#undef QV_R
  }
  return {};
}

nlohmann::json value_of(const std::string& v) { return v; }
nlohmann::json value_of(bool v) { return v; }
nlohmann::json value_of(uint64_t v) { return v; }
nlohmann::json value_of(const Pipeline& p) { return p.to_value(); }

// ---------------------------------------------------------------- paths

// A path reaches the system as a C string, where a NUL would cut it short and
// name another folder: refused as the engine refuses it.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The canonical form of a path (absolute, links resolved), or the OS error.
Result<std::string> canonical(const std::string& path) {
  if (has_nul(path)) return fail(std::string(quarvel_core::kNulInPath));
  std::unique_ptr<char, decltype(&std::free)> p(realpath(path.c_str(), nullptr), &std::free);
  if (!p) return fail(last_os_error());
  return std::string(p.get());
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without its last component ("/a/b/" -> "/a", "/a" -> "/"), or the
// path itself when it has no parent.
std::string parent_of(std::string_view p) {
  size_t end = p.find_last_not_of('/');
  if (end == std::string_view::npos) return std::string(p);  // "/" or ""
  size_t slash = p.rfind('/', end);
  if (slash == std::string_view::npos) return std::string();
  size_t keep = p.find_last_not_of('/', slash);
  return keep == std::string_view::npos ? std::string("/") : std::string(p.substr(0, keep + 1));
}

// mkdir -p with the process's umask. A folder that exists, or that someone else
// creates meanwhile, counts as created; otherwise the error of the mkdir that
// failed is kept (a file in the way gives "File exists").
Status create_dir_all(const std::string& path) {
  if (has_nul(path)) return fail(std::string(quarvel_core::kNulInPath));
  std::vector<std::string> missing;  // deepest first
  std::string p = path;
  while (!p.empty()) {
    if (mkdir(p.c_str(), 0777) == 0) break;
    const int e = errno;
    if (e == ENOENT) {
      std::string up = parent_of(p);
      if (up == p) return fail(os_error_text(e));
      missing.push_back(std::move(p));
      p = std::move(up);
      continue;
    }
    if (is_directory(p)) break;
    return fail(os_error_text(e));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0777) == 0) continue;
    const int e = errno;
    if (!is_directory(*it)) return fail(os_error_text(e));
  }
  return {};
}

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Whether one canonical path lies inside the other, or they are the same.
bool nested(std::string_view a, std::string_view b) {
  auto ca = components(a), cb = components(b);
  size_t n = std::min(ca.size(), cb.size());
  for (size_t i = 0; i < n; ++i)
    if (ca[i] != cb[i]) return false;
  return true;
}

bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

bool valid_settings(const WatchFolder& f) {
  return (f.detection == "polling" || f.detection == "events") && f.pollingInterval >= 5 && f.pollingInterval <= 300 &&
         f.stabilityDelay >= 1 && f.stabilityDelay <= 60 &&
         (f.notifications == "errors" || f.notifications == "all" || f.notifications == "off");
}

}  // namespace

Pipeline default_pipeline() {
  static const Pipeline p = [] {
    const nlohmann::json eight = {{"format", "webp"}, {"quality", 82}, {"maxWidth", 1920}, {"maxHeight", 1920},
                                  {"resize", true},   {"crop", false}, {"workers", 0},     {"output", ""}};
    auto r = Pipeline::from_value(eight);
    if (!r) std::abort();  // a constant that the reader must accept
    return std::move(*r);
  }();
  return p;
}

nlohmann::json WatchFolder::serialize() const {
  nlohmann::json o = nlohmann::json::object();
#define QV_V(i, name) o[#name] = value_of(name);
  QV_WATCH_FOLDER_FIELDS(QV_V)
#undef QV_V
  return o;
}

Result<WatchFolder> WatchFolder::deserialize(const nlohmann::json& value) {
  return json::read_record(value, schema(), WatchFolder{}, read_folder_field);
}

nlohmann::json serialize_list(const std::vector<WatchFolder>& folders) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& f : folders) a.push_back(f.serialize());
  return a;
}

Result<std::vector<WatchFolder>> deserialize_list(const nlohmann::json& value) {
  if (!value.is_array()) return fail(json::invalid_type_text(json::describe(value), "a sequence"));
  std::vector<WatchFolder> out;
  out.reserve(value.size());
  for (const auto& v : value) {
    QV_TRY(f, WatchFolder::deserialize(v));
    out.push_back(std::move(f));
  }
  return out;
}

Status valid(const WatchFolder& f) {
  if (!valid_identifier(f.id)) return fail(kInvalidIdentifier);
  if (!valid_settings(f)) return fail(kInvalidSettings);
  QV_TRY(source, canonical(f.folder));
  if (!is_directory(source)) return fail(kSelectSourceFolder);
  if (f.pipeline.deleteOriginal || f.pipeline.overwrite) return fail(kPreserveOriginals);
  const std::string& output = f.pipeline.output;
  if (!output.starts_with('/')) return fail(kAbsoluteOutput);
  QV_CHECK(create_dir_all(output));
  QV_TRY(target, canonical(output));
  if (nested(source, target)) return fail(kSeparateFolders);
  return {};
}

}  // namespace quarvel::watch
