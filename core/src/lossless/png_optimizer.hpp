#pragma once
// The engine's lossless PNG optimiser: it decodes the image data, applies the
// reductions that keep every decoded pixel (16 -> 8 bits, opaque alpha dropped,
// colour -> grey, a palette for at most 256 colours, fewer bits per sample),
// tries several row-filter strategies cheaply, compresses the winner strongly
// and rewrites the chunks around it.
//
// Effort depends on the image's size only, never on the machine's speed; the
// time limit is a guard that ends the search with the best result so far.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "quarvel/core/codec.hpp"

namespace quarvel_core::lossless_png {

struct Options {
  // Drop every ancillary chunk that does not affect how the image is shown
  // (text, time, EXIF, background, histograms, private chunks...). Colour
  // chunks (gAMA, cHRM, sRGB, iCCP, cICP, mDCv, cLLi), sBIT and pHYs stay.
  bool strip = false;
  std::chrono::milliseconds time_limit{15000};
  // Images with more pixels are refused before their data is inflated.
  uint64_t max_pixels = 16'000'000;
  // The clock the guard reads; the steady clock when empty (tests inject one).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

struct Optimized {
  Bytes png;
  bool stripped = false;   // a chunk was dropped by `strip`
  bool repaired = false;   // a known chunk that breaks the format's rules was left out
  bool timed_out = false;  // the guard ended the search early
};

// Errors are the optimiser's texts, e.g. "Invalid header detected; Not a PNG file",
// or the decoder's for chunks before the image data that it refuses.
Result<Optimized> optimize(std::span<const uint8_t> png, const Options& options = {});

}  // namespace quarvel_core::lossless_png
