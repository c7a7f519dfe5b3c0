/*
 * Checks the colour adjustments: adjust_contrast and brighten on 8-bit, 16-bit and float layouts,
 * and colour_pass, which always yields Rgba8, against hand-worked pixels and against its formula
 * computed channel by channel over the 8-bit colour cube. rgba_row and at build and read
 * single-row Rgba8 images.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quarvel/core/ops.hpp"

using namespace quarvel_core;

namespace {

// The lambda ignores y since the image is one row high.
Image rgba_row(const std::vector<std::array<uint8_t, 4>>& px) {
  return rgba8_from_fn(uint32_t(px.size()), 1, [&](uint32_t x, uint32_t) { return px[x]; });
}
std::array<uint8_t, 4> at(const Image& im, uint32_t x) {
  const uint8_t* p = im.row(0) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

// Expected values worked out by hand in single precision, truncated.
TEST(Contrast, EightBitTable) {
  // Values around the 127/128 midpoint and both ends show where contrast pivots and where it
  // clamps.
  const std::vector<uint8_t> in = {0, 1, 64, 127, 128, 200, 254, 255};
  struct Case {
    float contrast;
    std::vector<uint8_t> out;
  };
  // At -100 every value collapses to 127, while at +100 only 127 and 128 escape clamping, as 125
  // and 129.
  const Case cases[] = {
      {-50.0f, {95, 95, 111, 127, 127, 145, 159, 159}}, {50.0f, {0, 0, 0, 126, 128, 255, 255, 255}},
      {12.5f, {0, 0, 47, 126, 128, 219, 255, 255}},     {-100.0f, {127, 127, 127, 127, 127, 127, 127, 127}},
      {100.0f, {0, 0, 0, 125, 129, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    Image im(uint32_t(in.size()), 1, PixelLayout::Rgba8);
    for (size_t i = 0; i < in.size(); ++i) {
      uint8_t* p = im.row(0) + 4 * i;
      // Grey pixels, so every colour channel must come out the same.
      p[0] = p[1] = p[2] = in[i];
      p[3] = 255;
    }
    const Image out = adjust_contrast(std::move(im), c.contrast);
    ASSERT_EQ(out.layout(), PixelLayout::Rgba8);
    for (size_t i = 0; i < in.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "contrast " << c.contrast << " value " << int(in[i]));
      const auto px = at(out, uint32_t(i));
      EXPECT_EQ(px[0], c.out[i]);
      EXPECT_EQ(px[2], c.out[i]);
      // Alpha is not a colour: an opaque image stays opaque.
      EXPECT_EQ(px[3], 255);
    }
  }
}

TEST(Contrast, SixteenBitAndFloatKeepTheirLayout) {
  Image g(4, 1, PixelLayout::La16);
  const uint16_t v[4] = {0, 1000, 32768, 65535};
  // La16 interleaves grey and alpha, so indices 1 and 3 are the alpha samples.
  for (int i = 0; i < 4; ++i) g.samples<uint16_t>()[i] = v[i];  // two La pixels
  const Image out = adjust_contrast(g, -50.0f);
  ASSERT_EQ(out.layout(), PixelLayout::La16);
  // Only grey samples move: 0 becomes 24575 and 32768 becomes 32767.
  EXPECT_EQ(out.samples<uint16_t>()[0], 24575);
  EXPECT_EQ(out.samples<uint16_t>()[1], 1000);  // alpha
  EXPECT_EQ(out.samples<uint16_t>()[2], 32767);
  EXPECT_EQ(out.samples<uint16_t>()[3], 65535);  // alpha

  Image f(1, 1, PixelLayout::Rgb32F);
  // The commas are the comma operator, setting the three float samples in one statement.
  f.samples<float>()[0] = 1.0f, f.samples<float>()[1] = 0.5f, f.samples<float>()[2] = -3.0f;
  const Image fo = adjust_contrast(f, -50.0f);
  EXPECT_FLOAT_EQ(fo.samples<float>()[0], 0.625f);
  EXPECT_FLOAT_EQ(fo.samples<float>()[1], 0.5f);
  // Negative input ends at 0.0.
  EXPECT_FLOAT_EQ(fo.samples<float>()[2], 0.0f);
}

TEST(Brightness, ClampsColourChannelsInTheirOwnUnits) {
  // Alpha 77 and 0 pass through unchanged while colour is clamped to 0..255: 250 + 10 stops at
  // 255.
  const Image out = brighten(rgba_row({{250, 10, 100, 77}, {0, 255, 5, 0}}), 10);
  EXPECT_EQ(at(out, 0), (std::array<uint8_t, 4>{255, 20, 110, 77}));
  EXPECT_EQ(at(out, 1), (std::array<uint8_t, 4>{10, 255, 15, 0}));
  const Image down = brighten(rgba_row({{250, 10, 100, 77}}), -20);
  EXPECT_EQ(at(down, 0), (std::array<uint8_t, 4>{230, 0, 80, 77}));

  Image g(2, 1, PixelLayout::L16);
  g.samples<uint16_t>()[0] = 65530, g.samples<uint16_t>()[1] = 50;
  // On L16 the offset is added in 16-bit units: 50 becomes 150 and 65530 stops at 65535.
  const Image go = brighten(g, 100);
  ASSERT_EQ(go.layout(), PixelLayout::L16);
  EXPECT_EQ(go.samples<uint16_t>()[0], 65535);
  EXPECT_EQ(go.samples<uint16_t>()[1], 150);

  Image f(1, 1, PixelLayout::Rgba32F);
  float* s = f.samples<float>();
  s[0] = 0.5f, s[1] = 0.99f, s[2] = 0.0f, s[3] = 0.25f;
  // For float the offset is taken as 51/255 = 0.2, so 0.99 clamps to 1.0 and the alpha 0.25 is
  // untouched.
  const Image fo = brighten(f, 51);
  EXPECT_FLOAT_EQ(fo.samples<float>()[0], 0.7f);
  EXPECT_FLOAT_EQ(fo.samples<float>()[1], 1.0f);
  EXPECT_FLOAT_EQ(fo.samples<float>()[2], 0.2f);
  EXPECT_FLOAT_EQ(fo.samples<float>()[3], 0.25f);
}

TEST(ColourPass, HandComputedPixels) {
  struct Case {
    std::array<uint8_t, 4> in;
    float saturation, exposure, gamma;
    std::array<uint8_t, 4> out;
  };
  const Case cases[] = {
      {{200, 100, 50, 128}, 50.0f, 0.5f, 2.2f, {255, 187, 85, 128}},
      {{200, 100, 50, 128}, -100.0f, 0.0f, 1.0f, {117, 117, 117, 128}},
      {{10, 20, 30, 255}, 0.0f, 1.0f, 1.0f, {20, 40, 60, 255}},
      {{255, 255, 255, 7}, 0.0f, -5.0f, 0.1f, {0, 0, 0, 7}},
      {{0, 128, 255, 0}, 100.0f, 0.0f, 3.0f, {0, 211, 255, 0}},
      {{90, 90, 90, 200}, 37.0f, -1.25f, 0.45f, {3, 3, 3, 200}},
  };
  for (const Case& c : cases) {
    // Five pixels: four take the vector path, the last the per-pixel one.
    const Image out = colour_pass(rgba_row({c.in, c.in, {1, 2, 3, 4}, c.in, c.in}), c.saturation, c.exposure, c.gamma);
    // x = 2 holds the different filler pixel, so it is skipped.
    for (uint32_t x : {0u, 1u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << "case " << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2])
                                      << " sat " << c.saturation << " x " << x);
      EXPECT_EQ(at(out, x), c.out);
    }
  }
}

TEST(ColourPass, AlwaysGivesRgba8) {
  Image g(1, 1, PixelLayout::L16);
  g.samples<uint16_t>()[0] = 65535;
  const Image out = colour_pass(g, 10.0f, 0.0f, 1.0f);
  ASSERT_EQ(out.layout(), PixelLayout::Rgba8);
  // A full-scale L16 sample maps to 255 and gains opaque alpha.
  EXPECT_EQ(at(out, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// Every 8-bit colour (a sample of the cube for the other settings) against the
// formula evaluated directly, one powf per channel.
TEST(ColourPass, AgreesWithTheDirectFormulaOnEveryColour) {
  struct Setting {
    float saturation, exposure, gamma;
    uint32_t step;  // of blue: 1 covers the whole cube
  };
  const Setting settings[] = {{20.0f, 0.5f, 2.2f, 1},
                              {-35.0f, -1.0f, 0.1f, 7},
                              {100.0f, 2.0f, 3.0f, 7},
                              {0.0f, 0.0f, 0.45f, 5},
                              {-100.0f, 5.0f, 1.7f, 11}};
  for (const Setting& st : settings) {
    // Example: step 7 gives 255 / 7 + 1 = 37 rows with blue 0 to 252; step 1 gives all 256.
    const uint32_t blues = (255 / st.step) + 1;
    Image im(256 * 256, blues, PixelLayout::Rgba8);
    for (uint32_t y = 0; y < blues; ++y)
      for (uint32_t x = 0; x < 256 * 256; ++x) {
        uint8_t* p = im.row(y) + 4 * size_t(x);
        // Each row holds all 65536 red-green pairs, red from the high byte of x and green from the
        // low.
        p[0] = uint8_t(x >> 8), p[1] = uint8_t(x), p[2] = uint8_t(y * st.step), p[3] = 255;
      }
    const Image out = colour_pass(im, st.saturation, st.exposure, st.gamma);
    // Saturation becomes a factor around 1, exposure a power of two, and gamma its reciprocal
    // exponent.
    const float s = 1.0f + st.saturation / 100.0f, k = powf(2.0f, st.exposure), inv = 1.0f / st.gamma;
    size_t wrong = 0;
    for (uint32_t y = 0; y < blues; ++y)
      for (uint32_t x = 0; x < 256 * 256; ++x) {
        const uint8_t* p = im.row(y) + 4 * size_t(x);
        const uint8_t* q = out.row(y) + 4 * size_t(x);
        const float r = p[0], g = p[1], b = p[2];
        // Float addition is not associative, so the grouping of the luminance sum changes low bits
        // and must be kept as written.
        const float l = (0.2126f * r + 0.7152f * g) + 0.0722f * b;
        for (int c = 0; c < 3; ++c) {
          float v = ((float(p[c]) - l) * s + l) / 255.0f;
          // Negative values are clamped before exposure, but the upper clamp only follows the
          // power.
          if (v < 0.0f) v = 0.0f;
          v = v * k;
          const float o = std::clamp(powf(v, inv) * 255.0f, 0.0f, 255.0f);
          // Truncation, not rounding, matches the expected bytes; any single channel mismatch
          // counts.
          wrong += q[c] != uint8_t(o);
        }
      }
    EXPECT_EQ(wrong, 0u) << "gamma " << st.gamma;
  }
}
