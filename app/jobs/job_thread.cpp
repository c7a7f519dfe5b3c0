#include "jobs/job_thread.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"
#include "worker/driver.hpp"

namespace quarvel::jobs {
namespace {

using worker::EventReader;
using worker::FinishedEvent;
using worker::ResultEvent;

// Writes the request line and the words queued before it, under the input's lock,
// so a control word that arrives meanwhile waits and then goes after them.
Status send_request(WorkerInput& input, const worker::Request& request) {
  QV_CHECK(worker::write_request(input.stdin_fd, request));
  // On the first failed word the rest are dropped and the input stays unstarted.
  auto words = std::exchange(input.pending, {});
  for (const auto& word : words) QV_CHECK(worker::write_control_word(input.stdin_fd, word));
  input.started = true;
  return {};
}

// From the request to the worker's end: the final status, or the first error.
Result<std::string> drive(Events& events, Storage& storage, int64_t job, const std::vector<std::string>& paths,
                          const quarvel_core::Pipeline& pipeline, io::ChildProcess& worker,
                          const WorkerInputRef& input) {
  {
    worker::Request request{paths, pipeline};
    auto sent = input->with([&](WorkerInput& in) { return send_request(in, request); });
    if (!sent) return fail(std::move(sent.error()));
    QV_CHECK(*sent);
  }
  if (worker.stdout_fd() < 0) return fail(kNoWorkerStdout);

  EventReader reader(worker.stdout_fd());
  int32_t failures = 0;
  std::optional<std::string> status;
  for (;;) {
    auto got = reader.next();
    if (got.kind == EventReader::Kind::end) break;
    if (got.kind == EventReader::Kind::read_error || got.kind == EventReader::Kind::bad_text)
      return fail(std::move(got.error));
    if (got.kind == EventReader::Kind::bad_event) return fail(format_ipc_error(got.error));
    if (auto* f = std::get_if<FinishedEvent>(&got.event.value)) {
      if (f->error) return fail(std::move(*f->error));
      status = f->cancelled ? "cancelled" : "completed";
      continue;
    }
    const auto& entry = std::get<ResultEvent>(got.event.value).entry;
    if (entry.error) ++failures;
    QV_CHECK(storage.result(job, entry));
    (void)events.emit(kImageResult, entry.to_text());
  }

  QV_TRY(code, worker.wait());
  if (code != 0) return fail(kWorkerCrashed);
  if (failures > 0) return fail(failures_text(failures));
  if (!status) return fail(kNoReport);
  return std::move(*status);
}

}  // namespace

std::string fault_text(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return "task failed: " + std::string(e.what());
  } catch (...) {
    return "task failed: unknown error";
  }
}

std::string format_ipc_error(std::string_view message) { return "Błąd IPC: " + std::string(message); }

std::string failures_text(int32_t failures) {
  return std::to_string(failures) + " image operations failed; details are in processing history";
}

Status run_job(Events& events, Storage& storage, std::vector<std::string> paths, quarvel_core::Pipeline pipeline,
               io::ChildProcess worker, WorkerInputRef input) {
  // However this is left, the worker does not outlive it: a reaped one is left
  // alone, any other is killed and reaped.
  struct Reap {
    io::ChildProcess& worker;
    ~Reap() { worker.kill_and_reap(); }
  } reap{worker};
  nlohmann::json pipeline_value;
  try {
    pipeline_value = pipeline.to_value();
  } catch (const std::exception& e) {
    // Nothing is recorded, but the worker still must not outlive the job.
    worker.kill_and_reap();
    return fail(e.what());
  }
  auto begun = storage.begin(paths, pipeline_value);
  if (!begun) {
    worker.kill_and_reap();
    return fail(std::move(begun.error()));
  }
  const int64_t job = *begun;

  Result<std::string> settled = [&]() -> Result<std::string> {
    try {
      QV_CHECK(storage.worker(job, static_cast<uint32_t>(worker.pid())));
      nlohmann::json started = nlohmann::json::object();
      started["paths"] = paths;
      started["pipeline"] = std::move(pipeline_value);
      // A poisoned input fails the job when the request is written, below.
      if (input)
        (void)input->with([&](WorkerInput& in) {
          in.job_id = job;
          in.described = started;
        });
      (void)events.emit(kJobStarted, json::dump(started));
      return drive(events, storage, job, paths, pipeline, worker, input);
    } catch (...) {
      // A fault of a collaborator (an event sink, memory) ends the job like any
      // error: the worker is ended and the job settled below.
      return fail(fault_text(std::current_exception()));
    }
  }();

  std::optional<std::string> error;
  std::string status;
  if (settled) {
    status = std::move(*settled);
  } else {
    // A worker that has already been reaped is not signalled again: its process
    // id may belong to another process by now.
    worker.kill_and_reap();
    error = std::move(settled.error());
    QV_CHECK(storage.failure(job, *error));
    status = "error";
  }
  QV_CHECK(storage.finish(job, status));
  (void)events.emit(kHistoryChanged, std::to_string(job));
  if (error) return fail(std::move(*error));
  return {};
}

}  // namespace quarvel::jobs
