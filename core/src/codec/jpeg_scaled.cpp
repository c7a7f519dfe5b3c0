// Scaled JPEG decoding through jpeglib's scale_num/scale_denom. jpeglib reports
// errors by longjmp, so the calls sit in one C-style function with no C++
// object alive across setjmp.
#include "codec/jpeg_scaled.hpp"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace quarvel_core::codec {

namespace {

struct ScaledError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void scaled_on_error(j_common_ptr c) {
  auto* e = reinterpret_cast<ScaledError*>(c->err);
  if (c->err->msg_code == JERR_NO_BACKING_STORE) std::snprintf(e->text, sizeof e->text, "%s", kMemoryLimitText);
  else (*c->err->format_message)(c, e->text);
  std::longjmp(e->jump, 1);
}
void scaled_on_message(j_common_ptr, int) {}

constexpr int kMaxScans = 1000;
void scaled_on_progress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) {
    auto* e = reinterpret_cast<ScaledError*>(c->err);
    std::snprintf(e->text, sizeof e->text, "JPEG file has too many scans");
    std::longjmp(e->jump, 1);
  }
}

struct ScaledJob {
  const uint8_t* data;
  size_t size;
  unsigned denominator;
  uint64_t max_memory;
  const DecodeLimits* limits;
  Result<Image>* image;
  char text[JMSG_LENGTH_MAX];
};

void cmyk_row_to_rgb(const uint8_t* src, uint8_t* dst, uint32_t w, bool inverted) {
  for (uint32_t x = 0; x < w; ++x, src += 4, dst += 3) {
    unsigned c = src[0], m = src[1], y = src[2], k = src[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    dst[0] = uint8_t((c * k + 127) / 255);
    dst[1] = uint8_t((m * k + 127) / 255);
    dst[2] = uint8_t((y * k + 127) / 255);
  }
}

// Allocation between header and pixels: limits on the source's own size.
uint8_t* scaled_allocate(ScaledJob* job, uint32_t src_w, uint32_t src_h, uint32_t w, uint32_t h, int channels) {
  PixelLayout layout = channels == 1 ? PixelLayout::L8 : PixelLayout::Rgb8;
  if (auto s = check_limits(src_w, src_h, bytes_per_pixel(layout), *job->limits); !s) {
    *job->image = quarvel::fail(s.error());
    return nullptr;
  }
  *job->image = allocate(w, h, layout);
  return *job->image ? (*job->image)->data() : nullptr;
}

bool run_scaled_decode(ScaledJob* job) {
  jpeg_decompress_struct cinfo;
  ScaledError err;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = scaled_on_error;
  err.pub.emit_message = scaled_on_message;
  err.text[0] = 0;
  if (setjmp(err.jump)) {
    std::memcpy(job->text, err.text, sizeof job->text);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = scaled_on_progress;
  cinfo.progress = &progress;
  cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(job->max_memory, uint64_t(LONG_MAX)));
  jpeg_mem_src(&cinfo, job->data, (unsigned long)job->size);
  jpeg_read_header(&cinfo, TRUE);
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE) cinfo.out_color_space = JCS_GRAYSCALE;
  else if (cmyk) cinfo.out_color_space = JCS_CMYK;
  else cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = job->denominator;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&cinfo);
  int channels = cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  uint8_t* out = scaled_allocate(job, cinfo.image_width, cinfo.image_height, cinfo.output_width,
                                 cinfo.output_height, channels);
  if (!out) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  const size_t row_bytes = size_t(cinfo.output_width) * channels;
  if (cmyk) {
    JSAMPARRAY tmp = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * 4, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
      uint8_t* dst = out + size_t(cinfo.output_scanline) * row_bytes;
      if (jpeg_read_scanlines(&cinfo, tmp, 1) != 1) break;
      cmyk_row_to_rgb(tmp[0], dst, cinfo.output_width, cinfo.saw_Adobe_marker);
    }
  } else {
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height) {
      JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = out + size_t(cinfo.output_scanline + i) * row_bytes;
      if (jpeg_read_scanlines(&cinfo, rows, n) == 0) break;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

unsigned jpeg_scale_for(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height) {
  if (target_width == 0 || target_height == 0) return 1;
  double factor = std::min(double(width) / target_width, double(height) / target_height);
  for (unsigned d : {8u, 4u, 2u})
    if (factor >= 2.0 * d) return d;
  return 1;
}

Result<Image> jpeg_decode_scaled(Span bytes, const DecodeLimits& limits, unsigned denominator) {
  if (denominator != 2 && denominator != 4 && denominator != 8) return jpeg_decode(bytes, limits);
  Result<Image> image = quarvel::fail(std::string());
  ScaledJob job{};
  job.data = bytes.data();
  job.size = bytes.size();
  job.denominator = denominator;
  // The same room for a progressive file's coefficients as the full decode.
  job.max_memory = limits.max_alloc ? *limits.max_alloc * 3 + (16u << 20) : 0;
  job.limits = &limits;
  job.image = &image;
  if (!run_scaled_decode(&job)) {
    if (!image && !image.error().empty()) return quarvel::fail(image.error());
    return quarvel::fail(std::string(job.text[0] ? job.text : "JPEG: decoding failed"));
  }
  return image;
}

}  // namespace quarvel_core::codec
