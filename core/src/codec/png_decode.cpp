// PNG: header, decoding through libspng, and a chunk walker for the metadata.
#include <spng.h>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "codec/formats.hpp"

namespace quarvel_core::codec {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

std::string spng_text(int err) { return std::string("PNG: ") + spng_strerror(err); }

// The decoded layout for each colour type and depth, and the libspng format that gives it.
struct Target {
  PixelLayout layout;
  int fmt;
  int flags;
};
Target choose(const spng_ihdr& h, bool trns) {
  switch (h.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (h.bit_depth == 16)
        return trns ? Target{PixelLayout::La16, SPNG_FMT_GA16, SPNG_DECODE_TRNS}
                    : Target{PixelLayout::L16, SPNG_FMT_PNG, 0};
      return trns ? Target{PixelLayout::La8, SPNG_FMT_GA8, SPNG_DECODE_TRNS} : Target{PixelLayout::L8, SPNG_FMT_G8, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (h.bit_depth == 16)
        return trns ? Target{PixelLayout::Rgba16, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS}
                    : Target{PixelLayout::Rgb16, SPNG_FMT_PNG, 0};
      return trns ? Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS}
                  : Target{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_INDEXED:
      return trns ? Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS}
                  : Target{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return h.bit_depth == 16 ? Target{PixelLayout::La16, SPNG_FMT_PNG, 0} : Target{PixelLayout::La8, SPNG_FMT_PNG, 0};
    default:
      return h.bit_depth == 16 ? Target{PixelLayout::Rgba16, SPNG_FMT_RGBA16, 0}
                               : Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, 0};
  }
}

}  // namespace

Result<ImageHeader> png_header(const Reader& r) {
  uint8_t h[33];
  if (!r.read(0, h, sizeof h) || std::memcmp(h, kSignature, 8) != 0 || be32(h + 8) != 13 ||
      std::memcmp(h + 12, "IHDR", 4) != 0)
    return quarvel::fail("PNG: invalid or truncated header");
  uint32_t w = be32(h + 16), ht = be32(h + 20);
  if (w == 0 || ht == 0 || w > 0x7fffffffu || ht > 0x7fffffffu) return quarvel::fail("PNG: invalid image size");
  return ImageHeader{ImageFormat::Png, w, ht};
}

Result<Image> png_decode(Span bytes, const DecodeLimits& limits) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return quarvel::fail(kMemoryLimitText);
  spng_ctx* c = ctx.get();
  // Ancillary chunks are held in memory and text is inflated: keep both bounded.
  spng_set_chunk_limits(c, kMetadataInflateCap, 4 * kMetadataInflateCap);
  spng_set_option(c, SPNG_CHUNK_COUNT_LIMIT, 4096);
  // A damaged ancillary chunk is dropped, as other readers do; critical ones still fail.
  spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (int e = spng_set_png_buffer(c, bytes.data(), bytes.size())) return quarvel::fail(spng_text(e));
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(c, &ihdr)) return quarvel::fail(spng_text(e));
  // A header that claims a huge image fails before any other chunk is read; the
  // layout without transparency is the smallest this colour type decodes to.
  QV_CHECK(check_limits(ihdr.width, ihdr.height, bytes_per_pixel(choose(ihdr, false).layout), limits));
  spng_trns trns{};
  int te = spng_get_trns(c, &trns);
  if (te != 0 && te != SPNG_ECHUNKAVAIL) return quarvel::fail(spng_text(te));
  Target t = choose(ihdr, te == 0);
  QV_CHECK(check_limits(ihdr.width, ihdr.height, bytes_per_pixel(t.layout), limits));
  size_t need = 0;
  if (int e = spng_decoded_image_size(c, t.fmt, &need)) return quarvel::fail(spng_text(e));
  QV_TRY(img, allocate(ihdr.width, ihdr.height, t.layout));
  if (need != img.size_bytes()) return quarvel::fail("PNG: unexpected decoded size");
  if (int e = spng_decode_image(c, img.data(), img.size_bytes(), t.fmt, t.flags)) return quarvel::fail(spng_text(e));
  return img;
}

Result<Bytes> inflate_capped(Span zlib, size_t cap) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                 libdeflate_free_decompressor);
  if (!d) return quarvel::fail(kMemoryLimitText);
  size_t size = std::max<size_t>(zlib.size() * 4, 65536);
  for (;;) {
    size = std::min(size, cap);
    Bytes out(size);
    size_t actual = 0;
    auto r = libdeflate_zlib_decompress(d.get(), zlib.data(), zlib.size(), out.data(), out.size(), &actual);
    if (r == LIBDEFLATE_SUCCESS) {
      out.resize(actual);
      return out;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return quarvel::fail("PNG: invalid compressed metadata");
    if (size == cap) return quarvel::fail("PNG: compressed metadata exceeds the size limit");
    size *= 4;
  }
}

Result<SourceMetadata> png_metadata(Span b, unsigned want) {
  using namespace std::string_view_literals;
  if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return quarvel::fail("PNG: invalid signature");
  SourceMetadata m;
  size_t pos = 8;
  while (pos + 12 <= b.size()) {
    uint32_t len = be32(&b[pos]);
    std::string_view type(reinterpret_cast<const char*>(&b[pos + 4]), 4);
    if (len > b.size() - pos - 12) break;  // truncated: keep what was found
    Span data = b.subspan(pos + 8, len);
    pos += 12 + size_t(len);
    if (type == "IEND"sv) break;
    auto keyword_end = [&]() -> size_t {
      for (size_t i = 0; i < data.size() && i < 80; ++i)
        if (data[i] == 0) return i;
      return SIZE_MAX;
    };
    if (type == "iCCP"sv && (want & kIcc) && !m.icc) {
      size_t k = keyword_end();
      if (k == SIZE_MAX || k + 2 > data.size() || data[k + 1] != 0) continue;
      QV_TRY(icc, inflate_capped(data.subspan(k + 2), kMetadataInflateCap));
      m.icc = std::move(icc);
    } else if (type == "eXIf"sv && (want & kExif) && !m.exif) {
      m.exif = Bytes(data.begin(), data.end());
    } else if ((type == "iTXt"sv || type == "tEXt"sv || type == "zTXt"sv) && (want & (kXmp | kIptc))) {
      size_t k = keyword_end();
      if (k == SIZE_MAX) continue;
      std::string_view key(reinterpret_cast<const char*>(data.data()), k);
      bool xmp = key == "XML:com.adobe.xmp"sv && type == "iTXt"sv;
      bool iptc = key == "Raw profile type iptc"sv;
      if (xmp && (want & kXmp) && !m.xmp) {
        // keyword \0 flag method language \0 translated keyword \0 text
        size_t p = k + 1;
        if (p + 2 > data.size()) continue;
        bool compressed = data[p] != 0;
        p += 2;
        for (int field = 0; field < 2; ++field) {
          while (p < data.size() && data[p] != 0) ++p;
          ++p;
        }
        if (p > data.size()) continue;
        if (compressed) {
          QV_TRY(text, inflate_capped(data.subspan(p), kMetadataInflateCap));
          m.xmp = std::move(text);
        } else {
          m.xmp = Bytes(data.begin() + p, data.end());
        }
      } else if (iptc && (want & kIptc) && !m.iptc) {
        m.iptc = Bytes(data.begin() + k + 1, data.end());
      }
    }
  }
  return m;
}

}  // namespace quarvel_core::codec
