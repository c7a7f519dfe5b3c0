#pragma once
// A small, bounds-checked walker over the first image directory of an EXIF block.
#include <cstdint>
#include <optional>

#include "codec/formats.hpp"

namespace quarvel_core::codec {

// Length of an "Exif\0\0" prefix some writers leave in front of the TIFF header (0 or 6).
size_t exif_prefix_length(Span block);
// Byte offset of the orientation value (a SHORT) inside the block, and its byte order.
struct OrientationSlot {
  size_t offset = 0;
  bool big_endian = false;
};
std::optional<OrientationSlot> find_orientation(Span block);
// The orientation 1..8 of the block; other values count as none.
std::optional<uint8_t> exif_orientation(Span block);

// What stripping keeps of a block: when its orientation is 2..8, a block of that
// orientation alone (a TIFF header in the block's byte order and a directory of
// one entry, no "Exif\0\0" prefix); nothing when the image is upright as stored.
std::optional<Bytes> orientation_only_exif(Span block);

}  // namespace quarvel_core::codec
