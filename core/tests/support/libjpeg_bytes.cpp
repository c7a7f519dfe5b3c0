// The libjpeg writer of the fixtures, in a file of its own without the test
// framework, so that benchmarks can link it too.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "fixtures.hpp"

namespace quarvel_test {

Bytes libjpeg_bytes(const Image& img, const LibjpegOptions& o) {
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

}  // namespace quarvel_test
