#pragma once
// A shortcut for JPEG sources larger than the resize box: decode at 1/2, 1/4
// or 1/8 in the DCT domain when the box is far smaller, and resample to the
// exact size the full path would give with the chosen filter.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quarvel/core/chain.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core::chain {

// The decoded, oriented and resized source when the shortcut applies: a JPEG
// or a still WebP larger than the box, "contain" without enlarging, a filter other than
// nearest, the resize the first step that changes anything, valid parameters.
// Upright sources go row by row from the decoder into the resampler (at any
// scale, so a large source never exists whole); turned ones only for a shrink
// of at least four. Nothing otherwise, or when the shortcut fails for any
// reason (the full path then runs and reports its own errors). A WebP is decoded
// smaller by libwebp (webp_scaled_size) whatever its orientation, and turned
// before the resize.
std::optional<Image> prescaled_source(std::span<const uint8_t> bytes, ImageFormat format, const DecodeLimits& limits,
                                      std::optional<uint8_t> orientation, const Pipeline& p);

// The same shortcut for an upright JPEG or non-interlaced PNG file read in
// pieces, so that neither the file nor its pixels are ever held whole; a PNG at
// full scale, byte for byte the full path's result. Nothing when it does not
// apply (also for a turned or mirrored source) or fails: the full path then runs.
std::optional<Image> streamed_source(const std::string& path, ImageFormat format, const DecodeLimits& limits,
                                     bool preserve_orientation, const Pipeline& p);

// The size a WebP of width x height is decoded at for a resize to target: at
// least twice the target on both sides; nothing when that would not halve the
// source's sides.
std::optional<Size> webp_scaled_size(uint32_t width, uint32_t height, Size target);

}  // namespace quarvel_core::chain
