#include "codec/exif.hpp"

#include <cstring>

namespace quarvel_core::codec {

size_t exif_prefix_length(Span b) {
  return b.size() >= 6 && std::memcmp(b.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
}

std::optional<OrientationSlot> find_orientation(Span block) {
  size_t base = exif_prefix_length(block);
  Span t = block.subspan(base);
  if (t.size() < 8) return std::nullopt;
  bool be;
  if (t[0] == 'I' && t[1] == 'I' && t[2] == 42 && t[3] == 0) be = false;
  else if (t[0] == 'M' && t[1] == 'M' && t[2] == 0 && t[3] == 42) be = true;
  else return std::nullopt;
  auto u16 = [&](size_t at) { return be ? be16(&t[at]) : le16(&t[at]); };
  auto u32 = [&](size_t at) { return be ? be32(&t[at]) : le32(&t[at]); };
  uint64_t ifd = u32(4);
  if (ifd + 2 > t.size()) return std::nullopt;
  uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t e = ifd + 2 + uint64_t(i) * 12;
    if (e + 12 > t.size()) return std::nullopt;
    if (u16(e) != 0x0112) continue;
    // SHORT, at least one value, stored inline in the entry.
    if (u16(e + 2) != 3 || u32(e + 4) < 1) return std::nullopt;
    return OrientationSlot{base + size_t(e) + 8, be};
  }
  return std::nullopt;
}

std::optional<uint8_t> exif_orientation(Span block) {
  auto slot = find_orientation(block);
  if (!slot) return std::nullopt;
  const uint8_t* p = block.data() + slot->offset;
  uint16_t v = slot->big_endian ? be16(p) : le16(p);
  if (v < 1 || v > 8) return std::nullopt;
  return uint8_t(v);
}

}  // namespace quarvel_core::codec

namespace quarvel_core {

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
