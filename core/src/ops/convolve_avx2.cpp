// The AVX2 kernels of the convolution engine. Each function is compiled for
// AVX2 on its own (a target attribute, not a flag for the file), so nothing
// here runs unless the dispatcher found the CPU has it.
#include <cstring>
#include <type_traits>

#include "ops/convolve_kernels.hpp"

#ifdef QV_X86
#include <immintrin.h>

namespace quarvel_core::detail {

// The SSE2 vertical pass in 256-bit lanes: unpack and pack both work within
// 128-bit halves, so the samples come back in order.
__attribute__((target("avx2"))) size_t vpass8_avx2(const uint8_t* const* rows, const int32_t* pairs, uint32_t npairs,
                                                   uint8_t* out, size_t len) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(kRound);
  size_t i = 0;
  // Only whole groups of 32 bytes are done here. The returned count tells vpass8 where the SSE2
  // and scalar passes take over, so len need not be a multiple of 32.
  for (; i + 32 <= len; i += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (uint32_t p = 0; p < npairs; ++p) {
      // Each pairs entry holds the 16-bit weights of rows 2p and 2p+1, low half first. After x and
      // y are interleaved and widened, madd gives x * w(2p) + y * w(2p+1) per byte position, one
      // multiply for two taps.
      const __m256i wp = _mm256_set1_epi32(pairs[p]);
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + i));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1] + i));
      const __m256i lo = _mm256_unpacklo_epi8(x, y), hi = _mm256_unpackhi_epi8(x, y);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wp));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wp));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wp));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wp));
    }
    // kRound is added before the arithmetic shift drops the kWeightBits fraction bits of the
    // fixed-point sum.
    a0 = _mm256_srai_epi32(_mm256_add_epi32(a0, round), kWeightBits);
    a1 = _mm256_srai_epi32(_mm256_add_epi32(a1, round), kWeightBits);
    a2 = _mm256_srai_epi32(_mm256_add_epi32(a2, round), kWeightBits);
    a3 = _mm256_srai_epi32(_mm256_add_epi32(a3, round), kWeightBits);
    // packs_epi32 saturates to int16 and packus_epi16 to 0..255, so sums below zero store 0 and
    // sums above 255 store 255.
    const __m256i r = _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  return i;
}

// Eight taps a step: 8 pixels are loaded (4 per 128-bit half), shuffled so
// that each half holds two pixels' channels interleaved, and multiplied with
// the weight pairs of those taps; the two halves are added at the end.
template <unsigned C>
__attribute__((target("avx2"))) void hpass8_avx2(const uint8_t* src, uint8_t* out, const Taps& t) {
  const __m256i zero = _mm256_setzero_si256();
  const __m128i round = _mm_set1_epi32(kRound);
  const __m256i shuf = C == 4 ? _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                                 3, 7, 8, 12, 9, 13, 10, 14, 11, 15)
                              : _mm256_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 6, 9, 7, 10, 8, 11, -1, -1, 0, 3, 1, 4, 2, 5,
                                                 -1, -1, 6, 9, 7, 10, 8, 11, -1, -1);
  // Lane mapping, traced for C = 4: the low half holds pixels k..k+3. Its unpacklo takes pixels k
  // and k+1 and needs weight pair 0; its unpackhi takes k+2 and k+3 and needs pair 1. The high
  // half's pixels k+4..k+7 need pairs 2 and 3. Each 32-bit lane of acc therefore sums one channel.
  const __m256i lo_pairs = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i hi_pairs = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const uint32_t half = t.stride / 2;
  for (uint32_t o = 0; o < t.out; ++o) {
    const uint8_t* p = src + size_t(t.first[o]) * C;
    const int32_t* wp = &t.pairs[size_t(o) * half];
    const uint32_t n = t.count[o];
    __m256i acc = zero;
    // Taps go in groups of 8 even when count[o] is not a multiple of 8, so the loads reach past
    // the last tap's pixel and weight pair.
    for (uint32_t k = 0; k < n; k += 8) {
      const uint8_t* q = p + size_t(k) * C;
      __m256i px;
      if constexpr (C == 4) {
        px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      } else {
        // For 3 channels, the upper half loads 16 bytes from q + 12 (pixel k+4), which reads 4
        // bytes past pixel k+7.
        px = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
      }
      px = _mm256_shuffle_epi8(px, shuf);
      const __m256i w = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wp + k / 2)));
      acc = _mm256_add_epi32(
          acc, _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), _mm256_permutevar8x32_epi32(w, lo_pairs)));
      acc = _mm256_add_epi32(
          acc, _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), _mm256_permutevar8x32_epi32(w, hi_pairs)));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, round), kWeightBits);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, sum), _mm_setzero_si128());
    const int32_t px = _mm_cvtsi128_si32(packed);
    // For 3 channels, a 4-byte store spills into the next pixel, which the next output then
    // overwrites. Only the last output copies 3 bytes, so nothing is written past the row's end.
    if (C == 4 || o + 1 < t.out)
      std::memcpy(out + size_t(o) * C, &px, 4);
    else
      std::memcpy(out + size_t(o) * C, &px, 3);
  }
}

// Grey rows: the taps of one output are contiguous bytes, 8 a step.
__attribute__((target("avx2"))) void hpass8_grey_avx2(const uint8_t* src, uint8_t* out, const Taps& t) {
  // Grey weights come from fixed, one 16-bit weight per tap. Each step, madd of 8 widened pixels
  // with 8 weights gives four 32-bit partial sums.
  for (uint32_t o = 0; o < t.out; ++o) {
    const uint8_t* p = src + t.first[o];
    const int16_t* w = &t.fixed[size_t(o) * t.stride];
    const uint32_t n = t.count[o];
    __m128i acc = _mm_setzero_si128();
    for (uint32_t k = 0; k < n; k += 8) {
      const __m128i px = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
    }
    // 0x4E swaps the 64-bit halves and 0xB1 swaps neighbouring 32-bit lanes, so after both adds
    // lane 0 holds the total of all four.
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    out[o] = clamp_byte(_mm_cvtsi128_si32(acc));
  }
}

// Float rows of 8 samples a step.
template <class T>
__attribute__((target("avx2"))) size_t vpassf_avx2(const T* const* rows, const float* w, uint32_t n, float* out,
                                                   size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    __m256 r0;
    // Unsigned 16-bit samples are zero-extended to 32 bits before conversion, which is exact
    // because every value is below 2^24.
    if constexpr (std::is_same_v<T, float>)
      r0 = _mm256_loadu_ps(rows[0] + i);
    else
      r0 = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i))));
    // The loop computes r0 + sum over k >= 1 of w[k] * (r_k - r0), so w[0] is never read. This
    // equals the plain weighted sum when the weights add to one: rows 10 and 20 with w[1] = 0.25
    // give 10 + 2.5 = 12.5 = 0.75 * 10 + 0.25 * 20.
    __m256 acc = r0;
    for (uint32_t k = 1; k < n; ++k) {
      __m256 r;
      if constexpr (std::is_same_v<T, float>)
        r = _mm256_loadu_ps(rows[k] + i);
      else
        r = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i))));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(w[k]), _mm256_sub_ps(r, r0)));
    }
    _mm256_storeu_ps(out + i, acc);
  }
  // Returns the number of samples done, a multiple of 8; vpassf_scalar takes the rest from there.
  return i;
}

// Eight rows of eight 32-bit pixels become eight columns of eight rows.
__attribute__((target("avx2"))) inline void transpose8(__m256i r[8]) {
  // The first two stages unpack 32-bit, then 64-bit lanes inside each 128-bit half, leaving 4 by 4
  // transposed blocks. The last stage exchanges halves between registers.
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    // 0x20 joins the low halves of u[i] and u[i+4], giving column i over rows 0..7; 0x31 joins the
    // high halves, giving column i+4.
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// Eight pixels of C (3 or 4) bytes as eight 32-bit lanes, a 3-byte pixel's
// fourth byte zero; `p` is readable 4 bytes past the eighth pixel.
template <unsigned C>
__attribute__((target("avx2"))) inline __m256i load8(const uint8_t* p) {
  if constexpr (C == 4) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  } else {
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The load at p + 12 ends at p + 28, four bytes past the 24 bytes of eight 3-byte pixels,
    // hence the readable-past rule above.
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    return _mm256_setr_m128i(_mm_shuffle_epi8(lo, widen), _mm_shuffle_epi8(hi, widen));
  }
}

// The eight lanes back as eight pixels of C bytes: exactly 8 * C bytes are
// written, since the next ones may belong to a neighbour.
template <unsigned C>
__attribute__((target("avx2"))) inline void store8(uint8_t* d, __m256i v) {
  if constexpr (C == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  } else {
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i lo = _mm_shuffle_epi8(_mm256_castsi256_si128(v), narrow);
    const __m128i hi = _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1), narrow);
    // Each half gives 12 bytes, stored as 8 plus 4, so the 24 bytes written end exactly at the
    // eighth pixel.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), lo);
    _mm_storeu_si32(d + 8, _mm_srli_si128(lo, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), hi);
    _mm_storeu_si32(d + 20, _mm_srli_si128(hi, 8));
  }
}

template <unsigned C>
__attribute__((target("avx2"))) void rows_to_side_avx2(const uint8_t* const* rows, uint32_t count, size_t pixels,
                                                       bool reversed, uint8_t* side) {
  // Reversed, the eight pixels of a group swap ends.
  const __m256i backwards = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  // side is pixel-major: the 4-byte slot of row j for pixel x is at (x * count + j) * 4. Only
  // whole groups of 8 pixels are done here; rows_to_side copies the rest from pixels - pixels % 8.
  for (uint32_t j0 = 0; j0 < count; j0 += 8)
    for (size_t x0 = 0; x0 + 8 <= pixels; x0 += 8) {
      // Reversed, the first group comes from the far end: with 20 pixels, x0 = 0 reads pixels
      // 12..19, and the permute puts pixel 19 first. This matches the scalar loop's pixels - 1 -
      // x.
      const size_t from = reversed ? pixels - 8 - x0 : x0;
      __m256i r[8];
      for (int i = 0; i < 8; ++i) {
        r[i] = load8<C>(rows[j0 + i] + from * C);
        if (reversed) r[i] = _mm256_permutevar8x32_epi32(r[i], backwards);
      }
      transpose8(r);
      // After the transpose, r[k] holds pixel x0 + k of the eight rows, stored as eight
      // consecutive slots.
      for (int k = 0; k < 8; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(side + ((x0 + k) * count + j0) * 4), r[k]);
    }
}

template <unsigned C>
__attribute__((target("avx2"))) void side_to_rows_avx2(const uint8_t* side, uint32_t count, size_t pixels,
                                                       uint8_t* const* lines) {
  // This inverts rows_to_side_avx2 without reversal: each pixel's eight slots are read, transposed
  // back into eight rows and narrowed to C bytes.
  for (uint32_t j0 = 0; j0 < count; j0 += 8)
    for (size_t x0 = 0; x0 + 8 <= pixels; x0 += 8) {
      __m256i r[8];
      for (int k = 0; k < 8; ++k)
        r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(side + ((x0 + k) * count + j0) * 4));
      transpose8(r);
      for (int i = 0; i < 8; ++i) store8<C>(lines[j0 + i] + x0 * C, r[i]);
    }
}

template <unsigned C>
__attribute__((target("avx2"))) void transpose_pixels_avx2(const uint8_t* in, size_t in_stride, uint32_t rows,
                                                           size_t pixels, uint8_t* out, size_t out_stride) {
  // Only full 8 by 8 blocks are done; transpose_pixels copies the leftover pixels and rows. Pixel
  // x of input row j lands at pixel j of output row x.
  for (uint32_t j0 = 0; j0 + 8 <= rows; j0 += 8)
    for (size_t x0 = 0; x0 + 8 <= pixels; x0 += 8) {
      __m256i r[8];
      for (int i = 0; i < 8; ++i) r[i] = load8<C>(in + (j0 + i) * in_stride + x0 * C);
      transpose8(r);
      for (int k = 0; k < 8; ++k) store8<C>(out + (x0 + k) * out_stride + j0 * C, r[k]);
    }
}

template void rows_to_side_avx2<3>(const uint8_t* const*, uint32_t, size_t, bool, uint8_t*);
template void rows_to_side_avx2<4>(const uint8_t* const*, uint32_t, size_t, bool, uint8_t*);
template void side_to_rows_avx2<3>(const uint8_t*, uint32_t, size_t, uint8_t* const*);
template void side_to_rows_avx2<4>(const uint8_t*, uint32_t, size_t, uint8_t* const*);
template void transpose_pixels_avx2<3>(const uint8_t*, size_t, uint32_t, size_t, uint8_t*, size_t);
template void transpose_pixels_avx2<4>(const uint8_t*, size_t, uint32_t, size_t, uint8_t*, size_t);
template void hpass8_avx2<3>(const uint8_t*, uint8_t*, const Taps&);
template void hpass8_avx2<4>(const uint8_t*, uint8_t*, const Taps&);
template size_t vpassf_avx2<uint16_t>(const uint16_t* const*, const float*, uint32_t, float*, size_t);
template size_t vpassf_avx2<float>(const float* const*, const float*, uint32_t, float*, size_t);

}  // namespace quarvel_core::detail
#endif
