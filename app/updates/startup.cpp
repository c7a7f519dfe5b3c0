// The start-up update task: runs once, off the main thread, and reports nothing
// but the update-available event; every failure ends it quietly.
#include "preferences/preferences.hpp"
#include "quarvel/base/json.hpp"
#include "storage/storage.hpp"
#include "updates/updates.hpp"

namespace quarvel::updates {

void startup_update_check(const context::App& app) {
  Storage& storage = app.state<Storage>();
  const nlohmann::json prefs = preferences::read(storage);
  std::optional<std::string> pending;
  if (auto stored = storage.get(kPendingUpdate); stored && *stored && (*stored)->is_string())
    pending = (*stored)->get<std::string>();

  // A preference counts only as the JSON boolean itself.
  auto is = [&](const char* key, bool value) {
    if (!prefs.is_object()) return false;
    auto it = prefs.find(key);
    return it != prefs.end() && it->is_boolean() && it->get<bool>() == value;
  };
  if (is("checkUpdates", false) && !pending) return;
  if (!app.context().config.plugin_section("updater").is_object()) return;

  Updates& state = app.state<Updates>();
  auto summary = check_app_updates(app, state);
  if (!summary) return;
  (void)app.emit("update-available", json::dump(*summary));
  if ((*summary)["available"] != true) return;
  const std::string version = (*summary)["version"].get<std::string>();
  if (!is("autoDownload", true) && version != pending) return;

  if (!download_app_update(app, state)) return;
  if (version != pending) return;
  (void)storage.set(kPendingUpdate, nullptr);
  (void)install_app_update(app, state, false);
}

}  // namespace quarvel::updates
