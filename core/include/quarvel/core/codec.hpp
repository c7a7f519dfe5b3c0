#pragma once
// The codec layer: format recognition, header reading, decoding under limits,
// source metadata, and the four encoders over a seekable sink.
//
// The signatures below are used across the engine; a module may add functions
// but should not change these.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/base/result.hpp"
#include "quarvel/core/image.hpp"

namespace quarvel_core {

using quarvel::Result;
using quarvel::Status;
using Bytes = std::vector<uint8_t>;

// The four formats the engine decodes and encodes.
enum class ImageFormat : uint8_t { Png, Jpeg, WebP, Tiff };
// "Png", "Jpeg", "WebP", "Tiff" (records) and "png", "jpeg", "webp", "tiff" (pipelines).
std::string_view format_record_name(ImageFormat f);
std::string_view format_pipeline_name(ImageFormat f);
// Exact pipeline names "png", "jpeg", "webp", "tiff".
std::optional<ImageFormat> format_from_pipeline_name(std::string_view name);
// By extension, ASCII case-insensitive: png/apng, jpg/jpeg/jfif, webp, tif/tiff.
std::optional<ImageFormat> format_from_extension(std::string_view path);

// What recognition found: one of the four, or a known format the engine cannot
// decode (GIF, BMP, ...), or nothing.
struct Recognised {
  std::optional<ImageFormat> format;  // set when decodable
  std::string other;                  // e.g. "Gif" when known but not decodable
  bool known() const { return format.has_value() || !other.empty(); }
};
// From the leading bytes, else from the path's extension.
Recognised recognise(std::span<const uint8_t> leading, std::string_view path);
// Opens the file, reads its leading bytes and recognises it; errors are OS texts.
Result<Recognised> recognise_file(const std::string& path);
// The decodable format of a recognition, or the library's refusal:
// "The image format Gif is not supported" / "The image format could not be determined".
Result<ImageFormat> decodable_format(const Recognised& r);

// The longest side of a source image wherever the engine decodes one; the front
// end bounds its resize box by the same figure.
inline constexpr uint32_t kMaxSourceSide = 30000;

struct DecodeLimits {
  std::optional<uint32_t> max_width;
  std::optional<uint32_t> max_height;
  std::optional<uint64_t> max_alloc;
  // The library's defaults: no width or height limit, 512 MiB of allocation.
  static DecodeLimits defaults() { return {std::nullopt, std::nullopt, 536870912ull}; }
};

struct ImageHeader {
  ImageFormat format;
  uint32_t width = 0;
  uint32_t height = 0;
};
// Dimensions without decoding the pixels.
Result<ImageHeader> read_header(const std::string& path);
Result<ImageHeader> read_header_bytes(std::span<const uint8_t> bytes, ImageFormat format);

// EXIF orientation 1..8 of an encoded image, if it carries one.
std::optional<uint8_t> read_orientation(std::span<const uint8_t> bytes, ImageFormat format);

// Decodes one image (the first frame) into its natural layout. Limit failures
// read "Image size exceeds limit" and "Memory limit exceeded".
Result<Image> decode(std::span<const uint8_t> bytes, ImageFormat format, const DecodeLimits& limits);
// Format from the content, under the default limits.
Result<Image> decode_bytes(std::span<const uint8_t> bytes);
// Reads the whole file, recognises it (content, then extension) and decodes it.
Result<Image> decode_file(const std::string& path, const DecodeLimits& limits);

// The source's metadata as its decoder hands it over (each may be absent). The
// EXIF block is the TIFF-structured data without the container's wrapper.
struct SourceMetadata {
  std::optional<Bytes> icc;
  std::optional<Bytes> exif;
  std::optional<Bytes> xmp;
  std::optional<Bytes> iptc;
};
Result<SourceMetadata> read_metadata(std::span<const uint8_t> bytes, ImageFormat format);

// Sets the orientation value inside an EXIF block to 1 (upright), in place.
// Returns false when the block has no orientation tag.
bool reset_exif_orientation(Bytes& exif);

// Whole-file read with the OS error text on failure.
Result<Bytes> read_file(const std::string& path);

// Output sinks: a growable buffer with a write position, or a counter that keeps
// nothing. Both can be sought to an absolute position (the TIFF writer does).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::span<const uint8_t> bytes) = 0;
  virtual void seek(uint64_t position) = 0;
  virtual uint64_t position() const = 0;
  // A hint of the total length about to be written; sinks may ignore it.
  virtual void reserve(uint64_t) {}
};
class MemorySink final : public Sink {
 public:
  void write(std::span<const uint8_t> bytes) override;
  void reserve(uint64_t total) override {
    if (total <= SIZE_MAX / 2) buf_.reserve(size_t(total));
  }
  void seek(uint64_t position) override { pos_ = position; }
  uint64_t position() const override { return pos_; }
  Bytes& bytes() { return buf_; }
  Bytes take() { return std::move(buf_); }

 private:
  Bytes buf_;
  uint64_t pos_ = 0;
};
class SizeCounter final : public Sink {
 public:
  void write(std::span<const uint8_t> bytes) override {
    pos_ += bytes.size();
    if (pos_ > size_) size_ = pos_;
  }
  void seek(uint64_t position) override { pos_ = position; }
  uint64_t position() const override { return pos_; }
  uint64_t size() const { return size_; }

 private:
  uint64_t pos_ = 0;
  uint64_t size_ = 0;
};

// Metadata carried into an output (ICC and EXIF only).
struct CarriedMetadata {
  std::optional<Bytes> icc;
  std::optional<Bytes> exif;
  bool any() const { return icc.has_value() || exif.has_value(); }
};

// One image, one format, one quality, into a sink, optionally with metadata.
Status encode(const Image& image, Sink& sink, ImageFormat format, uint8_t quality,
              const CarriedMetadata& metadata = {});

}  // namespace quarvel_core
