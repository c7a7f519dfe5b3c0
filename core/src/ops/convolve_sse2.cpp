// The SSE2 kernels of the convolution engine (the x86-64 baseline).
#include <cstring>
#include <type_traits>

#include "ops/convolve_kernels.hpp"

#ifdef QV_X86
#include <immintrin.h>

namespace quarvel_core::detail {

// Works 16 samples per step while a full 16 fit before len, and returns the first index not done
// for the plain kernel to finish; from 0 and len 40 does 0..31 and returns 32.
size_t vpass8_sse2(const uint8_t* const* rows, const int32_t* pairs, uint32_t npairs, uint8_t* out, size_t from,
                   size_t len) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(kRound);
  size_t i = from;
  for (; i + 16 <= len; i += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (uint32_t p = 0; p < npairs; ++p) {
      const __m128i wp = _mm_set1_epi32(pairs[p]);
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + i));
      // Interleaving rows 2p and 2p+1 byte by byte, then widening to 16 bits, sets each sample
      // beside its partner, so madd with the packed pair gives w_low*x + w_high*y per 32-bit lane.
      const __m128i lo = _mm_unpacklo_epi8(x, y), hi = _mm_unpackhi_epi8(x, y);
      // a0..a3 hold the sums for samples i..i+3, i+4..i+7, i+8..i+11 and i+12..i+15, keeping
      // output order through the packs.
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wp));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wp));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wp));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wp));
    }
    // Same rounding as clamp_byte: add half of kWeightOne, then shift arithmetically.
    a0 = _mm_srai_epi32(_mm_add_epi32(a0, round), kWeightBits);
    a1 = _mm_srai_epi32(_mm_add_epi32(a1, round), kWeightBits);
    a2 = _mm_srai_epi32(_mm_add_epi32(a2, round), kWeightBits);
    a3 = _mm_srai_epi32(_mm_add_epi32(a3, round), kWeightBits);
    // Signed saturation to int16 and then unsigned saturation to 0..255 give clamp_byte's clamp.
    const __m128i r = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
  }
  return i;
}

template <unsigned C>
void hpass8_sse2(const uint8_t* src, uint8_t* out, const Taps& t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(kRound);
  // Each output owns stride / 2 packed pairs; pair k / 2 weights taps k and k + 1.
  const uint32_t half = t.stride / 2;
  for (uint32_t o = 0; o < t.out; ++o) {
    const uint8_t* p = src + size_t(t.first[o]) * C;
    const int32_t* wp = &t.pairs[size_t(o) * half];
    const uint32_t n = t.count[o];
    __m128i acc = zero;
    uint32_t k = 0;
    for (; k + 1 < n; k += 2) {
      int32_t v0, v1;
      // Four bytes per tap: for 3 channels the fourth is the next pixel's first byte, whose lane
      // is later overwritten or not stored; src must be readable past its last pixel.
      std::memcpy(&v0, p + size_t(k) * C, 4);
      std::memcpy(&v1, p + size_t(k + 1) * C, 4);
      // Channel c of both pixels ends up in 32-bit lane c, so one madd adds w_k*v0 + w_k+1*v1 per
      // channel.
      const __m128i x = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v0), _mm_cvtsi32_si128(v1)), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(x, _mm_set1_epi32(wp[k / 2])));
    }
    if (k < n) {  // odd count: the pair's second weight is zero
      int32_t v0;
      std::memcpy(&v0, p + size_t(k) * C, 4);
      const __m128i x0 = _mm_cvtsi32_si128(v0);
      // The pixel stands in as its own partner so the same madd form serves.
      const __m128i x = _mm_unpacklo_epi8(_mm_unpacklo_epi8(x0, x0), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(x, _mm_set1_epi32(wp[k / 2])));
    }
    acc = _mm_srai_epi32(_mm_add_epi32(acc, round), kWeightBits);
    // The four channel bytes, clamped to 0..255, land in the low 32 bits.
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(acc, acc), zero);
    const int32_t px = _mm_cvtsi128_si32(packed);
    // 3-channel outputs write 4 bytes except the last, whose neighbour is not ours.
    if (C == 4 || o + 1 < t.out)
      std::memcpy(out + size_t(o) * C, &px, 4);
    else
      std::memcpy(out + size_t(o) * C, &px, 3);
  }
}

// Per channel r0 + sum of w_k (v_k - r0) from k = 1, in hpassf_scalar's order; with n of 1 the
// result is the first tap exactly.
template <class T, unsigned C>
void hpassf_sse2(const T* src, float* out, const Taps& t) {
  // One pixel's channels in the lanes of one vector (the fourth lane unused
  // for 3 channels); per channel the same operations as the plain kernel.
  auto load = [](const T* p) {
    if constexpr (C == 4 && std::is_same_v<T, float>) {
      return _mm_loadu_ps(p);
    } else if constexpr (C == 4) {
      // Four uint16_t samples widened to int32, which convert to float without loss.
      return _mm_cvtepi32_ps(
          _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
    } else {
      // Three-channel pixels are read one by one so no load reaches past the pixel.
      return _mm_setr_ps(float(p[0]), float(p[1]), float(p[2]), 0.0f);
    }
  };
  for (uint32_t o = 0; o < t.out; ++o) {
    const T* p = src + size_t(t.first[o]) * C;
    const float* w = &t.weights[size_t(o) * t.stride];
    const uint32_t n = t.count[o];
    const __m128 r0 = load(p);
    __m128 acc = r0;
    for (uint32_t k = 1; k < n; ++k)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_sub_ps(load(p + size_t(k) * C), r0)));
    if constexpr (C == 4) {
      _mm_storeu_ps(out + size_t(o) * 4, acc);
    } else {
      // The three used lanes go out through scratch, so no 16-byte store touches the next output
      // pixel.
      alignas(16) float v[4];
      _mm_store_ps(v, acc);
      std::memcpy(out + size_t(o) * 3, v, 3 * sizeof(float));
    }
  }
}

// Only these instantiations are defined, so other template arguments fail at link time.
template void hpass8_sse2<3>(const uint8_t*, uint8_t*, const Taps&);
template void hpass8_sse2<4>(const uint8_t*, uint8_t*, const Taps&);
template void hpassf_sse2<uint16_t, 3>(const uint16_t*, float*, const Taps&);
template void hpassf_sse2<uint16_t, 4>(const uint16_t*, float*, const Taps&);
template void hpassf_sse2<float, 3>(const float*, float*, const Taps&);
template void hpassf_sse2<float, 4>(const float*, float*, const Taps&);

}  // namespace quarvel_core::detail
#endif
