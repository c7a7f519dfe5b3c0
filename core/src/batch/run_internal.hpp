#pragma once
// The batch run's pieces, apart so that tests can drive the run with a stand-in
// for per-image processing and check the formulas on their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarvel/core/engine.hpp"
#include "quarvel/core/process.hpp"

namespace quarvel_core {

// What the run calls for each started input (process_formats in production).
using InputStep = std::function<Result<ProcessResult>(const std::string& input, const Pipeline& copy)>;

// `run` with the per-input processing replaced; everything else is the same.
Status run_with_step(std::vector<std::string> inputs, const Pipeline& pipeline, Control& control,
                     const ResultCallback& callback, const InputStep& step);

// Threads before the memory cap: max(1, min(base, cap)) where base is cpuThreads
// (or available) and cap min(workers, 16) (or min(available, 4) without workers).
uint64_t base_thread_count(uint64_t available, uint64_t cpu_threads, uint64_t workers);
// width x height x 16 bytes, saturating.
uint64_t memory_estimate(uint32_t width, uint32_t height);
// The thread count under a memory budget (memory_mb 0: no cap).
uint64_t memory_capped_threads(uint64_t threads, uint64_t memory_mb, uint64_t largest_estimate);
// How many bytes of freed rasters a run keeps for reuse under a memory budget (0: none set).
size_t reuse_bytes(uint64_t memory_mb);

// The date of a day count since 1970-01-01, YYYY-MM-DD (proleptic Gregorian).
std::string civil_date(uint64_t days_since_epoch);
std::string utc_date_at(std::chrono::system_clock::time_point t);

// Every occurrence of `token` in text replaced by `value` (one pass, left to right).
std::string replace_all(std::string text, std::string_view token, std::string_view value);

}  // namespace quarvel_core
