#pragma once
// Per-image processing over replaceable stages, so tests can drive the naming,
// publication and removal rules without decoding anything.
#include <functional>
#include <string>

#include "quarvel/core/codec.hpp"
#include "quarvel/core/process.hpp"

namespace quarvel_core {

struct ProcessStages {
  std::function<Result<Pipeline>(const std::string& input, const Pipeline&)> effective;
  std::function<Result<Image>(const std::string& input, const Pipeline&)> transform;
  std::function<Result<Bytes>(const std::string& input, const Pipeline&)> lossless;
  // Publishes an image; publish_output's encoding in production.
  std::function<Result<Published>(int fd, const std::string& temp, const Image&, const std::string& input,
                                  const Pipeline&, std::string_view format, const std::string& base)>
      publish_image;
};

// The engine's own stages: the chain, lossless recompression, export encoding.
const ProcessStages& engine_stages();

Result<Published> process_with(const std::string& input, const Pipeline& pipeline, const ProcessStages& stages);
Result<ProcessResult> process_formats_with(const std::string& input, const Pipeline& pipeline,
                                           const ProcessStages& stages);

// True when the transformed image does not depend on the output format, so one
// image can serve every format of a multi-format output.
bool image_independent_of_format(const Pipeline& pipeline);

}  // namespace quarvel_core
