// Baseline JPEG through jpeglib: 1x1 sampling on all three components, the
// standard tables scaled by the IJG quality rule, the standard Huffman tables.
// jpeglib reports errors by longjmp: the calls live in run_encode, which keeps no
// C++ object alive across setjmp.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "codec/formats.hpp"
#include "codec/jpeg_errors.hpp"
#include "ops/convert.hpp"

namespace quarvel_core::codec {

namespace {

constexpr size_t kIccPerSegment = 65519;
// An APP1 payload holds at most 65533 bytes, since its length field counts its own two bytes; the
// six bytes of "Exif\0\0" leave 65527 for the block.
constexpr size_t kMaxExif = 65527;

// Warnings and trace messages are all ignored while encoding, so only error_exit ends an encode.
void on_message(j_common_ptr, int) {}

constexpr size_t kDestBuffer = 1 << 16;
struct Dest {
  jpeg_destination_mgr pub;
  Sink* sink;
  JOCTET* buffer;
};
// Turns any exception from the sink into false, so the caller reports it through jpeglib's error
// path (ERREXIT, then the longjmp to run_encode) rather than unwinding through jpeglib's frames.
bool flush_to_sink(Sink* sink, const JOCTET* data, size_t n) {
  try {
    sink->write({data, n});
    return true;
  } catch (...) {
    return false;
  }
}
// The buffer comes from JPOOL_IMAGE, so jpeglib frees it when it finishes or destroys the
// compressor.
void dest_init(j_compress_ptr c) {
  auto* d = reinterpret_cast<Dest*>(c->dest);
  d->buffer = static_cast<JOCTET*>((*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, kDestBuffer));
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kDestBuffer;
}
// jpeglib calls this only when the buffer is full, so all kDestBuffer bytes are written out.
boolean dest_empty(j_compress_ptr c) {
  auto* d = reinterpret_cast<Dest*>(c->dest);
  if (!flush_to_sink(d->sink, d->buffer, kDestBuffer)) ERREXIT(c, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kDestBuffer;
  return TRUE;
}
// Writes only the filled part of the last buffer. For example, 1000 bytes free leaves 65536 - 1000
// = 64536 to write.
void dest_term(j_compress_ptr c) {
  auto* d = reinterpret_cast<Dest*>(c->dest);
  if (!flush_to_sink(d->sink, d->buffer, kDestBuffer - d->pub.free_in_buffer)) ERREXIT(c, JERR_FILE_WRITE);
}

// Holds only plain fields and pointers, so run_encode has no C++ object to destroy when an error
// longjmps back.
struct EncodeJob {
  const uint8_t* pixels;
  uint32_t width, height;
  size_t row_bytes;
  ops::RowConverter convert;  // to Rgb8, or null when the pixels are Rgb8
  int quality;
  const uint8_t* icc;
  size_t icc_size;
  const uint8_t* exif_segment;  // "Exif\0\0" + block
  size_t exif_size;
  Sink* sink;
  char text[JMSG_LENGTH_MAX];
};

bool run_encode(EncodeJob* job) {
  jpeg_compress_struct cinfo;
  JpegErrors err;
  Dest dest;
  cinfo.err = jpeg_errors_with(err, jpeg_fail_with_message, on_message);
  if (setjmp(err.jump)) {
    std::memcpy(job->text, err.text, sizeof job->text);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.pub.init_destination = dest_init;
  dest.pub.empty_output_buffer = dest_empty;
  dest.pub.term_destination = dest_term;
  dest.sink = job->sink;
  cinfo.dest = &dest.pub;
  cinfo.image_width = job->width;
  cinfo.image_height = job->height;
  // jpeglib always gets three RGB samples a pixel; any other layout is turned into Rgb8 a row at a
  // time through `convert`.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  // Sets 1x1 sampling on every component, overriding the chroma subsampling that jpeg_set_defaults
  // chooses.
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  // Markers must be written after jpeg_start_compress and before the first scanline, and the EXIF
  // marker is written before the ICC one.
  if (job->exif_segment) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, job->exif_segment, unsigned(job->exif_size));
  if (job->icc) jpeg_write_icc_profile(&cinfo, job->icc, unsigned(job->icc_size));
  JSAMPROW rows[16];
  JSAMPARRAY tmp = nullptr;
  // Sixteen converted rows, matching the most rows handed over in one jpeg_write_scanlines call.
  if (job->convert)
    tmp = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, job->width * 3, 16);
  while (cinfo.next_scanline < cinfo.image_height) {
    JDIMENSION n = std::min<JDIMENSION>(16, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION i = 0; i < n; ++i) {
      const uint8_t* src = job->pixels + size_t(cinfo.next_scanline + i) * job->row_bytes;
      if (job->convert) {
        job->convert(src, tmp[i], job->width);
        rows[i] = tmp[i];
      } else {
        rows[i] = const_cast<JSAMPROW>(src);
      }
    }
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Status jpeg_encode(const Image& image, Sink& sink, uint8_t quality, const CarriedMetadata& metadata) {
  // Rejects a profile before any output is written, since jpeg_write_icc_profile cannot number
  // more than 255 segments.
  if (metadata.icc && (metadata.icc->size() + kIccPerSegment - 1) / kIccPerSegment > 255)
    return quarvel::fail("ICC profile too large");
  Bytes exif_segment;
  if (metadata.exif) {
    if (metadata.exif->size() > kMaxExif) return quarvel::fail("EXIF block too large for a JPEG APP1 segment");
    exif_segment.reserve(metadata.exif->size() + 6);
    exif_segment.insert(exif_segment.end(), {'E', 'x', 'i', 'f', 0, 0});
    exif_segment.insert(exif_segment.end(), metadata.exif->begin(), metadata.exif->end());
  }
  EncodeJob job{};
  job.pixels = image.data();
  job.width = image.width();
  job.height = image.height();
  job.row_bytes = image.row_bytes();
  job.convert = image.layout() == PixelLayout::Rgb8 ? nullptr : ops::row_converter(image.layout(), PixelLayout::Rgb8);
  // The IJG rule counts 0 as 1 and caps at 100; jpeg_set_quality clamps the same way.
  job.quality = std::clamp<int>(quality, 1, 100);
  // An empty profile counts as none, so no APP2 segment is written for it.
  job.icc = metadata.icc && !metadata.icc->empty() ? metadata.icc->data() : nullptr;
  job.icc_size = metadata.icc ? metadata.icc->size() : 0;
  job.exif_segment = metadata.exif ? exif_segment.data() : nullptr;
  job.exif_size = exif_segment.size();
  job.sink = &sink;
  if (!run_encode(&job)) return quarvel::fail(std::string(job.text[0] ? job.text : "JPEG encoder failed"));
  return {};
}

}  // namespace quarvel_core::codec
