// The command table: every command the front end can call, the thread it runs
// on, and its entry, which takes the states it needs, reads its arguments in
// order (the first unreadable one is the answer) and calls the command's body.
#include <array>

#include "commands/analysis.hpp"
#include "commands/dispatcher.hpp"
#include "commands/health.hpp"
#include "commands/history.hpp"
#include "commands/processing.hpp"
#include "commands/values.hpp"
#include "gateway/feed.hpp"
#include "jobs/job_control.hpp"
#include "maintenance/cache.hpp"
#include "maintenance/clearing.hpp"
#include "maintenance/logs.hpp"
#include "maintenance/notify.hpp"
#include "preferences/resources.hpp"
#include "quarvel/core/engine.hpp"
#include "updates/updates.hpp"
#include "watch/commands.hpp"

namespace quarvel::commands {

namespace {

using quarvel_core::Pipeline;

// ---------------------------------------------------------------- saved values and import

Answer load_value_entry(Call& c) {
  // The store is taken before any argument, so a call without managed storage answers that missing
  // state even when its arguments are also wrong. Every entry below keeps this order: states
  // first, then arguments.
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(key, c.args.text("key"));
  return value_answer(load_value(*storage, key));
}

Answer save_value_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(key, c.args.text("key"));
  QV_TRY(value, c.args.any("value"));
  // save_value receives the apply_log_level service from the call's Services, so whoever builds
  // the Services chooses it.
  return null_answer(save_value(*storage, key, value, c.services.apply_log_level));
}

Answer import_images_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(paths, c.args.texts("paths"));
  // The scan service is held by reference. blocking waits for the scan to end, so c and the
  // service it holds outlive every use inside the task.
  const Scanner& scan = c.services.scan;
  return import_images(*storage, std::move(paths), [&](std::vector<std::string> p) {
    // Each batch of paths is moved into the task, which runs on the blocking pool, and the scan's
    // Result comes back through blocking.
    return c.blocking([&scan, p = std::move(p)]() mutable { return scan(std::move(p)); });
  });
}

// ---------------------------------------------------------------- history

Answer load_history_dashboard_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(search, c.args.text("search"));
  QV_TRY(days, c.args.i64("days"));
  QV_TRY(preset, c.args.text("preset"));
  QV_TRY(status, c.args.text("status"));
  QV_TRY(offset, c.args.i64("offset"));
  QV_TRY(limit, c.args.i64("limit"));
  // All seven values are copied into the task, storage being the pointer to the store, so the
  // query runs on the blocking pool with no reference into the call.
  return value_answer(
      c.blocking([=] { return storage->history_dashboard(search, days, preset, status, offset, limit); }));
}

Answer load_history_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  // An absent offset is read as no value, not as an error, and load_history then serves its first
  // page.
  QV_TRY(offset, c.args.optional_i64("offset"));
  return value_answer(load_history(*storage, offset));
}

Answer load_report_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(id, c.args.i64("id"));
  return value_answer(storage->report(id));
}

Answer create_history_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(paths, c.args.texts("paths"));
  QV_TRY(pipeline, c.args.pipeline());
  QV_TRY(title, c.args.text("title"));
  QV_TRY(notes, c.args.text("notes"));
  QV_TRY(id, create_history(*storage, paths, pipeline, title, notes));
  // The new id is answered as its decimal text, so an id of 42 reaches the front end as 42.
  return std::to_string(id);
}

Answer update_history_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(id, c.args.i64("id"));
  QV_TRY(title, c.args.text("title"));
  QV_TRY(notes, c.args.text("notes"));
  // Here the pipeline is read last, after title and notes, while create_history reads it before
  // them, so the argument error each command reports first differs.
  QV_TRY(pipeline, c.args.pipeline());
  return null_answer(update_history(*storage, id, title, notes, pipeline));
}

Answer delete_history_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(id, c.args.i64("id"));
  return null_answer(storage->delete_job(id));
}

Answer rerun_history_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  // AppState is required only as a check: a call without it is refused here, before the stored job
  // is read.
  QV_TRY(app_state, c.state<jobs::AppState>("state"));
  (void)app_state;  // taken by the processing job itself
  QV_TRY(id, c.args.i64("id"));
  const auto& process = c.services.process_images;
  // The re-run goes through the process_images service with the call's app, so it blocks until the
  // new job has ended; the command therefore runs on the runtime thread.
  return null_answer(rerun_history(*storage, id, [&](std::vector<std::string> paths, Pipeline pipeline) {
    return process(c.app, std::move(paths), std::move(pipeline));
  }));
}

// ---------------------------------------------------------------- health, engine, jobs

Answer health_entry(Call& c) { return health(c.app.context(), c.services.env).to_text(); }

// Without a cache_info service the diagnostics still get a summary callback, one that answers the
// failure text no cache summary.
Answer export_diagnostics_entry(Call& c) {
  const auto& cache_info = c.services.cache_info;
  QV_TRY(path, export_diagnostics(c.app.context(), c.services.env, [&]() -> Result<nlohmann::json> {
           if (!cache_info) return fail("no cache summary");
           return cache_info(c.app);
         }));
  return value_answer(nlohmann::json(std::move(path)));
}

Answer engine_self_test_entry(Call&) { return value_answer(engine_self_test()); }

Answer processing_resources_entry(Call&) { return value_answer(preferences::processing_resources()); }

Answer job_status_entry(Call& c) {
  QV_TRY(app_state, c.state<jobs::AppState>("state"));
  return value_answer(jobs::job_status(*app_state));
}

Answer control_job_entry(Call& c) {
  QV_TRY(app_state, c.state<jobs::AppState>("state"));
  QV_TRY(action, c.args.text("action"));
  return null_answer(jobs::control_job(*app_state, action));
}

Answer gateway_notifications_entry(Call& c) {
  QV_TRY(after, c.args.optional_text("after"));
  // The optional text is narrowed to a view of the same string, which lives until this entry
  // returns.
  QV_TRY(page, gateway::gateway_notifications(after ? std::optional<std::string_view>(*after) : std::nullopt));
  return page.to_text();
}

// ---------------------------------------------------------------- bodies of other modules

Answer set_automation_running_entry(Call& c) {
  QV_TRY(enabled, c.args.boolean("enabled"));
  watch::set_automation_running(c.app, enabled);
  // set_automation_running gives back no status, so the entry answers the JSON null text itself.
  return std::string("null");
}

Answer set_watch_folders_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(folders, c.args.watch_folders("folders"));
  return null_answer(watch::set_watch_folders(c.app, *storage, folders));
}

Answer load_watch_history_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(id, c.args.text("id"));
  return value_answer(watch::load_watch_history(*storage, id));
}

// The opener waits for the desktop's verdict: on the blocking pool, so the
// window goes on meanwhile.
Answer open_local_folder_entry(Call& c) {
  // Both arguments may be absent; an absent one is passed on as an empty optional.
  QV_TRY(path, c.args.optional_text("path"));
  QV_TRY(kind, c.args.optional_text("kind"));
  const context::App& app = c.app;
  // app is captured by reference and the two optionals by value. blocking waits for the task, so
  // the reference does not outlive the call.
  return null_answer(c.blocking([&app, path, kind] { return maintenance::open_local_folder(app, path, kind); }));
}

Answer open_app_link_entry(Call& c) {
  QV_TRY(kind, c.args.text("kind"));
  const context::App& app = c.app;
  return null_answer(c.blocking([&app, kind] { return maintenance::open_app_link(app, kind); }));
}

Answer read_application_logs_entry(Call& c) {
  QV_TRY(text, maintenance::read_application_logs(c.app));
  return value_answer(nlohmann::json(std::move(text)));
}

Answer clear_processing_history_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(app_state, c.state<jobs::AppState>("state"));
  return null_answer(maintenance::clear_processing_history(*storage, *app_state));
}

Answer clear_application_data_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(app_state, c.state<jobs::AppState>("state"));
  return null_answer(maintenance::clear_application_data(c.app, *storage, *app_state));
}

Answer request_notification_permission_entry(Call& c) {
  return value_answer(nlohmann::json(std::string(maintenance::request_notification_permission(c.app))));
}

Answer clear_cache_entry(Call& c) { return null_answer(maintenance::clear_cache(c.app)); }

Answer cache_info_entry(Call& c) { return value_answer(maintenance::cache_info(c.app)); }

Answer install_app_update_entry(Call& c) {
  QV_TRY(updates, c.state<updates::Updates>("updates"));
  QV_TRY(on_restart, c.args.boolean("onRestart"));
  return null_answer(updates::install_app_update(c.app, *updates, on_restart));
}

Answer app_update_status_entry(Call& c) {
  QV_TRY(updates, c.state<updates::Updates>("updates"));
  return value_answer(updates::app_update_status(*updates));
}

Answer check_app_updates_entry(Call& c) {
  QV_TRY(updates, c.state<updates::Updates>("updates"));
  return value_answer(updates::check_app_updates(c.app, *updates));
}

Answer download_app_update_entry(Call& c) {
  QV_TRY(updates, c.state<updates::Updates>("updates"));
  return null_answer(updates::download_app_update(c.app, *updates));
}

// Short names for the two threads of the table's second column.
constexpr Thread M = Thread::main;
constexpr Thread R = Thread::runtime;

// Each row names a command, its thread and its entry, and a row beyond the stated size of 37 does
// not compile. Commands that wait, such as imports, processing, re-runs, folder opening and the
// analyses, run on R.
constexpr std::array<Command, 37> kCommands{{
    {"import_images", R, import_images_entry},
    {"process_images", R, process_images_entry},
    {"control_job", M, control_job_entry},
    {"job_status", M, job_status_entry},
    {"inspect_image", R, inspect_image_entry},
    {"estimate_image", R, estimate_image_entry},
    {"load_value", M, load_value_entry},
    {"save_value", M, save_value_entry},
    {"load_history_dashboard", R, load_history_dashboard_entry},
    {"load_history", M, load_history_entry},
    {"load_report", M, load_report_entry},
    {"compare_image", R, compare_image_entry},
    {"compare_sample_image", R, compare_sample_image_entry},
    {"create_history", M, create_history_entry},
    {"update_history", M, update_history_entry},
    {"delete_history", M, delete_history_entry},
    {"rerun_history", R, rerun_history_entry},
    {"health", M, health_entry},
    {"export_diagnostics", M, export_diagnostics_entry},
    {"gateway_notifications", R, gateway_notifications_entry},
    {"set_automation_running", M, set_automation_running_entry},
    {"set_watch_folders", M, set_watch_folders_entry},
    {"load_watch_history", M, load_watch_history_entry},
    {"open_local_folder", R, open_local_folder_entry},
    {"clear_processing_history", M, clear_processing_history_entry},
    {"clear_application_data", M, clear_application_data_entry},
    {"read_application_logs", M, read_application_logs_entry},
    {"request_notification_permission", M, request_notification_permission_entry},
    {"clear_cache", M, clear_cache_entry},
    {"cache_info", M, cache_info_entry},
    {"open_app_link", R, open_app_link_entry},
    {"processing_resources", M, processing_resources_entry},
    {"engine_self_test", M, engine_self_test_entry},
    {"install_app_update", M, install_app_update_entry},
    {"app_update_status", M, app_update_status_entry},
    {"check_app_updates", R, check_app_updates_entry},
    {"download_app_update", R, download_app_update_entry},
}};

}  // namespace

// A view over the static table, valid for the whole program.
std::span<const Command> command_table() { return kCommands; }

// The Services the application runs with: the engine's scan, the log level applier, the cache
// summary and the processing job, each a plain wrapper over its module's function.
Services default_services() {
  Services s;
  s.scan = quarvel_core::scan;
  s.apply_log_level = maintenance::apply_log_level;
  s.cache_info = [](const context::App& app) { return maintenance::cache_info(app); };
  // rerun_history_entry calls the job through this field rather than process_images directly, so
  // replacing the field changes what a re-run runs.
  s.process_images = [](context::App& app, std::vector<std::string> paths, Pipeline pipeline) {
    return process_images(app, std::move(paths), std::move(pipeline));
  };
  return s;
}

}  // namespace quarvel::commands
