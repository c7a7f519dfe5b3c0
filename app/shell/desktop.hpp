#pragma once
// The desktop application: the toolkit, the single instance on the session bus,
// the window main with its web view on the application's scheme, the bridge to
// the native commands, the tray and the window state. Runs the event loop on the
// calling (main) thread and ends the process: 0 on quit, 101 when it cannot start.
namespace quarvel::shell {

int run_desktop(int argc, char** argv);

}  // namespace quarvel::shell
