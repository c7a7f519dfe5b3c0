// The engine's own stages behind process and process_formats.
#include "batch/process_internal.hpp"
#include "batch/run_internal.hpp"
#include "quarvel/core/chain.hpp"
#include "quarvel/core/lossless.hpp"

namespace quarvel_core {

const ProcessStages& engine_stages() {
  // A function-local static, built once on the first call; every process and process_formats call
  // then shares these stages, with publishing going through publish_image.
  static const ProcessStages stages{
      &effective_pipeline,
      &transform,
      &lossless,
      [](int fd, const std::string& temp, const Image& image, const std::string& input, const Pipeline& p,
         std::string_view format,
         const std::string& base) { return publish_image(fd, temp, image, input, p, format, base); },
  };
  return stages;
}

Result<Published> process(const std::string& input, const Pipeline& pipeline) {
  // The memory check comes first, so an input whose road needs more than its thread's share of the
  // budget is refused before any stage runs.
  QV_CHECK(check_memory_need(input, pipeline));
  return process_with(input, pipeline, engine_stages());
}

Result<ProcessResult> process_formats(const std::string& input, const Pipeline& pipeline) {
  // The same memory check as in process, ahead of the multi-format processing.
  QV_CHECK(check_memory_need(input, pipeline));
  return process_formats_with(input, pipeline, engine_stages());
}

}  // namespace quarvel_core
