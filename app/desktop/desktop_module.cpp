// The desktop application as a loadable module. The executable carries it inside
// itself and loads it only in desktop mode, so the command line and every worker
// process start without loading the window toolkit and the web engine (about
// two hundred libraries, 130 ms and 50 MB per process, and threads of their own
// that would escape the worker's priority).
#include "shell/desktop.hpp"

extern "C" __attribute__((visibility("default"))) int quarvel_desktop_main(int argc, char** argv) {
  return quarvel::shell::run_desktop(argc, argv);
}
