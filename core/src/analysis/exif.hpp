#pragma once
// Internals of the EXIF reader: the raw fields of a TIFF-structured block, the
// tag names and the value display texts.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/core/analysis.hpp"

namespace quarvel_core::exif {

// One IFD entry whose value has been bounds-checked against the block.
struct RawField {
  uint16_t tag = 0;
  uint16_t type = 0;  // 1..12 (13, an IFD offset, is read like a LONG)
  uint32_t count = 0;
  ExifContext context = ExifContext::Tiff;
  uint16_t ifd = 0;               // 0 primary, 1 thumbnail
  std::span<const uint8_t> data;  // count * type size bytes
  bool big_endian = false;

  uint64_t unsigned_at(size_t i) const;  // BYTE, SHORT, LONG
  int64_t signed_at(size_t i) const;     // SBYTE, SSHORT, SLONG
  // RATIONAL / SRATIONAL numerator and denominator.
  std::pair<int64_t, int64_t> rational_at(size_t i) const;
  double float_at(size_t i) const;  // FLOAT, DOUBLE
  bool is_integer() const;
  bool is_rational() const;
};

// Size in bytes of one value of a TIFF type, 0 for an unknown type.
unsigned type_size(uint16_t type);

// The standard name of a tag in its context, or empty when unknown.
std::string_view tag_name(ExifContext context, uint16_t tag);

// The value's display text with its unit; `siblings` are the fields of the same
// IFD (resolution values take their unit from there).
std::string display_value(const RawField& field, std::span<const RawField> siblings);

// Shortest decimal text of a double (round-trips).
std::string shortest(double v);

}  // namespace quarvel_core::exif
