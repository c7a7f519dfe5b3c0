#pragma once
// Per-image processing: one input file to its output file or files.
#include <cstdint>
#include <string>
#include <vector>

#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"
#include "quarvel/core/publish.hpp"

namespace quarvel_core {

// What one input produced: the first output, the total size, every output path.
struct ProcessResult {
  std::string output;
  uint64_t size = 0;
  std::vector<std::string> outputs;
};

// One output in the pipeline's format, or one per `outputFormats` entry; then
// the source is removed when the pipeline asks for it.
Result<ProcessResult> process_formats(const std::string& input, const Pipeline& pipeline);

// One output file: effective pipeline, content, base name, temporary file,
// publication, file times and source removal.
Result<Published> process(const std::string& input, const Pipeline& pipeline);

// The output's base name from the filename template (or the input's stem) for
// an output of width x height; "Nieprawidłowy szablon nazwy pliku" when the
// result is empty, "." or "..", or holds NUL, "/" or "\".
Result<std::string> output_base_name(const std::string& input, const Pipeline& effective, uint32_t width,
                                     uint32_t height);

}  // namespace quarvel_core
