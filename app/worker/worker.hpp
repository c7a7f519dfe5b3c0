#pragma once
// The worker mode: one job per process. It sets its priority, reads one request
// line, runs the engine's batch with a callback that writes one result line per
// start and end of every input, obeys control words read by a thread of its own,
// and writes exactly one finished line.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarvel/base/result.hpp"
#include "quarvel/core/engine.hpp"

namespace quarvel::worker {

using Engine = std::function<Status(std::vector<std::string>, const quarvel_core::Pipeline&, quarvel_core::Control&,
                                    const quarvel_core::ResultCallback&)>;

struct Options {
  int input_fd = 0;
  int output_fd = 1;
  // The value of QUARVEL_PRIORITY, nothing when unset.
  std::optional<std::string> priority;
  Engine engine;  // the batch to run; quarvel_core::run in the real worker
};

// The worker on the process's standard input and output and its environment.
Status run();
// The same on the given descriptors; the control thread keeps reading input_fd
// until its end, so the caller must not close it before that.
Status run(Options options);

// The niceness QUARVEL_PRIORITY asks for: exactly "high" -5, exactly "low" 10,
// anything else leaves it alone.
std::optional<int> niceness_for(const std::optional<std::string>& value);

// Applies one control line to the flags; true when it was a word.
bool apply_control_line(std::string_view line, quarvel_core::Control& control);

}  // namespace quarvel::worker
