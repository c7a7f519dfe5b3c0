// Brightness, contrast and the saturation / exposure / gamma pass.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif
#include <optional>
#include <vector>

#include "quarvel/core/ops.hpp"

namespace quarvel_core {
namespace {

// Colour channels only: the alpha sample of every pixel is left alone.
template <class T, class Fn>
void map_colour(Image& image, Fn&& fn) {
  const unsigned c = image.channels();
  const unsigned colour = has_alpha(image.layout()) ? c - 1 : c;
  T* s = image.samples<T>();
  const size_t pixels = size_t(image.width()) * image.height();
  for (size_t p = 0; p < pixels; ++p, s += c)
    for (unsigned k = 0; k < colour; ++k) s[k] = fn(s[k]);
}

// 8- and 16-bit samples through a table of every value.
template <class T, class Fn>
void map_table(Image& image, Fn&& fn) {
  constexpr size_t n = size_t(std::numeric_limits<T>::max()) + 1;
  std::vector<T> lut(n);
  for (size_t v = 0; v < n; ++v) lut[v] = fn(static_cast<T>(v));
  map_colour<T>(image, [&](T v) { return lut[v]; });
}

}  // namespace

Image brighten(Image image, int32_t amount) {
  if (amount == 0 || image.empty()) return image;
  switch (bytes_per_sample(image.layout())) {
    case 1:
      map_table<uint8_t>(image, [&](uint8_t v) { return uint8_t(std::clamp<int64_t>(int64_t(v) + amount, 0, 255)); });
      break;
    case 2:
      map_table<uint16_t>(image,
                          [&](uint16_t v) { return uint16_t(std::clamp<int64_t>(int64_t(v) + amount, 0, 65535)); });
      break;
    default: {
      const float d = float(amount) / 255.0f;
      map_colour<float>(image, [&](float v) { return std::clamp(v + d, 0.0f, 1.0f); });
    }
  }
  return image;
}

Image adjust_contrast(Image image, float contrast) {
  if (contrast == 0.0f || image.empty()) return image;
  float p = (100.0f + contrast) / 100.0f;
  p = p * p;
  switch (bytes_per_sample(image.layout())) {
    case 1:
      map_table<uint8_t>(image, [&](uint8_t v) {
        const float m = 255.0f;
        return sat_u8(std::clamp(((float(v) / m - 0.5f) * p + 0.5f) * m, 0.0f, m));
      });
      break;
    case 2:
      map_table<uint16_t>(image, [&](uint16_t v) {
        const float m = 65535.0f;
        const float r = std::clamp(((float(v) / m - 0.5f) * p + 0.5f) * m, 0.0f, m);
        return static_cast<uint16_t>(r);
      });
      break;
    default:
      map_colour<float>(image, [&](float v) { return std::clamp((v - 0.5f) * p + 0.5f, 0.0f, 1.0f); });
  }
  return image;
}

namespace {

// trunc(clamp(powf(v, inv) * 255, 0, 255)) for v >= 0 without a powf per sample.
// The level only changes where powf(v, inv) * 255 crosses an integer; the 255
// crossings are found once by bisection over the float bit patterns. A value
// well away from every crossing takes its level from the table; one within a
// few dozen ulps of a crossing (where powf's last-ulp error could matter) is
// computed directly, so the result is always that of the direct formula.
class GammaLevels {
 public:
  explicit GammaLevels(float inv) : inv_(inv) {
    const uint32_t one = bits(1.0f);
    cross_[0] = 0;
    for (int j = 1; j < 256; ++j) {
      uint32_t lo = cross_[j - 1], hi = one;  // direct(one) is 255
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (direct(from_bits(mid)) >= j)
          hi = mid;
        else
          lo = mid + 1;
      }
      cross_[j] = lo;
    }
    // kBuckets equal slices of 0..1: one without a crossing (or its guard) has a
    // single level; the few others (at most one per crossing) take the search.
    // Everything from 1 up is 255: powf(v, inv) is at least 1 there.
    bucket_.assign(kBuckets + 1, kMixed);
    for (uint32_t i = 0; i < kBuckets; ++i) {
      const uint32_t lo = bits(float(i) / float(kBuckets));
      const uint32_t hi = bits(float(i + 1) / float(kBuckets)) - 1;
      const int a = level_of(lo), b = level_of(hi);
      if (a == b && !near(lo, a) && !near(hi, b)) bucket_[i] = uint8_t(a);
    }
    bucket_[kBuckets] = 255;
  }
  // The slice of a value v >= 0 (v * kBuckets is exact, a power of two).
  static uint32_t slice(float v) { return uint32_t(std::min(v, 1.0f) * float(kBuckets)); }
  uint16_t bucket(uint32_t slice) const { return bucket_[slice]; }
  static constexpr uint16_t kMixed = 256;
  static constexpr uint32_t kBuckets = 16384;

  uint8_t operator()(float v) const {
    if (std::signbit(v)) return direct(v);  // -0 (never produced by the pass, but not level 255)
    const uint16_t level = bucket_[slice(v)];
    if (level != kMixed) return uint8_t(level);
    return slow(v);
  }
  // Out of line: the rare path must not be computed for every value.
  __attribute__((noinline)) uint8_t slow(float v) const {
    const uint32_t b = bits(v);
    const int j = level_of(b);
    if (near(b, j)) return direct(v);
    return uint8_t(j);
  }
  uint8_t direct(float v) const { return sat_u8(std::clamp(powf(v, inv_) * 255.0f, 0.0f, 255.0f)); }

 private:
  static constexpr uint32_t kGuard = 64;
  // The number of crossings at or below the bit pattern b.
  int level_of(uint32_t b) const {
    int j = 0;
    for (int step = 128; step > 0; step >>= 1)
      if (j + step < 256 && cross_[j + step] <= b) j += step;
    return j;
  }
  bool near(uint32_t b, int j) const {
    return (j > 0 && b - cross_[j] < kGuard) || (j < 255 && cross_[j + 1] - b <= kGuard);
  }
  static uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
  }
  static float from_bits(uint32_t b) {
    float v;
    std::memcpy(&v, &b, 4);
    return v;
  }
  float inv_;
  uint32_t cross_[256];
  std::vector<uint16_t> bucket_;
};

}  // namespace

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step in SSE single precision: the same operations in the same
// order as the per-pixel code (no fused multiply-add), so the same results.
// With a gamma the levels are then looked up per channel.
size_t colour_pass_sse2(uint8_t* p, size_t pixels, float s, float k, const GammaLevels* levels) {
  const __m128 vs = _mm_set1_ps(s), vk = _mm_set1_ps(k), v255 = _mm_set1_ps(255.0f), zero = _mm_setzero_ps();
  const __m128 wr = _mm_set1_ps(0.2126f), wg = _mm_set1_ps(0.7152f), wb = _mm_set1_ps(0.0722f);
  const __m128i byte = _mm_set1_epi32(0xFF), alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4, p += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128 r = _mm_cvtepi32_ps(_mm_and_si128(px, byte));
    const __m128 g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), byte));
    const __m128 b = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), byte));
    const __m128 l = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, r), _mm_mul_ps(wg, g)), _mm_mul_ps(wb, b));
    auto value = [&](__m128 c) {
      const __m128 v = _mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(c, l), vs), l), v255);
      return _mm_mul_ps(_mm_max_ps(v, zero), vk);
    };
    const __m128 vr = value(r), vg = value(g), vb = value(b);
    __m128i ir, ig, ib;
    if (levels) {
      // The values are never negative here (max with +0 above), so slices apply.
      alignas(16) float f[12];
      alignas(16) int32_t sl[12], lv[12];
      _mm_store_ps(f, vr), _mm_store_ps(f + 4, vg), _mm_store_ps(f + 8, vb);
      const __m128 top = _mm_set1_ps(1.0f), n = _mm_set1_ps(float(GammaLevels::kBuckets));
      _mm_store_si128(reinterpret_cast<__m128i*>(sl), _mm_cvttps_epi32(_mm_mul_ps(_mm_min_ps(vr, top), n)));
      _mm_store_si128(reinterpret_cast<__m128i*>(sl + 4), _mm_cvttps_epi32(_mm_mul_ps(_mm_min_ps(vg, top), n)));
      _mm_store_si128(reinterpret_cast<__m128i*>(sl + 8), _mm_cvttps_epi32(_mm_mul_ps(_mm_min_ps(vb, top), n)));
      for (int j = 0; j < 12; ++j) {
        const uint16_t level = levels->bucket(uint32_t(sl[j]));
        lv[j] = level != GammaLevels::kMixed ? level : levels->slow(f[j]);
      }
      const int32_t* lr = lv;
      const int32_t* lg = lv + 4;
      const int32_t* lb = lv + 8;
      ir = _mm_load_si128(reinterpret_cast<const __m128i*>(lr));
      ig = _mm_load_si128(reinterpret_cast<const __m128i*>(lg));
      ib = _mm_load_si128(reinterpret_cast<const __m128i*>(lb));
    } else {
      auto level = [&](__m128 v) { return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(v, v255), zero), v255)); };
      ir = level(vr), ig = level(vg), ib = level(vb);
    }
    const __m128i rgb = _mm_or_si128(ir, _mm_or_si128(_mm_slli_epi32(ig, 8), _mm_slli_epi32(ib, 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(rgb, _mm_and_si128(px, alpha)));
  }
  return i;
}
#endif

}  // namespace

Image colour_pass(Image image, float saturation, float exposure, float gamma) {
  Image out = image.layout() == PixelLayout::Rgba8 ? std::move(image) : to_rgba8(image);
  const float s = 1.0f + saturation / 100.0f;
  const float k = powf(2.0f, exposure);
  const float inv = 1.0f / gamma;
  // powf(v, 1) is v exactly (checked over every float), so gamma 1 needs no table.
  const bool raise = inv != 1.0f;
  std::optional<GammaLevels> levels;
  if (raise) levels.emplace(inv);
  auto channel = [&](float c, float l) -> uint8_t {
    float v = ((c - l) * s + l) / 255.0f;
    if (v < 0.0f) v = 0.0f;
    v = v * k;
    if (raise) return (*levels)(v);
    return sat_u8(std::clamp(v * 255.0f, 0.0f, 255.0f));
  };
  uint8_t* p = out.data();
  const size_t pixels = size_t(out.width()) * out.height();
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  i = colour_pass_sse2(p, pixels, s, k, raise ? &*levels : nullptr);
  p += 4 * i;
#endif
  for (; i < pixels; ++i, p += 4) {
    const float r = p[0], g = p[1], b = p[2];
    const float l = (0.2126f * r + 0.7152f * g) + 0.0722f * b;
    p[0] = channel(r, l), p[1] = channel(g, l), p[2] = channel(b, l);
  }
  return out;
}

}  // namespace quarvel_core
