// Brightness, contrast and the saturation / exposure / gamma pass.
#include <algorithm>
#include <array>
#include <cmath>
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

Image colour_pass(const Image& image, float saturation, float exposure, float gamma) {
  Image out = image.layout() == PixelLayout::Rgba8 ? image : to_rgba8(image);
  const float s = 1.0f + saturation / 100.0f;
  const float k = powf(2.0f, exposure);
  const float inv = 1.0f / gamma;
  const bool raise = inv != 1.0f;
  auto channel = [&](float c, float l) {
    float v = ((c - l) * s + l) / 255.0f;
    if (v < 0.0f) v = 0.0f;
    v = v * k;
    // powf(v, 1) is v exactly, so the call is skipped for gamma 1.
    const float g = raise ? powf(v, inv) : v;
    return sat_u8(std::clamp(g * 255.0f, 0.0f, 255.0f));
  };
  uint8_t* p = out.data();
  const size_t pixels = size_t(out.width()) * out.height();
  // Neighbouring pixels often repeat; the last result is reused for them.
  std::array<uint8_t, 3> last_in{}, last_out{};
  bool have_last = false;
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    if (have_last && p[0] == last_in[0] && p[1] == last_in[1] && p[2] == last_in[2]) {
      p[0] = last_out[0], p[1] = last_out[1], p[2] = last_out[2];
      continue;
    }
    last_in = {p[0], p[1], p[2]};
    const float r = p[0], g = p[1], b = p[2];
    const float l = (0.2126f * r + 0.7152f * g) + 0.0722f * b;
    p[0] = channel(r, l), p[1] = channel(g, l), p[2] = channel(b, l);
    last_out = {p[0], p[1], p[2]};
    have_last = true;
  }
  return out;
}

}  // namespace quarvel_core
