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
// An input as the memory judgement sees it: its header read with the format its
// file name gives, and the file's size.
struct InputFacts {
  ImageFormat format;
  uint32_t width, height;
  uint64_t file_bytes;
  unsigned sample_bytes = 1;  // of the decoded raster: 2 for 16-bit, 4 for floating point
};
// Nothing when the header cannot be read that way (the input counts for nothing).
std::optional<InputFacts> input_facts(const std::string& path);
// The bytes the input's road holds at once under the pipeline: the source, the
// rasters its steps make, its encoders (or the lossless road's buffers); saturating.
uint64_t road_need(const InputFacts& input, const Pipeline& pipeline);
// What the thread cap counts for the input: its road's need, never below memory_estimate.
uint64_t thread_estimate(const InputFacts& input, const Pipeline& pipeline);
// "Memory limit exceeded" when the input's road needs more than its thread's
// share of the pipeline's memory budget (the budget divided by `workers`).
Status check_memory_need(const std::string& path, const Pipeline& pipeline);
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
