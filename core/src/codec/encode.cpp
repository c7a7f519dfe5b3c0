// Plain encoding, the metadata encoding, the target-size search, the export and
// the codec self-test.
#include "quarvel/core/encode.hpp"

#include "codec/formats.hpp"
#include "codec/target_search.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {

namespace codec {

// Encodes at q first and returns that result when it fits. Otherwise quality 1 must fit, and a
// binary search over [2, q-1] keeps the last encoding that fitted. For q = 80 the first probe is
// 41: if it fits, lo becomes 42, else hi becomes 40. When size grows with quality, the search ends
// at the highest quality that fits.
Result<Bytes> search_quality(uint8_t q, uint64_t target, const EncodeAt& encode_at, const char* unreachable) {
  QV_TRY(first, encode_at(q));
  if (first.size() <= target) return first;
  QV_TRY(best, encode_at(1));
  if (best.size() > target) return quarvel::fail(unreachable);
  uint8_t lo = 2;
  // q itself was already tried, so the range stops below it, and q = 0 gives an empty range. mid
  // is always at least lo, which is at least 2, so hi = mid - 1 never wraps.
  uint8_t hi = q == 0 ? 0 : uint8_t(q - 1);
  while (lo <= hi) {
    uint8_t mid = uint8_t(lo + (hi - lo) / 2);
    QV_TRY(bytes, encode_at(mid));
    if (bytes.size() <= target) {
      best = std::move(bytes);
      lo = uint8_t(mid + 1);
    } else {
      hi = uint8_t(mid - 1);
    }
  }
  return best;
}

}  // namespace codec

namespace {

constexpr const char* kTiffExifText =
    "This output codec cannot preserve EXIF: The decoder does not support the format feature "
    "EXIF metadata is not supported for this format";

Result<Bytes> to_bytes(const Image& image, ImageFormat format, uint8_t quality, const CarriedMetadata& metadata) {
  MemorySink sink;
  QV_CHECK(encode(image, sink, format, quality, metadata));
  return sink.take();
}

}  // namespace

Status encode(const Image& image, Sink& sink, ImageFormat format, uint8_t quality, const CarriedMetadata& metadata) {
  try {
    // Without metadata, each encoder takes the image in its own layout, and TIFF gets no ICC
    // profile.
    if (!metadata.any()) {
      switch (format) {
        case ImageFormat::Jpeg:
          return codec::jpeg_encode(image, sink, quality, metadata);
        case ImageFormat::Png:
          return codec::png_encode(image, sink, metadata);
        case ImageFormat::WebP:
          return codec::webp_encode(image, sink, metadata);
        case ImageFormat::Tiff:
          return codec::tiff_encode(image, sink, std::nullopt);
      }
      return quarvel::fail("Unsupported codec");
    }
    // With carried metadata every format but JPEG is written as 8-bit RGBA.
    switch (format) {
      case ImageFormat::Jpeg:
        return codec::jpeg_encode(image, sink, quality, metadata);
      case ImageFormat::Tiff:
        // TIFF can carry only the ICC profile here, so a carried EXIF block fails rather than
        // being dropped.
        if (metadata.exif) return quarvel::fail(kTiffExifText);
        break;
      case ImageFormat::Png:
      case ImageFormat::WebP:
        break;
      default:
        return quarvel::fail("Unsupported codec");
    }
    std::optional<Image> converted;
    // A converted copy is made only when the layout is not already 8-bit RGBA.
    if (image.layout() != PixelLayout::Rgba8) converted = to_rgba8(image);
    const Image& rgba = converted ? *converted : image;
    if (format == ImageFormat::Png) return codec::png_encode(rgba, sink, metadata);
    if (format == ImageFormat::WebP) return codec::webp_encode(rgba, sink, metadata);
    return codec::tiff_encode(rgba, sink, metadata.icc);
  } catch (const std::bad_alloc&) {
    return quarvel::fail("Memory limit exceeded");
  }
}

Result<Bytes> encode_target(const Image& image, ImageFormat format, uint8_t quality, uint64_t target_bytes) {
  // A target of 0 means no target: one encode at the given quality, in any format.
  if (target_bytes == 0) return to_bytes(image, format, quality, {});
  if (format != ImageFormat::Jpeg) return quarvel::fail("Target size is available for JPEG only");
  if (target_bytes > kMaxTargetBytes) return quarvel::fail("Invalid target size");
  return codec::search_quality(
      quality, target_bytes, [&](uint8_t q) { return to_bytes(image, ImageFormat::Jpeg, q, {}); },
      "Target size cannot be reached at these dimensions");
}

// Without a colour profile to keep and without "all" metadata, the image is encoded plainly.
// Otherwise the source is read again. Its ICC profile is kept unless metadata is "none", and its
// EXIF is kept only under "all". An XMP or IPTC block under "all" fails the export.
Result<Bytes> encode_export(const Image& image, ImageFormat format, const Pipeline& pipeline,
                            const std::string& source_path) {
  RuntimeOptions options = pipeline.runtime_or_default();
  QV_CHECK(options.validate());
  const bool all = options.metadata == "all";
  if (!options.preserveColorProfile && !all)
    return encode_target(image, format, pipeline.quality, pipeline.targetBytes);

  // The source is read again for its metadata only; its pixels are not decoded.
  QV_TRY(source, read_file(source_path));
  QV_TRY(source_format, decodable_format(recognise(source, source_path)));
  // Only the success of the header read matters: a source whose header cannot be read fails the
  // export.
  QV_TRY(header, read_header_bytes(source, source_format));
  (void)header;
  // Used in place: moving the record out of its result makes GCC 12 warn
  // falsely that its optional members may be uninitialised.
  auto metadata = read_metadata(source, source_format);
  if (!metadata) return quarvel::fail(std::move(metadata.error()));
  SourceMetadata& found = *metadata;

  CarriedMetadata carried;
  if (options.preserveColorProfile && options.metadata != "none") carried.icc = std::move(found.icc);
  if (all) {
    if (found.xmp || found.iptc)
      return quarvel::fail(
          "This encoder cannot preserve every XMP/IPTC field. Choose Basic metadata or retain the original "
          "format losslessly.");
    carried.exif = std::move(found.exif);
    // When orientation is preserved, transform has already turned the pixels, so the carried tag
    // is set to 1 to keep them from being turned again.
    if (carried.exif && options.preserveOrientation) reset_exif_orientation(*carried.exif);
  }
  // When the source held nothing to carry, the plain path applies, with its JPEG-only rule and its
  // size bound.
  if (!carried.any()) return encode_target(image, format, pipeline.quality, pipeline.targetBytes);

  QV_TRY(bytes, to_bytes(image, format, pipeline.quality, carried));
  if (pipeline.targetBytes == 0 || bytes.size() <= pipeline.targetBytes) return bytes;
  if (format != ImageFormat::Jpeg) return quarvel::fail("Target size requires JPEG");
  // No 1 GiB bound on this path: the target is only compared.
  return codec::search_quality(
      pipeline.quality, pipeline.targetBytes, [&](uint8_t q) { return to_bytes(image, format, q, carried); },
      "Target size cannot fit pixels and metadata");
}

Result<nlohmann::json> codec_self_test() {
  // An 8 x 8 black RGB image goes through each of the four encoders and back through recognition
  // and decoding. Any failing step's own error is returned. Only a decoded size other than 8 x 8
  // gives the roundtrip text.
  Image black(8, 8, PixelLayout::Rgb8);
  std::memset(black.data(), 0, black.size_bytes());
  struct Case {
    ImageFormat format;
    uint8_t quality;
  };
  // Quality reaches only the JPEG encoder, so the 0 given for the others is unused.
  constexpr Case kCases[] = {
      {ImageFormat::Jpeg, 75}, {ImageFormat::Png, 0}, {ImageFormat::WebP, 0}, {ImageFormat::Tiff, 0}};
  nlohmann::json codecs = nlohmann::json::array();
  for (const Case& c : kCases) {
    QV_TRY(bytes, to_bytes(black, c.format, c.quality, {}));
    QV_TRY(decoded, decode_bytes(bytes));
    if (decoded.width() != 8 || decoded.height() != 8) return quarvel::fail("Codec roundtrip failed");
    codecs.push_back(std::string(format_record_name(c.format)));
  }
  nlohmann::json result = nlohmann::json::object();
  result["codecs"] = std::move(codecs);
  result["ok"] = true;
  return result;
}

}  // namespace quarvel_core
