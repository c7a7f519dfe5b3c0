// The optimiser's own inflate into the exact size, unfiltering, and the
// expansion of the rows to RGBA.
#include "lossless/png_parts.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quarvel_core::lossless_png {

namespace {

// One Adam7 pass: its first column and row, the step between its pixels, and its size in pixels.
struct Pass {
  uint32_t x0, y0, dx, dy, w, h;
};

// A plain image is one pass over every pixel. Widths are ceiling divisions, so at width 5 the pass
// starting at column 4 with step 8 has (5 - 4 + 7) / 8 = 1 column; empty passes are left out, as
// they hold no rows.
std::vector<Pass> passes(const png::PngHeader& h) {
  if (!h.interlace) return {{0, 0, 1, 1, h.width, h.height}};
  static constexpr uint32_t X0[7] = {0, 4, 0, 2, 0, 1, 0}, Y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr uint32_t DX[7] = {8, 8, 4, 4, 2, 2, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
  std::vector<Pass> v;
  for (int i = 0; i < 7; ++i) {
    uint32_t w = h.width > X0[i] ? (h.width - X0[i] + DX[i] - 1) / DX[i] : 0;
    uint32_t hh = h.height > Y0[i] ? (h.height - Y0[i] + DY[i] - 1) / DY[i] : 0;
    if (w && hh) v.push_back({X0[i], Y0[i], DX[i], DY[i], w, hh});
  }
  return v;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Inflates into exactly the expected size: more data fails as too long and less fails the length
// check. With several IDAT chunks, joined owns their concatenation while it is read.
Result<LargeBuffer> inflate(const Parsed& p, size_t expected) {
  LargeBuffer joined;
  std::span<const uint8_t> in = image_stream(p, joined);
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) return quarvel::fail("Memory limit exceeded");
  LargeBuffer out(expected);
  size_t actual = 0;
  switch (libdeflate_zlib_decompress(d.get(), in.data(), in.size(), out.data(), expected, &actual)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return quarvel::fail(kTooLong);
    default:
      return quarvel::fail(kInvalid);
  }
  if (actual != expected)
    return quarvel::fail("Data length " + std::to_string(actual) + " does not match the expected length " +
                         std::to_string(expected));
  return out;
}

// Picks whichever of left a, above b and upper-left c is closest to a + b - c, ties going to a,
// then b: with a 10, b 20 and c 15, pc is 0, so the result is 15.
inline uint8_t paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the filters of `rows` rows of 1 + rb bytes, in place.
Status unfilter(uint8_t* data, size_t rb, uint32_t rows, unsigned d, const uint8_t* zero) {
  // d is the byte distance to the same sample of the previous pixel; prev starts at the zero row,
  // so the first row sees zeros above. Bytes before d count their missing left neighbour as 0, and
  // in-place work leaves r[i - d] already final. Filter types above 4 fail.
  const uint8_t* prev = zero;
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = data + size_t(y) * (rb + 1);
    uint8_t* r = row + 1;
    switch (row[0]) {
      case 0:
        break;
      case 1:
        for (size_t i = d; i < rb; ++i) r[i] = uint8_t(r[i] + r[i - d]);
        break;
      case 2:
        for (size_t i = 0; i < rb; ++i) r[i] = uint8_t(r[i] + prev[i]);
        break;
      case 3:
        // With no left byte the average is half the byte above.
        for (size_t i = 0; i < std::min<size_t>(d, rb); ++i) r[i] = uint8_t(r[i] + (prev[i] >> 1));
        for (size_t i = d; i < rb; ++i) r[i] = uint8_t(r[i] + ((unsigned(r[i - d]) + prev[i]) >> 1));
        break;
      case 4:
        // Paeth of 0, above and 0 is always the byte above, so these bytes add prev alone.
        for (size_t i = 0; i < std::min<size_t>(d, rb); ++i) r[i] = uint8_t(r[i] + prev[i]);
        for (size_t i = d; i < rb; ++i) r[i] = uint8_t(r[i] + paeth(r[i - d], prev[i], prev[i - d]));
        break;
      default:
        return quarvel::fail(kInvalid);
    }
    prev = r;
  }
  return {};
}

// The colour tRNS makes transparent in a grey (first sample only) or RGB image.
std::optional<std::array<uint16_t, 3>> transparent_key(const Parsed& p) {
  // tRNS samples are big-endian 16-bit; grey keeps only the first and sets the others to 0.
  if (!p.trns) return std::nullopt;
  const std::span<const uint8_t> t = *p.trns;
  if (p.hdr.color == ColorType::Grey) return std::array<uint16_t, 3>{be16(&t[0]), 0, 0};
  return std::array<uint16_t, 3>{be16(&t[0]), be16(&t[2]), be16(&t[4])};
}

}  // namespace

// The packed rows of the whole image, without filter bytes, de-interlaced.
Result<LargeBuffer> decode_rows(const Parsed& p) {
  const png::PngHeader& h = p.hdr;
  const unsigned bits = png::color_channels(h.color) * h.bit_depth;
  const unsigned d = png::filter_distance(h.color, h.bit_depth);
  const size_t rb = png::packed_row_bytes(h.width, h.color, h.bit_depth);
  auto ps = passes(h);
  size_t expected = 0;
  // Each pass row carries one filter byte: a plain 10×2 RGB 8-bit image expects 2 × (1 + 30) = 62
  // bytes.
  for (const Pass& s : ps) expected += size_t(s.h) * (1 + png::packed_row_bytes(s.w, h.color, h.bit_depth));
  QV_TRY(data, inflate(p, expected));
  // One zero row of the full width serves every pass, since no pass row is longer.
  std::vector<uint8_t> zero(rb, 0);
  if (!h.interlace) {
    QV_CHECK(unfilter(data.data(), rb, h.height, d, zero.data()));
    // Row y moves back by y + 1 bytes, never past a row still unread, so working in order loses
    // nothing; memmove is needed because a row may overlap its old place.
    for (uint32_t y = 0; y < h.height; ++y)
      std::memmove(data.data() + size_t(y) * rb, data.data() + size_t(y) * (rb + 1) + 1, rb);
    // Drops the trailing bytes that the removed filter bytes freed.
    data.truncate(rb * h.height);
    return data;
  }
  LargeBuffer out(rb * h.height);
  // Zeroed because sub-byte pixels are ORed in.
  std::memset(out.data(), 0, out.size());
  size_t off = 0;
  for (const Pass& s : ps) {
    size_t prb = png::packed_row_bytes(s.w, h.color, h.bit_depth);
    uint8_t* pd = data.data() + off;
    QV_CHECK(unfilter(pd, prb, s.h, d, zero.data()));
    for (uint32_t r = 0; r < s.h; ++r) {
      const uint8_t* src = pd + size_t(r) * (prb + 1) + 1;
      uint8_t* dst = out.data() + size_t(s.y0 + r * s.dy) * rb;
      // Whole-byte pixels copy bits / 8 bytes each, 6 for 16-bit RGB.
      if (bits >= 8) {
        unsigned bpp = bits / 8;
        for (uint32_t c = 0; c < s.w; ++c) std::memcpy(dst + size_t(s.x0 + c * s.dx) * bpp, src + size_t(c) * bpp, bpp);
      } else {
        unsigned mask = (1u << bits) - 1;
        // Sub-byte pixels are read from the pass row and ORed in at their full-row column: at 1
        // bit, column 1 of the first pass is column 8, the top bit of byte 1.
        for (uint32_t c = 0; c < s.w; ++c) {
          size_t sb = size_t(c) * bits, db = size_t(s.x0 + c * s.dx) * bits;
          unsigned v = (src[sb / 8] >> (8 - bits - sb % 8)) & mask;
          dst[db / 8] |= uint8_t(v << (8 - bits - db % 8));
        }
      }
    }
    // Passes follow each other in the stream in Adam7 order, each row with its filter byte.
    off += size_t(s.h) * (prb + 1);
  }
  return out;
}

// Converts packed rows into four samples per pixel, 16-bit only for 16-bit sources, applying PLTE
// and tRNS; returns none when a palette index lies beyond the palette.
std::optional<Canon> expand(const Parsed& p, const LargeBuffer& raw) {
  const png::PngHeader& h = p.hdr;
  Canon c;
  c.w = h.width;
  c.h = h.height;
  c.wide = h.bit_depth == 16;
  c.px = LargeBuffer(c.pixels() * 4 * (c.wide ? 2 : 1));
  const size_t rb = png::packed_row_bytes(h.width, h.color, h.bit_depth);
  const unsigned depth = h.bit_depth;
  if (c.wide) {
    uint16_t* o = c.p16();
    unsigned ch = png::color_channels(h.color);
    const std::optional<std::array<uint16_t, 3>> key = transparent_key(p);
    for (uint32_t y = 0; y < h.height; ++y) {
      const uint8_t* r = raw.data() + size_t(y) * rb;
      for (uint32_t x = 0; x < h.width; ++x, r += 2 * ch, o += 4) {
        uint16_t s[4];
        for (unsigned k = 0; k < ch; ++k) s[k] = be16(r + 2 * k);
        switch (h.color) {
          case ColorType::Grey:
            o[0] = o[1] = o[2] = s[0];
            // A sample equal to the tRNS key becomes fully transparent, and any other becomes
            // fully opaque.
            o[3] = key && (*key)[0] == s[0] ? 0 : 65535;
            break;
          case ColorType::GreyAlpha:
            o[0] = o[1] = o[2] = s[0];
            o[3] = s[1];
            break;
          case ColorType::Rgb:
            o[0] = s[0];
            o[1] = s[1];
            o[2] = s[2];
            o[3] = key && (*key)[0] == s[0] && (*key)[1] == s[1] && (*key)[2] == s[2] ? 0 : 65535;
            break;
          default:
            std::memcpy(o, s, 8);
            break;
        }
      }
    }
    return c;
  }
  uint8_t* o = c.p8();
  if (h.color == ColorType::Palette || (h.color == ColorType::Grey && depth < 8)) {
    // Indexed or low-depth grey: a lookup table from the stored value.
    std::array<std::array<uint8_t, 4>, 256> lut{};
    unsigned n = 1u << depth;
    if (h.color == ColorType::Palette) {
      unsigned entries = unsigned(p.plte.size() / 3);
      for (unsigned i = 0; i < entries; ++i) {
        lut[i] = {p.plte[3 * i], p.plte[3 * i + 1], p.plte[3 * i + 2], 255};
        // Entries beyond a shorter tRNS stay opaque at 255.
        if (p.trns && i < p.trns->size()) lut[i][3] = (*p.trns)[i];
      }
      n = entries;
    } else {
      // The scale spreads levels over 0..255: at depth 2 it is 85, giving 0, 85, 170 and 255. keyv
      // is compared with the stored level, and its -1 without tRNS never matches.
      unsigned scale = 255 / ((1u << depth) - 1);
      int keyv = p.trns ? be16(&(*p.trns)[0]) : -1;
      for (unsigned i = 0; i < n; ++i)
        lut[i] = {uint8_t(i * scale), uint8_t(i * scale), uint8_t(i * scale), uint8_t(int(i) == keyv ? 0 : 255)};
    }
    unsigned mask = (1u << depth) - 1;
    for (uint32_t y = 0; y < h.height; ++y) {
      const uint8_t* r = raw.data() + size_t(y) * rb;
      for (uint32_t x = 0; x < h.width; ++x, o += 4) {
        size_t b = size_t(x) * depth;
        unsigned v = (r[b / 8] >> (8 - depth - b % 8)) & mask;
        // Only a palette can fail here, since grey has 1 << depth entries, one for every value the
        // mask allows.
        if (v >= n) return std::nullopt;
        std::memcpy(o, lut[v].data(), 4);
      }
    }
    return c;
  }
  const std::optional<std::array<uint16_t, 3>> key = transparent_key(p);
  for (uint32_t y = 0; y < h.height; ++y) {
    const uint8_t* r = raw.data() + size_t(y) * rb;
    switch (h.color) {
      case ColorType::Grey:
        for (uint32_t x = 0; x < h.width; ++x, o += 4) {
          o[0] = o[1] = o[2] = r[x];
          o[3] = key && (*key)[0] == r[x] ? 0 : 255;
        }
        break;
      case ColorType::GreyAlpha:
        for (uint32_t x = 0; x < h.width; ++x, o += 4) {
          o[0] = o[1] = o[2] = r[2 * x];
          o[3] = r[2 * x + 1];
        }
        break;
      case ColorType::Rgb:
        for (uint32_t x = 0; x < h.width; ++x, o += 4) {
          const uint8_t* s = r + 3 * size_t(x);
          o[0] = s[0];
          o[1] = s[1];
          o[2] = s[2];
          o[3] = key && (*key)[0] == s[0] && (*key)[1] == s[1] && (*key)[2] == s[2] ? 0 : 255;
        }
        break;
      default:
        std::memcpy(o, r, size_t(h.width) * 4);
        o += size_t(h.width) * 4;
        break;
    }
  }
  return c;
}

}  // namespace quarvel_core::lossless_png
