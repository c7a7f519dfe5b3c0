#pragma once
// Where the page's application commands go: the one place that binds the bridge
// to the native command table.
#include "shell/bridge.hpp"

namespace quarvel::shell {

CommandHandler app_command_handler();

}  // namespace quarvel::shell
