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

// One output row y of convolve over an 8-bit image whose source rows are held
// elsewhere (a decoder's band), with the same passes in the same order, for a
// shrinking or unchanged height: with yt, rows[k] is source row yt->first[y] + k
// (rows has room for yt->stride pointers); without, rows[0] is source row y,
// readable kRowPadding bytes past its end. tmp holds in_row + kRowPadding bytes.
void convolve_row8(unsigned channels, const uint8_t** rows, size_t in_row, const Taps* xt, const Taps* yt, uint32_t y,
                   uint8_t* tmp, uint8_t* out);

// The same for 16-bit rows, in runf's passes: tmp holds max(in_row, out_row)
// floats, tmp2 out_row (in samples).
void convolve_row16(unsigned channels, const uint16_t** rows, size_t in_row, const Taps* xt, const Taps* yt, uint32_t y,
                    float* tmp, float* tmp2, uint16_t* out);

// Point sampling at floor((o + 0.5) * in / out) on both axes.
Image sample_nearest(const Image& src, uint32_t width, uint32_t height);

}  // namespace quarvel_core::detail
