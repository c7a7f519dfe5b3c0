#include "shell/dispatch.hpp"

#include <memory>

#include "commands/dispatcher.hpp"

namespace quarvel::shell {

CommandHandler app_command_handler() {
  // Made at the first command, for the application that sends it; lives as long
  // as the process.
  auto dispatcher = std::make_shared<std::unique_ptr<commands::Dispatcher>>();
  return [dispatcher](context::App& app, BridgeRequest request, Reply reply) {
    if (!*dispatcher) {
      *dispatcher = std::make_unique<commands::Dispatcher>(app, commands::default_services());
    }
    // The arguments go on as the value the bridge read: turning them back into
    // text would recurse on however deep the page nested them.
    (*dispatcher)->dispatch_value(request.command, std::move(request.args), std::move(reply));
  };
}

}  // namespace quarvel::shell
