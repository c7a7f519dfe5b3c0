// Reading a marker file and drawing a mark over an image.
#include "quarvel/core/codec.hpp"
#include "quarvel/core/marks.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {

Result<Image> read_mark(const std::string& path) {
  return decode_file(path, DecodeLimits{kMarkMaxSide, kMarkMaxSide, kMarkMaxAlloc});
}

MarkPlacement place_mark(uint32_t width, uint32_t height, uint32_t mark_width, uint32_t mark_height, float x,
                         float y, float scale) {
  uint32_t target = round_u32(float(width) * scale);
  if (target == 0) target = 1;
  const Size s = fit_size(mark_width, mark_height, target, height);
  MarkPlacement p;
  p.width = s.width;
  p.height = s.height;
  p.x = round_i64(x * float(int64_t(width) - int64_t(s.width)));
  p.y = round_i64(y * float(int64_t(height) - int64_t(s.height)));
  return p;
}

uint8_t mark_alpha(uint8_t alpha, float opacity) {
  return sat_u8(std::roundf(float(alpha) * opacity));
}

Image overlay_mark(Image image, Image mark, float x, float y, float scale, float opacity) {
  if (image.layout() != PixelLayout::Rgba8) image = to_rgba8(image);
  if (mark.empty() || image.empty()) return image;
  const MarkPlacement p = place_mark(image.width(), image.height(), mark.width(), mark.height(), x, y, scale);
  if (p.width != mark.width() || p.height != mark.height())
    mark = resize_exact(mark, p.width, p.height, Filter::Lanczos3);
  if (mark.layout() != PixelLayout::Rgba8) mark = to_rgba8(mark);
  uint8_t lut[256];
  for (int a = 0; a < 256; ++a) lut[a] = mark_alpha(uint8_t(a), opacity);
  uint8_t* px = mark.data();
  for (size_t i = 0, n = size_t(mark.width()) * mark.height(); i < n; ++i) px[4 * i + 3] = lut[px[4 * i + 3]];
  overlay(image, mark, p.x, p.y);
  return image;
}

}  // namespace quarvel_core
