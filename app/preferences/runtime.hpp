#pragma once
// The run options of a job derived from the preferences, and the machine's memory
// size that both the derivation and the resources report use.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quarvel/core/runtime_options.hpp"

namespace quarvel::preferences {

// The machine's total memory in MB (1024 kB), or nothing when unknown.
using MemorySource = std::function<std::optional<uint64_t>()>;

// The total of the first "MemTotal:" line of a /proc/meminfo text, in MB; nothing
// when the text is not UTF-8, has no such line, or that line holds no plain
// unsigned number of kB.
std::optional<uint64_t> parse_meminfo_mb(std::string_view content);
// /proc/meminfo read afresh on every call.
std::optional<uint64_t> system_memory_mb();

// A job's memory budget when the preferences set none: half the machine's memory
// within 512..8192 MB, 2048 when the machine's is unknown.
uint64_t job_memory_mb(std::optional<uint64_t> system_mb);

// The complete options of a job from a preferences record (of any JSON type).
// Never fails: a record whose values do not fit the options gives the options'
// defaults as a whole. The memory source is asked only when the record sets no
// memory budget.
quarvel_core::RuntimeOptions runtime(const nlohmann::json& prefs);
quarvel_core::RuntimeOptions runtime(const nlohmann::json& prefs, const MemorySource& memory);

}  // namespace quarvel::preferences
