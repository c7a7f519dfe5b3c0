// TIFF headers and decoding through libtiff, over a buffer in memory or a
// file read in pieces. Errors and warnings are caught by per-handle handlers:
// the process-wide ones are not safe with a thread pool.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codec/formats.hpp"

namespace quarvel_core::codec {

namespace {

struct MemFile {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos = 0;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n <= 0 || f->pos >= f->size) return 0;
  uint64_t k = std::min<uint64_t>(uint64_t(n), f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, k);
  f->pos += k;
  return tsize_t(k);
}
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
  f->pos = base + off;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int mem_map(thandle_t h, tdata_t* base, toff_t* size) {
  auto* f = static_cast<MemFile*>(h);
  *base = const_cast<uint8_t*>(f->data);
  *size = f->size;
  return 1;
}
void mem_unmap(thandle_t, tdata_t, toff_t) {}

// The same over a Reader, never mapped: libtiff reads the header, the directory
// and its tags' data where they lie, and nothing else.
struct ReaderFile {
  const Reader* reader;
  uint64_t pos = 0;
};
tsize_t reader_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<ReaderFile*>(h);
  const uint64_t size = f->reader->size();
  if (n <= 0 || f->pos >= size) return 0;
  const size_t k = size_t(std::min<uint64_t>(uint64_t(n), size - f->pos));
  if (!f->reader->read(f->pos, buf, k)) return -1;
  f->pos += k;
  return tsize_t(k);
}
toff_t reader_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<ReaderFile*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->reader->size();
  f->pos = base + off;
  return f->pos;
}
toff_t reader_size(thandle_t h) { return static_cast<ReaderFile*>(h)->reader->size(); }
int reader_map(thandle_t, tdata_t*, toff_t*) { return 0; }

// The name libtiff gives a handle, and the module of its messages about the
// file's first bytes (byte order, version, the header cut short).
constexpr const char* kHandleName = "memory";

// The codec's text of a message: "TIFF: module: message".
std::string tagged(const char* module, const char* message) {
  return std::string("TIFF: ") + (module && *module ? std::string(module) + ": " : "") + message;
}

// The bytes of the strip or tile libtiff reads now, empty when they are not in
// `file` (or the file is read in pieces).
Span current_block(TIFF* t, Span file) {
  const uint32_t block = TIFFIsTiled(t) ? TIFFCurrentTile(t) : TIFFCurrentStrip(t);
  int err = 0;
  const uint64_t at = TIFFGetStrileOffsetWithErr(t, block, &err);
  const uint64_t n = err ? 0 : TIFFGetStrileByteCountWithErr(t, block, &err);
  if (err || at > file.size() || n > file.size() - at) return {};
  return file.subspan(size_t(at), size_t(n));
}

// The bytes of a counted tag that libtiff holds (ICC profile, XMP, IPTC, JPEG
// tables), or nothing. The count's unit is the size libtiff's field table gives
// each value it hands back (the IPTC tag's count is in bytes even where the file
// stores LONGs), and the count must be a 32-bit one; the data were read from
// the file, so they are never longer than it.
std::optional<Span> tag_bytes(TIFF* t, uint32_t tag, uint64_t file_size) {
  const TIFFField* field = TIFFFindField(t, tag, TIFF_ANY);
  if (!field || !TIFFFieldPassCount(field) || TIFFFieldSetGetCountSize(field) != 4) return std::nullopt;
  const int unit = TIFFFieldSetGetSize(field);
  uint32_t count = 0;
  void* data = nullptr;
  if (unit <= 0 || !TIFFGetField(t, tag, &count, &data) || !data) return std::nullopt;
  const uint64_t n = uint64_t(count) * unsigned(unit);
  if (n > file_size) return std::nullopt;
  return Span(static_cast<const uint8_t*>(data), size_t(n));
}

// Whether libjpeg's warning inside libtiff's JPEG codec ("JPEGLib") or
// old-style JPEG codec ("LibJpeg") loses nothing, by the JPEG decoder's rule
// (jpeg_warning_is_damage) read from its text: an unknown JFIF revision or
// Adobe transform code, sequential scan fields, and in the JPEG codec stray
// bytes between header segments (of the tables, or of the strip's or tile's
// stream before its scan). Any other, stray bytes after a scan began included,
// is damage.
bool jpeg_warning_loses_nothing(TIFF* t, std::string_view module, const char* text, Span file) {
  static constexpr std::string_view kKept[] = {
      "Warning: unknown JFIF revision number",
      "Unknown Adobe color transform code",
      "Invalid SOS parameters for sequential JPEG",
  };
  for (std::string_view k : kKept)
    if (std::string_view(text).starts_with(k)) return true;
  unsigned count = 0, marker = 0;
  if (module != "JPEGLib" ||
      std::sscanf(text, "Corrupt JPEG data: %u extraneous bytes before marker 0x%x", &count, &marker) != 2 ||
      marker > 0xFF)
    return false;
  if (const auto tables = tag_bytes(t, TIFFTAG_JPEGTABLES, file.size());
      tables && jpeg_header_skips(SpanReader(*tables), uint8_t(marker), count))
    return true;
  const Span block = current_block(t, file);
  return !block.empty() && jpeg_header_skips(SpanReader(block), uint8_t(marker), count);
}

// Whether libtiff's "Discarding N bytes to avoid buffer overrun" of a PackBits
// strip drops only rows past the image's last: some writers code the last
// strip whole, all its RowsPerStrip rows. So it holds in the last strip of a
// plane that reaches past the image, where the strip's stream, decoded with
// room for all those rows, fills them exactly; anywhere else the stream is out
// of step with the rows it fills.
bool packbits_overrun_past_image(TIFF* t, Span file) {
  uint32_t h = 0, rps = 0;
  uint16_t fill = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
  if (TIFFIsTiled(t) || fill != FILLORDER_MSB2LSB || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps) || rps == 0 || h == 0)
    return false;
  const uint64_t per_plane = (uint64_t(h) + rps - 1) / rps;
  const uint64_t strip = TIFFCurrentStrip(t);
  if (strip % per_plane != per_plane - 1 || uint64_t(rps) * per_plane == h) return false;
  const uint64_t full = TIFFVStripSize64(t, rps);
  const Span raw = current_block(t, file);
  uint64_t made = 0;
  for (size_t i = 0; i < raw.size() && made < full;) {
    const int n = int8_t(raw[i++]);
    if (n >= 0) {
      if (raw.size() - i < size_t(n) + 1) return false;
      i += size_t(n) + 1;
      made += uint64_t(n) + 1;
    } else if (n != -128) {
      if (i == raw.size()) return false;
      ++i;
      made += uint64_t(1 - n);
    }
  }
  return full > 0 && made == full;
}

// "Improper JPEG strip/tile size, expected WxH, got wxh": the JPEG stream of a
// strip or tile is smaller than it, and libtiff leaves the rest of its buffer
// as it was. Every row and column of a strip lies in the picture; of a tile on
// the right or bottom edge only the part inside it is needed (some writers
// crop the stream there). The sizes are those of the sample plane being read.
bool jpeg_block_short(TIFF* t, const char* text) {
  unsigned ew = 0, eh = 0, gw = 0, gh = 0;
  if (std::sscanf(text, "Improper JPEG strip/tile size, expected %ux%u, got %ux%u", &ew, &eh, &gw, &gh) != 4)
    return false;
  uint32_t w = 0, h = 0, tw = 0, th = 0;
  if (!TIFFIsTiled(t) || !TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) ||
      !TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th) || !tw || !th)
    return true;
  const uint64_t across = (uint64_t(w) + tw - 1) / tw, down = (uint64_t(h) + th - 1) / th;
  const uint64_t i = TIFFCurrentTile(t) % (across * down);
  const uint64_t x0 = i % across * tw, y0 = i / across * th;
  const uint64_t need_w = std::min<uint64_t>(tw, w - std::min<uint64_t>(w, x0));
  const uint64_t need_h = std::min<uint64_t>(th, h - std::min<uint64_t>(h, y0));
  return gw < (need_w * ew + tw - 1) / tw || gh < (need_h * eh + th - 1) / th;
}

// Whether a warning that libtiff gives while it reads pixels loses nothing;
// any other fails the image, since decoders warn of data that ended, did not
// decode, was dropped or filled in. Kept are a form that decodes whole
// ("Old-style LZW codes", the old-style JPEG notice and the tags it mends),
// libjpeg's warnings that lose nothing, a JPEG edge tile cropped to the
// picture, and a JPEG or PackBits last strip coded whole. (Warnings about the
// directory come while it is read, before the pixels.)
bool warning_loses_nothing(TIFF* t, std::string_view module, const char* message, Span file) {
  const std::string_view text = message;
  if (module == "JPEGLib" || module == "LibJpeg") return jpeg_warning_loses_nothing(t, module, message, file);
  // libtiff says "exceeds" only of a last strip whose stream holds all its
  // RowsPerStrip rows, of which it decodes those inside the image.
  if (module == "JPEGPreDecode")
    return (text.starts_with("Improper JPEG strip/tile size") && !jpeg_block_short(t, message)) ||
           text.starts_with("JPEG strip size exceeds expected dimensions");
  if (module == "PackBitsDecode")
    return text.starts_with("Discarding ") && text.ends_with(" bytes to avoid buffer overrun") &&
           packbits_overrun_past_image(t, file);
  // Tags that libtiff mends to the JPEG data's subsampling, should they be
  // looked up while the pixels are read (on the RGBA road they are before).
  if (module == "OJPEGSubsamplingCorrect") return true;
  return text.starts_with("Old-style LZW codes") ||
         text.starts_with("Deprecated and troublesome old-style JPEG compression") ||
         text.starts_with("SamplesPerPixel tag is missing") ||
         text.starts_with("Auto-corrected former TIFF subsampling values");
}

// Whether an error during a read loses nothing: libtiff caps the bytes it reads
// of a strip or tile whose declared size is absurd (ten times its pixels) and
// goes on, and a strip that then falls short reports its own error.
bool error_loses_nothing(std::string_view module, std::string_view text) {
  return (module == "TIFFFillStrip" && text.starts_with("Too large strip byte count")) ||
         (module == "TIFFFillTile" && text.starts_with("Too large tile byte count"));
}

// What libtiff reported on one handle. Before the pixels are read only the
// first error counts (the text of an open or a directory that fails); while
// they are read, any error and any warning that loses pixels fails the image,
// even when the read call itself goes on and returns success.
struct Reports {
  std::string first_error;
  std::string first_module;
  std::string dropped;  // the first tag that counts which the directory read dropped
  std::string damage;
  bool reading = false;
  Span file;  // the file's bytes, when it is read from memory
};
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* r = static_cast<Reports*>(user);
  const bool judge = r->reading && r->damage.empty();
  if (!judge && !r->first_error.empty()) return 1;
  char message[512];
  std::vsnprintf(message, sizeof message, fmt, ap);
  if (judge && !error_loses_nothing(module ? module : "", message)) r->damage = tagged(module, message);
  if (r->first_error.empty()) {
    r->first_error = tagged(module, message);
    r->first_module = module ? module : "";
  }
  return 1;
}
// Tags whose loss changes neither the pixels nor the metadata carried:
// descriptive texts, the resolution and its unit, positions, page and subfile
// numbers, vendors' private blocks. Tags libtiff does not know count with them.
constexpr uint32_t kTagsSafeToDrop[] = {
    TIFFTAG_SUBFILETYPE,    TIFFTAG_OSUBFILETYPE, TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION,
    TIFFTAG_MAKE,           TIFFTAG_MODEL,        TIFFTAG_XRESOLUTION,  TIFFTAG_YRESOLUTION,
    TIFFTAG_PAGENAME,       TIFFTAG_XPOSITION,    TIFFTAG_YPOSITION,    TIFFTAG_RESOLUTIONUNIT,
    TIFFTAG_PAGENUMBER,     TIFFTAG_SOFTWARE,     TIFFTAG_DATETIME,     TIFFTAG_ARTIST,
    TIFFTAG_HOSTCOMPUTER,   TIFFTAG_COPYRIGHT,    TIFFTAG_PHOTOSHOP,    TIFFTAG_IMAGESOURCEDATA,
    TIFFTAG_DNGPRIVATEDATA,
};

// Whether libtiff's field `name` is one of those tags, found by number in the
// field table of this handle (an unknown tag's field is named "Tag N").
bool safe_to_drop(TIFF* t, std::string_view name) {
  if (!t) return false;
  auto named = [&](const TIFFField* f) { return f && std::string_view(TIFFFieldName(f)) == name; };
  for (uint32_t tag : kTagsSafeToDrop)
    if (named(TIFFFindField(t, tag, TIFF_ANY))) return true;
  if (!name.starts_with("Tag ")) return false;
  uint32_t number = 0;
  const std::string_view digits = name.substr(4);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  const TIFFField* f = TIFFFindField(t, number, TIFF_ANY);
  return named(f) && TIFFFieldIsAnonymous(f);
}

// A directory read that cannot read a tag's value (its data cut short or out
// of the file, a wrong count or type, no memory for it) says so, naming the
// tag in quotes, and drops it. The loss fails the image unless the tag is one
// that changes nothing: a colour profile, XMP, an orientation or a tag that
// shapes the pixels lost that way would change the output unseen.
bool drops_a_tag_that_counts(TIFF* t, std::string_view text) {
  if (!text.ends_with("; tag ignored")) return false;
  const size_t open = text.find('"');
  const size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
  return close == std::string_view::npos || !safe_to_drop(t, text.substr(open + 1, close - open - 1));
}

int on_warning(TIFF* t, void* user, const char* module, const char* fmt, va_list ap) {
  auto* r = static_cast<Reports*>(user);
  if (!r->damage.empty() || (!r->reading && !r->dropped.empty())) return 1;
  char message[512];
  std::vsnprintf(message, sizeof message, fmt, ap);
  if (!r->reading) {
    if (drops_a_tag_that_counts(t, message)) r->dropped = tagged(module, message);
  } else if (!warning_loses_nothing(t, module ? module : "", message, r->file)) {
    r->damage = tagged(module, message);
  }
  return 1;
}

// One open handle over the bytes, with its own error capture.
class TiffFile {
 public:
  // Mapped over bytes in memory, as the decoders read them.
  TiffFile(Span bytes, uint64_t max_alloc) : file_{bytes.data(), bytes.size()} {
    reports_.file = bytes;
    open(&file_, mem_read, mem_seek, mem_size, mem_map, max_alloc);
  }
  // Over a reader, for the header alone.
  TiffFile(const Reader& reader, uint64_t max_alloc) : reader_{&reader} {
    open(&reader_, reader_read, reader_seek, reader_size, reader_map, max_alloc);
  }
  ~TiffFile() {
    if (tif_) TIFFClose(tif_);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  TIFF* get() const { return tif_; }
  // From here on libtiff's messages are judged as damage to the pixels.
  void start_reading() { reports_.reading = true; }
  // The text of a call that failed: the first message of the read that lost
  // pixels, else the first error, else the fallback.
  std::string error(const char* fallback) const {
    if (!reports_.damage.empty()) return reports_.damage;
    return reports_.first_error.empty() ? std::string(fallback) : reports_.first_error;
  }
  // Whether the directory read kept every tag of the file that counts.
  Status directory_intact() const {
    if (!reports_.dropped.empty()) return quarvel::fail(reports_.dropped);
    return {};
  }
  // After a read call that succeeded: whether libtiff reported pixels lost.
  Status intact() const {
    if (!reports_.damage.empty()) return quarvel::fail(reports_.damage);
    return {};
  }
  // Why the open failed: a file whose first bytes are no TIFF header, or whose
  // directory cannot be read where they point, keeps the header text; a
  // directory that libtiff reads and refuses has libtiff's words.
  std::string open_error() const {
    const std::string_view text = reports_.first_error;
    const bool unread = reports_.first_module == "TIFFFetchDirectory" &&
                        (text.find("Can not read") != std::string_view::npos ||
                         text.find("Sanity check on directory count failed") != std::string_view::npos);
    if (text.empty() || reports_.first_module == kHandleName || unread) return "TIFF: invalid or truncated header";
    return reports_.first_error;
  }

 private:
  // The first directory is read here, each of its tags' allocations bounded by
  // max_alloc (0: unbounded).
  void open(thandle_t handle, TIFFReadWriteProc read, TIFFSeekProc seek, TIFFSizeProc size, TIFFMapFileProc map,
            uint64_t max_alloc) {
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    if (!o) return;
    TIFFOpenOptionsSetErrorHandlerExtR(o, on_error, &reports_);
    TIFFOpenOptionsSetWarningHandlerExtR(o, on_warning, &reports_);
    if (max_alloc) TIFFOpenOptionsSetMaxSingleMemAlloc(o, tmsize_t(std::min<uint64_t>(max_alloc, INT64_MAX)));
    tif_ = TIFFClientOpenExt(kHandleName, "r", handle, read, mem_write, seek, mem_close, size, map, mem_unmap, o);
    TIFFOpenOptionsFree(o);
  }

  MemFile file_{};
  ReaderFile reader_{};
  Reports reports_;
  TIFF* tif_ = nullptr;
};

// One strip or tile read: the call's failure, or pixels that libtiff reported
// lost while it went on.
Status read_ok(const TiffFile& f, tmsize_t got, const char* fallback) {
  if (got < 0) return quarvel::fail(f.error(fallback));
  return f.intact();
}

template <class T>
T field(TIFF* t, uint32_t tag, T fallback) {
  T v{};
  return TIFFGetFieldDefaulted(t, tag, &v) ? v : fallback;
}

// The colour models by photometric value, with the samples each takes.
struct ColourModel {
  uint16_t photometric;
  const char* name;
  unsigned samples;
};
constexpr ColourModel kColourModels[] = {
    {PHOTOMETRIC_MINISWHITE, "grey", 1},   {PHOTOMETRIC_MINISBLACK, "grey", 1},   {PHOTOMETRIC_PALETTE, "palette", 1},
    {PHOTOMETRIC_RGB, "RGB", 3},           {PHOTOMETRIC_MASK, "mask", 1},         {PHOTOMETRIC_SEPARATED, "CMYK", 4},
    {PHOTOMETRIC_YCBCR, "YCbCr", 3},       {PHOTOMETRIC_CIELAB, "CIE L*a*b*", 3}, {PHOTOMETRIC_ICCLAB, "ICC L*a*b*", 3},
    {PHOTOMETRIC_ITULAB, "ITU L*a*b*", 3}, {PHOTOMETRIC_LOGL, "LogL", 1},         {PHOTOMETRIC_LOGLUV, "LogLuv", 3},
};

// The layout of a file libtiff's RGBA reader refuses, for the error text:
// "16-bit CMYK", "64-bit floating-point RGB", "8-bit YCbCr in separate planes".
std::string layout_text(TIFF* t) {
  uint16_t bps = field<uint16_t>(t, TIFFTAG_BITSPERSAMPLE, 1);
  uint16_t spp = field<uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  uint16_t sformat = field<uint16_t>(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  uint16_t planar = field<uint16_t>(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  uint16_t photometric = 0;
  std::string text = std::to_string(bps) + "-bit ";
  if (sformat == SAMPLEFORMAT_INT)
    text += "signed ";
  else if (sformat == SAMPLEFORMAT_IEEEFP)
    text += "floating-point ";
  else if (sformat == SAMPLEFORMAT_COMPLEXINT || sformat == SAMPLEFORMAT_COMPLEXIEEEFP)
    text += "complex ";
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) {
    text += "samples without a colour model";
  } else {
    const ColourModel* m = std::find_if(std::begin(kColourModels), std::end(kColourModels),
                                        [&](const ColourModel& c) { return c.photometric == photometric; });
    if (m == std::end(kColourModels))
      text += "colour model " + std::to_string(photometric);
    else if (photometric == PHOTOMETRIC_SEPARATED && field<uint16_t>(t, TIFFTAG_INKSET, INKSET_CMYK) != INKSET_CMYK)
      text += "separated inks";
    else
      text += m->name;
    if (m != std::end(kColourModels) && spp != m->samples) text += " with " + std::to_string(spp) + " samples";
  }
  if (planar == PLANARCONFIG_SEPARATE && spp > 1) text += " in separate planes";
  return text;
}

// The reader's refusal: a layout it has no routine for ("Sorry, can not
// handle ...") is named; anything else (a compression it needs, a missing
// colour map, no memory) keeps libtiff's own words.
std::string refusal(TIFF* t, const char* emsg) {
  static constexpr std::string_view kLayout = "Sorry, can not handle";
  if (std::string_view(emsg).starts_with(kLayout)) return "TIFF layout not supported: " + layout_text(t);
  return std::string("TIFF: ") + emsg;
}

// Whether the RGBA reader fills its alpha from a sample, read from the tags as
// the reader reads them: an extra sample marked as alpha, an unspecified one
// beside three others, or a fourth RGB sample with no ExtraSamples at all.
// Everywhere else it writes 255.
bool reader_alpha(TIFF* t) {
  uint16_t spp = field<uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  uint16_t nextra = 0;
  uint16_t* types = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &nextra, &types);
  if (nextra > 0 && types) {
    if (types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA) return true;
    return types[0] == EXTRASAMPLE_UNSPECIFIED && spp > 3;
  }
  uint16_t photometric = 0xffff;
  return TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_RGB && spp == 4;
}

// Decodes through libtiff's RGBA reader: palettes, YCbCr, CMYK, Lab and the
// rest. A file without alpha gives RGB: the reader's alpha is then all 255.
Result<Image> decode_rgba(TiffFile& f, uint32_t w, uint32_t h, const DecodeLimits& limits) {
  char emsg[1024] = {0};
  TIFF* t = f.get();
  if (!TIFFRGBAImageOK(t, emsg)) return quarvel::fail(refusal(t, emsg));
  QV_CHECK(check_limits(w, h, 4, limits));
  // The reader buffers a whole tile or strip (of every plane, when they are
  // stored apart) at the size the file declares, which need not fit the image.
  unsigned __int128 spp = field<uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  unsigned __int128 bps = field<uint16_t>(t, TIFFTAG_BITSPERSAMPLE, 1);
  unsigned __int128 cols = w, rows = std::min(field<uint32_t>(t, TIFFTAG_ROWSPERSTRIP, h), h);
  if (TIFFIsTiled(t)) {
    cols = field<uint32_t>(t, TIFFTAG_TILEWIDTH, 0);
    rows = field<uint32_t>(t, TIFFTAG_TILELENGTH, 0);
  }
  QV_CHECK(check_buffer(rows * ((cols * spp * bps + 7) / 8), limits));
  const bool alpha = reader_alpha(t);
  QV_TRY(img, allocate(w, h, PixelLayout::Rgba8));
  TIFFRGBAImage ri;
  // Stop at the first strip or tile that does not decode: going on would leave
  // its rows blank in a picture reported as read. A read that libtiff reports
  // damaged but completes (a fax code word skipped, a JPEG strip filled in)
  // fails after it.
  if (!TIFFRGBAImageBegin(&ri, t, 1, emsg)) return quarvel::fail(refusal(t, emsg));
  // Rows as stored; the orientation tag is applied later like any other.
  ri.req_orientation = ri.orientation;
  f.start_reading();
  int ok = TIFFRGBAImageGet(&ri, img.samples<uint32_t>(), w, h);
  TIFFRGBAImageEnd(&ri);
  if (!ok) return quarvel::fail(f.error("TIFF: cannot read the image"));
  QV_CHECK(f.intact());
  if constexpr (std::endian::native == std::endian::big) {
    uint32_t* p = img.samples<uint32_t>();
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i) p[i] = __builtin_bswap32(p[i]);
  }
  if (!alpha) img.drop_opaque_alpha();
  return img;
}

// A work buffer whose size has passed check_buffer or check_limits.
Result<std::vector<uint8_t>> buffer(size_t n) {
  try {
    return std::vector<uint8_t>(n);
  } catch (const std::bad_alloc&) {
    return quarvel::fail(kMemoryLimitText);
  }
}

// Scatters one decoded block (a strip or a tile) into the interleaved raster.
void place(uint8_t* raster, size_t raster_row, const uint8_t* block, uint32_t bx, uint32_t by, uint32_t bw, uint32_t bh,
           uint32_t w, uint32_t h, unsigned spp, unsigned bs, int plane) {
  uint32_t vw = std::min(bw, w - bx), vh = std::min(bh, h - by);
  size_t px = size_t(spp) * bs;
  for (uint32_t y = 0; y < vh; ++y) {
    uint8_t* dst = raster + size_t(by + y) * raster_row + size_t(bx) * px;
    if (plane < 0) {
      std::memcpy(dst, block + size_t(y) * bw * px, size_t(vw) * px);
    } else {
      const uint8_t* src = block + size_t(y) * bw * bs;
      dst += size_t(plane) * bs;
      for (uint32_t x = 0; x < vw; ++x) std::memcpy(dst + x * px, src + x * bs, bs);
    }
  }
}

}  // namespace

namespace {
// The image's size in libtiff's first directory, or why there is none.
Result<ImageHeader> header_of_open(const TiffFile& f) {
  TIFF* t = f.get();
  if (!t) return quarvel::fail(f.open_error());
  QV_CHECK(f.directory_intact());
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
    return quarvel::fail("TIFF: invalid image size");
  return ImageHeader{ImageFormat::Tiff, w, h};
}
}  // namespace

// The header is what libtiff's open reads: the decoders accept exactly the
// files it lists. Its tags are bounded by the default allocation limit.
Result<ImageHeader> tiff_header(const Reader& r) {
  return header_of_open(TiffFile(r, DecodeLimits::defaults().max_alloc.value_or(0)));
}

namespace {

// The stored samples as the direct read paths see them.
struct Samples {
  uint32_t w, h;
  uint16_t bps, spp;
  unsigned color;  // 1 grey, 3 RGB
  bool alpha, assoc, invert;
  bool separate;  // one plane per sample
};

// Grey of 1, 2 or 4 bits in strips, scaled to 8 bits.
Status read_packed_grey(const TiffFile& f, const Samples& s, Image& img, const DecodeLimits& limits) {
  TIFF* t = f.get();
  const uint32_t w = s.w, h = s.h, bps = s.bps;
  uint32_t rps = std::min(field<uint32_t>(t, TIFFTAG_ROWSPERSTRIP, h), h);
  if (rps == 0) rps = h;
  size_t packed_row = (size_t(w) * bps + 7) / 8;
  QV_CHECK(check_buffer((unsigned __int128)packed_row * rps, limits));
  QV_TRY(strip, buffer(packed_row * rps));
  unsigned maxv = (1u << bps) - 1;
  for (uint32_t st = 0, y0 = 0; y0 < h; ++st, y0 += rps) {
    uint32_t n = std::min(rps, h - y0);
    QV_CHECK(
        read_ok(f, TIFFReadEncodedStrip(t, st, strip.data(), tmsize_t(packed_row * n)), "TIFF: cannot read a strip"));
    for (uint32_t y = 0; y < n; ++y) {
      const uint8_t* src = strip.data() + y * packed_row;
      uint8_t* dst = img.row(y0 + y);
      for (uint32_t x = 0; x < w; ++x) {
        size_t bit = size_t(x) * bps;
        unsigned v = (src[bit >> 3] >> (8 - bps - (bit & 7))) & maxv;
        if (s.invert) v = maxv - v;
        dst[x] = uint8_t(v * 255 / maxv);
      }
    }
  }
  return {};
}

// Tiles, of every plane when they are stored apart, into the interleaved raster.
Status read_tiles(const TiffFile& f, const Samples& s, uint8_t* raster, size_t raster_row, const DecodeLimits& limits) {
  TIFF* t = f.get();
  const uint32_t w = s.w, h = s.h;
  const unsigned bs = s.bps / 8, block_spp = s.separate ? 1 : s.spp;
  uint32_t tw = field<uint32_t>(t, TIFFTAG_TILEWIDTH, 0), th = field<uint32_t>(t, TIFFTAG_TILELENGTH, 0);
  if (tw == 0 || th == 0) return quarvel::fail("TIFF: invalid tile size");
  // The tile's size is the file's own claim, independent of the image's.
  QV_CHECK(check_buffer((unsigned __int128)tw * th * block_spp * bs, limits));
  size_t tile_bytes = size_t(tw) * th * block_spp * bs;
  if (tmsize_t(tile_bytes) != TIFFTileSize(t)) return quarvel::fail("TIFF: unexpected tile size");
  QV_TRY(tile, buffer(tile_bytes));
  for (unsigned p = 0; p < (s.separate ? s.spp : 1u); ++p)
    for (uint32_t y = 0; y < h; y += th)
      for (uint32_t x = 0; x < w; x += tw) {
        QV_CHECK(read_ok(
            f, TIFFReadEncodedTile(t, TIFFComputeTile(t, x, y, 0, uint16_t(p)), tile.data(), tmsize_t(tile_bytes)),
            "TIFF: cannot read a tile"));
        place(raster, raster_row, tile.data(), x, y, tw, th, w, h, s.spp, bs, s.separate ? int(p) : -1);
      }
  return {};
}

// Strips into the interleaved raster: contiguous ones are whole rows, read in
// place; separate planes go through one strip buffer.
Status read_strips(const TiffFile& f, const Samples& s, uint8_t* raster, size_t raster_row,
                   const DecodeLimits& limits) {
  TIFF* t = f.get();
  const uint32_t w = s.w, h = s.h;
  const unsigned bs = s.bps / 8;
  uint32_t rps = std::min(field<uint32_t>(t, TIFFTAG_ROWSPERSTRIP, h), h);
  if (rps == 0) rps = h;
  uint32_t per_plane = (h + rps - 1) / rps;
  std::vector<uint8_t> strip;
  if (s.separate) {
    QV_CHECK(check_buffer((unsigned __int128)w * rps * bs, limits));
    QV_TRY(b, buffer(size_t(w) * rps * bs));
    strip = std::move(b);
  }
  for (unsigned p = 0; p < (s.separate ? s.spp : 1u); ++p)
    for (uint32_t st = 0, y0 = 0; y0 < h; ++st, y0 += rps) {
      uint32_t n = std::min(rps, h - y0);
      uint32_t index = p * per_plane + st;
      if (!s.separate) {
        QV_CHECK(read_ok(f, TIFFReadEncodedStrip(t, index, raster + size_t(y0) * raster_row, tmsize_t(raster_row * n)),
                         "TIFF: cannot read a strip"));
      } else {
        QV_CHECK(read_ok(f, TIFFReadEncodedStrip(t, index, strip.data(), tmsize_t(size_t(w) * n * bs)),
                         "TIFF: cannot read a strip"));
        place(raster, raster_row, strip.data(), 0, y0, w, n, w, h, s.spp, bs, int(p));
      }
    }
  return {};
}

// Picks colour and alpha out of the stored samples, undoing white-is-zero and
// premultiplied alpha. Grey float has no layout of its own and becomes RGB.
template <class T>
void unpack_samples(const uint8_t* raster, const Samples& s, T maxv, Image& img) {
  const unsigned out_ch = channels(img.layout());
  const size_t n = size_t(s.w) * s.h;
  const T* src = reinterpret_cast<const T*>(raster);
  T* dst = img.samples<T>();
  for (size_t i = 0; i < n; ++i, src += s.spp, dst += out_ch) {
    T a = s.alpha ? src[s.color] : maxv;
    for (unsigned c = 0; c < out_ch - (s.alpha ? 1 : 0); ++c) {
      T v = src[s.color == 1 ? 0 : c];
      if (s.invert) v = T(maxv - v);
      if (s.assoc) {
        if constexpr (std::is_floating_point_v<T>)
          v = a > 0 ? T(v / a) : T(0);
        else
          v = a ? T(std::min<uint32_t>(maxv, (uint32_t(v) * maxv + a / 2) / a)) : T(0);
      }
      dst[c] = v;
    }
    if (s.alpha) dst[out_ch - 1] = a;
  }
}

}  // namespace

Result<Image> tiff_decode(Span bytes, const DecodeLimits& limits) {
  // libtiff's directory read allocates each tag within the allocation limit;
  // the image's size is judged before anything is sized from it, every road
  // holding at least a byte per pixel.
  TiffFile f(bytes, limits.max_alloc.value_or(0));
  QV_TRY(header, header_of_open(f));
  const uint32_t w = header.width, h = header.height;
  QV_CHECK(check_limits(w, h, 1, limits));
  TIFF* t = f.get();
  uint16_t bps = field<uint16_t>(t, TIFFTAG_BITSPERSAMPLE, 1);
  uint16_t spp = field<uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  uint16_t photometric = 0xffff;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  uint16_t planar = field<uint16_t>(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  uint16_t sformat = field<uint16_t>(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  uint16_t nextra = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &nextra, &extra_types);

  unsigned color = photometric == PHOTOMETRIC_RGB                                                     ? 3
                   : (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) ? 1
                                                                                                      : 0;
  bool uint_ok = sformat == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16);
  bool float_ok = sformat == SAMPLEFORMAT_IEEEFP && bps == 32;
  bool packed =
      sformat == SAMPLEFORMAT_UINT && color == 1 && spp == 1 && (bps == 1 || bps == 2 || bps == 4) && !TIFFIsTiled(t);
  if (color == 0 || spp < color || spp > 8 || !(uint_ok || float_ok || packed)) return decode_rgba(f, w, h, limits);

  Samples s{w,
            h,
            bps,
            spp,
            color,
            false,
            false,
            photometric == PHOTOMETRIC_MINISWHITE,
            planar == PLANARCONFIG_SEPARATE && spp > 1};
  s.alpha = spp > color && nextra > 0 && extra_types &&
            (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA);
  s.assoc = s.alpha && extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
  const bool alpha = s.alpha;
  PixelLayout layout;
  if (float_ok)
    layout = alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  else if (color == 1)
    layout = bps == 16 ? (alpha ? PixelLayout::La16 : PixelLayout::L16) : (alpha ? PixelLayout::La8 : PixelLayout::L8);
  else
    layout = bps == 16 ? (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                       : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  QV_CHECK(check_limits(w, h, bytes_per_pixel(layout), limits));
  QV_TRY(img, allocate(w, h, layout));

  f.start_reading();
  if (packed) {
    QV_CHECK(read_packed_grey(f, s, img, limits));
    return img;
  }

  // Samples as stored go straight into the image when they are its layout;
  // otherwise into a raster of their own, unpacked below.
  unsigned bs = bps / 8;
  bool direct = spp == channels(layout) && !s.invert && !s.assoc;
  size_t raster_row = size_t(w) * spp * bs;
  std::vector<uint8_t> raw_store;
  uint8_t* raster = img.data();
  if (!direct) {
    QV_CHECK(check_limits(w, h, uint64_t(spp) * bs, limits));
    QV_TRY(b, buffer(raster_row * h));
    raw_store = std::move(b);
    raster = raw_store.data();
  }
  if (TIFFIsTiled(t))
    QV_CHECK(read_tiles(f, s, raster, raster_row, limits));
  else
    QV_CHECK(read_strips(f, s, raster, raster_row, limits));
  if (direct) return img;

  if (float_ok)
    unpack_samples(raster, s, 1.0f, img);
  else if (bps == 16)
    unpack_samples(raster, s, uint16_t(65535), img);
  else
    unpack_samples(raster, s, uint8_t(255), img);
  return img;
}

Result<SourceMetadata> tiff_metadata(Span bytes, unsigned want) {
  TiffFile f(bytes, 64u << 20);
  TIFF* t = f.get();
  if (!t) return quarvel::fail(f.error("TIFF: cannot open the file"));
  QV_CHECK(f.directory_intact());
  SourceMetadata m;
  auto blob = [&](uint32_t tag) -> std::optional<Bytes> {
    const auto data = tag_bytes(t, tag, bytes.size());
    if (!data) return std::nullopt;
    return Bytes(data->begin(), data->end());
  };
  if (want & kIcc) m.icc = blob(TIFFTAG_ICCPROFILE);
  if (want & kXmp) m.xmp = blob(TIFFTAG_XMLPACKET);
  if (want & kIptc) m.iptc = blob(TIFFTAG_RICHTIFFIPTC);
  // The EXIF of a TIFF is a sub-directory of the file, not a standalone block: none is reported.
  return m;
}

std::optional<uint8_t> tiff_orientation(Span bytes) {
  TiffFile f(bytes, 64u << 20);
  if (!f.get()) return std::nullopt;
  uint16_t v = 0;
  if (!TIFFGetField(f.get(), TIFFTAG_ORIENTATION, &v) || v < 1 || v > 8) return std::nullopt;
  return uint8_t(v);
}

}  // namespace quarvel_core::codec
