// Layout conversions. One specialised loop per pair of layouts, chosen once per
// image, so the per-pixel work has no layout branches.
#include <array>
#include <cstring>
#include <utility>

#include "ops/convert.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {
namespace ops {

namespace {

template <class T>
constexpr T max_value();
template <>
constexpr uint8_t max_value<uint8_t>() {
  return 255;
}
template <>
constexpr uint16_t max_value<uint16_t>() {
  return 65535;
}
template <>
constexpr float max_value<float>() {
  return 1.0f;
}

inline float unit_clamp(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN -> 0

template <class S, class D>
inline D sample(S v) {
  // u8 to u16 multiplies by 257, so 255 maps to 65535; u16 to u8 rounds, e.g. 65535 gives (65535 +
  // 128) / 257 = 255. Floats are clamped to 0..1, then rounded by adding 0.5 before truncation.
  if constexpr (std::is_same_v<S, D>)
    return v;
  else if constexpr (std::is_same_v<S, uint8_t> && std::is_same_v<D, uint16_t>)
    return D(v * 257u);
  else if constexpr (std::is_same_v<S, uint16_t> && std::is_same_v<D, uint8_t>)
    return D((v + 128u) / 257u);
  else if constexpr (std::is_same_v<S, uint8_t>)
    return float(v) / 255.0f;
  else if constexpr (std::is_same_v<S, uint16_t>)
    return float(v) / 65535.0f;
  else if constexpr (std::is_same_v<D, uint8_t>)
    return D(unit_clamp(v) * 255.0f + 0.5f);
  else
    return D(unit_clamp(v) * 65535.0f + 0.5f);
}

// Rec. 709 luma, in the source's own units.
template <class S>
inline S luma(S r, S g, S b) {
  // The integer weights sum to 10000 and adding 5000 rounds to nearest, so white stays white: 255
  // gives (2550000 + 5000) / 10000 = 255. The largest u16 sum, 655355000, fits in 32 bits.
  if constexpr (std::is_same_v<S, float>)
    return (0.2126f * r + 0.7152f * g) + 0.0722f * b;
  else
    return S((2126u * r + 7152u * g + 722u * b + 5000u) / 10000u);
}

template <class S, unsigned SC, class D, unsigned DC>
void convert_row(const uint8_t* src, uint8_t* dst, size_t n) {
  const S* s = reinterpret_cast<const S*>(src);
  D* d = reinterpret_cast<D*>(dst);
  // Alpha, when present, is the last channel; layouts with 2 or 4 channels carry it.
  constexpr bool src_alpha = SC == 2 || SC == 4;
  constexpr bool dst_alpha = DC == 2 || DC == 4;
  for (size_t i = 0; i < n; ++i, s += SC, d += DC) {
    // A grey destination takes a grey source's first sample, or a colour source's luma. The luma
    // is computed in source units before scaling.
    if constexpr (DC <= 2) {
      if constexpr (SC <= 2)
        d[0] = sample<S, D>(s[0]);
      else
        d[0] = sample<S, D>(luma<S>(s[0], s[1], s[2]));
    } else if constexpr (SC <= 2) {
      D v = sample<S, D>(s[0]);
      d[0] = v;
      d[1] = v;
      d[2] = v;
    } else {
      d[0] = sample<S, D>(s[0]);
      d[1] = sample<S, D>(s[1]);
      d[2] = sample<S, D>(s[2]);
    }
    // Without source alpha, the result is opaque: the destination type's maximum.
    if constexpr (dst_alpha) {
      if constexpr (src_alpha)
        d[DC - 1] = sample<S, D>(s[SC - 1]);
      else
        d[DC - 1] = max_value<D>();
    }
  }
}

// Layout index i (the enum order): samples u8 for 0..3, u16 for 4..7, float for 8..9.
template <size_t I>
using SampleOf = std::conditional_t<(I < 4), uint8_t, std::conditional_t<(I < 8), uint16_t, float>>;
// Indices 0..7 cycle through 1, 2, 3 and 4 channels for each integer sample type. The two float
// layouts, 8 and 9, have 3 and 4 channels.
template <size_t I>
constexpr unsigned kChannels = I < 8 ? unsigned(I % 4 + 1) : unsigned(I - 5);

template <size_t I>
constexpr RowConverter entry() {
  constexpr size_t from = I / 10, to = I % 10;
  return &convert_row<SampleOf<from>, kChannels<from>, SampleOf<to>, kChannels<to>>;
}
template <size_t... I>
constexpr std::array<RowConverter, 100> make_table(std::index_sequence<I...>) {
  return {entry<I>()...};
}
constexpr auto kTable = make_table(std::make_index_sequence<100>{});

}  // namespace

RowConverter row_converter(PixelLayout from, PixelLayout to) { return kTable[size_t(from) * 10 + size_t(to)]; }

}  // namespace ops

Image to_layout(const Image& image, PixelLayout layout) {
  // When the layout already matches, the image is returned by value and no converter runs.
  if (image.layout() == layout) return image;
  Image out(image.width(), image.height(), layout);
  // The converter runs once over width * height pixels, treating each image's pixels as one
  // contiguous run.
  if (!image.empty())
    ops::row_converter(image.layout(), layout)(image.data(), out.data(), size_t(image.width()) * image.height());
  return out;
}

Image to_rgb8(const Image& image) { return to_layout(image, PixelLayout::Rgb8); }
Image to_rgba8(const Image& image) { return to_layout(image, PixelLayout::Rgba8); }

}  // namespace quarvel_core
