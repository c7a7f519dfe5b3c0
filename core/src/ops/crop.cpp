/*
 * Copies a rectangle, first clamped to lie inside the image, row by row into a new image of the
 * same layout.
 */
#include <algorithm>
#include <cstring>

#include "quarvel/core/ops.hpp"

namespace quarvel_core {

Image crop(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  // x and y are clamped first so that width() - x cannot wrap; a 100-wide image with x 90 and
  // width 50 gives width 10.
  x = std::min(x, image.width());
  y = std::min(y, image.height());
  width = std::min(width, image.width() - x);
  height = std::min(height, image.height() - y);
  if (x == 0 && y == 0 && width == image.width() && height == image.height()) return image;
  Image out(width, height, image.layout());
  if (out.empty()) return out;
  const size_t bpp = image.bytes_per_pixel();
  for (uint32_t r = 0; r < height; ++r)
    std::memcpy(out.row(r), image.row(y + r) + size_t(x) * bpp, size_t(width) * bpp);
  return out;
}

}  // namespace quarvel_core
