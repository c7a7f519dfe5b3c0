// A bounds-checked walker over TIFF-structured EXIF blocks. Every offset and count
// comes from an untrusted file, so each is checked in 64-bit arithmetic before
// use, IFD offsets are visited at most once, and any broken field fails the read.
#include <cstring>
#include <set>

#include "analysis/exif.hpp"
#include "quarvel/base/bytes.hpp"

namespace quarvel_core {
namespace exif {

// Byte size of one value of each TIFF type. BYTE, ASCII, SBYTE and UNDEFINED take 1 byte; SHORT
// and SSHORT take 2; LONG, SLONG, FLOAT and type 13 take 4; RATIONAL, SRATIONAL and DOUBLE take 8.
// A 0 result makes walk reject the field, so an unknown type never reaches the value readers.
unsigned type_size(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

using quarvel::bytes::be32;
using quarvel::bytes::le32;
using quarvel::bytes::u16;
using quarvel::bytes::u32;
using quarvel::bytes::u64;

// Reads element i of an unsigned integer field in the block's byte order. The caller keeps i below
// count, since walk sizes data to exactly count * type size bytes. Signed, ASCII, rational and
// float types give 0 here.
uint64_t RawField::unsigned_at(size_t i) const {
  switch (type) {
    case 1:
    case 7:
      return data[i];
    case 3:
      return u16(&data[i * 2], big_endian);
    case 4:
    case 13:
      return u32(&data[i * 4], big_endian);
    default:
      return 0;
  }
}
// Sign-extends the signed types from their stored width. Every other type falls back to the
// unsigned reading, so number_with can call this on any integer field.
int64_t RawField::signed_at(size_t i) const {
  switch (type) {
    case 6:
      return int8_t(data[i]);
    case 8:
      return int16_t(u16(&data[i * 2], big_endian));
    case 9:
      return int32_t(u32(&data[i * 4], big_endian));
    default:
      return int64_t(unsigned_at(i));
  }
}
// Each rational is two 32-bit words starting at i * 8. SRATIONAL (10) reinterprets both words as
// signed, so 0xFFFFFFFF/1 becomes -1/1. Any other type keeps them unsigned.
std::pair<int64_t, int64_t> RawField::rational_at(size_t i) const {
  const uint8_t* p = &data[i * 8];
  uint32_t n = u32(p, big_endian), d = u32(p + 4, big_endian);
  if (type == 10) return {int32_t(n), int32_t(d)};
  return {n, d};
}
// FLOAT (11) is 4 bytes and is widened to double. Every other type is read as an 8-byte DOUBLE, so
// callers pass only type 11 or 12. memcpy moves the raw bit pattern into the floating type.
double RawField::float_at(size_t i) const {
  if (type == 11) {
    uint32_t b = u32(&data[i * 4], big_endian);
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  }
  uint64_t b = u64(&data[i * 8], big_endian);
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}
// Type 13 counts as an integer. ASCII and UNDEFINED do not, so phrase and number_with send them to
// the generic text.
bool RawField::is_integer() const {
  return type == 1 || type == 3 || type == 4 || type == 6 || type == 8 || type == 9 || type == 13;
}
bool RawField::is_rational() const { return type == 5 || type == 10; }

namespace {

// Holds the state of one read: the block, its byte order, and every IFD offset entered by any walk
// of this read. It also holds the listed fields, in the order they are found.
struct Walker {
  std::span<const uint8_t> block;
  bool be = false;
  std::set<uint32_t> visited{};
  std::vector<ExifField> out{};

  // Reads one IFD's entries; sub-IFDs are walked where their pointer stands.
  // `next` receives the offset of the following IFD when asked for.
  quarvel::Status walk(uint32_t offset, ExifContext ctx, uint16_t ifd, uint32_t* next, int depth) {
    if (depth > 3) return quarvel::fail("EXIF IFDs nested too deeply");
    // An offset entered before fails the whole read. This covers a pointer cycle and also two
    // pointers to the same IFD, and it stops fields being listed twice or recursion that never
    // ends.
    if (!visited.insert(offset).second) return quarvel::fail("EXIF IFD loop");
    const uint64_t size = block.size();
    const auto count = quarvel::bytes::read16(block, offset, be);
    if (!count) return quarvel::fail("EXIF IFD out of bounds");
    const uint16_t n = *count;
    // Each entry is 12 bytes: tag, type, count and value-or-offset. The 64-bit sum cannot wrap:
    // offset 0xFFFFFFF0 with n = 1 gives 4294967310, which exceeds any block.
    const uint64_t entries_end = uint64_t(offset) + 2 + uint64_t(n) * 12;
    if (entries_end > size) return quarvel::fail("EXIF IFD out of bounds");
    // The 4-byte link to the next IFD follows the last entry and must also lie inside the block.
    if (next) {
      const auto following = quarvel::bytes::read32(block, entries_end, be);
      if (!following) return quarvel::fail("EXIF IFD out of bounds");
      *next = *following;
    }
    // All entries are decoded before any is displayed. display_value reads the siblings, and a
    // unit field may stand after the value it qualifies.
    std::vector<RawField> fields;
    fields.reserve(n);
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* e = &block[offset + 2 + size_t(i) * 12];
      RawField f;
      f.tag = u16(e, be);
      f.type = u16(e + 2, be);
      f.count = u32(e + 4, be);
      f.context = ctx;
      f.ifd = ifd;
      f.big_endian = be;
      const unsigned unit = type_size(f.type);
      if (unit == 0) return quarvel::fail("EXIF field of unknown type");
      const uint64_t len = uint64_t(f.count) * unit;
      // A value of up to 4 bytes, such as two SHORTs, sits in the entry's own value field. A
      // longer one, such as three SHORTs (6 bytes), lies at the offset stored there, and the whole
      // value must fit inside the block. A count of 0 gives an empty inline span.
      if (len <= 4) {
        f.data = std::span(e + 8, size_t(len));
      } else {
        const uint64_t at = u32(e + 8, be);
        if (at + len > size) return quarvel::fail("EXIF field value out of bounds");
        f.data = block.subspan(size_t(at), size_t(len));
      }
      fields.push_back(f);
    }
    // A pointer field is replaced by the fields of the IFD it points to, listed at the pointer's
    // place. Those fields keep the parent's ifd number.
    for (size_t i = 0; i < fields.size(); ++i) {
      const RawField& f = fields[i];
      ExifContext sub;
      if (is_pointer(f, &sub)) {
        // Only a single LONG or type-13 value is accepted as an offset. Anything else fails the
        // read.
        if (f.count != 1 || (f.type != 4 && f.type != 13)) return quarvel::fail("EXIF IFD pointer malformed");
        QV_CHECK(walk(uint32_t(f.unsigned_at(0)), sub, ifd, nullptr, depth + 1));
        continue;
      }
      ExifField x;
      x.tag = f.tag;
      x.context = f.context;
      x.ifd = ifd;
      // An unknown tag gets a label built from its context and number. For example, tag 0x9999 in
      // the Exif IFD under IFD0 becomes "Tag(Exif, 39321) (In(0))".
      const std::string_view known = tag_name(f.context, f.tag);
      if (!known.empty()) {
        x.label = known;
      } else {
        x.label = "Tag(";
        x.label += exif_context_name(f.context);
        x.label += ", " + std::to_string(f.tag) + ")";
      }
      x.label += " (In(" + std::to_string(ifd) + "))";
      x.value = display_value(f, fields);
      out.push_back(std::move(x));
    }
    return {};
  }

  // Pointer tags count only in their parent's context: the Exif and GPS pointers in the root IFD,
  // and the Interop pointer in the Exif IFD. The same numbers in another context are listed as
  // plain fields.
  static bool is_pointer(const RawField& f, ExifContext* sub) {
    if (f.context == ExifContext::Tiff && f.tag == 0x8769) {
      *sub = ExifContext::Exif;
      return true;
    }
    if (f.context == ExifContext::Tiff && f.tag == 0x8825) {
      *sub = ExifContext::Gps;
      return true;
    }
    if (f.context == ExifContext::Exif && f.tag == 0xA005) {
      *sub = ExifContext::Interop;
      return true;
    }
    return false;
  }
};

// A literal passed without a length converts through its first NUL. Prefixes that contain NUL
// therefore use a string_view with an explicit size.
bool starts_with(std::span<const uint8_t> s, std::string_view p) {
  return s.size() >= p.size() && std::memcmp(s.data(), p.data(), p.size()) == 0;
}

// Scans segments after the 2-byte SOI. Fill bytes 0xFF before a marker are skipped. SOS and EOI
// end the search, and TEM and RST markers carry no length. A segment's big-endian length counts
// its own 2 bytes, so length 16 holds 14 payload bytes. The first APP1 that starts with the 6-byte
// "Exif" identifier yields the TIFF data after it.
Result<std::span<const uint8_t>> from_jpeg(std::span<const uint8_t> f) {
  size_t pos = 2;
  while (true) {
    if (pos >= f.size()) return quarvel::fail("No EXIF data found");
    if (f[pos] != 0xFF) return quarvel::fail("Broken JPEG marker");
    while (pos < f.size() && f[pos] == 0xFF) ++pos;
    if (pos >= f.size()) return quarvel::fail("No EXIF data found");
    const uint8_t m = f[pos++];
    if (m == 0xD9 || m == 0xDA) return quarvel::fail("No EXIF data found");
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (pos + 2 > f.size()) return quarvel::fail("Truncated JPEG segment");
    const size_t len = size_t(f[pos]) << 8 | f[pos + 1];
    if (len < 2 || pos + len > f.size()) return quarvel::fail("Truncated JPEG segment");
    auto payload = f.subspan(pos + 2, len - 2);
    if (m == 0xE1 && starts_with(payload, std::string_view("Exif\0\0", 6))) return payload.subspan(6);
    pos += len;
  }
}

// Walks chunks after the 8-byte signature. Each chunk is length, type, data and CRC, so it spans
// 12 + length bytes. The length is 64-bit so a huge value cannot wrap the bounds check. The eXIf
// data is returned unchanged, while IEND or running out of bytes means no EXIF.
Result<std::span<const uint8_t>> from_png(std::span<const uint8_t> f) {
  size_t pos = 8;
  while (pos + 8 <= f.size()) {
    const uint64_t len = be32(&f[pos]);
    const auto type = f.subspan(pos + 4, 4);
    if (pos + 12 + len > f.size()) return quarvel::fail("Truncated PNG chunk");
    if (starts_with(type, "eXIf")) return f.subspan(pos + 8, size_t(len));
    if (starts_with(type, "IEND")) break;
    pos += 12 + size_t(len);
  }
  return quarvel::fail("No EXIF data found");
}

// The RIFF size at byte 4 counts from byte 8, and the end is clamped to the file size; the caller
// has checked at least 12 bytes. Each chunk has an 8-byte header and is padded to even length, so
// a 5-byte chunk advances pos by 14.
Result<std::span<const uint8_t>> from_webp(std::span<const uint8_t> f) {
  const uint64_t riff_end = std::min<uint64_t>(f.size(), uint64_t(le32(&f[4])) + 8);
  size_t pos = 12;
  while (pos + 8 <= riff_end) {
    const uint64_t len = le32(&f[pos + 4]);
    if (pos + 8 + len > riff_end) return quarvel::fail("Truncated WebP chunk");
    auto data = f.subspan(pos + 8, size_t(len));
    if (starts_with(f.subspan(pos, 4), "EXIF")) {
      // Some writers keep the JPEG-style identifier in front of the TIFF data.
      if (starts_with(data, std::string_view("Exif\0\0", 6))) data = data.subspan(6);
      return data;
    }
    pos += 8 + size_t(len) + (len & 1);
  }
  return quarvel::fail("No EXIF data found");
}

}  // namespace
}  // namespace exif

// A value outside the enumeration falls back to "Tiff".
std::string_view exif_context_name(ExifContext c) {
  switch (c) {
    case ExifContext::Tiff:
      return "Tiff";
    case ExifContext::Exif:
      return "Exif";
    case ExifContext::Gps:
      return "Gps";
    case ExifContext::Interop:
      return "Interop";
  }
  return "Tiff";
}

// Picks the container by its leading bytes: JPEG SOI plus a marker, the PNG signature, RIFF with
// form WEBP, or a bare TIFF header. A bare TIFF file is returned whole as the block.
Result<std::span<const uint8_t>> find_exif_block(std::span<const uint8_t> f) {
  using namespace exif;
  if (f.size() >= 3 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF) return from_jpeg(f);
  if (starts_with(f, "\x89PNG\r\n\x1a\n")) return from_png(f);
  if (f.size() >= 12 && starts_with(f, "RIFF") && starts_with(f.subspan(8), "WEBP")) return from_webp(f);
  if (starts_with(f, std::string_view("II*\0", 4)) || starts_with(f, std::string_view("MM\0*", 4))) return f;
  return quarvel::fail("No EXIF data found");
}

Result<std::vector<ExifField>> read_exif_block(std::span<const uint8_t> block) {
  using namespace exif;
  // Eight bytes cover the 4-byte header and the 32-bit offset of IFD0 read below.
  if (block.size() < 8) return quarvel::fail("EXIF block too short");
  exif::Walker w{block};
  if (starts_with(block, std::string_view("II*\0", 4)))
    w.be = false;
  else if (starts_with(block, std::string_view("MM\0*", 4)))
    w.be = true;
  else
    return quarvel::fail("Invalid EXIF byte order");
  // IFD0 is walked first. Its nonzero link leads to IFD1, whose own link is not followed. Both
  // walks share one visited set, so an IFD1 that points back at IFD0 fails the read.
  uint32_t next = 0;
  QV_CHECK(w.walk(u32(&block[4], w.be), ExifContext::Tiff, 0, &next, 0));
  if (next != 0) QV_CHECK(w.walk(next, ExifContext::Tiff, 1, nullptr, 0));
  return std::move(w.out);
}

Result<std::vector<ExifField>> read_exif(std::span<const uint8_t> file) {
  QV_TRY(block, find_exif_block(file));
  return read_exif_block(block);
}

}  // namespace quarvel_core
