#pragma once
// The watermark and the AI marker: a small picture scaled against the image,
// weakened by an opacity and composited at a relative position.
#include <cstdint>
#include <string>
#include <vector>

#include "quarvel/base/result.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/image.hpp"

namespace quarvel_core {

using quarvel::Result;

// A marker file is decoded within 4096 x 4096 pixels and 32 MiB.
inline constexpr uint32_t kMarkMaxSide = 4096;
inline constexpr uint64_t kMarkMaxAlloc = 33554432;

// A mark file (the watermark or the AI marker) is read only when it is a
// regular file (links are followed) of at most 64 MiB; opening it never waits
// on a FIFO or a device.
inline constexpr uint64_t kMarkMaxFileBytes = 64ull << 20;
inline constexpr const char* kMarkNotRegularText = "Mark file is not a regular file";
inline constexpr const char* kMarkTooLargeText = "Mark file exceeds 64 MiB";
// The whole mark file under the rules above; other errors are OS texts.
Result<std::vector<uint8_t>> read_mark_file(const std::string& path);
// Reads a mark file, recognises it (content, else the extension) and decodes it
// under the limits.
Result<Image> decode_mark_file(const std::string& path, const DecodeLimits& limits);

// Decodes a marker file under the limits above; errors are the OS text or the
// decoder's.
Result<Image> read_mark(const std::string& path);

// The built-in badge: 160 x 80 opaque 8-bit RGBA, white "AI" on black.
Image ai_badge();

// Where a mark of mark_width x mark_height lands on an image of width x height:
// its size after the fit into round(width * scale) by height (at least 1 wide),
// and its top-left corner at round(x * (width - w)), round(y * (height - h)).
struct MarkPlacement {
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const MarkPlacement&) const = default;
};
MarkPlacement place_mark(uint32_t width, uint32_t height, uint32_t mark_width, uint32_t mark_height, float x, float y,
                         float scale);
// A mark's alpha weakened by the opacity: round(a * opacity), clamped to 0..255.
uint8_t mark_alpha(uint8_t alpha, float opacity);

// Draws the mark (Lanczos3-fitted, alpha times opacity) over the image at the
// relative position; always returns 8-bit RGBA. The numbers are validated by the
// caller: x, y and opacity within 0..1, scale within 0.01..1.
Image overlay_mark(Image image, Image mark, float x, float y, float scale, float opacity);

}  // namespace quarvel_core
