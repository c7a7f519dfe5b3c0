#include "lossless/png_optimizer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "codec/png_writer.hpp"
#include "quarvel/base/bytes.hpp"

namespace quarvel_core::lossless_png {

namespace {

using png::ColorType;
using png::LargeBuffer;
using Type = std::array<char, 4>;

constexpr char kNotPng[] = "Invalid header detected; Not a PNG file";
constexpr char kTruncated[] = "Missing data in the file; the file is truncated";
constexpr char kInvalid[] = "Invalid data found; unable to read PNG file";
constexpr char kApng[] = "APNG files are not (yet) supported";
constexpr char kC2pa[] = "The image contains C2PA manifest that would be invalidated by any file changes";
constexpr char kTooLong[] = "deflated data too long";

using quarvel::bytes::be16;
using quarvel::bytes::be32;
void put16(std::vector<uint8_t>& v, uint16_t x) { v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)}); }

bool is(const Type& t, const char (&name)[5]) { return std::memcmp(t.data(), name, 4) == 0; }
std::string text(const Type& t) { return std::string(t.data(), 4); }

// ---- chunk walk -------------------------------------------------------------

enum class Place : uint8_t { BeforePlte, BeforeIdat, AfterIdat };

struct Ancillary {
  Type type;
  std::span<const uint8_t> data;
  Place place;
};

struct Parsed {
  png::PngHeader hdr;
  std::span<const uint8_t> plte;
  std::optional<std::span<const uint8_t>> trns, bkgd, sbit, hist;
  std::vector<std::span<const uint8_t>> idat;
  size_t idat_size = 0;
  std::vector<Ancillary> others;
  bool c2pa = false;
  bool colour_profile = false;  // iCCP or cICP: the grey/colour family must stay
};

Result<Parsed> parse(std::span<const uint8_t> f) {
  if (f.size() < 8 || std::memcmp(f.data(), png::kSignature.data(), 8) != 0) return quarvel::fail(kNotPng);
  Parsed p;
  size_t pos = 8;
  bool seen_ihdr = false, seen_idat = false, after_idat = false, seen_plte = false;
  for (;;) {
    if (f.size() - pos < 12) return quarvel::fail(kTruncated);
    uint32_t len = be32(&f[pos]);
    if (len > 0x7FFFFFFFu) return quarvel::fail(kInvalid);
    if (f.size() - pos - 12 < len) return quarvel::fail(kTruncated);
    Type t;
    std::memcpy(t.data(), &f[pos + 4], 4);
    for (char c : t)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return quarvel::fail(kInvalid);
    std::span<const uint8_t> body = f.subspan(pos + 8, len);
    uint32_t crc = libdeflate_crc32(0, &f[pos + 4], 4);
    if (len) crc = libdeflate_crc32(crc, body.data(), body.size());
    if (crc != be32(&f[pos + 8 + len])) return quarvel::fail("CRC error in chunk " + text(t) + "; the file is corrupt");
    pos += 12 + size_t(len);

    if (!seen_ihdr) {
      if (!is(t, "IHDR") || len != 13) return quarvel::fail("Chunk IHDR missing or empty");
      seen_ihdr = true;
      png::PngHeader& h = p.hdr;
      h.width = be32(&body[0]);
      h.height = be32(&body[4]);
      h.bit_depth = body[8];
      unsigned ct = body[9];
      if (ct > 6 || ct == 1 || ct == 5 || !png::valid_depth(ColorType(ct), h.bit_depth))
        return quarvel::fail("Invalid bit depth " + std::to_string(h.bit_depth) + " for color type " + std::to_string(ct));
      h.color = ColorType(ct);
      h.interlace = body[12];
      if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu || body[10] != 0 ||
          body[11] != 0 || body[12] > 1)
        return quarvel::fail(kInvalid);
      continue;
    }
    if (is(t, "IEND")) break;
    if (is(t, "IDAT")) {
      if (after_idat) return quarvel::fail(kInvalid);
      seen_idat = true;
      p.idat.push_back(body);
      p.idat_size += len;
      continue;
    }
    if (seen_idat) after_idat = true;
    Place place = after_idat ? Place::AfterIdat : seen_plte ? Place::BeforeIdat : Place::BeforePlte;
    if (is(t, "IHDR")) return quarvel::fail(kInvalid);
    if (is(t, "PLTE")) {
      if (seen_plte || seen_idat || len == 0 || len % 3 || len > 768) return quarvel::fail(kInvalid);
      if (p.hdr.color == ColorType::Grey || p.hdr.color == ColorType::GreyAlpha) return quarvel::fail(kInvalid);
      if (p.hdr.color == ColorType::Palette && len / 3 > (1u << p.hdr.bit_depth)) return quarvel::fail(kInvalid);
      seen_plte = true;
      p.plte = body;
      continue;
    }
    if (is(t, "acTL") || is(t, "fcTL") || is(t, "fdAT")) return quarvel::fail(kApng);
    if (t[0] >= 'A' && t[0] <= 'Z') return quarvel::fail("Unknown critical chunk " + text(t));
    auto once = [&](std::optional<std::span<const uint8_t>>& slot) -> Status {
      if (slot || after_idat) return quarvel::fail(kInvalid);
      slot = body;
      return {};
    };
    if (is(t, "tRNS")) { QV_CHECK(once(p.trns)); continue; }
    if (is(t, "bKGD")) { QV_CHECK(once(p.bkgd)); continue; }
    if (is(t, "sBIT")) { QV_CHECK(once(p.sbit)); continue; }
    if (is(t, "hIST")) { QV_CHECK(once(p.hist)); continue; }
    if (is(t, "caBX")) p.c2pa = true;
    if (is(t, "iCCP") || is(t, "cICP")) p.colour_profile = true;
    p.others.push_back({t, body, place});
  }
  if (p.idat_size == 0) return quarvel::fail("Chunk IDAT missing or empty");
  if (p.hdr.color == ColorType::Palette && p.plte.empty()) return quarvel::fail("Chunk PLTE missing or empty");
  if (p.trns) {
    size_t n = p.trns->size();
    switch (p.hdr.color) {
      case ColorType::Grey: if (n != 2) return quarvel::fail(kInvalid); break;
      case ColorType::Rgb: if (n != 6) return quarvel::fail(kInvalid); break;
      case ColorType::Palette: if (n == 0 || n > p.plte.size() / 3) return quarvel::fail(kInvalid); break;
      default: p.trns.reset(); break;  // decoders ignore tRNS beside an alpha channel
    }
  }
  return p;
}

// ---- inflate and unfilter ------------------------------------------------------

struct Pass {
  uint32_t x0, y0, dx, dy, w, h;
};

std::vector<Pass> passes(const png::PngHeader& h) {
  if (!h.interlace) return {{0, 0, 1, 1, h.width, h.height}};
  static constexpr uint32_t X0[7] = {0, 4, 0, 2, 0, 1, 0}, Y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr uint32_t DX[7] = {8, 8, 4, 4, 2, 2, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
  std::vector<Pass> v;
  for (int i = 0; i < 7; ++i) {
    uint32_t w = h.width > X0[i] ? (h.width - X0[i] + DX[i] - 1) / DX[i] : 0;
    uint32_t hh = h.height > Y0[i] ? (h.height - Y0[i] + DY[i] - 1) / DY[i] : 0;
    if (w && hh) v.push_back({X0[i], Y0[i], DX[i], DY[i], w, hh});
  }
  return v;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

Result<LargeBuffer> inflate(const Parsed& p, size_t expected) {
  LargeBuffer joined;
  std::span<const uint8_t> in = p.idat.front();
  if (p.idat.size() > 1) {
    joined = LargeBuffer(p.idat_size);
    size_t o = 0;
    for (auto part : p.idat) {
      std::memcpy(joined.data() + o, part.data(), part.size());
      o += part.size();
    }
    in = joined.span();
  }
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) return quarvel::fail("Memory limit exceeded");
  LargeBuffer out(expected);
  size_t actual = 0;
  switch (libdeflate_zlib_decompress(d.get(), in.data(), in.size(), out.data(), expected, &actual)) {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return quarvel::fail(kTooLong);
    default: return quarvel::fail(kInvalid);
  }
  if (actual != expected)
    return quarvel::fail("Data length " + std::to_string(actual) + " does not match the expected length " +
                         std::to_string(expected));
  return out;
}

inline uint8_t paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the filters of `rows` rows of 1 + rb bytes, in place.
Status unfilter(uint8_t* data, size_t rb, uint32_t rows, unsigned d, const uint8_t* zero) {
  const uint8_t* prev = zero;
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = data + size_t(y) * (rb + 1);
    uint8_t* r = row + 1;
    switch (row[0]) {
      case 0: break;
      case 1: for (size_t i = d; i < rb; ++i) r[i] = uint8_t(r[i] + r[i - d]); break;
      case 2: for (size_t i = 0; i < rb; ++i) r[i] = uint8_t(r[i] + prev[i]); break;
      case 3:
        for (size_t i = 0; i < std::min<size_t>(d, rb); ++i) r[i] = uint8_t(r[i] + (prev[i] >> 1));
        for (size_t i = d; i < rb; ++i) r[i] = uint8_t(r[i] + ((unsigned(r[i - d]) + prev[i]) >> 1));
        break;
      case 4:
        for (size_t i = 0; i < std::min<size_t>(d, rb); ++i) r[i] = uint8_t(r[i] + prev[i]);
        for (size_t i = d; i < rb; ++i) r[i] = uint8_t(r[i] + paeth(r[i - d], prev[i], prev[i - d]));
        break;
      default: return quarvel::fail(kInvalid);
    }
    prev = r;
  }
  return {};
}

// The packed rows of the whole image, without filter bytes, de-interlaced.
Result<LargeBuffer> decode_rows(const Parsed& p) {
  const png::PngHeader& h = p.hdr;
  const unsigned bits = png::color_channels(h.color) * h.bit_depth;
  const unsigned d = png::filter_distance(h.color, h.bit_depth);
  const size_t rb = png::packed_row_bytes(h.width, h.color, h.bit_depth);
  auto ps = passes(h);
  size_t expected = 0;
  for (const Pass& s : ps) expected += size_t(s.h) * (1 + png::packed_row_bytes(s.w, h.color, h.bit_depth));
  QV_TRY(data, inflate(p, expected));
  std::vector<uint8_t> zero(rb, 0);
  if (!h.interlace) {
    QV_CHECK(unfilter(data.data(), rb, h.height, d, zero.data()));
    for (uint32_t y = 0; y < h.height; ++y) std::memmove(data.data() + size_t(y) * rb, data.data() + size_t(y) * (rb + 1) + 1, rb);
    data.truncate(rb * h.height);
    return data;
  }
  LargeBuffer out(rb * h.height);
  std::memset(out.data(), 0, out.size());
  size_t off = 0;
  for (const Pass& s : ps) {
    size_t prb = png::packed_row_bytes(s.w, h.color, h.bit_depth);
    uint8_t* pd = data.data() + off;
    QV_CHECK(unfilter(pd, prb, s.h, d, zero.data()));
    for (uint32_t r = 0; r < s.h; ++r) {
      const uint8_t* src = pd + size_t(r) * (prb + 1) + 1;
      uint8_t* dst = out.data() + size_t(s.y0 + r * s.dy) * rb;
      if (bits >= 8) {
        unsigned bpp = bits / 8;
        for (uint32_t c = 0; c < s.w; ++c) std::memcpy(dst + size_t(s.x0 + c * s.dx) * bpp, src + size_t(c) * bpp, bpp);
      } else {
        unsigned mask = (1u << bits) - 1;
        for (uint32_t c = 0; c < s.w; ++c) {
          size_t sb = size_t(c) * bits, db = size_t(s.x0 + c * s.dx) * bits;
          unsigned v = (src[sb / 8] >> (8 - bits - sb % 8)) & mask;
          dst[db / 8] |= uint8_t(v << (8 - bits - db % 8));
        }
      }
    }
    off += size_t(s.h) * (prb + 1);
  }
  return out;
}

// ---- the decoded image -----------------------------------------------------------

// What a decoder shows: RGBA with 8- or 16-bit samples (native order).
struct Canon {
  uint32_t w = 0, h = 0;
  bool wide = false;
  LargeBuffer px;
  size_t pixels() const { return size_t(w) * h; }
  uint8_t* p8() { return px.data(); }
  uint16_t* p16() { return reinterpret_cast<uint16_t*>(px.data()); }
};

// Expands the source's rows. Returns nullopt when a palette index lies outside
// the palette: decoders disagree on such files, so they are only recompressed.
std::optional<Canon> expand(const Parsed& p, const LargeBuffer& raw) {
  const png::PngHeader& h = p.hdr;
  Canon c;
  c.w = h.width;
  c.h = h.height;
  c.wide = h.bit_depth == 16;
  c.px = LargeBuffer(c.pixels() * 4 * (c.wide ? 2 : 1));
  const size_t rb = png::packed_row_bytes(h.width, h.color, h.bit_depth);
  const unsigned depth = h.bit_depth;
  if (c.wide) {
    uint16_t* o = c.p16();
    unsigned ch = png::color_channels(h.color);
    std::optional<std::array<uint16_t, 3>> key;
    if (p.trns) key = h.color == ColorType::Grey ? std::array<uint16_t, 3>{be16(&(*p.trns)[0]), 0, 0}
                                                 : std::array<uint16_t, 3>{be16(&(*p.trns)[0]), be16(&(*p.trns)[2]), be16(&(*p.trns)[4])};
    for (uint32_t y = 0; y < h.height; ++y) {
      const uint8_t* r = raw.data() + size_t(y) * rb;
      for (uint32_t x = 0; x < h.width; ++x, r += 2 * ch, o += 4) {
        uint16_t s[4];
        for (unsigned k = 0; k < ch; ++k) s[k] = be16(r + 2 * k);
        switch (h.color) {
          case ColorType::Grey:
            o[0] = o[1] = o[2] = s[0];
            o[3] = key && (*key)[0] == s[0] ? 0 : 65535;
            break;
          case ColorType::GreyAlpha: o[0] = o[1] = o[2] = s[0]; o[3] = s[1]; break;
          case ColorType::Rgb:
            o[0] = s[0]; o[1] = s[1]; o[2] = s[2];
            o[3] = key && (*key)[0] == s[0] && (*key)[1] == s[1] && (*key)[2] == s[2] ? 0 : 65535;
            break;
          default: std::memcpy(o, s, 8); break;
        }
      }
    }
    return c;
  }
  uint8_t* o = c.p8();
  if (h.color == ColorType::Palette || (h.color == ColorType::Grey && depth < 8)) {
    // Indexed or low-depth grey: a lookup table from the stored value.
    std::array<std::array<uint8_t, 4>, 256> lut{};
    unsigned n = 1u << depth;
    if (h.color == ColorType::Palette) {
      unsigned entries = unsigned(p.plte.size() / 3);
      for (unsigned i = 0; i < entries; ++i) {
        lut[i] = {p.plte[3 * i], p.plte[3 * i + 1], p.plte[3 * i + 2], 255};
        if (p.trns && i < p.trns->size()) lut[i][3] = (*p.trns)[i];
      }
      n = entries;
    } else {
      unsigned scale = 255 / ((1u << depth) - 1);
      int keyv = p.trns ? be16(&(*p.trns)[0]) : -1;
      for (unsigned i = 0; i < n; ++i) lut[i] = {uint8_t(i * scale), uint8_t(i * scale), uint8_t(i * scale), uint8_t(int(i) == keyv ? 0 : 255)};
    }
    unsigned mask = (1u << depth) - 1;
    for (uint32_t y = 0; y < h.height; ++y) {
      const uint8_t* r = raw.data() + size_t(y) * rb;
      for (uint32_t x = 0; x < h.width; ++x, o += 4) {
        size_t b = size_t(x) * depth;
        unsigned v = (r[b / 8] >> (8 - depth - b % 8)) & mask;
        if (v >= n) return std::nullopt;
        std::memcpy(o, lut[v].data(), 4);
      }
    }
    return c;
  }
  std::optional<std::array<uint16_t, 3>> key;
  if (p.trns) key = h.color == ColorType::Grey ? std::array<uint16_t, 3>{be16(&(*p.trns)[0]), 0, 0}
                                               : std::array<uint16_t, 3>{be16(&(*p.trns)[0]), be16(&(*p.trns)[2]), be16(&(*p.trns)[4])};
  for (uint32_t y = 0; y < h.height; ++y) {
    const uint8_t* r = raw.data() + size_t(y) * rb;
    switch (h.color) {
      case ColorType::Grey:
        for (uint32_t x = 0; x < h.width; ++x, o += 4) {
          o[0] = o[1] = o[2] = r[x];
          o[3] = key && (*key)[0] == r[x] ? 0 : 255;
        }
        break;
      case ColorType::GreyAlpha:
        for (uint32_t x = 0; x < h.width; ++x, o += 4) {
          o[0] = o[1] = o[2] = r[2 * x];
          o[3] = r[2 * x + 1];
        }
        break;
      case ColorType::Rgb:
        for (uint32_t x = 0; x < h.width; ++x, o += 4) {
          const uint8_t* s = r + 3 * size_t(x);
          o[0] = s[0]; o[1] = s[1]; o[2] = s[2];
          o[3] = key && (*key)[0] == s[0] && (*key)[1] == s[1] && (*key)[2] == s[2] ? 0 : 255;
        }
        break;
      default: std::memcpy(o, r, size_t(h.width) * 4); o += size_t(h.width) * 4; break;
    }
  }
  return c;
}

// ---- colour-dependent chunks ------------------------------------------------------

// The background colour as RGB on the decoded scale (8 or 16 bits), or nullopt
// when the chunk does not fit the image (it is then kept with the source's
// own colour type).
std::optional<std::array<uint16_t, 3>> background(const Parsed& p) {
  std::span<const uint8_t> b = *p.bkgd;
  const png::PngHeader& h = p.hdr;
  unsigned maxv = (1u << h.bit_depth) - 1;
  switch (h.color) {
    case ColorType::Palette:
      if (b.size() != 1 || b[0] >= p.plte.size() / 3) return std::nullopt;
      return std::array<uint16_t, 3>{p.plte[3 * b[0]], p.plte[3 * b[0] + 1], p.plte[3 * b[0] + 2]};
    case ColorType::Grey: case ColorType::GreyAlpha: {
      if (b.size() != 2 || be16(&b[0]) > maxv) return std::nullopt;
      uint16_t v = be16(&b[0]);
      if (h.bit_depth < 8) v = uint16_t(v * (255 / maxv));
      return std::array<uint16_t, 3>{v, v, v};
    }
    default:
      if (b.size() != 6 || be16(&b[0]) > maxv || be16(&b[2]) > maxv || be16(&b[4]) > maxv) return std::nullopt;
      return std::array<uint16_t, 3>{be16(&b[0]), be16(&b[2]), be16(&b[4])};
  }
}

// Significant bits as red, green, blue, alpha; nullopt when malformed.
std::optional<std::array<uint8_t, 4>> significant_bits(const Parsed& p) {
  std::span<const uint8_t> s = *p.sbit;
  unsigned depth = p.hdr.color == ColorType::Palette ? 8 : p.hdr.bit_depth;
  std::array<uint8_t, 4> v{};
  switch (p.hdr.color) {
    case ColorType::Grey: if (s.size() != 1) return std::nullopt; v = {s[0], s[0], s[0], uint8_t(depth)}; break;
    case ColorType::GreyAlpha: if (s.size() != 2) return std::nullopt; v = {s[0], s[0], s[0], s[1]}; break;
    case ColorType::Rgb: case ColorType::Palette:
      if (s.size() != 3) return std::nullopt;
      v = {s[0], s[1], s[2], uint8_t(depth)};
      break;
    default: if (s.size() != 4) return std::nullopt; v = {s[0], s[1], s[2], s[3]}; break;
  }
  for (uint8_t b : v)
    if (b == 0 || b > depth) return std::nullopt;
  return v;
}

// ---- analysis -----------------------------------------------------------------

struct Stats {
  bool opaque = true;
  bool grey = true;
  unsigned grey_bits = 8;  // fewest bits per grey sample that hold every value (8-bit images)
  bool key_ok = false;     // the transparency is one colour key
  std::array<uint16_t, 3> key{};
  bool palette_ok = false;  // at most 256 colours (8-bit images)
  std::vector<uint32_t> colours;  // RGBA8 packed as bytes in memory order, first appearance first
};

bool reducible_to_8(Canon& c) {
  const uint16_t* s = c.p16();
  size_t n = c.pixels() * 4;
  for (size_t i = 0; i < n; ++i)
    if ((s[i] >> 8) != (s[i] & 0xFF)) return false;
  return true;
}

Canon narrow(Canon& c) {
  Canon o;
  o.w = c.w;
  o.h = c.h;
  o.px = LargeBuffer(c.pixels() * 4);
  const uint16_t* s = c.p16();
  uint8_t* d = o.p8();
  size_t n = c.pixels() * 4;
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t(s[i]);
  return o;
}

// A small open-addressing set of up to 257 colours.
class ColourTable {
 public:
  ColourTable() { slots_.fill(kEmpty); }
  // The colour's index, inserting it; -1 once a 257th colour appears.
  int find_or_add(uint32_t c) {
    uint32_t i = hash(c);
    for (;;) {
      if (slots_[i] == kEmpty) {
        if (order_.size() == 256) return -1;
        slots_[i] = uint32_t(order_.size());
        keys_[i] = c;
        order_.push_back(c);
        return int(order_.size() - 1);
      }
      if (keys_[i] == c) return int(slots_[i]);
      i = (i + 1) & (kSize - 1);
    }
  }
  int find(uint32_t c) const {
    uint32_t i = hash(c);
    for (;;) {
      if (slots_[i] == kEmpty) return -1;
      if (keys_[i] == c) return int(slots_[i]);
      i = (i + 1) & (kSize - 1);
    }
  }
  const std::vector<uint32_t>& order() const { return order_; }

 private:
  static constexpr uint32_t kSize = 1024, kEmpty = 0xFFFFFFFFu;
  static uint32_t hash(uint32_t c) { return (c * 2654435761u) >> 22; }
  std::array<uint32_t, kSize> slots_{}, keys_{};
  std::vector<uint32_t> order_;
};

template <class T>
Stats analyse(const T* px, size_t n, bool count_colours) {
  const T maxv = sizeof(T) == 1 ? T(255) : T(65535);
  Stats s;
  bool all_binary_alpha = true;
  bool key_set = false, key_consistent = true;
  unsigned grey_mask = 0;  // bit k: some value is not a multiple of the depth-k step
  for (size_t i = 0; i < n; ++i) {
    const T* p = px + 4 * i;
    bool g = p[0] == p[1] && p[1] == p[2];
    s.grey &= g;
    if (p[3] != maxv) {
      s.opaque = false;
      if (p[3] != 0) all_binary_alpha = false;
      else if (!key_set) { s.key = {p[0], p[1], p[2]}; key_set = true; }
      else if (s.key[0] != p[0] || s.key[1] != p[1] || s.key[2] != p[2]) key_consistent = false;
    }
    if constexpr (sizeof(T) == 1) {
      unsigned v = p[0];
      grey_mask |= (v % 17 != 0) << 2 | (v % 85 != 0) << 1 | (v % 255 != 0);
    }
  }
  if (!s.opaque && all_binary_alpha && key_set && key_consistent) {
    // No opaque pixel may share the key's colour.
    s.key_ok = true;
    for (size_t i = 0; i < n && s.key_ok; ++i) {
      const T* p = px + 4 * i;
      if (p[3] == maxv && p[0] == s.key[0] && p[1] == s.key[1] && p[2] == s.key[2]) s.key_ok = false;
    }
  }
  if constexpr (sizeof(T) == 1) {
    s.grey_bits = !(grey_mask & 1) ? 1 : !(grey_mask & 2) ? 2 : !(grey_mask & 4) ? 4 : 8;
    if (count_colours) {
      ColourTable t;
      uint32_t last = 0;
      bool have_last = false;
      s.palette_ok = true;
      for (size_t i = 0; i < n; ++i) {
        uint32_t c;
        std::memcpy(&c, px + 4 * i, 4);
        if (have_last && c == last) continue;
        last = c;
        have_last = true;
        if (t.find_or_add(c) < 0) { s.palette_ok = false; break; }
      }
      if (s.palette_ok) s.colours = t.order();
    }
  }
  return s;
}

// ---- candidate encodings -------------------------------------------------------

struct Rep {
  png::PngHeader hdr;
  std::vector<uint8_t> palette, trns;
  std::optional<Bytes> bkgd, sbit, hist;
  LargeBuffer raw;         // packed rows
  bool source_rows = false;  // `raw` is empty: use the source's own rows
};

// Bytes an encoding adds outside the image data (PLTE and tRNS with their headers).
size_t overhead(const Rep& r) {
  return (r.palette.empty() ? 0 : r.palette.size() + 12) + (r.trns.empty() ? 0 : r.trns.size() + 12);
}

unsigned bits_for(size_t entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }

// Converts the significant-bits chunk to a colour type.
Bytes convert_sbit(const std::array<uint8_t, 4>& v, ColorType c, unsigned depth) {
  auto cap = [&](unsigned b) { return uint8_t(std::clamp(b, 1u, depth)); };
  uint8_t g = cap(std::max({v[0], v[1], v[2]}));
  switch (c) {
    case ColorType::Grey: return {g};
    case ColorType::GreyAlpha: return {g, cap(v[3])};
    case ColorType::Rgb: case ColorType::Palette: return {cap(v[0]), cap(v[1]), cap(v[2])};
    default: return {cap(v[0]), cap(v[1]), cap(v[2]), cap(v[3])};
  }
}

void pack(uint8_t* row, uint32_t x, unsigned depth, unsigned v) {
  size_t b = size_t(x) * depth;
  row[b / 8] |= uint8_t(v << (8 - depth - b % 8));
}

// Rows of a grey, grey+alpha, RGB or RGBA encoding of the decoded image.
LargeBuffer pack_direct(Canon& c, ColorType ct, unsigned depth) {
  size_t rb = png::packed_row_bytes(c.w, ct, depth);
  LargeBuffer out(rb * c.h);
  unsigned ch = png::color_channels(ct);
  static constexpr unsigned kPick[5][4] = {{0}, {0}, {0, 1, 2}, {0}, {0, 3}};
  const unsigned* pick = ct == ColorType::Rgba ? nullptr : kPick[unsigned(ct)];
  if (depth < 8) std::memset(out.data(), 0, out.size());
  for (uint32_t y = 0; y < c.h; ++y) {
    uint8_t* row = out.data() + size_t(y) * rb;
    size_t base = size_t(y) * c.w * 4;
    if (depth == 16) {
      const uint16_t* s = c.p16() + base;
      for (uint32_t x = 0; x < c.w; ++x, s += 4)
        for (unsigned k = 0; k < ch; ++k) {
          uint16_t v = s[pick ? pick[k] : k];
          *row++ = uint8_t(v >> 8);
          *row++ = uint8_t(v);
        }
    } else if (depth == 8) {
      const uint8_t* s = c.p8() + base;
      if (ct == ColorType::Rgba) std::memcpy(row, s, size_t(c.w) * 4);
      else if (ct == ColorType::Rgb)
        for (uint32_t x = 0; x < c.w; ++x, s += 4, row += 3) { row[0] = s[0]; row[1] = s[1]; row[2] = s[2]; }
      else
        for (uint32_t x = 0; x < c.w; ++x, s += 4)
          for (unsigned k = 0; k < ch; ++k) *row++ = s[pick[k]];
    } else {
      const uint8_t* s = c.p8() + base;
      unsigned step = 255 / ((1u << depth) - 1);
      for (uint32_t x = 0; x < c.w; ++x, s += 4) pack(row, x, depth, s[0] / step);
    }
  }
  return out;
}

LargeBuffer pack_indexed(Canon& c, const ColourTable& t, const std::vector<uint8_t>& remap, unsigned depth) {
  size_t rb = png::packed_row_bytes(c.w, ColorType::Palette, depth);
  LargeBuffer out(rb * c.h);
  std::memset(out.data(), 0, out.size());
  const uint8_t* s = c.p8();
  uint32_t last = 0;
  unsigned last_idx = 0;
  bool have = false;
  for (uint32_t y = 0; y < c.h; ++y) {
    uint8_t* row = out.data() + size_t(y) * rb;
    for (uint32_t x = 0; x < c.w; ++x, s += 4) {
      uint32_t col;
      std::memcpy(&col, s, 4);
      if (!have || col != last) {
        last = col;
        last_idx = remap[unsigned(t.find(col))];
        have = true;
      }
      if (depth == 8) row[x] = uint8_t(last_idx);
      else pack(row, x, depth, last_idx);
    }
  }
  return out;
}

// ---- search ------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr size_t kMB = size_t(1) << 20;

// Effort follows from the amount of filtered data alone, so that the same file
// always gives the same bytes; it is sized to stay far inside the time limit on
// a slow core. Trials rank (encoding, filter) pairs at a cheap level, on sampled
// rows for large images; the best one or two are then compressed strongly.
struct Effort {
  int trial_level;
  size_t finalists;
  bool sampled;
};

Effort trial_effort(size_t largest_filtered) {
  if (largest_filtered <= 2 * kMB) return {8, 2, false};
  if (largest_filtered <= 8 * kMB) return {5, 2, false};
  return {6, 1, true};
}

struct Stream {
  LargeBuffer zlib;
  png::FilterStrategy strategy{};
  int level = 0;
};

int final_level(size_t filtered) { return filtered <= 8 * kMB ? 12 : filtered <= 24 * kMB ? 11 : 10; }

std::vector<png::FilterStrategy> strategies_for(const png::PngHeader& h) {
  using F = png::FilterStrategy;
  if (h.color == ColorType::Palette || h.bit_depth < 8) return {F::None, F::MinSum, F::Entropy, F::Bigrams};
  return {F::None, F::Sub, F::Paeth, F::MinSum, F::Entropy, F::Bigrams};
}

// Bands of whole rows spread evenly over the image, about 4 MB of the largest
// encoding in all; every encoding is sampled on the same rows.
std::vector<std::pair<uint32_t, uint32_t>> sample_bands(uint32_t height, size_t largest_row) {
  const size_t band_rows = std::max<size_t>(1, (256 * 1024) / largest_row);
  const size_t bands = std::max<size_t>(1, (4 * kMB) / (band_rows * largest_row));
  if (band_rows * bands >= height) return {{0, height}};
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (size_t i = 0; i < bands; ++i) {
    size_t start = bands == 1 ? 0 : i * (height - band_rows) / (bands - 1);
    out.push_back({uint32_t(start), uint32_t(band_rows)});
  }
  return out;
}

}  // namespace

Result<Optimized> optimize(std::span<const uint8_t> file, const Options& opt) {
  auto now = [&] { return opt.clock ? opt.clock() : Clock::now(); };
  const auto deadline = now() + opt.time_limit;
  QV_TRY(p, parse(file));
  if (p.c2pa && !opt.strip) return quarvel::fail(kC2pa);
  if (uint64_t(p.hdr.width) * p.hdr.height > opt.max_pixels) return quarvel::fail("Image exceeds the pixel limit of the optimiser");
  QV_TRY(raw, decode_rows(p));

  Optimized result;
  // Colour-dependent chunks: a malformed one pins the source's encoding.
  bool pinned = false;
  std::optional<std::array<uint16_t, 3>> bkgd;
  std::optional<std::array<uint8_t, 4>> sbit;
  const bool keep_bkgd = p.bkgd && !opt.strip;
  const bool keep_hist = p.hist && !opt.strip;
  if (p.bkgd && opt.strip) result.stripped = true;
  if (p.hist && opt.strip) result.stripped = true;
  if (keep_bkgd && !(bkgd = background(p))) pinned = true;
  if (p.sbit && !(sbit = significant_bits(p))) pinned = true;
  if (keep_hist && (p.hdr.color != ColorType::Palette || p.hist->size() != p.plte.size() / 3 * 2)) pinned = true;
  // A colour key beyond the bit depth: decoders disagree on whether it matches.
  if (p.trns && (p.hdr.color == ColorType::Grey || p.hdr.color == ColorType::Rgb))
    for (size_t i = 0; i < p.trns->size(); i += 2)
      if (be16(&(*p.trns)[i]) > (1u << p.hdr.bit_depth) - 1) pinned = true;
  // A suggested palette beside true colour stays meaningful only as it is.
  if (p.hdr.color != ColorType::Palette && !p.plte.empty()) pinned = true;

  std::vector<Rep> reps;
  auto source_rep = [&] {
    Rep r;
    r.hdr = p.hdr;
    r.hdr.interlace = 0;
    r.palette.assign(p.plte.begin(), p.plte.end());
    if (p.trns) r.trns.assign(p.trns->begin(), p.trns->end());
    if (keep_bkgd) r.bkgd = Bytes(p.bkgd->begin(), p.bkgd->end());
    if (p.sbit) r.sbit = Bytes(p.sbit->begin(), p.sbit->end());
    if (keep_hist) r.hist = Bytes(p.hist->begin(), p.hist->end());
    r.source_rows = true;
    return r;
  };

  std::optional<Canon> canon = pinned ? std::nullopt : expand(p, raw);
  if (!canon) {
    reps.push_back(source_rep());
  } else {
    Canon& c = *canon;
    bool bkgd8 = !bkgd || ((*bkgd)[0] >> 8 == ((*bkgd)[0] & 0xFF) && (*bkgd)[1] >> 8 == ((*bkgd)[1] & 0xFF) &&
                           (*bkgd)[2] >> 8 == ((*bkgd)[2] & 0xFF));
    if (c.wide && bkgd8 && reducible_to_8(c)) {
      c = narrow(c);
      if (bkgd) for (auto& v : *bkgd) v &= 0xFF;
    }
    const bool src_grey_family = p.hdr.color == ColorType::Grey || p.hdr.color == ColorType::GreyAlpha;
    const bool may_grey = !p.colour_profile || src_grey_family;
    const bool may_colour = !p.colour_profile || !src_grey_family;
    const bool may_palette = may_colour && !c.wide;
    Stats st = c.wide ? analyse(c.p16(), c.pixels(), false) : analyse(c.p8(), c.pixels(), may_palette);
    bool bkgd_grey = !bkgd || ((*bkgd)[0] == (*bkgd)[1] && (*bkgd)[1] == (*bkgd)[2]);
    const unsigned D = c.wide ? 16 : 8;

    auto finish_direct = [&](ColorType ct, unsigned depth, bool keyed) {
      Rep r;
      r.hdr = {c.w, c.h, uint8_t(depth), ct, 0};
      unsigned scale = depth < 8 ? 255 / ((1u << depth) - 1) : 1;
      if (keyed) {
        put16(r.trns, uint16_t(st.key[0] / scale));
        if (ct == ColorType::Rgb) { put16(r.trns, st.key[1]); put16(r.trns, st.key[2]); }
      }
      if (bkgd) {
        Bytes b;
        if (ct == ColorType::Grey || ct == ColorType::GreyAlpha) put16(b, uint16_t((*bkgd)[0] / scale));
        else for (auto v : *bkgd) put16(b, v);
        r.bkgd = std::move(b);
      }
      if (sbit) r.sbit = convert_sbit(*sbit, ct, depth);
      r.raw = pack_direct(c, ct, depth);
      return r;
    };

    bool direct_ok = !keep_hist;  // a histogram needs a palette
    if (direct_ok && st.grey && bkgd_grey && may_grey) {
      unsigned depth = D;
      if (D == 8 && st.opaque) {
        depth = st.grey_bits;
        // The background must be representable at the reduced depth too.
        while (bkgd && depth < 8 && (*bkgd)[0] % (255 / ((1u << depth) - 1))) depth *= 2;
      }
      if (st.opaque) reps.push_back(finish_direct(ColorType::Grey, depth, false));
      else if (st.key_ok) {
        unsigned kd = st.grey_bits;
        while (kd < 8 && ((bkgd && (*bkgd)[0] % (255 / ((1u << kd) - 1))) || st.key[0] % (255 / ((1u << kd) - 1)))) kd *= 2;
        reps.push_back(finish_direct(ColorType::Grey, D == 8 ? kd : 16, true));
      } else reps.push_back(finish_direct(ColorType::GreyAlpha, D, false));
    } else if (direct_ok && may_colour) {
      if (st.opaque) reps.push_back(finish_direct(ColorType::Rgb, D, false));
      else if (st.key_ok) reps.push_back(finish_direct(ColorType::Rgb, D, true));
      else reps.push_back(finish_direct(ColorType::Rgba, D, false));
    }

    if (may_palette && st.palette_ok) {
      ColourTable t;
      for (uint32_t col : st.colours) t.find_or_add(col);
      auto alpha = [](uint32_t col) { return reinterpret_cast<const uint8_t*>(&col)[3]; };
      auto rgb = [](uint32_t col) {
        const uint8_t* e = reinterpret_cast<const uint8_t*>(&col);
        return uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
      };
      auto luma = [](uint32_t col) {
        const uint8_t* e = reinterpret_cast<const uint8_t*>(&col);
        return 299u * e[0] + 587u * e[1] + 114u * e[2];
      };
      // Palette orders to try: first appearance, by colour value, by luminance.
      // Translucent entries always come first, so that tRNS stays short.
      std::vector<std::vector<uint32_t>> orders(3, st.colours);
      std::stable_sort(orders[0].begin(), orders[0].end(), [&](uint32_t a, uint32_t b) { return (alpha(a) == 255) < (alpha(b) == 255); });
      std::sort(orders[1].begin(), orders[1].end(), [&](uint32_t a, uint32_t b) {
        return std::tuple(alpha(a) == 255, alpha(a), rgb(a)) < std::tuple(alpha(b) == 255, alpha(b), rgb(b));
      });
      std::sort(orders[2].begin(), orders[2].end(), [&](uint32_t a, uint32_t b) {
        return std::tuple(alpha(a) == 255, alpha(a), luma(a), rgb(a)) < std::tuple(alpha(b) == 255, alpha(b), luma(b), rgb(b));
      });
      if (orders[1] == orders[0]) orders[1].clear();
      if (orders[2] == orders[0] || orders[2] == orders[1]) orders[2].clear();
      for (std::vector<uint32_t>& entries : orders) {
        if (entries.empty()) continue;
        size_t translucent = size_t(std::count_if(entries.begin(), entries.end(), [&](uint32_t col) { return alpha(col) != 255; }));
        std::vector<uint8_t> remap(st.colours.size());
        for (size_t i = 0; i < entries.size(); ++i) remap[unsigned(t.find(entries[i]))] = uint8_t(i);
        std::optional<unsigned> bkgd_index;
        if (bkgd) {
          for (size_t i = 0; i < entries.size() && !bkgd_index; ++i) {
            const uint8_t* e = reinterpret_cast<const uint8_t*>(&entries[i]);
            if (e[0] == (*bkgd)[0] && e[1] == (*bkgd)[1] && e[2] == (*bkgd)[2]) bkgd_index = unsigned(i);
          }
          if (!bkgd_index && entries.size() < 256) {
            uint8_t e[4] = {uint8_t((*bkgd)[0]), uint8_t((*bkgd)[1]), uint8_t((*bkgd)[2]), 255};
            uint32_t v;
            std::memcpy(&v, e, 4);
            bkgd_index = unsigned(entries.size());
            entries.push_back(v);
          }
        }
        if (bkgd && !bkgd_index) break;
        Rep r;
        unsigned depth = bits_for(entries.size());
        r.hdr = {c.w, c.h, uint8_t(depth), ColorType::Palette, 0};
        for (size_t i = 0; i < entries.size(); ++i) {
          const uint8_t* e = reinterpret_cast<const uint8_t*>(&entries[i]);
          r.palette.insert(r.palette.end(), {e[0], e[1], e[2]});
          if (i < translucent) r.trns.push_back(e[3]);
        }
        if (bkgd) r.bkgd = Bytes{uint8_t(*bkgd_index)};
        if (sbit) r.sbit = convert_sbit(*sbit, ColorType::Palette, 8);
        if (keep_hist) {
          // Frequencies follow their colours into the new palette.
          std::vector<uint32_t> freq(entries.size(), 0);
          for (size_t i = 0; i < p.plte.size() / 3; ++i) {
            uint8_t e[4] = {p.plte[3 * i], p.plte[3 * i + 1], p.plte[3 * i + 2], uint8_t(p.trns && i < p.trns->size() ? (*p.trns)[i] : 255)};
            uint32_t v;
            std::memcpy(&v, e, 4);
            int old = t.find(v);
            if (old >= 0) freq[remap[unsigned(old)]] += be16(&(*p.hist)[2 * i]);
          }
          Bytes hb;
          for (uint32_t f : freq) put16(hb, uint16_t(std::min<uint32_t>(f, 65535)));
          r.hist = std::move(hb);
        }
        r.raw = pack_indexed(c, t, remap, depth);
        reps.push_back(std::move(r));
      }
    }
    if (reps.empty()) reps.push_back(source_rep());
  }

  // Trials at a cheap level, then the strong level on the best.
  size_t largest = 0, largest_row = 1;
  for (const Rep& r : reps) {
    size_t rb = png::packed_row_bytes(r.hdr.width, r.hdr.color, r.hdr.bit_depth) + 1;
    largest = std::max(largest, rb * r.hdr.height);
    largest_row = std::max(largest_row, rb);
  }
  const Effort effort = trial_effort(largest);
  const auto bands = effort.sampled ? sample_bands(p.hdr.height, largest_row)
                                    : std::vector<std::pair<uint32_t, uint32_t>>{{0, p.hdr.height}};
  struct Trial {
    size_t rep;
    png::FilterStrategy strategy;
    size_t size;
  };
  std::vector<Trial> trials;
  std::optional<Stream> best;  // a complete stream of the whole image
  size_t best_rep = 0;
  bool timed_out = false;
  for (size_t i = 0; i < reps.size() && !timed_out; ++i) {
    Rep& r = reps[i];
    std::span<const uint8_t> rows = r.source_rows ? raw.span() : r.raw.span();
    size_t rb = png::packed_row_bytes(r.hdr.width, r.hdr.color, r.hdr.bit_depth);
    unsigned dist = png::filter_distance(r.hdr.color, r.hdr.bit_depth);
    LargeBuffer sample;
    uint32_t sample_rows = p.hdr.height;
    if (effort.sampled) {
      sample_rows = 0;
      for (auto [start, n] : bands) sample_rows += n;
      sample = LargeBuffer(rb * sample_rows);
      size_t o = 0;
      for (auto [start, n] : bands) {
        std::memcpy(sample.data() + o, rows.data() + size_t(start) * rb, size_t(n) * rb);
        o += size_t(n) * rb;
      }
      rows = sample.span();
    }
    for (auto s : strategies_for(r.hdr)) {
      if (now() >= deadline) { timed_out = true; break; }
      LargeBuffer f = png::filter_rows(rows, rb, sample_rows, dist, s);
      QV_TRY(z, png::zlib_compress(f, effort.trial_level));
      trials.push_back({i, s, z.size() + overhead(r)});
      if (!effort.sampled && (!best || z.size() + overhead(r) < best->zlib.size() + overhead(reps[best_rep]))) {
        best = Stream{std::move(z), s, effort.trial_level};
        best_rep = i;
      }
    }
  }
  std::stable_sort(trials.begin(), trials.end(), [](const Trial& a, const Trial& b) { return a.size < b.size; });
  for (size_t k = 0; k < std::min(effort.finalists, trials.size()); ++k) {
    if (timed_out || now() >= deadline) { timed_out = true; break; }
    const Trial& t = trials[k];
    Rep& r = reps[t.rep];
    std::span<const uint8_t> rows = r.source_rows ? raw.span() : r.raw.span();
    size_t rb = png::packed_row_bytes(r.hdr.width, r.hdr.color, r.hdr.bit_depth);
    LargeBuffer f = png::filter_rows(rows, rb, r.hdr.height, png::filter_distance(r.hdr.color, r.hdr.bit_depth), t.strategy);
    QV_TRY(z, png::zlib_compress(f, final_level(f.size())));
    if (!best || z.size() + overhead(r) < best->zlib.size() + overhead(reps[best_rep])) {
      best = Stream{std::move(z), t.strategy, final_level(f.size())};
      best_rep = t.rep;
    }
  }
  result.timed_out = timed_out;

  // The chunks around the new data.
  Rep& r = reps[best ? best_rep : 0];
  png::PngExtras x;
  x.palette = r.palette;
  x.trns = r.trns;
  static constexpr const char* kKeep[] = {"gAMA", "cHRM", "sRGB", "iCCP", "cICP", "mDCv", "cLLi", "pHYs"};
  if (r.sbit) x.before_plte.push_back({{'s', 'B', 'I', 'T'}, *r.sbit});
  if (r.bkgd) x.before_idat.push_back({{'b', 'K', 'G', 'D'}, *r.bkgd});
  if (r.hist) x.before_idat.push_back({{'h', 'I', 'S', 'T'}, *r.hist});
  for (const Ancillary& a : p.others) {
    if (opt.strip && std::none_of(std::begin(kKeep), std::end(kKeep), [&](const char* k) { return std::memcmp(k, a.type.data(), 4) == 0; })) {
      result.stripped = true;
      continue;
    }
    png::RawChunk rc{a.type, Bytes(a.data.begin(), a.data.end())};
    // Chunks that must precede PLTE go before it whether or not the source had one.
    bool before_plte = a.place == Place::BeforePlte &&
                       (!p.plte.empty() || std::any_of(std::begin(kKeep), std::begin(kKeep) + 7, [&](const char* k) { return std::memcmp(k, a.type.data(), 4) == 0; }));
    (a.place == Place::AfterIdat ? x.after_idat : before_plte ? x.before_plte : x.before_idat).push_back(std::move(rc));
  }

  // The source's own stream may still be the smallest; it needs the source's
  // encoding and interlacing exactly.
  // Without any finished trial (the guard fired at once) the source's stream is
  // the only result there is.
  png::PngHeader out_hdr = r.hdr;
  std::span<const uint8_t> idat = best ? best->zlib.span() : std::span<const uint8_t>();
  LargeBuffer joined;
  if (!best || p.idat_size < best->zlib.size()) {
    Rep s = source_rep();
    png::PngExtras sx = x;
    sx.palette = s.palette;
    sx.trns = s.trns;
    sx.before_plte.erase(std::remove_if(sx.before_plte.begin(), sx.before_plte.end(), [](auto& c) { return is(c.type, "sBIT"); }), sx.before_plte.end());
    sx.before_idat.erase(std::remove_if(sx.before_idat.begin(), sx.before_idat.end(), [](auto& c) { return is(c.type, "bKGD") || is(c.type, "hIST"); }), sx.before_idat.end());
    if (s.sbit) sx.before_plte.insert(sx.before_plte.begin(), {{'s', 'B', 'I', 'T'}, *s.sbit});
    size_t at = 0;
    if (s.bkgd) sx.before_idat.insert(sx.before_idat.begin() + at++, {{'b', 'K', 'G', 'D'}, *s.bkgd});
    if (s.hist) sx.before_idat.insert(sx.before_idat.begin() + at++, {{'h', 'I', 'S', 'T'}, *s.hist});
    x = std::move(sx);
    out_hdr = p.hdr;
    joined = LargeBuffer(p.idat_size);
    size_t o = 0;
    for (auto part : p.idat) { std::memcpy(joined.data() + o, part.data(), part.size()); o += part.size(); }
    idat = joined.span();
  }
  class Out final : public Sink {
   public:
    void write(std::span<const uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void seek(uint64_t) override {}
    uint64_t position() const override { return bytes.size(); }
    Bytes bytes;
  } out;
  out.bytes.reserve(idat.size() + file.size() - p.idat_size + 1024);
  QV_CHECK(png::write_png_stream(out_hdr, idat, out, x));
  result.png = std::move(out.bytes);
  return result;
}

}  // namespace quarvel_core::lossless_png
