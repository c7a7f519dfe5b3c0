// Unsharp mask over the separable Gaussian of the convolution engine.
#include <algorithm>
#include <cstdlib>

#include "ops/resample.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {
namespace {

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

}  // namespace

Image unsharpen(Image image, float sigma, int32_t threshold) {
  if (!(sigma > 0.0f) || image.empty()) return image;
  const detail::Taps xt = detail::gaussian_taps(image.width(), sigma);
  const detail::Taps yt = detail::gaussian_taps(image.height(), sigma);
  const Image blurred = detail::convolve(image, &xt, &yt);
  Image out = std::move(image);
  switch (bytes_per_sample(out.layout())) {
    case 1:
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
        return std::fabs(d) * 255.0f > float(threshold) ? std::clamp(c + d, 0.0f, 1.0f) : c;
      });
  }
  return out;
}

}  // namespace quarvel_core
