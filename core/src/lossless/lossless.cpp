#include "quarvel/core/lossless.hpp"

#include "codec/formats.hpp"
#include "lossless/jpeg_transform.hpp"
#include "lossless/png_optimizer.hpp"

namespace quarvel_core {

namespace {

constexpr uint64_t kMaxFileBytes = 134'217'728;
constexpr uint64_t kMaxPixels = 16'000'000;

bool asks_for_pixel_operations(const Pipeline& p) {
  // A NaN contrast counts as set; a NaN sharpen does not (it is not above 0).
  return p.resize || p.crop || p.rotation != 0 || p.brightness != 0 || !(p.contrast == 0.0f) || p.sharpen > 0.0f ||
         !p.watermarkPath.empty();
}

}  // namespace

Result<Bytes> lossless(const std::string& path, const Pipeline& pipeline) {
  if (asks_for_pixel_operations(pipeline))
    return quarvel::fail("Tryb bezstratny wymaga wyłączenia resize i kadrowania");

  // Both budgets are checked before the file is read: size from the metadata,
  // pixels from the header alone.
  uint64_t file_size;
  {
    QV_TRY(file, codec::open_input(path));
    if (file.size() > kMaxFileBytes) return quarvel::fail("Plik przekracza budżet optymalizacji 128 MB");
    file_size = file.size();
  }
  QV_TRY(recognised, recognise_file(path));
  QV_TRY(header, read_header(path));
  if (uint64_t(header.width) * header.height > kMaxPixels)
    return quarvel::fail("Obraz przekracza budżet optymalizacji 16 megapikseli");
  // The source's bytes count with the buffers a batch thread keeps for its inputs.
  const HeldBytes held{size_t(file_size)};
  QV_TRY(source, read_file(path));
  // The file may have grown since it was measured.
  if (source.size() > kMaxFileBytes) return quarvel::fail("Plik przekracza budżet optymalizacji 128 MB");

  const bool strip = pipeline.stripMetadata;
  Bytes candidate;
  // Whether the source itself must not be the answer, even when it is
  // smaller: it carries metadata that stripping removed, or a chunk that
  // breaks the format's rules.
  bool source_unfit = false;
  if (recognised.format == ImageFormat::Jpeg) {
    QV_TRY(t, lossless_jpeg::transform(source, strip));
    candidate = t.progressive.size() < t.baseline.size() ? std::move(t.progressive) : std::move(t.baseline);
    source_unfit = strip && t.stripped_markers;
  } else if (recognised.format == ImageFormat::Png) {
    lossless_png::Options o;
    o.strip = strip;
    o.max_pixels = kMaxPixels;
    QV_TRY(r, lossless_png::optimize(source, o));
    candidate = std::move(r.png);
    source_unfit = (strip && r.stripped) || r.repaired;
  } else {
    return quarvel::fail("Tryb bezstratny jest dostępny dla PNG i JPEG");
  }
  if (candidate.size() < source.size() || source_unfit) return candidate;
  return source;
}

}  // namespace quarvel_core
