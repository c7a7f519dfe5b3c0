/*
 * Checks the resize, fit and fill geometry, thumbnail, crop and unsharp operations against worked
 * values, flat images and a double-precision resampler built here from the kernel formulas. noise
 * and constant make seeded or per-channel flat inputs; weights and reference compute the expected
 * samples of a separable resize; on_both_kernel_sets repeats a test body under the fastest and
 * then the baseline kernels. The comparisons read samples as uint8_t, uint16_t or float depending
 * on bytes_per_sample, so each helper handles those three widths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "quarvel/core/ops.hpp"

using namespace quarvel_core;

namespace {

// The reference kernel has no Nearest case and would fall through to the Lanczos formula, so the
// comparison with the plain resampler loops over the other three filters only.
const Filter kFilters[] = {Filter::Nearest, Filter::Triangle, Filter::CatmullRom, Filter::Lanczos3};

// Samples within the middle half of the range (when mid is set) so that no filter's
// overshoot reaches the clamps: the 8-bit path clamps between its passes.
Image noise(uint32_t w, uint32_t h, PixelLayout layout, uint32_t seed, bool mid = false) {
  Image im(w, h, layout);
  std::mt19937 rng(seed);
  if (is_float(layout)) {
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    // Float layouts are filled as size_bytes()/4 samples, one 32-bit float each, drawn from [0,
    // 1).
    for (size_t i = 0; i < im.size_bytes() / 4; ++i) im.samples<float>()[i] = d(rng);
  } else {
    // With mid set each byte is 64 plus 0..127, that is 64..191; otherwise it is the low byte of
    // the generator's output.
    for (auto& b : im.bytes()) b = mid ? uint8_t(64 + rng() % 128) : uint8_t(rng());
  }
  return im;
}

// Each channel k gets its own value in every pixel, so the image is flat per channel but channels
// differ, which shows any mixing of channels.
Image constant(uint32_t w, uint32_t h, PixelLayout layout) {
  Image im(w, h, layout);
  const unsigned c = im.channels();
  const size_t n = size_t(w) * h * c;
  for (size_t i = 0; i < n; ++i) {
    const unsigned k = unsigned(i % c);
    switch (bytes_per_sample(layout)) {
      case 1:
        // For four 8-bit channels this gives 37, 107, 177, 247.
        im.samples<uint8_t>()[i] = uint8_t(37 + 70 * k);
        break;
      case 2:
        // For four 16-bit channels this gives 1234, 21234, 41234, 61234, all below 65535.
        im.samples<uint16_t>()[i] = uint16_t(1234 + 20000 * k);
        break;
      default:
        // For four float channels this gives 0.125, 0.375, 0.625, 0.875.
        im.samples<float>()[i] = 0.125f + 0.25f * float(k);
        break;
    }
  }
  return im;
}

// A plain double-precision resampler written from the kernel definitions, used
// to catch faults of the fast paths (lane order, tails, edge windows).
double kernel(Filter f, double x) {
  // Each kernel is symmetric, so only the distance matters.
  x = std::fabs(x);
  // Normalised sinc with its limit 1 at zero.
  auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
  switch (f) {
    case Filter::Triangle:
      return x < 1 ? 1 - x : 0;
    case Filter::CatmullRom:
      // Cubic pieces with value 1 at 0 and 0 at 1 and 2: at x = 1 the first piece is 1.5 - 2.5 + 1
      // = 0.
      return x < 1 ? 1.5 * x * x * x - 2.5 * x * x + 1 : x < 2 ? -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2 : 0;
    default:
      // Lanczos3 here, and also the fall-through for any filter not named above.
      return x < 3 ? sinc(x) * sinc(x / 3) : 0;
  }
}
// Half-width of each kernel in input samples before stretching.
double support(Filter f) { return f == Filter::Triangle ? 1 : f == Filter::CatmullRom ? 2 : 3; }

// Each output index o is centred at (o + 0.5) * ratio in input coordinates; when shrinking (ratio
// > 1) the kernel is widened by s = ratio so every covered input counts. Taps are clipped to [0,
// in) and the weights divided by their sum, so windows cut by an edge still sum to 1. Example: in
// = 2, out = 4, Triangle: o = 1 gives c = 0.75, taps 0 and 1 with weights 0.75 and 0.25, so a 0 to
// 255 step gives 63.75.
std::vector<std::vector<std::pair<uint32_t, double>>> weights(Filter f, uint32_t in, uint32_t out) {
  std::vector<std::vector<std::pair<uint32_t, double>>> all(out);
  const double ratio = double(in) / out, s = std::max(ratio, 1.0);
  for (uint32_t o = 0; o < out; ++o) {
    const double c = (o + 0.5) * ratio;
    double sum = 0;
    for (int64_t i = std::max<int64_t>(0, int64_t(std::floor(c - support(f) * s)));
         i < std::min<int64_t>(in, int64_t(std::ceil(c + support(f) * s))); ++i) {
      const double w = kernel(f, (i + 0.5 - c) / s);
      all[o].push_back({uint32_t(i), w});
      sum += w;
    }
    for (auto& p : all[o]) p.second /= sum;
  }
  return all;
}

// Applies the row and column weight lists as an outer product over each output pixel and channel,
// in double precision with no rounding or clamping between the passes; the result is laid out like
// the image's samples.
std::vector<double> reference(const Image& im, uint32_t ow, uint32_t oh, Filter f) {
  const unsigned c = im.channels();
  const auto wx = weights(f, im.width(), ow), wy = weights(f, im.height(), oh);
  auto sample = [&](uint32_t x, uint32_t y, unsigned k) -> double {
    const size_t i = (size_t(y) * im.width() + x) * c + k;
    switch (bytes_per_sample(im.layout())) {
      case 1:
        return im.samples<uint8_t>()[i];
      case 2:
        return im.samples<uint16_t>()[i];
      default:
        return im.samples<float>()[i];
    }
  };
  std::vector<double> out(size_t(ow) * oh * c);
  for (uint32_t y = 0; y < oh; ++y)
    for (uint32_t x = 0; x < ow; ++x)
      for (unsigned k = 0; k < c; ++k) {
        double v = 0;
        for (auto [sy, wyv] : wy[y])
          for (auto [sx, wxv] : wx[x]) v += wyv * wxv * sample(sx, sy, k);
        out[(size_t(y) * ow + x) * c + k] = v;
      }
  return out;
}

// Runs body with the fastest kernels of this CPU, then with the baseline ones.
template <class Body>
void on_both_kernel_sets(Body&& body) {
  // Fastest first, then baseline; the trace labels any failure with the kernel set it ran under.
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline kernels" : "fastest kernels");
    use_baseline_kernels(baseline);
    body();
  }
  // Restores the fastest kernels so later tests do not keep running on the baseline ones.
  use_baseline_kernels(false);
}

}  // namespace

// fit scales to lie inside the box, fill to cover it, both keeping the aspect ratio and also
// enlarging. Example: 4000x3000 into 1000x1000 has scales 0.25 and 0.333; fit takes the smaller
// (1000x750), fill the larger (1333x1000).
TEST(ResizeGeometry, FitAndFillSizes) {
  struct Case {
    uint32_t w, h, bw, bh;
    Size fit, fill;
  };
  const Case cases[] = {
      {4000, 3000, 1000, 1000, {1000, 750}, {1333, 1000}},
      {2000, 500, 1000, 500, {1000, 250}, {2000, 500}},
      {800, 600, 1000, 1000, {1000, 750}, {1333, 1000}},
      {160, 80, 400, 3000, {400, 200}, {6000, 3000}},
      {1000, 100, 100, 10, {100, 10}, {100, 10}},
      {1000, 1, 10, 10, {10, 1}, {10000, 10}},  // a side never drops below 1
      {3, 3, 2, 2, {2, 2}, {2, 2}},
      {5, 3, 2, 2, {2, 1}, {3, 2}},   // 1.2 rounds to 1, 3.33 to 3
      {7, 2, 4, 4, {4, 1}, {14, 4}},  // 1.14 -> 1
      {1, 1, 0, 5, {1, 1}, {5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.bw << "x" << c.bh);
    EXPECT_EQ(fit_size(c.w, c.h, c.bw, c.bh), c.fit);
    EXPECT_EQ(fill_size(c.w, c.h, c.bw, c.bh), c.fill);
  }
}

TEST(ResizeGeometry, FillTakesTheCentredWindow) {
  // Column x holds x, row y holds y: a nearest-neighbour fill shows where the window sits.
  const Image im = rgba8_from_fn(200, 50, [](uint32_t x, uint32_t y) {
    return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 0, 255};
  });
  // Scales are 0.5 and 1; fill takes 1, so the 200 columns are cut to 100 starting at (200 - 100)
  // / 2 = 50.
  const Image wide = resize_fill(im, 100, 50, Filter::Nearest);  // unscaled, offset 50
  ASSERT_EQ(wide.width(), 100u);
  ASSERT_EQ(wide.height(), 50u);
  EXPECT_EQ(wide.row(0)[0], 50);
  // Byte 4 * 99 + 1 is the green sample of the last pixel, so it gives the row.
  EXPECT_EQ(wide.row(49)[4 * 99 + 1], 49);
  // Scales are 11/200 and 20/50; fill takes 0.4, giving 80x20 before the window of 11 columns is
  // taken.
  const Image tall = resize_fill(im, 11, 20, Filter::Nearest);  // 80x20 scaled, offset (80-11)/2 = 34
  ASSERT_EQ(tall.width(), 11u);
  ASSERT_EQ(tall.height(), 20u);
  EXPECT_EQ(tall.row(0)[0], 86);  // column 34 of 80 samples column floor(34.5 * 2.5) = 86
}

// Every filter must return the input unchanged when the output size equals the input size,
// whichever entry point computes it.
TEST(Resize, SameSizeIsUnchanged) {
  const Image im = noise(37, 23, PixelLayout::Rgb8, 1);
  for (Filter f : kFilters) {
    EXPECT_EQ(resize_exact(im, 37, 23, f), im);
    EXPECT_EQ(resize_fit(im, 37, 23, f), im);
    // The box's width ratio is 2 and its height ratio 1; fit takes the smaller, so the size stays
    // 37x23.
    EXPECT_EQ(resize_fit(im, 74, 23, f), im);  // the height decides: same size
    EXPECT_EQ(resize_fill(im, 37, 23, f), im);
  }
}

// Normalised weights map a constant input to the same constant, so every layout, filter and size,
// shrinking, enlarging or 1x1, must give exactly the constant image again.
TEST(Resize, ConstantImagesStayConstant) {
  const PixelLayout layouts[] = {PixelLayout::L8,     PixelLayout::La8,    PixelLayout::Rgb8,
                                 PixelLayout::Rgba8,  PixelLayout::L16,    PixelLayout::Rgb16,
                                 PixelLayout::Rgba16, PixelLayout::Rgb32F, PixelLayout::Rgba32F};
  const Size sizes[] = {{13, 7}, {40, 40}, {3, 90}, {1, 1}, {97, 33}, {50, 19}};
  on_both_kernel_sets([&] {
    for (PixelLayout l : layouts) {
      const Image in = constant(50, 19, l);
      for (Filter f : kFilters)
        for (Size s : sizes) {
          SCOPED_TRACE(testing::Message()
                       << layout_name(l) << " filter " << int(f) << " to " << s.width << "x" << s.height);
          const Image out = resize_exact(in, s.width, s.height, f);
          ASSERT_EQ(out.width(), s.width);
          ASSERT_EQ(out.height(), s.height);
          ASSERT_EQ(out.layout(), l);
          EXPECT_TRUE(out == constant(s.width, s.height, l));
        }
    }
  });
}

TEST(Resize, TriangleTwiceAsWideByHand) {
  // Centres 0.25 and 0.75 of two samples: 0, 0.25, 0.75, 1 of the step.
  Image g8(2, 1, PixelLayout::L8);
  g8.data()[0] = 0, g8.data()[1] = 255;
  const Image o8 = resize_exact(g8, 4, 1, Filter::Triangle);
  // 0.25 * 255 = 63.75 rounds to 64 and 0.75 * 255 = 191.25 to 191.
  EXPECT_EQ(std::vector<uint8_t>(o8.data(), o8.data() + 4), (std::vector<uint8_t>{0, 64, 191, 255}));
  Image g16(1, 2, PixelLayout::L16);
  g16.samples<uint16_t>()[0] = 0, g16.samples<uint16_t>()[1] = 65535;
  const Image o16 = resize_exact(g16, 1, 4, Filter::Triangle);
  const uint16_t* s = o16.samples<uint16_t>();
  // The same step on 16 bits: 16383.75 rounds to 16384 and 49151.25 to 49151.
  EXPECT_EQ(std::vector<uint16_t>(s, s + 4), (std::vector<uint16_t>{0, 16384, 49151, 65535}));
}

TEST(Resize, NearestSamplesTheCoveredPixel) {
  Image g(6, 1, PixelLayout::L8);
  for (int i = 0; i < 6; ++i) g.data()[i] = uint8_t(10 * i);
  const Image down = resize_exact(g, 2, 1, Filter::Nearest);  // floor(0.5*3), floor(1.5*3)
  EXPECT_EQ(down.data()[0], 10);
  EXPECT_EQ(down.data()[1], 40);
  const Image up = resize_exact(g, 12, 1, Filter::Nearest);
  // Doubling the width repeats each input sample twice.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(up.data()[i], 10 * (i / 2));
}

// Every layout family and both pass orders against the plain reference: the
// 8-bit path rounds between its passes, so it may be off by a little more than
// half a level.
TEST(Resize, MatchesThePlainResampler) {
  struct Case {
    PixelLayout layout;
    uint32_t w, h, ow, oh;
  };
  const Case cases[] = {
      {PixelLayout::Rgb8, 61, 47, 23, 19},
      {PixelLayout::Rgba8, 61, 47, 23, 19},
      {PixelLayout::Rgb8, 29, 13, 70, 31},
      {PixelLayout::Rgba8, 29, 13, 70, 31},
      {PixelLayout::L8, 45, 40, 17, 80},
      {PixelLayout::La8, 33, 35, 66, 12},
      {PixelLayout::Rgb8, 100, 3, 41, 3},
      {PixelLayout::Rgba8, 5, 77, 5, 20},
      {PixelLayout::Rgb16, 31, 29, 12, 50},
      {PixelLayout::Rgba32F, 20, 31, 47, 9},
      {PixelLayout::Rgb8, 1, 1, 9, 4},
      {PixelLayout::Rgba8, 300, 2, 7, 1},
      {PixelLayout::Rgb8, 1000, 5, 1, 1},
      {PixelLayout::Rgba8, 2, 900, 3, 2},
      {PixelLayout::La16, 3, 2, 200, 150},
      // Rows narrower than the kernels' reach past a row's end, taller and as tall.
      {PixelLayout::Rgba8, 5, 4, 9, 12},
      {PixelLayout::Rgb8, 3, 5, 7, 11},
      {PixelLayout::L8, 6, 3, 20, 9},
      {PixelLayout::La8, 4, 6, 11, 13},
      {PixelLayout::Rgba8, 5, 6, 9, 6},
      {PixelLayout::Rgb8, 2, 7, 5, 7},
  };
  on_both_kernel_sets([&] {
    for (const Case& c : cases)
      for (Filter f : {Filter::Triangle, Filter::CatmullRom, Filter::Lanczos3}) {
        SCOPED_TRACE(testing::Message() << layout_name(c.layout) << " " << c.w << "x" << c.h << " to " << c.ow << "x"
                                        << c.oh << " filter " << int(f));
        // The seed is derived from the size, so each case gets its own fixed input; 8-bit inputs
        // use the middle range.
        const Image in = noise(c.w, c.h, c.layout, c.w * 31 + c.h, bytes_per_sample(c.layout) == 1);
        const Image out = resize_exact(in, c.ow, c.oh, f);
        const auto ref = reference(in, c.ow, c.oh, f);
        // Integer outputs cannot leave [0, top], so the reference is clamped to that range before
        // it is compared.
        const double top = bytes_per_sample(c.layout) == 1 ? 255 : bytes_per_sample(c.layout) == 2 ? 65535 : 1;
        // 8-bit outputs may differ by up to 1.3 levels; 16-bit and float ones by 1e-4 of the full
        // range.
        const double tol = bytes_per_sample(c.layout) == 1 ? 1.3 : top * 1e-4;
        double worst = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
          double got;
          switch (bytes_per_sample(c.layout)) {
            case 1:
              got = out.samples<uint8_t>()[i];
              break;
            case 2:
              got = out.samples<uint16_t>()[i];
              break;
            default:
              got = out.samples<float>()[i];
              break;
          }
          worst = std::max(worst, std::fabs(got - std::clamp(ref[i], 0.0, top)));
        }
        EXPECT_LE(worst, tol);
      }
  });
}

TEST(Thumbnail, FitsTheBoxEitherWay) {
  const Image im = constant(300, 200, PixelLayout::Rgb8);
  const Image small = thumbnail(im, 64, 64);
  // 300x200 into 64x64 scales by 64/300, giving a height of 42.67 that rounds to 43.
  EXPECT_EQ(small, constant(64, 43, PixelLayout::Rgb8));
  const Image big = thumbnail(im, 600, 1000);
  // The box allows twice the size, so the thumbnail is enlarged to 600x400.
  EXPECT_EQ(big, constant(600, 400, PixelLayout::Rgb8));
  // The width ratio is 1, the smaller of the two, so the image comes back unchanged.
  EXPECT_EQ(thumbnail(im, 300, 900), im);
}

TEST(Crop, WindowsAreClippedToTheImage) {
  const Image im = rgba8_from_fn(10, 8, [](uint32_t x, uint32_t y) {
    return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 0, 255};
  });
  struct Case {
    uint32_t x, y, w, h, ow, oh;
  };
  // Each case is x, y, w, h and the expected clipped size: a window at 8,6 of 5x5 keeps 2x2;
  // starting at the right edge gives width 0 with height 3; starting below the last row gives
  // height 0.
  const Case cases[] = {{2, 3, 4, 2, 4, 2},  {0, 0, 10, 8, 10, 8}, {8, 6, 5, 5, 2, 2},
                        {10, 0, 3, 3, 0, 3}, {0, 9, 3, 3, 3, 0},   {9, 7, 1, 1, 1, 1}};
  for (const Case& c : cases) {
    const Image out = crop(im, c.x, c.y, c.w, c.h);
    ASSERT_EQ(out.width(), c.ow);
    ASSERT_EQ(out.height(), c.oh);
    if (c.ow && c.oh) {
      // Red of the first pixel equals the window's left column, and green of its last pixel its
      // bottom row.
      EXPECT_EQ(out.row(0)[0], c.x);
      EXPECT_EQ(out.row(c.oh - 1)[4 * (c.ow - 1) + 1], c.y + c.oh - 1);
    }
  }
}

TEST(Unsharp, SharpensEdgesAndKeepsFlatAreasAndAlpha) {
  // A vertical step from 50 to 200 with a varying alpha.
  const Image im = rgba8_from_fn(12, 5, [](uint32_t x, uint32_t y) {
    const uint8_t v = x < 6 ? 50 : 200;
    // Alpha 40 * y + x differs in every pixel, so a copied alpha can be told from a filtered one.
    return std::array<uint8_t, 4>{v, v, v, uint8_t(40 * y + x)};
  });
  // With threshold 0 every difference is sharpened: the far columns stay flat, the two columns
  // beside the step overshoot away from each other and alpha is copied untouched.
  const Image out = unsharpen(im, 1.0f, 0);
  ASSERT_EQ(out.layout(), PixelLayout::Rgba8);
  for (uint32_t y = 0; y < 5; ++y) {
    const uint8_t* r = out.row(y);
    EXPECT_EQ(r[0], 50);
    EXPECT_EQ(r[4 * 11], 200);
    EXPECT_LT(r[4 * 5], 50);   // the dark side of the edge gets darker
    EXPECT_GT(r[4 * 6], 200);  // the bright side brighter
    for (uint32_t x = 0; x < 12; ++x) EXPECT_EQ(r[4 * x + 3], im.row(y)[4 * x + 3]);
  }
  // A threshold above every difference leaves the image as it was.
  EXPECT_EQ(unsharpen(im, 1.0f, 255), im);
  // A flat 16-bit image has no differences to strengthen, so it must come back unchanged even with
  // a large first argument.
  const Image flat = constant(9, 9, PixelLayout::Rgb16);
  EXPECT_EQ(unsharpen(flat, 5.0f, 0), flat);
}

// The vector paths of 8-bit RGB/RGBA (blur and mask) against each channel sharpened
// on its own as a grey image, which takes the plain per-sample code.
TEST(Unsharp, ChannelsMatchTheirGreyPlanes) {
  on_both_kernel_sets([&] {
    for (PixelLayout l : {PixelLayout::Rgb8, PixelLayout::Rgba8})
      for (int32_t threshold : {0, 9, 40}) {
        const Image in = noise(45, 13, l, 5);
        const Image out = unsharpen(in, 1.3f, threshold);
        const unsigned c = in.channels();
        const size_t pixels = size_t(in.width()) * in.height();
        for (unsigned k = 0; k < c; ++k) {
          Image plane(in.width(), in.height(), PixelLayout::L8);
          // Copies channel k of every pixel into a one-channel image.
          for (size_t i = 0; i < pixels; ++i) plane.data()[i] = in.data()[i * c + k];
          const Image sharp = unsharpen(plane, 1.3f, threshold);
          size_t wrong = 0;
          for (size_t i = 0; i < pixels; ++i)
            wrong += out.data()[i * c + k] != (k == 3 ? in.data()[i * c + k] : sharp.data()[i]);
          EXPECT_EQ(wrong, 0u) << layout_name(l) << " channel " << k << " threshold " << threshold;
        }
      }
  });
}
