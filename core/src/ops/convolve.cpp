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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_X86 1
#endif

#include "ops/resample.hpp"

namespace quarvel_core::detail {
namespace {

constexpr int32_t kRound = 1 << (kWeightBits - 1);
// Bytes readable past the end of every row the horizontal kernels read.
constexpr size_t kRowPad = kRowPadding;

inline uint8_t clamp_byte(int32_t acc) {
  const int32_t v = (acc + kRound) >> kWeightBits;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// ---- 8-bit vertical pass -------------------------------------------------------
// rows[k] and rows[k+1] are combined with one packed weight pair; rows is padded
// to an even count by repeating the last row (its weight is zero).
void vpass8_scalar(const uint8_t* const* rows, const int16_t* w, uint32_t n, uint8_t* out,
                   size_t from, size_t len) {
  for (size_t i = from; i < len; ++i) {
    int32_t acc = 0;
    for (uint32_t k = 0; k < n; ++k) acc += int32_t(w[k]) * rows[k][i];
    out[i] = clamp_byte(acc);
  }
}

#ifdef QV_X86
size_t vpass8_sse2(const uint8_t* const* rows, const int32_t* pairs, uint32_t npairs, uint8_t* out,
                   size_t from, size_t len) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(kRound);
  size_t i = from;
  for (; i + 16 <= len; i += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (uint32_t p = 0; p < npairs; ++p) {
      const __m128i wp = _mm_set1_epi32(pairs[p]);
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + i));
      const __m128i lo = _mm_unpacklo_epi8(x, y), hi = _mm_unpackhi_epi8(x, y);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wp));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wp));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wp));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wp));
    }
    a0 = _mm_srai_epi32(_mm_add_epi32(a0, round), kWeightBits);
    a1 = _mm_srai_epi32(_mm_add_epi32(a1, round), kWeightBits);
    a2 = _mm_srai_epi32(_mm_add_epi32(a2, round), kWeightBits);
    a3 = _mm_srai_epi32(_mm_add_epi32(a3, round), kWeightBits);
    const __m128i r = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
  }
  return i;
}

// The same in 256-bit lanes: unpack and pack both work within 128-bit halves, so
// the samples come back in order.
__attribute__((target("avx2"))) size_t vpass8_avx2(const uint8_t* const* rows, const int32_t* pairs,
                                                    uint32_t npairs, uint8_t* out, size_t len) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(kRound);
  size_t i = 0;
  for (; i + 32 <= len; i += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (uint32_t p = 0; p < npairs; ++p) {
      const __m256i wp = _mm256_set1_epi32(pairs[p]);
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + i));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1] + i));
      const __m256i lo = _mm256_unpacklo_epi8(x, y), hi = _mm256_unpackhi_epi8(x, y);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wp));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wp));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wp));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wp));
    }
    a0 = _mm256_srai_epi32(_mm256_add_epi32(a0, round), kWeightBits);
    a1 = _mm256_srai_epi32(_mm256_add_epi32(a1, round), kWeightBits);
    a2 = _mm256_srai_epi32(_mm256_add_epi32(a2, round), kWeightBits);
    a3 = _mm256_srai_epi32(_mm256_add_epi32(a3, round), kWeightBits);
    const __m256i r = _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  return i;
}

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

// rows: the taps' row pointers padded to an even count.
void vpass8(const uint8_t* const* rows, const int16_t* w, const int32_t* pairs, uint32_t n,
            uint8_t* out, size_t len) {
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

// ---- 8-bit horizontal pass -----------------------------------------------------
template <unsigned C>
void hpass8_scalar_px(const uint8_t* src, uint8_t* out, const Taps& t, uint32_t o) {
  const uint8_t* p = src + size_t(t.first[o]) * C;
  const int16_t* w = &t.fixed[size_t(o) * t.stride];
  const uint32_t n = t.count[o];
  for (unsigned c = 0; c < C; ++c) {
    int32_t acc = 0;
    for (uint32_t k = 0; k < n; ++k) acc += int32_t(w[k]) * p[size_t(k) * C + c];
    out[size_t(o) * C + c] = clamp_byte(acc);
  }
}

#ifdef QV_X86
// Eight taps a step: 8 pixels are loaded (4 per 128-bit half), shuffled so
// that each half holds two pixels' channels interleaved, and multiplied with
// the weight pairs of those taps; the two halves are added at the end.
template <unsigned C>
__attribute__((target("avx2"))) void hpass8_avx2(const uint8_t* src, uint8_t* out, const Taps& t) {
  const __m256i zero = _mm256_setzero_si256();
  const __m128i round = _mm_set1_epi32(kRound);
  const __m256i shuf = C == 4 ? _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1,
                                                 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15)
                              : _mm256_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 6, 9, 7, 10, 8, 11, -1, -1, 0, 3, 1,
                                                 4, 2, 5, -1, -1, 6, 9, 7, 10, 8, 11, -1, -1);
  const __m256i lo_pairs = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i hi_pairs = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const uint32_t half = t.stride / 2;
  for (uint32_t o = 0; o < t.out; ++o) {
    const uint8_t* p = src + size_t(t.first[o]) * C;
    const int32_t* wp = &t.pairs[size_t(o) * half];
    const uint32_t n = t.count[o];
    __m256i acc = zero;
    for (uint32_t k = 0; k < n; k += 8) {
      const uint8_t* q = p + size_t(k) * C;
      __m256i px;
      if constexpr (C == 4) {
        px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      } else {
        px = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
      }
      px = _mm256_shuffle_epi8(px, shuf);
      const __m256i w = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wp + k / 2)));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero),
                                                    _mm256_permutevar8x32_epi32(w, lo_pairs)));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero),
                                                    _mm256_permutevar8x32_epi32(w, hi_pairs)));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, round), kWeightBits);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, sum), _mm_setzero_si128());
    const int32_t px = _mm_cvtsi128_si32(packed);
    if (C == 4 || o + 1 < t.out)
      std::memcpy(out + size_t(o) * C, &px, 4);
    else
      std::memcpy(out + size_t(o) * C, &px, 3);
  }
}

// Grey rows: the taps of one output are contiguous bytes, 8 a step.
__attribute__((target("avx2"))) void hpass8_grey_avx2(const uint8_t* src, uint8_t* out, const Taps& t) {
  for (uint32_t o = 0; o < t.out; ++o) {
    const uint8_t* p = src + t.first[o];
    const int16_t* w = &t.fixed[size_t(o) * t.stride];
    const uint32_t n = t.count[o];
    __m128i acc = _mm_setzero_si128();
    for (uint32_t k = 0; k < n; k += 8) {
      const __m128i px = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    out[o] = clamp_byte(_mm_cvtsi128_si32(acc));
  }
}
#endif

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
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(kRound);
    const uint32_t half = t.stride / 2;
    for (uint32_t o = 0; o < t.out; ++o) {
      const uint8_t* p = src + size_t(t.first[o]) * C;
      const int32_t* wp = &t.pairs[size_t(o) * half];
      const uint32_t n = t.count[o];
      __m128i acc = zero;
      uint32_t k = 0;
      for (; k + 1 < n; k += 2) {
        int32_t v0, v1;
        std::memcpy(&v0, p + size_t(k) * C, 4);
        std::memcpy(&v1, p + size_t(k + 1) * C, 4);
        const __m128i x = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v0), _mm_cvtsi32_si128(v1)), zero);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(x, _mm_set1_epi32(wp[k / 2])));
      }
      if (k < n) {  // odd count: the pair's second weight is zero
        int32_t v0;
        std::memcpy(&v0, p + size_t(k) * C, 4);
        const __m128i x0 = _mm_cvtsi32_si128(v0);
        const __m128i x = _mm_unpacklo_epi8(_mm_unpacklo_epi8(x0, x0), zero);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(x, _mm_set1_epi32(wp[k / 2])));
      }
      acc = _mm_srai_epi32(_mm_add_epi32(acc, round), kWeightBits);
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(acc, acc), zero);
      const int32_t px = _mm_cvtsi128_si32(packed);
      // 3-channel outputs write 4 bytes except the last, whose neighbour is not ours.
      if (C == 4 || o + 1 < t.out)
        std::memcpy(out + size_t(o) * C, &px, 4);
      else
        std::memcpy(out + size_t(o) * C, &px, 3);
    }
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
  // A copy of the last source row with padding; earlier rows are followed by the next.
  std::vector<uint8_t> last;
  auto src_row = [&](uint32_t y) -> const uint8_t* {
    if (y + 1 == ih) {
      if (last.empty()) {
        last.assign(in_row + kRowPad, 0);
        std::memcpy(last.data(), src.row(y), in_row);
      }
      return last.data();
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
    vpass8(rows.data(), &yt->fixed[size_t(y) * yt->stride], &yt->pairs[size_t(y) * yt->stride / 2], n,
           dst.row(y), out_row);
  }
}

// One output row of run8's shrinking (or width-only) branch, from rows held elsewhere.
template <unsigned C>
void row8(const uint8_t** rows, size_t in_row, const Taps* xt, const Taps* yt, uint32_t y, uint8_t* tmp,
          uint8_t* out) {
  if (!yt) {
    hpass8<C>(rows[0], out, *xt);
    return;
  }
  const uint32_t n = yt->count[y];
  if (n & 1) rows[n] = rows[n - 1];
  const int16_t* w = &yt->fixed[size_t(y) * yt->stride];
  const int32_t* wp = &yt->pairs[size_t(y) * yt->stride / 2];
  if (!xt) {
    vpass8(rows, w, wp, n, out, in_row);
    return;
  }
  vpass8(rows, w, wp, n, tmp, in_row);
  hpass8<C>(tmp, out, *xt);
}

// ---- 16-bit and float layouts --------------------------------------------------
// Sums are taken as r + sum w_k (v_k - r) with r the first tap: the same value
// when the weights sum to one, and exactly r when every tap is r, so a constant
// image stays constant despite float rounding.
#ifdef QV_X86
template <class T>
__attribute__((target("avx2"))) size_t vpassf_avx2(const T* const* rows, const float* w, uint32_t n, float* out,
                                                    size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    __m256 r0;
    if constexpr (std::is_same_v<T, float>)
      r0 = _mm256_loadu_ps(rows[0] + i);
    else
      r0 = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i))));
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
  return i;
}
#endif

// Sums are taken as r + sum w_k (v_k - r) with r the first tap: the same value
// when the weights sum to one, and exactly r when every tap is r, so a constant
// image stays constant despite float rounding. The vector path performs the
// same operations in the same order, so both give the same bits.
template <class T>
void vpassf(const T* const* rows, const float* w, uint32_t n, float* out, size_t len) {
  size_t from = 0;
#ifdef QV_X86
  if (have_avx2()) from = vpassf_avx2<T>(rows, w, n, out, len);
#endif
  const T* r0 = rows[0];
  for (size_t i = from; i < len; ++i) out[i] = float(r0[i]);
  for (uint32_t k = 1; k < n; ++k) {
    const T* r = rows[k];
    const float wk = w[k];
    for (size_t i = from; i < len; ++i) out[i] = out[i] + wk * (float(r[i]) - float(r0[i]));
  }
}

template <class T, unsigned C>
void hpassf(const T* src, float* out, const Taps& t) {
#ifdef QV_X86
  if constexpr (C == 3 || C == 4) {
    // One pixel's channels in the lanes of one vector (the fourth lane unused
    // for 3 channels); per channel the same operations as below.
    auto load = [](const T* p) {
      if constexpr (C == 4 && std::is_same_v<T, float>) {
        return _mm_loadu_ps(p);
      } else if constexpr (C == 4) {
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
      } else {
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
        alignas(16) float v[4];
        _mm_store_ps(v, acc);
        std::memcpy(out + size_t(o) * 3, v, 3 * sizeof(float));
      }
    }
    return;
  }
#endif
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
void gather(const Image& src, Image& dst, const std::vector<uint32_t>& xs,
            const std::vector<uint32_t>& ys) {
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
    case PixelLayout::L8: run8<1>(src, dst, xt, yt); break;
    case PixelLayout::La8: run8<2>(src, dst, xt, yt); break;
    case PixelLayout::Rgb8: run8<3>(src, dst, xt, yt); break;
    case PixelLayout::Rgba8: run8<4>(src, dst, xt, yt); break;
    case PixelLayout::L16: runf<uint16_t, 1>(src, dst, xt, yt); break;
    case PixelLayout::La16: runf<uint16_t, 2>(src, dst, xt, yt); break;
    case PixelLayout::Rgb16: runf<uint16_t, 3>(src, dst, xt, yt); break;
    case PixelLayout::Rgba16: runf<uint16_t, 4>(src, dst, xt, yt); break;
    case PixelLayout::Rgb32F: runf<float, 3>(src, dst, xt, yt); break;
    case PixelLayout::Rgba32F: runf<float, 4>(src, dst, xt, yt); break;
  }
  return dst;
}

void convolve_row8(unsigned channels, const uint8_t** rows, size_t in_row, const Taps* xt, const Taps* yt,
                   uint32_t y, uint8_t* tmp, uint8_t* out) {
  switch (channels) {
    case 1: row8<1>(rows, in_row, xt, yt, y, tmp, out); break;
    case 2: row8<2>(rows, in_row, xt, yt, y, tmp, out); break;
    case 3: row8<3>(rows, in_row, xt, yt, y, tmp, out); break;
    default: row8<4>(rows, in_row, xt, yt, y, tmp, out); break;
  }
}

Image sample_nearest(const Image& src, uint32_t width, uint32_t height) {
  Image dst(width, height, src.layout());
  if (dst.empty() || src.empty()) return dst;
  const auto xs = nearest_index(src.width(), width);
  const auto ys = nearest_index(src.height(), height);
  switch (src.bytes_per_pixel()) {
    case 1: gather<1>(src, dst, xs, ys); break;
    case 2: gather<2>(src, dst, xs, ys); break;
    case 3: gather<3>(src, dst, xs, ys); break;
    case 4: gather<4>(src, dst, xs, ys); break;
    case 6: gather<6>(src, dst, xs, ys); break;
    case 8: gather<8>(src, dst, xs, ys); break;
    case 12: gather<12>(src, dst, xs, ys); break;
    default: gather<16>(src, dst, xs, ys); break;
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
