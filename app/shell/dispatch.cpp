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
    (*dispatcher)->dispatch(request.command, request.args.dump(), std::move(reply));
  };
}

}  // namespace quarvel::shell
