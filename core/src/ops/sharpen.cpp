// Unsharp mask over the separable Gaussian of the convolution engine.
#include <algorithm>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "ops/resample.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {
namespace {

// Sharpens with an unsharp mask. unsharpen first blurs the image with Gaussian taps on both axes.
// Each colour sample whose distance from its blurred value exceeds the threshold is then moved by
// that distance again, clamped to the sample range, and the last channel is left alone when the
// layout has alpha. On x86, RGB8 and RGBA8 buffers go through combine8_sse2 sixteen bytes at a
// time, and a scalar loop finishes the rest. Every other layout uses combine with a lambda per
// sample type.
template <class T, class Fn>
void combine(Image& out, const Image& blurred, Fn&& fn) {
  const unsigned c = out.channels();
  const unsigned colour = has_alpha(out.layout()) ? c - 1 : c;
  T* s = out.samples<T>();
  const T* b = blurred.samples<T>();
  const size_t pixels = size_t(out.width()) * out.height();
  for (size_t p = 0; p < pixels; ++p, s += c, b += c)
    for (unsigned k = 0; k < colour; ++k) s[k] = fn(s[k], b[k]);
}

#if defined(__x86_64__) || defined(__i386__)
// 8-bit RGB and RGBA, 16 samples a step; with alpha every fourth byte is
// put back afterwards. Returns how many samples were done.
size_t combine8_sse2(uint8_t* c, const uint8_t* b, size_t n, int32_t threshold, bool rgba) {
  const __m128i zero = _mm_setzero_si128();
  // The threshold is clamped to fit int16. A negative threshold becomes -1, so every sample
  // passes, as in the scalar test, and 8-bit differences never come near 32767.
  const __m128i t = _mm_set1_epi16(int16_t(std::clamp(threshold, -1, 32767)));
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    auto half = [&](__m128i c16, __m128i b16, __m128i& mask) {
      const __m128i d = _mm_sub_epi16(c16, b16);
      mask = _mm_cmpgt_epi16(_mm_max_epi16(d, _mm_sub_epi16(zero, d)), t);
      return _mm_add_epi16(c16, d);
    };
    __m128i mlo, mhi;
    const __m128i rlo = half(_mm_unpacklo_epi8(cv, zero), _mm_unpacklo_epi8(bv, zero), mlo);
    const __m128i rhi = half(_mm_unpackhi_epi8(cv, zero), _mm_unpackhi_epi8(bv, zero), mhi);
    // Signed packing keeps -1 as 0xFF and 0 as 0, which turns the two word masks into one byte
    // mask in load order.
    __m128i m = _mm_packs_epi16(mlo, mhi);
    if (rgba) m = _mm_andnot_si128(alpha, m);
    const __m128i r = _mm_packus_epi16(rlo, rhi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_or_si128(_mm_and_si128(m, r), _mm_andnot_si128(m, cv)));
  }
  return i;
}
#endif

}  // namespace

Image unsharpen(Image image, float sigma, int32_t threshold) {
  // Written as !(sigma > 0) so that a NaN sigma also returns the image untouched.
  if (!(sigma > 0.0f) || image.empty()) return image;
  const detail::Taps xt = detail::gaussian_taps(image.width(), sigma);
  const detail::Taps yt = detail::gaussian_taps(image.height(), sigma);
  const Image blurred = detail::convolve(image, &xt, &yt);
  // The blur has already read image, so it can now be moved into the result.
  Image out = std::move(image);
  switch (bytes_per_sample(out.layout())) {
    case 1:
#if defined(__x86_64__) || defined(__i386__)
      if (out.layout() == PixelLayout::Rgb8 || out.layout() == PixelLayout::Rgba8) {
        const size_t n = out.size_bytes();
        const size_t done = combine8_sse2(out.data(), blurred.data(), n, threshold, out.layout() == PixelLayout::Rgba8);
        const bool rgba = out.layout() == PixelLayout::Rgba8;
        for (size_t i = done; i < n; ++i) {
          // Indices count from the start of the buffer, so in RGBA8 every i % 4 == 3 is an alpha
          // byte.
          if (rgba && i % 4 == 3) continue;
          const int32_t c = out.data()[i], d = c - int32_t(blurred.data()[i]);
          if (std::abs(d) > threshold) out.data()[i] = uint8_t(std::clamp(c + d, 0, 255));
        }
        break;
      }
#endif
      combine<uint8_t>(out, blurred, [&](uint8_t c, uint8_t b) -> uint8_t {
        const int32_t d = int32_t(c) - int32_t(b);
        return std::abs(d) > threshold ? uint8_t(std::clamp(int32_t(c) + d, 0, 255)) : c;
      });
      break;
    case 2:
      combine<uint16_t>(out, blurred, [&](uint16_t c, uint16_t b) -> uint16_t {
        const int32_t d = int32_t(c) - int32_t(b);
        return std::abs(d) > threshold ? uint16_t(std::clamp(int32_t(c) + d, 0, 65535)) : c;
      });
      break;
    default:
      combine<float>(out, blurred, [&](float c, float b) -> float {
        const float d = c - b;
        // Float samples are compared in 8-bit units: with threshold 3, a difference must exceed
        // 3/255, about 0.0118.
        return std::fabs(d) * 255.0f > float(threshold) ? std::clamp(c + d, 0.0f, 1.0f) : c;
      });
  }
  return out;
}

}  // namespace quarvel_core
