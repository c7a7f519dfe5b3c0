#pragma once
// Fixtures for the engine's tests, all made in code: images, encoded files,
// EXIF blocks, container surgery (extra JPEG segments, PNG and WebP chunks),
// header-only files, temporary folders.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvel/core/chain.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/image.hpp"

namespace quarvel_test {

using quarvel_core::Bytes;
using quarvel_core::Image;
using quarvel_core::ImageFormat;
using quarvel_core::PixelLayout;

// A 32-bit integer hash that spreads every input bit over the output: the noise
// of generated images (here and in the benchmarks).
inline uint32_t mix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Photograph-like content: smooth gradients, soft blobs, edges and sensor-like
// noise, deterministic for a seed. Any layout; alpha (when present) varies smoothly.
Image photo(uint32_t width, uint32_t height, PixelLayout layout = PixelLayout::Rgb8, uint32_t seed = 1);
// A smooth ramp over x and y in every channel, any layout.
Image gradient(uint32_t width, uint32_t height, PixelLayout layout = PixelLayout::Rgb8);
// Every pixel distinct and its position recoverable: channel 0 holds x, channel 1
// (or the grey value's high part) y, so a turn or mirror shows. 8-bit layouts.
Image asymmetric(uint32_t width, uint32_t height, PixelLayout layout = PixelLayout::Rgb8);
// A uniform image.
Image solid(uint32_t width, uint32_t height, PixelLayout layout, std::span<const uint8_t> pixel);

// Encodes with the engine's encoder; fails the test on error.
Bytes encode_bytes(const Image& image, ImageFormat format, uint8_t quality = 90,
                   const quarvel_core::CarriedMetadata& metadata = {});
// Decodes with default limits (format from content); fails the test on error.
Image decode_ok(std::span<const uint8_t> bytes);

// An EXIF block (TIFF structure, no "Exif\0\0" prefix) in either byte order, with
// an orientation entry when given, plus Make and an ImageDescription stored
// outside the directory, so a byte-for-byte comparison sees the whole block.
Bytes exif_block(bool big_endian, std::optional<uint16_t> orientation);

// A JPEG with one more segment (marker 0xE0..0xEF etc., payload without length)
// right after SOI.
Bytes jpeg_with_segment(std::span<const uint8_t> jpeg, uint8_t marker, std::span<const uint8_t> payload);
// A JPEG carrying an EXIF block (APP1) with this orientation.
Bytes jpeg_with_orientation(std::span<const uint8_t> jpeg, uint16_t orientation);

// A pipeline fitting into box x box ("contain", no enlarging) with this filter,
// writing JPEG q82: the shape the streamed and scaled decode roads take.
quarvel_core::Pipeline fit(uint32_t box, const char* filter = "lanczos3");
// A zlib stream of these bytes (libdeflate, level 6).
Bytes zlib_of(std::span<const uint8_t> data);
// One PNG chunk with its CRC.
Bytes png_chunk(std::string_view type, std::span<const uint8_t> body);
// A PNG with one more chunk before the first IDAT.
Bytes png_with_chunk(std::span<const uint8_t> png, std::string_view type, std::span<const uint8_t> body);
// A PNG with these whole chunks (each with its CRC) before the first IDAT.
Bytes png_with_chunks(std::span<const uint8_t> png, std::span<const uint8_t> chunks);
// The zlib stream of a PNG's image data (its IDAT chunks joined).
Bytes png_image_data(std::span<const uint8_t> png);
// The PNG with its image data replaced by `zlib`, written in IDAT chunks of at
// most `idat` bytes, every checksum right.
Bytes png_with_image_data(std::span<const uint8_t> png, std::span<const uint8_t> zlib, size_t idat = SIZE_MAX);
// The PNG, damaged in each way a decoder must refuse: a wrong checksum of a
// critical or an ancillary chunk, image data broken in its middle, cut short or
// with a wrong Adler-32, the file cut anywhere after its rows; `error` is the
// decoders' text for it.
struct DamagedPng {
  std::string name;
  Bytes file;
  std::string error;
};
std::vector<DamagedPng> damaged_pngs(std::span<const uint8_t> png);
// A PNG written from raw samples, for the colour types, depths and chunk layouts
// our encoder never makes: rows of packed samples (filter none), a palette and
// transparency as given, Adam7 when interlaced (depths of 8 and 16 only), the
// image data split into IDAT chunks of `idat` bytes, eXIf before or after them.
struct RawPng {
  uint32_t width = 0, height = 0;
  uint8_t color_type = 2, depth = 8;
  Bytes samples;  // height rows of ceil(width * channels * depth / 8) bytes
  Bytes plte, trns, exif;
  bool exif_after_data = false, interlaced = false;
  size_t idat = 8192;
};
Bytes raw_png(const RawPng& png);

// A WebP with chunks added ("ICCP", "EXIF", "XMP ") through libwebpmux.
Bytes webp_with_chunks(std::span<const uint8_t> webp, const std::vector<std::pair<std::string, Bytes>>& chunks);
// An animation of the encoded WebP frames (each frame the whole canvas, 100 ms, no
// blending), assembled with libwebpmux.
Bytes animated_webp(const std::vector<Bytes>& frames);

// The smallest lossless WebP of width x height: black without alpha, every
// prefix code a single symbol, so no pixel costs a bit (28 bytes in all).
Bytes tiny_lossless_webp(uint32_t width, uint32_t height);

// A file with a valid header that claims width x height and holds no pixel data.
Bytes header_only(ImageFormat format, uint32_t width, uint32_t height);

// A JPEG written straight through libjpeg (Rgb8 or L8 pixels) with its standard
// Huffman tables, for files our encoder never makes: progressive, arithmetic
// coded, extra markers after the headers.
struct LibjpegOptions {
  int quality = 88;
  bool progressive = false;
  bool arithmetic = false;
  std::vector<std::pair<int, Bytes>> markers{};
  int restart_rows = 0;  // a restart marker after every that many rows of blocks
};
Bytes libjpeg_bytes(const Image& image, const LibjpegOptions& options = {});
// A tall baseline JPEG made in milliseconds: `band` (one row of blocks high: 16
// rows for colour, 8 for grey) written once with a restart marker after it, its
// scan data repeated `copies` times under a frame header of that height. Empty
// when the band does not fit.
Bytes libjpeg_repeated(const Image& band, uint32_t copies, const LibjpegOptions& options = {});
// A progressive grey JPEG of `scans` scans: the DC scan, then one scan of every
// AC coefficient repeated, each repetition valid and a full pass over the image.
Bytes libjpeg_scans(const Image& grey, uint32_t scans);

// Where the first segment with this marker starts (its 0xFF), or 0.
size_t jpeg_segment_at(std::span<const uint8_t> jpeg, uint8_t marker);
// The JPEG with `count` bytes that are no marker (0x00, 0x01, ...) put before
// the first segment with this marker, as damaged camera files have them.
Bytes jpeg_with_stray_bytes(std::span<const uint8_t> jpeg, uint8_t marker, size_t count);
// Colour JPEGs written by libjpeg (96 x 64; with a restart marker after every
// row of blocks, without, progressive), then damaged in each way after which
// libjpeg decodes an interval or a scan from data it did not read, or out of
// step (stray bytes past the first scan); `error` is libjpeg's first warning
// for it.
struct DamagedJpeg {
  std::string name;
  Bytes file;
  std::string error;
};
std::vector<DamagedJpeg> damaged_jpegs();
// Files with bytes that libjpeg skips and warns of, or scan fields that it
// ignores, and that lose nothing: each decodes as `intact` does.
struct HarmlessJpeg {
  std::string name;
  Bytes file;
  Bytes intact;
};
std::vector<HarmlessJpeg> harmless_jpegs();

Bytes bytes_of(std::string_view text);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes the bytes to a file in the folder and returns its path.
  std::string write(std::string_view name, std::span<const uint8_t> bytes) const;

 private:
  std::string path_;
};
void write_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace quarvel_test
