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

// jpeglib's warnings after which part of the image is not the file's: the
// decoder did not read the data that stands there and made it up.
// - The data ended (JWRN_JPEG_EOF), or a marker stood where data was due
//   (JWRN_HIT_MARKER): the rest of the scan is filled in.
// - A code that no table holds (JWRN_HUFF_BAD_CODE, JWRN_ARITH_BAD_CODE).
// - Bytes left over before a restart marker (JWRN_EXTRANEOUS_DATA with RST0-7
//   as its marker, msg_parm.i[1]): the interval was decoded out of step.
// - Another marker where a restart marker was due (JWRN_MUST_RESYNC): jpeglib
//   skips data or leaves an interval blank to find its place again.
// - A scan that refines coefficients whose earlier scan never came, or AC
//   before DC (JWRN_BOGUS_PROGRESSION): its bits are read against the wrong
//   values, and the picture is garbage.
// Other warnings lose no pixel and are no error of the input: extraneous bytes
// before any other marker (between header segments, before the next scan or the
// end; common in camera files), sequential scan parameters that the decoder
// ignores anyway (JWRN_NOT_SEQUENTIAL: some baseline files hold zeros there),
// an unknown JFIF revision or Adobe transform code.
inline bool jpeg_warning_loses_data(const jpeg_error_mgr& e) {
  switch (e.msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
      return true;
    case JWRN_EXTRANEOUS_DATA:
      return e.msg_parm.i[1] >= JPEG_RST0 && e.msg_parm.i[1] <= JPEG_RST0 + 7;
    default:
      return false;
  }
}

}  // namespace quarvel_core::codec
