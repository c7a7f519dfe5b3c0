#pragma once
// Row-level layout conversion, for encoders that convert as they stream rows.
#include <cstddef>
#include <cstdint>

#include "quarvel/core/image.hpp"

namespace quarvel_core::ops {

// Converts `pixels` contiguous pixels from one layout to another (the rules of to_layout).
using RowConverter = void (*)(const uint8_t* src, uint8_t* dst, size_t pixels);
RowConverter row_converter(PixelLayout from, PixelLayout to);

}  // namespace quarvel_core::ops
