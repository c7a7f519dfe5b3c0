#pragma once
// jpeglib's error manager for the codec's C-style wrappers: an error jumps back to
// the wrapper's setjmp with its text kept, so no C++ object may be alive across it.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace quarvel_core::codec {

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  // Set once jpeg_read_header has returned: the first scan's header is read.
  bool scanning;
};

// Keeps `text` as the error and jumps back.
[[noreturn]] inline void jpeg_fail_with(j_common_ptr c, const char* text) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  std::snprintf(e->text, sizeof e->text, "%s", text);
  std::longjmp(e->jump, 1);
}

// Keeps the library's text of its current message as the error and jumps back.
[[noreturn]] inline void jpeg_fail_with_message(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  (*c->err->format_message)(c, e->text);
  std::longjmp(e->jump, 1);
}

// The standard manager with these handlers and no error yet; the result goes into
// the struct's `err`.
inline jpeg_error_mgr* jpeg_errors_with(JpegErrors& e, void (*error_exit)(j_common_ptr),
                                        void (*emit_message)(j_common_ptr, int)) {
  jpeg_error_mgr* m = jpeg_std_error(&e.pub);
  e.pub.error_exit = error_exit;
  e.pub.emit_message = emit_message;
  e.text[0] = 0;
  e.scanning = false;
  return m;
}

// Hostile progressive files can hold thousands of scans, each a full pass over
// the coefficients: every road that reads a JPEG refuses more than this many.
inline constexpr int kMaxScans = 1000;
inline constexpr char kTooManyScansText[] = "JPEG file has too many scans";

// A progress monitor (jpeg_progress_mgr::progress_monitor) that enforces kMaxScans;
// jpeglib calls it before each piece of input it consumes, so a refusal comes
// within the first scan past the limit. Needs JpegErrors as the error manager.
inline void jpeg_limit_scans(j_common_ptr c) {
  if (!c->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans) jpeg_fail_with(c, kTooManyScansText);
}

// Whether a jpeglib warning fails the input. Before the first scan's header
// has been read (`scanning` false) jpeglib is reading header segments, and bytes
// it skips between them belong to no picture. Once it has, a warning means
// that the data it decodes is not what the file's writer coded: bytes left
// over before a marker are the end of data decoded out of step (no clean file
// has them there), a code no table holds, data that ended or a marker where
// data was due, a progression that refines what never came. So a warning
// fails unless it is known to lose nothing:
// - an unknown JFIF revision (JWRN_JFIF_MAJOR): the file is read as JFIF 1;
// - an unknown Adobe transform code (JWRN_ADOBE_XFORM): the colour space is
//   the one jpeglib guesses for a file without the marker;
// - sequential scan fields that are not 0, 63, 0, 0 (JWRN_NOT_SEQUENTIAL): the
//   sequential decoder ignores them, and some baseline writers leave zeros.
inline bool jpeg_warning_is_damage(const JpegErrors& e) {
  switch (e.pub.msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_NOT_SEQUENTIAL:
      return false;
    case JWRN_EXTRANEOUS_DATA:
      return e.scanning;
    default:
      return true;
  }
}

}  // namespace quarvel_core::codec
