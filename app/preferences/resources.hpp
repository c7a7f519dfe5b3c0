#pragma once
// What the engine can use on this machine and how the resource preferences are
// applied, for the settings page and the diagnostics report.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace quarvel::preferences {

// Asks for the processor count and the memory size afresh on every call.
nlohmann::json processing_resources();
// The report for a given processor count and memory size (null when unknown).
nlohmann::json processing_resources(uint64_t cpu_threads, std::optional<uint64_t> memory_mb);

}  // namespace quarvel::preferences
