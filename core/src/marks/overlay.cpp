// Reading a marker file and drawing a mark over an image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quarvel/base/os_error.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/marks.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core {

Result<Bytes> read_mark_file(const std::string& path) {
  // Non-blocking, so that a FIFO is refused by its type instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return quarvel::fail(quarvel::last_os_error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return quarvel::fail(quarvel::last_os_error());
  // A directory gets the EISDIR text and every other non-regular file (FIFO, device, socket) gets
  // the mark-specific text.
  if (S_ISDIR(st.st_mode)) return quarvel::fail(quarvel::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return quarvel::fail(kMarkNotRegularText);
  if (uint64_t(st.st_size) > kMarkMaxFileBytes) return quarvel::fail(kMarkTooLargeText);
  // Never more than one byte past the limit, however far the file grows
  // while it is read.
  Bytes out(size_t(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > kMarkMaxFileBytes) return quarvel::fail(kMarkTooLargeText);
      out.resize(std::min<size_t>(got * 2, kMarkMaxFileBytes + 1));
    }
    ssize_t k = ::read(fd, out.data() + got, out.size() - got);
    // An interrupted read is retried rather than reported as an error.
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return quarvel::fail(quarvel::last_os_error());
    if (k == 0) break;
    got += size_t(k);
  }
  // Trims the spare byte, or the unused part of a grown buffer.
  out.resize(got);
  return out;
}

Result<Image> decode_mark_file(const std::string& path, const DecodeLimits& limits) {
  QV_TRY(bytes, read_mark_file(path));
  QV_TRY(format, decodable_format(recognise(bytes, path)));
  return decode(bytes, format, limits);
}

Result<Image> read_mark(const std::string& path) {
  return decode_mark_file(path, DecodeLimits{kMarkMaxSide, kMarkMaxSide, kMarkMaxAlloc});
}

MarkPlacement place_mark(uint32_t width, uint32_t height, uint32_t mark_width, uint32_t mark_height, float x, float y,
                         float scale) {
  // The mark's target width is the image width times scale, rounded and at least 1; the image
  // height is the second bound given to fit_size.
  uint32_t target = round_u32(float(width) * scale);
  if (target == 0) target = 1;
  const Size s = fit_size(mark_width, mark_height, target, height);
  MarkPlacement p;
  p.width = s.width;
  p.height = s.height;
  // x and y are fractions of the free space: 0 puts the mark at the left or top edge and 1 at the
  // right or bottom. Example: width 1000, mark 200, x 0.5 gives 400. A mark larger than the image
  // gives a negative offset.
  p.x = round_i64(x * float(int64_t(width) - int64_t(s.width)));
  p.y = round_i64(y * float(int64_t(height) - int64_t(s.height)));
  return p;
}

uint8_t mark_alpha(uint8_t alpha, float opacity) { return sat_u8(std::roundf(float(alpha) * opacity)); }

Image overlay_mark(Image image, Image mark, float x, float y, float scale, float opacity) {
  // Converted before the empty check, so even an empty mark returns RGBA8.
  if (image.layout() != PixelLayout::Rgba8) image = to_rgba8(image);
  if (mark.empty() || image.empty()) return image;
  const MarkPlacement p = place_mark(image.width(), image.height(), mark.width(), mark.height(), x, y, scale);
  if (p.width != mark.width() || p.height != mark.height())
    mark = resize_exact(mark, p.width, p.height, Filter::Lanczos3);
  if (mark.layout() != PixelLayout::Rgba8) mark = to_rgba8(mark);
  uint8_t lut[256];
  // Opacity is applied through a 256-entry table so each pixel costs one lookup; only the alpha
  // byte changes, never the colour.
  for (int a = 0; a < 256; ++a) lut[a] = mark_alpha(uint8_t(a), opacity);
  uint8_t* px = mark.data();
  for (size_t i = 0, n = size_t(mark.width()) * mark.height(); i < n; ++i) px[4 * i + 3] = lut[px[4 * i + 3]];
  overlay(image, mark, p.x, p.y);
  return image;
}

}  // namespace quarvel_core
