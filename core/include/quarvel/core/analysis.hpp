#pragma once
// Single-image analyses: inspection with a preview and the EXIF listing, the
// before-and-after comparison and the output size estimate. None writes a file.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/base/result.hpp"
#include "quarvel/core/image.hpp"
#include "quarvel/core/pipeline.hpp"
#include "quarvel/core/records.hpp"

namespace quarvel_core {

using quarvel::Result;

// ImageDetails of one file: a PNG preview fitted into edge x edge (the edge
// clamped to 32..1600), the detected format, the dimensions, the colour type and,
// when max_edge is over 128, the first 100 EXIF fields.
Result<ImageDetails> inspect(const std::string& path, uint32_t max_edge);

// PNG data URL of the image fitted into 1400 x 1400 (smaller images are enlarged).
Result<std::string> preview_data(const Image& image);
// "data:image/png;base64," + the base64 of the PNG bytes.
std::string png_data_url(std::span<const uint8_t> png);

// Before and after previews of one image under a pipeline, without writing a file.
Result<Comparison> compare(const std::string& path, const Pipeline& pipeline);
// The number of bytes the pipeline's output would take for this image.
Result<uint64_t> estimate(const std::string& path, const Pipeline& pipeline);

// The EXIF listing. Contexts name the tag tables: the TIFF IFDs, the Exif, GPS
// and interoperability sub-IFDs.
enum class ExifContext : uint8_t { Tiff, Exif, Gps, Interop };
std::string_view exif_context_name(ExifContext c);  // "Tiff", "Exif", "Gps", "Interop"

struct ExifField {
  uint16_t tag = 0;
  ExifContext context = ExifContext::Tiff;
  uint16_t ifd = 0;   // 0 for the primary image, 1 for the thumbnail
  std::string label;  // "Make (In(0))", or "Tag(Exif, 40999) (In(0))" for unknown tags
  std::string value;  // display text with unit
};

// The TIFF-structured EXIF block inside a file: JPEG APP1, PNG eXIf, WebP EXIF
// chunk, or the TIFF file itself. Fails when there is none or the container is
// broken.
Result<std::span<const uint8_t>> find_exif_block(std::span<const uint8_t> file);
// Every field of a block, in file order: IFD0 with each sub-IFD's fields where its
// pointer stands (the pointers themselves are not listed), then IFD1. Any field
// that is out of bounds or malformed fails the whole read.
Result<std::vector<ExifField>> read_exif_block(std::span<const uint8_t> block);
// find_exif_block then read_exif_block.
Result<std::vector<ExifField>> read_exif(std::span<const uint8_t> file);

}  // namespace quarvel_core
