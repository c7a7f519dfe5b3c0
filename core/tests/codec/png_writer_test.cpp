// The shared PNG writer, checked against an independent decoder.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cstring>

#include "../../src/codec/png_writer.hpp"
#include "png_test_util.hpp"

namespace png = quarvel_core::png;
using quarvel_core::Image;
using quarvel_core::PixelLayout;

namespace {

// Smooth gradients with noise and a flat block: every filter wins somewhere.
Image make_image(uint32_t w, uint32_t h, PixelLayout l, uint64_t seed) {
  // Each sample starts as a value from its position plus 10 bits of noise. Wide layouts store v *
  // 13, cut to 16 bits, and narrow ones keep bits 4 to 11. For example, pixel (0, 0) gets only the
  // noise, 0..1023, before the flat block overrides it.
  Image img(w, h, l);
  qv_test::Rng rng(seed);
  unsigned ch = img.channels();
  bool wide = quarvel_core::bytes_per_sample(l) == 2;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) {
        uint32_t v = (x * 37 + y * 11 * (c + 1)) * 97 + (rng.next() & 0x3FF);
        // The top-left quarter is a constant, so rows there repeat exactly and the predicting
        // filters give zero runs.
        if (x < w / 4 && y < h / 4) v = 0x1234;
        size_t i = (size_t(y) * w + x) * ch + c;
        if (wide)
          img.samples<uint16_t>()[i] = uint16_t(v * 13);
        else
          img.samples<uint8_t>()[i] = uint8_t(v >> 4);
      }
  return img;
}

// The RGBA16 a decoder must produce for an image in one of the integer layouts.
std::vector<uint16_t> expected_rgba16(const Image& img) {
  std::vector<uint16_t> out;
  unsigned ch = img.channels();
  bool wide = quarvel_core::bytes_per_sample(img.layout()) == 2;
  size_t n = size_t(img.width()) * img.height();
  for (size_t p = 0; p < n; ++p) {
    uint16_t s[4];
    for (unsigned c = 0; c < ch; ++c)
      s[c] = wide ? img.samples<uint16_t>()[p * ch + c] : uint16_t(img.samples<uint8_t>()[p * ch + c] * 257);
    uint16_t r = s[0], g = ch >= 3 ? s[1] : s[0], b = ch >= 3 ? s[2] : s[0];
    uint16_t a = ch == 2 ? s[1] : ch == 4 ? s[3] : 65535;
    out.insert(out.end(), {r, g, b, a});
  }
  return out;
}

// Collects everything written, in order. position() is the byte count so far, and any seek fails
// the test.
class CaptureSink final : public quarvel_core::Sink {
 public:
  void write(std::span<const uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void seek(uint64_t) override { ADD_FAILURE() << "the PNG writer never seeks"; }
  uint64_t position() const override { return bytes.size(); }
  std::vector<uint8_t> bytes;
};

}  // namespace

// Each of the 8 integer layouts is tried with 3 sizes, 8 filter strategies and 3 values of the
// second option, 576 encodes in all. Every one is decoded by an independent reader and compared
// exactly.
TEST(PngWriter, EveryLayoutAndStrategyRoundTrips) {
  const PixelLayout layouts[] = {PixelLayout::L8,  PixelLayout::La8,  PixelLayout::Rgb8,  PixelLayout::Rgba8,
                                 PixelLayout::L16, PixelLayout::La16, PixelLayout::Rgb16, PixelLayout::Rgba16};
  const png::FilterStrategy strategies[] = {png::FilterStrategy::None,    png::FilterStrategy::Sub,
                                            png::FilterStrategy::Up,      png::FilterStrategy::Average,
                                            png::FilterStrategy::Paeth,   png::FilterStrategy::MinSum,
                                            png::FilterStrategy::Entropy, png::FilterStrategy::Bigrams};
  for (PixelLayout l : layouts) {
    // 1-pixel-wide and 1-row images exercise the filters' edges.
    for (auto [w, h] : {std::pair{37u, 23u}, std::pair{1u, 9u}, std::pair{9u, 1u}}) {
      Image img = make_image(w, h, l, w * 131 + h);
      auto want = expected_rgba16(img);
      for (auto s : strategies) {
        for (int level : {0, 1, 12}) {
          auto bytes = png::png_image_bytes(img, {s, level});
          ASSERT_TRUE(bytes) << bytes.error();
          auto got = qv_test::decode_rgba16(*bytes);
          ASSERT_EQ(got.error, "") << quarvel_core::layout_name(l);
          ASSERT_EQ(got.px, want) << "layout " << int(l) << " strategy " << int(s) << " level " << level << " size "
                                  << w << "x" << h;
        }
      }
    }
  }
}

TEST(PngWriter, PaletteAndLowDepthRowsRoundTrip) {
  for (png::ColorType ct : {png::ColorType::Palette, png::ColorType::Grey}) {
    for (unsigned depth : {1u, 2u, 4u, 8u}) {
      const uint32_t w = 13, h = 7;  // odd width leaves padding bits in each row
      // There are 2^depth possible index or grey values; depth 2, for example, gives 4.
      unsigned levels = 1u << depth;
      png::PngHeader hdr{w, h, uint8_t(depth), ct};
      png::PngExtras extras;
      if (ct == png::ColorType::Palette) {
        for (unsigned i = 0; i < levels; ++i)
          extras.palette.insert(extras.palette.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3 + 1)});
        // Only the first half of the palette gets an alpha entry; indexes past the end of trns
        // must decode as opaque.
        for (unsigned i = 0; i < levels / 2; ++i) extras.trns.push_back(uint8_t(i * 9));
      } else {
        extras.trns = {0, uint8_t(levels - 1)};  // the brightest grey is transparent
      }
      // Rows are bit-packed and rounded up to whole bytes: 13 pixels at depth 1 take 13 bits, so 2
      // bytes.
      size_t rb = png::packed_row_bytes(w, ct, depth);
      std::vector<uint8_t> raw(rb * h, 0);
      std::vector<unsigned> index(w * h);
      qv_test::Rng rng(depth);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          unsigned v = rng.next() % levels;
          index[y * w + x] = v;
          size_t bit = size_t(x) * depth;
          // Pixels are packed with the first one in the high bits. At depth 2, pixel 1 starts at
          // bit 2 and is shifted left by 8 - 2 - 2 = 4.
          raw[y * rb + bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
        }
      auto bytes = png::png_raw_bytes(hdr, raw, {png::FilterStrategy::MinSum, 9}, extras);
      ASSERT_TRUE(bytes) << bytes.error();
      auto got = qv_test::decode_rgba16(*bytes);
      ASSERT_EQ(got.error, "");
      for (size_t p = 0; p < index.size(); ++p) {
        unsigned v = index[p];
        uint16_t want[4];
        if (ct == png::ColorType::Palette) {
          for (int c = 0; c < 3; ++c) want[c] = uint16_t(extras.palette[v * 3 + c] * 257);
          want[3] = v < extras.trns.size() ? uint16_t(extras.trns[v] * 257) : 65535;
        } else {
          // A grey of depth d is scaled by 65535 / (2^d - 1): at depth 2 each step is 21845, so 3
          // maps to 65535, and at depth 8 each step is 257.
          uint16_t g = uint16_t(v * (65535 / (levels - 1)));
          want[0] = want[1] = want[2] = g;
          // A grey trns gives one key value, so only that exact level turns transparent.
          want[3] = v == levels - 1 ? 0 : 65535;
        }
        ASSERT_EQ(0, std::memcmp(want, &got.px[p * 4], 8))
            << "type " << int(ct) << " depth " << depth << " pixel " << p;
      }
    }
  }
}

TEST(PngWriter, MetadataChunksAndSinkOutput) {
  Image img = make_image(16, 8, PixelLayout::Rgba8, 5);
  png::PngExtras extras;
  extras.icc = std::vector<uint8_t>(300, 0x42);
  extras.exif = std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  extras.after_idat.push_back({{'t', 'E', 'X', 't'}, {'k', 0, 'v'}});
  CaptureSink sink;
  ASSERT_TRUE(png::write_png_image(img, sink, {}, extras));
  // Writing to a sink and writing to bytes must produce identical files.
  auto same = png::png_image_bytes(img, {}, extras);
  ASSERT_TRUE(same);
  EXPECT_EQ(sink.bytes, *same);

  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, sink.bytes.data(), sink.bytes.size());
  spng_iccp iccp{};
  ASSERT_EQ(spng_get_iccp(ctx, &iccp), 0);
  EXPECT_EQ(std::vector<uint8_t>(iccp.profile, iccp.profile + iccp.profile_len), *extras.icc);
  spng_exif exif{};
  ASSERT_EQ(spng_get_exif(ctx, &exif), 0);
  EXPECT_EQ(std::vector<uint8_t>(exif.data, exif.data + exif.length), *extras.exif);
  spng_ctx_free(ctx);
  // The copied chunk sits after the image data, right before IEND.
  const uint8_t tail[] = {0, 0, 0, 3, 't', 'E', 'X', 't', 'k', 0, 'v'};
  ASSERT_GT(sink.bytes.size(), sizeof tail + 16);
  EXPECT_EQ(0, std::memcmp(sink.bytes.data() + sink.bytes.size() - 12 - 4 - sizeof tail, tail, sizeof tail));
  EXPECT_EQ(qv_test::decode_rgba16(sink.bytes).px, expected_rgba16(img));

  // Every chunk's CRC covers its type and body, the empty IEND's too.
  size_t pos = 8, chunks = 0;
  while (pos < sink.bytes.size()) {
    const uint8_t* c = sink.bytes.data() + pos;
    uint32_t len = uint32_t(c[0]) << 24 | c[1] << 16 | c[2] << 8 | c[3];
    uint32_t stored = uint32_t(c[8 + len]) << 24 | c[9 + len] << 16 | c[10 + len] << 8 | c[11 + len];
    EXPECT_EQ(stored, libdeflate_crc32(0, c + 4, 4 + len)) << std::string(reinterpret_cast<const char*>(c + 4), 4);
    pos += 12 + len;
    ++chunks;
  }
  // Landing exactly on the end shows no trailing bytes and no chunk that overran the file.
  EXPECT_EQ(pos, sink.bytes.size());
  EXPECT_EQ(chunks, 6u);  // IHDR iCCP eXIf IDAT tEXt IEND
}

TEST(PngWriter, RefusesWhatPngCannotHoldAndWritesNothing) {
  CaptureSink sink;
  // Float samples have no PNG form, and an empty image has nothing to write.
  EXPECT_FALSE(png::write_png_image(Image(4, 4, PixelLayout::Rgb32F), sink));
  EXPECT_FALSE(png::write_png_image(Image(), sink));
  std::vector<uint8_t> raw(16);
  EXPECT_FALSE(png::write_png_raw({4, 4, 8, png::ColorType::Palette}, raw, sink));  // no palette
  EXPECT_FALSE(png::write_png_raw({4, 4, 4, png::ColorType::Rgb}, raw, sink));      // bad depth
  // A 4 x 5 grey image at 8 bits needs 20 bytes, but only 16 are given.
  EXPECT_FALSE(png::write_png_raw({4, 5, 8, png::ColorType::Grey}, raw, sink));     // rows short
  EXPECT_TRUE(sink.bytes.empty());
}
