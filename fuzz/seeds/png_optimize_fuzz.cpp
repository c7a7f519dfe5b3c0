// fuzz-deps: quarvel_lossless
// Writes the seed PNGs of png_optimize_fuzz into a folder: every colour type and
// legal bit depth, plain and interlaced, rows with every filter type, palettes of
// 1 to 256 entries, transparency in its place and out of it, the colour chunks
// before and after PLTE and after the image data, and image data split into
// several chunks. Each file is whole (right lengths and CRCs), up to 18 KiB, so
// that mutations start from a file's body and inputs may grow past 16 KiB.
//   png_optimize_fuzz_seeds DIR
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../core/src/codec/png_writer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
namespace png = quarvel_core::png;
using png::ColorType;

// Where file() writes a chunk: right after IHDR, after the PLTE slot, or after the last IDAT.
// Palette-placed chunks are still written when a spec has no PLTE, and they then simply come
// before the image data.
enum class At { Header, Palette, Data };  // after IHDR, after PLTE, after IDAT

// The type string is copied byte for byte as the chunk type, so it must be exactly four characters
// to keep the length and CRC framing right.
struct Chunk {
  std::string type;
  Bytes body;
  At at;
};

// One seed file; name becomes the file name, and file() turns the rest into bytes.
struct Spec {
  std::string name;
  uint32_t w = 16, h = 12;
  ColorType color = ColorType::Rgb;
  unsigned depth = 8;
  bool interlace = false;
  // Also picks the first filter type, because image_rows starts its turn at this value.
  unsigned pattern = 0;  // which picture (see sample)
  unsigned entries = 0;  // palette entries, written as PLTE when not 0
  // sample() takes indices modulo entries + outside, so with this set the index equal to entries
  // also appears.
  bool outside = false;  // one index beyond the palette appears too
  // An upper bound on the IDAT count: file() cuts the stream into pieces of size / idat_parts + 1
  // bytes.
  unsigned idat_parts = 1;
  std::vector<Chunk> chunks;
};

// A deterministic integer hash. Unsigned arithmetic wraps modulo 2^32, so every run writes the
// same seeds.
uint32_t mix(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t v = x * 374761393u + y * 668265263u + c * 2246822519u;
  v = (v ^ (v >> 13)) * 1274126177u;
  return v ^ (v >> 16);
}

// A sample in 0..maxv: a few flat colours, a ramp, grey in colour channels, or
// noise; alpha mostly opaque with some steps.
unsigned sample(const Spec& s, uint32_t x, uint32_t y, unsigned c, unsigned channels, unsigned maxv) {
  // The alpha sample is the last channel of the two- and four-channel types.
  const bool alpha = (channels == 2 || channels == 4) && c == channels - 1;
  // Palette indices ignore the channel. For example, with entries 5 and outside set, x = 10, y = 0
  // and pattern 0 give 5 % 6 = 5, one past the last entry.
  if (s.color == ColorType::Palette) return (x / 2 + y * 3 + s.pattern) % (s.entries + s.outside);
  // Odd patterns are fully opaque. Even ones have 0 where (x + y) % 7 == 0, a third of maxv on
  // some other pixels, and maxv elsewhere.
  if (alpha) return s.pattern % 2 ? maxv : (x + y) % 7 == 0 ? 0 : (x * 40 + y) % 5 == 0 ? maxv / 3 : maxv;
  switch (s.pattern % 4) {
    case 0:  // few colours
      // Four levels on 4x4 blocks. At depth 1 (maxv 1), the values 0..3 map to 0, 0, 0, 1, since
      // integer division drops the thirds.
      return (mix(x / 4, y / 4, c) % 4) * maxv / 3;
    case 1:  // a ramp, the same in every channel (grey stored as colour)
      return (x * 7 + y * 3) % (maxv + 1);
    case 2:  // a ramp per channel
      return (x * (c + 2) + y * 5 + c * 30) % (maxv + 1);
    default:
      return mix(x, y, c) % (maxv + 1);
  }
}

// Stores sample i of a row. Depth 16 is big-endian. Depths under 8 are packed from the high bit
// down and OR-ed in, so the row must start zeroed, and v must stay within maxv or it spills into a
// neighbour. Example: depth 2, i = 5 gives bit 10, byte 1, shift 4.
void put(Bytes& row, unsigned depth, size_t i, unsigned v) {
  if (depth == 16) {
    row[2 * i] = uint8_t(v >> 8);
    row[2 * i + 1] = uint8_t(v);
  } else if (depth == 8) {
    row[i] = uint8_t(v);
  } else {
    size_t b = i * depth;
    row[b / 8] |= uint8_t(v << (8 - depth - b % 8));
  }
}

// The PNG Paeth predictor: the one of left, above and upper-left nearest to left + above -
// upper-left, with ties going to left, then above.
uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Appends the row with filter type `f` before it, `prev` being the row above.
void filter(Bytes& out, const Bytes& row, const Bytes& prev, unsigned bpp, unsigned f) {
  // Filter types: 0 none, 1 left, 2 above, 3 average, 4 Paeth. The uint8_t cast makes the
  // subtraction wrap modulo 256, as decoders expect.
  out.push_back(uint8_t(f));
  for (size_t i = 0; i < row.size(); ++i) {
    // a lies bpp bytes back in the same row, b is above, and c is above-left. Bytes left of the
    // row read as 0, and the first row of a pass has an all-zero prev.
    int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
    int pred = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? paeth(a, b, c) : 0;
    out.push_back(uint8_t(row[i] - pred));
  }
}

// The filtered rows of every pass, filter types taking turns.
Bytes image_rows(const Spec& s) {
  static constexpr uint32_t X0[7] = {0, 4, 0, 2, 0, 1, 0}, Y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr uint32_t DX[7] = {8, 8, 4, 4, 2, 2, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
  // maxv is the largest sample, for example 15 at depth 4.
  const unsigned ch = png::color_channels(s.color), maxv = (1u << s.depth) - 1;
  // The look-back distance each filter uses for its left and upper-left bytes.
  const unsigned bpp = png::filter_distance(s.color, s.depth);
  Bytes out;
  // Filter types cycle 0..4 across all rows and passes, starting at the pattern, so seeds differ
  // in which rows get which filter.
  unsigned turn = s.pattern;
  for (int p = 0; p < (s.interlace ? 7 : 1); ++p) {
    const uint32_t x0 = s.interlace ? X0[p] : 0, y0 = s.interlace ? Y0[p] : 0;
    const uint32_t dx = s.interlace ? DX[p] : 1, dy = s.interlace ? DY[p] : 1;
    // Skips passes that hold no pixels. For example, a width of 1 leaves out the three passes that
    // start at x0 > 0.
    if (s.w <= x0 || s.h <= y0) continue;
    // Pixels in this pass's rows, rounded up. For example, w = 9, x0 = 4, dx = 8 gives 1.
    const uint32_t pw = (s.w - x0 + dx - 1) / dx;
    // Each pass filters from a zero row above, since a pass's first row has no predecessor.
    Bytes prev(png::packed_row_bytes(pw, s.color, s.depth), 0);
    for (uint32_t y = y0; y < s.h; y += dy) {
      Bytes row(prev.size(), 0);
      for (uint32_t i = 0; i < pw; ++i)
        for (unsigned c = 0; c < ch; ++c) put(row, s.depth, size_t(i) * ch + c, sample(s, x0 + i * dx, y, c, ch, maxv));
      filter(out, row, prev, bpp, turn++ % 5);
      prev = std::move(row);
    }
  }
  return out;
}

// Length is big-endian, and the CRC covers the type and body but not the length.
void chunk(Bytes& f, const std::string& type, const Bytes& body) {
  const uint32_t n = uint32_t(body.size());
  f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  const size_t start = f.size();
  f.insert(f.end(), type.begin(), type.end());
  f.insert(f.end(), body.begin(), body.end());
  const uint32_t crc = libdeflate_crc32(0, &f[start], f.size() - start);
  f.insert(f.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
}

// Three bytes (RGB) per entry.
Bytes palette(unsigned entries) {
  Bytes p;
  for (unsigned i = 0; i < entries; ++i)
    p.insert(p.end(), {uint8_t(mix(i, 1, 0)), uint8_t(i * 37), uint8_t(i % 3 ? i : 255 - i)});
  return p;
}

// Chunk order follows the calls below: IHDR, header chunks, PLTE, palette chunks, IDAT pieces,
// data chunks, IEND. An empty result means compression failed, and main stops on it.
Bytes file(const Spec& s) {
  Bytes f(png::kSignature.begin(), png::kSignature.end());
  // Width, height, depth, colour type, compression 0, filter 0, interlace flag.
  Bytes ihdr = {uint8_t(s.w >> 24),
                uint8_t(s.w >> 16),
                uint8_t(s.w >> 8),
                uint8_t(s.w),
                uint8_t(s.h >> 24),
                uint8_t(s.h >> 16),
                uint8_t(s.h >> 8),
                uint8_t(s.h),
                uint8_t(s.depth),
                uint8_t(s.color),
                0,
                0,
                uint8_t(s.interlace)};
  chunk(f, "IHDR", ihdr);
  auto chunks_at = [&](At at) {
    for (const Chunk& c : s.chunks)
      if (c.at == at) chunk(f, c.type, c.body);
  };
  chunks_at(At::Header);
  // With entries set on direct colour, this writes a suggested palette.
  if (s.entries) chunk(f, "PLTE", palette(s.entries));
  chunks_at(At::Palette);
  auto z = png::zlib_compress(image_rows(s), 6);
  if (!z) return {};
  // Example: 100 compressed bytes in 3 parts gives 34-byte pieces at offsets 0, 34 and 68. When
  // the stream is shorter than idat_parts, fewer chunks result.
  const size_t part = z->size() / s.idat_parts + 1;
  for (size_t off = 0; off < z->size(); off += part)
    chunk(f, "IDAT", Bytes(z->data() + off, z->data() + std::min(z->size(), off + part)));
  chunks_at(At::Data);
  chunk(f, "IEND", {});
  return f;
}

// Big-endian 16-bit values. For example, 256 becomes 01 00, which is above any 8-bit sample.
Bytes be16s(std::initializer_list<unsigned> v) {
  Bytes b;
  for (unsigned x : v) b.insert(b.end(), {uint8_t(x >> 8), uint8_t(x)});
  return b;
}

std::vector<Spec> specs() {
  std::vector<Spec> out;
  // Templates default to After-IHDR placement. The at lambda copies one to another place.
  const Chunk gama{"gAMA", {0, 0, 0xB1, 0x8F}, At::Header}, srgb{"sRGB", {0}, At::Header},
      cicp{"cICP", {1, 13, 0, 1}, At::Header};
  Chunk chrm{"cHRM", {}, At::Header};
  for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
    chrm.body.insert(chrm.body.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  Chunk iccp{"iCCP", {'i', 'c', 'c', 0, 0}, At::Header};
  {
    // The iCCP body is a profile name, its NUL, compression method 0, then the zlib stream of 132
    // zero bytes.
    auto z = png::zlib_compress(Bytes(132, 0), 6);
    iccp.body.insert(iccp.body.end(), z->data(), z->data() + z->size());
  }
  const Chunk text{"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}, At::Data};
  const Chunk time{"tIME", {0x07, 0xE6, 1, 2, 3, 4, 5}, At::Data};
  const Chunk phys{"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}, At::Palette};
  auto at = [](Chunk c, At where) {
    c.at = where;
    return c;
  };

  // Every colour type and depth, plain and interlaced, in several pictures.
  static constexpr ColorType kTypes[] = {ColorType::Grey, ColorType::Rgb, ColorType::Palette, ColorType::GreyAlpha,
                                         ColorType::Rgba};
  // Counts every spec in this loop (it steps with pattern) and drives sizes and IDAT splits.
  unsigned k = 0;
  for (ColorType ct : kTypes)
    for (unsigned depth : {1u, 2u, 4u, 8u, 16u}) {
      if (!png::valid_depth(ct, depth)) continue;
      for (bool interlace : {false, true})
        for (unsigned pattern = 0; pattern < 4; ++pattern, ++k) {
          Spec s;
          s.name = "type" + std::to_string(int(ct)) + "-" + std::to_string(depth) + (interlace ? "-adam7" : "") + "-p" +
                   std::to_string(pattern);
          s.color = ct;
          s.depth = depth;
          s.interlace = interlace;
          s.pattern = pattern;
          // Sizes that leave partial bytes and short passes, and a few larger ones.
          static constexpr uint32_t kW[] = {1, 3, 9, 17, 33, 40, 5, 24}, kH[] = {1, 7, 4, 11, 20, 30, 9, 2};
          // Width follows k and height follows k / 2, so the two tables pair up in shifting
          // combinations.
          s.w = kW[k % 8];
          s.h = kH[(k / 2) % 8];
          // Noise compresses worst, so these seeds are the largest files.
          if (pattern == 3 && depth >= 8) s.w = s.h = depth == 16 ? 48 : 40;  // noise: the largest files
          // The palette count is capped by the depth. For example, depth 1 with pattern 2 gives
          // min(2, 13) = 2, and depth 8 with pattern 3 gives 18.
          if (ct == ColorType::Palette) s.entries = std::min(1u << depth, 3u + pattern * 5);
          // One to three IDAT chunks, taking turns.
          s.idat_parts = 1 + k % 3;
          if (pattern == 2) s.chunks = {gama, at(phys, At::Palette), text};
          out.push_back(std::move(s));
        }
    }

  // Palettes of 1 to 256 entries, with and without tRNS in its place.
  for (unsigned entries : {1u, 2u, 3u, 4u, 5u, 15u, 16u, 17u, 100u, 255u, 256u})
    for (bool trns : {false, true}) {
      Spec s;
      s.name = "palette" + std::to_string(entries) + (trns ? "-trns" : "");
      s.color = ColorType::Palette;
      s.entries = entries;
      s.w = entries > 16 ? 32 : 12;
      s.h = entries > 16 ? 16 : 6;
      if (trns) {
        Bytes a;
        // At most seven alpha values, so palettes above seven entries keep the rest opaque.
        for (unsigned i = 0; i < std::min(entries, 7u); ++i) a.push_back(uint8_t(i * 40));
        s.chunks = {{"tRNS", a, At::Palette}};
      }
      out.push_back(std::move(s));
    }
  // An index beyond the palette.
  {
    Spec s;
    s.name = "palette-index-outside";
    s.color = ColorType::Palette;
    s.entries = 5;
    s.outside = true;
    out.push_back(std::move(s));
  }

  // Transparency in and out of its place.
  auto palette_with = [&](std::string name, std::vector<Chunk> chunks, unsigned entries = 4) {
    Spec s;
    s.name = std::move(name);
    s.color = ColorType::Palette;
    s.entries = entries;
    s.w = 14;
    s.h = 9;
    s.chunks = std::move(chunks);
    out.push_back(std::move(s));
  };
  // Two and three alpha values, for palettes of the default four entries.
  const Chunk trns{"tRNS", {0, 128}, At::Palette}, trns2{"tRNS", {255, 7, 90}, At::Palette};
  palette_with("trns-before-plte", {at(trns, At::Header)});
  palette_with("trns-before-plte-grey", {at(trns, At::Header)}, 2);
  palette_with("trns-before-and-after-plte", {at(trns, At::Header), trns2});
  palette_with("trns-after-idat", {at(trns, At::Data)});
  palette_with("trns-twice", {trns, trns2});
  // Five alpha values against a four-entry palette.
  palette_with("trns-longer-than-palette", {{"tRNS", {1, 2, 3, 4, 5}, At::Palette}});
  palette_with("trns-empty", {{"tRNS", {}, At::Palette}});
  palette_with("bkgd-hist-before-plte", {{"bKGD", {1}, At::Header}, {"hIST", be16s({1, 2, 3, 4}), At::Header}});
  palette_with("bkgd-hist-after-plte", {{"bKGD", {1}, At::Palette}, {"hIST", be16s({1, 2, 3, 4}), At::Palette}});
  palette_with("bkgd-outside-palette", {{"bKGD", {9}, At::Palette}});
  palette_with("colour-chunks-before-plte", {gama, chrm, srgb, iccp, cicp, {"sBIT", {5, 6, 5}, At::Header}});
  palette_with("colour-chunks-after-plte", {at(gama, At::Palette),
                                            at(chrm, At::Palette),
                                            at(srgb, At::Palette),
                                            at(iccp, At::Palette),
                                            at(cicp, At::Palette),
                                            {"sBIT", {5, 6, 5}, At::Palette}});
  palette_with("colour-chunks-after-plte-grey",
               {at(gama, At::Palette), at(iccp, At::Palette), {"sBIT", {5, 6, 5}, At::Palette}}, 2);
  palette_with("colour-chunks-after-idat", {at(gama, At::Data), at(srgb, At::Data), {"sBIT", {5, 6, 5}, At::Data}});
  palette_with("gama-twice", {gama, at(gama, At::Palette), {"gAMA", {0, 1, 0, 0}, At::Header}});
  palette_with("text-and-private", {text, time, {"prVt", {1, 2, 3}, At::Palette}, phys});

  // A 20x10 direct-colour image. A nonzero entries adds a PLTE beside it.
  auto direct_with = [&](std::string name, ColorType ct, unsigned depth, std::vector<Chunk> chunks, unsigned pattern,
                         unsigned entries = 0) {
    Spec s;
    s.name = std::move(name);
    s.color = ct;
    s.depth = depth;
    s.pattern = pattern;
    s.entries = entries;
    s.w = 20;
    s.h = 10;
    s.chunks = std::move(chunks);
    out.push_back(std::move(s));
  };
  // Colour keys: matching pixels, beyond the depth, out of place, on an alpha type.
  direct_with("grey8-key", ColorType::Grey, 8, {{"tRNS", be16s({0}), At::Header}}, 0);
  direct_with("grey2-key", ColorType::Grey, 2, {{"tRNS", be16s({1}), At::Header}}, 0);
  direct_with("grey2-key-beyond-depth", ColorType::Grey, 2, {{"tRNS", be16s({5}), At::Header}}, 0);
  direct_with("grey16-key", ColorType::Grey, 16, {{"tRNS", be16s({21845}), At::Header}}, 0);
  direct_with("grey8-key-after-idat", ColorType::Grey, 8, {{"tRNS", be16s({0}), At::Data}}, 0);
  direct_with("grey8-key-twice", ColorType::Grey, 8,
              {{"tRNS", be16s({85}), At::Header}, {"tRNS", be16s({0}), At::Header}}, 0);
  direct_with("rgb8-key", ColorType::Rgb, 8, {{"tRNS", be16s({0, 0, 0}), At::Header}}, 0);
  direct_with("rgb8-key-grey", ColorType::Rgb, 8, {{"tRNS", be16s({7, 7, 7}), At::Header}}, 1);
  direct_with("rgb16-key", ColorType::Rgb, 16, {{"tRNS", be16s({0, 0, 0}), At::Header}}, 0);
  direct_with("rgb8-key-beyond-depth", ColorType::Rgb, 8, {{"tRNS", be16s({256, 0, 0}), At::Header}}, 0);
  direct_with("rgba8-trns", ColorType::Rgba, 8, {{"tRNS", be16s({0, 0, 0}), At::Header}}, 0);
  direct_with("greyalpha8-trns", ColorType::GreyAlpha, 8, {{"tRNS", be16s({0}), At::Header}}, 0);
  // A suggested palette beside colour, with chunks on both of its sides.
  direct_with("rgb8-suggested-palette", ColorType::Rgb, 8, {gama, {"sBIT", {5, 6, 5}, At::Header}}, 0, 8);
  direct_with("rgb8-suggested-palette-chunks-after", ColorType::Rgb, 8,
              {at(gama, At::Palette),
               at(srgb, At::Palette),
               {"bKGD", be16s({0, 0, 0}), At::Palette},
               {"hIST", be16s({1, 2, 3, 4, 5, 6, 7, 8}), At::Palette}},
              0, 8);
  // Background, significant bits and colour chunks around direct colour.
  direct_with("rgb16-bkgd-sbit", ColorType::Rgb, 16,
              {{"sBIT", {12, 12, 12}, At::Header}, {"bKGD", be16s({4660, 0, 0}), At::Palette}}, 2);
  direct_with("grey4-bkgd", ColorType::Grey, 4, {{"bKGD", be16s({15}), At::Palette}}, 0);
  direct_with("rgb8-profile-grey-pixels", ColorType::Rgb, 8, {iccp}, 1);
  direct_with("grey8-srgb-chrm", ColorType::Grey, 8, {srgb, chrm, at(gama, At::Data)}, 1);
  direct_with("rgba16-alpha-steps", ColorType::Rgba, 16, {{"sBIT", {16, 16, 16, 1}, At::Header}}, 0);
  return out;
}

}  // namespace

// Exits with 2 on a wrong argument count. It exits with 1 at the first spec that fails to
// compress, leaving any files written before it in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  size_t n = 0;
  for (const Spec& s : specs()) {
    Bytes f = file(s);
    if (f.empty()) {
      std::fprintf(stderr, "%s: cannot compress\n", s.name.c_str());
      return 1;
    }
    // Each seed is named after its spec, so a spec sharing a name with an earlier one replaces
    // that file.
    std::ofstream(dir / (s.name + ".png"), std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
    ++n;
  }
  std::printf("%zu seeds in %s\n", n, dir.c_str());
  return 0;
}
