#pragma once
// The body of every desktop processing job: the front end's `process_images`, the
// re-run of a history job and the watch folders' runs. It completes the pipeline
// from the preferences, refuses a second job, starts one worker process, hands it
// to the job thread and waits, then empties the active-job slot, notifies and opens
// the output folder when asked to.
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "context/app_handle.hpp"
#include "jobs/job_control.hpp"
#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"
#include "storage/storage.hpp"
#include "worker/child_process.hpp"

namespace quarvel::commands {

inline constexpr const char* kNoImages = "Dodaj zdjęcia przed przetwarzaniem";
inline constexpr const char* kNoSourceFolder = "Brak folderu źródłowego";
inline constexpr const char* kNoDefaultOutput = "Choose a default output folder";
using jobs::kJobRunning;
inline constexpr const char* kNoWorkerStdin = "Brak stdin workera";
inline constexpr const char* kLastOutputKey = "lastOutputDirectory";
inline constexpr const char* kPriorityVariable = "QUARVEL_PRIORITY";

// The executable that runs as the worker. Without this managed state the running
// executable is used; tests register the built binary here.
struct WorkerProgram {
  std::string path;
};

// Starts the thread a job runs on and hands back the job's result. Without this
// managed state every job gets a thread of its own; tests make the start fail.
struct JobLauncher {
  std::function<std::future<Status>(std::function<Status()>)> start;
};

// The folder that holds a path, by components: "a/b.png" -> "a", "b.png" -> "",
// "/a.png" -> "/", "." -> "", and nothing for the empty path and the root
// (also written "/." or "//").
std::optional<std::string> parent_of(std::string_view path);

// Fills runtime options and the worker count from the preferences record: without
// runtime options they come from the record and a usable `parallel` always sets
// the count; with or without them, a count of 0 becomes `parallel` when usable.
void complete_runtime(quarvel_core::Pipeline& pipeline, const nlohmann::json& prefs);

// The output folder of a run whose `output` is blank, from the first path and the
// preferences; reads the saved last output folder in mode "last".
Result<std::string> resolve_output(const std::vector<std::string>& paths, const nlohmann::json& prefs,
                                   Storage& storage);

// Starts the worker: one argument "--quarvel-worker", the inherited environment
// with QUARVEL_PRIORITY = priority, pipes on its input and output, its diagnostics
// discarded.
Result<io::ChildProcess> start_worker(const std::string& program, const std::string& priority);

// The whole run. Nothing when the job completed or was cancelled, else its
// error, marked refused when another job held the slot. Blocks the calling
// thread until the job, which runs on a thread of its own, has ended.
jobs::JobStatus process_images(const context::App& app, Storage& storage, jobs::AppState& state,
                               std::vector<std::string> paths, quarvel_core::Pipeline pipeline);
// The same over the application's managed Storage and AppState.
Status process_images(context::App& app, std::vector<std::string> paths, quarvel_core::Pipeline pipeline);

// The command entry: `paths`, then `pipeline`; answers null when the job has ended.
Answer process_images_entry(Call& c);

}  // namespace quarvel::commands
