#pragma once
// Resizing 8- or 16-bit rows as a decoder produces them, top to bottom, so that a
// large source never exists whole: only the source rows the vertical taps still
// need are kept, in a ring. The result is the same image, byte for byte, as
// resize_exact over the whole source.
#include <cstdint>
#include <optional>
#include <vector>

#include "resample.hpp"  // beside this header

namespace quarvel_core::detail {

class BandResize {
 public:
  // Rows a producer may write ahead of the last `ready`.
  static constexpr uint32_t kBand = 16;

  // Nothing when this resize cannot be streamed: a float layout, the nearest
  // filter, no change of size, or a height that grows. Throws std::bad_alloc
  // like Image.
  static std::optional<BandResize> make(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint32_t width,
                                        uint32_t height, Filter filter);

  // About the bytes make would hold for the same arguments (the ring, the work
  // rows, the weight tables and the result), found without allocating; 0 where
  // make would give nothing.
  static uint64_t bytes_for(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint32_t width,
                            uint32_t height, Filter filter);

  // Where source row y is to be written: y lies in [ready rows, ready rows + kBand).
  uint8_t* row(uint32_t y) { return ring_.data() + size_t(y % slots_) * slot_bytes_; }
  // Source rows [0, rows) are written; makes every output row they complete.
  void ready(uint32_t rows);
  // The resized image, once every source row is ready.
  bool complete() const { return next_out_ == out_.height(); }
  Image take() { return std::move(out_); }

 private:
  BandResize() = default;

  unsigned channels_ = 0;
  bool wide_ = false;  // 16-bit samples
  uint32_t src_height_ = 0;
  size_t in_row_ = 0, slot_bytes_ = 0;  // samples of a source row, bytes of a slot
  uint32_t slots_ = 0;
  std::optional<Taps> xt_, yt_;
  std::vector<uint8_t> ring_, tmp_;
  std::vector<float> ftmp_, ftmp2_;  // the float intermediates of 16-bit rows
  std::vector<const uint8_t*> rows_;
  std::vector<const uint16_t*> rows16_;
  uint32_t next_out_ = 0;
  Image out_;
};

}  // namespace quarvel_core::detail
