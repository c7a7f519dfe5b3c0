// The packed rows and chunks of the candidate encodings.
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

// PLTE and tRNS bytes, plus 12 each for length, type and CRC; a 16-entry palette alone adds 60.
size_t overhead(const Rep& r) {
  return (r.palette.empty() ? 0 : r.palette.size() + 12) + (r.trns.empty() ? 0 : r.trns.size() + 12);
}

// Each count is clamped to 1..depth; grey takes the largest colour count so that no channel claims
// less precision than it had: {5,6,5,8} as Grey at depth 4 gives {4}.
Bytes convert_sbit(const std::array<uint8_t, 4>& v, ColorType c, unsigned depth) {
  auto cap = [&](unsigned b) { return uint8_t(std::clamp(b, 1u, depth)); };
  uint8_t g = cap(std::max({v[0], v[1], v[2]}));
  switch (c) {
    case ColorType::Grey:
      return {g};
    case ColorType::GreyAlpha:
      return {g, cap(v[3])};
    case ColorType::Rgb:
    case ColorType::Palette:
      return {cap(v[0]), cap(v[1]), cap(v[2])};
    default:
      return {cap(v[0]), cap(v[1]), cap(v[2]), cap(v[3])};
  }
}

namespace {

// ORs v into a zeroed row, most significant bit first: at depth 2, x 3 lands in the lowest two
// bits of byte 0.
void pack(uint8_t* row, uint32_t x, unsigned depth, unsigned v) {
  size_t b = size_t(x) * depth;
  row[b / 8] |= uint8_t(v << (8 - depth - b % 8));
}

}  // namespace

LargeBuffer pack_direct(Canon& c, ColorType ct, unsigned depth) {
  size_t rb = png::packed_row_bytes(c.w, ct, depth);
  LargeBuffer out(rb * c.h);
  unsigned ch = png::color_channels(ct);
  // Rows list which RGBA channels each colour type keeps, indexed by its PNG code: 0 grey, 2 RGB,
  // 4 grey with alpha; Rgba takes all four in order.
  static constexpr unsigned kPick[5][4] = {{0}, {0}, {0, 1, 2}, {0}, {0, 3}};
  const unsigned* pick = ct == ColorType::Rgba ? nullptr : kPick[unsigned(ct)];
  // Sub-byte depths OR their bits in, so the buffer must start zeroed.
  if (depth < 8) std::memset(out.data(), 0, out.size());
  for (uint32_t y = 0; y < c.h; ++y) {
    uint8_t* row = out.data() + size_t(y) * rb;
    size_t base = size_t(y) * c.w * 4;
    if (depth == 16) {
      const uint16_t* s = c.p16() + base;
      for (uint32_t x = 0; x < c.w; ++x, s += 4)
        for (unsigned k = 0; k < ch; ++k) {
          uint16_t v = s[pick ? pick[k] : k];
          *row++ = uint8_t(v >> 8);
          *row++ = uint8_t(v);
        }
    } else if (depth == 8) {
      const uint8_t* s = c.p8() + base;
      if (ct == ColorType::Rgba)
        std::memcpy(row, s, size_t(c.w) * 4);
      else if (ct == ColorType::Rgb)
        for (uint32_t x = 0; x < c.w; ++x, s += 4, row += 3) {
          row[0] = s[0];
          row[1] = s[1];
          row[2] = s[2];
        }
      else
        for (uint32_t x = 0; x < c.w; ++x, s += 4)
          for (unsigned k = 0; k < ch; ++k) *row++ = s[pick[k]];
    } else {
      const uint8_t* s = c.p8() + base;
      // Below 8 bits only grey is packed; dividing by the step is exact only when each value is a
      // multiple of it, as grey_bits tracks: at depth 2, 170 / 85 = 2.
      unsigned step = 255 / ((1u << depth) - 1);
      for (uint32_t x = 0; x < c.w; ++x, s += 4) pack(row, x, depth, s[0] / step);
    }
  }
  return out;
}

LargeBuffer pack_indexed(Canon& c, const ColourTable& t, const std::vector<uint8_t>& remap, unsigned depth) {
  size_t rb = png::packed_row_bytes(c.w, ColorType::Palette, depth);
  LargeBuffer out(rb * c.h);
  // Cleared for the ORs of pack; the last colour's index is cached across rows as well as pixels.
  std::memset(out.data(), 0, out.size());
  const uint8_t* s = c.p8();
  uint32_t last = 0;
  unsigned last_idx = 0;
  bool have = false;
  for (uint32_t y = 0; y < c.h; ++y) {
    uint8_t* row = out.data() + size_t(y) * rb;
    for (uint32_t x = 0; x < c.w; ++x, s += 4) {
      uint32_t col;
      std::memcpy(&col, s, 4);
      if (!have || col != last) {
        last = col;
        // Every pixel's colour must be in t; remap turns its table index into its place in the
        // chosen palette order.
        last_idx = remap[unsigned(t.find(col))];
        have = true;
      }
      if (depth == 8)
        row[x] = uint8_t(last_idx);
      else
        pack(row, x, depth, last_idx);
    }
  }
  return out;
}

}  // namespace quarvel_core::lossless_png
