#pragma once
// The command-line mode: a pipeline file and inputs in, a recorded job run in a
// worker process out (or, with --dry-run, the line saying what would run).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/drive.hpp"
#include "quarvel/base/result.hpp"
#include "storage/storage.hpp"

namespace quarvel::cli {

// What a run reads from outside; the defaults are the process's own.
struct Context {
  std::vector<std::string> args;  // without the program path
  GetEnv env = process_env;
  int out_fd = 1;
  int err_fd = 2;  // the inputs left out are named here as the run goes
  // The worker to start; empty: this executable in worker mode.
  std::function<Result<WorkerCommand>()> worker;
};

Status run(const std::vector<std::string>& args);
Status run(Context context);

// Runs one recorded job in a worker, storing every result line in it.
Status run_worker(const std::vector<std::string>& paths, const quarvel_core::Pipeline& pipeline, Storage& storage,
                  int64_t job_id, const WorkerCommand& command, LineOutput& out);

// The dry-run line without its line feed: every object's keys in ascending order.
Result<std::string> dry_run_line(const std::vector<std::string>& paths, const quarvel_core::Pipeline& pipeline);

}  // namespace quarvel::cli
