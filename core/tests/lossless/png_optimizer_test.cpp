// The PNG optimiser: every result decodes to exactly the source's pixels, the
// reductions happen, chunks are kept or stripped, and bad files get their texts.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <functional>
#include <string>

#include "../../src/codec/png_writer.hpp"
#include "../../src/lossless/png_optimizer.hpp"
#include "fixtures.hpp"
#include "png_test_util.hpp"

namespace png = quarvel_core::png;
namespace opt = quarvel_core::lossless_png;
using png::ColorType;
using Bytes = std::vector<uint8_t>;

namespace {

// Carries one test image from `make` to `encode`: the IHDR fields, the unfiltered rows, and the
// extras (palette, tRNS, profile, Exif and raw chunks placed before PLTE, before IDAT or after
// IDAT) that the writer emits around the image data.
struct Source {
  png::PngHeader hdr;
  Bytes raw;  // packed rows
  png::PngExtras extras;
};

// Stores sample v at sample index x of a row, big-endian for 16 bits and most significant bits
// first below 8. Sub-byte depths OR into the byte, so the row must start zeroed and v must already
// fit the depth. Example at depth 2 and x = 5: bit offset 10 lands in byte 1 with a shift of 8 - 2
// - 2 = 4.
void put(Bytes& row, unsigned depth, uint32_t x, unsigned v) {
  if (depth == 16) {
    row[2 * x] = uint8_t(v >> 8);
    row[2 * x + 1] = uint8_t(v);
  } else if (depth == 8) {
    row[x] = uint8_t(v);
  } else {
    // Bit offset of the sample within the row.
    size_t b = size_t(x) * depth;
    row[b / 8] |= uint8_t(v << (8 - depth - b % 8));
  }
}

// f(x, y, channel) gives each sample; rows are packed for the header.
Source make(uint32_t w, uint32_t h, ColorType ct, unsigned depth,
            std::function<unsigned(uint32_t, uint32_t, unsigned)> f) {
  // Each row is built in its own zeroed buffer, because `put` ORs its bits in, and is then copied
  // to its place in `raw`.
  Source s;
  s.hdr = {w, h, uint8_t(depth), ct, 0};
  size_t rb = png::packed_row_bytes(w, ct, depth);
  unsigned ch = png::color_channels(ct);
  s.raw.assign(rb * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    Bytes row(rb, 0);
    // The sample index passed to `put` is x * ch + c, so the channels of one pixel sit side by
    // side in the order f numbers them.
    for (uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) put(row, depth, x * ch + c, f(x, y, c));
    std::copy(row.begin(), row.end(), s.raw.begin() + y * rb);
  }
  return s;
}

// Writes the source plainly (no filtering, fast deflate), or Adam7-interlaced.
Bytes encode(const Source& s, bool interlace = false) {
  if (!interlace) {
    auto b = png::png_raw_bytes(s.hdr, s.raw, {png::FilterStrategy::None, 1}, s.extras);
    EXPECT_TRUE(b) << b.error();
    return *b;
  }
  // Adam7 pass tables: pass p covers columns X0 + k*DX and rows Y0 + k*DY.
  static constexpr uint32_t X0[7] = {0, 4, 0, 2, 0, 1, 0}, Y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr uint32_t DX[7] = {8, 8, 4, 4, 2, 2, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
  const unsigned bits = png::color_channels(s.hdr.color) * s.hdr.bit_depth;
  const size_t rb = png::packed_row_bytes(s.hdr.width, s.hdr.color, s.hdr.bit_depth);
  Bytes stream;
  for (int p = 0; p < 7; ++p) {
    // A pass with no pixels contributes no rows and no filter bytes. For the 3x2 case only passes
    // 1, 4, 6 and 7 are written, each one pixel wide except the last, which is 3 pixels wide and
    // covers row 1.
    if (s.hdr.width <= X0[p] || s.hdr.height <= Y0[p]) continue;
    // Ceiling division gives the pass width. Example: width 29 in the second pass (X0 4, DX 8)
    // gives (25 + 7) / 8 = 4 columns: 4, 12, 20 and 28.
    uint32_t pw = (s.hdr.width - X0[p] + DX[p] - 1) / DX[p];
    for (uint32_t y = Y0[p]; y < s.hdr.height; y += DY[p]) {
      Bytes row(png::packed_row_bytes(pw, s.hdr.color, s.hdr.bit_depth), 0);
      for (uint32_t c = 0; c < pw; ++c) {
        // Bit offsets of the source pixel in its full row and of its slot in the reduced row. A
        // pixel is `bits` wide, so this one copy works for every depth.
        size_t sb = size_t(X0[p] + c * DX[p]) * bits, db = size_t(c) * bits;
        for (unsigned k = 0; k < bits; ++k) {  // bit by bit: slow but obviously right
          // Reads the source bit most significant first, as PNG packs it, and sets the same bit in
          // the reduced row, which starts zeroed.
          unsigned bit = (s.raw[y * rb + (sb + k) / 8] >> (7 - (sb + k) % 8)) & 1;
          row[(db + k) / 8] |= uint8_t(bit << (7 - (db + k) % 8));
        }
      }
      stream.push_back(0);
      stream.insert(stream.end(), row.begin(), row.end());
    }
  }
  // Level-1 zlib stream over all passes. The result is dereferenced without a check below.
  auto z = png::zlib_compress(stream, 1);
  png::PngHeader h = s.hdr;
  // The flag is set on a copy, so the `Source` header and its non-interlaced packing stay
  // unchanged.
  h.interlace = 1;
  quarvel_core::MemorySink sink;
  EXPECT_TRUE(png::write_png_stream(h, *z, sink, s.extras));
  return sink.take();
}

// Deterministic integer hash of position and channel. The unsigned arithmetic wraps modulo 2^32,
// and the multiply and xor-shift steps make neighbouring pixels differ.
uint32_t noise(uint32_t x, uint32_t y, unsigned c) {
  uint32_t v = x * 374761393u + y * 668265263u + c * 2246822519u;
  v = (v ^ (v >> 13)) * 1274126177u;
  return v ^ (v >> 16);
}
// Smooth ramps with a little noise, like a photograph.
unsigned photo(uint32_t x, uint32_t y, unsigned c) { return (x * 3 + y * 2 + c * 40 + (noise(x, y, c) & 7)) & 0xFF; }

// One corpus entry: the image, whether to encode it interlaced, and which colour type and bit
// depth the optimiser's result must have.
struct Case {
  const char* name;
  Source src;
  bool interlace = false;
  int want_color = -1;  // expected colour type of the result, -1: any
  int want_depth = -1;
  // Set only where a kept chunk forces the expected depth. Once stripping removes that chunk, the
  // depth may drop further.
  bool only_unstripped = false;  // the expectation holds only while metadata stays
};

// Every case is encoded, optimised with and without stripping, and checked pixel for pixel against
// the source. The sizes are odd so that rows and passes do not divide evenly.
std::vector<Case> corpus() {
  std::vector<Case> v;
  // The added noise spreads the colours, and the expectation is that the image stays 8-bit RGB.
  v.push_back({"rgb8 photo", make(61, 47, ColorType::Rgb, 8, photo), false, 2, 8});
  // Alpha is 255 everywhere, so the alpha channel carries nothing and colour type 2 is expected.
  v.push_back({"opaque rgba8 drops alpha",
               make(40, 30, ColorType::Rgba, 8, [](auto x, auto y, auto c) { return c == 3 ? 255 : photo(x, y, c); }),
               false, 2, 8});
  // Alpha varies with (x * 9 + y) & 0xFF, so the result must keep colour type 6.
  v.push_back({"rgba8 with alpha",
               make(40, 30, ColorType::Rgba, 8,
                    [](auto x, auto y, auto c) { return c == 3 ? (x * 9 + y) & 0xFF : photo(x, y, c); }),
               false, 6, 8});
  v.push_back({"200 colours become a palette",
               make(150, 120, ColorType::Rgba, 8,
                    [](auto x, auto y, auto c) {
                      // k is constant over 2x2 blocks and takes at most 200 values. Colour and
                      // alpha depend only on k, so there are at most 200 distinct RGBA values,
                      // which fits a 256-entry palette. The first 20 values of k are translucent
                      // (alpha k * 5), so the palette also needs transparency.
                      unsigned k = noise(x / 2, y / 2, 0) % 200;
                      return c == 3 ? (k < 20 ? k * 5 : 255u) : noise(k, 0, c + 1) & 0xFF;
                    }),
               false, 3, 8});
  // All three channels carry the same value, so the image can be stored as grey (type 0).
  v.push_back({"grey stored as rgb",
               make(33, 21, ColorType::Rgb, 8, [](auto x, auto y, auto) { return photo(x, y, 0); }), false, 0, 8});
  // Multiplying by 257 repeats the byte (0xAB * 257 = 0xABAB), so dropping the low byte loses
  // nothing and depth 8 is expected.
  v.push_back({"rgb16 with equal bytes",
               make(30, 20, ColorType::Rgb, 16, [](auto x, auto y, auto c) { return photo(x, y, c) * 257; }), false, 2,
               8});
  // The low byte is noise, so halving the depth would lose information and 16 bits must stay.
  v.push_back({"rgb16 full",
               make(30, 20, ColorType::Rgb, 16,
                    [](auto x, auto y, auto c) { return (photo(x, y, c) << 8) | (noise(x, y, c) & 0xFF); }),
               false, 2, 16});
  // The largest sample is 29 * 2000 + 19 * 7 + 1 = 58134, still below 65536, and uses the full 16
  // bits.
  v.push_back({"grey16", make(30, 20, ColorType::Grey, 16, [](auto x, auto y, auto) { return x * 2000 + y * 7 + 1; }),
               false, 0, 16});
  v.push_back({"rgba16 alpha",
               make(30, 20, ColorType::Rgba, 16,
                    [](auto x, auto y, auto c) {
                      return c == 3 ? x * 1000 + 3 : (photo(x, y, c) << 8) | (noise(x, y, c) & 0xFF);
                    }),
               false, 6, 16});
  // No expectation is given here: only the pixels must survive.
  v.push_back({"grey+alpha", make(30, 20, ColorType::GreyAlpha, 8,
                                  [](auto x, auto y, auto c) { return c ? (x * 8) & 0xFF : photo(x, y, 0); })});
  // Only the values 0 and 255 occur, in a checkerboard, so one bit per pixel is enough. The colour
  // type is left open.
  v.push_back({"two-tone grey packs to 1 bit",
               make(35, 13, ColorType::Grey, 8, [](auto x, auto y, auto) { return (x ^ y) & 1 ? 255u : 0u; }), false,
               -1, 1});
  {
    // Indices run from 0 to 11 across 12 palette entries. tRNS gives alpha to the first four, so
    // the later entries stay opaque.
    Case c{"palette 4-bit with tRNS",
           make(37, 11, ColorType::Palette, 4, [](auto x, auto y, auto) { return (x + y) % 12; })};
    for (int i = 0; i < 12; ++i)
      c.src.extras.palette.insert(c.src.extras.palette.end(), {uint8_t(i * 20), uint8_t(200 - i * 9), uint8_t(i * i)});
    c.src.extras.trns = {0, 128, 255, 7};
    c.want_color = 3;
    v.push_back(std::move(c));
  }
  {
    // Pixels where (x + y) % 5 == 0 are (9, 9, 9), the 16-bit key below. Every other sample has
    // bit 4 set and so can never equal 9, which means only those pixels turn transparent.
    Case c{"rgb colour key", make(30, 20, ColorType::Rgb, 8, [](auto x, auto y, auto ch) {
             return (x + y) % 5 == 0 ? 9u : photo(x, y, ch) | 16;
           })};
    c.src.extras.trns = {0, 9, 0, 9, 0, 9};
    v.push_back(std::move(c));
  }
  {
    // Key samples above the bit depth: decoders match on the low bits, so the
    // key must survive exactly as stored.
    Case c{"rgb key beyond the depth", make(30, 20, ColorType::Rgb, 8, [](auto x, auto y, auto ch) {
             // Key pixels are (0x61, 0, 0). The stored key samples 0x6c61, 0xbc00 and 0x0000 have
             // exactly these as their low bytes. Every other pixel has green of at least 16, so it
             // cannot match.
             return (x + y) % 4 == 0 ? (ch ? 0u : 0x61u) : photo(x, y, ch) | 16;
           })};
    c.src.extras.trns = {0x6c, 0x61, 0xbc, 0, 0, 0};
    v.push_back(std::move(c));
  }
  {
    // 51 does occur in the image, for example at x = 3, y = 0 (3 * 17 = 51).
    Case c{"grey key", make(30, 20, ColorType::Grey, 8, [](auto x, auto y, auto) { return (x * 17 + y * 3) & 0xFF; })};
    c.src.extras.trns = {0, 51};
    v.push_back(std::move(c));
  }
  v.push_back({"interlaced rgba8",
               make(29, 19, ColorType::Rgba, 8,
                    [](auto x, auto y, auto c) { return c == 3 ? (x * 9 + y) & 0xFF : photo(x, y, c); }),
               true, 6, 8});
  {
    Case c{"interlaced palette 2-bit",
           make(13, 9, ColorType::Palette, 2, [](auto x, auto y, auto) { return (x * 3 + y) % 4; }), true};
    c.src.extras.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    v.push_back(std::move(c));
  }
  v.push_back({"interlaced grey 1-bit, tiny",
               make(3, 2, ColorType::Grey, 1, [](auto x, auto y, auto) { return (x + y) & 1; }), true});
  // Smallest possible image: one pixel with samples 0, 60, 120 and 180.
  v.push_back({"1x1", make(1, 1, ColorType::Rgba, 8, [](auto, auto, auto c) { return c * 60; })});
  {
    // A background that 8 bits cannot hold keeps the 16-bit encoding.
    Case c{"rgb16 with a 16-bit background",
           make(20, 10, ColorType::Rgb, 16, [](auto x, auto y, auto ch) { return photo(x, y, ch) * 257; }),
           false,
           2,
           16,
           true};
    // bKGD for RGB holds three 16-bit samples. A red of 0x1234 has no 8-bit equivalent, so the
    // 16-bit depth is expected only while bKGD is kept.
    c.src.extras.before_idat.push_back({{'b', 'K', 'G', 'D'}, {0x12, 0x34, 0, 0, 0, 0}});
    v.push_back(std::move(c));
  }
  {
    // A palette with a histogram and a background stays a palette, both converted.
    Case c{"palette with bKGD, hIST and sBIT",
           make(20, 10, ColorType::Palette, 8, [](auto x, auto, auto) { return x % 3; }), false, 3};
    // Five palette entries, of which the image uses indices 0 to 2. sBIT goes before PLTE. bKGD
    // points to index 3, and hIST gives five 16-bit counts, one per entry.
    c.src.extras.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 10, 20, 30};
    c.src.extras.before_plte.push_back({{'s', 'B', 'I', 'T'}, {5, 6, 5}});
    c.src.extras.before_idat.push_back({{'b', 'K', 'G', 'D'}, {3}});
    c.src.extras.before_idat.push_back({{'h', 'I', 'S', 'T'}, {0, 70, 0, 70, 0, 60, 0, 0, 0, 1}});
    v.push_back(std::move(c));
  }
  {
    // An RGB profile: a grey-looking image must stay colour.
    Case c{"grey pixels under an RGB profile",
           make(20, 10, ColorType::Rgb, 8, [](auto x, auto y, auto) { return photo(x, y, 0); })};
    // The profile's contents are arbitrary: only the presence of iCCP matters to this case.
    c.src.extras.icc = Bytes(200, 7);
    v.push_back(std::move(c));
  }
  return v;
}

// sRGB's chromaticities (white point, red, green, blue) as a cHRM chunk.
png::RawChunk srgb_chromaticities() {
  // Each value is the chromaticity times 100000, stored as a big-endian 32-bit integer. For
  // example 31270 and 32900 are the white point 0.3127, 0.3290.
  png::RawChunk chrm{{'c', 'H', 'R', 'M'}, {}};
  for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
    chrm.data.insert(chrm.data.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  return chrm;
}

// A failure is recorded through EXPECT and an empty result is returned, so the calling loop
// continues with the other cases.
opt::Optimized run(const Bytes& src, bool strip) {
  opt::Options o;
  o.strip = strip;
  auto r = opt::optimize(src, o);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : opt::Optimized{};
}

// Recomputes every chunk's CRC over type and data, so that a hand-made change is the only thing
// wrong with the file. Chunks start after the 8-byte signature and take 12 + length bytes each.
// Example: IHDR at 8 with length 13 puts its CRC at 29 and the next chunk at 33.
Bytes patch_crc(Bytes f) {
  size_t pos = 8;
  while (pos + 12 <= f.size()) {
    uint32_t len = uint32_t(f[pos]) << 24 | uint32_t(f[pos + 1]) << 16 | uint32_t(f[pos + 2]) << 8 | f[pos + 3];
    // Written as a subtraction so that a huge declared length cannot overflow pos + 12 + len. A
    // chunk running past the end stops the walk and keeps its old CRC.
    if (f.size() - pos - 12 < len) break;
    uint32_t crc = libdeflate_crc32(0, &f[pos + 4], 4 + len);
    for (int i = 0; i < 4; ++i) f[pos + 8 + len + i] = uint8_t(crc >> (24 - 8 * i));
    pos += 12 + len;
  }
  return f;
}

}  // namespace

// Reference pixels come from decoding the unoptimised source as 16-bit RGBA. Each mode must
// reproduce them exactly, reach the expected type and depth, and be stable when run a second time.
TEST(PngOptimizer, PixelsIdenticalAndReductionsHappen) {
  for (auto& c : corpus()) {
    SCOPED_TRACE(c.name);
    Bytes src = encode(c.src, c.interlace);
    auto want = qv_test::decode_rgba16(src);
    ASSERT_EQ(want.error, "");
    for (bool strip : {false, true}) {
      auto r = run(src, strip);
      auto got = qv_test::decode_rgba16(r.png);
      ASSERT_EQ(got.error, "") << "strip " << strip;
      EXPECT_TRUE(got == want) << "strip " << strip;
      auto [ct, depth] = qv_test::color_and_depth(r.png);
      // The type and depth expectations are skipped only when stripping a case that is marked
      // only_unstripped.
      if (!(strip && c.only_unstripped)) {
        if (c.want_color >= 0) {
          EXPECT_EQ(ct, c.want_color);
        }
        if (c.want_depth >= 0) {
          EXPECT_EQ(depth, c.want_depth);
        }
      }
      // Running again on the result changes nothing that matters.
      auto again = run(r.png, strip);
      EXPECT_TRUE(qv_test::decode_rgba16(again.png) == want);
      // The second run must not grow the file, though it may leave it the same size.
      EXPECT_LE(again.png.size(), r.png.size());
    }
  }
}

// One source carries colour, physical, text, time, Exif and unknown chunks. Keeping must retain
// all of them in their regions. Stripping must keep only the colour chunks and pHYs, and must
// report that it stripped something.
TEST(PngOptimizer, KeepsEveryChunkOrStripsThoseThatDoNotAffectDisplay) {
  Source s = make(24, 16, ColorType::Rgba, 8, [](auto x, auto y, auto c) { return c == 3 ? 255 : photo(x, y, c); });
  s.extras.icc = Bytes(100, 3);
  s.extras.exif = Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  // 0xB18F is 45455, the gamma 1/2.2 scaled by 100000.
  s.extras.before_plte.push_back({{'g', 'A', 'M', 'A'}, {0, 0, 0xB1, 0x8F}});
  s.extras.before_plte.push_back(srgb_chromaticities());
  // 0x0B13 = 2835 pixels per unit in both directions, with unit 1 (the metre).
  s.extras.before_idat.push_back({{'p', 'H', 'Y', 's'}, {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}});
  // An RGB background is three 16-bit samples, here white.
  s.extras.before_idat.push_back({{'b', 'K', 'G', 'D'}, {0, 255, 0, 255, 0, 255}});
  s.extras.before_idat.push_back({{'p', 'r', 'V', 't'}, {1, 2, 3}});  // private, unknown
  s.extras.after_idat.push_back({{'t', 'E', 'X', 't'}, {'A', 0, 'b'}});
  s.extras.after_idat.push_back({{'t', 'I', 'M', 'E'}, {7, 0xE6, 1, 2, 3, 4, 5}});
  s.extras.after_idat.push_back({{'z', 'T', 'X', 't'}, {'k', 0, 0, 0x78, 0x9C, 3, 0, 0, 0, 0, 1}});
  Bytes src = encode(s);

  auto kept = run(src, false);
  EXPECT_FALSE(kept.stripped);
  for (const char* t : {"iCCP", "eXIf", "gAMA", "cHRM", "pHYs", "bKGD", "prVt", "tEXt", "tIME", "zTXt"})
    EXPECT_TRUE(qv_test::has_chunk(kept.png, t)) << t;
  // The chunks keep their order.
  auto types = qv_test::chunk_types(kept.png);
  // Iterators into the type list compare by position, so this checks that gAMA comes before IDAT
  // and, below, that tIME comes after it.
  EXPECT_LT(std::find(types.begin(), types.end(), "gAMA"), std::find(types.begin(), types.end(), "IDAT"));
  EXPECT_GT(std::find(types.begin(), types.end(), "tIME"), std::find(types.begin(), types.end(), "IDAT"));

  auto stripped = run(src, true);
  EXPECT_TRUE(stripped.stripped);
  for (const char* t : {"iCCP", "gAMA", "cHRM", "pHYs"}) EXPECT_TRUE(qv_test::has_chunk(stripped.png, t)) << t;
  for (const char* t : {"eXIf", "bKGD", "prVt", "tEXt", "tIME", "zTXt"})
    EXPECT_FALSE(qv_test::has_chunk(stripped.png, t)) << t;
  // Stripping must not change the decoded pixels.
  EXPECT_TRUE(qv_test::decode_rgba16(stripped.png) == qv_test::decode_rgba16(src));

  // Nothing to strip: nothing reported.
  EXPECT_FALSE(run(encode(make(8, 8, ColorType::Rgb, 8, photo)), true).stripped);
}

// iDOT holds file offsets of the source's image data (where its halves begin),
// which the rewritten data no longer has: it goes, stripping or not, while a
// chunk that does not depend on that layout stays.
TEST(PngOptimizer, DropsWhatPointsIntoTheReplacedImageData) {
  // Only the layout-dependent chunk may go when keeping. prVt tracks the strip flag, and the
  // `stripped` report must follow the flag alone.
  Source s = make(24, 16, ColorType::Rgb, 8, photo);
  const Bytes idot{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 0x40, 0, 0, 0, 8, 0, 0, 0x01, 0x40};
  s.extras.before_idat.push_back({{'i', 'D', 'O', 'T'}, idot});
  s.extras.before_idat.push_back({{'p', 'r', 'V', 't'}, {1, 2, 3}});
  const Bytes src = encode(s);
  // Guards the test's premise: the writer must actually emit iDOT for the removal to mean
  // anything.
  ASSERT_TRUE(qv_test::has_chunk(src, "iDOT"));
  for (bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "stripping" : "keeping");
    auto r = run(src, strip);
    EXPECT_FALSE(qv_test::has_chunk(r.png, "iDOT"));
    EXPECT_EQ(qv_test::has_chunk(r.png, "prVt"), !strip);
    EXPECT_EQ(r.stripped, strip);  // a layout chunk's loss is no stripping of metadata
    EXPECT_TRUE(qv_test::decode_rgba16(r.png) == qv_test::decode_rgba16(src));
  }
}

// Each malformed file must be refused with exactly the given message. The damaged files are built
// so that, as far as possible, only one rule is broken in each.
TEST(PngOptimizer, RefusesBadFilesWithTheirTexts) {
  Source s = make(16, 8, ColorType::Rgb, 8, photo);
  const Bytes good = encode(s);
  // 8 bytes of signature plus IHDR's 12 bytes of framing and 13 bytes of data.
  const size_t idat = 8 + 25;  // IDAT chunk offset right after IHDR
  // Splices a chunk with the given type and body in at byte offset `at`. The CRC is written as
  // zero and then fixed by `patch_crc`.
  auto with_chunk = [&](const char* type, Bytes body, size_t at) {
    Bytes f(good.begin(), good.begin() + at);
    Bytes c = {uint8_t(body.size() >> 24), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())};
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), body.begin(), body.end());
    c.insert(c.end(), 4, 0);
    f.insert(f.end(), c.begin(), c.end());
    f.insert(f.end(), good.begin() + at, good.end());
    return patch_crc(f);
  };
  auto ihdr_patched = [&](size_t off, uint8_t v) {
    Bytes f = good;
    // 16 skips the signature and IHDR's length and type, so `off` 8 is the bit depth and `off` 9
    // the colour type.
    f[16 + off] = v;
    return patch_crc(f);
  };
  Bytes short_data;
  {
    // A stream that inflates to one byte less than the image needs.
    Bytes rows(s.raw.size() + s.hdr.height - 1, 0);
    auto z = png::zlib_compress(rows, 1);
    quarvel_core::MemorySink sink;
    ASSERT_TRUE(png::write_png_stream(s.hdr, *z, sink));
    short_data = sink.take();
  }
  Bytes long_data;
  {
    Bytes rows(s.raw.size() + s.hdr.height + 1, 0);
    auto z = png::zlib_compress(rows, 1);
    quarvel_core::MemorySink sink;
    ASSERT_TRUE(png::write_png_stream(s.hdr, *z, sink));
    long_data = sink.take();
  }
  Bytes bad_filter;
  {
    Bytes rows(s.raw.size() + s.hdr.height, 0);
    // Filter types run from 0 to 4, so 5 on the first row is invalid.
    rows[0] = 5;
    auto z = png::zlib_compress(rows, 1);
    quarvel_core::MemorySink sink;
    ASSERT_TRUE(png::write_png_stream(s.hdr, *z, sink));
    bad_filter = sink.take();
  }
  Bytes crc = good;
  // Flips a bit inside IDAT's data without fixing the CRC, so only the checksum is wrong.
  crc[idat + 10] ^= 1;
  Bytes no_idat(good.begin(), good.begin() + idat);
  // Keeps the signature and IHDR, then the final 12 bytes (IEND), so no IDAT remains.
  no_idat.insert(no_idat.end(), good.end() - 12, good.end());
  // Sets colour type 3 (palette) while the file still has no PLTE.
  Bytes palette_without_plte = ihdr_patched(9, 3);
  // A gAMA placed at offset 8 comes before IHDR.
  Bytes ihdr_not_first = with_chunk("gAMA", {0, 0, 0xB1, 0x8F}, 8);
  Bytes garbage = good;
  // Overwrites 10 bytes of the zlib stream, starting 2 bytes into IDAT's data. The CRCs are then
  // fixed, so only the compressed data is invalid.
  for (size_t i = idat + 10; i < idat + 20; ++i) garbage[i] = 0xFF;
  garbage = patch_crc(garbage);

  const std::pair<Bytes, std::string> cases[] = {
      {Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "Invalid header detected; Not a PNG file"},
      {Bytes(good.begin(), good.begin() + 4), "Invalid header detected; Not a PNG file"},
      {Bytes(good.begin(), good.begin() + good.size() / 2), "Missing data in the file; the file is truncated"},
      {Bytes(good.begin(), good.end() - 12), "Missing data in the file; the file is truncated"},
      {ihdr_not_first, "Chunk IHDR missing or empty"},
      {no_idat, "Chunk IDAT missing or empty"},
      {palette_without_plte, "Chunk PLTE missing or empty"},
      {ihdr_patched(8, 4), "Invalid bit depth 4 for color type 2"},
      {ihdr_patched(9, 1), "Invalid bit depth 8 for color type 1"},
      {short_data, "Data length " + std::to_string(s.raw.size() + s.hdr.height - 1) +
                       " does not match the expected length " + std::to_string(s.raw.size() + s.hdr.height)},
      {long_data, "deflated data too long"},
      {garbage, "Invalid data found; unable to read PNG file"},
      {bad_filter, "Invalid data found; unable to read PNG file"},
      {with_chunk("caBX", {1, 2, 3}, idat),
       "The image contains C2PA manifest that would be invalidated by any file changes"},
      {with_chunk("acTL", {0, 0, 0, 1, 0, 0, 0, 0}, idat), "APNG files are not (yet) supported"},
      {crc, "CRC error in chunk IDAT; the file is corrupt"},
      {with_chunk("QUUX", {}, idat), "Unknown critical chunk QUUX"},
  };
  // Each case runs with default options, so no stripping applies.
  for (auto& [bytes, text] : cases) {
    auto r = opt::optimize(bytes);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), text);
  }
  // With stripping the C2PA manifest simply goes.
  auto c2pa = opt::optimize(with_chunk("caBX", {1, 2, 3}, idat), {.strip = true, .clock = {}});
  ASSERT_TRUE(c2pa);
  EXPECT_FALSE(qv_test::has_chunk(c2pa->png, "caBX"));
}

// A fake clock passes the one-second limit after a set number of readings. The optimiser must stop
// early, flag the timeout and still return a file with the source's pixels.
TEST(PngOptimizer, TimeGuardEndsWithAValidResult) {
  Bytes src =
      encode(make(64, 48, ColorType::Rgba, 8, [](auto x, auto y, auto c) { return c == 3 ? 255 : photo(x, y, c); }));
  auto want = qv_test::decode_rgba16(src);
  for (int ticks_before_deadline : {0, 1, 3}) {
    // Each reading of the clock advances it; the limit passes after a few.
    int calls = 0;
    opt::Options o;
    o.time_limit = std::chrono::milliseconds(1000);
    auto start = std::chrono::steady_clock::now();
    // The first ticks_before_deadline + 1 readings return `start`, and every later reading is 5 s
    // on. With 0, for example, the second reading is already past the deadline.
    o.clock = [&] { return start + std::chrono::milliseconds(calls++ > ticks_before_deadline ? 5000 : 0); };
    auto r = opt::optimize(src, o);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_TRUE(qv_test::decode_rgba16(r->png) == want) << ticks_before_deadline;
  }
  // With the real clock and default options, this small image must finish without a timeout.
  auto full = opt::optimize(src);
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->timed_out);
}

TEST(PngOptimizer, ImageDataSplitIntoManyChunksIsReadWhole) {
  // Our writer puts the image data into one chunk; other writers split it.
  quarvel_test::RawPng raw;
  raw.width = 40;
  raw.height = 30;
  raw.idat = 100;
  for (uint32_t y = 0; y < raw.height; ++y)
    for (uint32_t x = 0; x < raw.width; ++x)
      for (unsigned c = 0; c < 3; ++c) raw.samples.push_back(uint8_t(photo(x, y, c)));
  // The source is written so that it holds more than five IDAT chunks, which the assertion below
  // confirms before anything is optimised.
  const Bytes src = quarvel_test::raw_png(raw);
  const auto source_types = qv_test::chunk_types(src);
  ASSERT_GT(std::count(source_types.begin(), source_types.end(), "IDAT"), 5);
  const auto want = qv_test::decode_rgba16(src);

  auto full = opt::optimize(src);
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(qv_test::decode_rgba16(full->png) == want);

  // A guard that fires at once leaves the source's stream, now in one chunk.
  opt::Options o;
  auto start = std::chrono::steady_clock::now();
  int calls = 0;
  // Only the first reading is before the deadline, so the optimiser falls back at once to the
  // source's own stream.
  o.clock = [&] { return start + std::chrono::milliseconds(calls++ > 0 ? 5000 : 0); };
  auto kept = opt::optimize(src, o);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(qv_test::decode_rgba16(kept->png) == want);
  const auto types = qv_test::chunk_types(kept->png);
  // Even in that fallback the split IDATs must come out joined into a single chunk.
  EXPECT_EQ(std::count(types.begin(), types.end(), "IDAT"), 1);
}

TEST(PngOptimizer, PaletteIndexOutsideThePaletteIsOnlyRecompressed) {
  // The palette below has 4 entries, while x % 5 uses indices 0 to 4.
  Source s = make(16, 4, ColorType::Palette, 8, [](auto x, auto, auto) { return x % 5; });  // index 4 has no entry
  s.extras.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The writer checks nothing about indices, so the file can be made.
  Bytes src = encode(s);
  auto r = opt::optimize(src);
  ASSERT_TRUE(r) << r.error();
  // Colour type and depth stay as 3 and 8: no reduction is tried on such an image.
  EXPECT_EQ(qv_test::color_and_depth(r->png), (std::pair<int, int>{3, 8}));
}

namespace {

// What libspng takes from a file's colour chunks, e.g. "gAMA=45455 sRGB bKGD".
std::string taken_chunks(const Bytes& f, bool with_background) {
  // Each getter reads the chunk from the buffer and returns 0 only when libspng finds it present
  // and accepts it. The names collected that way give the set of chunks a decoder actually uses.
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, f.data(), f.size());
  std::string s;
  uint32_t gama = 0;
  spng_chrm_int chrm;
  uint8_t intent;
  spng_iccp iccp;
  spng_sbit sbit;
  spng_bkgd bkgd;
  spng_hist hist;
  if (spng_get_gama_int(ctx, &gama) == 0) s += "gAMA=" + std::to_string(gama) + " ";
  if (spng_get_chrm_int(ctx, &chrm) == 0) s += "cHRM ";
  if (spng_get_srgb(ctx, &intent) == 0) s += "sRGB ";
  if (spng_get_iccp(ctx, &iccp) == 0) s += "iCCP ";
  if (spng_get_sbit(ctx, &sbit) == 0) s += "sBIT ";
  // bKGD and hIST are queried only when asked for, since the stripping runs remove them from the
  // result.
  if (with_background && spng_get_bkgd(ctx, &bkgd) == 0) s += "bKGD ";
  if (with_background && spng_get_hist(ctx, &hist) == 0) s += "hIST ";
  // The context is freed before returning. The out-structs are only probed and never read.
  spng_ctx_free(ctx);
  return s;
}

}  // namespace

// Decoders skip an ancillary chunk that stands where it may not (tRNS, bKGD or
// hIST before PLTE, sBIT or a colour chunk after it, any of these after IDAT):
// the result must show what they show, not what the chunk would have said.
TEST(PngOptimizer, ChunksThatDecodersSkipWhereTheyStandChangeNothing) {
  // Two tRNS alphas, one tRNS alpha, gamma 45455, sRGB intent 0, a cICP, sBIT of 4 bits per
  // channel, background index 1 and two histogram counts: just enough for a two-entry palette.
  const png::RawChunk trns{{'t', 'R', 'N', 'S'}, {0, 90}}, trns2{{'t', 'R', 'N', 'S'}, {200}},
      gama{{'g', 'A', 'M', 'A'}, {0, 0, 0xB1, 0x8F}}, srgb{{'s', 'R', 'G', 'B'}, {0}},
      cicp{{'c', 'I', 'C', 'P'}, {1, 13, 0, 1}}, sbit{{'s', 'B', 'I', 'T'}, {4, 4, 4}}, bkgd{{'b', 'K', 'G', 'D'}, {1}},
      hist{{'h', 'I', 'S', 'T'}, {0, 5, 0, 7}};
  const png::RawChunk chrm = srgb_chromaticities();
  // Only libspng's checks of the chunk itself matter here, not the profile.
  Bytes profile = {'i', 'c', 'c', 0, 0};
  auto z = png::zlib_compress(Bytes(200, 5), 6);
  profile.insert(profile.end(), z->data(), z->data() + z->size());
  const png::RawChunk iccp{{'i', 'C', 'C', 'P'}, profile};
  // Two greys (they become a grey image) and two colours (they stay a palette).
  const Bytes greys = {40, 40, 40, 220, 220, 220}, colours = {200, 10, 10, 10, 10, 200};
  struct Where {
    const char* name;
    Bytes palette;
    std::vector<png::RawChunk> before_plte, before_idat, after_idat;
  };
  const Where cases[] = {
      {"tRNS before PLTE, grey", greys, {trns}, {}, {}},
      {"tRNS before PLTE, colour", colours, {trns}, {}, {}},
      {"tRNS before PLTE, another after it", colours, {trns}, {trns2}, {}},
      {"tRNS after IDAT", colours, {}, {}, {trns}},
      {"tRNS after PLTE and again after IDAT", colours, {}, {trns}, {trns2}},
      {"bKGD and hIST before PLTE", colours, {bkgd, hist}, {}, {}},
      {"bKGD and hIST after IDAT", colours, {}, {}, {bkgd, hist}},
      {"colour chunks and sBIT after PLTE, grey", greys, {}, {gama, chrm, srgb, iccp, cicp, sbit}, {}},
      {"cICP after IDAT", greys, {}, {}, {cicp}},
      {"colour chunks and sBIT after PLTE, colour", colours, {}, {gama, chrm, srgb, iccp, sbit}, {}},
      {"sBIT before and after PLTE", colours, {sbit}, {png::RawChunk{{'s', 'B', 'I', 'T'}, {8, 8, 8}}}, {}},
      {"sBIT after IDAT", greys, {}, {}, {sbit}},
      {"gAMA before PLTE, another after it", greys, {gama}, {png::RawChunk{{'g', 'A', 'M', 'A'}, {0, 1, 0, 0}}}, {}},
  };
  for (const Where& w : cases) {
    SCOPED_TRACE(w.name);
    // Indices alternate between 0 and 1 in bands three columns wide, so both palette entries are
    // used.
    Source s = make(40, 20, ColorType::Palette, 8, [](auto x, auto y, auto) { return (x / 3 + y) % 2; });
    s.extras.palette = w.palette;
    s.extras.before_plte = w.before_plte;
    s.extras.before_idat = w.before_idat;
    s.extras.after_idat = w.after_idat;
    const Bytes src = encode(s);
    const auto want = qv_test::decode_rgba16(src);
    ASSERT_EQ(want.error, "");
    for (bool strip : {false, true}) {
      auto r = opt::optimize(src, {.strip = strip, .clock = {}});
      EXPECT_TRUE(r) << r.error() << ", strip " << strip;
      if (!r) continue;
      EXPECT_TRUE(qv_test::decode_rgba16(r->png) == want) << "strip " << strip;
      // The chunks that libspng accepts must be the same before and after. Background and
      // histogram are compared only when not stripping.
      EXPECT_EQ(taken_chunks(r->png, !strip), taken_chunks(src, !strip)) << "strip " << strip;
      // libspng does not know cICP; in every case here it is out of place.
      EXPECT_FALSE(qv_test::has_chunk(r->png, "cICP")) << "strip " << strip;
    }
  }
}

// Known chunks that break the format's rules in ways that the decoders skip and
// a checker may let pass (the damage test holds the others against pngcheck):
// each is left out and the result says so; sound chunks at a rule's edge, and
// beside the broken ones, stay as they are.
TEST(PngOptimizer, LeavesOutKnownChunksThatBreakTheFormatsRules) {
  using namespace std::string_view_literals;
  // Builds a chunk from a 4-character type and a body. The string_view literals keep their
  // embedded NULs.
  auto c = [](const char* type, std::string_view body) {
    png::RawChunk r;
    std::memcpy(r.type.data(), type, 4);
    r.data.assign(body.begin(), body.end());
    return r;
  };
  const png::RawChunk splt = c("sPLT", "colours\0\x08\1\2\3\4\0\5"sv), exif = c("eXIf", "MM\0*\0\0\0\x08\0\0"sv),
                      scal = c("sCAL",
                               "\x01"
                               "1.5\0"
                               "2e-1"sv),
                      offs = c("oFFs", std::string(8, '\0') + '\1');
  struct Case {
    const char* name;
    std::vector<png::RawChunk> before_plte, before_idat, after_idat;
    std::string kept;  // the ancillary chunks of the result, in order
    // Whether the result must report that chunks were left out. Only the first case, where
    // everything is sound, expects false.
    bool repaired = true;
  };
  // `kept` lists the result's chunk types in order, without IHDR, PLTE and IEND.
  const Case cases[] = {
      {"sound chunks at the rules' edges",
       {c("gAMA", "\0\0\0\1"sv), srgb_chromaticities()},
       {c("tEXt", std::string(79, 'K') + '\0'), c("tEXt", "Caf\xe9 au lait\0"sv), scal,
        c("pCAL",
          "temperature\0\0\0\0\0\0\0\0\x09\0\x02K\0"
          "0\0"
          "1.5"sv),
        offs, c("sTER", "\1"sv), c("tIME", "\x07\xe8\x0c\x1f\x17\x3b\x3c"sv), splt,
        c("sPLT", std::string("more\0\x10"sv) + std::string(10, '\7'))},
       {c("gIFg", "\0\0\0\1"sv), c("gIFg", "\1\0\0\1"sv), exif, c("iTXt", "Title\0\0\0en\0Titel\0words"sv),
        c("zTXt", "Comment\0\0\x78\x9c\3\0\0\0\0\1"sv)},
       "gAMA cHRM tEXt tEXt sCAL pCAL oFFs sTER tIME sPLT sPLT IDAT gIFg gIFg eXIf iTXt zTXt",
       false},
      {"two suggested palettes of one name", {}, {splt, c("sPLT", "colours\0\x08\7\7\7\7\0\1"sv)}, {}, "sPLT IDAT"},
      {"eXIf that holds no TIFF structure", {}, {c("eXIf", "XXXXXXXX"sv)}, {c("eXIf", "")}, "IDAT"},
      {"eXIf after a sound one", {}, {exif}, {exif}, "eXIf IDAT"},
      {"text chunks cut short",
       {},
       {c("tEXt", "Comment"sv), c("zTXt", "Comment\0\0"sv), c("iTXt", "Comment\0\0\0en"sv),
        c("iTXt", "Comment\0\0\0en\0\0wo\0rds"sv)},
       {},
       "IDAT"},
      {"scale, calibration, offset and stereo fields out of range",
       {},
       {c("sCAL",
          "\x01-1.5\0"
          "2"sv),
        c("sCAL",
          "\x01"
          "0\0"
          "2"sv),
        c("sCAL",
          "\x01"
          "1.5"sv),
        c("pCAL",
          "temperature\0\0\0\0\0\0\0\0\0\x04\x02K\0"
          "0\0"
          "1"sv),
        c("pCAL",
          "temperature\0\0\0\0\0\0\0\0\0\0\x02K\0"
          "0\0"
          "1"sv),
        c("oFFs", std::string(8, '\0') + '\2'), c("sTER", "\2"sv)},
       {},
       "IDAT"},
      {"offsets twice", {}, {offs, offs}, {}, "oFFs IDAT"},
      {"values beyond the format's integers",
       {c("gAMA", "\x80\0\0\0"sv)},
       {c("pHYs", "\x80\0\0\0\0\0\0\1\1"sv)},
       {},
       "IDAT"},
      {"colour chunks of the wrong size or values",
       {c("cICP", "\1\x0d\1\1"sv), c("cICP", "\1\x0d\0"sv), c("mDCv", std::string(23, '\1')),
        c("cLLi", std::string(7, '\1'))},
       {},
       {},
       "IDAT"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Source s = make(24, 16, ColorType::Rgb, 8, photo);
    s.extras.before_plte = k.before_plte;
    s.extras.before_idat = k.before_idat;
    s.extras.after_idat = k.after_idat;
    const Bytes src = encode(s);
    auto r = opt::optimize(src);
    ASSERT_TRUE(r) << r.error();
    std::string kept;
    // Joins the result's chunk types with single spaces, skipping IHDR, PLTE and IEND to match the
    // form of `kept`.
    for (const std::string& t : qv_test::chunk_types(r->png))
      if (t != "IHDR" && t != "PLTE" && t != "IEND") kept += (kept.empty() ? "" : " ") + t;
    EXPECT_EQ(kept, k.kept);
    EXPECT_EQ(r->repaired, k.repaired);
    // Leaving chunks out must never change the decoded pixels.
    EXPECT_TRUE(qv_test::decode_rgba16(r->png) == qv_test::decode_rgba16(src));
  }
}
