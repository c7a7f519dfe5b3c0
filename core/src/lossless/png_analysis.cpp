// The analysis of the decoded pixels: what reductions keep every value.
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

// True only when each sample's high and low bytes match, so one byte keeps it: 0x3434 passes,
// 0x3435 fails.
bool reducible_to_8(Canon& c) {
  const uint16_t* s = c.p16();
  size_t n = c.pixels() * 4;
  for (size_t i = 0; i < n; ++i)
    if ((s[i] >> 8) != (s[i] & 0xFF)) return false;
  return true;
}

// Keeps each sample's low byte in a fresh 8-bit buffer, which is exact only after reducible_to_8
// has returned true for the same image.
Canon narrow(Canon& c) {
  Canon o;
  o.w = c.w;
  o.h = c.h;
  o.px = LargeBuffer(c.pixels() * 4);
  const uint16_t* s = c.p16();
  uint8_t* d = o.p8();
  size_t n = c.pixels() * 4;
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t(s[i]);
  return o;
}

// A colour key counts only if every non-opaque pixel is fully transparent and all of them share
// one colour; palette counting runs only on 8-bit samples, and only when asked.
template <class T>
Stats analyse(const T* px, size_t n, bool count_colours) {
  const T maxv = sizeof(T) == 1 ? T(255) : T(65535);
  Stats s;
  bool all_binary_alpha = true;
  bool key_set = false, key_consistent = true;
  unsigned grey_mask = 0;  // bit k: some value is not a multiple of the depth-k step
  for (size_t i = 0; i < n; ++i) {
    const T* p = px + 4 * i;
    bool g = p[0] == p[1] && p[1] == p[2];
    s.grey &= g;
    if (p[3] != maxv) {
      s.opaque = false;
      if (p[3] != 0)
        all_binary_alpha = false;
      else if (!key_set) {
        s.key = {p[0], p[1], p[2]};
        key_set = true;
      } else if (s.key[0] != p[0] || s.key[1] != p[1] || s.key[2] != p[2])
        key_consistent = false;
    }
    if constexpr (sizeof(T) == 1) {
      unsigned v = p[0];
      // 17, 85 and 255 are the level steps at depths 4, 2 and 1: a grey of 34 sets bits 1 and 0
      // but not bit 2.
      grey_mask |= (v % 17 != 0) << 2 | (v % 85 != 0) << 1 | (v % 255 != 0);
    }
  }
  if (!s.opaque && all_binary_alpha && key_set && key_consistent) {
    // No opaque pixel may share the key's colour.
    s.key_ok = true;
    // Opaque pixels met before the key was found were never compared with it, hence a second pass.
    for (size_t i = 0; i < n && s.key_ok; ++i) {
      const T* p = px + 4 * i;
      if (p[3] == maxv && p[0] == s.key[0] && p[1] == s.key[1] && p[2] == s.key[2]) s.key_ok = false;
    }
  }
  if constexpr (sizeof(T) == 1) {
    // The smallest depth whose bit stays clear: with only 0, 85 and 170 the mask is 1, so 2 bits.
    s.grey_bits = !(grey_mask & 1) ? 1 : !(grey_mask & 2) ? 2 : !(grey_mask & 4) ? 4 : 8;
    if (count_colours) {
      ColourTable t;
      uint32_t last = 0;
      bool have_last = false;
      s.palette_ok = true;
      for (size_t i = 0; i < n; ++i) {
        uint32_t c;
        std::memcpy(&c, px + 4 * i, 4);
        if (have_last && c == last) continue;
        last = c;
        have_last = true;
        if (t.find_or_add(c) < 0) {
          s.palette_ok = false;
          break;
        }
      }
      if (s.palette_ok) s.colours = t.order();
    }
  }
  return s;
}

template Stats analyse<uint8_t>(const uint8_t* px, size_t n, bool count_colours);
template Stats analyse<uint16_t>(const uint16_t* px, size_t n, bool count_colours);

}  // namespace quarvel_core::lossless_png
