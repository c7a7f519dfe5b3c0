/*
 * Maps each pixel layout to its name, falling back to Rgba8's name.
 */
#include "quarvel/core/image.hpp"

namespace quarvel_core {

std::string_view layout_name(PixelLayout l) {
  switch (l) {
    case PixelLayout::L8:
      return "L8";
    case PixelLayout::La8:
      return "La8";
    case PixelLayout::Rgb8:
      return "Rgb8";
    case PixelLayout::Rgba8:
      return "Rgba8";
    case PixelLayout::L16:
      return "L16";
    case PixelLayout::La16:
      return "La16";
    case PixelLayout::Rgb16:
      return "Rgb16";
    case PixelLayout::Rgba16:
      return "Rgba16";
    case PixelLayout::Rgb32F:
      return "Rgb32F";
    case PixelLayout::Rgba32F:
      return "Rgba32F";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an out-of-range
  // integer.
  return "Rgba8";
}

}  // namespace quarvel_core
