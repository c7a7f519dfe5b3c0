// The command table: every command the front end can call, the thread it runs
// on, and its entry, which takes the states it needs, reads its arguments in
// order (the first unreadable one is the answer) and calls the command's body.
#include <array>

#include "commands/dispatcher.hpp"
#include "commands/health.hpp"
#include "commands/history.hpp"
#include "commands/values.hpp"
#include "gateway/feed.hpp"
#include "jobs/job_control.hpp"
#include "preferences/resources.hpp"
#include "quarvel/core/engine.hpp"

namespace quarvel::commands {

namespace {

using quarvel_core::Pipeline;

// ---------------------------------------------------------------- saved values and import

Answer load_value_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(key, c.args.text("key"));
  return value_answer(load_value(*storage, key));
}

Answer save_value_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(key, c.args.text("key"));
  QV_TRY(value, c.args.any("value"));
  return null_answer(save_value(*storage, key, value, c.services.apply_log_level));
}

Answer import_images_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(paths, c.args.texts("paths"));
  const Scanner& scan = c.services.scan;
  return import_images(*storage, std::move(paths), [&](std::vector<std::string> p) {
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
  return value_answer(c.blocking([=] { return storage->history_dashboard(search, days, preset, status, offset, limit); }));
}

Answer load_history_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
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
  return std::to_string(id);
}

Answer update_history_entry(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(id, c.args.i64("id"));
  QV_TRY(title, c.args.text("title"));
  QV_TRY(notes, c.args.text("notes"));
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
  QV_TRY(app_state, c.state<jobs::AppState>("state"));
  (void)app_state;  // taken by the processing job itself
  QV_TRY(id, c.args.i64("id"));
  const auto& process = c.services.process_images;
  return null_answer(rerun_history(*storage, id, [&](std::vector<std::string> paths, Pipeline pipeline) {
    return process(c.app, std::move(paths), std::move(pipeline));
  }));
}

// ---------------------------------------------------------------- health, engine, jobs

Answer health_entry(Call& c) {
  return health(c.app.context(), c.services.env).to_text();
}

Answer export_diagnostics_entry(Call& c) {
  QV_TRY(path, export_diagnostics(c.app.context(), c.services.env, c.services.cache_info));
  return value_answer(nlohmann::json(std::move(path)));
}

Answer engine_self_test_entry(Call&) { return value_answer(engine_self_test()); }

Answer processing_resources_entry(Call&) { return value_answer(preferences::processing_resources()); }

Answer control_job_entry(Call& c) {
  QV_TRY(app_state, c.state<jobs::AppState>("state"));
  QV_TRY(action, c.args.text("action"));
  return null_answer(jobs::control_job(*app_state, action));
}

Answer gateway_notifications_entry(Call& c) {
  QV_TRY(after, c.args.optional_text("after"));
  QV_TRY(page, gateway::gateway_notifications(after ? std::optional<std::string_view>(*after) : std::nullopt));
  return page.to_text();
}

// ================================================================ NOT WIRED YET
// Entries whose bodies are not in the build yet: each reads its arguments as the
// finished entry will, then answers kNotAvailable. Wire a body by replacing its
// entry here with one that calls it.

constexpr const char* kNotAvailable = "not available yet";

Answer not_available(Call&) { return fail(kNotAvailable); }

Answer process_images_pending(Call& c) {
  QV_TRY(paths, c.args.texts("paths"));
  QV_TRY(pipeline, c.args.pipeline());
  return fail(kNotAvailable);
}

Answer inspect_image_pending(Call& c) {
  QV_TRY(path, c.args.text("path"));
  QV_TRY(max_edge, c.args.u32("maxEdge"));
  return fail(kNotAvailable);
}

Answer path_and_pipeline_pending(Call& c) {  // estimate_image, compare_image
  QV_TRY(path, c.args.text("path"));
  QV_TRY(pipeline, c.args.pipeline());
  return fail(kNotAvailable);
}

Answer pipeline_pending(Call& c) {  // compare_sample_image
  QV_TRY(pipeline, c.args.pipeline());
  return fail(kNotAvailable);
}

Answer set_automation_running_pending(Call& c) {
  QV_TRY(enabled, c.args.boolean("enabled"));
  return fail(kNotAvailable);
}

Answer set_watch_folders_pending(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(folders, c.args.watch_folders("folders"));
  return fail(kNotAvailable);
}

Answer load_watch_history_pending(Call& c) {
  QV_TRY(storage, c.state<Storage>("storage"));
  QV_TRY(id, c.args.text("id"));
  return fail(kNotAvailable);
}

Answer open_local_folder_pending(Call& c) {
  QV_TRY(path, c.args.optional_text("path"));
  QV_TRY(kind, c.args.optional_text("kind"));
  return fail(kNotAvailable);
}

Answer open_app_link_pending(Call& c) {
  QV_TRY(kind, c.args.text("kind"));
  return fail(kNotAvailable);
}

Answer install_app_update_pending(Call& c) {
  QV_TRY(on_restart, c.args.boolean("onRestart"));
  return fail(kNotAvailable);
}

// ================================================================ END NOT WIRED YET

constexpr Thread M = Thread::main;
constexpr Thread R = Thread::runtime;

constexpr std::array<Command, 36> kCommands{{
    {"import_images", R, import_images_entry},
    {"process_images", R, process_images_pending},
    {"control_job", M, control_job_entry},
    {"inspect_image", R, inspect_image_pending},
    {"estimate_image", R, path_and_pipeline_pending},
    {"load_value", M, load_value_entry},
    {"save_value", M, save_value_entry},
    {"load_history_dashboard", R, load_history_dashboard_entry},
    {"load_history", M, load_history_entry},
    {"load_report", M, load_report_entry},
    {"compare_image", R, path_and_pipeline_pending},
    {"compare_sample_image", R, pipeline_pending},
    {"create_history", M, create_history_entry},
    {"update_history", M, update_history_entry},
    {"delete_history", M, delete_history_entry},
    {"rerun_history", R, rerun_history_entry},
    {"health", M, health_entry},
    {"export_diagnostics", M, export_diagnostics_entry},
    {"gateway_notifications", R, gateway_notifications_entry},
    {"set_automation_running", M, set_automation_running_pending},
    {"set_watch_folders", M, set_watch_folders_pending},
    {"load_watch_history", M, load_watch_history_pending},
    {"open_local_folder", M, open_local_folder_pending},
    {"clear_processing_history", M, not_available},
    {"clear_application_data", M, not_available},
    {"read_application_logs", M, not_available},
    {"request_notification_permission", M, not_available},
    {"clear_cache", M, not_available},
    {"cache_info", M, not_available},
    {"open_app_link", M, open_app_link_pending},
    {"processing_resources", M, processing_resources_entry},
    {"engine_self_test", M, engine_self_test_entry},
    {"install_app_update", M, install_app_update_pending},
    {"app_update_status", M, not_available},
    {"check_app_updates", R, not_available},
    {"download_app_update", R, not_available},
}};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

Services default_services() {
  Services s;
  s.scan = quarvel_core::scan;
  // NOT WIRED YET: the application's logger; until it is in the build, a saved
  // level takes effect at the next start.
  s.apply_log_level = [](const nlohmann::json&) {};
  // NOT WIRED YET: the analysis cache summary; the report records null for it.
  s.cache_info = []() -> Result<nlohmann::json> { return fail(kNotAvailable); };
  // NOT WIRED YET: the processing job.
  s.process_images = [](context::App&, std::vector<std::string>, Pipeline) -> Status {
    return fail(kNotAvailable);
  };
  return s;
}

}  // namespace quarvel::commands
