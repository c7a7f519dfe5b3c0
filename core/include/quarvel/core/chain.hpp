#pragma once
// From one source file and one Pipeline to the image the encoder writes: the
// format that applies to the source, decoding under limits, the orientation,
// the parameter checks and the named operations in their order.
#include <cstdint>
#include <string>

#include "quarvel/base/result.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/image.hpp"
#include "quarvel/core/pipeline.hpp"

namespace quarvel_core {

using quarvel::Result;
using quarvel::Status;

// The pipeline with the format and quality that apply to this source: the
// job's own when it converts (and is not lossless), else the source's format at
// quality 90 ("Nieobsługiwany format źródłowy" for any other format).
Result<Pipeline> effective_pipeline(const std::string& path, const Pipeline& pipeline);

// Decodes the source under the limits, turns it upright when asked to, checks
// the parameters and runs the operations of operationOrder (or default_order).
Result<Image> transform(const std::string& path, const Pipeline& pipeline);

// ---- The pieces of the chain ------------------------------------------------------
// Before the file is opened: "Nieprawidłowe parametry" for a zero box side or a
// quality outside 1..100.
Status check_box_and_quality(const Pipeline& pipeline);
// The four parameter groups, each refused with its one text, in this order:
// "Nieprawidłowe parametry operacji", "Invalid position or opacity",
// "Invalid operation settings", "Invalid interpolation".
Status check_operation_parameters(const Pipeline& pipeline);
// The source decoder's limits: 30000 x 30000 pixels and 512 MiB, or with a
// memory setting a quarter of the worker's share (memoryMb MiB / workers, 0
// workers counting as 1), at least 1 MiB.
DecodeLimits source_limits(uint64_t memory_mb, uint64_t workers);
// Steps 9 on: the parameter checks, then the named operations, on a decoded image.
Result<Image> run_operations(Image image, const Pipeline& pipeline);

// The crop window for cropRatio at cropX, cropY (single-precision rounding).
struct CropWindow {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const CropWindow&) const = default;
};
CropWindow crop_window(uint32_t width, uint32_t height, float ratio, float x, float y);
// The resize step on its own (the box, the 32-megapixel limit, the fit mode).
Result<Image> resize_step(Image image, const Pipeline& pipeline);

}  // namespace quarvel_core
