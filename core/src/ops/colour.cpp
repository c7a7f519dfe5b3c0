// Brightness, contrast and the saturation / exposure / gamma pass.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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
    // Coarse buckets of the bit pattern: one without a crossing (or its guard)
    // has a single level; the few others take the search below.
    bucket_.assign((one >> kBucketShift) + 1, kMixed);
    for (uint32_t i = 0; i < bucket_.size(); ++i) {
      const uint32_t lo = i << kBucketShift, hi = lo + ((1u << kBucketShift) - 1);
      const int a = level_of(lo), b = level_of(hi);
      if (a == b && !near(lo, a) && !near(hi, b)) bucket_[i] = uint8_t(a);
    }
  }
  uint8_t operator()(float v) const {
    const uint32_t b = bits(v);
    if (b >> 31) return direct(v);  // -0 (never produced by the pass, but not level 255)
    const uint32_t i = b >> kBucketShift;
    if (i < bucket_.size() && bucket_[i] != kMixed) return bucket_[i];
    const int j = level_of(b);
    if (near(b, j)) return direct(v);
    return uint8_t(j);
  }
  uint8_t direct(float v) const { return sat_u8(std::clamp(powf(v, inv_) * 255.0f, 0.0f, 255.0f)); }

 private:
  static constexpr uint32_t kGuard = 64;
  static constexpr uint32_t kBucketShift = 12;
  static constexpr uint16_t kMixed = 256;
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
