#pragma once
// The history commands over the store, and running a stored job again.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"
#include "storage/storage.hpp"

namespace quarvel::commands {

inline constexpr const char* kNoFiles = "Brak plików";
inline constexpr const char* kNoSourceFiles = "Wpis nie ma plików źródłowych";

// The plain page of 50 jobs; an absent offset is the first page.
Result<nlohmann::json> load_history(Storage& storage, std::optional<int64_t> offset);

// A draft job from the queue and pipeline; its id.
Result<int64_t> create_history(Storage& storage, const std::vector<std::string>& paths,
                               const quarvel_core::Pipeline& pipeline, std::string_view title, std::string_view notes);
Status update_history(Storage& storage, int64_t id, std::string_view title, std::string_view notes,
                      const quarvel_core::Pipeline& pipeline);

// The inputs of a re-run from a job's report: the sources' paths in the
// report's order and the stored pipeline.
Result<std::pair<std::vector<std::string>, quarvel_core::Pipeline>> rerun_inputs(const nlohmann::json& report);

using ProcessImages = std::function<Status(std::vector<std::string>, quarvel_core::Pipeline)>;
// Runs the job `id` again as a new job through `process`, to its end.
Status rerun_history(Storage& storage, int64_t id, const ProcessImages& process);

}  // namespace quarvel::commands
