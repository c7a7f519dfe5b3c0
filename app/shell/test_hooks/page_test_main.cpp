// The page-test build of the desktop application: the shell with its test hooks,
// linked directly (no embedded module). It runs the desktop mode only; its jobs
// run the real executable as their worker.
#include <csignal>

#include "shell/desktop.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return quarvel::shell::run_desktop(argc, argv);
}
