#include "context/desktop_opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "quarvel/base/os_error.hpp"
#include "quarvel/base/spawn_signals.hpp"

extern char** environ;

namespace quarvel::context {

Result<pid_t> spawn_opener(const std::string& program, std::string_view target) {
  // Callers pass absolute paths and URLs; anything else that starts with a dash
  // would be read as an option of the opener.
  if (target.starts_with('-')) return fail(kDashTarget);
  const std::string arg(target);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A leaked end of a worker's input pipe would keep that worker from seeing a cancel.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  plain_child_signals(attr, POSIX_SPAWN_SETSID);

  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

Status DesktopOpener::open(std::string_view target) {
  {
    std::lock_guard lock(mutex_);
    if (job_target_ && *job_target_ == target) {
      job_target_.reset();
      if (std::chrono::steady_clock::now() - job_time_ < kRepeatWindow) return job_status_;
    }
  }
  // Not under the lock: a request waiting for its verdict holds up no other.
  return start(target);
}

Status DesktopOpener::open_job_output(std::string_view target) {
  Status status = start(target);
  std::lock_guard lock(mutex_);
  job_target_ = std::string(target);
  job_time_ = std::chrono::steady_clock::now();
  job_status_ = status;
  return status;
}

Status DesktopOpener::start(std::string_view target) {
  QV_TRY(pid, spawn_opener(program_, target));
  const auto deadline = std::chrono::steady_clock::now() + verdict_wait_;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return fail(kOpenRefused);
    }
    if (done < 0 && errno != EINTR) return {};  // not ours to wait for any more
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Still running: the program it started works in the foreground.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace quarvel::context
