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
// that many rows of blocks.
Bytes compress(const Image& img, const LibjpegOptions& o, int restart_rows) {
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

Bytes libjpeg_bytes(const Image& img, const LibjpegOptions& o) { return compress(img, o, 0); }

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

}  // namespace quarvel_test
