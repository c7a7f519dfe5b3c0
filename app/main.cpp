// Mode selection: an exact --cli anywhere (the program's own name included)
// selects the command line, else an exact --quarvel-worker the worker; otherwise
// the desktop application.
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "desktop/loader.hpp"
#include "worker/fd_io.hpp"
#include "worker/protocol.hpp"
#include "worker/worker.hpp"

int main(int argc, char** argv) {
  // A peer that goes away must turn writes into errors, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  bool cli = false, worker = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--cli") cli = true;
    if (a == "--quarvel-worker") worker = true;
  }
  if (cli) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto r = quarvel::cli::run(args);
    if (!r) {
      (void)quarvel::io::write_all(2, r.error() + "\n");
      return 1;
    }
    return 0;
  }
  if (worker) {
    auto r = quarvel::worker::run();
    if (!r) {
      // Written directly: the run's own output lock is gone, and a failure here
      // has nowhere left to be reported.
      (void)quarvel::io::write_all(1, quarvel::worker::finished_line(r.error(), false) + "\n");
      return 1;
    }
    return 0;
  }
  return quarvel::desktop::run(argc, argv);
}
