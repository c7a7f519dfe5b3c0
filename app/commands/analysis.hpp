#pragma once
// The single-image analyses the front end asks for: inspection (thumbnails and
// details), comparison, size estimate and the comparison of the built-in sample
// photograph. Each runs on a thread of its own under the analysis gate, so only
// one decodes at a time in the whole application; a processing job does not take
// the gate and runs beside them. Answers are JSON texts.
#include <cstdint>
#include <span>
#include <string>

#include "commands/dispatcher.hpp"
#include "context/app_handle.hpp"
#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"

namespace quarvel::commands {

inline constexpr const char* kSampleFile = "operation-preview-sample.png";

// The built-in sample photograph: the front end's `preview-sample` asset, byte for
// byte (a PNG of 1536 x 1024, 8-bit RGB), compiled into the program.
std::span<const uint8_t> builtin_sample_photo();

// Other bytes for the sample comparison, when the application manages them (tests
// use small or broken pictures); without them the built-in photograph is used.
struct SamplePhoto {
  std::span<const uint8_t> bytes;
};

// Without runtime options, a comparison takes those the saved preferences give;
// the worker count is left as sent.
void prepare_comparison(const context::App& app, quarvel_core::Pipeline& pipeline);

// The work of each command, done on the calling thread while it holds the gate
// (waiting for it as long as another analysis or a cache clear holds it). Answers
// the JSON text of `ImageDetails`, `Comparison` or the byte count. A broken gate
// answers the poisoned-lock text without doing the work.
Result<std::string> inspect_image(Storage& storage, const std::string& path, uint32_t max_edge);
Result<std::string> compare_image(const std::string& path, const quarvel_core::Pipeline& pipeline);
Result<std::string> estimate_image(const std::string& path, const quarvel_core::Pipeline& pipeline);
// Writes the sample photograph into the application cache folder, compares it and
// removes it again.
Result<std::string> compare_sample_image(const context::App& app, const quarvel_core::Pipeline& pipeline);

// The command entries: arguments read in order (the first unreadable one answers
// its argument error without touching the gate), the preparation, then the work
// on the run time's blocking pool.
Answer inspect_image_entry(Call& c);
Answer compare_image_entry(Call& c);
Answer estimate_image_entry(Call& c);
Answer compare_sample_image_entry(Call& c);

}  // namespace quarvel::commands
