#pragma once
// Where the page's application commands go: the one place that binds the bridge
// to the native command table, and the run time that table's asynchronous
// bodies and the start-up update task share.
#include <functional>
#include <memory>

#include "commands/dispatcher.hpp"
#include "shell/bridge.hpp"

namespace quarvel::shell {

struct AppCommands {
  CommandHandler handler;
  // Runs a task on the commands' run time; false once it is shutting down.
  std::function<bool(std::function<void()>)> spawn;
};

// The dispatcher is made now, for `app`, and lives as long as both functions do
// (in the application: as long as the process).
AppCommands app_commands(context::App& app, commands::Services services = commands::default_services());

// The start-up update check as a task of that run time. Nobody waits for it; a
// fault that escapes it is logged and ends only the task.
void spawn_update_check(const AppCommands& commands, std::shared_ptr<const context::App> app);

}  // namespace quarvel::shell
