// Weight tables of the separable convolution engine.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ops/resample.hpp"

namespace quarvel_core::detail {
namespace {

// Builds the weight tables of the separable convolution. resample_taps maps each output centre
// into input coordinates, widens the kernel by the shrink ratio and evaluates it over the input
// samples it reaches. gaussian_taps does the same with a Gaussian of radius ceil(3 sigma) at scale
// 1. Both pass per-output windows to finish, which writes float weights, int16 fixed weights and
// those fixed weights packed two per int32, all at one stride shared by every output.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double a = std::numbers::pi * x;
  return std::sin(a) / a;
}

double kernel_value(Kernel k, double x) {
  const double t = std::fabs(x);
  switch (k) {
    case Kernel::Box:
      return t <= 0.5 ? 1.0 : 0.0;
    case Kernel::Triangle:
      return t < 1.0 ? 1.0 - t : 0.0;
    case Kernel::CatmullRom:
      // The cubic pieces give 1 at t = 0 and 0 at both t = 1 and t = 2.
      if (t < 1.0) return (1.5 * t - 2.5) * t * t + 1.0;
      if (t < 2.0) return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
      return 0.0;
    case Kernel::Lanczos3:
      return t < 3.0 ? sinc(t) * sinc(t / 3.0) : 0.0;
  }
  return 0.0;
}

// Turns per-output float windows into the final table: trims zero weights at
// the ends, normalises, quantises so the fixed weights sum to exactly one (a
// constant image then stays constant), and pads to an even stride.
struct Window {
  uint32_t first;
  std::vector<double> w;
};

Taps finish(uint32_t in, uint32_t out, std::vector<Window>& windows) {
  Taps t;
  t.in = in;
  t.out = out;
  uint32_t widest = 1;
  for (auto& win : windows) {
    // Trimming stops at one weight, so an all-zero window keeps a single entry.
    size_t lo = 0, hi = win.w.size();
    while (hi > lo + 1 && win.w[hi - 1] == 0.0) --hi;
    while (hi > lo + 1 && win.w[lo] == 0.0) ++lo;
    win.first += static_cast<uint32_t>(lo);
    win.w = std::vector<double>(win.w.begin() + lo, win.w.begin() + hi);
    widest = std::max<uint32_t>(widest, static_cast<uint32_t>(win.w.size()));
  }
  // Padded to a multiple of 8 with zero weights: the horizontal kernel takes 8 taps a step.
  t.stride = (widest + 7) & ~7u;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(size_t(out) * t.stride, 0.0f);
  t.fixed.assign(size_t(out) * t.stride, 0);
  t.pairs.assign(size_t(out) * t.stride / 2, 0);
  for (uint32_t o = 0; o < out; ++o) {
    Window& win = windows[o];
    double sum = 0.0;
    for (double v : win.w) sum += v;
    // The negated test also catches a NaN sum. The window then falls back to a single weight of 1
    // on its middle sample, clamped to the last input.
    if (!(std::fabs(sum) > 1e-12)) {
      // Nothing of the kernel falls on a sample: take the middle one.
      const uint32_t mid = win.first + static_cast<uint32_t>(win.w.size() / 2);
      win.first = std::min(mid, in - 1);
      win.w.assign(1, 1.0);
      sum = 1.0;
    }
    t.first[o] = win.first;
    t.count[o] = static_cast<uint32_t>(win.w.size());
    float* wf = &t.weights[size_t(o) * t.stride];
    int16_t* wi = &t.fixed[size_t(o) * t.stride];
    int32_t total = 0;
    size_t biggest = 0;
    for (size_t k = 0; k < win.w.size(); ++k) {
      const double v = win.w[k] / sum;
      wf[k] = static_cast<float>(v);
      // Normalised weights stay well inside +-2, so int16 holds them.
      const long q = std::lround(std::clamp(v, -1.99, 1.99) * kWeightOne);
      wi[k] = static_cast<int16_t>(q);
      total += wi[k];
      if (std::abs(wi[k]) > std::abs(wi[biggest])) biggest = k;
    }
    // Rounding leftovers go to the largest weight so the fixed weights sum exactly to kWeightOne;
    // for example, a total one short adds 1 to that weight.
    wi[biggest] = static_cast<int16_t>(wi[biggest] + (kWeightOne - total));
    int32_t* wp = &t.pairs[size_t(o) * t.stride / 2];
    // Each pair puts weight k in the low 16 bits and weight k + 1 in the high 16 bits. The even
    // stride keeps k + 1 in range, and padding pairs are zero.
    for (uint32_t k = 0; k < t.stride; k += 2)
      wp[k / 2] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(wi[k])) |
                                       (static_cast<uint32_t>(static_cast<uint16_t>(wi[k + 1])) << 16));
  }
  return t;
}

}  // namespace

double kernel_support(Kernel k) {
  switch (k) {
    case Kernel::Box:
      return 0.5;
    case Kernel::Triangle:
      return 1.0;
    case Kernel::CatmullRom:
      return 2.0;
    case Kernel::Lanczos3:
      return 3.0;
  }
  return 1.0;
}

Taps resample_taps(uint32_t in, uint32_t out, Kernel kernel) {
  const double ratio = double(in) / double(out);
  // Shrinking stretches the kernel by the ratio so each output spans that many inputs; enlarging
  // keeps the kernel at unit width.
  const double scale = std::max(ratio, 1.0);
  const double support = kernel_support(kernel) * scale;
  std::vector<Window> windows(out);
  for (uint32_t o = 0; o < out; ++o) {
    // Example: 64 to 32 with Triangle gives ratio 2, support 2 and centre 1.0 for o = 0. Samples
    // 0, 1 and 2 then weigh 0.75, 0.75 and 0.25 before normalising.
    const double centre = (o + 0.5) * ratio;
    int64_t lo = static_cast<int64_t>(std::floor(centre - support));
    int64_t hi = static_cast<int64_t>(std::ceil(centre + support));
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, in);
    if (hi <= lo) {
      lo = std::min<int64_t>(static_cast<int64_t>(centre), int64_t(in) - 1);
      hi = lo + 1;
    }
    Window& win = windows[o];
    win.first = static_cast<uint32_t>(lo);
    win.w.resize(size_t(hi - lo));
    for (int64_t i = lo; i < hi; ++i) win.w[size_t(i - lo)] = kernel_value(kernel, (double(i) + 0.5 - centre) / scale);
  }
  return finish(in, out, windows);
}

Taps gaussian_taps(uint32_t n, float sigma) {
  const double s = sigma;
  // A sigma of 1 gives radius 3 and 7 weights. finish normalises them, so windows cut at the image
  // edge still sum to one.
  const int64_t radius = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(3.0 * s)));
  std::vector<double> g(size_t(2 * radius + 1));
  for (int64_t k = -radius; k <= radius; ++k)
    g[size_t(k + radius)] = std::exp(-(double(k) * double(k)) / (2.0 * s * s));
  std::vector<Window> windows(n);
  for (uint32_t o = 0; o < n; ++o) {
    const int64_t lo = std::max<int64_t>(0, int64_t(o) - radius);
    const int64_t hi = std::min<int64_t>(n, int64_t(o) + radius + 1);
    Window& win = windows[o];
    win.first = static_cast<uint32_t>(lo);
    win.w.resize(size_t(hi - lo));
    for (int64_t i = lo; i < hi; ++i) win.w[size_t(i - lo)] = g[size_t(i - int64_t(o) + radius)];
  }
  return finish(n, n, windows);
}

}  // namespace quarvel_core::detail
