#include "cli/cli.hpp"

#include <memory>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "cli/pipeline_file.hpp"
#include "quarvel/base/json.hpp"
#include "quarvel/base/private_files.hpp"
#include "quarvel/base/utf8.hpp"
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

Status run_worker(const std::vector<std::string>& paths, const Pipeline& pipeline, Storage& storage, int64_t job_id,
                  const WorkerCommand& command, LineOutput& out) {
  worker::Request request{paths, pipeline};
  return drive_worker(
      request, command, [&](const quarvel_core::ResultEntry& e) { return storage.result(job_id, e); }, out, job_id);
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

  std::vector<quarvel_core::LeftOut> left_out;
  QV_TRY(entries, quarvel_core::scan_with_left_out(args.inputs, left_out));
  // An input named on the command line is never dropped without a word: each is
  // named with its reason now, the others still run, and the run ends in an error.
  for (const auto& l : left_out)
    (void)io::write_all(context.err_fd, "Skipped " + utf8_lossy(l.path) + ": " + l.reason + "\n");
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (auto& e : entries) paths.push_back(std::move(e.path));
  if (paths.empty()) return fail("No supported images");
  auto all_given_taken = [&]() -> Status {
    if (left_out.empty()) return {};
    return fail("Skipped " + std::to_string(left_out.size()) + " of the given files");
  };

  if (args.dry_run) {
    QV_TRY(line, dry_run_line(paths, pipeline));
    line += '\n';
    QV_CHECK(io::write_all(context.out_fd, line));
    return all_given_taken();
  }

  // The worker starts now and waits for its request while the job is recorded, so
  // its start-up overlaps the database work. Should recording fail, closing its
  // input ends it before it has seen any request.
  Result<io::ChildProcess> child = [&]() -> Result<io::ChildProcess> {
    QV_TRY(command, context.worker ? context.worker() : self_worker_command());
    return io::ChildProcess::spawn(command.program, command.argv);
  }();
  auto dismiss_worker = [&] {
    if (!child) return;
    child->close_stdin();
    (void)child->wait();
  };

  // The store reads each input's dimensions again; the scan has just read them.
  auto known = std::make_shared<std::unordered_map<std::string, quarvel_core::Entry>>();
  for (size_t i = 0; i < paths.size(); ++i) {
    entries[i].path = paths[i];
    known->emplace(paths[i], std::move(entries[i]));
  }
  Scanner scanner = [known](std::vector<std::string> ps) -> Result<std::vector<quarvel_core::Entry>> {
    std::vector<quarvel_core::Entry> out;
    std::vector<std::string> rest;
    for (auto& p : ps) {
      if (auto it = known->find(p); it != known->end())
        out.push_back(it->second);
      else
        rest.push_back(std::move(p));
    }
    if (!rest.empty()) {
      QV_TRY(more, quarvel_core::scan(std::move(rest)));
      for (auto& e : more) out.push_back(std::move(e));
    }
    return out;
  };

  // The folder is not made here, but one that an earlier version left readable
  // to all is closed again: the history names the user's files and jobs.
  tighten_own(folder);
  // The desktop application may be running on the same file: no recovery, so its
  // running jobs stay as they are.
  auto storage = Storage::open_inner(folder + "/" + kDatabaseFile, false, std::move(scanner));
  if (!storage) {
    dismiss_worker();
    return fail(storage.error());
  }
  Result<int64_t> recorded = [&]() -> Result<int64_t> {
    nlohmann::json pipeline_value;
    try {
      pipeline_value = pipeline.to_value();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return (*storage)->begin(paths, pipeline_value);
  }();
  if (!recorded) {
    dismiss_worker();
    return fail(recorded.error());
  }
  const int64_t job = *recorded;

  LineOutput out{context.out_fd, std::nullopt};
  Status outcome = [&]() -> Status {
    if (!child) return fail(child.error());
    worker::Request request{paths, pipeline};
    return drive_started_worker(
        *child, request, [&](const quarvel_core::ResultEntry& e) { return (*storage)->result(job, e); }, out, job);
  }();
  child = fail("");  // closes what is left of the pipes

  if (!outcome) {
    QV_CHECK((*storage)->failure(job, outcome.error()));
    QV_CHECK((*storage)->finish(job, "error"));
    return outcome;
  }
  QV_CHECK((*storage)->finish(job, "completed"));
  // The job itself went well, but whoever reads our output missed lines.
  if (out.error) return fail(*out.error);
  return all_given_taken();
}

}  // namespace quarvel::cli
