#include "lossless/jpeg_transform.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "codec/exif.hpp"
#include "codec/formats.hpp"
#include "codec/jpeg_errors.hpp"

namespace quarvel_core::lossless_jpeg {

namespace {

// libjpeg reports errors by longjmp: everything between setjmp and the jump is
// plain C data, and C++ objects are built only after run_transform returns.
// The codec's error manager comes first, so that its handlers (the scan limit)
// work on this one too.
struct ErrorManager {
  codec::JpegErrors e;
};

void on_error(j_common_ptr cinfo) { codec::jpeg_fail_with_message(cinfo); }

// The decoders' verdict on a warning (codec::jpeg_warning_is_damage), so that
// every road reads the same files: damage fails the transform at once with
// its text, a warning that loses nothing is passed over, and trace messages
// are ignored.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  cinfo->err->num_warnings++;
  if (codec::jpeg_warning_is_damage(e->e)) codec::jpeg_fail_with_message(cinfo);
}

void silent(j_common_ptr) {}

constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

bool is_regenerated_header(const jpeg_saved_marker_ptr m, const jpeg_compress_struct& dst) {
  const JOCTET* d = m->data;
  if (dst.write_JFIF_header && m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(d, "JFIF\0", 5) == 0)
    return true;
  if (dst.write_Adobe_marker && m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(d, "Adobe", 5) == 0)
    return true;
  return false;
}

// A destination that always knows its buffer, so that the caller can free it
// whatever point an error jumped from.
struct Output {
  jpeg_destination_mgr pub;
  unsigned char* data;
  size_t capacity;
  size_t size;
};

void dest_init(j_compress_ptr cinfo) {
  auto* o = reinterpret_cast<Output*>(cinfo->dest);
  o->pub.next_output_byte = o->data;
  o->pub.free_in_buffer = o->capacity;
}

boolean dest_grow(j_compress_ptr cinfo) {
  auto* o = reinterpret_cast<Output*>(cinfo->dest);
  size_t grown = o->capacity * 2;
  auto* p = static_cast<unsigned char*>(std::realloc(o->data, grown));
  if (!p) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
  o->data = p;
  o->pub.next_output_byte = p + o->capacity;
  o->pub.free_in_buffer = grown - o->capacity;
  o->capacity = grown;
  return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
  auto* o = reinterpret_cast<Output*>(cinfo->dest);
  o->size = o->capacity - o->pub.free_in_buffer;
}

bool open_output(Output* o, size_t expected) {
  o->capacity = expected + 65536;
  o->data = static_cast<unsigned char*>(std::malloc(o->capacity));
  o->size = 0;
  o->pub.init_destination = dest_init;
  o->pub.empty_output_buffer = dest_grow;
  o->pub.term_destination = dest_term;
  return o->data != nullptr;
}

// What stripping keeps: an APP1 "Exif\0\0" block of the orientation alone, or
// nothing (empty).
struct KeptExif {
  const uint8_t* data;
  size_t size;
};

bool is_kept_exif(const jpeg_saved_marker_ptr m, KeptExif kept) {
  return kept.size && m->marker == JPEG_APP0 + 1 && m->data_length == kept.size &&
         std::memcmp(m->data, kept.data, kept.size) == 0;
}

// One compress object writing the coefficients read into `src`.
bool write_pass(jpeg_decompress_struct* src, jvirt_barray_ptr* coefs, bool progressive, bool copy_markers,
                KeptExif kept, ErrorManager* err, Output* out) {
  jpeg_compress_struct dst;
  std::memset(&dst, 0, sizeof dst);
  dst.err = &err->e.pub;
  if (setjmp(err->e.jump)) {
    jpeg_destroy_compress(&dst);
    return false;
  }
  jpeg_create_compress(&dst);
  dst.dest = &out->pub;
  jpeg_copy_critical_parameters(src, &dst);
  dst.optimize_coding = TRUE;
  dst.restart_interval = 0;
  if (progressive) jpeg_simple_progression(&dst);
  jpeg_write_coefficients(&dst, coefs);
  if (copy_markers)
    for (jpeg_saved_marker_ptr m = src->marker_list; m; m = m->next)
      if (!is_regenerated_header(m, dst)) jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
  if (!copy_markers && kept.size) jpeg_write_marker(&dst, JPEG_APP0 + 1, kept.data, unsigned(kept.size));
  jpeg_finish_compress(&dst);
  jpeg_destroy_compress(&dst);
  return true;
}

// Returns false with the error's text in err->e.text. Both outputs are malloc'd by libjpeg and
// belong to the caller, also on failure.
bool run_transform(const uint8_t* data, size_t size, bool strip, KeptExif kept, ErrorManager* err, Output* prog,
                   Output* base, bool* stripped) {
  jpeg_decompress_struct src;
  std::memset(&src, 0, sizeof src);
  jpeg_progress_mgr progress;
  src.err = codec::jpeg_errors_with(err->e, on_error, on_message);
  err->e.pub.output_message = silent;
  if (setjmp(err->e.jump)) {
    jpeg_destroy_decompress(&src);
    return false;
  }
  jpeg_create_decompress(&src);
  // The same bound on scans as decoding, met while the coefficients are read.
  progress.progress_monitor = codec::jpeg_limit_scans;
  src.progress = &progress;
  jpeg_mem_src(&src, data, static_cast<unsigned long>(size));
  // Markers are kept even when stripping, to tell whether anything was dropped.
  jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
  for (int i = 0; i < 16; ++i) jpeg_save_markers(&src, JPEG_APP0 + i, 0xFFFF);
  jpeg_read_header(&src, TRUE);
  err->e.scanning = true;
  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&src);
  bool ok = write_pass(&src, coefs, true, !strip, kept, err, prog) &&
            write_pass(&src, coefs, false, !strip, kept, err, base);
  if (!ok) {
    jpeg_destroy_decompress(&src);
    return false;
  }
  // write_pass set its own jump target; errors from here on land here again.
  if (setjmp(err->e.jump)) {
    jpeg_destroy_decompress(&src);
    return false;
  }
  for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
    bool plain_jfif = m->marker == JPEG_APP0 && m->data_length == 14 && std::memcmp(m->data, "JFIF\0", 5) == 0;
    bool adobe = m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0;
    if (!plain_jfif && !adobe && !is_kept_exif(m, kept)) *stripped = true;
  }
  jpeg_finish_decompress(&src);
  jpeg_destroy_decompress(&src);
  return true;
}

}  // namespace

Result<Transformed> transform(std::span<const uint8_t> jpeg, bool strip) {
  ErrorManager err;
  Output prog{}, base{};
  bool stripped = false;
  // Stripping keeps the orientation, read as decoding reads it (the first EXIF
  // block), so that a photograph stored sideways still shows upright.
  Bytes kept_exif;
  if (strip)
    if (auto m = codec::jpeg_metadata(jpeg, codec::kExif); m && m->exif)
      if (auto block = codec::orientation_only_exif(*m->exif)) {
        kept_exif.assign(kExifPrefix, kExifPrefix + 6);
        kept_exif.insert(kept_exif.end(), block->begin(), block->end());
      }
  if (!open_output(&prog, jpeg.size()) || !open_output(&base, jpeg.size())) {
    std::free(prog.data);
    std::free(base.data);
    return quarvel::fail("TurboJPEG error: Insufficient memory");
  }
  bool ok = run_transform(jpeg.data(), jpeg.size(), strip, KeptExif{kept_exif.data(), kept_exif.size()}, &err, &prog,
                          &base, &stripped);
  Transformed t;
  if (ok) {
    t.progressive.assign(prog.data, prog.data + prog.size);
    t.baseline.assign(base.data, base.data + base.size);
    t.stripped_markers = strip && stripped;
  }
  std::free(prog.data);
  std::free(base.data);
  if (!ok) return quarvel::fail(std::string("TurboJPEG error: ") + err.e.text);
  return t;
}

}  // namespace quarvel_core::lossless_jpeg
