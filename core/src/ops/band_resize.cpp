#include "ops/band_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ops/pixel_blocks.hpp"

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

// Output columns gathered before they are written across the output's rows.
constexpr uint32_t kColumns = 32;
// Transposed 8-bit sources of 3 or 4 channels take their first pass a block of
// rows at a time, turned on their side, so that it runs as the vertical pass.
constexpr uint32_t kBlock = 24;
// Output pixels of a block's first pass put back into their lines at once.
constexpr uint32_t kSideGroup = 8;

template <unsigned N>
void reverse_px(const uint8_t* in, uint8_t* out, size_t pixels) {
  const Px<N>* s = reinterpret_cast<const Px<N>*>(in);
  std::reverse_copy(s, s + pixels, reinterpret_cast<Px<N>*>(out));
}

// Columns [first, first + count) of the output, each a run of its pixels top to
// bottom `stride` bytes apart in `columns`.
template <unsigned N>
void write_columns(const uint8_t* columns, size_t stride, uint32_t first, uint32_t count, Image& out) {
  for (uint32_t y = 0; y < out.height(); ++y) {
    Px<N>* d = reinterpret_cast<Px<N>*>(out.row(y)) + first;
    for (uint32_t i = 0; i < count; ++i) d[i] = reinterpret_cast<const Px<N>*>(columns + i * stride)[y];
  }
}

// The pixels of a row in reverse order; pixel_bytes is 1..4, 6, 8, 12 or 16.
void reverse_row(const void* in, void* out, size_t pixels, size_t pixel_bytes) {
  by_pixel_bytes(pixel_bytes, [&](auto n) {
    reverse_px<decltype(n)::value>(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), pixels);
  });
}

// How an orientation's image reads the source: upright ones at (x or w-1-x,
// y or h-1-y), transposed ones at (y or w-1-y, x or h-1-x).
bool transposes(uint8_t orientation) { return orientation >= 5 && orientation <= 8; }
bool mirrors_x(uint8_t orientation) {
  return orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
}
bool mirrors_y(uint8_t orientation) {
  return orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
}

// Source rows first..first+count-1 (rows(r) gives row r) at their places in the
// turned image.
template <unsigned N, class Rows>
void place_rows(Rows&& rows, uint32_t first, uint32_t count, uint32_t w, uint32_t h, bool transposed, bool mx, bool my,
                Image& out) {
  if (!transposed) {
    for (uint32_t r = first; r < first + count; ++r) {
      const Px<N>* s = reinterpret_cast<const Px<N>*>(rows(r));
      Px<N>* d = reinterpret_cast<Px<N>*>(out.row(my ? h - 1 - r : r));
      if (mx)
        std::reverse_copy(s, s + w, d);
      else
        std::copy(s, s + w, d);
    }
    return;
  }
  // Source row r is the turned image's column r (h-1-r mirrored); its pixel x
  // lands in row x (w-1-x). A band of rows fills a run of each row.
  for (uint32_t x = 0; x < w; ++x) {
    Px<N>* d = reinterpret_cast<Px<N>*>(out.row(mx ? w - 1 - x : x));
    for (uint32_t r = first; r < first + count; ++r) d[my ? h - 1 - r : r] = reinterpret_cast<const Px<N>*>(rows(r))[x];
  }
}

// The most taps one output sample can have from in samples to out: the kernel's
// window widened by the reduction, plus the samples its ends cut into.
uint64_t taps_bound(uint32_t in, uint32_t out, Kernel kernel) {
  const double scale = std::max(double(in) / double(out), 1.0);
  return std::min<uint64_t>(in, uint64_t(std::ceil(2.0 * kernel_support(kernel) * scale)) + 2);
}

}  // namespace

BandTurn::BandTurn(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint8_t orientation)
    : src_width_(src_width),
      src_height_(src_height),
      row_bytes_(size_t(src_width) * bytes_per_pixel(layout)),
      transposed_(transposes(orientation)),
      mirror_x_(mirrors_x(orientation)),
      mirror_y_(mirrors_y(orientation)),
      band_(size_t(2 * kBand) * row_bytes_),
      out_(transposed_ ? src_height : src_width, transposed_ ? src_width : src_height, layout) {}

void BandTurn::ready(uint32_t rows) {
  rows = std::min(rows, src_height_);
  // Whole bands, so a transposed band writes runs of each output row; the
  // last one whatever its size.
  while (rows - placed_ >= kBand || (rows == src_height_ && placed_ < rows)) {
    const uint32_t count = std::min(kBand, rows - placed_);
    place(placed_, count);
    placed_ += count;
  }
}

void BandTurn::place(uint32_t first, uint32_t count) {
  by_pixel_bytes(out_.bytes_per_pixel(), [&](auto n) {
    place_rows<decltype(n)::value>([&](uint32_t r) { return row(r); }, first, count, src_width_, src_height_,
                                   transposed_, mirror_x_, mirror_y_, out_);
  });
}

uint64_t BandTurn::bytes_for(uint32_t src_width, uint32_t src_height, PixelLayout layout) {
  // Judged as the whole decode it stands for: the one turned raster; its two
  // bands of rows are small beside it.
  return uint64_t(src_width) * src_height * bytes_per_pixel(layout);
}

uint64_t BandResize::bytes_for(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint32_t width,
                               uint32_t height, Filter filter, uint8_t orientation) {
  const auto kernel = kernel_of(filter);
  const unsigned sample = bytes_per_sample(layout);
  const bool transposed = transposes(orientation), mirror_x = mirrors_x(orientation);
  const uint32_t turned_width = transposed ? src_height : src_width;
  const uint32_t turned_height = transposed ? src_width : src_height;
  if (!kernel || sample > 2 || is_float(layout) || src_width == 0 || src_height == 0 || width == 0 || height == 0 ||
      height > turned_height || (width == turned_width && height == turned_height))
    return 0;
  const bool wide = sample == 2;
  const uint64_t ch = channels(layout);
  const uint64_t slot = uint64_t(src_width) * ch * sample + kRowPadding;
  // The turned image's two passes; the one that waits for several source rows
  // (its window) runs along the source's columns: the vertical one upright,
  // the horizontal one transposed.
  const uint64_t across = width != turned_width ? taps_bound(turned_width, width, *kernel) : 0;
  const uint64_t down = height != turned_height ? taps_bound(turned_height, height, *kernel) : 0;
  const uint64_t window = std::max<uint64_t>(transposed ? across : down, 1);
  // Per output sample its first input and count, and each weight of its row,
  // padded to a multiple of 8, as a float, a fixed-point value and half of a
  // packed pair.
  auto table = [](uint64_t out, uint64_t taps) { return taps ? out * (8 + 8 * ((taps + 7) & ~uint64_t(7))) : 0; };
  const uint64_t tables = table(width, across) + table(height, down);
  // The result, and the allocator's own bookkeeping of a dozen buffers.
  const uint64_t result = uint64_t(width) * height * ch * sample + 4096;
  const uint64_t flip = mirror_x ? slot + (wide ? 4 * uint64_t(src_width) * ch : 0) : 0;
  if (!transposed) {
    const uint64_t work = wide ? 4 * (std::max<uint64_t>(src_width, width) + width) * ch : slot;
    return (window + kBand) * slot + work + flip + tables + result;
  }
  // Transposed: a band of source rows, the ring of rows after their first pass
  // (floats for 16-bit sources, with one more for the second pass) and the
  // output columns waiting to be written.
  const uint64_t line = uint64_t(height) * ch;
  const bool blocks = !wide && down != 0 && ch >= 3;
  const uint64_t lines = (window + (blocks ? kBlock : 0)) * line * (wide ? 4 : 1) + (wide ? 4 * line : 0);
  const uint64_t columns = uint64_t(kColumns) * line * sample + kRowPadding;
  // A block of source rows on its side and its first pass, 4 bytes a pixel.
  const uint64_t block = blocks ? uint64_t(kBlock) * 4 * (uint64_t(src_width) + kSideGroup) : 0;
  return uint64_t(kBand + (blocks ? kBlock : 0)) * slot + lines + columns + block + flip + tables + result;
}

std::optional<BandResize> BandResize::make(uint32_t src_width, uint32_t src_height, PixelLayout layout, uint32_t width,
                                           uint32_t height, Filter filter, uint8_t orientation) {
  const auto kernel = kernel_of(filter);
  const unsigned sample = bytes_per_sample(layout);
  const bool transposed = transposes(orientation);
  // The size of the turned source, which the whole-image road resizes.
  const uint32_t turned_width = transposed ? src_height : src_width;
  const uint32_t turned_height = transposed ? src_width : src_height;
  if (!kernel || sample > 2 || is_float(layout) || src_width == 0 || src_height == 0 || width == 0 || height == 0 ||
      height > turned_height || (width == turned_width && height == turned_height))
    return std::nullopt;
  BandResize b;
  b.channels_ = channels(layout);
  b.sample_ = sample;
  b.transposed_ = transposed;
  b.mirror_x_ = mirrors_x(orientation);
  b.mirror_y_ = mirrors_y(orientation);
  b.src_height_ = src_height;
  b.in_row_ = size_t(src_width) * b.channels_;
  b.slot_bytes_ = b.in_row_ * sample + kRowPadding;
  const bool wide = sample == 2;
  // The turned image's horizontal pass, and its vertical one, which runs first
  // (the height never grows here). Transposed, the vertical pass runs along the
  // source's rows and the horizontal one down its columns.
  const uint32_t across_in = transposed ? src_height : src_width, down_in = transposed ? src_width : src_height;
  std::optional<Taps> across, down;
  if (width != across_in) across = resample_taps(across_in, width, *kernel);
  if (height != down_in) down = resample_taps(down_in, height, *kernel);
  b.xt_ = transposed ? std::move(down) : std::move(across);
  b.yt_ = transposed ? std::move(across) : std::move(down);
  // The taps of the pass that waits for several source rows, and the window of
  // rows the ring keeps for it.
  const Taps* rows_pass = b.yt_ ? &*b.yt_ : nullptr;
  const uint32_t window = rows_pass ? *std::max_element(rows_pass->count.begin(), rows_pass->count.end()) : 1;
  const uint32_t taps = rows_pass ? rows_pass->stride : 1;
  const size_t out_row = size_t(width) * b.channels_;
  if (!transposed) {
    // A written band never overwrites a row the next pending output row still
    // reads: that row's window starts at most `window` rows before the band.
    b.src_slots_ = window + kBand;
    b.lines_ = height;
    if (wide) {
      b.rows16_.resize(taps);
      b.ftmp_.assign(std::max(b.in_row_, out_row), 0.0f);
      if (b.xt_ && b.yt_) b.ftmp2_.assign(out_row, 0.0f);
      if (b.mirror_x_ && b.yt_) b.fflip_.assign(b.in_row_, 0.0f);
    } else {
      b.rows_.resize(taps);
      if (b.yt_ && (b.xt_ || b.mirror_x_)) b.tmp_.assign(b.slot_bytes_, 0);
    }
    if (b.mirror_x_) b.flip_.assign(b.slot_bytes_, 0);
  } else {
    // Source rows are taken through their first pass as soon as they are
    // ready, so the band holds only what the producer writes ahead.
    b.blocks_ = !wide && b.xt_ && b.channels_ >= 3;
    b.src_slots_ = kBand + (b.blocks_ ? kBlock : 0);
    b.lines_ = width;
    b.line_ = size_t(height) * b.channels_;
    // A block's lines are all written before the columns that read them.
    b.line_slots_ = window + (b.blocks_ ? kBlock : 0);
    if (b.blocks_) {
      b.block_.assign(size_t(kBlock) * 4 * src_width, 0);
      b.block_out_.assign(size_t(kBlock) * 4 * kSideGroup, 0);
      b.block_rows_.resize(b.xt_->stride + 1);
    }
    if (wide) {
      b.rowsf_.resize(taps);
      b.linesf_.assign(size_t(b.line_slots_) * b.line_, 0.0f);
      b.ftmp_.assign(b.line_, 0.0f);
    } else {
      b.rows_.resize(taps);
      b.lines8_.assign(size_t(b.line_slots_) * b.line_, 0);
    }
    // Read a few bytes past the last column by the transposes.
    b.columns_.assign(size_t(kColumns) * b.line_ * sample + kRowPadding, 0);
    if (b.mirror_x_) b.flip_.assign(b.slot_bytes_, 0);
  }
  b.src_.assign(size_t(b.src_slots_) * b.slot_bytes_, 0);
  b.out_ = Image(width, height, layout);
  return b;
}

const uint8_t* BandResize::mirrored(const uint8_t* in, size_t pixels, uint8_t* to) const {
  reverse_row(in, to, pixels, size_t(channels_) * sample_);
  return to;
}

void BandResize::ready(uint32_t rows) {
  rows = std::min(rows, src_height_);
  if (!transposed_) {
    upright_lines(rows);
    return;
  }
  while (consumed_ < rows) {
    if (blocks_ && rows - consumed_ >= kBlock) {
      consume_block(consumed_);
      consumed_ += kBlock;
    } else if (blocks_ && rows < src_height_) {
      return;  // the rest of the block is still to come
    } else {
      consume_row(consumed_++);
    }
    transposed_lines();
  }
}

void BandResize::consume_block(uint32_t r0) {
  const uint8_t* in[kBlock];
  uint8_t* lines[kBlock];
  for (uint32_t j = 0; j < kBlock; ++j) {
    in[j] = row(r0 + j);
    lines[j] = lines8_.data() + size_t((r0 + j) % line_slots_) * line_;
  }
  rows_to_side(in, kBlock, in_row_ / channels_, channels_, mirror_x_, block_.data());
  // Every output pixel of the first pass for the whole block at once, by the
  // vertical kernel: the same sums and rounding as the row pass.
  // Eight output pixels at a time go back into their lines while in cache.
  const Taps& t = *xt_;
  const size_t across = size_t(kBlock) * 4;
  for (uint32_t o0 = 0; o0 < t.out; o0 += kSideGroup) {
    const uint32_t n = std::min(kSideGroup, t.out - o0);
    for (uint32_t o = o0; o < o0 + n; ++o) {
      for (uint32_t k = 0; k < t.count[o]; ++k) block_rows_[k] = block_.data() + size_t(t.first[o] + k) * across;
      vpass_row8(block_rows_.data(), t, o, block_out_.data() + size_t(o - o0) * across, across);
    }
    side_to_rows(block_out_.data(), kBlock, n, channels_, lines);
    for (uint8_t*& line : lines) line += size_t(n) * channels_;
  }
}

void BandResize::upright_lines(uint32_t rows) {
  const Taps* xt = xt_ ? &*xt_ : nullptr;
  const Taps* yt = yt_ ? &*yt_ : nullptr;
  const size_t src_pixels = in_row_ / channels_, out_row = size_t(out_.width()) * channels_;
  while (done_ < lines_) {
    const uint32_t y = mirror_y_ ? lines_ - 1 - done_ : done_;
    const uint32_t f = yt ? yt->first[y] : y, n = yt ? yt->count[y] : 1;
    // Upside down, the window's first row is the last to arrive.
    if ((mirror_y_ ? src_height_ - f : f + n) > rows) return;
    auto source = [&](uint32_t k) { return row(mirror_y_ ? src_height_ - 1 - (f + k) : f + k); };
    if (sample_ == 2) {
      uint16_t* out = out_.samples<uint16_t>() + size_t(y) * out_row;
      if (!yt) {
        const uint8_t* in = source(0);
        if (mirror_x_) in = mirrored(in, src_pixels, flip_.data());
        hpass_row16(channels_, reinterpret_cast<const uint16_t*>(in), ftmp_.data(), *xt);
        store_row16(ftmp_.data(), out, out_row);
      } else {
        for (uint32_t k = 0; k < n; ++k) rows16_[k] = reinterpret_cast<const uint16_t*>(source(k));
        vpass_row16(rows16_.data(), *yt, y, ftmp_.data(), in_row_);
        const float* v = ftmp_.data();
        if (mirror_x_) {
          reverse_row(v, fflip_.data(), src_pixels, channels_ * sizeof(float));
          v = fflip_.data();
        }
        if (!xt) {
          store_row16(v, out, out_row);
        } else {
          hpass_rowf(channels_, v, ftmp2_.data(), *xt);
          store_row16(ftmp2_.data(), out, out_row);
        }
      }
    } else {
      uint8_t* out = out_.row(y);
      if (!yt) {
        const uint8_t* in = source(0);
        if (mirror_x_) in = mirrored(in, src_pixels, flip_.data());
        hpass_row8(channels_, in, out, *xt);
      } else {
        for (uint32_t k = 0; k < n; ++k) rows_[k] = source(k);
        if (!xt && !mirror_x_) {
          vpass_row8(rows_.data(), *yt, y, out, in_row_);
        } else {
          vpass_row8(rows_.data(), *yt, y, tmp_.data(), in_row_);
          if (!xt)
            mirrored(tmp_.data(), src_pixels, out);
          else
            hpass_row8(channels_, mirror_x_ ? mirrored(tmp_.data(), src_pixels, flip_.data()) : tmp_.data(), out, *xt);
        }
      }
    }
    ++done_;
  }
}

void BandResize::consume_row(uint32_t r) {
  const uint8_t* in = row(r);
  if (mirror_x_) in = mirrored(in, in_row_ / channels_, flip_.data());
  const size_t slot = size_t(r % line_slots_) * line_;
  if (sample_ == 2) {
    float* line = linesf_.data() + slot;
    const uint16_t* s = reinterpret_cast<const uint16_t*>(in);
    if (xt_)
      hpass_row16(channels_, s, line, *xt_);
    else
      std::transform(s, s + line_, line, [](uint16_t v) { return float(v); });
  } else {
    uint8_t* line = lines8_.data() + slot;
    if (xt_)
      hpass_row8(channels_, in, line, *xt_);
    else
      std::memcpy(line, in, line_);
  }
}

void BandResize::transposed_lines() {
  const Taps* yt = yt_ ? &*yt_ : nullptr;
  while (done_ < lines_) {
    const uint32_t x = mirror_y_ ? lines_ - 1 - done_ : done_;
    const uint32_t f = yt ? yt->first[x] : x, n = yt ? yt->count[x] : 1;
    if ((mirror_y_ ? src_height_ - f : f + n) > consumed_) return;
    auto line = [&](uint32_t k) {
      const uint32_t r = mirror_y_ ? src_height_ - 1 - (f + k) : f + k;
      return size_t(r % line_slots_) * line_;
    };
    uint8_t* column = columns_.data() + size_t(x % kColumns) * line_ * sample_;
    if (sample_ == 2) {
      uint16_t* out = reinterpret_cast<uint16_t*>(column);
      if (yt) {
        for (uint32_t k = 0; k < n; ++k) rowsf_[k] = linesf_.data() + line(k);
        vpass_rowf(rowsf_.data(), *yt, x, ftmp_.data(), line_);
        store_row16(ftmp_.data(), out, line_);
      } else {
        store_row16(linesf_.data() + line(0), out, line_);
      }
    } else if (yt) {
      for (uint32_t k = 0; k < n; ++k) rows_[k] = lines8_.data() + line(k);
      vpass_row8(rows_.data(), *yt, x, column, line_);
    } else {
      std::memcpy(column, lines8_.data() + line(0), line_);
    }
    put_column(x);
    ++done_;
  }
}

void BandResize::put_column(uint32_t x) {
  // Columns come in order, one way or the other, so a band of them fills up
  // before the next begins.
  const uint32_t first = x - x % kColumns, count = std::min(kColumns, lines_ - first);
  if (++columns_held_ < count) return;
  columns_held_ = 0;
  const size_t stride = line_ * sample_;
  if (sample_ == 1 && channels_ >= 3) {
    transpose_pixels(columns_.data(), stride, count, out_.height(), channels_, out_.row(0) + size_t(first) * channels_,
                     out_.row_bytes());
    return;
  }
  by_pixel_bytes(size_t(channels_) * sample_,
                 [&](auto n) { write_columns<decltype(n)::value>(columns_.data(), stride, first, count, out_); });
}

}  // namespace quarvel_core::detail
