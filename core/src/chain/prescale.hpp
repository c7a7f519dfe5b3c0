#pragma once
// A shortcut for JPEG sources larger than the resize box: decode at 1/2, 1/4
// or 1/8 in the DCT domain when the box is far smaller, and resample to the
// exact size the full path would give with the chosen filter; still WebPs
// likewise decoded smaller by libwebp.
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
// JPEG rows go from the decoder into the resampler (at any scale, so a large
// source never exists whole); a turned or mirrored one is resized in its own
// orientation and only the result turned, the same bytes as turning it first.
// A WebP is decoded smaller by libwebp (webp_scaled_size) whatever its
// orientation, and turned before the resize. Nothing otherwise, or when the
// shortcut fails for any reason (the full path then runs and reports its own
// errors).
std::optional<Image> prescaled_source(std::span<const uint8_t> bytes, ImageFormat format, const DecodeLimits& limits,
                                      std::optional<uint8_t> orientation, const Pipeline& p);

// The same shortcut for a JPEG or non-interlaced PNG file read in pieces, so
// that neither the file nor its pixels are ever held whole; a PNG at full
// scale, byte for byte the full path's result, turned or not. Nothing when it
// does not apply or fails: the full path then runs. When the rows had begun and
// their decode failed, `damage` receives the decoder's text.
std::optional<Image> streamed_source(const std::string& path, ImageFormat format, const DecodeLimits& limits,
                                     bool preserve_orientation, const Pipeline& p, std::string* damage = nullptr);

// A JPEG or non-interlaced PNG turned or mirrored by its orientation (2..8),
// decoded straight into its turned image: apply_orientation of the whole
// decode, without the stored image beside it; the memory limit judges the one
// turned raster, as for the whole decode. Nothing for any other source or
// orientation, or when it fails: the whole decode then runs and reports.
std::optional<Image> decode_turned(std::span<const uint8_t> bytes, ImageFormat format, const DecodeLimits& limits,
                                   uint8_t orientation);

// The size a WebP of width x height is decoded at for a resize to target: at
// least twice the target on both sides; nothing when that would not halve the
// source's sides.
std::optional<Size> webp_scaled_size(uint32_t width, uint32_t height, Size target);

}  // namespace quarvel_core::chain
