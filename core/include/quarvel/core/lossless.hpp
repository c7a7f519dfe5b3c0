#pragma once
// Lossless recompression of a source file's own bytes: JPEG on the coefficient
// level, PNG through the engine's optimiser. No pixel changes.
#include <string>

#include "quarvel/core/codec.hpp"
#include "quarvel/core/pipeline.hpp"

namespace quarvel_core {

// The bytes to write for `path` under the effective pipeline: the recompressed
// file, or the source's own bytes when recompression is not strictly smaller.
// With `stripMetadata` the result never carries metadata the source had: the
// stripped file is returned even when it is not smaller. Errors are display texts.
// Safe to call from several threads at once.
Result<Bytes> lossless(const std::string& path, const Pipeline& pipeline);

}  // namespace quarvel_core
