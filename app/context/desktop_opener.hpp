#pragma once
// The desktop's standard opener command as the application's Opener: started
// with an argument list (never through a shell), in its own session, detached,
// and reaped by a thread of its own so no zombie is left.
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "context/platform.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel::context {

inline constexpr const char* kDashTarget = "Cannot open a target that starts with a dash";
// The opener command ended with a failure: the desktop has no program for the
// target (no file manager, no browser) or that program could not open it.
inline constexpr const char* kOpenRefused =
    "System nie otworzył tego elementu. Sprawdź, czy jest zainstalowany menedżer plików lub przeglądarka.";

// How long `open` waits for the opener command's verdict. The command ends at
// once when it finds no program, and on the usual desktops as soon as it has
// handed the target on; one that runs the program in the foreground outlives
// the wait and counts as opened.
inline constexpr std::chrono::milliseconds kOpenVerdictWait{1500};
// A job's end opens its folder from the processing command and again from the
// page, which is how the page learns of a failure: the page's request for that
// folder within this time gets the job's outcome and starts nothing. Only that
// one request: a user who asks again gets another window.
inline constexpr std::chrono::milliseconds kRepeatWindow{3000};

// Starts `program target` with standard input from /dev/null, no descriptor
// beyond the standard three, SIGPIPE back to its default action and an empty
// signal mask. The caller waits for the returned process.
Result<pid_t> spawn_opener(const std::string& program, std::string_view target);

class DesktopOpener final : public context::Opener {
 public:
  explicit DesktopOpener(std::string program = "xdg-open", std::chrono::milliseconds verdict_wait = kOpenVerdictWait)
      : program_(std::move(program)), verdict_wait_(verdict_wait) {}
  // Starts the opener command and waits up to the verdict time for its exit
  // status: a failing status is kOpenRefused. The caller's thread waits, so a
  // window calls it off its own thread; requests from several threads start
  // side by side.
  Status open(std::string_view target) override;
  // As `open`, and the outcome is kept for the page's repeat of the request.
  Status open_job_output(std::string_view target) override;

 private:
  Status start(std::string_view target);

  std::string program_;
  std::chrono::milliseconds verdict_wait_;
  std::mutex mutex_;  // the last job-end opening not yet asked for again
  std::optional<std::string> job_target_;
  std::chrono::steady_clock::time_point job_time_{};
  Status job_status_;
};

}  // namespace quarvel::context
