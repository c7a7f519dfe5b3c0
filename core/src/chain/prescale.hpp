#pragma once
// A shortcut for JPEG sources larger than the resize box: decode at 1/2, 1/4
// or 1/8 in the DCT domain when the box is far smaller, and resample to the
// exact size the full path would give with the chosen filter.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quarvel/core/chain.hpp"

namespace quarvel_core::chain {

// The decoded, oriented and resized source when the shortcut applies: a JPEG
// larger than the box, "contain" without enlarging, a filter other than
// nearest, the resize the first step that changes anything, valid parameters.
// The rows go from the decoder into the resampler (at any scale, so a large
// source never exists whole); a turned or mirrored source is resized in its
// own orientation and only the result turned, the same bytes as turning it
// first. Nothing otherwise, or when the shortcut fails for any reason (the
// full path then runs and reports its own errors).
std::optional<Image> prescaled_source(std::span<const uint8_t> bytes, ImageFormat format, const DecodeLimits& limits,
                                      std::optional<uint8_t> orientation, const Pipeline& p);

// The same shortcut for a JPEG or non-interlaced PNG file read in pieces, so
// that neither the file nor its pixels are ever held whole; a PNG at full
// scale, byte for byte the full path's result, turned or not. Nothing when it
// does not apply or fails: the full path then runs.
std::optional<Image> streamed_source(const std::string& path, ImageFormat format, const DecodeLimits& limits,
                                     bool preserve_orientation, const Pipeline& p);

// A JPEG or non-interlaced PNG turned or mirrored by its orientation (2..8),
// decoded straight into its turned image: apply_orientation of the whole
// decode, without the stored image beside it. Nothing for any other source or
// orientation, or when it fails: the whole decode then runs and reports.
std::optional<Image> decode_turned(std::span<const uint8_t> bytes, ImageFormat format, const DecodeLimits& limits,
                                   uint8_t orientation);

}  // namespace quarvel_core::chain
