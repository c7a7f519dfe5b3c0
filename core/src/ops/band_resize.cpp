#include "ops/band_resize.hpp"

#include <algorithm>
#include <cmath>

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

// The most taps one output sample can have from in samples to out: the kernel's
// window widened by the reduction, plus the samples its ends cut into.
uint64_t taps_bound(uint32_t in, uint32_t out, Kernel kernel) {
  const double scale = std::max(double(in) / double(out), 1.0);
  return std::min<uint64_t>(in, uint64_t(std::ceil(2.0 * kernel_support(kernel) * scale)) + 2);
}

}  // namespace

uint64_t BandResize::bytes_for(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint32_t width,
                               uint32_t height, Filter filter) {
  const auto kernel = kernel_of(filter);
  const unsigned sample = bytes_per_sample(layout);
  if (!kernel || sample > 2 || is_float(layout) || src_width == 0 || src_height == 0 || width == 0 || height == 0 ||
      height > src_height || (width == src_width && height == src_height))
    return 0;
  const uint64_t ch = channels(layout);
  const uint64_t slot = uint64_t(src_width) * ch * sample + kRowPadding;
  const uint64_t window = height != src_height ? taps_bound(src_height, height, *kernel) : 1;
  const uint64_t work = sample == 2 ? 4 * (std::max<uint64_t>(src_width, width) + width) * ch : slot;
  // Each weight is kept as a float, a fixed-point value and half of a packed pair.
  const uint64_t tables = 8 * (uint64_t(width) * taps_bound(src_width, width, *kernel) + uint64_t(height) * window);
  return (window + kBand) * slot + work + tables + uint64_t(width) * height * ch * sample;
}

std::optional<BandResize> BandResize::make(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint32_t width,
                                           uint32_t height, Filter filter) {
  const auto kernel = kernel_of(filter);
  const unsigned sample = bytes_per_sample(layout);
  if (!kernel || sample > 2 || is_float(layout) || src_width == 0 || src_height == 0 || width == 0 || height == 0 ||
      height > src_height || (width == src_width && height == src_height))
    return std::nullopt;
  BandResize b;
  b.channels_ = channels(layout);
  b.wide_ = sample == 2;
  b.src_height_ = src_height;
  b.in_row_ = size_t(src_width) * b.channels_;
  b.slot_bytes_ = b.in_row_ * sample + kRowPadding;
  if (width != src_width) b.xt_ = resample_taps(src_width, width, *kernel);
  uint32_t window = 1;
  if (height != src_height) {
    b.yt_ = resample_taps(src_height, height, *kernel);
    window = *std::max_element(b.yt_->count.begin(), b.yt_->count.end());
  }
  const uint32_t taps = b.yt_ ? b.yt_->stride : 1;
  if (b.wide_)
    b.rows16_.resize(taps);
  else
    b.rows_.resize(taps);
  // A written band never overwrites a row the next pending output row still
  // reads: that row's window starts at most `window` rows before the band.
  b.slots_ = window + kBand;
  b.ring_.assign(size_t(b.slots_) * b.slot_bytes_, 0);
  if (b.wide_) {
    b.ftmp_.assign(std::max(b.in_row_, size_t(width) * b.channels_), 0.0f);
    if (b.xt_ && b.yt_) b.ftmp2_.assign(size_t(width) * b.channels_, 0.0f);
  } else if (b.xt_ && b.yt_) {
    b.tmp_.assign(b.slot_bytes_, 0);
  }
  b.out_ = Image(width, height, layout);
  return b;
}

void BandResize::ready(uint32_t rows) {
  rows = std::min(rows, src_height_);
  const Taps* xt = xt_ ? &*xt_ : nullptr;
  const Taps* yt = yt_ ? &*yt_ : nullptr;
  while (next_out_ < out_.height()) {
    const uint32_t y = next_out_;
    const uint32_t f = yt ? yt->first[y] : y, n = yt ? yt->count[y] : 1;
    if (f + n > rows) return;
    if (wide_) {
      for (uint32_t k = 0; k < n; ++k) rows16_[k] = reinterpret_cast<const uint16_t*>(row(f + k));
      convolve_row16(channels_, rows16_.data(), in_row_, xt, yt, y, ftmp_.data(), ftmp2_.data(),
                     out_.samples<uint16_t>() + size_t(y) * out_.width() * channels_);
    } else {
      for (uint32_t k = 0; k < n; ++k) rows_[k] = row(f + k);
      convolve_row8(channels_, rows_.data(), in_row_, xt, yt, y, tmp_.data(), out_.row(y));
    }
    ++next_out_;
  }
}

}  // namespace quarvel_core::detail
