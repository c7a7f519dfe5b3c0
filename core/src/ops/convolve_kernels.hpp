#pragma once
// The kernels of the convolution engine's passes, one file per instruction set:
// the plain ones here (inline: they also finish the rows the vector kernels
// leave), SSE2 in convolve_sse2.cpp, AVX2 in convolve_avx2.cpp (each function
// compiled for AVX2 on its own, chosen at run time). convolve.cpp picks among
// them in one place.
#include <cstddef>
#include <cstdint>

#include "ops/resample.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define QV_X86 1
#endif

namespace quarvel_core::detail {

inline constexpr int32_t kRound = 1 << (kWeightBits - 1);

inline uint8_t clamp_byte(int32_t acc) {
  const int32_t v = (acc + kRound) >> kWeightBits;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// ---- plain ----------------------------------------------------------------------
// 8-bit vertical pass: rows[k] and rows[k+1] are combined with one packed weight
// pair; rows is padded to an even count by repeating the last row (its weight
// is zero). The plain kernel uses the single weights.
inline void vpass8_scalar(const uint8_t* const* rows, const int16_t* w, uint32_t n, uint8_t* out, size_t from,
                          size_t len) {
  for (size_t i = from; i < len; ++i) {
    int32_t acc = 0;
    for (uint32_t k = 0; k < n; ++k) acc += int32_t(w[k]) * rows[k][i];
    out[i] = clamp_byte(acc);
  }
}

template <unsigned C>
inline void hpass8_scalar_px(const uint8_t* src, uint8_t* out, const Taps& t, uint32_t o) {
  const uint8_t* p = src + size_t(t.first[o]) * C;
  const int16_t* w = &t.fixed[size_t(o) * t.stride];
  const uint32_t n = t.count[o];
  for (unsigned c = 0; c < C; ++c) {
    int32_t acc = 0;
    for (uint32_t k = 0; k < n; ++k) acc += int32_t(w[k]) * p[size_t(k) * C + c];
    out[size_t(o) * C + c] = clamp_byte(acc);
  }
}

// Float passes: sums are taken as r + sum w_k (v_k - r) with r the first tap:
// the same value when the weights sum to one, and exactly r when every tap is
// r, so a constant image stays constant despite float rounding. The vector
// kernels perform the same operations in the same order, so all give the same
// bits. Samples from..len of one row.
template <class T>
inline void vpassf_scalar(const T* const* rows, const float* w, uint32_t n, float* out, size_t from, size_t len) {
  const T* r0 = rows[0];
  for (size_t i = from; i < len; ++i) out[i] = float(r0[i]);
  for (uint32_t k = 1; k < n; ++k) {
    const T* r = rows[k];
    const float wk = w[k];
    for (size_t i = from; i < len; ++i) out[i] = out[i] + wk * (float(r[i]) - float(r0[i]));
  }
}

template <class T, unsigned C>
inline void hpassf_scalar(const T* src, float* out, const Taps& t) {
  for (uint32_t o = 0; o < t.out; ++o) {
    const T* p = src + size_t(t.first[o]) * C;
    const float* w = &t.weights[size_t(o) * t.stride];
    const uint32_t n = t.count[o];
    float acc[C];
    for (unsigned c = 0; c < C; ++c) acc[c] = float(p[c]);
    for (uint32_t k = 1; k < n; ++k)
      for (unsigned c = 0; c < C; ++c) acc[c] = acc[c] + w[k] * (float(p[size_t(k) * C + c]) - float(p[c]));
    for (unsigned c = 0; c < C; ++c) out[size_t(o) * C + c] = acc[c];
  }
}

#ifdef QV_X86
// ---- SSE2 (convolve_sse2.cpp) ---------------------------------------------------
// Returns where the plain kernel takes over.
size_t vpass8_sse2(const uint8_t* const* rows, const int32_t* pairs, uint32_t npairs, uint8_t* out, size_t from,
                   size_t len);
// 3 and 4 channels.
template <unsigned C>
void hpass8_sse2(const uint8_t* src, uint8_t* out, const Taps& t);
// 3 and 4 channels of uint16_t or float samples.
template <class T, unsigned C>
void hpassf_sse2(const T* src, float* out, const Taps& t);

// ---- AVX2 (convolve_avx2.cpp) ---------------------------------------------------
__attribute__((target("avx2"))) size_t vpass8_avx2(const uint8_t* const* rows, const int32_t* pairs, uint32_t npairs,
                                                   uint8_t* out, size_t len);
// 3 and 4 channels.
template <unsigned C>
__attribute__((target("avx2"))) void hpass8_avx2(const uint8_t* src, uint8_t* out, const Taps& t);
__attribute__((target("avx2"))) void hpass8_grey_avx2(const uint8_t* src, uint8_t* out, const Taps& t);
// rows_to_side and side_to_rows for pixels [0, pixels - pixels % 8) and rows
// in groups of 8 (3 or 4 channels).
template <unsigned C>
__attribute__((target("avx2"))) void rows_to_side_avx2(const uint8_t* const* rows, uint32_t count, size_t pixels,
                                                       bool reversed, uint8_t* side);
template <unsigned C>
__attribute__((target("avx2"))) void side_to_rows_avx2(const uint8_t* side, uint32_t count, size_t pixels,
                                                       uint8_t* const* lines);
// transpose_pixels for whole groups of 8 rows and 8 pixels.
template <unsigned C>
__attribute__((target("avx2"))) void transpose_pixels_avx2(const uint8_t* in, size_t in_stride, uint32_t rows,
                                                           size_t pixels, uint8_t* out, size_t out_stride);
// uint16_t or float rows; returns where the plain kernel takes over.
template <class T>
__attribute__((target("avx2"))) size_t vpassf_avx2(const T* const* rows, const float* w, uint32_t n, float* out,
                                                   size_t len);
#endif

}  // namespace quarvel_core::detail
