// Mode selection: an exact --cli anywhere selects the command line, else an exact
// --quarvel-worker the worker; otherwise the desktop application would start.
#include <csignal>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  // A peer that goes away must turn writes into errors, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  bool cli = false, worker = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--cli") cli = true;
    if (a == "--quarvel-worker") worker = true;
  }
  if (cli || worker) {
    std::fputs("This mode is not built yet.\n", stderr);
    return 1;
  }
  std::fputs("Quarvel: the desktop application is not built yet. "
             "The engine is a library so far; run `make test` to exercise it.\n", stdout);
  return 0;
}
