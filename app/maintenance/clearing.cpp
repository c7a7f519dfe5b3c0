/*
 * Both clearings do their check and deletion inside the lambda that active_job.with hands the slot
 * to, so the test for a running job and the deletion it guards come in one call. flatten joins
 * with's own result and the lambda's Status into one.
 */
#include "maintenance/clearing.hpp"

#include "context/app_handle.hpp"
#include "jobs/job_control.hpp"
#include "storage/storage.hpp"
#include "watch/session.hpp"

namespace quarvel::maintenance {
namespace {

// A failure of with itself comes first; otherwise the lambda's Status is returned as it stands.
Status flatten(Result<Status> r) {
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}

}  // namespace

Status clear_processing_history(Storage& storage, jobs::AppState& app_state) {
  return flatten(app_state.active_job.with([&](jobs::WorkerInputRef& slot) -> Status {
    // Any job in the slot refuses the clearing before anything is deleted.
    if (slot) return fail(kStopFirst);
    return storage.clear_history();
  }));
}

Status clear_application_data(watch::WatchSession& session, Storage& storage, jobs::AppState& app_state,
                              const Deleter& remove) {
  session.running.store(false);
  return flatten(app_state.active_job.with([&](jobs::WorkerInputRef& slot) -> Status {
    if (slot) return fail(kStopProcessingFirst);
    // QV_CHECK returns on the cache's failure, so clear_user_data runs only once every entry is
    // gone.
    QV_CHECK(clear_cache(storage, remove));
    return storage.clear_user_data();
  }));
}

Status clear_application_data(const context::App& app, Storage& storage, jobs::AppState& app_state) {
  return clear_application_data(app.state<watch::WatchSession>(), storage, app_state);
}

}  // namespace quarvel::maintenance
