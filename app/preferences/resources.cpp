/*
 * Builds the JSON report of what the engine can use here. Fixed facts (architecture, CPU-only
 * engine with no GPU, the image formats) are combined with the processor count and the total
 * memory. The no-argument form asks the engine and /proc/meminfo afresh, while the two-argument
 * form lets callers pin both figures.
 */
#include "preferences/resources.hpp"

#include "preferences/runtime.hpp"
#include "quarvel/core/engine.hpp"

namespace quarvel::preferences {

nlohmann::json processing_resources() {
  return processing_resources(quarvel_core::available_cpus(), system_memory_mb());
}

nlohmann::json processing_resources(uint64_t cpu_threads, std::optional<uint64_t> memory_mb) {
  // One array fills both "encoders" and "formats", so the two lists cannot drift apart.
  const nlohmann::json formats = {"jpeg", "png", "webp", "tiff"};
  return {
      {"arch", "x86_64"},
      {"cpuLimitScope", "cooperative duty cycle"},
      {"cpuThreads", cpu_threads},
      {"distribution", "direct"},
      {"encoders", formats},
      {"engine", "CPU"},
      {"formats", formats},
      {"gpu", false},
      {"memoryLimitScope", "decoder allocation per concurrent image; intermediate buffers are estimated"},
      // The whole memory, not the half a job takes by default.
      {"memoryMb", memory_mb ? nlohmann::json(*memory_mb) : nlohmann::json(nullptr)},
      {"os", "linux"},
  };
}

}  // namespace quarvel::preferences
