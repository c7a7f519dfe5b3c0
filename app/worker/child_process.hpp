#pragma once
// A child process started from an argument list (never through a shell) with its
// standard input and output on pipes and its standard error shared (or discarded),
// and no other descriptor open. Every pipe end this process keeps is close-on-exec
// as well, so no other child inherits a worker's input and keeps it open after its
// driver closed it.
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "quarvel/base/result.hpp"

namespace quarvel::io {

struct SpawnOptions {
  // Variables set in the child on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard error to the null device instead of this process's own.
  bool discard_stderr = false;
};

class ChildProcess {
 public:
  // argv[0] is the name the child sees; program is what gets executed.
  static Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& argv,
                                    const SpawnOptions& options = {});

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();  // closes the pipes; neither kills nor waits

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }    // write end of the child's input, -1 once closed
  int stdout_fd() const { return out_; }  // read end of the child's output, -1 once closed
  void close_stdin();
  // Hands the write end of the child's input to the caller, who then closes it.
  int release_stdin();
  void close_stdout();

  // Waits for the child to end: its exit code, or 128 + the signal that ended it.
  Result<int> wait();
  // Sends SIGKILL (when still running) and reaps.
  void kill_and_reap();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool reaped_ = false;
};

// The path of the running executable.
Result<std::string> current_executable();

}  // namespace quarvel::io
