#pragma once
// The setup hook: run once on the main thread when the event loop is ready,
// before the page can send anything. It opens the data folder and the store,
// applies the log level, and registers the window-state persistence, the tray,
// the watch folders and the start-up update check. The toolkit's parts come in
// through SetupServices, so the hook is tested with fakes.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_handle.hpp"
#include "context/folders.hpp"
#include "storage/storage.hpp"
#include "updates/updater.hpp"

namespace quarvel::shell {

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayDefinition {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> items;
  const context::Icon* icon = nullptr;  // none when the context has no window icon
};

// The tray icon main with its menu: show "Quarvel", quit "Quit Quarvel".
TrayDefinition tray_definition(const context::AppContext& context);

// What the updater facility is registered with beside the configuration's
// updater section; tests name their own CA and a scratch executable.
struct UpdaterSetup {
  updates::Transport transport;
  std::function<Result<std::string>()> executable;  // none: the running executable
};
// The updater facility of every build: the production clients and the section's
// endpoints and key. A build with the vendor's placeholders registers it too
// (the health report says so); its checks then find no server.
Status register_updater_facility(context::App& app, const UpdaterSetup& setup = {});

class SetupServices {
 public:
  virtual ~SetupServices() = default;
  virtual Status register_updater(const nlohmann::json& section) = 0;
  virtual Status register_window_state() = 0;
  virtual Status build_tray(const TrayDefinition& tray) = 0;
  // Starts the watch thread; the session is registered before this is called.
  virtual void start_watch(context::App& app) = 0;
  // Starts the start-up update check without waiting for it.
  virtual void spawn_update_check(context::App& app) = 0;
};

struct SetupOptions {
  context::GetEnv env = context::process_env;
  Scanner scanner;  // the engine's input scan, handed to the store
};

// Any failing step ends the hook with its error; later steps do not run.
Status setup(context::App& app, SetupServices& services, const SetupOptions& options);

}  // namespace quarvel::shell
