/*
 * Locates the Orientation tag (0x0112) in the first directory of an EXIF block, then reads it,
 * rebuilds a block from it or rewrites it. find_orientation does all the walking and checks each
 * read against the block's length. It returns the value's offset from the block's start, prefix
 * included. exif_orientation, orientation_only_exif and reset_exif_orientation each start from
 * that slot.
 */
#include "codec/exif.hpp"

#include <cstring>

#include "quarvel/base/bytes.hpp"

namespace quarvel_core::codec {

size_t exif_prefix_length(Span b) { return b.size() >= 6 && std::memcmp(b.data(), "Exif\0\0", 6) == 0 ? 6 : 0; }

std::optional<OrientationSlot> find_orientation(Span block) {
  size_t base = exif_prefix_length(block);
  Span t = block.subspan(base);
  if (t.size() < 8) return std::nullopt;
  bool be;
  // The byte order comes from the TIFF header: "II" then 42 means little-endian, and "MM" then 42
  // means big-endian. Anything else has no orientation.
  if (t[0] == 'I' && t[1] == 'I' && t[2] == 42 && t[3] == 0)
    be = false;
  else if (t[0] == 'M' && t[1] == 'M' && t[2] == 0 && t[3] == 42)
    be = true;
  else
    return std::nullopt;
  const uint64_t ifd = quarvel::bytes::u32(&t[4], be);
  const auto count = quarvel::bytes::read16(t, ifd, be);
  if (!count) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    // Entries are 12 bytes each and follow the 2-byte count, so the third entry (i = 2) starts at
    // ifd + 26.
    const uint64_t e = ifd + 2 + uint64_t(i) * 12;
    if (!quarvel::bytes::fits(t, e, 12)) return std::nullopt;
    const uint8_t* entry = &t[e];
    if (quarvel::bytes::u16(entry, be) != 0x0112) continue;
    // SHORT, at least one value, stored inline in the entry.
    if (quarvel::bytes::u16(entry + 2, be) != 3 || quarvel::bytes::u32(entry + 4, be) < 1) return std::nullopt;
    // The value sits 8 bytes into the entry. Adding base makes the offset count from the block's
    // start.
    return OrientationSlot{base + size_t(e) + 8, be};
  }
  return std::nullopt;
}

std::optional<uint8_t> exif_orientation(Span block) {
  auto slot = find_orientation(block);
  if (!slot) return std::nullopt;
  const uint8_t* p = block.data() + slot->offset;
  uint16_t v = quarvel::bytes::u16(p, slot->big_endian);
  if (v < 1 || v > 8) return std::nullopt;
  return uint8_t(v);
}

std::optional<Bytes> orientation_only_exif(Span block) {
  const auto slot = find_orientation(block);
  const auto orientation = exif_orientation(block);
  if (!slot || !orientation || *orientation == 1) return std::nullopt;
  const bool be = slot->big_endian;
  Bytes b;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * (be ? bytes - 1 - i : i))));
  };
  b.insert(b.end(), {uint8_t(be ? 'M' : 'I'), uint8_t(be ? 'M' : 'I')});
  put(42, 2);
  put(8, 4);  // the directory right after the header
  put(1, 2);
  put(0x0112, 2), put(3, 2), put(1, 4), put(*orientation, 2), put(0, 2);  // Orientation, SHORT, inline
  put(0, 4);                                                              // no further directory
  return b;
}

}  // namespace quarvel_core::codec

namespace quarvel_core {

// Overwrites the orientation value in place with 1, in the block's byte order. It returns false,
// with the block untouched, when no slot is found.
bool reset_exif_orientation(Bytes& exif) {
  auto slot = codec::find_orientation(exif);
  if (!slot) return false;
  uint8_t* p = exif.data() + slot->offset;
  if (slot->big_endian) {
    p[0] = 0;
    p[1] = 1;
  } else {
    p[0] = 1;
    p[1] = 0;
  }
  return true;
}

}  // namespace quarvel_core
