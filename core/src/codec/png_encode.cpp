// The PNG encoder at the engine's fixed settings, on the shared PNG writer.
#include "codec/formats.hpp"
#include "codec/png_writer.hpp"

namespace quarvel_core::codec {

Status png_encode(const Image& image, Sink& sink, const CarriedMetadata& metadata) {
  if (is_float(image.layout()))
    return quarvel::fail("PNG encoder: the pixel layout " + std::string(layout_name(image.layout())) +
                         " cannot be stored");
  png::PngExtras extras;
  extras.icc = metadata.icc;
  extras.exif = metadata.exif;
  // Fast deflate with an adaptive filter per row.
  return png::write_png_image(image, sink, png::PngWriteSettings{}, extras);
}

}  // namespace quarvel_core::codec
