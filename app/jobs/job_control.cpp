/*
 * Keeps the one active job's worker input in a locked slot that the job thread shares. Status and
 * control requests lock the slot first and then the job's WorkerInput. A failure of either lock,
 * such as a poisoned mutex, comes back as the outer error of its with call and is passed on.
 */
#include "jobs/job_control.hpp"

#include <algorithm>

#include "quarvel/base/os_error.hpp"
#include "worker/driver.hpp"
#include "worker/fd_io.hpp"

namespace quarvel::jobs {

WorkerInput::~WorkerInput() { io::close_fd(stdin_fd); }

WorkerInputRef make_worker_input(int stdin_fd) { return std::make_shared<PoisonMutex<WorkerInput>>(stdin_fd); }

Result<bool> job_active(AppState& state) {
  return state.active_job.with([](WorkerInputRef& slot) { return slot != nullptr; });
}

Result<nlohmann::json> job_status(AppState& state, std::chrono::steady_clock::time_point now) {
  auto outcome = state.active_job.with([now](WorkerInputRef& slot) -> Result<nlohmann::json> {
    if (!slot) return nlohmann::json(nullptr);
    return slot->with([now](WorkerInput& input) {
      nlohmann::json status = nlohmann::json::object();
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - input.registered).count();
      // A now that was read before registration, for example by another thread, would give a
      // negative span, so it is clamped to 0.
      status["elapsedMs"] = std::max<int64_t>(elapsed, 0);
      status["job"] = input.job_id ? nlohmann::json(*input.job_id) : nlohmann::json(nullptr);
      status["paths"] = input.described.is_object() ? input.described.value("paths", nlohmann::json::array())
                                                    : nlohmann::json::array();
      status["paused"] = input.paused;
      status["pipeline"] = input.described.is_object() ? input.described.value("pipeline", nlohmann::json(nullptr))
                                                       : nlohmann::json(nullptr);
      return status;
    });
  });
  if (!outcome) return fail(std::move(outcome.error()));
  return std::move(*outcome);
}

Status control_job(AppState& state, std::string_view action) {
  // The word is checked before any lock is taken, so an unknown word is refused even while the
  // slot is poisoned.
  if (action != "pause" && action != "resume" && action != "cancel") return fail(kUnknownAction);
  auto outcome = state.active_job.with([&](WorkerInputRef& slot) -> Status {
    if (!slot) return fail(kNoActiveJob);
    auto written = slot->with([&](WorkerInput& input) -> Status {
      if (input.started)
        QV_CHECK(worker::write_control_word(input.stdin_fd, action));
      else
        input.pending.emplace_back(action);
      // This is reached only after the word was queued or written, since a failed write has
      // already returned. A cancel leaves paused as it was.
      if (action != "cancel") input.paused = action == "pause";
      return {};
    });
    if (!written) return fail(std::move(written.error()));
    return *written;
  });
  if (!outcome) return fail(std::move(outcome.error()));
  return *outcome;
}

std::string io_error_text(const std::error_code& error) {
  // Only the system and generic categories carry an operating-system error number, so only they go
  // through os_error_text.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

}  // namespace quarvel::jobs
