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
// The header as WebPGetFeatures reads it from the whole file, reading only the
// container's header, the chunk headers up to the image's and the frame header.
// libwebp walks a still extended file's chunks up to the image to check their
// sizes and the frame's against the canvas: the walk is done here the same way
// and libwebp is handed the container's header, the VP8X chunk and the image
// chunk's first bytes, which it checks as in the whole file. Files without the
// RIFF container (bare VP8 or VP8L data, which libwebp also reads) are no WebP
// files here.
Result<Probe> webp_probe(const Reader& r) {
  constexpr size_t kRiff = 12, kChunk = 8, kVp8x = kRiff + kChunk + 10;
  constexpr size_t kFrame = 30;  // beyond any frame header libwebp reads
  constexpr uint64_t kMaxChunkPayload = ~0u - kChunk - 1;
  uint8_t h[kVp8x + kChunk + kFrame];
  size_t len = size_t(std::min<uint64_t>(r.size(), kRiff + kChunk + kFrame));
  if (len < kRiff || !r.read(0, h, len) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0)
    return quarvel::fail("WebP: invalid or truncated header");
  if (len >= kVp8x && std::memcmp(h + kRiff, "VP8X", 4) == 0 && !(h[kRiff + kChunk] & 0x02)) {
    len = kVp8x;  // where the file ends before the image: the canvas alone
    const uint64_t riff = le32(h + 4);
    uint64_t total = 4 + kChunk + 10;
    uint8_t window[4096];
    uint64_t start = 0, got = 0;
    for (uint64_t at = kVp8x; at + kChunk <= r.size();) {
      if (at < start || at + kChunk > start + got) {
        start = at;
        got = std::min<uint64_t>(sizeof window, r.size() - at);
        if (!r.read(start, window, size_t(got))) return quarvel::fail("WebP: invalid or truncated header");
      }
      const uint8_t* c = window + (at - start);
      const uint32_t size = le32(c + 4);
      if (size > kMaxChunkPayload) return quarvel::fail(status_text(VP8_STATUS_BITSTREAM_ERROR));
      const uint64_t disk = (kChunk + uint64_t(size) + 1) & ~uint64_t(1);
      total += disk;
      if (riff > 0 && total > riff) return quarvel::fail(status_text(VP8_STATUS_BITSTREAM_ERROR));
      if (std::memcmp(c, "VP8 ", 4) == 0 || std::memcmp(c, "VP8L", 4) == 0) {
        const size_t frame = size_t(std::min<uint64_t>(kFrame, r.size() - at - kChunk));
        std::memcpy(h + kVp8x, c, kChunk);
        if (!r.read(at + kChunk, h + kVp8x + kChunk, frame)) return quarvel::fail("WebP: invalid or truncated header");
        len = kVp8x + kChunk + frame;
        break;
      }
      if (r.size() - at < disk) break;
      at += disk;
    }
  }
  WebPBitstreamFeatures f;
  if (VP8StatusCode st = WebPGetFeatures(h, len, &f); st != VP8_STATUS_OK) return quarvel::fail(status_text(st));
  if (f.width <= 0 || f.height <= 0) return quarvel::fail("WebP: invalid image size");
  return Probe{{ImageFormat::WebP, uint32_t(f.width), uint32_t(f.height)}, f.has_alpha != 0};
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
