#pragma once
// The separable convolution engine behind resizing, thumbnails and the blur of
// the unsharp mask. Weight tables are built once per call, per output column
// and per output row; the passes then run over contiguous rows.
#include <cstdint>
#include <vector>

#include "quarvel/core/image.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core::detail {

// Fixed-point weights of the 8-bit path: 14 fractional bits, int32 sums.
inline constexpr int kWeightBits = 14;
inline constexpr int32_t kWeightOne = 1 << kWeightBits;

// One axis: for output o the inputs first[o] .. first[o] + count[o] - 1 with the
// weights at o * stride. Weights of one output sum to 1 (exactly kWeightOne in
// fixed point); the rows are padded with zero weights to a stride that is a
// multiple of 8.
struct Taps {
  uint32_t in = 0;
  uint32_t out = 0;
  uint32_t stride = 0;
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<float> weights;
  std::vector<int16_t> fixed;
  // Pairs of fixed weights (k, k+1) packed low/high, stride / 2 per output.
  std::vector<int32_t> pairs;
};

enum class Kernel : uint8_t { Box, Triangle, CatmullRom, Lanczos3 };
// Half the width of the kernel's window at a scale of 1.
double kernel_support(Kernel k);

// Resampling weights from in to out samples: the kernel is widened by the
// reduction factor when shrinking, windows are clipped to the image and
// renormalised.
Taps resample_taps(uint32_t in, uint32_t out, Kernel kernel);
// A normalised Gaussian of standard deviation sigma over n samples (same size),
// clipped at the edges.
Taps gaussian_taps(uint32_t n, float sigma);

// Applies the tables to the image: xt maps the width, yt the height; a null
// table leaves that axis as it is. The layout is kept; results are clamped to
// the channel range (0..1 for float layouts) and rounded.
Image convolve(const Image& src, const Taps* xt, const Taps* yt);

// Bytes readable past the end of every row the horizontal pass reads.
inline constexpr size_t kRowPadding = 32;

// convolve's passes one row at a time, for rows held elsewhere (a decoder's
// band). A sample's sum is the same whichever axis it runs along: the vertical
// pass over rows, output o of the table, takes the same sums as the horizontal
// pass over those samples in a row, in the same order, with the same rounding.
// So a resize may run its passes on the rows of a transposed source and still
// give the bytes convolve gives for the source itself.
//
// 8-bit, rounded and clamped to a byte: rows holds t.count[o] rows and has
// room for t.stride pointers; src is readable kRowPadding bytes past its end.
void vpass_row8(const uint8_t** rows, const Taps& t, uint32_t o, uint8_t* out, size_t len);
void hpass_row8(unsigned channels, const uint8_t* src, uint8_t* out, const Taps& t);
// 16-bit samples, and the float intermediates between two passes: unrounded
// sums, which store_row16 rounds and clamps as convolve does.
void vpass_row16(const uint16_t* const* rows, const Taps& t, uint32_t o, float* out, size_t len);
void vpass_rowf(const float* const* rows, const Taps& t, uint32_t o, float* out, size_t len);
void hpass_row16(unsigned channels, const uint16_t* src, float* out, const Taps& t);
void hpass_rowf(unsigned channels, const float* src, float* out, const Taps& t);
void store_row16(const float* in, uint16_t* out, size_t len);

// Rows of 3- or 4-byte pixels turned on their side, so that a pass along them
// runs as the vertical pass across all of them at once: pixel x of row j
// (counted from the end when `reversed`) goes to side + (x * count + j) * 4 as
// 4 bytes, a 3-byte pixel's fourth zero. count is a multiple of 8; rows are
// readable kRowPadding bytes past their end.
void rows_to_side(const uint8_t* const* rows, uint32_t count, size_t pixels, unsigned channels, bool reversed,
                  uint8_t* side);
// Back: pixel x of lines[j] is the first `channels` bytes at side + (x * count + j) * 4.
void side_to_rows(const uint8_t* side, uint32_t count, size_t pixels, unsigned channels, uint8_t* const* lines);
// Pixel x of input row j (`rows` rows, `in_stride` bytes apart) becomes pixel j
// of output row x (`pixels` rows, `out_stride` apart), for pixels of 3 or 4
// bytes; input rows are readable 4 bytes past their end.
void transpose_pixels(const uint8_t* in, size_t in_stride, uint32_t rows, size_t pixels, unsigned channels,
                      uint8_t* out, size_t out_stride);

// Point sampling at floor((o + 0.5) * in / out) on both axes.
Image sample_nearest(const Image& src, uint32_t width, uint32_t height);

}  // namespace quarvel_core::detail
