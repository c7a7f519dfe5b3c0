// The PNG encoder at the engine's fixed settings, on the shared PNG writer.
#include "codec/formats.hpp"
#include "codec/png_writer.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core::codec {

Status png_encode(const Image& image, Sink& sink, const CarriedMetadata& metadata) {
  png::PngExtras extras;
  extras.icc = metadata.icc;
  extras.exif = metadata.exif;
  // PNG has no float samples: those are stored as 16-bit, the deepest it has.
  if (is_float(image.layout())) {
    Image deep = to_layout(image, image.layout() == PixelLayout::Rgb32F ? PixelLayout::Rgb16 : PixelLayout::Rgba16);
    return png::write_png_image(deep, sink, png::PngWriteSettings{}, extras);
  }
  // Fast deflate with an adaptive filter per row.
  return png::write_png_image(image, sink, png::PngWriteSettings{}, extras);
}

}  // namespace quarvel_core::codec
