// WebP through libwebp: header, decoding (the first frame of an animation) and
// metadata chunks.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "codec/exif.hpp"
#include "codec/formats.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core::codec {

namespace {

std::string status_text(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return kMemoryLimitText;
    case VP8_STATUS_INVALID_PARAM:
      return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "WebP: invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "WebP: unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "WebP: truncated data";
    default:
      return "WebP: decoding failed";
  }
}

// A still image into a raster of width x height, by libwebp's scaling when that
// is not the image's own size.
Result<Image> decode_still(Span bytes, uint32_t width, uint32_t height, PixelLayout layout, bool scaled) {
  QV_TRY(img, allocate(width, height, layout));
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return quarvel::fail("WebP: library version mismatch");
  if (scaled) {
    config.options.use_scaling = 1;
    config.options.scaled_width = int(width);
    config.options.scaled_height = int(height);
  }
  config.output.colorspace = layout == PixelLayout::Rgba8 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.data();
  config.output.u.RGBA.stride = int(img.row_bytes());
  config.output.u.RGBA.size = img.size_bytes();
  VP8StatusCode s = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (s != VP8_STATUS_OK) return quarvel::fail(status_text(s));
  return img;
}

}  // namespace

namespace {
struct Probe {
  ImageHeader header;
  bool alpha;
};
// Reads only what each kind of header needs: the RIFF header and the first
// chunk's header, then the lossless signature and size (25 bytes in all, so a
// whole small lossless file can be shorter than the other headers), or the
// extended or lossy frame header (30 bytes).
Result<Probe> webp_probe(const Reader& r) {
  constexpr size_t kLossless = 25, kOther = 30;
  uint8_t h[kOther];
  bool alpha = false;
  if (!r.read(0, h, 16) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0)
    return quarvel::fail("WebP: invalid or truncated header");
  const bool lossless = std::memcmp(h + 12, "VP8L", 4) == 0;
  const size_t need = lossless ? kLossless : kOther;
  if (!r.read(16, h + 16, need - 16)) return quarvel::fail("WebP: invalid or truncated header");
  uint32_t w = 0, ht = 0;
  if (std::memcmp(h + 12, "VP8X", 4) == 0) {
    w = 1 + (h[24] | h[25] << 8 | h[26] << 16);
    ht = 1 + (h[27] | h[28] << 8 | h[29] << 16);
    alpha = h[20] & 0x10;
  } else if (lossless) {
    if (h[20] != 0x2f) return quarvel::fail("WebP: invalid lossless header");
    uint32_t bits = le32(h + 21);
    w = 1 + (bits & 0x3fff);
    ht = 1 + ((bits >> 14) & 0x3fff);
    alpha = (bits >> 28) & 1;
  } else if (std::memcmp(h + 12, "VP8 ", 4) == 0) {
    if (h[23] != 0x9d || h[24] != 0x01 || h[25] != 0x2a) return quarvel::fail("WebP: invalid lossy header");
    w = le16(h + 26) & 0x3fff;
    ht = le16(h + 28) & 0x3fff;
  } else {
    return quarvel::fail("WebP: invalid or truncated header");
  }
  if (w == 0 || ht == 0) return quarvel::fail("WebP: invalid image size");
  return Probe{{ImageFormat::WebP, w, ht}, alpha};
}
}  // namespace

Result<ImageHeader> webp_header(const Reader& r) {
  QV_TRY(p, webp_probe(r));
  return p.header;
}

Result<Image> webp_decode(Span bytes, const DecodeLimits& limits) {
  // The header's claim is checked before libwebp looks further.
  QV_TRY(probe, webp_probe(SpanReader(bytes)));
  QV_CHECK(check_limits(probe.header.width, probe.header.height, probe.alpha ? 4 : 3, limits));
  WebPBitstreamFeatures f;
  if (auto s = WebPGetFeatures(bytes.data(), bytes.size(), &f); s != VP8_STATUS_OK)
    return quarvel::fail(status_text(s));
  PixelLayout layout = f.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  if (!f.has_animation) {
    QV_CHECK(check_limits(uint32_t(f.width), uint32_t(f.height), bytes_per_pixel(layout), limits));
    return decode_still(bytes, uint32_t(f.width), uint32_t(f.height), layout, false);
  }
  // Animation: the first frame composed on its canvas.
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return quarvel::fail("WebP: library version mismatch");
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  QV_CHECK(check_limits(probe.header.width, probe.header.height, 4, limits));
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&data, &opts),
                                                                   WebPAnimDecoderDelete);
  if (!dec) return quarvel::fail("WebP: invalid animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return quarvel::fail("WebP: invalid animation");
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return quarvel::fail("WebP: invalid animation frame");
  QV_TRY(img, allocate(info.canvas_width, info.canvas_height, layout));
  if (layout == PixelLayout::Rgba8) {
    std::memcpy(img.data(), frame, img.size_bytes());
  } else {
    uint8_t* d = img.data();
    size_t n = size_t(info.canvas_width) * info.canvas_height;
    for (size_t i = 0; i < n; ++i, d += 3, frame += 4) {
      d[0] = frame[0];
      d[1] = frame[1];
      d[2] = frame[2];
    }
  }
  return img;
}

Result<Image> webp_decode_scaled(Span bytes, const DecodeLimits& limits, uint32_t width, uint32_t height) {
  QV_TRY(probe, webp_probe(SpanReader(bytes)));
  WebPBitstreamFeatures f;
  if (auto s = WebPGetFeatures(bytes.data(), bytes.size(), &f); s != VP8_STATUS_OK)
    return quarvel::fail(status_text(s));
  if (f.has_animation) return quarvel::fail("WebP: an animation is decoded at its own size");
  // libwebp scales a lossless image's colours premultiplied by its alpha, which
  // changes the colour under transparent pixels: those keep the whole decode.
  if (f.format == 2 && f.has_alpha)
    return quarvel::fail("WebP: a lossless image with alpha is decoded at its own size");
  const uint32_t w = uint32_t(f.width), h = uint32_t(f.height);
  if (width == 0 || height == 0 || width > w || height > h) return quarvel::fail("WebP: invalid scaled size");
  const PixelLayout layout = f.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  // Beside the smaller raster, libwebp holds the whole source's pixels where it
  // has them: a lossless image as 32-bit ARGB, a lossy one's alpha plane.
  const unsigned __int128 source = (unsigned __int128)w * h;
  const unsigned __int128 own = f.format == 2 ? 4 * source : f.has_alpha ? source : 0;
  QV_CHECK(check_road(probe.header.width, probe.header.height,
                      own + (unsigned __int128)width * height * bytes_per_pixel(layout), limits));
  return decode_still(bytes, width, height, layout, true);
}

Result<SourceMetadata> webp_metadata(Span bytes, unsigned want) {
  WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) return quarvel::fail("WebP: invalid or truncated file");
  SourceMetadata m;
  auto chunk = [&](const char* id) -> std::optional<Bytes> {
    WebPChunkIterator it;
    std::optional<Bytes> out;
    if (WebPDemuxGetChunk(demux.get(), id, 1, &it)) out = Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return out;
  };
  if (want & kIcc) m.icc = chunk("ICCP");
  if (want & kExif) {
    m.exif = chunk("EXIF");
    // Some writers keep the JPEG-style identifier in front of the TIFF header.
    if (m.exif) m.exif->erase(m.exif->begin(), m.exif->begin() + exif_prefix_length(*m.exif));
  }
  if (want & kXmp) m.xmp = chunk("XMP ");
  return m;
}

}  // namespace quarvel_core::codec
