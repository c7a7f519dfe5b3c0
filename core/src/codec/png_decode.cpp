// PNG: header, decoding through libspng (whole or row by row), and a chunk walker
// for the metadata and the orientation.
#include <spng.h>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "codec/exif.hpp"
#include "codec/formats.hpp"

namespace quarvel_core::codec {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

constexpr const char* kUnexpectedSize = "PNG: unexpected decoded size";

std::string spng_text(int err) { return std::string("PNG: ") + spng_strerror(err); }

// The decoded layout for each colour type and depth, and the libspng format that gives it.
struct Target {
  PixelLayout layout;
  int fmt;
  int flags;
};
Target choose(const spng_ihdr& h, bool trns) {
  switch (h.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (h.bit_depth == 16)
        return trns ? Target{PixelLayout::La16, SPNG_FMT_GA16, SPNG_DECODE_TRNS}
                    : Target{PixelLayout::L16, SPNG_FMT_PNG, 0};
      return trns ? Target{PixelLayout::La8, SPNG_FMT_GA8, SPNG_DECODE_TRNS} : Target{PixelLayout::L8, SPNG_FMT_G8, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (h.bit_depth == 16)
        return trns ? Target{PixelLayout::Rgba16, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS}
                    : Target{PixelLayout::Rgb16, SPNG_FMT_PNG, 0};
      return trns ? Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS}
                  : Target{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_INDEXED:
      return trns ? Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS}
                  : Target{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return h.bit_depth == 16 ? Target{PixelLayout::La16, SPNG_FMT_PNG, 0} : Target{PixelLayout::La8, SPNG_FMT_PNG, 0};
    default:
      return h.bit_depth == 16 ? Target{PixelLayout::Rgba16, SPNG_FMT_RGBA16, 0}
                               : Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, 0};
  }
}

bool has_signature(const Reader& r) {
  uint8_t sig[8];
  return r.read(0, sig, 8) && std::memcmp(sig, kSignature, 8) == 0;
}

// Calls fn(type, data offset, length) for each whole chunk before IEND, while it
// returns true; a chunk cut short ends the walk. Whether the walk reached a
// whole IEND chunk (its checksum in the file too).
template <class F>
bool walk_chunks(const Reader& r, F&& fn) {
  using namespace std::string_view_literals;
  const uint64_t size = r.size();
  uint8_t head[8];
  for (uint64_t pos = 8; pos + 12 <= size && r.read(pos, head, 8);) {
    const uint32_t len = be32(head);
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    if (len > size - pos - 12) return false;  // truncated: keep what was found
    if (type == "IEND"sv) return true;
    if (!fn(type, pos + 8, len)) return false;
    pos += 12 + uint64_t(len);
  }
  return false;
}

constexpr const char* kChecksumText = "PNG: invalid chunk checksum";
constexpr const char* kInflateTooLarge = "PNG: compressed metadata exceeds the size limit";

// Whether a walked chunk's type and data match its checksum (which follows them:
// walk_chunks passes only chunks whose checksum lies in the file).
bool checksum_ok(std::string_view type, Span data, Span crc) {
  uint32_t sum = libdeflate_crc32(0, type.data(), 4);
  // libdeflate_crc32 answers 0 for a null buffer, whatever the running value.
  if (!data.empty()) sum = libdeflate_crc32(sum, data.data(), data.size());
  return sum == be32(crc.data());
}

}  // namespace

// The signature and IHDR as libspng reads them before anything else (its
// checks of the header's fields, the checksum not yet), so that the header
// passes exactly when libspng reads it.
Result<ImageHeader> png_header(const Reader& r) {
  uint8_t h[29];
  if (!r.read(0, h, sizeof h) || std::memcmp(h, kSignature, 8) != 0 || be32(h + 8) != 13 ||
      std::memcmp(h + 12, "IHDR", 4) != 0)
    return quarvel::fail("PNG: invalid or truncated header");
  uint32_t w = be32(h + 16), ht = be32(h + 20);
  if (w == 0 || ht == 0 || w > 0x7fffffffu || ht > 0x7fffffffu) return quarvel::fail("PNG: invalid image size");
  const uint8_t depth = h[24], color = h[25];
  bool depth_ok = depth == 8 || depth == 16;
  if (color == 0) depth_ok = depth_ok || depth == 1 || depth == 2 || depth == 4;
  if (color == 3) depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8;
  if (color != 0 && color != 2 && color != 3 && color != 4 && color != 6) return quarvel::fail(spng_text(SPNG_ECOLOR_TYPE));
  if (!depth_ok) return quarvel::fail(spng_text(SPNG_EBIT_DEPTH));
  if (h[26] != 0) return quarvel::fail(spng_text(SPNG_ECOMPRESSION_METHOD));
  if (h[27] != 0) return quarvel::fail(spng_text(SPNG_EFILTER_METHOD));
  if (h[28] > 1) return quarvel::fail(spng_text(SPNG_EINTERLACE_METHOD));
  // Every pass's scanline (its filter byte and packed samples) within 32 bits.
  const uint64_t bits = uint64_t(color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1) * depth;
  const uint32_t passes[7][2] = {{(w + 7) >> 3, (ht + 7) >> 3}, {(w + 3) >> 3, (ht + 7) >> 3},
                                 {(w + 3) >> 2, (ht + 3) >> 3}, {(w + 1) >> 2, (ht + 3) >> 2},
                                 {(w + 1) >> 1, (ht + 1) >> 2}, {w >> 1, (ht + 1) >> 1},
                                 {w, ht >> 1}};
  for (int i = 0; i < (h[28] ? 7 : 1); ++i) {
    const uint64_t pw = h[28] ? passes[i][0] : w, ph = h[28] ? passes[i][1] : ht;
    if (pw && ph && (bits * pw + 15) / 8 > UINT32_MAX) return quarvel::fail(spng_text(SPNG_EOVERFLOW));
  }
  return ImageHeader{ImageFormat::Png, w, ht};
}

namespace {

// What libspng holds of the text chunks at most, and inflates of one.
constexpr size_t kTextHeld = 4 * kMetadataInflateCap, kTextInflated = kMetadataInflateCap / 2;

// A context with the reading limits every decode uses.
Result<std::unique_ptr<spng_ctx, CtxFree>> new_context() {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return quarvel::fail(kMemoryLimitText);
  spng_ctx* c = ctx.get();
  // Ancillary chunks are held in memory and text is inflated: keep both bounded.
  // (libspng also counts the text chunks it holds, at most 1000: see hidden_text.)
  spng_set_chunk_limits(c, kMetadataInflateCap, kTextHeld);
  // A wrong checksum fails the file whatever the chunk: the damage that shows
  // there may lie elsewhere too, and the lossless road refuses such a file.
  spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  return ctx;
}

// The header, the limits and the layout, before any pixel is decoded.
struct Plan {
  spng_ihdr ihdr;
  Target target;
  size_t need;  // libspng's decoded size
};
// The memory a decode into this layout holds: the whole raster, or on the row
// road what the sink keeps and libspng's own rows (the current and the previous
// scanline, the filtered and the expanded row).
unsigned __int128 road_need(const spng_ihdr& ihdr, PixelLayout layout, const RowSink* rows) {
  if (!rows) return (unsigned __int128)ihdr.width * ihdr.height * bytes_per_pixel(layout);
  return (unsigned __int128)ihdr.width * 8 * 4 + rows->holds(ihdr.width, ihdr.height, layout);
}

Result<Plan> plan(spng_ctx* c, const DecodeLimits& limits, const RowSink* rows = nullptr) {
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(c, &ihdr)) return quarvel::fail(spng_text(e));
  // A header that claims a huge image fails before any other chunk is read; the
  // layout without transparency is the smallest this colour type decodes to.
  QV_CHECK(check_road(ihdr.width, ihdr.height, road_need(ihdr, choose(ihdr, false).layout, rows), limits));
  spng_trns trns{};
  int te = spng_get_trns(c, &trns);
  if (te != 0 && te != SPNG_ECHUNKAVAIL) return quarvel::fail(spng_text(te));
  Target t = choose(ihdr, te == 0);
  QV_CHECK(check_road(ihdr.width, ihdr.height, road_need(ihdr, t.layout, rows), limits));
  size_t need = 0;
  if (int e = spng_decoded_image_size(c, t.fmt, &need)) return quarvel::fail(spng_text(e));
  return Plan{ihdr, t, need};
}

// Whether a chunk's checksum holds, its data summed a piece at a time.
Status check_checksum(const Reader& r, std::string_view type, uint64_t at, uint32_t len) {
  uint32_t sum = libdeflate_crc32(0, type.data(), 4);
  uint8_t piece[16 << 10];
  for (uint64_t done = 0; done < len;) {
    const size_t n = size_t(std::min<uint64_t>(len - done, sizeof piece));
    if (!r.read(at + done, piece, n)) return quarvel::fail(spng_text(SPNG_IO_ERROR));
    sum = libdeflate_crc32(sum, piece, n);
    done += n;
  }
  uint8_t crc[4];
  if (!r.read(at + len, crc, 4)) return quarvel::fail(spng_text(SPNG_IO_ERROR));
  return sum == be32(crc) ? Status{} : quarvel::fail(kChecksumText);
}

// libspng stops reading at the last row, before the checksum of the IDAT chunk
// that holds it: the chunks after the rows are read for their checksums, so
// damaged image data fails as it does where it lies in an earlier IDAT, and up
// to a whole IEND, so a file cut anywhere after its rows fails as one cut in
// them does (and as the lossless road refuses it). An ancillary chunk there
// that libspng refuses loses no pixel and stays accepted. libspng reads IEND
// without its checksum, and where it stops short of IEND (at its limits past
// 1000 text chunks, at such a chunk) the chunks after the image data are
// summed here instead.
Status check_after_rows(spng_ctx* c, const Reader& file) {
  using namespace std::string_view_literals;
  const int e = spng_decode_chunks(c);
  if (e == SPNG_ECHUNK_CRC || e == SPNG_IO_EOF) return quarvel::fail(spng_text(e));
  bool data = false;
  Status status;
  const bool ended = walk_chunks(file, [&](std::string_view type, uint64_t at, uint32_t len) {
    if (type == "IDAT"sv) data = true;
    if (e != 0 && data && type != "IDAT"sv) status = check_checksum(file, type, at, len);
    return bool(status);
  });
  QV_CHECK(status);
  return ended ? Status{} : quarvel::fail(spng_text(SPNG_IO_EOF));
}

// libspng's stream reads (8 KiB at a time) served from 64 KiB pieces of the file.
struct PieceReader {
  static constexpr size_t kPiece = 64 << 10;
  const Reader& reader;
  uint64_t offset = 0;  // of the file, where buf ends
  std::vector<uint8_t> buf = std::vector<uint8_t>(kPiece);
  size_t at = 0, end = 0;

  static int read(spng_ctx*, void* user, void* dst, size_t length) {
    auto* r = static_cast<PieceReader*>(user);
    auto* out = static_cast<uint8_t*>(dst);
    while (length > 0) {
      if (r->at == r->end) {
        const uint64_t left = r->reader.size() - std::min(r->offset, r->reader.size());
        const size_t n = size_t(std::min<uint64_t>(left, kPiece));
        if (n == 0) return SPNG_IO_EOF;
        if (!r->reader.read(r->offset, r->buf.data(), n)) return SPNG_IO_ERROR;
        r->offset += n;
        r->at = 0;
        r->end = n;
      }
      const size_t k = std::min(length, r->end - r->at);
      std::memcpy(out, r->buf.data() + r->at, k);
      r->at += k;
      out += k;
      length -= k;
    }
    return 0;
  }
};

// ---- text chunks hidden from libspng ----
//
// libspng holds every text chunk before the image data (and every suggested
// palette, sPLT) and refuses a file with more than 1000 of them (a count its
// option cannot raise: the setter refuses any value above the chunks read so far),
// though such a file is valid and other readers take it. The rows never need them
// (the metadata walk reads its own), so a file that libspng refuses for its limits
// while such chunks stand before the image data is read again with them left out
// of the bytes libspng sees, having been checked here as libspng checks them: the
// checksum, and compressed text inflated within its bounds (one chunk, and all
// together), so a text bomb is still refused while a count of small chunks no
// longer is.

// A run of the file's bytes that libspng is shown, at `logical` in what it reads.
struct Shown {
  uint64_t logical, at, size;
};

// The file without its hidden text chunks.
class Textless final : public Reader {
 public:
  Textless(const Reader& file, std::vector<Shown> runs)
      : file_(file), runs_(std::move(runs)), size_(runs_.back().logical + runs_.back().size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* dst, size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    auto* out = static_cast<uint8_t*>(dst);
    auto run = std::upper_bound(runs_.begin(), runs_.end(), offset,
                                [](uint64_t o, const Shown& r) { return o < r.logical; }) -
               1;
    for (; n > 0; ++run) {
      const uint64_t into = offset - run->logical;
      const size_t k = size_t(std::min<uint64_t>(n, run->size - into));
      if (!file_.read(run->at + into, out, k)) return false;
      out += k;
      offset += k;
      n -= k;
    }
    return true;
  }

 private:
  const Reader& file_;
  std::vector<Shown> runs_;
  uint64_t size_;
};

// One text (or sPLT) chunk checked as libspng would read it; `inflated` counts what its
// compressed text inflates to. A chunk libspng would drop as malformed passes.
Status check_text(const Reader& r, std::string_view type, uint64_t at, uint32_t len, uint64_t& inflated) {
  using namespace std::string_view_literals;
  const Status limits = quarvel::fail(spng_text(SPNG_ECHUNK_LIMITS));
  uint8_t head[82];
  const size_t head_size = std::min<size_t>(len, sizeof head);
  if (!r.read(at, head, head_size)) return quarvel::fail(spng_text(SPNG_IO_ERROR));
  const auto* nul = static_cast<const uint8_t*>(std::memchr(head, 0, std::min<size_t>(head_size, 80)));
  const size_t k = nul ? size_t(nul - head) : SIZE_MAX;
  const bool zipped =
      k != SIZE_MAX && (type == "zTXt"sv || (type == "iTXt"sv && k + 1 < head_size && head[k + 1] == 1));
  if (!zipped) return check_checksum(r, type, at, len);  // plain text is only summed
  // Deflate's output is never much shorter than its input: a chunk this long
  // inflates past the bound.
  if (len > 2 * kTextInflated) return limits;
  Bytes body(size_t(len) + 4);
  if (!r.read(at, body.data(), body.size())) return quarvel::fail(spng_text(SPNG_IO_ERROR));
  const Span data = Span(body).first(len);
  if (!checksum_ok(type, data, Span(body).last(4))) return quarvel::fail(kChecksumText);
  // zTXt: keyword, method, stream; iTXt: keyword, flag, method, language and
  // translated keyword (each ended by a NUL), stream.
  size_t p = k + (type == "zTXt"sv ? 2 : 3);
  for (int field = 0; type == "iTXt"sv && field < 2 && p <= len; ++field) {
    while (p < len && data[p] != 0) ++p;
    ++p;
  }
  if (p >= len) return {};
  auto text = inflate_capped(data.subspan(p), kTextInflated);
  if (!text) return text.error() == kInflateTooLarge ? limits : Status{};
  inflated += text->size();
  return inflated > kTextHeld ? limits : Status{};
}

// The runs of the file that libspng is shown without the text and sPLT chunks
// before the image data, these checked; nullopt when there are none.
Result<std::optional<std::vector<Shown>>> hidden_text(const Reader& r) {
  using namespace std::string_view_literals;
  std::vector<Shown> runs;
  uint64_t from = 0, logical = 0, inflated = 0;
  bool any = false;
  Status status;
  walk_chunks(r, [&](std::string_view type, uint64_t at, uint32_t len) {
    if (type == "IDAT"sv) return false;
    if (type != "tEXt"sv && type != "zTXt"sv && type != "iTXt"sv && type != "sPLT"sv) return true;
    status = check_text(r, type, at, len, inflated);
    if (!status) return false;
    const uint64_t chunk = at - 8;
    if (chunk > from) runs.push_back({logical, from, chunk - from});
    logical += chunk - from;
    from = at + len + 4;
    any = true;
    return true;
  });
  QV_CHECK(status);
  if (!any) return std::optional<std::vector<Shown>>();
  if (r.size() > from) runs.push_back({logical, from, r.size() - from});
  return std::optional<std::vector<Shown>>(std::move(runs));
}

// libspng reading one file, planned, with what feeds it.
struct Session {
  std::optional<Textless> textless;
  std::optional<PieceReader> pieces;
  std::unique_ptr<spng_ctx, CtxFree> ctx;  // after what it reads: freed first
  Plan plan{};
};

// A session over the file, read from `whole` (the file in memory) or in pieces.
Result<std::unique_ptr<Session>> open_session(const Reader& file, const uint8_t* whole, const DecodeLimits& limits,
                                              const RowSink* rows) {
  auto s = std::make_unique<Session>();
  QV_TRY(ctx, new_context());
  s->ctx = std::move(ctx);
  spng_ctx* c = s->ctx.get();
  const int e = whole ? spng_set_png_buffer(c, whole, size_t(file.size()))
                      : spng_set_png_stream(c, PieceReader::read, &s->pieces.emplace(file));
  if (e) return quarvel::fail(spng_text(e));
  auto p = plan(c, limits, rows);
  if (p) {
    s->plan = *p;
    return s;
  }
  if (p.error() != spng_text(SPNG_ECHUNK_LIMITS)) return quarvel::fail(std::move(p.error()));
  QV_TRY(runs, hidden_text(file));
  if (!runs) return quarvel::fail(std::move(p.error()));
  auto again = std::make_unique<Session>();
  QV_TRY(ctx2, new_context());
  again->ctx = std::move(ctx2);
  c = again->ctx.get();
  const Reader& textless = again->textless.emplace(file, std::move(*runs));
  if (int e2 = spng_set_png_stream(c, PieceReader::read, &again->pieces.emplace(textless)))
    return quarvel::fail(spng_text(e2));
  QV_TRY(planned, plan(c, limits, rows));
  again->plan = planned;
  return again;
}

}  // namespace

Result<Image> png_decode(Span bytes, const DecodeLimits& limits) {
  const SpanReader file(bytes);
  QV_TRY(s, open_session(file, bytes.data(), limits, nullptr));
  spng_ctx* c = s->ctx.get();
  const Plan& p = s->plan;
  QV_TRY(img, allocate(p.ihdr.width, p.ihdr.height, p.target.layout));
  if (p.need != img.size_bytes()) return quarvel::fail(kUnexpectedSize);
  if (int e = spng_decode_image(c, img.data(), img.size_bytes(), p.target.fmt, p.target.flags))
    return quarvel::fail(spng_text(e));
  QV_CHECK(check_after_rows(c, file));
  return img;
}

Status png_decode_rows(const Reader& reader, const DecodeLimits& limits, RowSink& sink) {
  QV_TRY(s, open_session(reader, nullptr, limits, &sink));
  spng_ctx* c = s->ctx.get();
  const Plan& p = s->plan;
  // Interlaced rows arrive pass by pass, not top to bottom.
  if (p.ihdr.interlace_method != SPNG_INTERLACE_NONE) return quarvel::fail("PNG: interlaced rows come in passes");
  const size_t row_bytes = size_t(p.ihdr.width) * bytes_per_pixel(p.target.layout);
  if (p.need != row_bytes * p.ihdr.height) return quarvel::fail(kUnexpectedSize);
  if (!sink.begin(p.ihdr.width, p.ihdr.height, p.target.layout))
    return quarvel::fail("PNG: the row consumer refused the image");
  if (int e = spng_decode_image(c, nullptr, 0, p.target.fmt, p.target.flags | SPNG_DECODE_PROGRESSIVE))
    return quarvel::fail(spng_text(e));
  for (uint32_t y = 0; y < p.ihdr.height; ++y) {
    const int e = spng_decode_row(c, sink.row(y), row_bytes);
    // The last row ends the image; any other end is a failure.
    if (e != 0 && !(e == SPNG_EOI && y + 1 == p.ihdr.height)) return quarvel::fail(spng_text(e));
    // The last row waits for the checksums: a sink that has every row may finish.
    if (y + 1 == p.ihdr.height) QV_CHECK(check_after_rows(c, reader));
    sink.ready(y + 1);
  }
  return {};
}

Status png_check_chunks(Span bytes) {
  const SpanReader file(bytes);
  QV_TRY(session, open_session(file, bytes.data(), DecodeLimits{}, nullptr));
  return {};
}

Result<Bytes> inflate_capped(Span zlib, size_t cap) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                 libdeflate_free_decompressor);
  if (!d) return quarvel::fail(kMemoryLimitText);
  size_t size = std::max<size_t>(zlib.size() * 4, 65536);
  for (;;) {
    size = std::min(size, cap);
    Bytes out(size);
    size_t actual = 0;
    auto r = libdeflate_zlib_decompress(d.get(), zlib.data(), zlib.size(), out.data(), out.size(), &actual);
    if (r == LIBDEFLATE_SUCCESS) {
      out.resize(actual);
      return out;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return quarvel::fail("PNG: invalid compressed metadata");
    if (size == cap) return quarvel::fail(kInflateTooLarge);
    size *= 4;
  }
}

namespace {

// One chunk's part of png_metadata; `sound` is whether its checksum holds,
// asked only of a chunk whose content is taken.
Status png_metadata_chunk(std::string_view type, Span data, unsigned want, bool sound, SourceMetadata& m) {
  using namespace std::string_view_literals;
  const Status damaged = quarvel::fail(kChecksumText);
  auto keyword_end = [&]() -> size_t {
    for (size_t i = 0; i < data.size() && i < 80; ++i)
      if (data[i] == 0) return i;
    return SIZE_MAX;
  };
  if (type == "iCCP"sv && (want & kIcc) && !m.icc) {
    if (!sound) return damaged;
    size_t k = keyword_end();
    if (k == SIZE_MAX || k + 2 > data.size() || data[k + 1] != 0) return {};
    QV_TRY(icc, inflate_capped(data.subspan(k + 2), kMetadataInflateCap));
    m.icc = std::move(icc);
  } else if (type == "eXIf"sv && (want & kExif) && !m.exif) {
    if (!sound) return damaged;
    m.exif = Bytes(data.begin(), data.end());
  } else if ((type == "iTXt"sv || type == "tEXt"sv || type == "zTXt"sv) && (want & (kXmp | kIptc))) {
    size_t k = keyword_end();
    if (k == SIZE_MAX) return {};
    std::string_view key(reinterpret_cast<const char*>(data.data()), k);
    bool xmp = key == "XML:com.adobe.xmp"sv && type == "iTXt"sv;
    bool iptc = key == "Raw profile type iptc"sv;
    if (xmp && (want & kXmp) && !m.xmp) {
      if (!sound) return damaged;
      // keyword \0 flag method language \0 translated keyword \0 text
      size_t p = k + 1;
      if (p + 2 > data.size()) return {};
      bool compressed = data[p] != 0;
      p += 2;
      for (int field = 0; field < 2; ++field) {
        while (p < data.size() && data[p] != 0) ++p;
        ++p;
      }
      if (p > data.size()) return {};
      if (compressed) {
        QV_TRY(text, inflate_capped(data.subspan(p), kMetadataInflateCap));
        m.xmp = std::move(text);
      } else {
        m.xmp = Bytes(data.begin() + p, data.end());
      }
    } else if (iptc && (want & kIptc) && !m.iptc) {
      if (!sound) return damaged;
      m.iptc = Bytes(data.begin() + k + 1, data.end());
    }
  }
  return {};
}

}  // namespace

std::optional<uint8_t> png_orientation(const Reader& r) {
  using namespace std::string_view_literals;
  if (!has_signature(r)) return std::nullopt;
  std::optional<uint8_t> found;
  walk_chunks(r, [&](std::string_view type, uint64_t at, uint32_t len) {
    if (type != "eXIf"sv) return true;
    // The block and its checksum: a damaged block turns nothing.
    Bytes exif(size_t(len) + 4);
    if (r.read(at, exif.data(), exif.size()) && checksum_ok(type, Span(exif).first(len), Span(exif).last(4)))
      found = exif_orientation(Span(exif).first(len));
    return false;
  });
  return found;
}

Result<SourceMetadata> png_metadata(Span b, unsigned want) {
  const SpanReader reader(b);
  if (!has_signature(reader)) return quarvel::fail("PNG: invalid signature");
  SourceMetadata m;
  Status status;
  walk_chunks(reader, [&](std::string_view type, uint64_t at, uint32_t len) {
    using namespace std::string_view_literals;
    const Span data = b.subspan(size_t(at), len);
    // Only the chunks whose content may be taken are summed, never the image data.
    const bool read = type == "iCCP"sv || type == "eXIf"sv || type == "iTXt"sv || type == "tEXt"sv || type == "zTXt"sv;
    status = png_metadata_chunk(type, data, want, !read || checksum_ok(type, data, b.subspan(size_t(at) + len, 4)), m);
    return bool(status);
  });
  QV_CHECK(status);
  return m;
}

}  // namespace quarvel_core::codec
