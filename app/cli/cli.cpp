#include "cli/cli.hpp"

#include <nlohmann/json.hpp>

#include "cli/pipeline_file.hpp"
#include "quarvel/base/json.hpp"
#include "quarvel/core/engine.hpp"
#include "worker/fd_io.hpp"

namespace quarvel::cli {

using quarvel_core::Pipeline;

Result<std::string> dry_run_line(const std::vector<std::string>& paths, const Pipeline& pipeline) {
  try {
    // A JSON value keeps its object keys sorted, nested ones included.
    nlohmann::json line = nlohmann::json::object();
    line["dryRun"] = true;
    line["inputCount"] = paths.size();
    line["paths"] = paths;
    line["pipeline"] = pipeline.to_value();
    return json::dump(line);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Status run_worker(const std::vector<std::string>& paths, const Pipeline& pipeline, Storage& storage,
                  int64_t job_id, const WorkerCommand& command, LineOutput& out) {
  worker::Request request{paths, pipeline};
  return drive_worker(
      request, command, [&](const quarvel_core::ResultEntry& e) { return storage.result(job_id, e); }, out,
      job_id);
}

Status run(const std::vector<std::string>& args) {
  Context c;
  c.args = args;
  return run(std::move(c));
}

Status run(Context context) {
  QV_TRY(args, parse_args(context.args));
  if (args.help) return io::write_all(context.out_fd, std::string(kUsage) + "\n");

  const std::string folder = data_folder(context.env);
  if (!args.pipeline) return fail("Missing --pipeline");
  QV_TRY(text, read_pipeline_file(*args.pipeline));
  QV_TRY(pipeline, Pipeline::from_text(text));
  text.clear();
  text.shrink_to_fit();
  if (pipeline.output.empty()) return fail("Set an explicit output folder in the pipeline");

  QV_TRY(entries, quarvel_core::scan(args.inputs));
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (auto& e : entries) paths.push_back(std::move(e.path));
  if (paths.empty()) return fail("No supported images");

  if (args.dry_run) {
    QV_TRY(line, dry_run_line(paths, pipeline));
    line += '\n';
    return io::write_all(context.out_fd, line);
  }

  // The desktop application may be running on the same file: no recovery, so its
  // running jobs stay as they are.
  QV_TRY(storage, Storage::open_inner(folder + "/" + kDatabaseFile, false, quarvel_core::scan));
  nlohmann::json pipeline_value;
  try {
    pipeline_value = pipeline.to_value();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  QV_TRY(job, storage->begin(paths, pipeline_value));

  LineOutput out{context.out_fd, std::nullopt};
  Status outcome = [&]() -> Status {
    QV_TRY(command, context.worker ? context.worker() : self_worker_command());
    return run_worker(paths, pipeline, *storage, job, command, out);
  }();

  if (!outcome) {
    QV_CHECK(storage->failure(job, outcome.error()));
    QV_CHECK(storage->finish(job, "error"));
    return outcome;
  }
  QV_CHECK(storage->finish(job, "completed"));
  // The job itself went well, but whoever reads our output missed lines.
  if (out.error) return fail(*out.error);
  return {};
}

}  // namespace quarvel::cli
