#pragma once
// The desktop's standard opener command as the application's Opener: started
// with an argument list (never through a shell), in its own session, detached,
// and reaped by a thread of its own so no zombie is left.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "context/platform.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel::context {

inline constexpr const char* kDashTarget = "Cannot open a target that starts with a dash";

// Starts `program target` with standard input from /dev/null, no descriptor
// beyond the standard three, SIGPIPE back to its default action and an empty
// signal mask. The caller waits for the returned process.
Result<pid_t> spawn_opener(const std::string& program, std::string_view target);

class DesktopOpener final : public context::Opener {
 public:
  explicit DesktopOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Status open(std::string_view target) override;

 private:
  std::string program_;
};

}  // namespace quarvel::context
