// JPEG: header and pixels through jpeglib, metadata from our own marker walk.
// jpeglib reports errors by longjmp, so every call into it sits in a plain C-style
// function below with no C++ object alive across setjmp.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include <jpeglib.h>
#include <jerror.h>

#include "codec/formats.hpp"
#include "codec/jpeg_errors.hpp"
#include "codec/jpeg_scaled.hpp"

namespace quarvel_core::codec {

namespace {

// Reads a file byte by byte through a window, so that a walk over stray bytes
// costs no call per byte.
class ByteCursor {
 public:
  ByteCursor(const Reader& r, uint64_t pos) : r_(r), pos_(pos) {}
  uint64_t pos() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }
  bool next(uint8_t& b) {
    if (pos_ < start_ || pos_ >= start_ + len_) {
      if (pos_ >= r_.size()) return false;
      start_ = pos_;
      len_ = size_t(std::min<uint64_t>(sizeof window_, r_.size() - pos_));
      if (!r_.read(start_, window_, len_)) {
        len_ = 0;
        return false;
      }
    }
    b = window_[pos_++ - start_];
    return true;
  }

 private:
  const Reader& r_;
  uint64_t pos_;
  uint64_t start_ = 0;
  size_t len_ = 0;
  uint8_t window_[4096];
};

// Walks the segments before the first scan as jpeglib's marker reader finds
// them: bytes up to the next 0xFF are skipped (jpeglib warns of them and reads
// on), fill bytes 0xFF before a marker code too, and 0xFF 0x00 is no marker.
// `visit(marker, offset, length, stray)` sees each segment's payload and the
// bytes skipped before it, counted as jpeglib's warning counts them; returning
// false stops the walk.
template <class Visit>
bool walk_segments(const Reader& r, Visit&& visit) {
  uint8_t soi[2];
  if (!r.read(0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  ByteCursor in(r, 2);
  for (;;) {
    uint8_t m = 0;
    uint64_t stray = 0;
    while (m == 0) {
      do {
        if (!in.next(m)) return false;
        stray += m != 0xFF;
      } while (m != 0xFF);
      do {
        if (!in.next(m)) return false;
      } while (m == 0xFF);
      if (m == 0) stray += 2;
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == 0xD9) return true;
    const uint64_t pos = in.pos();
    uint8_t l[2];
    if (!r.read(pos, l, 2)) return false;
    uint16_t len = be16(l);
    if (len < 2) return false;
    if (!visit(m, pos + 2, uint64_t(len - 2), stray)) return true;
    if (m == 0xDA) return true;
    in.seek(pos + len);
  }
}

void on_error(j_common_ptr c) {
  if (c->err->msg_code == JERR_NO_BACKING_STORE) jpeg_fail_with(c, kMemoryLimitText);
  jpeg_fail_with_message(c);
}
// A warning of damage (jpeg_warning_is_damage) is a broken input, not a
// picture; trace messages (level 0 and up) are not warnings.
void on_message(j_common_ptr c, int level) {
  if (level >= 0 || !jpeg_warning_is_damage(*reinterpret_cast<JpegErrors*>(c->err))) return;
  jpeg_fail_with_message(c);
}

// Output of the decode wrapper: `begin` is called once, between the header and
// the pixels (false stops); then `row` gives where each output row goes, in
// order and at most 16 rows ahead of the last `ready`, which says how many rows
// hold their pixels.
struct DecodeJob {
  const uint8_t* data;  // the whole file, or null to read it from `reader` in pieces
  size_t size;
  const Reader* reader;
  uint64_t max_memory;
  unsigned scale_denom;  // 1, or 2/4/8 for a decode at that fraction in the DCT domain
  // Gets the source's size and the decoded size.
  bool (*begin)(void* ctx, uint32_t src_w, uint32_t src_h, uint32_t w, uint32_t h, int channels);
  uint8_t* (*row)(void* ctx, uint32_t y);
  void (*ready)(void* ctx, uint32_t rows);
  void* ctx;
  char text[JMSG_LENGTH_MAX];
};

void cmyk_to_rgb(const uint8_t* src, uint8_t* dst, uint32_t w, bool inverted) {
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

// Reads the file in pieces, so that only one piece of it is held at a time.
// The end of the data is jpeglib's own: a warning (ours ends the decode) and
// an inserted end marker.
constexpr size_t kSourcePiece = 1 << 16;
struct PieceSource {
  jpeg_source_mgr pub;
  const Reader* reader;
  uint64_t offset;
  JOCTET* buffer;
  size_t capacity;
};
void piece_init(j_decompress_ptr) {}
boolean piece_fill(j_decompress_ptr c) {
  auto* s = reinterpret_cast<PieceSource*>(c->src);
  const uint64_t left = s->reader->size() > s->offset ? s->reader->size() - s->offset : 0;
  const size_t n = size_t(std::min<uint64_t>(left, s->capacity));
  if (n == 0 || !s->reader->read(s->offset, s->buffer, n)) {
    WARNMS(c, JWRN_JPEG_EOF);
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    s->pub.next_input_byte = eoi;
    s->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  s->offset += n;
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}
void piece_skip(j_decompress_ptr c, long count) {
  if (count <= 0) return;
  auto* s = reinterpret_cast<PieceSource*>(c->src);
  if (size_t(count) <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= size_t(count);
    return;
  }
  s->offset += uint64_t(count) - s->pub.bytes_in_buffer;
  s->pub.bytes_in_buffer = 0;
}
void piece_term(j_decompress_ptr) {}

// The whole file in memory when `data` is set, else `reader` in pieces of
// `capacity` bytes through `piece`.
void read_from(j_decompress_ptr c, const uint8_t* data, size_t size, const Reader* reader, PieceSource* piece,
               size_t capacity) {
  if (data) {
    jpeg_mem_src(c, data, (unsigned long)size);
    return;
  }
  piece->pub.init_source = piece_init;
  piece->pub.fill_input_buffer = piece_fill;
  piece->pub.skip_input_data = piece_skip;
  piece->pub.resync_to_restart = jpeg_resync_to_restart;
  piece->pub.term_source = piece_term;
  piece->pub.next_input_byte = nullptr;
  piece->pub.bytes_in_buffer = 0;
  piece->reader = reader;
  piece->offset = 0;
  piece->capacity = capacity;
  piece->buffer = static_cast<JOCTET*>(
      (*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_PERMANENT, capacity));
  c->src = &piece->pub;
}

// Returns true on success; on failure job->text holds the library's message.
bool run_decode(DecodeJob* job) {
  jpeg_decompress_struct cinfo;
  JpegErrors err;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_errors_with(err, on_error, on_message);
  if (setjmp(err.jump)) {
    std::memcpy(job->text, err.text, sizeof job->text);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = jpeg_limit_scans;
  cinfo.progress = &progress;
  cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(job->max_memory, uint64_t(LONG_MAX)));
  PieceSource piece;
  read_from(&cinfo, job->data, job->size, job->reader, &piece, kSourcePiece);
  jpeg_read_header(&cinfo, TRUE);
  err.scanning = true;
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE)
    cinfo.out_color_space = JCS_GRAYSCALE;
  else if (cmyk)
    cinfo.out_color_space = JCS_CMYK;
  else
    cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = job->scale_denom;
  if (job->scale_denom > 1) cinfo.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&cinfo);
  int out_channels = cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  if (!job->begin(job->ctx, cinfo.image_width, cinfo.image_height, cinfo.output_width, cinfo.output_height,
                  out_channels)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  if (cmyk) {
    JSAMPARRAY tmp =
        (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, cinfo.output_width * 4, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
      uint8_t* dst = job->row(job->ctx, cinfo.output_scanline);
      if (jpeg_read_scanlines(&cinfo, tmp, 1) != 1) break;
      cmyk_to_rgb(tmp[0], dst, cinfo.output_width, cinfo.saw_Adobe_marker);
      job->ready(job->ctx, cinfo.output_scanline);
    }
  } else {
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height) {
      JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = job->row(job->ctx, cinfo.output_scanline + i);
      if (jpeg_read_scanlines(&cinfo, rows, n) == 0) break;
      job->ready(job->ctx, cinfo.output_scanline);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct AllocCtx {
  const DecodeLimits* limits;
  Result<Image> image = quarvel::fail(std::string());
};

// The sides judged on the source's own size, the memory on the raster decoded
// (smaller at a scale below 1).
bool allocate_image(void* p, uint32_t src_w, uint32_t src_h, uint32_t w, uint32_t h, int channels) {
  auto* a = static_cast<AllocCtx*>(p);
  PixelLayout layout = channels == 1 ? PixelLayout::L8 : PixelLayout::Rgb8;
  if (auto s = check_road(src_w, src_h, (unsigned __int128)w * h * bytes_per_pixel(layout), *a->limits); !s) {
    a->image = quarvel::fail(s.error());
    return false;
  }
  a->image = allocate(w, h, layout);
  return bool(a->image);
}
uint8_t* image_row(void* p, uint32_t y) { return static_cast<AllocCtx*>(p)->image->row(y); }
void image_ready(void*, uint32_t) {}

// jpeglib's own sample rows on the row road, at the decoded width: per component
// about three row groups of two block rows (48 rows at full scale), and the
// piece of the file it reads from.
constexpr uint64_t kSampleRows = 48;

// The row road's judgement: the sides on the source's size, the memory on what
// the sink holds of the decoded rows and on jpeglib's rows, not on the source's
// raster, which this road never holds.
Status judge_rows(uint32_t src_w, uint32_t src_h, uint32_t w, uint32_t h, unsigned components, const RowSink& sink,
                  const DecodeLimits& limits) {
  const PixelLayout layout = components == 1 ? PixelLayout::L8 : PixelLayout::Rgb8;
  const unsigned __int128 own =
      (unsigned __int128)((uint64_t(w) + 15) & ~uint64_t(15)) * std::max(components, 1u) * kSampleRows + kSourcePiece;
  return check_road(src_w, src_h, own + sink.holds(w, h, layout), limits);
}

// Rows handed on to a RowSink as they come.
struct SinkCtx {
  const DecodeLimits* limits;
  RowSink* sink;
  unsigned components;
  std::string error;
};
bool sink_begin(void* p, uint32_t src_w, uint32_t src_h, uint32_t w, uint32_t h, int channels) {
  auto* a = static_cast<SinkCtx*>(p);
  PixelLayout layout = channels == 1 ? PixelLayout::L8 : PixelLayout::Rgb8;
  // Judged again on jpeglib's own numbers, should they differ from the probe's.
  if (auto s = judge_rows(src_w, src_h, w, h, a->components, *a->sink, *a->limits); !s) {
    a->error = s.error();
    return false;
  }
  if (!a->sink->begin(w, h, layout)) {
    a->error = "JPEG: the row consumer refused the image";
    return false;
  }
  return true;
}
uint8_t* sink_row(void* p, uint32_t y) { return static_cast<SinkCtx*>(p)->sink->row(y); }
void sink_ready(void* p, uint32_t rows) { static_cast<SinkCtx*>(p)->sink->ready(rows); }

}  // namespace

namespace {

// The header as jpeglib reads it before it decodes (up to the first scan's
// header), under the decoder's handlers: exactly the headers it decodes pass,
// where a walk of our own would have to copy every rule of its marker reader.
struct HeaderJob {
  const uint8_t* data;  // the whole file, or null to read it from `reader`
  size_t size;
  const Reader* reader;
  uint32_t width, height;
  unsigned components;
  char text[JMSG_LENGTH_MAX];
};
// Most headers end within the first few KiB, past an EXIF block it skips.
constexpr size_t kHeaderPiece = 4096;
bool run_header(HeaderJob* job) {
  jpeg_decompress_struct cinfo;
  JpegErrors err;
  cinfo.err = jpeg_errors_with(err, on_error, on_message);
  if (setjmp(err.jump)) {
    std::memcpy(job->text, err.text, sizeof job->text);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  PieceSource piece;
  read_from(&cinfo, job->data, job->size, job->reader, &piece, kHeaderPiece);
  jpeg_read_header(&cinfo, TRUE);
  job->width = cinfo.image_width;
  job->height = cinfo.image_height;
  job->components = unsigned(cinfo.num_components);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct Probe {
  ImageHeader header;
  unsigned components;
};
// `whole` is the reader's bytes in memory, or null to read them in pieces.
Result<Probe> jpeg_probe(const Reader& r, const uint8_t* whole = nullptr) {
  HeaderJob job{};
  job.data = whole;
  job.size = whole ? size_t(r.size()) : 0;
  job.reader = &r;
  if (!run_header(&job)) return quarvel::fail(std::string(job.text[0] ? job.text : "JPEG: invalid header"));
  return Probe{ImageHeader{ImageFormat::Jpeg, job.width, job.height}, job.components};
}

}  // namespace

std::optional<uint64_t> jpeg_header_end(const Reader& r) {
  std::optional<uint64_t> end;
  const bool ok = walk_segments(r, [&](uint8_t m, uint64_t at, uint64_t len, uint64_t) {
    if (m == 0xDA) end = at + len;
    return m != 0xDA;
  });
  if (!ok || !end || *end > r.size()) return std::nullopt;
  return end;
}

bool jpeg_header_skips(const Reader& r, uint8_t marker, uint64_t count) {
  bool found = false;
  walk_segments(r, [&](uint8_t m, uint64_t, uint64_t, uint64_t stray) {
    found = m == marker && stray == count;
    return !found;
  });
  return found;
}

Result<ImageHeader> jpeg_header(const Reader& r) {
  QV_TRY(p, jpeg_probe(r));
  return p.header;
}

Result<Image> jpeg_decode(Span bytes, const DecodeLimits& limits) { return jpeg_decode_at(bytes, limits, 1); }

namespace {

DecodeJob make_job(Span bytes, const DecodeLimits& limits, unsigned scale_denom) {
  DecodeJob job{};
  job.data = bytes.data();
  job.size = bytes.size();
  // Room for the coefficient buffers of a progressive file (two bytes a sample,
  // up to four components), beyond which jpeglib fails instead of allocating.
  job.max_memory = limits.max_alloc ? *limits.max_alloc * 3 + (16u << 20) : 0;
  job.scale_denom = scale_denom;
  return job;
}

}  // namespace

Result<Image> jpeg_decode_at(Span bytes, const DecodeLimits& limits, unsigned scale_denom) {
  // The header is checked against the limits before jpeglib allocates anything.
  QV_TRY(probe, jpeg_probe(SpanReader(bytes), bytes.data()));
  const uint32_t w = probe.header.width, h = probe.header.height;
  const unsigned d = scale_denom;
  QV_CHECK(check_road(w, h, (unsigned __int128)jpeg_scaled_size(w, d) * jpeg_scaled_size(h, d) * (probe.components == 1 ? 1 : 3),
                      limits));
  AllocCtx actx{&limits};
  DecodeJob job = make_job(bytes, limits, scale_denom);
  job.begin = allocate_image;
  job.row = image_row;
  job.ready = image_ready;
  job.ctx = &actx;
  if (!run_decode(&job)) {
    if (!actx.image && !actx.image.error().empty()) return quarvel::fail(actx.image.error());
    return quarvel::fail(std::string(job.text[0] ? job.text : "JPEG: decoding failed"));
  }
  return std::move(actx.image);
}

Status jpeg_decode_rows(Span bytes, const DecodeLimits& limits, unsigned scale_denom, RowSink& sink) {
  return jpeg_decode_rows(SpanReader(bytes), limits, scale_denom, sink, bytes.data());
}

Status jpeg_decode_rows(const Reader& reader, const DecodeLimits& limits, unsigned scale_denom, RowSink& sink) {
  return jpeg_decode_rows(reader, limits, scale_denom, sink, nullptr);
}

Status jpeg_decode_rows(const Reader& reader, const DecodeLimits& limits, unsigned scale_denom, RowSink& sink,
                        const uint8_t* whole) {
  if (scale_denom != 2 && scale_denom != 4 && scale_denom != 8) scale_denom = 1;
  QV_TRY(probe, jpeg_probe(reader, whole));
  const uint32_t w = probe.header.width, h = probe.header.height;
  QV_CHECK(judge_rows(w, h, jpeg_scaled_size(w, scale_denom), jpeg_scaled_size(h, scale_denom), probe.components, sink,
                      limits));
  SinkCtx sctx{&limits, &sink, probe.components, {}};
  DecodeJob job = make_job(Span(whole, whole ? size_t(reader.size()) : 0), limits, scale_denom);
  job.reader = &reader;
  job.begin = sink_begin;
  job.row = sink_row;
  job.ready = sink_ready;
  job.ctx = &sctx;
  if (!run_decode(&job)) {
    if (!sctx.error.empty()) return quarvel::fail(sctx.error);
    return quarvel::fail(std::string(job.text[0] ? job.text : "JPEG: decoding failed"));
  }
  return {};
}

Result<SourceMetadata> jpeg_metadata(Span b, unsigned want) {
  using namespace std::string_view_literals;
  SpanReader r(b);
  SourceMetadata m;
  std::map<uint8_t, Span> icc_parts;
  unsigned icc_count = 0;
  bool icc_bad = false;
  auto has_prefix = [](Span s, std::string_view p) {
    return s.size() >= p.size() && std::memcmp(s.data(), p.data(), p.size()) == 0;
  };
  bool ok = walk_segments(r, [&](uint8_t marker, uint64_t at, uint64_t len, uint64_t) {
    if (at + len > b.size()) return false;
    Span s = b.subspan(at, len);
    if (marker == 0xE1) {
      if ((want & kExif) && !m.exif && has_prefix(s, "Exif\0\0"sv)) m.exif = Bytes(s.begin() + 6, s.end());
      constexpr auto xmp = "http://ns.adobe.com/xap/1.0/\0"sv;
      if ((want & kXmp) && !m.xmp && has_prefix(s, xmp)) m.xmp = Bytes(s.begin() + xmp.size(), s.end());
    } else if (marker == 0xE2 && (want & kIcc) && has_prefix(s, "ICC_PROFILE\0"sv) && s.size() >= 14) {
      uint8_t seq = s[12], count = s[13];
      if (seq == 0 || count == 0 || seq > count || (icc_count && icc_count != count) || icc_parts.count(seq))
        icc_bad = true;
      icc_count = count;
      icc_parts[seq] = s.subspan(14);
    } else if (marker == 0xED && (want & kIptc) && !m.iptc && has_prefix(s, "Photoshop 3.0\0"sv)) {
      // Image resource blocks: "8BIM", id, padded Pascal name, size, padded data.
      size_t p = 14;
      while (p + 12 <= s.size() && std::memcmp(&s[p], "8BIM", 4) == 0) {
        uint16_t id = be16(&s[p + 4]);
        size_t name = 1 + size_t(s[p + 6]);
        name += name & 1;
        size_t q = p + 6 + name;
        if (q + 4 > s.size()) break;
        uint32_t size = be32(&s[q]);
        q += 4;
        if (size > s.size() - q) break;
        if (id == 0x0404) {
          m.iptc = Bytes(s.begin() + q, s.begin() + q + size);
          break;
        }
        p = q + size + (size & 1);
      }
    }
    return marker != 0xDA;
  });
  if (!ok) return quarvel::fail("JPEG: invalid or truncated header");
  if ((want & kIcc) && !icc_parts.empty() && !icc_bad && icc_parts.size() == icc_count) {
    Bytes icc;
    for (auto& [seq, part] : icc_parts) icc.insert(icc.end(), part.begin(), part.end());
    m.icc = std::move(icc);
  }
  return m;
}

}  // namespace quarvel_core::codec
