// The libjpeg writer of the fixtures, in a file of its own without the test
// framework, so that benchmarks can link it too.
#include <cstdio>
#include <cstdlib>
#include <span>

#include <jpeglib.h>

#include "fixtures.hpp"

namespace quarvel_test {

namespace {

// libjpeg over the image's rows; with restart_rows a restart marker after every
// that many rows of blocks; with a scan script a progressive file of those scans.
Bytes compress(const Image& img, const LibjpegOptions& o, int restart_rows,
               std::span<const jpeg_scan_info> script = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = img.width();
  c.image_height = img.height();
  c.input_components = int(img.channels());
  c.in_color_space = img.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, o.quality, TRUE);
  c.arith_code = o.arithmetic;
  c.restart_in_rows = restart_rows;
  if (o.progressive) jpeg_simple_progression(&c);
  if (!script.empty()) {
    c.scan_info = script.data();
    c.num_scans = int(script.size());
  }
  jpeg_start_compress(&c, TRUE);
  for (auto& [m, body] : o.markers) jpeg_write_marker(&c, m, body.data(), unsigned(body.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.row(c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

}  // namespace

Bytes libjpeg_bytes(const Image& img, const LibjpegOptions& o) { return compress(img, o, o.restart_rows); }

Bytes libjpeg_repeated(const Image& band, uint32_t copies, const LibjpegOptions& o) {
  const Bytes one = compress(band, o, 1);
  // The frame header's height, and where the scan's data starts and ends.
  size_t sof = 0, data = 0;
  for (size_t i = 2; i + 4 < one.size() && !data; i += 2 + (size_t(one[i + 2]) << 8 | one[i + 3])) {
    if (one[i] != 0xFF) return {};
    if (one[i + 1] == 0xC0 || one[i + 1] == 0xC1) sof = i;
    if (one[i + 1] == 0xDA) data = i + 2 + (size_t(one[i + 2]) << 8 | one[i + 3]);
  }
  const uint64_t height = uint64_t(band.height()) * copies;
  if (!sof || !data || height > 65535 || one.size() < data + 2) return {};
  Bytes out(one.begin(), one.begin() + ptrdiff_t(data));
  out[sof + 5] = uint8_t(height >> 8);
  out[sof + 6] = uint8_t(height);
  const auto body = std::span(one).subspan(data, one.size() - 2 - data);  // up to the end marker
  out.reserve(out.size() + (body.size() + 2) * copies + 2);
  for (uint32_t k = 0; k < copies; ++k) {
    if (k) out.insert(out.end(), {0xFF, uint8_t(0xD0 + (k - 1) % 8)});
    out.insert(out.end(), body.begin(), body.end());
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Bytes libjpeg_scans(const Image& grey, uint32_t scans) {
  static const jpeg_scan_info kScript[2] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
  const Bytes two = compress(grey, {}, 0, kScript);
  // Where the first scan's entropy data ends: the next marker that is neither a
  // stuffed byte nor a restart marker. From there to the end marker lies the
  // AC scan with its tables.
  size_t i = 2, ac = 0;
  while (i + 4 <= two.size() && !ac) {
    const uint8_t m = two[i + 1];
    i += 2 + (size_t(two[i + 2]) << 8 | two[i + 3]);
    if (m != 0xDA) continue;
    while (i + 1 < two.size() && !(two[i] == 0xFF && two[i + 1] != 0 && (two[i + 1] & 0xF8) != 0xD0)) ++i;
    ac = i;
  }
  if (!ac || scans < 1 || two.size() < ac + 2) return {};
  const auto group = std::span(two).subspan(ac, two.size() - 2 - ac);
  Bytes out(two.begin(), two.begin() + ptrdiff_t(ac));
  out.reserve(out.size() + group.size() * (scans - 1) + 2);
  for (uint32_t k = 1; k < scans; ++k) out.insert(out.end(), group.begin(), group.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

size_t jpeg_segment_at(std::span<const uint8_t> jpeg, uint8_t marker) {
  for (size_t i = 2; i + 4 <= jpeg.size(); i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3])) {
    if (jpeg[i] != 0xFF) return 0;
    if (jpeg[i + 1] == marker) return i;
    if (jpeg[i + 1] == 0xDA) return 0;
  }
  return 0;
}

Bytes jpeg_with_stray_bytes(std::span<const uint8_t> jpeg, uint8_t marker, size_t count) {
  const size_t at = jpeg_segment_at(jpeg, marker);
  if (!at) return {};
  Bytes out(jpeg.begin(), jpeg.end());
  Bytes stray(count);
  for (size_t i = 0; i < count; ++i) stray[i] = uint8_t(i % 0x7F);
  out.insert(out.begin() + ptrdiff_t(at), stray.begin(), stray.end());
  return out;
}

}  // namespace quarvel_test
