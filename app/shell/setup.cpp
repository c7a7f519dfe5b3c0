/*
 * The tray description is built from the context's window icon. setup runs its steps in a fixed
 * order, and each QV_CHECK or QV_TRY returns the first error.
 */
#include "shell/setup.hpp"

#include "maintenance/logs.hpp"
#include "preferences/preferences.hpp"
#include "quarvel/base/private_files.hpp"
#include "watch/session.hpp"

namespace quarvel::shell {

TrayDefinition tray_definition(const context::AppContext& context) {
  TrayDefinition t;
  t.id = "main";
  t.tooltip = "Quarvel";
  t.items = {{"show", "Quarvel"}, {"quit", "Quit Quarvel"}};
  const auto& icon = context.default_window_icon;
  // The icon is only offered when its buffer holds exactly width × height × 4 bytes; a 16×16 icon
  // needs 1024. Otherwise the tray gets no icon and the indicator is created with an empty icon
  // name.
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == size_t(icon.width) * icon.height * 4) t.icon = &icon;
  return t;
}

Status register_updater_facility(context::App& app, const UpdaterSetup& setup) {
  updates::UpdaterPlugin plugin = updates::default_plugin(app, setup.transport);
  if (setup.executable) plugin.executable = setup.executable;
  return updates::register_updater(app, std::move(plugin));
}

Status setup(context::App& app, SetupServices& services, const SetupOptions& options) {
  const nlohmann::json updater = app.context().config.plugin_section("updater");
  if (!updater.is_null()) QV_CHECK(services.register_updater(updater));

  QV_TRY(folder, context::app_folder(context::FolderKind::data, options.env));
  // The history in it names the user's files and jobs: the account's alone.
  QV_CHECK(make_private_folder(folder));

  auto storage = Storage::open_inner(folder + "/" + context::kDatabaseFile, true, options.scanner);
  if (!storage) return fail(storage.error());
  std::shared_ptr<Storage> store = *storage;
  // The store is registered with the app before anything reads preferences or starts threads that
  // may look it up.
  app.manage<Storage>(store);

  const nlohmann::json prefs = preferences::read(*store);
  maintenance::apply_log_level(prefs);

  if (preferences::read_switch(prefs, "restoreWindow")) QV_CHECK(services.register_window_state());

  QV_CHECK(services.build_tray(tray_definition(app.context())));

  auto session = std::make_shared<watch::WatchSession>();
  // Watching starts running only when both switches are on.
  session->running =
      preferences::read_switch(prefs, "automationEnabled") && preferences::read_switch(prefs, "automationOnStartup");
  // The session is managed before start_watch, as SetupServices requires.
  app.manage<watch::WatchSession>(session);
  services.start_watch(app);

  // The update check is spawned last and not awaited, so setup returns without waiting for it.
  services.spawn_update_check(app);
  return {};
}

}  // namespace quarvel::shell
