#pragma once
// What the installation looks like, for support: the health record, and the
// diagnostics report written into the application data folder.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "context/folders.hpp"
#include "quarvel/base/json.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel::commands {

inline constexpr const char* kHealthProbe = ".health-probe";
inline constexpr const char* kDiagnosticsFile = "diagnostics.json";

inline constexpr const char* kCannotLocateData = "Cannot locate application data";
inline constexpr const char* kCannotCreateData = "Cannot create application data directory";
inline constexpr const char* kCannotWriteReport = "Cannot write diagnostic report";

struct Health {
  std::string version;
  std::string os = "linux";
  std::string arch = "x86_64";
  bool dataDirectoryWritable = false;
  bool updaterConfigured = false;
  // The updater section still holds the vendor's placeholder hosts or key: no
  // update can reach this build.
  bool updaterPlaceholders = false;

  // Members in declared order (the command's answer).
  void write(json::TextWriter& writer) const;
  std::string to_text() const;
  // A free value (sorted keys, as inside the report).
  nlohmann::json to_value() const;
};

// The full path of `name` in the application data folder, which is created
// with its missing parents when needed.
Result<std::string> data_path(std::string_view name, const context::GetEnv& env);

// Never fails: writes an empty probe file to see whether the data folder takes
// files, and removes it again.
Health health(const context::AppContext& context, const context::GetEnv& env);

// Indented JSON text: two blanks per level, one member or element per line,
// "{}" and "[]" when empty, no line feed at the end.
std::string indented(const nlohmann::json& value);

// The report object: the cache summary (null when it failed), the engine's
// resources, the health record and the schema version.
nlohmann::json diagnostics_report(const Health& health, nlohmann::json engine, const Result<nlohmann::json>& cache);

// Writes diagnostics.json (replacing an earlier one whole, never leaving a
// half-written report under its name) and answers its path.
Result<std::string> export_diagnostics(const context::AppContext& context, const context::GetEnv& env,
                                       const std::function<Result<nlohmann::json>()>& cache_info);

// The engine's codec round trips as the command answers them.
Result<nlohmann::json> engine_self_test();

}  // namespace quarvel::commands
