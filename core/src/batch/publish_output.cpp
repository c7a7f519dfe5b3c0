/*
 * Turns a finished image, or bytes already encoded, into a published output. The pipeline's format
 * name is resolved to an ImageFormat, an image is encoded with encode_export, and the bytes go to
 * publish_bytes with the caller's descriptor, temporary path and base name.
 */
#include <variant>

#include "quarvel/core/encode.hpp"
#include "quarvel/core/publish.hpp"

namespace quarvel_core {

Result<Published> publish_image(int fd, const std::string& temp_path, const Image& image, const std::string& input,
                                const Pipeline& pipeline, std::string_view format, const std::string& base) {
  auto f = format_from_pipeline_name(format);
  // An unknown format name is refused before any encoding is done.
  if (!f) return quarvel::fail("Nieobsługiwany format");
  QV_TRY(encoded, encode_export(image, *f, pipeline, input));
  return publish_bytes(fd, temp_path, encoded, input, pipeline, format, base);
}

Result<Published> publish_output(int fd, const std::string& temp_path, OutputContent content, const std::string& input,
                                 const Pipeline& pipeline, std::string_view format, const std::string& base) {
  if (auto* image = std::get_if<Image>(&content)) {
    auto f = format_from_pipeline_name(format);
    if (!f) return quarvel::fail("Nieobsługiwany format");
    QV_TRY(encoded, encode_export(*image, *f, pipeline, input));
    // Switching the variant to empty Bytes destroys the Image it held, so its pixels are freed
    // before publish_bytes runs; `image` is not read after this line.
    content = Bytes{};  // the pixels are no longer needed while the bytes are written
    return publish_bytes(fd, temp_path, encoded, input, pipeline, format, base);
  }
  // Bytes content skips encoding, and the format name is not resolved on this road.
  return publish_bytes(fd, temp_path, std::get<Bytes>(content), input, pipeline, format, base);
}

}  // namespace quarvel_core
