#include "commands/processing.hpp"

#include <exception>
#include <filesystem>
#include <future>
#include <utility>

#include "commands/runtime.hpp"
#include "context/platform.hpp"
#include "jobs/job_thread.hpp"
#include "maintenance/notify.hpp"
#include "preferences/preferences.hpp"
#include "preferences/runtime.hpp"

namespace quarvel::commands {
namespace {

namespace prefs = quarvel::preferences;

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

}  // namespace

std::optional<std::string> parent_of(std::string_view path) {
  // Trailing separators and "." components do not name a folder of their own.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  if (path.empty() || path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

void complete_runtime(quarvel_core::Pipeline& pipeline, const nlohmann::json& record) {
  std::optional<uint64_t> parallel = prefs::stored_limit(record, "parallel");
  if (!pipeline.runtime) {
    pipeline.runtime = prefs::runtime(record);
    if (parallel) pipeline.workers = *parallel;
  }
  if (pipeline.workers == 0 && parallel) pipeline.workers = *parallel;
}

Result<std::string> resolve_output(const std::vector<std::string>& paths, const nlohmann::json& record,
                                   Storage& storage) {
  if (paths.empty()) return fail(kNoImages);
  auto parent = parent_of(paths.front());
  if (!parent) return fail(kNoSourceFolder);
  std::string subfolder = prefs::stored_string(record, "outputSubfolder").value_or("Quarvel");
  std::string beside = (std::filesystem::path(*parent) / subfolder).string();
  std::string mode = prefs::stored_string(record, "outputMode").value_or("");
  if (mode == "custom") {
    std::string dir = prefs::stored_string(record, "outputDirectory").value_or("");
    if (dir.empty()) return fail(kNoDefaultOutput);
    return dir;
  }
  if (mode == "last") {
    QV_TRY(last, storage.get(kLastOutputKey));
    if (last && last->is_string()) return last->get<std::string>();
  }
  return beside;
}

Result<io::ChildProcess> start_worker(const std::string& program, const std::string& priority) {
  io::SpawnOptions options;
  options.env.emplace_back(kPriorityVariable, priority);
  options.discard_stderr = true;
  return io::ChildProcess::spawn(program, {program, "--quarvel-worker"}, options);
}

jobs::JobStatus process_images(const context::App& app, Storage& storage, jobs::AppState& state,
                               std::vector<std::string> paths, quarvel_core::Pipeline pipeline) {
  nlohmann::json record = prefs::read(storage);
  complete_runtime(pipeline, record);
  if (is_blank(pipeline.output)) {
    QV_TRY(output, resolve_output(paths, record, storage));
    pipeline.output = std::move(output);
  }
  // Every run that gets this far records its folder, a refused one included.
  QV_CHECK(storage.set(kLastOutputKey, nlohmann::json(pipeline.output)));

  // Test, start and register under one lock, so two runs cannot both pass.
  std::string program;
  if (auto* p = app.try_state<WorkerProgram>()) program = p->path;
  std::string priority = prefs::stored_string(record, "priority").value_or("normal");
  jobs::WorkerInputRef input;
  bool slot_taken = false;
  auto started = state.active_job.with([&](jobs::WorkerInputRef& slot) -> Result<io::ChildProcess> {
    if (slot) {
      slot_taken = true;
      return fail(kJobRunning);
    }
    if (program.empty()) {
      QV_TRY(self, io::current_executable());
      program = std::move(self);
    }
    QV_TRY(child, start_worker(program, priority));
    if (child.stdin_fd() < 0) {
      child.kill_and_reap();
      return fail(kNoWorkerStdin);
    }
    input = jobs::make_worker_input(child.release_stdin());
    slot = input;
    return child;
  });
  if (!started) return fail(std::move(started.error()));
  if (slot_taken) return std::unexpected(jobs::JobError::slot_taken());
  if (!*started) return fail(std::move(started->error()));
  io::ChildProcess& worker = **started;

  // The slot holds the job from here: whatever way this body is left, the slot
  // is emptied again, or no job could ever start until the application restarts.
  struct SlotRelease {
    jobs::AppState& state;
    bool pending = true;
    ~SlotRelease() {
      if (pending) (void)state.active_job.with([](jobs::WorkerInputRef& slot) { slot.reset(); });
    }
  } release{state};

  std::string policy = pipeline.runtime ? pipeline.runtime->notificationPolicy : "all";
  std::string output = pipeline.output;
  // The job thread; a fault that escapes it, or a thread that cannot be
  // started, is the job's outcome, not the process's end.
  std::function<Status()> body = [&]() -> Status {
    try {
      return jobs::run_job(app.events(), storage, std::move(paths), std::move(pipeline), std::move(worker),
                           std::move(input));
    } catch (...) {
      return fail(exception_text(std::current_exception()));
    }
  };
  Status job;
  try {
    auto* launcher = app.try_state<JobLauncher>();
    std::future<Status> job_thread =
        launcher ? launcher->start(std::move(body)) : std::async(std::launch::async, std::move(body));
    job = job_thread.get();
  } catch (...) {
    job = fail(exception_text(std::current_exception()));
  }
  // A worker whose job thread never took it over has nobody else to end it
  // (the job thread ends its own worker in every case).
  worker.kill_and_reap();

  release.pending = false;
  QV_CHECK(state.active_job.with([](jobs::WorkerInputRef& slot) { slot.reset(); }));

  const bool failed = !job.has_value();
  // The notification reads the preferences through the managed store and shows
  // through the managed notifier; a shell without a notifier shows nothing.
  if (maintenance::notification_due(policy, failed) && app.try_state<Storage>() && app.try_state<context::Notifier>())
    maintenance::notify_job(app, failed);
  if (!job) return fail(std::move(job.error()));

  if (prefs::stored_switch(prefs::read(storage), "openOutput") == true) {
    if (auto* opener = app.try_state<context::Opener>()) (void)opener->open_job_output(output);
  }
  return {};
}

Status process_images(context::App& app, std::vector<std::string> paths, quarvel_core::Pipeline pipeline) {
  auto* storage = app.try_state<Storage>();
  if (!storage) return fail(missing_state_text("storage", "process_images"));
  auto* state = app.try_state<jobs::AppState>();
  if (!state) return fail(missing_state_text("state", "process_images"));
  auto job = process_images(app, *storage, *state, std::move(paths), std::move(pipeline));
  if (!job) return fail(std::move(job.error().text));
  return {};
}

Answer process_images_entry(Call& c) {
  QV_TRY(paths, c.args.texts("paths"));
  QV_TRY(pipeline, c.args.pipeline());
  return null_answer(process_images(c.app, std::move(paths), std::move(pipeline)));
}

}  // namespace quarvel::commands
