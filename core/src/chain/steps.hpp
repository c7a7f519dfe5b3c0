#pragma once
// The operations the chain's order may name, one function each.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/core/chain.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core::chain {

// "nearest", "bilinear", "bicubic", "lanczos3".
std::optional<Filter> filter_from_name(std::string_view name);

// The ten names, byte for byte.
enum class Step : uint8_t { Crop, Resize, Rotate, Flip, Color, Sharpen, Convert, Metadata, Watermark, Ai };
std::optional<Step> step_from_name(std::string_view name);
// Whether the step would change anything under this pipeline (convert asks it
// of the steps after it; convert and metadata never are).
bool step_active(Step step, const Pipeline& p);
// Whether the convert step at `at` in `order` makes its round trip through the
// output encoder: it is switched on and a step after it is active.
bool convert_round_trip(const std::vector<std::string>& order, size_t at, const Pipeline& p);

Result<Image> crop_step(Image image, const Pipeline& p);
Image rotate_step(Image image, const Pipeline& p);
Image flip_step(Image image, const Pipeline& p);
Image color_step(Image image, const Pipeline& p);
Image sharpen_step(Image image, const Pipeline& p);
Result<Image> convert_step(Image image, const Pipeline& p);
Result<Image> watermark_step(Image image, const Pipeline& p);
Result<Image> ai_step(Image image, const Pipeline& p);

}  // namespace quarvel_core::chain
