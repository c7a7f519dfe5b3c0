#pragma once
// The engine's public operations beyond the records and the codec layer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"
#include "quarvel/core/records.hpp"

namespace quarvel_core {

// The two flags a running batch shares with whoever controls it (lock-free).
struct Control {
  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};
};

// Called from the pool's threads, possibly concurrently.
using ResultCallback = std::function<void(ResultEntry)>;

// Processes every input with the pipeline; returns after every input finished or
// was dropped. An error means nothing was processed and callback was never called.
Status run(std::vector<std::string> inputs, const Pipeline& pipeline, Control& control, const ResultCallback& callback);

// The deepest folder containing all paths, or nothing.
std::optional<std::string> common_parent(const std::vector<std::string>& paths);
// Today's date in UTC, YYYY-MM-DD.
std::string utc_date();

// Processors this process may run on (affinity lowered by a cgroup CPU quota);
// 1 when unknown. The batch sizes its pool from the same count.
uint64_t available_cpus();

// Expands files and folders into image entries.
Result<std::vector<Entry>> scan(std::vector<std::string> paths);

// A path given to the scan itself that yields no entry, and why: the operating
// system's text, the decoder's, or the refusal of its extension.
struct LeftOut {
  std::string path;  // as given
  std::string reason;
  bool operator==(const LeftOut&) const = default;
};
// The same scan, also naming the given paths it leaves out, in the order given.
// What it leaves out inside a given folder stays unnamed.
Result<std::vector<Entry>> scan_with_left_out(std::vector<std::string> paths, std::vector<LeftOut>& left_out);

}  // namespace quarvel_core
