/*
 * The production batch run: run_with_step with process_formats as each input's step.
 */
#include "batch/run_internal.hpp"

namespace quarvel_core {

Status run(std::vector<std::string> inputs, const Pipeline& pipeline, Control& control,
           const ResultCallback& callback) {
  return run_with_step(std::move(inputs), pipeline, control, callback, &process_formats);
}

}  // namespace quarvel_core
