#pragma once
// The blocking thread that owns one worker process for one desktop job: it records
// the job, sends the request and the queued control words, stores and announces
// every result, and settles the job's final status.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_handle.hpp"
#include "jobs/job_control.hpp"
#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"
#include "storage/storage.hpp"
#include "worker/child_process.hpp"

namespace quarvel::jobs {

// Where the job's events go: the front end's windows in the application, a
// recorder in tests. The payload is JSON text. A failed emit changes nothing of
// the job, so callers ignore the result.
using Events = context::Events;

inline constexpr const char* kJobStarted = "job-started";
inline constexpr const char* kImageResult = "image-result";
inline constexpr const char* kHistoryChanged = "history-changed";

inline constexpr const char* kNoWorkerStdout = "Brak stdout workera";
inline constexpr const char* kWorkerCrashed = "Proces przetwarzania zakończył się awarią";
inline constexpr const char* kNoReport = "Proces zakończył się bez raportu";

// "Błąd IPC: " and the JSON reader's message.
std::string format_ipc_error(std::string_view message);
// A fault caught inside the job, worded as the run time words a failed task:
// "task failed: " and what it says.
std::string fault_text(const std::exception_ptr& fault);
// "{n} image operations failed; details are in processing history".
std::string failures_text(int32_t failures);

// Runs the job in `worker`, a started worker process whose standard input is held
// by `input` (the job's entry in the AppState slot) and whose output is still
// attached. Nothing when the job completed or was cancelled, else the error text.
// The worker has ended when this returns: by itself, or killed and reaped.
Status run_job(Events& events, Storage& storage, std::vector<std::string> paths, quarvel_core::Pipeline pipeline,
               io::ChildProcess worker, WorkerInputRef input);

}  // namespace quarvel::jobs
