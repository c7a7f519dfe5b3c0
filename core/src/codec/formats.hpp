#pragma once
// Per-format entry points behind the public codec API, and the helpers they share.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quarvel/base/bytes.hpp"
#include "quarvel/core/codec.hpp"

namespace quarvel_core::codec {

using Span = std::span<const uint8_t>;

// Fixed texts of the decoders' limits.
inline constexpr const char* kSizeLimitText = "Image size exceeds limit";
inline constexpr const char* kMemoryLimitText = "Memory limit exceeded";

// Texts of an input that is not the plain file the scan found.
inline constexpr const char* kInputLinkText = "Input is a symbolic link";
inline constexpr const char* kNotRegularText = "Input is not a regular file";
inline constexpr const char* kInexactNameText = "File name is not valid UTF-8";
// U+FFFD in UTF-8: what the scan puts in place of bytes that are not valid UTF-8.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// An open file and its length when it was opened; closes itself.
class OpenFile {
 public:
  OpenFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  int fd_;
  uint64_t size_;
};
// Opens an input as the scan found it: a regular file, never through a link in
// its last component, never waiting on a FIFO or a device; a name that only
// stands in for one that is not valid UTF-8 is refused (a name that is also a
// file's own opens that file). Other errors are OS texts.
Result<OpenFile> open_input(const std::string& path);
// Whether `path` names its file exactly while some component of it is also the
// text a neighbour's name that is not valid UTF-8 reads as: the scan then lists
// both files under this one text.
bool name_shared_with_stand_in(const std::string& path);

// Random access to encoded bytes: a buffer in memory or an open file read with
// pread, so that header readers touch only the bytes they need.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly n bytes at offset; false when they are not all there.
  virtual bool read(uint64_t offset, void* dst, size_t n) const = 0;
};
// An open file, read with pread; the descriptor stays the caller's.
class FileReader final : public Reader {
 public:
  FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* dst, size_t n) const override;

 private:
  int fd_;
  uint64_t size_;
};
class SpanReader final : public Reader {
 public:
  explicit SpanReader(Span bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read(uint64_t offset, void* dst, size_t n) const override;

 private:
  Span bytes_;
};

// The judgement of one decode road, before any library allocates: the source's
// width and height first, then the bytes the road will hold (a whole raster, or
// the rows a consumer keeps and what it makes of them).
Status check_road(uint32_t width, uint32_t height, unsigned __int128 need, const DecodeLimits& limits);
// A whole decode's: the size of the decoded raster.
Status check_limits(uint32_t width, uint32_t height, uint64_t bytes_per_pixel, const DecodeLimits& limits);
// Any other buffer a decoder sizes from the file's numbers (a tile, a strip), by
// the same allocation limit; sizes no process could allocate always fail.
Status check_buffer(unsigned __int128 bytes, const DecodeLimits& limits);
// Allocates the raster, turning an allocation failure into the memory text.
Result<Image> allocate(uint32_t width, uint32_t height, PixelLayout layout);

// Takes a decode's rows as they come instead of a whole raster. None of its
// calls may throw: they run between the decoding libraries' calls.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The bytes the sink will hold for rows of this size and layout, by which the
  // decoder judges its limits before it starts; by default the whole raster.
  virtual uint64_t holds(uint32_t width, uint32_t height, PixelLayout layout) const noexcept {
    return uint64_t(width) * height * bytes_per_pixel(layout);
  }
  // The decoded size and layout (an 8- or 16-bit one); false refuses the image.
  virtual bool begin(uint32_t width, uint32_t height, PixelLayout layout) noexcept = 0;
  // Where row y goes; rows are asked for in order, at most 16 past the last `ready`.
  virtual uint8_t* row(uint32_t y) noexcept = 0;
  // Rows [0, rows) hold their pixels.
  virtual void ready(uint32_t rows) noexcept = 0;
};

// Header readers (dimensions only), one per format and by format.
Result<ImageHeader> png_header(const Reader& r);
Result<ImageHeader> jpeg_header(const Reader& r);
// Whether jpeglib, reading a JPEG stream's header segments (up to its first
// scan's header), skips `count` bytes that are no marker right before marker
// 0xFF `marker`: a warning of stray bytes that stand between header segments.
bool jpeg_header_skips(const Reader& r, uint8_t marker, uint64_t count);
Result<ImageHeader> webp_header(const Reader& r);
Result<ImageHeader> tiff_header(const Reader& r);
Result<ImageHeader> header_of(const Reader& r, ImageFormat format);

// Decoders of the first image into its natural layout.
Result<Image> png_decode(Span bytes, const DecodeLimits& limits);
// png_decode's rows into a sink, the file read in pieces and never held whole: the
// same pixels and errors, the memory limit judged by what the sink holds and the
// decoder's rows. Interlaced files are refused (they decode whole).
Status png_decode_rows(const Reader& reader, const DecodeLimits& limits, RowSink& sink);
// The chunks before the image data read as both decoders read them (by libspng,
// any text it is not shown checked as it would check it), without the limits:
// the failure a decode meets there, or success. The lossless road refuses what
// the decoding road refuses so.
Status png_check_chunks(Span bytes);
Result<Image> jpeg_decode(Span bytes, const DecodeLimits& limits);
// The same at 1/scale_denom (1, 2, 4 or 8) of the size, the limits on the source's size.
Result<Image> jpeg_decode_at(Span bytes, const DecodeLimits& limits, unsigned scale_denom);
Result<Image> webp_decode(Span bytes, const DecodeLimits& limits);
// A still WebP decoded straight to width x height (no larger than the source) by
// libwebp's own scaling, an area average; the sides judged on the source, the
// memory on the smaller raster and libwebp's whole-image buffers. Animations
// and lossless images with alpha fail (they decode whole).
Result<Image> webp_decode_scaled(Span bytes, const DecodeLimits& limits, uint32_t width, uint32_t height);
Result<Image> tiff_decode(Span bytes, const DecodeLimits& limits);

// Metadata as each container stores it; `want` selects the kinds to extract.
enum MetadataKind : unsigned { kIcc = 1, kExif = 2, kXmp = 4, kIptc = 8, kAllMetadata = 15 };
Result<SourceMetadata> png_metadata(Span bytes, unsigned want);
Result<SourceMetadata> jpeg_metadata(Span bytes, unsigned want);
Result<SourceMetadata> webp_metadata(Span bytes, unsigned want);
Result<SourceMetadata> tiff_metadata(Span bytes, unsigned want);
// The orientation read_orientation finds in a PNG (its first eXIf chunk), reading
// only the chunks' headers and that chunk.
std::optional<uint8_t> png_orientation(const Reader& reader);
// Inflates a zlib stream, refusing output beyond `cap` bytes (metadata bombs).
Result<Bytes> inflate_capped(Span zlib, size_t cap);
inline constexpr size_t kMetadataInflateCap = 32u << 20;
// TIFF keeps its orientation as a tag of the image directory, not in an EXIF block.
std::optional<uint8_t> tiff_orientation(Span bytes);

// Encoders at fixed settings; the callers choose the layout.
Status jpeg_encode(const Image& image, Sink& sink, uint8_t quality, const CarriedMetadata& metadata);
Status webp_encode(const Image& image, Sink& sink, const CarriedMetadata& metadata);
Status tiff_encode(const Image& image, Sink& sink, const std::optional<Bytes>& icc);
Status png_encode(const Image& image, Sink& sink, const CarriedMetadata& metadata);

using quarvel::bytes::be16;
using quarvel::bytes::be32;
using quarvel::bytes::le16;
using quarvel::bytes::le32;

}  // namespace quarvel_core::codec
