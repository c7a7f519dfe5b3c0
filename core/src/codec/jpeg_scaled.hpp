#pragma once
// Decoding a JPEG at 1/2, 1/4 or 1/8 of its size in the DCT domain, for a
// resize that shrinks it far anyway, whole or row by row into a consumer.
#include <cstdint>
#include <optional>

#include "formats.hpp"  // beside this header

namespace quarvel_core::codec {

// The largest denominator d in {1, 2, 4, 8} that still leaves at least a factor
// of two for the final resampling on both axes: the scaled IDCT is a crude
// filter, and the chosen filter over a shrink of two or more hides it.
unsigned jpeg_scale_for(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height);

// The decoded size at 1/d: ceil(width / d) x ceil(height / d).
inline uint32_t jpeg_scaled_size(uint32_t size, unsigned d) { return uint32_t((uint64_t(size) + d - 1) / d); }

// Like jpeg_decode, with the limits applied to the source's own size and the
// pixels decoded at 1/denominator (1, 2, 4 or 8).
Result<Image> jpeg_decode_scaled(Span bytes, const DecodeLimits& limits, unsigned denominator);

// jpeg_decode_scaled into a sink: the same pixels, the same limits and errors.
Status jpeg_decode_rows(Span bytes, const DecodeLimits& limits, unsigned denominator, RowSink& sink);
// The same from a file read in pieces (64 KiB at a time), never held whole.
Status jpeg_decode_rows(const Reader& reader, const DecodeLimits& limits, unsigned denominator, RowSink& sink);
// Either of the above: `whole` is the reader's bytes in memory, or null.
Status jpeg_decode_rows(const Reader& reader, const DecodeLimits& limits, unsigned denominator, RowSink& sink,
                        const uint8_t* whole);

// Where the segments before the first scan end (past the scan header), or
// nothing when they cannot be walked that far.
std::optional<uint64_t> jpeg_header_end(const Reader& r);

}  // namespace quarvel_core::codec
