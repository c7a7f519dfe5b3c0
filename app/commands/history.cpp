/*
 * Thin history commands over Storage, plus the re-run path. rerun_inputs pulls the source paths
 * and the stored pipeline out of a saved report, and rerun_history reads the report by id and
 * hands both to the processing callback.
 */
#include "commands/history.hpp"

namespace quarvel::commands {

Result<nlohmann::json> load_history(Storage& storage, std::optional<int64_t> offset) {
  // A missing offset starts at page offset 0.
  return storage.history_page(offset.value_or(0));
}

Result<int64_t> create_history(Storage& storage, const std::vector<std::string>& paths,
                               const quarvel_core::Pipeline& pipeline, std::string_view title, std::string_view notes) {
  return storage.create(paths, pipeline.to_value(), title, notes);
}

Status update_history(Storage& storage, int64_t id, std::string_view title, std::string_view notes,
                      const quarvel_core::Pipeline& pipeline) {
  return storage.update(id, title, notes, pipeline.to_value());
}

Result<std::pair<std::vector<std::string>, quarvel_core::Pipeline>> rerun_inputs(const nlohmann::json& report) {
  // find is only called on an object; for any other report, end() stands for "not found" and the
  // next check fails with kNoFiles.
  auto files = report.is_object() ? report.find("files") : report.end();
  if (!report.is_object() || files == report.end() || !files->is_array()) return fail(kNoFiles);
  std::vector<std::string> paths;
  for (const auto& file : *files) {
    // Entries without an object `original` holding a string `path` are skipped, not treated as
    // errors, so the remaining entries still re-run. Only a report yielding no path at all fails.
    if (!file.is_object()) continue;
    auto original = file.find("original");
    if (original == file.end() || !original->is_object()) continue;
    auto path = original->find("path");
    if (path != original->end() && path->is_string()) paths.push_back(path->get<std::string>());
  }
  if (paths.empty()) return fail(kNoSourceFiles);
  auto stored = report.find("pipeline");
  // A report without `pipeline` gives from_value a JSON null, and any error from from_value is
  // answered as the command's error.
  QV_TRY(pipeline, quarvel_core::Pipeline::from_value(stored == report.end() ? nlohmann::json() : *stored));
  return std::pair{std::move(paths), std::move(pipeline)};
}

Status rerun_history(Storage& storage, int64_t id, const ProcessImages& process) {
  QV_TRY(report, storage.report(id));
  QV_TRY(inputs, rerun_inputs(report));
  return process(std::move(inputs.first), std::move(inputs.second));
}

}  // namespace quarvel::commands
