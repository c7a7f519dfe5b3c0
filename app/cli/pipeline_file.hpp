#pragma once
#include <string>

#include "quarvel/base/result.hpp"

namespace quarvel::cli {

inline constexpr size_t kPipelineFileLimit = 1'048'576;

// The bytes of a pipeline file. Reads at most one byte past the limit, so a huge
// or endless file (a device, a fifo) is refused without filling memory.
Result<std::string> read_pipeline_file(const std::string& path);

}  // namespace quarvel::cli
