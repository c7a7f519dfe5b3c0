#pragma once
// Lossless JPEG recompression on the coefficient level: the DCT coefficients are
// read once and written twice with optimised Huffman tables, once progressive and
// once baseline. No pixel is decoded, so nothing changes but the entropy coding.
#include <span>

#include "quarvel/core/codec.hpp"

namespace quarvel_core::lossless_jpeg {

struct Transformed {
  Bytes progressive;
  Bytes baseline;
  // The source had markers that `strip` dropped (anything beyond a plain JFIF
  // or Adobe header, which the writer regenerates).
  bool stripped_markers = false;
};

// Any libjpeg error or warning fails with "TurboJPEG error: " and the library's
// first message. Without `strip` every APPn and COM marker of the source is copied.
Result<Transformed> transform(std::span<const uint8_t> jpeg, bool strip);

}  // namespace quarvel_core::lossless_jpeg
