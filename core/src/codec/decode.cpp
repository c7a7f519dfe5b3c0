// The public decoding entry points: dispatch by format, header-only reads from a
// file (pread, only the bytes needed), orientation and metadata.
#include <unistd.h>

#include <cerrno>

#include "codec/exif.hpp"
#include "codec/formats.hpp"
#include "quarvel/base/os_error.hpp"

namespace quarvel_core {

// pread may return fewer bytes than asked, so this loops, and each retry reads at offset + got. An
// interrupted call is retried. An error, or end of file (k == 0), before n bytes returns false and
// may leave dst partly written.
bool codec::FileReader::read(uint64_t offset, void* dst, size_t n) const {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::pread(fd_, static_cast<uint8_t*>(dst) + got, n - got, off_t(offset + got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += size_t(k);
  }
  return true;
}

// A format value outside the four cases falls through to the failure text.
Result<ImageHeader> codec::header_of(const Reader& r, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return png_header(r);
    case ImageFormat::Jpeg:
      return jpeg_header(r);
    case ImageFormat::WebP:
      return webp_header(r);
    case ImageFormat::Tiff:
      return tiff_header(r);
  }
  return quarvel::fail("Unsupported codec");
}

// Recognises the format from at most the first 32 bytes. It then reads the header through a
// FileReader on the same descriptor, so only the bytes the header reader asks for are read. `file`
// closes the descriptor when this returns, after the reader is done with it.
Result<ImageHeader> read_header(const std::string& path) {
  QV_TRY(file, codec::open_input(path));
  const int fd = file.fd();
  codec::FileReader reader(fd, file.size());
  uint8_t lead[32];
  size_t got = 0;
  while (got < sizeof lead) {
    ssize_t k = ::pread(fd, lead + got, sizeof lead - got, off_t(got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return quarvel::fail(quarvel::last_os_error());
    // A file shorter than 32 bytes stops here and is recognised from what was read; only a read
    // error fails.
    if (k == 0) break;
    got += size_t(k);
  }
  QV_TRY(format, decodable_format(recognise({lead, got}, path)));
  return codec::header_of(reader, format);
}

Result<ImageHeader> read_header_bytes(std::span<const uint8_t> bytes, ImageFormat format) {
  return codec::header_of(codec::SpanReader(bytes), format);
}

Result<Image> decode(std::span<const uint8_t> bytes, ImageFormat format, const DecodeLimits& limits) {
  switch (format) {
    case ImageFormat::Png:
      return codec::png_decode(bytes, limits);
    case ImageFormat::Jpeg:
      return codec::jpeg_decode(bytes, limits);
    case ImageFormat::WebP:
      return codec::webp_decode(bytes, limits);
    case ImageFormat::Tiff:
      return codec::tiff_decode(bytes, limits);
  }
  return quarvel::fail("Unsupported codec");
}

// No path helps recognition here, and the default limits apply.
Result<Image> decode_bytes(std::span<const uint8_t> bytes) {
  QV_TRY(format, decodable_format(recognise(bytes, {})));
  return decode(bytes, format, DecodeLimits::defaults());
}

// Reads the whole file, then recognises the format from its bytes and its path.
Result<Image> decode_file(const std::string& path, const DecodeLimits& limits) {
  QV_TRY(bytes, read_file(path));
  QV_TRY(format, decodable_format(recognise(bytes, path)));
  return decode(bytes, format, limits);
}

Result<SourceMetadata> read_metadata(std::span<const uint8_t> bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return codec::png_metadata(bytes, codec::kAllMetadata);
    case ImageFormat::Jpeg:
      return codec::jpeg_metadata(bytes, codec::kAllMetadata);
    case ImageFormat::WebP:
      return codec::webp_metadata(bytes, codec::kAllMetadata);
    case ImageFormat::Tiff:
      return codec::tiff_metadata(bytes, codec::kAllMetadata);
  }
  return quarvel::fail("Unsupported codec");
}

std::optional<uint8_t> read_orientation(std::span<const uint8_t> bytes, ImageFormat format) {
  if (format == ImageFormat::Tiff) return codec::tiff_orientation(bytes);
  // Only the EXIF kind is extracted. Any format other than PNG, JPEG and TIFF takes the WebP
  // branch.
  Result<SourceMetadata> m = format == ImageFormat::Png    ? codec::png_metadata(bytes, codec::kExif)
                             : format == ImageFormat::Jpeg ? codec::jpeg_metadata(bytes, codec::kExif)
                                                           : codec::webp_metadata(bytes, codec::kExif);
  // A failed metadata read counts as no orientation, the same as a missing EXIF block.
  if (!m || !m->exif) return std::nullopt;
  return codec::exif_orientation(*m->exif);
}

}  // namespace quarvel_core
