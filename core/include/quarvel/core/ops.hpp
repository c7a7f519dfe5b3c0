#pragma once
// Pixel operations. Each takes an image by value or reference and returns a new one.
#include <cstdint>

#include "quarvel/core/image.hpp"

namespace quarvel_core {

// Layout conversions: 16->8 bit is (v+128)/257, float->8 bit clamps to 0..1 and
// rounds v*255, grey is replicated, alpha added as the maximum, and RGBA->RGB
// drops alpha without compositing.
Image to_rgb8(const Image& image);
Image to_rgba8(const Image& image);
Image to_layout(const Image& image, PixelLayout layout);

// Quarter turns clockwise (1..3) and mirrors.
Image rotate_quarter(const Image& image, unsigned turns);
Image flip_horizontal(const Image& image);
Image flip_vertical(const Image& image);
// One of the eight EXIF orientations (1 = upright, returned unchanged).
Image apply_orientation(Image image, uint8_t orientation);

}  // namespace quarvel_core
