// Quarter turns, mirrors and the eight EXIF orientations. Each is one pass that
// copies whole pixels as fixed-size blocks; the turns go tile by tile so both
// the rows read and the rows written stay in cache.
#include <algorithm>
#include <cstring>

#include "ops/pixel_blocks.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {

namespace {

using detail::by_pixel_bytes;
using detail::Px;

// Output of size ow x oh where out(x, y) = in[base + x*dx + y*dy] (in pixels).
template <unsigned N>
void remap(const uint8_t* src, uint8_t* dst, uint32_t ow, uint32_t oh, ptrdiff_t base, ptrdiff_t dx, ptrdiff_t dy) {
  const Px<N>* s = reinterpret_cast<const Px<N>*>(src);
  Px<N>* d = reinterpret_cast<Px<N>*>(dst);
  constexpr uint32_t kTile = 64;
  for (uint32_t ty = 0; ty < oh; ty += kTile) {
    uint32_t ey = std::min(oh, ty + kTile);
    for (uint32_t tx = 0; tx < ow; tx += kTile) {
      uint32_t ex = std::min(ow, tx + kTile);
      for (uint32_t y = ty; y < ey; ++y) {
        Px<N>* row = d + size_t(y) * ow;
        const Px<N>* from = s + base + ptrdiff_t(y) * dy;
        for (uint32_t x = tx; x < ex; ++x) row[x] = from[ptrdiff_t(x) * dx];
      }
    }
  }
}

template <unsigned N>
void mirror_rows(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, bool upside_down) {
  const Px<N>* s = reinterpret_cast<const Px<N>*>(src);
  Px<N>* d = reinterpret_cast<Px<N>*>(dst);
  for (uint32_t y = 0; y < h; ++y) {
    const Px<N>* in = s + size_t(upside_down ? h - 1 - y : y) * w;
    Px<N>* out = d + size_t(y) * w;
    std::reverse_copy(in, in + w, out);
  }
}

// Every row reversed, in its place or upside down.
void mirror(const Image& in, Image& out, bool upside_down) {
  by_pixel_bytes(in.bytes_per_pixel(), [&](auto n) {
    mirror_rows<decltype(n)::value>(in.data(), out.data(), in.width(), in.height(), upside_down);
  });
}

// The four orientations that swap width and height.
enum class Swap { Rot90, Rot270, Transpose, Transverse };
Image swapped(const Image& in, Swap kind) {
  uint32_t w = in.width(), h = in.height();
  Image out(h, w, in.layout());
  if (in.empty()) return out;
  ptrdiff_t W = w;
  ptrdiff_t base = 0, dx = 0, dy = 0;
  switch (kind) {
    case Swap::Rot90:
      base = ptrdiff_t(h - 1) * W, dx = -W, dy = 1;
      break;  // out(x,y) = in(y, h-1-x)
    case Swap::Rot270:
      base = W - 1, dx = W, dy = -1;
      break;  // out(x,y) = in(w-1-y, x)
    case Swap::Transpose:
      base = 0, dx = W, dy = 1;
      break;  // out(x,y) = in(y, x)
    case Swap::Transverse:
      base = ptrdiff_t(h - 1) * W + W - 1, dx = -W, dy = -1;
      break;
  }
  by_pixel_bytes(in.bytes_per_pixel(),
                 [&](auto n) { remap<decltype(n)::value>(in.data(), out.data(), h, w, base, dx, dy); });
  return out;
}

Image rotate_half(const Image& in) {
  Image out(in.width(), in.height(), in.layout());
  if (!in.empty()) mirror(in, out, true);
  return out;
}

}  // namespace

Image flip_horizontal(const Image& in) {
  Image out(in.width(), in.height(), in.layout());
  if (!in.empty()) mirror(in, out, false);
  return out;
}

Image flip_vertical(const Image& in) {
  Image out(in.width(), in.height(), in.layout());
  size_t row = in.row_bytes();
  for (uint32_t y = 0; y < in.height(); ++y) std::memcpy(out.row(y), in.row(in.height() - 1 - y), row);
  return out;
}

Image rotate_quarter(const Image& in, unsigned turns) {
  switch (turns % 4) {
    case 1:
      return swapped(in, Swap::Rot90);
    case 2:
      return rotate_half(in);
    case 3:
      return swapped(in, Swap::Rot270);
    default:
      return in;
  }
}

Image apply_orientation(Image image, uint8_t orientation) {
  switch (orientation) {
    case 2:
      return flip_horizontal(image);
    case 3:
      return rotate_half(image);
    case 4:
      return flip_vertical(image);
    case 5:
      return swapped(image, Swap::Transpose);
    case 6:
      return swapped(image, Swap::Rot90);
    case 7:
      return swapped(image, Swap::Transverse);
    case 8:
      return swapped(image, Swap::Rot270);
    default:
      return image;
  }
}

}  // namespace quarvel_core
