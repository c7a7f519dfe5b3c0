#pragma once
// Big- and little-endian integers in byte buffers, for the file formats the
// engine walks (PNG, JPEG, WebP, TIFF and EXIF). The pointer forms read bytes
// the caller has already bounds-checked; the span forms check for themselves.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quarvel::bytes {

constexpr uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
constexpr uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
constexpr uint16_t le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }
constexpr uint32_t le32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The byte order chosen at run time, as TIFF and EXIF headers state it.
constexpr uint16_t u16(const uint8_t* p, bool big_endian) { return big_endian ? be16(p) : le16(p); }
constexpr uint32_t u32(const uint8_t* p, bool big_endian) { return big_endian ? be32(p) : le32(p); }
constexpr uint64_t u64(const uint8_t* p, bool big_endian) {
  return big_endian ? uint64_t(be32(p)) << 32 | be32(p + 4) : uint64_t(le32(p + 4)) << 32 | le32(p);
}

// Whether `width` bytes at `at` lie inside `s`; safe for any offset a file holds.
constexpr bool fits(std::span<const uint8_t> s, uint64_t at, size_t width) {
  return at <= s.size() && s.size() - at >= width;
}

// Checked reads: nothing when the value would run past the end of `s`.
constexpr std::optional<uint16_t> read16(std::span<const uint8_t> s, uint64_t at, bool big_endian) {
  if (!fits(s, at, 2)) return std::nullopt;
  return u16(s.data() + at, big_endian);
}
constexpr std::optional<uint32_t> read32(std::span<const uint8_t> s, uint64_t at, bool big_endian) {
  if (!fits(s, at, 4)) return std::nullopt;
  return u32(s.data() + at, big_endian);
}

}  // namespace quarvel::bytes
