// fuzz-deps: quarvel_lossless
// The PNG optimiser on hostile input, checked against libspng. Two ways in:
//  * input that starts with the PNG signature is taken as a file, its chunk CRCs
//    mended first so that mutations reach past the CRC check (the seeds made by
//    seeds/png_optimize_fuzz.cpp are such files);
//  * anything else describes an image (size, colour type, depth, interlacing,
//    filter bytes, samples, a palette and extra chunks) that is assembled into a
//    PNG here, so that every decoding and reduction path is reached without seeds.
// Whenever the optimiser succeeds and libspng can decode the input, the result
// must decode to exactly the same size and RGBA16 pixels.
#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <libdeflate.h>

#include "../core/src/codec/png_writer.hpp"
#include "../core/src/lossless/png_optimizer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
namespace png = quarvel_core::png;

void mend_crcs(Bytes& f) {
  size_t pos = 8;
  while (pos + 12 <= f.size()) {
    uint32_t len = uint32_t(f[pos]) << 24 | uint32_t(f[pos + 1]) << 16 | uint32_t(f[pos + 2]) << 8 | f[pos + 3];
    if (f.size() - pos - 12 < len) break;
    uint32_t crc = libdeflate_crc32(0, &f[pos + 4], 4 + size_t(len));
    for (int i = 0; i < 4; ++i) f[pos + 8 + len + i] = uint8_t(crc >> (24 - 8 * i));
    pos += 12 + size_t(len);
  }
}

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

class Out final : public quarvel_core::Sink {
 public:
  void write(std::span<const uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void seek(uint64_t) override {}
  uint64_t position() const override { return bytes.size(); }
  Bytes bytes;
};

// An image described by the input, written with raw filter bytes (any, even
// invalid ones) and interlacing as the input says.
Bytes assemble(const uint8_t* data, size_t size) {
  Reader r{data, size};
  static constexpr png::ColorType kTypes[] = {png::ColorType::Grey, png::ColorType::Rgb, png::ColorType::Palette,
                                              png::ColorType::GreyAlpha, png::ColorType::Rgba};
  static constexpr uint8_t kDepths[] = {1, 2, 4, 8, 16};
  png::PngHeader h;
  h.width = 1 + r.byte() % 48;
  h.height = 1 + r.byte() % 48;
  uint8_t mode = r.byte();
  h.color = kTypes[mode % 5];
  h.bit_depth = kDepths[(mode / 5) % 5];
  if (!png::valid_depth(h.color, h.bit_depth)) h.bit_depth = 8;
  h.interlace = (mode >> 7) & 1;
  uint8_t flags = r.byte();
  png::PngExtras x;
  if (h.color == png::ColorType::Palette || (flags & 1)) {
    unsigned entries = 1 + r.byte() % (h.color == png::ColorType::Palette ? (1u << h.bit_depth) : 256);
    for (unsigned i = 0; i < 3 * entries; ++i) x.palette.push_back(r.byte());
    if (h.color != png::ColorType::Palette && h.color != png::ColorType::Rgb && h.color != png::ColorType::Rgba)
      x.palette.clear();
  }
  if (flags & 2) {
    size_t n = h.color == png::ColorType::Grey      ? 2
               : h.color == png::ColorType::Rgb     ? 6
               : h.color == png::ColorType::Palette ? 1 + r.byte() % (x.palette.size() / 3)
                                                    : 0;
    for (size_t i = 0; i < n; ++i) x.trns.push_back(r.byte());
  }
  // A few chunks with bodies from the input, each before PLTE, after it or after
  // the image data as the input says, so also where decoders ignore them.
  static constexpr const char* kExtra[] = {"bKGD", "sBIT", "hIST", "tEXt", "iCCP", "gAMA", "caBX", "prVt",
                                           "tIME", "sRGB", "tRNS", "cHRM", "pHYs", "eXIf", "cICP"};
  constexpr size_t kExtras = sizeof kExtra / sizeof kExtra[0];
  for (int i = 0; i < ((flags >> 2) & 3); ++i) {
    const char* t = kExtra[r.byte() % kExtras];
    png::RawChunk c;
    std::memcpy(c.type.data(), t, 4);
    unsigned len = r.byte() % 12;
    for (unsigned k = 0; k < len; ++k) c.data.push_back(r.byte());
    uint8_t where = r.byte() % 3;
    (where == 0 ? x.before_plte : where == 1 ? x.before_idat : x.after_idat).push_back(std::move(c));
  }
  // Rows of every pass: a filter byte (mostly valid) and samples, the sample
  // bytes repeating a short pattern from the input so that few colours appear.
  const bool varied = flags & 0x40;
  Bytes pattern;
  for (int i = 0; i < 1 + (flags >> 4) % 4 * (varied ? 60 : 3); ++i) pattern.push_back(r.byte());
  Bytes stream;
  static constexpr uint32_t X0[7] = {0, 4, 0, 2, 0, 1, 0}, Y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr uint32_t DX[7] = {8, 8, 4, 4, 2, 2, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
  size_t k = 0;
  for (int p = 0; p < (h.interlace ? 7 : 1); ++p) {
    uint32_t x0 = h.interlace ? X0[p] : 0, y0 = h.interlace ? Y0[p] : 0, dx = h.interlace ? DX[p] : 1,
             dy = h.interlace ? DY[p] : 1;
    if (h.width <= x0 || h.height <= y0) continue;
    uint32_t pw = (h.width - x0 + dx - 1) / dx, ph = (h.height - y0 + dy - 1) / dy;
    size_t rb = png::packed_row_bytes(pw, h.color, h.bit_depth);
    for (uint32_t y = 0; y < ph; ++y) {
      uint8_t f = r.byte();
      stream.push_back(f < 250 ? f % 5 : f);
      for (size_t i = 0; i < rb; ++i) stream.push_back(pattern[k++ % pattern.size()]);
    }
  }
  if (flags & 0x80 && !stream.empty()) stream.pop_back();  // one byte short
  auto z = png::zlib_compress(stream, 1);
  if (!z) return {};
  Out out;
  if (!png::write_png_stream(h, *z, out, x)) return {};
  return out.bytes;
}

// The image as libspng shows it: width, height and RGBA16 samples.
struct Shown {
  uint32_t w = 0, h = 0;
  std::vector<uint16_t> px;
  bool operator==(const Shown&) const = default;
};

std::optional<Shown> decode(const Bytes& f) {
  spng_ctx* ctx = spng_ctx_new(0);
  std::optional<Shown> out;
  size_t len = 0;
  spng_ihdr ihdr{};
  spng_set_image_limits(ctx, 1 << 12, 1 << 12);
  if (spng_set_png_buffer(ctx, f.data(), f.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &len) == 0 && len <= (size_t(64) << 20)) {
    Shown s{ihdr.width, ihdr.height, std::vector<uint16_t>(len / 2)};
    if (spng_decode_image(ctx, s.px.data(), len, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS) == 0) out = std::move(s);
  }
  spng_ctx_free(ctx);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  Bytes src;
  if (size >= 8 && std::memcmp(data, png::kSignature.data(), 8) == 0) {
    src.assign(data, data + size);
    mend_crcs(src);
  } else {
    src = assemble(data + 1, size - 1);
    if (src.empty()) return 0;
  }
  quarvel_core::lossless_png::Options o;
  o.strip = size & 1;
  o.max_pixels = 1 << 18;
  auto r = quarvel_core::lossless_png::optimize(src, o);
  if (!r) return 0;
  auto before = decode(src);
  if (!before) return 0;
  auto after = decode(r->png);
  if (!after || *after != *before) {
    std::fprintf(stderr, "optimised PNG decodes differently (%s)\n", after ? "pixels differ" : "does not decode");
    std::abort();
  }
  return 0;
}
