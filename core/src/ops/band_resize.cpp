#include "ops/band_resize.hpp"

#include <algorithm>

namespace quarvel_core::detail {

namespace {

std::optional<Kernel> kernel_of(Filter f) {
  switch (f) {
    case Filter::Triangle:
      return Kernel::Triangle;
    case Filter::CatmullRom:
      return Kernel::CatmullRom;
    case Filter::Lanczos3:
      return Kernel::Lanczos3;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<BandResize> BandResize::make(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint32_t width,
                                           uint32_t height, Filter filter) {
  const auto kernel = kernel_of(filter);
  if (!kernel || bytes_per_sample(layout) != 1 || src_width == 0 || src_height == 0 || width == 0 || height == 0 ||
      height > src_height || (width == src_width && height == src_height))
    return std::nullopt;
  BandResize b;
  b.channels_ = channels(layout);
  b.src_height_ = src_height;
  b.in_row_ = size_t(src_width) * b.channels_;
  b.slot_bytes_ = b.in_row_ + kRowPadding;
  if (width != src_width) b.xt_ = resample_taps(src_width, width, *kernel);
  uint32_t window = 1;
  if (height != src_height) {
    b.yt_ = resample_taps(src_height, height, *kernel);
    window = *std::max_element(b.yt_->count.begin(), b.yt_->count.end());
    b.rows_.resize(b.yt_->stride);
  } else {
    b.rows_.resize(1);
  }
  // A written band never overwrites a row the next pending output row still
  // reads: that row's window starts at most `window` rows before the band.
  b.slots_ = window + kBand;
  b.ring_.assign(size_t(b.slots_) * b.slot_bytes_, 0);
  if (b.xt_ && b.yt_) b.tmp_.assign(b.slot_bytes_, 0);
  b.out_ = Image(width, height, layout);
  return b;
}

void BandResize::ready(uint32_t rows) {
  rows = std::min(rows, src_height_);
  const Taps* xt = xt_ ? &*xt_ : nullptr;
  const Taps* yt = yt_ ? &*yt_ : nullptr;
  while (next_out_ < out_.height()) {
    const uint32_t y = next_out_;
    if (yt) {
      const uint32_t f = yt->first[y], n = yt->count[y];
      if (f + n > rows) return;
      for (uint32_t k = 0; k < n; ++k) rows_[k] = row(f + k);
    } else {
      if (y >= rows) return;
      rows_[0] = row(y);
    }
    convolve_row8(channels_, rows_.data(), in_row_, xt, yt, y, tmp_.data(), out_.row(y));
    ++next_out_;
  }
}

}  // namespace quarvel_core::detail
