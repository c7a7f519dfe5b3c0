#pragma once
// Resizing 8- or 16-bit rows as a decoder produces them, top to bottom, so that a
// large source never exists whole: only the rows the vertical taps still need
// are kept, in a ring. The result is the same image, byte for byte, as
// resize_exact over the whole source, or over the source turned by an EXIF
// orientation (apply_orientation then resize_exact): the passes run on the
// source's own rows in the roles the resize of the turned image gives them, and
// only the small result is turned.
#include <cstdint>
#include <optional>
#include <vector>

#include "resample.hpp"  // beside this header

namespace quarvel_core::detail {

class BandResize {
 public:
  // Rows a producer may write ahead of the last `ready`.
  static constexpr uint32_t kBand = 16;

  // width x height is the output's size in the given orientation (1..8; any
  // other value counts as upright). Nothing when this resize cannot be
  // streamed: a float layout, the nearest filter, no change of size, or a
  // height of the turned image that grows. Throws std::bad_alloc like Image.
  static std::optional<BandResize> make(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint32_t width,
                                        uint32_t height, Filter filter, uint8_t orientation = 1);

  // About the bytes make would hold for the same arguments (the ring, the work
  // rows, a transposed source's ring of first-pass rows and its waiting
  // columns, the weight tables and the result), found without allocating; 0
  // where make would give nothing.
  static uint64_t bytes_for(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint32_t width,
                            uint32_t height, Filter filter, uint8_t orientation = 1);

  // Where source row y is to be written: y lies in [ready rows, ready rows + kBand).
  uint8_t* row(uint32_t y) { return src_.data() + size_t(y % src_slots_) * slot_bytes_; }
  // Source rows [0, rows) are written; makes every output row they complete.
  void ready(uint32_t rows);
  // The resized image, once every source row is ready.
  bool complete() const { return done_ == lines_; }
  Image take() { return std::move(out_); }

 private:
  BandResize() = default;

  // Upright and mirrored sources: the source rows stay in the ring, the
  // vertical pass runs first, as resize_exact does.
  void upright_lines(uint32_t rows);
  // Transposed ones: each source row goes through the pass of the turned
  // image's vertical axis at once, the ring keeps those results, and the other
  // pass makes whole columns of the output.
  void consume_row(uint32_t r);
  void consume_block(uint32_t first_row);
  void transposed_lines();
  void put_column(uint32_t x);
  const uint8_t* mirrored(const uint8_t* in, size_t pixels, uint8_t* to) const;

  unsigned channels_ = 0, sample_ = 1;
  bool transposed_ = false, mirror_x_ = false, mirror_y_ = false;
  uint32_t src_height_ = 0;
  size_t in_row_ = 0, slot_bytes_ = 0;  // samples of a source row, bytes of a slot
  uint32_t src_slots_ = 0;
  std::vector<uint8_t> src_;
  // Upright: xt_ maps the width, yt_ the height. Transposed: xt_ maps the
  // source's width (the turned image's height), yt_ its height.
  std::optional<Taps> xt_, yt_;
  // Transposed: the ring of rows after their first pass (line_ samples each,
  // bytes for 8-bit sources, floats for 16-bit ones) and a band of output
  // columns waiting to be written.
  size_t line_ = 0;
  uint32_t line_slots_ = 0, consumed_ = 0;
  std::vector<uint8_t> lines8_, columns_;
  // 8-bit transposed sources of 3 or 4 channels: a block of rows on its side
  // and its first pass.
  bool blocks_ = false;
  std::vector<uint8_t> block_, block_out_;
  std::vector<const uint8_t*> block_rows_;
  std::vector<float> linesf_;
  uint32_t columns_held_ = 0;
  std::vector<uint8_t> tmp_, flip_;
  std::vector<float> ftmp_, ftmp2_, fflip_;  // the float intermediates of 16-bit rows
  std::vector<const uint8_t*> rows_;
  std::vector<const uint16_t*> rows16_;
  std::vector<const float*> rowsf_;
  uint32_t lines_ = 0, done_ = 0;  // output rows (columns when transposed) to make, made
  Image out_;
};

// Turning rows as a decoder produces them: each band goes straight to its place
// in the turned image, so the stored image never exists whole beside it. The
// result is apply_orientation's, byte for byte.
class BandTurn {
 public:
  // Rows a producer may write ahead of the last `ready`.
  static constexpr uint32_t kBand = BandResize::kBand;

  // Any layout; orientation 1..8 (any other value counts as upright). Throws
  // std::bad_alloc like Image.
  BandTurn(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint8_t orientation);
  // The bytes a decode into it is judged by: the turned raster, as the whole
  // decode it replaces.
  static uint64_t bytes_for(uint32_t src_width, uint32_t src_height, PixelLayout layout);

  // Where source row y is to be written: y lies in [ready rows, ready rows + kBand).
  uint8_t* row(uint32_t y) { return band_.data() + size_t(y % (2 * kBand)) * row_bytes_; }
  // Source rows [0, rows) are written.
  void ready(uint32_t rows);
  bool complete() const { return placed_ == src_height_; }
  Image take() { return std::move(out_); }

 private:
  void place(uint32_t first, uint32_t count);

  uint32_t src_width_, src_height_;
  size_t row_bytes_;
  bool transposed_, mirror_x_, mirror_y_;
  // Two bands: the rows not yet placed, and the ones the producer writes ahead.
  std::vector<uint8_t> band_;
  uint32_t placed_ = 0;
  Image out_;
};

}  // namespace quarvel_core::detail
