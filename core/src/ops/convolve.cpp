// The passes of the separable convolution engine.
//
// 8-bit layouts run in fixed point (14-bit weights, int32 sums, clamped to a byte
// after each pass) with SSE2 kernels and an AVX2 vertical pass chosen at run time;
// 16-bit and float layouts run in single precision with a float intermediate.
// The vertical pass works on whole rows, the same weight for every sample, so it
// is where most of the work goes: when the height shrinks it runs first, on the
// source rows, and the horizontal pass then only sees the output rows; when the
// height grows the horizontal pass runs first into a small ring of rows.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <vector>

#include "ops/convolve_kernels.hpp"
#include "ops/resample.hpp"

namespace quarvel_core::detail {
namespace {

// Bytes readable past the end of every row the horizontal kernels read.
constexpr size_t kRowPad = kRowPadding;

// ---- kernel choice ----------------------------------------------------------------
#ifdef QV_X86
std::atomic<bool> g_baseline{false};

bool have_avx2() {
  // Static initialisers may run before the CPU model is set up: initialise it first.
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes && !g_baseline.load(std::memory_order_relaxed);
}
#endif

// ---- 8-bit passes -----------------------------------------------------------------
// rows: the taps' row pointers padded to an even count.
void vpass8(const uint8_t* const* rows, const int16_t* w, const int32_t* pairs, uint32_t n, uint8_t* out, size_t len) {
  size_t i = 0;
#ifdef QV_X86
  const uint32_t npairs = (n + 1) / 2;
  if (have_avx2()) i = vpass8_avx2(rows, pairs, npairs, out, len);
  i = vpass8_sse2(rows, pairs, npairs, out, i, len);
#else
  (void)pairs;
#endif
  vpass8_scalar(rows, w, n, out, i, len);
}

// src must allow reading kRowPad bytes past the end of its row (a padded copy
// for the last row of an image): the kernels load whole groups of pixels.
template <unsigned C>
void hpass8(const uint8_t* src, uint8_t* out, const Taps& t) {
#ifdef QV_X86
  if constexpr (C == 1) {
    if (have_avx2()) {
      hpass8_grey_avx2(src, out, t);
      return;
    }
  }
  if constexpr (C == 3 || C == 4) {
    if (have_avx2()) {
      hpass8_avx2<C>(src, out, t);
      return;
    }
    hpass8_sse2<C>(src, out, t);
    return;
  }
#endif
  for (uint32_t o = 0; o < t.out; ++o) hpass8_scalar_px<C>(src, out, t, o);
}

// Rows of a ring: the horizontal results of source rows kept while the vertical
// taps still need them.
template <class T>
struct Ring {
  uint32_t cap;
  size_t len;
  std::vector<T> data;
  std::vector<int64_t> tag;
  Ring(uint32_t cap_, size_t len_, size_t pad)
      : cap(cap_), len(len_ + pad), data(size_t(cap_) * (len_ + pad)), tag(cap_, -1) {}
  T* slot(uint32_t row) { return data.data() + size_t(row % cap) * len; }
};

template <unsigned C>
void run8(const Image& src, Image& dst, const Taps* xt, const Taps* yt) {
  const uint32_t iw = src.width(), ih = src.height(), oh = dst.height();
  const size_t in_row = size_t(iw) * C, out_row = size_t(dst.width()) * C;
  // The kernels read up to kRowPad bytes past a row's end. A row followed by that
  // much of the image is read in place; the rows nearer its end (more than the last
  // one when rows are narrower than the padding) come from a padded copy.
  const uint32_t tail_rows = uint32_t(std::min<size_t>(ih, (kRowPad + in_row - 1) / in_row));
  const uint32_t tail_first = ih - tail_rows;
  std::vector<uint8_t> tail;
  auto src_row = [&](uint32_t y) -> const uint8_t* {
    if (y >= tail_first) {
      if (tail.empty()) {
        tail.assign(size_t(tail_rows) * in_row + kRowPad, 0);
        for (uint32_t r = 0; r < tail_rows; ++r)
          std::memcpy(tail.data() + size_t(r) * in_row, src.row(tail_first + r), in_row);
      }
      return tail.data() + size_t(y - tail_first) * in_row;
    }
    return src.row(y);
  };
  if (!yt) {
    for (uint32_t y = 0; y < oh; ++y) hpass8<C>(src_row(y), dst.row(y), *xt);
    return;
  }
  std::vector<const uint8_t*> rows(yt->stride);
  if (!xt || oh <= ih) {
    std::vector<uint8_t> tmp(xt ? in_row + kRowPad : 0);
    for (uint32_t y = 0; y < oh; ++y) {
      const uint32_t n = yt->count[y], f = yt->first[y];
      for (uint32_t k = 0; k < n; ++k) rows[k] = src.row(f + k);
      if (n & 1) rows[n] = rows[n - 1];
      const int16_t* w = &yt->fixed[size_t(y) * yt->stride];
      const int32_t* wp = &yt->pairs[size_t(y) * yt->stride / 2];
      if (!xt) {
        vpass8(rows.data(), w, wp, n, dst.row(y), out_row);
      } else {
        vpass8(rows.data(), w, wp, n, tmp.data(), in_row);
        hpass8<C>(tmp.data(), dst.row(y), *xt);
      }
    }
    return;
  }
  Ring<uint8_t> ring(yt->stride, out_row, 32);
  for (uint32_t y = 0; y < oh; ++y) {
    const uint32_t n = yt->count[y], f = yt->first[y];
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t* s = ring.slot(f + k);
      int64_t& tag = ring.tag[(f + k) % ring.cap];
      if (tag != int64_t(f + k)) {
        hpass8<C>(src_row(f + k), s, *xt);
        tag = f + k;
      }
      rows[k] = s;
    }
    if (n & 1) rows[n] = rows[n - 1];
    vpass8(rows.data(), &yt->fixed[size_t(y) * yt->stride], &yt->pairs[size_t(y) * yt->stride / 2], n, dst.row(y),
           out_row);
  }
}

// ---- 16-bit and float layouts --------------------------------------------------
// Every kernel takes the same sums in the same order (see convolve_kernels.hpp),
// so the choice never changes a bit of the result.
template <class T>
void vpassf(const T* const* rows, const float* w, uint32_t n, float* out, size_t len) {
  size_t from = 0;
#ifdef QV_X86
  if (have_avx2()) from = vpassf_avx2<T>(rows, w, n, out, len);
#endif
  vpassf_scalar<T>(rows, w, n, out, from, len);
}

template <class T, unsigned C>
void hpassf(const T* src, float* out, const Taps& t) {
#ifdef QV_X86
  if constexpr (C == 3 || C == 4) {
    hpassf_sse2<T, C>(src, out, t);
    return;
  }
#endif
  hpassf_scalar<T, C>(src, out, t);
}

template <class T>
void store(const float* in, T* out, size_t len) {
  if constexpr (std::is_same_v<T, float>) {
    for (size_t i = 0; i < len; ++i) out[i] = std::clamp(in[i], 0.0f, 1.0f);
  } else {
    for (size_t i = 0; i < len; ++i) {
      const float v = std::clamp(in[i], 0.0f, 65535.0f);
      out[i] = static_cast<uint16_t>(v + 0.5f);
    }
  }
}

template <class T, unsigned C>
void runf(const Image& src, Image& dst, const Taps* xt, const Taps* yt) {
  const uint32_t ih = src.height(), ow = dst.width(), oh = dst.height();
  const size_t in_row = size_t(src.width()) * C, out_row = size_t(ow) * C;
  auto srow = [&](uint32_t y) { return reinterpret_cast<const T*>(src.row(y)); };
  auto drow = [&](uint32_t y) { return reinterpret_cast<T*>(dst.row(y)); };
  std::vector<float> tmp(std::max(in_row, out_row));
  if (!yt) {
    for (uint32_t y = 0; y < oh; ++y) {
      hpassf<T, C>(srow(y), tmp.data(), *xt);
      store<T>(tmp.data(), drow(y), out_row);
    }
    return;
  }
  if (!xt || oh <= ih) {
    std::vector<const T*> rows(yt->stride);
    std::vector<float> tmp2(xt ? out_row : 0);
    for (uint32_t y = 0; y < oh; ++y) {
      const uint32_t n = yt->count[y], f = yt->first[y];
      for (uint32_t k = 0; k < n; ++k) rows[k] = srow(f + k);
      const float* w = &yt->weights[size_t(y) * yt->stride];
      vpassf<T>(rows.data(), w, n, tmp.data(), in_row);
      if (!xt) {
        store<T>(tmp.data(), drow(y), out_row);
      } else {
        hpassf<float, C>(tmp.data(), tmp2.data(), *xt);
        store<T>(tmp2.data(), drow(y), out_row);
      }
    }
    return;
  }
  Ring<float> ring(yt->stride, out_row, 0);
  std::vector<const float*> rows(yt->stride);
  for (uint32_t y = 0; y < oh; ++y) {
    const uint32_t n = yt->count[y], f = yt->first[y];
    for (uint32_t k = 0; k < n; ++k) {
      float* s = ring.slot(f + k);
      int64_t& tag = ring.tag[(f + k) % ring.cap];
      if (tag != int64_t(f + k)) {
        hpassf<T, C>(srow(f + k), s, *xt);
        tag = f + k;
      }
      rows[k] = s;
    }
    vpassf<float>(rows.data(), &yt->weights[size_t(y) * yt->stride], n, tmp.data(), out_row);
    store<T>(tmp.data(), drow(y), out_row);
  }
}

template <unsigned BPP>
void gather(const Image& src, Image& dst, const std::vector<uint32_t>& xs, const std::vector<uint32_t>& ys) {
  for (uint32_t y = 0; y < dst.height(); ++y) {
    const uint8_t* s = src.row(ys[y]);
    uint8_t* d = dst.row(y);
    for (uint32_t x = 0; x < dst.width(); ++x) std::memcpy(d + size_t(x) * BPP, s + size_t(xs[x]) * BPP, BPP);
  }
}

std::vector<uint32_t> nearest_index(uint32_t in, uint32_t out) {
  std::vector<uint32_t> idx(out);
  const double ratio = double(in) / double(out);
  for (uint32_t o = 0; o < out; ++o)
    idx[o] = std::min<uint32_t>(static_cast<uint32_t>(std::floor((o + 0.5) * ratio)), in - 1);
  return idx;
}

}  // namespace

Image convolve(const Image& src, const Taps* xt, const Taps* yt) {
  const uint32_t ow = xt ? xt->out : src.width();
  const uint32_t oh = yt ? yt->out : src.height();
  if ((!xt && !yt) || src.empty()) return Image(src);
  Image dst(ow, oh, src.layout());
  if (dst.empty()) return dst;
  switch (src.layout()) {
    case PixelLayout::L8:
      run8<1>(src, dst, xt, yt);
      break;
    case PixelLayout::La8:
      run8<2>(src, dst, xt, yt);
      break;
    case PixelLayout::Rgb8:
      run8<3>(src, dst, xt, yt);
      break;
    case PixelLayout::Rgba8:
      run8<4>(src, dst, xt, yt);
      break;
    case PixelLayout::L16:
      runf<uint16_t, 1>(src, dst, xt, yt);
      break;
    case PixelLayout::La16:
      runf<uint16_t, 2>(src, dst, xt, yt);
      break;
    case PixelLayout::Rgb16:
      runf<uint16_t, 3>(src, dst, xt, yt);
      break;
    case PixelLayout::Rgba16:
      runf<uint16_t, 4>(src, dst, xt, yt);
      break;
    case PixelLayout::Rgb32F:
      runf<float, 3>(src, dst, xt, yt);
      break;
    case PixelLayout::Rgba32F:
      runf<float, 4>(src, dst, xt, yt);
      break;
  }
  return dst;
}

namespace {

template <class F>
void by_channels(unsigned channels, F&& f) {
  switch (channels) {
    case 1:
      f(std::integral_constant<unsigned, 1>{});
      break;
    case 2:
      f(std::integral_constant<unsigned, 2>{});
      break;
    case 3:
      f(std::integral_constant<unsigned, 3>{});
      break;
    default:
      f(std::integral_constant<unsigned, 4>{});
      break;
  }
}

}  // namespace

void vpass_row8(const uint8_t** rows, const Taps& t, uint32_t o, uint8_t* out, size_t len) {
  const uint32_t n = t.count[o];
  if (n & 1) rows[n] = rows[n - 1];
  vpass8(rows, &t.fixed[size_t(o) * t.stride], &t.pairs[size_t(o) * t.stride / 2], n, out, len);
}

void hpass_row8(unsigned channels, const uint8_t* src, uint8_t* out, const Taps& t) {
  by_channels(channels, [&](auto c) { hpass8<decltype(c)::value>(src, out, t); });
}

void vpass_row16(const uint16_t* const* rows, const Taps& t, uint32_t o, float* out, size_t len) {
  vpassf<uint16_t>(rows, &t.weights[size_t(o) * t.stride], t.count[o], out, len);
}

void vpass_rowf(const float* const* rows, const Taps& t, uint32_t o, float* out, size_t len) {
  vpassf<float>(rows, &t.weights[size_t(o) * t.stride], t.count[o], out, len);
}

void hpass_row16(unsigned channels, const uint16_t* src, float* out, const Taps& t) {
  by_channels(channels, [&](auto c) { hpassf<uint16_t, decltype(c)::value>(src, out, t); });
}

void hpass_rowf(unsigned channels, const float* src, float* out, const Taps& t) {
  by_channels(channels, [&](auto c) { hpassf<float, decltype(c)::value>(src, out, t); });
}

void store_row16(const float* in, uint16_t* out, size_t len) { store<uint16_t>(in, out, len); }

void rows_to_side(const uint8_t* const* rows, uint32_t count, size_t pixels, unsigned channels, bool reversed,
                  uint8_t* side) {
  size_t from = 0;
#ifdef QV_X86
  if (have_avx2()) {
    if (channels == 3)
      rows_to_side_avx2<3>(rows, count, pixels, reversed, side);
    else
      rows_to_side_avx2<4>(rows, count, pixels, reversed, side);
    from = pixels - pixels % 8;
  }
#endif
  for (size_t x = from; x < pixels; ++x)
    for (uint32_t j = 0; j < count; ++j) {
      uint8_t* d = side + (x * count + j) * 4;
      std::memcpy(d, rows[j] + (reversed ? pixels - 1 - x : x) * channels, channels);
      if (channels == 3) d[3] = 0;
    }
}

void side_to_rows(const uint8_t* side, uint32_t count, size_t pixels, unsigned channels, uint8_t* const* lines) {
  size_t from = 0;
#ifdef QV_X86
  if (have_avx2()) {
    if (channels == 3)
      side_to_rows_avx2<3>(side, count, pixels, lines);
    else
      side_to_rows_avx2<4>(side, count, pixels, lines);
    from = pixels - pixels % 8;
  }
#endif
  for (size_t x = from; x < pixels; ++x)
    for (uint32_t j = 0; j < count; ++j) std::memcpy(lines[j] + x * channels, side + (x * count + j) * 4, channels);
}

void transpose_pixels(const uint8_t* in, size_t in_stride, uint32_t rows, size_t pixels, unsigned channels,
                      uint8_t* out, size_t out_stride) {
  uint32_t rows8 = 0;
  size_t pixels8 = 0;
#ifdef QV_X86
  if (have_avx2()) {
    if (channels == 3)
      transpose_pixels_avx2<3>(in, in_stride, rows, pixels, out, out_stride);
    else
      transpose_pixels_avx2<4>(in, in_stride, rows, pixels, out, out_stride);
    rows8 = rows - rows % 8;
    pixels8 = pixels - pixels % 8;
  }
#endif
  // What the groups of 8 left: the last pixels of every row, the last rows.
  auto copy = [&](uint32_t j, size_t x) {
    std::memcpy(out + x * out_stride + j * channels, in + j * in_stride + x * channels, channels);
  };
  for (uint32_t j = 0; j < rows8; ++j)
    for (size_t x = pixels8; x < pixels; ++x) copy(j, x);
  for (uint32_t j = rows8; j < rows; ++j)
    for (size_t x = 0; x < pixels; ++x) copy(j, x);
}

Image sample_nearest(const Image& src, uint32_t width, uint32_t height) {
  Image dst(width, height, src.layout());
  if (dst.empty() || src.empty()) return dst;
  const auto xs = nearest_index(src.width(), width);
  const auto ys = nearest_index(src.height(), height);
  switch (src.bytes_per_pixel()) {
    case 1:
      gather<1>(src, dst, xs, ys);
      break;
    case 2:
      gather<2>(src, dst, xs, ys);
      break;
    case 3:
      gather<3>(src, dst, xs, ys);
      break;
    case 4:
      gather<4>(src, dst, xs, ys);
      break;
    case 6:
      gather<6>(src, dst, xs, ys);
      break;
    case 8:
      gather<8>(src, dst, xs, ys);
      break;
    case 12:
      gather<12>(src, dst, xs, ys);
      break;
    default:
      gather<16>(src, dst, xs, ys);
      break;
  }
  return dst;
}

}  // namespace quarvel_core::detail

namespace quarvel_core {

void use_baseline_kernels(bool baseline) {
#ifdef QV_X86
  detail::g_baseline.store(baseline, std::memory_order_relaxed);
#else
  (void)baseline;
#endif
}

}  // namespace quarvel_core
