// Resizing to a box and to an exact size, and the quick thumbnail.
#include <algorithm>
#include <cmath>

#include "ops/resample.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {
namespace {

// Computes target sizes for fitting inside or covering a box, and resamples images to those sizes.
// fit_size and fill_size take the smaller or the larger of the two axis ratios, and scaled rounds
// each side while keeping it at least 1. resize_exact builds taps only for the axes whose size
// changes. resize_fill crops the centre of a covering resize. thumbnail uses Box taps to shrink an
// axis and Triangle taps to enlarge one.
Size scaled(uint32_t width, uint32_t height, double ratio) {
  const auto side = [&](uint32_t v) { return std::max<uint32_t>(1, sat_u32(std::round(double(v) * ratio))); };
  return {side(width), side(height)};
}

// Nothing to sample from: a blank image of the asked size.
Image blank(uint32_t width, uint32_t height, PixelLayout layout) {
  Image out(width, height, layout);
  std::fill(out.bytes().begin(), out.bytes().end(), uint8_t(0));
  return out;
}

// Triangle and CatmullRom map one to one, and every other filter falls through to Lanczos3.
// Nearest is handled in resize_exact before this is reached.
detail::Kernel kernel_of(Filter f) {
  switch (f) {
    case Filter::Triangle:
      return detail::Kernel::Triangle;
    case Filter::CatmullRom:
      return detail::Kernel::CatmullRom;
    default:
      return detail::Kernel::Lanczos3;
  }
}

}  // namespace

Size fit_size(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height) {
  // A zero side is returned as it is, which keeps the ratios below from dividing by zero.
  if (width == 0 || height == 0) return {width, height};
  const double rw = double(box_width) / double(width), rh = double(box_height) / double(height);
  // Example: 64x48 in a 32x32 box gives ratios 0.5 and 0.667, and the smaller one, 0.5, yields
  // 32x24.
  return scaled(width, height, std::min(rw, rh));
}

Size fill_size(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height) {
  if (width == 0 || height == 0) return {width, height};
  const double rw = double(box_width) / double(width), rh = double(box_height) / double(height);
  // With the larger ratio, the same 64x48 in 32x32 gives round(42.67) = 43 by 32, which covers the
  // box.
  return scaled(width, height, std::max(rw, rh));
}

Image resize_exact(const Image& image, uint32_t width, uint32_t height, Filter filter) {
  // An unchanged size returns the input as it is, whatever the filter and even when the image is
  // empty.
  if (width == image.width() && height == image.height()) return image;
  if (image.empty() || width == 0 || height == 0) return blank(width, height, image.layout());
  if (filter == Filter::Nearest) return detail::sample_nearest(image, width, height);
  const detail::Kernel k = kernel_of(filter);
  detail::Taps xt, yt;
  const bool dx = width != image.width(), dy = height != image.height();
  if (dx) xt = detail::resample_taps(image.width(), width, k);
  if (dy) yt = detail::resample_taps(image.height(), height, k);
  return detail::convolve(image, dx ? &xt : nullptr, dy ? &yt : nullptr);
}

Image resize_fit(const Image& image, uint32_t box_width, uint32_t box_height, Filter filter) {
  const Size s = fit_size(image.width(), image.height(), box_width, box_height);
  return resize_exact(image, s.width, s.height, filter);
}

Image resize_fill(const Image& image, uint32_t box_width, uint32_t box_height, Filter filter) {
  const Size s = fill_size(image.width(), image.height(), box_width, box_height);
  Image full = resize_exact(image, s.width, s.height, filter);
  if (full.width() == box_width && full.height() == box_height) return full;
  // Centre crop example: 43x32 into 32x32 gives x = 5 and y = 0; a side no larger than the box
  // gets offset 0.
  const uint32_t x = full.width() > box_width ? (full.width() - box_width) / 2 : 0;
  const uint32_t y = full.height() > box_height ? (full.height() - box_height) / 2 : 0;
  return crop(full, x, y, box_width, box_height);
}

Image thumbnail(const Image& image, uint32_t box_width, uint32_t box_height) {
  const Size s = fit_size(image.width(), image.height(), box_width, box_height);
  if (s.width == image.width() && s.height == image.height()) return image;
  if (image.empty()) return blank(s.width, s.height, image.layout());
  auto taps = [](uint32_t in, uint32_t out) {
    return detail::resample_taps(in, out, out < in ? detail::Kernel::Box : detail::Kernel::Triangle);
  };
  detail::Taps xt, yt;
  const bool dx = s.width != image.width(), dy = s.height != image.height();
  if (dx) xt = taps(image.width(), s.width);
  if (dy) yt = taps(image.height(), s.height);
  return detail::convolve(image, dx ? &xt : nullptr, dy ? &yt : nullptr);
}

}  // namespace quarvel_core
