#pragma once
// Pixel operations. Each takes an image by value or reference and returns a new one.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quarvel/core/image.hpp"

namespace quarvel_core {

// Layout conversions: 16->8 bit is (v+128)/257, float->8 bit clamps to 0..1 and
// rounds v*255, grey is replicated, alpha added as the maximum, and RGBA->RGB
// drops alpha without compositing.
Image to_rgb8(const Image& image);
Image to_rgba8(const Image& image);
Image to_layout(const Image& image, PixelLayout layout);

// Quarter turns clockwise (1..3) and mirrors.
Image rotate_quarter(const Image& image, unsigned turns);
Image flip_horizontal(const Image& image);
Image flip_vertical(const Image& image);
// One of the eight EXIF orientations (1 = upright, returned unchanged).
Image apply_orientation(Image image, uint8_t orientation);

// ---- Saturating float to integer conversions --------------------------------
// A plain cast of an out-of-range float is undefined; these give NaN and
// negatives 0 and values past the top the maximum, truncating toward zero.
inline uint32_t sat_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}
inline uint32_t sat_u32(float v) { return sat_u32(static_cast<double>(v)); }
inline int64_t sat_i64(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0f) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
inline uint8_t sat_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}
// Single-precision rounding, halves away from zero, then saturation.
inline uint32_t round_u32(float v) { return sat_u32(std::roundf(v)); }
inline int64_t round_i64(float v) { return sat_i64(std::roundf(v)); }

// ---- Resampling ---------------------------------------------------------------
// The 8-bit kernels use AVX2 where the CPU has it and SSE2 otherwise; tests and
// benchmarks can hold them to the baseline to exercise that path too.
void use_baseline_kernels(bool baseline);

enum class Filter : uint8_t { Nearest, Triangle, CatmullRom, Lanczos3 };

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};
// The largest size inside the box with the image's aspect ratio ("contain"), and
// the smallest one covering it ("cover"): the scale factor is the smaller (or
// larger) of the two box ratios, each side rounded to the nearest pixel, at least 1.
Size fit_size(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height);
Size fill_size(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height);

// Separable resampling to exactly width x height in the image's own layout. A
// resize to the image's own size returns it unchanged.
Image resize_exact(const Image& image, uint32_t width, uint32_t height, Filter filter);
// To fit_size, the image returned unchanged when it already has that size.
Image resize_fit(const Image& image, uint32_t box_width, uint32_t box_height, Filter filter);
// To fill_size, then the centred box-sized window (offsets half the excess, rounded down).
Image resize_fill(const Image& image, uint32_t box_width, uint32_t box_height, Filter filter);
// A quick preview at fit_size (enlarging allowed): area average when shrinking,
// triangle when enlarging.
Image thumbnail(const Image& image, uint32_t box_width, uint32_t box_height);

// ---- Geometry -------------------------------------------------------------------
// The pixels inside the window, the window clipped to the image.
Image crop(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// ---- Colour ---------------------------------------------------------------------
// Adds amount to every colour channel, clamped to the channel's range (8- and
// 16-bit in their own units; float layouts on 0..1, amount counted in 1/255).
// Alpha is unchanged, as is the layout.
Image brighten(Image image, int32_t amount);
// p = ((100 + contrast) / 100)^2; each colour channel v becomes
// ((v/M - 0.5) * p + 0.5) * M clamped to 0..M (truncated for integer layouts,
// M = 1 for float). Alpha is unchanged, as is the layout.
Image adjust_contrast(Image image, float contrast);
// The saturation / exposure / gamma pass in single precision on 8-bit RGBA:
// L = (0.2126 R + 0.7152 G) + 0.0722 B, v = max(0, ((C - L) s + L) / 255) * 2^exposure,
// channel = trunc(clamp(v^(1/gamma) * 255, 0, 255)), s = 1 + saturation / 100.
// Always returns 8-bit RGBA; alpha is unchanged.
Image colour_pass(Image image, float saturation, float exposure, float gamma);
// Unsharp mask: with b the Gaussian blur (standard deviation sigma > 0) of a colour
// channel value c, c becomes clamp(c + (c - b)) where |c - b| > threshold (in 8-bit
// units for 8-bit layouts, the channel's own units for 16-bit, 1/255 for float).
// Alpha is unchanged, as is the layout.
Image unsharpen(Image image, float sigma, int32_t threshold);

// ---- Compositing ----------------------------------------------------------------
// Source-over of top onto base (both 8-bit RGBA) with top's corner at (x, y),
// over the part where they overlap. Alpha 0 keeps the base pixel, 255 replaces it;
// otherwise, on 0..1 values, a = a_t + a_b - a_t a_b and
// c = (c_t a_t + c_b a_b (1 - a_t)) / a, times 255, truncated.
void overlay(Image& base, const Image& top, int64_t x, int64_t y);

// An 8-bit RGBA image whose pixel (x, y) is fn(x, y) (an array of four bytes),
// filled row by row.
template <class Fn>
Image rgba8_from_fn(uint32_t width, uint32_t height, Fn&& fn) {
  Image out(width, height, PixelLayout::Rgba8);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = out.row(y);
    for (uint32_t x = 0; x < width; ++x) {
      const std::array<uint8_t, 4> px = fn(x, y);
      row[4 * size_t(x) + 0] = px[0];
      row[4 * size_t(x) + 1] = px[1];
      row[4 * size_t(x) + 2] = px[2];
      row[4 * size_t(x) + 3] = px[3];
    }
  }
  return out;
}

}  // namespace quarvel_core
