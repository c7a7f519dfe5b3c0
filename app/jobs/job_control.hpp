#pragma once
// The single active job of the desktop application and the way into its worker's
// input. Lock order: the slot (`active_job`) before a job's WorkerInput.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/poison_mutex.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel::jobs {

inline constexpr const char* kUnknownAction = "Nieznana operacja";
inline constexpr const char* kNoActiveJob = "Brak aktywnego zadania";
// The answer of a job start while the slot holds another job.
inline constexpr const char* kJobRunning = "Zadanie już działa";

// Why a job did not run to its end: the text users see, and whether it was
// refused before anything started because the slot held another job. Callers
// decide on `refused`, never on the text. Any error text converts to a failure.
struct JobError {
  JobError(std::string text) : text(std::move(text)) {}  // NOLINT: implicit, for QV_TRY and fail()
  static JobError slot_taken() {
    JobError e(kJobRunning);
    e.refused = true;
    return e;
  }
  std::string text;
  bool refused = false;
};
using JobStatus = std::expected<void, JobError>;

// What a job's control words go through. Words that come before the job thread
// has written the request line wait in `pending`; once `started`, they go
// straight to the worker.
struct WorkerInput {
  explicit WorkerInput(int stdin_fd) : stdin_fd(stdin_fd) {}
  WorkerInput(const WorkerInput&) = delete;
  WorkerInput& operator=(const WorkerInput&) = delete;
  // Closing the worker's input is a cancel for the worker, so it happens only
  // when the last holder lets go.
  ~WorkerInput();

  std::vector<std::string> pending;
  int stdin_fd = -1;  // owned
  bool started = false;
  // What a page loaded while the job runs learns of it: the job's id and the
  // `job-started` payload once the job is recorded, whether the last pause or
  // resume that went through was a pause, and when the job was registered, so
  // its time left goes on from the whole time the job has run.
  std::optional<int64_t> job_id;
  nlohmann::json described;
  bool paused = false;
  std::chrono::steady_clock::time_point registered = std::chrono::steady_clock::now();
};

// Shared between the slot and the job thread.
using WorkerInputRef = std::shared_ptr<PoisonMutex<WorkerInput>>;
WorkerInputRef make_worker_input(int stdin_fd);

// One per application, created empty.
struct AppState {
  // Holds a reference exactly while a job is active.
  PoisonMutex<WorkerInputRef> active_job;
};

// Whether a job is active; the lock is released at once.
Result<bool> job_active(AppState& state);

// The active job as a page that has just been loaded needs it: null when no
// job is active, else {"elapsedMs", "job", "paths", "paused", "pipeline"} (job
// and pipeline null, paths empty, until the job is recorded). `elapsedMs` is
// the whole milliseconds from the job's registration to `now`, paused time
// included, as the page's own estimate counts it.
Result<nlohmann::json> job_status(AppState& state,
                                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// "pause", "resume" or "cancel" to the active job: queued before its request
// line is written, written to the worker afterwards.
Status control_job(AppState& state, std::string_view action);

// An input/output error as its display text: the system's description and
// " (os error N)" for an operating-system error, the error's own message otherwise.
std::string io_error_text(const std::error_code& error);

}  // namespace quarvel::jobs
