// The optimiser's chunk walk and its reading of the colour-dependent chunks.
#include "lossless/png_parts.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quarvel_core::lossless_png {

namespace {

// Where a known ancillary chunk may stand, as the format fixes it: before PLTE
// (and the image data), after PLTE where there is one (always for hIST, which
// needs it), before the image data, or anywhere outside it.
enum class May : uint8_t { BeforePlte, AfterPlte, BeforeIdat, Anywhere };

struct Rule {
  char type[5];
  May where;
  bool repeats;  // more than one allowed
};

// The chunks of the format and its registered extensions that decoders and
// checkers read. Others are copied as they stand.
constexpr Rule kRules[] = {
    {"cHRM", May::BeforePlte, false}, {"gAMA", May::BeforePlte, false}, {"iCCP", May::BeforePlte, false},
    {"sBIT", May::BeforePlte, false}, {"sRGB", May::BeforePlte, false}, {"cICP", May::BeforePlte, false},
    {"mDCv", May::BeforePlte, false}, {"cLLi", May::BeforePlte, false}, {"tRNS", May::AfterPlte, false},
    {"bKGD", May::AfterPlte, false},  {"hIST", May::AfterPlte, false},  {"pHYs", May::BeforeIdat, false},
    {"sPLT", May::BeforeIdat, true},  {"oFFs", May::BeforeIdat, false}, {"pCAL", May::BeforeIdat, false},
    {"sCAL", May::BeforeIdat, false}, {"sTER", May::BeforeIdat, false}, {"tIME", May::Anywhere, false},
    {"eXIf", May::Anywhere, false},   {"tEXt", May::Anywhere, true},    {"zTXt", May::Anywhere, true},
    {"iTXt", May::Anywhere, true},    {"gIFg", May::Anywhere, true},
};
constexpr size_t kKnown = std::size(kRules);

const Rule* rule_of(const Type& t) {
  for (const Rule& r : kRules)
    if (std::memcmp(r.type, t.data(), 4) == 0) return &r;
  return nullptr;
}

bool stands_where_it_may(const Rule& r, const Type& t, ColorType color, bool seen_plte, bool after_idat) {
  switch (r.where) {
    case May::BeforePlte:
      return !after_idat && !seen_plte;
    case May::AfterPlte:
      return !after_idat && (seen_plte || (color != ColorType::Palette && !is(t, "hIST")));
    case May::BeforeIdat:
      return !after_idat;
    case May::Anywhere:
      return true;
  }
  return false;
}

constexpr uint32_t kMaxUint = 0x7FFFFFFFu;  // the format's four-byte unsigned integers

// The length of the keyword (1 to 79 Latin-1 printable characters, no space at
// either end or two in a row) that a NUL ends at the chunk's start; 0 when
// there is none.
size_t keyword(std::span<const uint8_t> b) {
  const size_t n = size_t(std::find(b.begin(), b.begin() + ptrdiff_t(std::min<size_t>(b.size(), 80)), 0) - b.begin());
  if (n == 0 || n >= 80 || n == b.size() || b[0] == ' ' || b[n - 1] == ' ') return 0;
  for (size_t i = 0; i < n; ++i)
    if (b[i] < 32 || (b[i] > 126 && b[i] < 161) || (b[i] == ' ' && b[i + 1] == ' ')) return 0;
  return n;
}

bool has_nul(std::span<const uint8_t> b) { return std::find(b.begin(), b.end(), 0) != b.end(); }

// A positive number as sCAL writes it: digits with at most one point, an
// optional exponent.
bool positive_number(std::span<const uint8_t> s) {
  size_t i = 0, digits = 0, nonzero = 0;
  if (i < s.size() && s[i] == '+') ++i;
  for (bool point = false; i < s.size() && (std::isdigit(s[i]) || (s[i] == '.' && !point)); ++i) {
    point |= s[i] == '.';
    digits += s[i] != '.';
    nonzero += s[i] != '.' && s[i] != '0';
  }
  if (!digits || !nonzero) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t start = i;
    while (i < s.size() && std::isdigit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

// The length a colour-dependent chunk has for this colour type: tRNS, bKGD
// and sBIT (0 where the colour type may not have it).
size_t colour_length(const Type& t, ColorType c) {
  const size_t i = c == ColorType::Grey        ? 0
                   : c == ColorType::Rgb       ? 1
                   : c == ColorType::Palette   ? 2
                   : c == ColorType::GreyAlpha ? 3
                                               : 4;
  static constexpr size_t kTrns[] = {2, 6, 0, 0, 0}, kBkgd[] = {2, 6, 1, 2, 6}, kSbit[] = {1, 3, 3, 2, 4};
  return (is(t, "tRNS") ? kTrns : is(t, "bKGD") ? kBkgd : kSbit)[i];
}

// Whether a known chunk's content keeps the format's rules (its length, its
// fields' ranges, its keyword), for this image and, after PLTE, its palette.
// Compressed text and profiles are not inflated to be judged.
bool content_sound(const Type& t, std::span<const uint8_t> b, const png::PngHeader& h, size_t palette_entries) {
  const size_t n = b.size();
  auto uints_fit = [&](size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (be32(&b[4 * i]) > kMaxUint) return false;
    return true;
  };
  if (is(t, "tRNS") && h.color == ColorType::Palette) return n >= 1 && n <= palette_entries;
  if (is(t, "tRNS") || is(t, "bKGD") || is(t, "sBIT")) {
    if (n != colour_length(t, h.color) || n == 0) return false;
    if (is(t, "bKGD")) return h.color != ColorType::Palette || b[0] < palette_entries;
    if (is(t, "sBIT")) {
      const unsigned depth = h.color == ColorType::Palette ? 8 : h.bit_depth;
      return std::all_of(b.begin(), b.end(), [&](uint8_t v) { return v >= 1 && v <= depth; });
    }
    return true;
  }
  if (is(t, "hIST")) return n == 2 * palette_entries;
  if (is(t, "cHRM")) {
    // Four points of the CIE xy plane, x + y at most 1 (the scale is 100000).
    if (n != 32 || !uints_fit(8)) return false;
    for (size_t i = 0; i < 32; i += 8)
      if (uint64_t(be32(&b[i])) + be32(&b[i + 4]) > 100000) return false;
    return true;
  }
  if (is(t, "gAMA")) return n == 4 && uints_fit(1) && be32(&b[0]) != 0;
  if (is(t, "sRGB")) return n == 1 && b[0] <= 3;
  if (is(t, "cICP")) return n == 4 && b[2] == 0 && b[3] <= 1;  // RGB only: no matrix
  if (is(t, "mDCv")) return n == 24;
  if (is(t, "cLLi")) return n == 8;
  if (is(t, "pHYs")) return n == 9 && uints_fit(2) && b[8] <= 1;
  if (is(t, "oFFs")) return n == 9 && b[8] <= 1;
  if (is(t, "sTER")) return n == 1 && b[0] <= 1;
  if (is(t, "gIFg")) return n == 4;
  if (is(t, "tIME"))
    return n == 7 && b[2] >= 1 && b[2] <= 12 && b[3] >= 1 && b[3] <= 31 && b[4] <= 23 && b[5] <= 59 && b[6] <= 60;
  if (is(t, "eXIf"))
    return n >= 4 && (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0);
  if (is(t, "sCAL")) {
    if (n < 4 || (b[0] != 1 && b[0] != 2)) return false;
    const auto rest = b.subspan(1);
    const auto nul = std::find(rest.begin(), rest.end(), 0);
    if (nul == rest.end()) return false;
    const size_t w = size_t(nul - rest.begin());
    return positive_number(rest.first(w)) && positive_number(rest.subspan(w + 1));
  }
  // The rest begin with a keyword and its NUL.
  const size_t k = keyword(b);
  if (k == 0) return false;
  const auto after = b.subspan(k + 1);
  if (is(t, "tEXt")) return !has_nul(after);
  // A compression method (0, deflate) and a zlib stream, which holds at least its two header bytes.
  if (is(t, "zTXt") || is(t, "iCCP")) return after.size() >= 3 && after[0] == 0;
  if (is(t, "iTXt")) {
    // The compression flag and method, a language tag and a translated keyword
    // each ended by a NUL, then the text.
    if (after.size() < 4 || after[0] > 1 || after[1] != 0) return false;
    auto fields = after.subspan(2);
    for (int i = 0; i < 2; ++i) {
      const auto nul = std::find(fields.begin(), fields.end(), 0);
      if (nul == fields.end()) return false;
      fields = fields.subspan(size_t(nul - fields.begin()) + 1);
    }
    return after[0] == 1 || !has_nul(fields);
  }
  if (is(t, "sPLT")) {
    // A sample depth of 8 or 16 bits, then entries of 6 or 10 bytes.
    if (after.empty() || (after[0] != 8 && after[0] != 16)) return false;
    return (after.size() - 1) % (after[0] == 8 ? 6 : 10) == 0;
  }
  if (is(t, "pCAL")) {
    // The original zero and maximum (different), an equation type with its
    // count of parameters, then the unit and the parameters, NUL between them.
    static constexpr uint8_t kParameters[] = {2, 3, 3, 4};
    if (after.size() < 10 || be32(&after[0]) == be32(&after[4]) || after[8] > 3 || after[9] != kParameters[after[8]])
      return false;
    const auto rest = after.subspan(10);
    return size_t(std::count(rest.begin(), rest.end(), 0)) == after[9];
  }
  return true;
}

}  // namespace

Result<Parsed> parse(std::span<const uint8_t> f) {
  if (f.size() < 8 || std::memcmp(f.data(), png::kSignature.data(), 8) != 0) return quarvel::fail(kNotPng);
  Parsed p;
  size_t pos = 8;
  bool seen_ihdr = false, seen_idat = false, after_idat = false, seen_plte = false;
  std::array<bool, kKnown> counted{};                   // a sound chunk of each known type was taken
  std::vector<std::span<const uint8_t>> palette_names;  // of the sPLT chunks taken
  // Each suggested palette has a name of its own.
  auto new_palette_name = [&](std::span<const uint8_t> body) {
    const auto name = body.first(keyword(body));
    if (std::any_of(palette_names.begin(), palette_names.end(),
                    [&](auto n) { return std::equal(n.begin(), n.end(), name.begin(), name.end()); }))
      return false;
    palette_names.push_back(name);
    return true;
  };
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
        return quarvel::fail("Invalid bit depth " + std::to_string(h.bit_depth) + " for color type " +
                             std::to_string(ct));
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
    // A known chunk that breaks the format's rules (where it stands, how often,
    // what it holds) is left out of the result: decoders skip it, and a copy
    // would not be a valid file. Only a sound one counts, so a sound tRNS after
    // a broken one is taken, as libspng takes it.
    if (const Rule* r = rule_of(t)) {
      bool& seen = counted[size_t(r - kRules)];
      if (!stands_where_it_may(*r, t, p.hdr.color, seen_plte, after_idat) || (seen && !r->repeats) ||
          !content_sound(t, body, p.hdr, p.plte.size() / 3) || (is(t, "sPLT") && !new_palette_name(body))) {
        p.repaired = true;
        continue;
      }
      seen = true;
    }
    if (is(t, "tRNS")) {
      p.trns = body;
      continue;
    }
    if (is(t, "bKGD")) {
      p.bkgd = body;
      continue;
    }
    if (is(t, "sBIT")) {
      p.sbit = body;
      continue;
    }
    if (is(t, "hIST")) {
      p.hist = body;
      continue;
    }
    if (is(t, "caBX")) p.c2pa = true;
    if (is(t, "iCCP") || is(t, "cICP")) p.colour_profile = true;
    p.others.push_back({t, body, place});
  }
  if (p.idat_size == 0) return quarvel::fail("Chunk IDAT missing or empty");
  if (p.hdr.color == ColorType::Palette && p.plte.empty()) return quarvel::fail("Chunk PLTE missing or empty");
  // sRGB beside a profile, which the format advises against and checkers
  // refuse, goes: decoders take the profile first.
  const auto is_type = [](const char(&name)[5]) { return [&name](const Ancillary& a) { return is(a.type, name); }; };
  if (std::any_of(p.others.begin(), p.others.end(), is_type("iCCP")) && std::erase_if(p.others, is_type("sRGB")) > 0)
    p.repaired = true;
  return p;
}

std::span<const uint8_t> image_stream(const Parsed& p, LargeBuffer& joined) {
  if (p.idat.size() == 1) return p.idat.front();
  joined = LargeBuffer(p.idat_size);
  size_t o = 0;
  for (auto part : p.idat) {
    std::memcpy(joined.data() + o, part.data(), part.size());
    o += part.size();
  }
  return joined.span();
}

std::optional<std::array<uint16_t, 3>> background(const Parsed& p) {
  std::span<const uint8_t> b = *p.bkgd;
  const png::PngHeader& h = p.hdr;
  unsigned maxv = (1u << h.bit_depth) - 1;
  switch (h.color) {
    case ColorType::Palette:
      return std::array<uint16_t, 3>{p.plte[3 * b[0]], p.plte[3 * b[0] + 1], p.plte[3 * b[0] + 2]};
    case ColorType::Grey:
    case ColorType::GreyAlpha: {
      if (be16(&b[0]) > maxv) return std::nullopt;
      uint16_t v = be16(&b[0]);
      if (h.bit_depth < 8) v = uint16_t(v * (255 / maxv));
      return std::array<uint16_t, 3>{v, v, v};
    }
    default:
      if (be16(&b[0]) > maxv || be16(&b[2]) > maxv || be16(&b[4]) > maxv) return std::nullopt;
      return std::array<uint16_t, 3>{be16(&b[0]), be16(&b[2]), be16(&b[4])};
  }
}

std::array<uint8_t, 4> significant_bits(const Parsed& p) {
  std::span<const uint8_t> s = *p.sbit;
  const uint8_t depth = p.hdr.color == ColorType::Palette ? 8 : p.hdr.bit_depth;
  switch (p.hdr.color) {
    case ColorType::Grey:
      return {s[0], s[0], s[0], depth};
    case ColorType::GreyAlpha:
      return {s[0], s[0], s[0], s[1]};
    case ColorType::Rgb:
    case ColorType::Palette:
      return {s[0], s[1], s[2], depth};
    default:
      return {s[0], s[1], s[2], s[3]};
  }
}

}  // namespace quarvel_core::lossless_png
