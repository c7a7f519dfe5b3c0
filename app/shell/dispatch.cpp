#include "shell/dispatch.hpp"

#include <exception>

#include "commands/runtime.hpp"
#include "context/logger.hpp"
#include "updates/updates.hpp"

namespace quarvel::shell {

AppCommands app_commands(context::App& app, commands::Services services) {
  auto dispatcher = std::make_shared<commands::Dispatcher>(app, std::move(services));
  AppCommands out;
  out.handler = [dispatcher](context::App&, BridgeRequest request, Reply reply) {
    // The arguments go on as the value the bridge read: turning them back into
    // text would recurse on however deep the page nested them.
    dispatcher->dispatch_value(request.command, std::move(request.args), std::move(reply));
  };
  out.spawn = [dispatcher](std::function<void()> task) { return dispatcher->spawn(std::move(task)); };
  return out;
}

void spawn_update_check(const AppCommands& commands, std::shared_ptr<const context::App> app) {
  const bool spawned = commands.spawn([app] {
    try {
      updates::startup_update_check(*app);
    } catch (...) {
      context::log_error("quarvel::updates",
                         "start-up update check failed: " + commands::exception_text(std::current_exception()));
    }
  });
  if (!spawned) context::log_error("quarvel::updates", "start-up update check not started: the run time is stopping");
}

}  // namespace quarvel::shell
