// The optimiser's chunk walk and its reading of the colour-dependent chunks.
#include "lossless/png_parts.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quarvel_core::lossless_png {

namespace {

// Whether decoders ignore this chunk where it stands: tRNS and bKGD of a palette
// image and hIST need PLTE before them; sBIT and the colour chunks must come
// before PLTE; none of them may follow the image data. libspng and libpng skip
// them so. cICP, which they do not read, is held to the colour chunks' rule, so
// that a misplaced one cannot start to count in the result.
bool skipped_where_it_stands(const Type& t, ColorType color, bool seen_plte, bool after_idat) {
  const bool before_plte_only =
      is(t, "sBIT") || is(t, "gAMA") || is(t, "cHRM") || is(t, "sRGB") || is(t, "iCCP") || is(t, "cICP");
  if (is(t, "tRNS") || is(t, "bKGD")) return after_idat || (color == ColorType::Palette && !seen_plte);
  if (is(t, "hIST")) return after_idat || !seen_plte;
  if (before_plte_only) return after_idat || seen_plte;
  return false;
}

}  // namespace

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
    // Decoders skip these chunks where they may not stand, so here they are not
    // read either, and the result leaves them out.
    if (skipped_where_it_stands(t, p.hdr.color, seen_plte, after_idat)) continue;
    auto once = [&](std::optional<std::span<const uint8_t>>& slot) -> Status {
      if (slot) return quarvel::fail(kInvalid);
      slot = body;
      return {};
    };
    if (is(t, "tRNS")) {
      QV_CHECK(once(p.trns));
      continue;
    }
    if (is(t, "bKGD")) {
      QV_CHECK(once(p.bkgd));
      continue;
    }
    if (is(t, "sBIT")) {
      QV_CHECK(once(p.sbit));
      continue;
    }
    if (is(t, "hIST")) {
      QV_CHECK(once(p.hist));
      continue;
    }
    if (is(t, "caBX")) p.c2pa = true;
    if (is(t, "iCCP") || is(t, "cICP")) p.colour_profile = true;
    p.others.push_back({t, body, place});
  }
  if (p.idat_size == 0) return quarvel::fail("Chunk IDAT missing or empty");
  if (p.hdr.color == ColorType::Palette && p.plte.empty()) return quarvel::fail("Chunk PLTE missing or empty");
  if (p.trns) {
    size_t n = p.trns->size();
    switch (p.hdr.color) {
      case ColorType::Grey:
        if (n != 2) return quarvel::fail(kInvalid);
        break;
      case ColorType::Rgb:
        if (n != 6) return quarvel::fail(kInvalid);
        break;
      case ColorType::Palette:
        if (n == 0 || n > p.plte.size() / 3) return quarvel::fail(kInvalid);
        break;
      default:
        p.trns.reset();
        break;  // decoders ignore tRNS beside an alpha channel
    }
  }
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
      if (b.size() != 1 || b[0] >= p.plte.size() / 3) return std::nullopt;
      return std::array<uint16_t, 3>{p.plte[3 * b[0]], p.plte[3 * b[0] + 1], p.plte[3 * b[0] + 2]};
    case ColorType::Grey:
    case ColorType::GreyAlpha: {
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
    case ColorType::Grey:
      if (s.size() != 1) return std::nullopt;
      v = {s[0], s[0], s[0], uint8_t(depth)};
      break;
    case ColorType::GreyAlpha:
      if (s.size() != 2) return std::nullopt;
      v = {s[0], s[0], s[0], s[1]};
      break;
    case ColorType::Rgb:
    case ColorType::Palette:
      if (s.size() != 3) return std::nullopt;
      v = {s[0], s[1], s[2], uint8_t(depth)};
      break;
    default:
      if (s.size() != 4) return std::nullopt;
      v = {s[0], s[1], s[2], s[3]};
      break;
  }
  for (uint8_t b : v)
    if (b == 0 || b > depth) return std::nullopt;
  return v;
}

}  // namespace quarvel_core::lossless_png
