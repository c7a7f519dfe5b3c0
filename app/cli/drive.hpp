#pragma once
// Drives one worker process: writes the request, keeps the worker's input open
// while it reads the worker's events, hands every result to the store and copies
// the lines to an output.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarvel/base/result.hpp"
#include "quarvel/core/records.hpp"
#include "worker/child_process.hpp"
#include "worker/protocol.hpp"

namespace quarvel::cli {

// What to execute as the worker: program is run with argv (argv[0] included).
struct WorkerCommand {
  std::string program;
  std::vector<std::string> argv;
};
// This very executable in worker mode.
Result<WorkerCommand> self_worker_command();

// Where copied lines go. After the first failed write it writes nothing more and
// keeps the failure, so a closed output does not stop the job.
struct LineOutput {
  int fd = 1;
  std::optional<std::string> error;
  void write_line(std::string_view line);
};

using StoreResult = std::function<Status(const quarvel_core::ResultEntry&)>;

// Runs the request in a worker and reads its events to the end. Success only when
// the worker finished cleanly with exit code 0 and no input failed; otherwise the
// text the user sees (the worker's error, "Cancelled", the failure summary, ...).
Status drive_worker(const worker::Request& request, const WorkerCommand& command, const StoreResult& store,
                    LineOutput& out, int64_t job_id);
// The same with a worker already started (it waits for its request meanwhile).
Status drive_started_worker(io::ChildProcess& child, const worker::Request& request, const StoreResult& store,
                            LineOutput& out, int64_t job_id);

}  // namespace quarvel::cli
