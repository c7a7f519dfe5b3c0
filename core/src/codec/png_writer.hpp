#pragma once
// The engine's own PNG writer: raw rows in, a complete PNG out.
//
// Two entry points cover the callers:
//   * write_png_image(image, sink, settings, extras): an Image of any 8- or 16-bit
//     layout (L, La, Rgb, Rgba), native-endian samples, written in its own colour
//     type. PngWriteSettings{} is the plain encoder: fast deflate (libdeflate
//     level 1) with adaptive per-row filtering. Put the ICC profile and the EXIF
//     block in PngExtras::icc / ::exif to get iCCP and eXIf chunks.
//   * write_png_raw(header, raw, sink, settings, extras): packed big-endian rows
//     exactly as PNG stores them before filtering (any colour type, any legal bit
//     depth, palette in PngExtras::palette). The lossless optimiser uses this one,
//     or the lower stages (filter_rows, zlib_compress, write_png_stream) to try
//     several filter strategies and compress only the winner strongly.
// All output is non-interlaced. Nothing is written to the sink when an argument
// is refused; the error is the reason as text.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quarvel/core/codec.hpp"

namespace quarvel_core::png {

// An uninitialised byte buffer for large temporaries (filtered rows, deflate
// output, unpacked pixels), stored as rasters are (see Image). Throws
// std::bad_alloc like the standard containers.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(size_t size);
  LargeBuffer(LargeBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    return *this;
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Shortens the visible size; the memory stays.
  void truncate(size_t n) { size_ = n < size_ ? n : size_; }
  std::span<uint8_t> span() { return {data_, size_}; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  operator std::span<const uint8_t>() const { return span(); }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

enum class ColorType : uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

// Samples per pixel of a colour type (palette: one index).
unsigned color_channels(ColorType c);
// Whether the bit depth is legal for the colour type (1/2/4/8/16 grey, 1..8 palette,
// 8/16 otherwise).
bool valid_depth(ColorType c, unsigned bit_depth);

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 8;
  ColorType color = ColorType::Rgba;
  // Adam7 (1) is written into IHDR by write_png_stream only, for a caller that
  // passes an already interlaced stream through; the filtering entry points
  // refuse it.
  uint8_t interlace = 0;
};

// Bytes of one packed row without its filter byte: ceil(width * channels * depth / 8).
size_t packed_row_bytes(uint32_t width, ColorType c, unsigned bit_depth);
// The filters' pixel distance: bytes of one whole pixel, at least 1.
unsigned filter_distance(ColorType c, unsigned bit_depth);

// How each row's filter type is chosen.
enum class FilterStrategy : uint8_t {
  None,
  Sub,
  Up,
  Average,
  Paeth,    // the same filter on every row
  MinSum,   // per row: smallest sum of |filtered byte as signed| (the usual adaptive choice)
  Entropy,  // per row: lowest Shannon entropy of the filtered bytes
  Bigrams,  // per row: fewest distinct pairs of adjacent filtered bytes
};

// An ancillary or other chunk copied through unchanged.
struct RawChunk {
  std::array<char, 4> type{};
  Bytes data;
};

struct PngExtras {
  std::vector<uint8_t> palette;  // PLTE: RGB triples, 1..256 entries (required for Palette)
  std::vector<uint8_t> trns;     // tRNS body as stored, empty for none
  std::optional<Bytes> icc;      // written as an iCCP chunk, deflated
  std::optional<Bytes> exif;     // written as an eXIf chunk
  // Copied through in their positions: after IHDR (before PLTE), after PLTE
  // (before IDAT), after IDAT (before IEND).
  std::vector<RawChunk> before_plte, before_idat, after_idat;
};

struct PngWriteSettings {
  FilterStrategy filter = FilterStrategy::MinSum;
  int level = 1;  // libdeflate compression level, 0..12
};

// Whole images.
Status write_png_image(const Image& image, Sink& sink, const PngWriteSettings& settings = {},
                       const PngExtras& extras = {});
Result<Bytes> png_image_bytes(const Image& image, const PngWriteSettings& settings = {}, const PngExtras& extras = {});
// `raw` holds header.height rows of packed_row_bytes(...) bytes each, back to back.
Status write_png_raw(const PngHeader& header, std::span<const uint8_t> raw, Sink& sink,
                     const PngWriteSettings& settings = {}, const PngExtras& extras = {});
Result<Bytes> png_raw_bytes(const PngHeader& header, std::span<const uint8_t> raw,
                            const PngWriteSettings& settings = {}, const PngExtras& extras = {});

// Stages, for callers that compare strategies before compressing for real.
// Filters `rows` packed rows of `row_bytes` each (stride between rows = row_bytes)
// into rows * (row_bytes + 1) bytes: a filter type byte before every row.
LargeBuffer filter_rows(std::span<const uint8_t> raw, size_t row_bytes, uint32_t rows, unsigned distance,
                        FilterStrategy strategy);
// zlib-wrapped deflate at a libdeflate level (0..12).
Result<LargeBuffer> zlib_compress(std::span<const uint8_t> data, int level);
// Size of the zlib stream without keeping it (for cheap trials).
Result<size_t> zlib_compressed_size(std::span<const uint8_t> data, int level);
// Frees the calling thread's compressor of a strong level (10..12), which
// zlib_compress keeps for the thread's next call at that level.
void release_strong_compressor();
// A complete PNG around an already compressed zlib stream of filtered rows.
Status write_png_stream(const PngHeader& header, std::span<const uint8_t> idat_zlib, Sink& sink,
                        const PngExtras& extras = {});

// One chunk: length, type, body, CRC-32 of type and body.
void write_chunk(Sink& sink, std::array<char, 4> type, std::span<const uint8_t> body);
inline constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace quarvel_core::png
