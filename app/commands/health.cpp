/*
 * Builds the health record and the diagnostics report. health() checks the data folder by creating
 * and unlinking a probe file, and reads the version and updater state from the application
 * context. export_diagnostics adds the engine's resources and the cache summary, renders the
 * report with indented(), and writes it through replace_file, so the target only ever changes by a
 * rename. data_path serves both and creates the folder before answering a path.
 */
#include "commands/health.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "preferences/resources.hpp"
#include "quarvel/base/private_files.hpp"
#include "quarvel/base/utf8.hpp"
#include "quarvel/core/encode.hpp"

namespace quarvel::commands {

// Members are written in declared order. to_value instead builds an nlohmann object, whose default
// map orders the keys alphabetically.
void Health::write(json::TextWriter& w) const {
  w.begin_object();
  w.key("version");
  w.string(version);
  w.key("os");
  w.string(os);
  w.key("arch");
  w.string(arch);
  w.key("dataDirectoryWritable");
  w.boolean(dataDirectoryWritable);
  w.key("updaterConfigured");
  w.boolean(updaterConfigured);
  w.key("updaterPlaceholders");
  w.boolean(updaterPlaceholders);
  w.end_object();
}

std::string Health::to_text() const {
  json::TextWriter w;
  write(w);
  return w.take();
}

nlohmann::json Health::to_value() const {
  return {{"version", version},
          {"os", os},
          {"arch", arch},
          {"dataDirectoryWritable", dataDirectoryWritable},
          {"updaterConfigured", updaterConfigured},
          {"updaterPlaceholders", updaterPlaceholders}};
}

Result<std::string> data_path(std::string_view name, const context::GetEnv& env) {
  auto folder = context::app_folder(context::FolderKind::data, env);
  if (!folder) return fail(kCannotLocateData);
  if (!make_private_folder(*folder)) return fail(kCannotCreateData);
  return *folder + "/" + std::string(name);
}

namespace {

// Creates (or empties) the file and closes it again.
bool write_empty(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The probe counts as written only when close succeeds as well.
  return ::close(fd) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal before any byte is retried. A zero-byte write counts as
    // failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The text goes to a fresh file beside the target first and replaces the
// target only once it is whole on disk.
bool replace_file(const std::string& path, std::string_view bytes) {
  // The process id in the name keeps two processes writing the same report from sharing one
  // temporary file.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // A temporary file left by an earlier run with the same pid is removed and creation is tried
  // once more. O_EXCL still refuses if the file reappears in between.
  if (fd < 0 && errno == EEXIST) {
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) return false;
  // fsync comes before the rename, so the new contents are on disk before they take the target's
  // name.
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  // close is always called, even after a failed write, and its failure fails the whole replacement
  // too.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

void indent_to(std::string& out, const nlohmann::json& v, size_t depth) {
  auto line = [&](size_t d) {
    out.push_back('\n');
    out.append(2 * d, ' ');
  };
  // Example: {"a":[1]} becomes "{", "\n  \"a\": [", "\n    1", "\n  ]", "\n}", with each nesting
  // level adding two spaces.
  if (v.is_object() && !v.empty()) {
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      line(depth + 1);
      json::append_string(out, it.key());
      out.append(": ");
      indent_to(out, it.value(), depth + 1);
    }
    line(depth);
    out.push_back('}');
  } else if (v.is_array() && !v.empty()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      line(depth + 1);
      indent_to(out, e, depth + 1);
    }
    line(depth);
    out.push_back(']');
  } else {
    json::dump_to(out, v);  // scalars, {} and []
  }
}

}  // namespace

Health health(const context::AppContext& context, const context::GetEnv& env) {
  Health h;
  // Writable means the folder was located and created and the probe could be created and closed.
  // The result of the unlink is ignored.
  if (auto probe = data_path(kHealthProbe, env); probe && write_empty(*probe)) {
    ::unlink(probe->c_str());  // a probe left behind changes nothing
    h.dataDirectoryWritable = true;
  }
  h.version = context.package.version.text();
  // updaterConfigured only checks that an updater plugin section exists. updaterPlaceholders also
  // needs the parsed updater configuration.
  h.updaterConfigured = !context.config.plugin_section("updater").is_null();
  h.updaterPlaceholders = context.config.updater && context.config.updater->placeholders();
  return h;
}

std::string indented(const nlohmann::json& value) {
  std::string out;
  indent_to(out, value, 0);
  return out;
}

nlohmann::json diagnostics_report(const Health& health, nlohmann::json engine, const Result<nlohmann::json>& cache) {
  // A failed cache summary becomes null, and its error text is dropped.
  return {{"schemaVersion", 1},
          {"health", health.to_value()},
          {"engine", std::move(engine)},
          {"cache", cache ? *cache : nlohmann::json()}};
}

Result<std::string> export_diagnostics(const context::AppContext& context, const context::GetEnv& env,
                                       const std::function<Result<nlohmann::json>()>& cache_info) {
  Health h = health(context, env);
  nlohmann::json engine = preferences::processing_resources();
  // Without a cache_info callback, the summary counts as failed and is written as null.
  Result<nlohmann::json> cache = cache_info ? cache_info() : fail("");
  nlohmann::json report = diagnostics_report(h, std::move(engine), cache);
  // The path is resolved only after the report is built, so an unusable data folder fails here
  // with data_path's own text.
  QV_TRY(path, data_path(kDiagnosticsFile, env));
  if (!replace_file(path, indented(report))) return fail(kCannotWriteReport);
  return utf8_lossy(path);
}

Result<nlohmann::json> engine_self_test() { return quarvel_core::codec_self_test(); }

}  // namespace quarvel::commands
