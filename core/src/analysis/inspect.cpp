// Inspection: one decode under fixed limits, a PNG preview, and the EXIF listing
// for the larger previews of the details view.
#include <algorithm>

#include "quarvel/base/base64.hpp"
#include "quarvel/core/analysis.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {
namespace {

constexpr uint32_t kMinEdge = 32, kMaxEdge = 1600, kPreviewDataEdge = 1400;
constexpr uint32_t kMetadataAbove = 128;
constexpr size_t kMaxFields = 100, kMaxValueChars = 2048;

// Cut to the first n Unicode scalar values, never inside a character.
void cut_chars(std::string& s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((uint8_t(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) {
      s.resize(i);
      return;
    }
  }
}

// The thumbnail keeps the image's layout; the PNG encoder stores what PNG can.
Result<Bytes> preview_png(const Image& image, uint32_t edge) {
  const Image thumb = thumbnail(image, edge, edge);
  MemorySink sink;
  QV_CHECK(encode(thumb, sink, ImageFormat::Png, 0));
  return sink.take();
}

std::vector<std::pair<std::string, std::string>> exif_listing(std::span<const uint8_t> file) {
  std::vector<std::pair<std::string, std::string>> out;
  auto fields = read_exif(file);
  if (!fields) return out;  // no EXIF, or a broken one: the details simply show none
  const size_t n = std::min(fields->size(), kMaxFields);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    ExifField& f = (*fields)[i];
    cut_chars(f.value, kMaxValueChars);
    out.emplace_back(std::move(f.label), std::move(f.value));
  }
  return out;
}

}  // namespace

std::string png_data_url(std::span<const uint8_t> png) {
  std::string url = "data:image/png;base64,";
  url.reserve(url.size() + (png.size() + 2) / 3 * 4);
  quarvel::base64_append(url, png);
  return url;
}

Result<std::string> preview_data(const Image& image) {
  QV_TRY(png, preview_png(image, kPreviewDataEdge));
  return png_data_url(png);
}

Result<ImageDetails> inspect(const std::string& path, uint32_t max_edge) {
  ImageDetails details;
  Image image;
  {
    QV_TRY(bytes, read_file(path));
    // Content first, the extension when the bytes match no signature.
    QV_TRY(format, decodable_format(recognise(bytes, path)));
    details.format = format_record_name(format);
    const DecodeLimits limits{kMaxSourceSide, kMaxSourceSide, 268435456ull};
    QV_TRY(decoded, decode(bytes, format, limits));
    image = std::move(decoded);
    if (max_edge > kMetadataAbove) details.metadata = exif_listing(bytes);
  }  // the encoded bytes are released before the preview is made
  details.width = image.width();
  details.height = image.height();
  details.color = layout_name(image.layout());
  const uint32_t edge = std::clamp(max_edge, kMinEdge, kMaxEdge);
  QV_TRY(png, preview_png(image, edge));
  details.preview = png_data_url(png);
  return details;
}

}  // namespace quarvel_core
