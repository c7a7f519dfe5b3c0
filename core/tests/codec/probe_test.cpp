// The header probes held against the libraries that decode the files: a table
// of headers made in code, each of which the probe must accept exactly when the
// format's library reads it, with the same size, from memory and from a file.
#include <spng.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <jerror.h>

#include "fixtures.hpp"
#include "quarvel/core/codec.hpp"

using namespace quarvel_core;
using quarvel_test::Bytes;

namespace {

struct Size {
  uint32_t width, height;
};

// libjpeg's header read, up to the first scan's header: an error fails it, and
// so does a header that libjpeg only completed with the end marker it inserts
// where the data ran out.
struct JpegErr {
  // The cast from p->err to JpegErr* in the handlers below only works because pub is the first
  // member.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool ran_out;
};
std::optional<Size> libjpeg_header(const Bytes& b) {
  jpeg_decompress_struct c{};
  JpegErr e{};
  c.err = jpeg_std_error(&e.pub);
  // error_exit jumps back to the setjmp below instead of returning, so any libjpeg error ends the
  // header read here.
  e.pub.error_exit = [](j_common_ptr p) { std::longjmp(reinterpret_cast<JpegErr*>(p->err)->jump, 1); };
  // A negative level is a warning. JWRN_JPEG_EOF says the input ran out and libjpeg supplied an
  // end marker itself.
  e.pub.emit_message = [](j_common_ptr p, int level) {
    if (level < 0 && p->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegErr*>(p->err)->ran_out = true;
  };
  // setjmp returns nonzero only when the error handler jumps back.
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&c);
    return std::nullopt;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, b.data(), (unsigned long)b.size());
  // With TRUE, a stream of tables with no image counts as an error.
  jpeg_read_header(&c, TRUE);
  const Size s{c.image_width, c.image_height};
  jpeg_destroy_decompress(&c);
  if (e.ran_out) return std::nullopt;
  return s;
}

std::optional<Size> libspng_header(const Bytes& b) {
  spng_ctx* c = spng_ctx_new(0);
  spng_ihdr ihdr{};
  // The IHDR is only read if the buffer was accepted; a failure in either step rejects the file.
  const bool ok = spng_set_png_buffer(c, b.data(), b.size()) == 0 && spng_get_ihdr(c, &ihdr) == 0;
  spng_ctx_free(c);
  if (!ok) return std::nullopt;
  return Size{ihdr.width, ihdr.height};
}

std::optional<Size> libwebp_header(const Bytes& b) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(b.data(), b.size(), &f) != VP8_STATUS_OK) return std::nullopt;
  return Size{uint32_t(f.width), uint32_t(f.height)};
}

// libtiff's first directory, and the image size in it.
struct Mem {
  const Bytes* b;
  uint64_t pos;
};
std::optional<Size> libtiff_header(const Bytes& b) {
  Mem m{&b, 0};
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  // Both handlers return 1 and print nothing, so rejected files stay quiet.
  TIFFOpenOptionsSetErrorHandlerExtR(o, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(o, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
  // Read copies at most n bytes from pos onward and returns 0 at the end. Write always fails with
  // -1. Seek moves pos and does not clamp it. Close does nothing, and size returns the buffer
  // length. Map returns 0, so libtiff falls back to reading.
  TIFF* t = TIFFClientOpenExt(
      "memory", "r", &m,
      [](thandle_t h, tdata_t buf, tsize_t n) -> tsize_t {
        auto* f = static_cast<Mem*>(h);
        if (n <= 0 || f->pos >= f->b->size()) return 0;
        const size_t k = std::min<uint64_t>(uint64_t(n), f->b->size() - f->pos);
        std::memcpy(buf, f->b->data() + f->pos, k);
        f->pos += k;
        return tsize_t(k);
      },
      [](thandle_t, tdata_t, tsize_t) -> tsize_t { return -1; },
      [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto* f = static_cast<Mem*>(h);
        f->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->b->size()) + off;
        return f->pos;
      },
      [](thandle_t) { return 0; }, [](thandle_t h) -> toff_t { return static_cast<Mem*>(h)->b->size(); },
      [](thandle_t, tdata_t*, toff_t*) { return 0; }, [](thandle_t, tdata_t, toff_t) {}, o);
  TIFFOpenOptionsFree(o);
  if (!t) return std::nullopt;
  uint32_t w = 0, h = 0;
  // Both tags must be present and non-zero for the file to count as read.
  const bool ok = TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) && w && h;
  TIFFClose(t);
  if (!ok) return std::nullopt;
  return Size{w, h};
}

std::optional<Size> library_header(const Bytes& b, ImageFormat f) {
  switch (f) {
    case ImageFormat::Jpeg:
      return libjpeg_header(b);
    case ImageFormat::Png:
      return libspng_header(b);
    case ImageFormat::WebP:
      return libwebp_header(b);
    case ImageFormat::Tiff:
      return libtiff_header(b);
  }
  // Reached only for an enum value outside the four handled formats.
  return std::nullopt;
}

struct Row {
  std::string name;
  ImageFormat format;
  Bytes file;
};

// Byte surgery on a file made in code.
Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + ptrdiff_t(std::min(n, b.size()))); }
Bytes insert(const Bytes& b, size_t at, std::initializer_list<uint8_t> bytes) {
  Bytes out = b;
  out.insert(out.begin() + ptrdiff_t(at), bytes);
  return out;
}
// Overwrites in place; the caller must keep at + bytes.size() within the buffer.
Bytes set(const Bytes& b, size_t at, std::initializer_list<uint8_t> bytes) {
  Bytes out = b;
  std::copy(bytes.begin(), bytes.end(), out.begin() + ptrdiff_t(at));
  return out;
}
// at is the 0xFF of a marker. The big-endian length after it counts itself but not the marker, so
// a segment at 20 with length 67 ends at 89.
size_t segment_end(const Bytes& b, size_t at) { return at + 2 + (size_t(b[at + 2]) << 8 | b[at + 3]); }

std::vector<Row> jpeg_rows() {
  const Bytes j = quarvel_test::libjpeg_bytes(quarvel_test::photo(40, 24));
  const auto at = [&](uint8_t m) { return quarvel_test::jpeg_segment_at(j, m); };
  // Each offset is where that marker's 0xFF starts in the libjpeg-made file.
  const size_t dqt = at(0xDB), sof = at(0xC0), dht = at(0xC4), sos = at(0xDA);
  const auto F = ImageFormat::Jpeg;
  Bytes no_sof = j;
  // The whole frame segment, marker and body, is removed, so the scan comes without one.
  no_sof.erase(no_sof.begin() + ptrdiff_t(sof), no_sof.begin() + ptrdiff_t(segment_end(j, sof)));
  // The file keeps everything before the scan, then gets an end marker.
  Bytes no_scan = cut(j, sos);
  no_scan.insert(no_scan.end(), {0xFF, 0xD9});
  // set offsets count from the marker. sof + 1 is its second byte, so C3 or C5 replaces C0; sof +
  // 4 is the precision, sof + 5 the 2-byte height, and sof + 9 the component count. sos + 5 is the
  // first component selector, and dqt + 2 starts the length field.
  return {
      {"a clean file", F, j},
      {"1 stray byte before the tables", F, quarvel_test::jpeg_with_stray_bytes(j, 0xDB, 1)},
      {"5 stray bytes before the tables", F, quarvel_test::jpeg_with_stray_bytes(j, 0xDB, 5)},
      {"16 stray bytes right after the start marker", F, quarvel_test::jpeg_with_stray_bytes(j, 0xE0, 16)},
      {"stray bytes before the frame", F, quarvel_test::jpeg_with_stray_bytes(j, 0xC0, 3)},
      {"stray bytes before the scan", F, quarvel_test::jpeg_with_stray_bytes(j, 0xDA, 7)},
      {"fill bytes before a segment", F, insert(j, sof, {0xFF, 0xFF, 0xFF})},
      {"a stuffed zero between segments", F, insert(j, dht, {0xFF, 0x00})},
      {"an APP segment of length 1", F, insert(j, dqt, {0xFF, 0xE5, 0x00, 0x01})},
      {"a comment and a restart interval", F, insert(j, sof, {0xFF, 0xFE, 0, 4, 'h', 'i', 0xFF, 0xDD, 0, 4, 0, 1})},
      {"a restart marker between segments", F, insert(j, sof, {0xFF, 0xD3})},
      {"the header alone, no tables", F, quarvel_test::header_only(F, 300, 200)},
      {"cut right after the scan's header", F, cut(j, segment_end(j, sos))},
      {"cut inside the scan's header", F, cut(j, sos + 6)},
      {"cut inside the tables", F, cut(j, dqt + 20)},
      {"cut after the frame", F, cut(j, segment_end(j, sof))},
      {"cut right after the start marker", F, cut(j, 2)},
      {"an empty file", F, {}},
      {"no frame before the scan", F, no_sof},
      {"no scan before the end", F, no_scan},
      {"a lossless frame", F, set(j, sof + 1, {0xC3})},
      {"a hierarchical frame", F, set(j, sof + 1, {0xC5})},
      {"12-bit samples", F, set(j, sof + 4, {12})},
      {"no height", F, set(j, sof + 5, {0, 0})},
      {"no components", F, set(j, sof + 9, {0})},
      {"a second start marker", F, insert(j, dqt, {0xFF, 0xD8})},
      {"an unknown marker", F, insert(j, dqt, {0xFF, 0xF0, 0, 4, 1, 2})},
      {"a segment length of 0", F, set(j, dqt + 2, {0, 0})},
      {"a scan of a component not in the frame", F, set(j, sos + 5, {9})},
      {"not starting with the start marker", F, insert(j, 0, {0})},
  };
}

// field counts within the 13-byte body: 0 is the width, 4 the height, 8 the depth, 9 the colour
// type, 10 the compression, 11 the filter and 12 the interlace. The old CRC at 29..32 is dropped,
// and the rest is copied from 33.
Bytes png_with_ihdr(const Bytes& png, size_t field, std::initializer_list<uint8_t> bytes) {
  // IHDR's body starts at 16; its CRC is made again.
  Bytes body(png.begin() + 16, png.begin() + 29);
  std::copy(bytes.begin(), bytes.end(), body.begin() + ptrdiff_t(field));
  Bytes out(png.begin(), png.begin() + 8);
  const Bytes chunk = quarvel_test::png_chunk("IHDR", body);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

std::vector<Row> png_rows() {
  const Bytes p = quarvel_test::encode_bytes(quarvel_test::photo(5, 3), ImageFormat::Png);
  const auto F = ImageFormat::Png;
  // Offset 11 is the low byte of IHDR's length, 15 the last letter of its type, and 29 the start
  // of its CRC.
  return {
      {"a clean file", F, p},
      {"the signature and IHDR without its checksum", F, cut(p, 29)},
      {"cut inside IHDR", F, cut(p, 28)},
      {"a wrong IHDR checksum", F, set(p, 29, {0, 0, 0, 0})},
      {"a wrong signature", F, set(p, 1, {'p'})},
      {"IHDR of length 12", F, set(p, 11, {12})},
      {"another chunk first", F, set(p, 15, {'X'})},
      {"width 0", F, png_with_ihdr(p, 0, {0, 0, 0, 0})},
      {"width 2^31 - 1", F, png_with_ihdr(p, 0, {0x7F, 0xFF, 0xFF, 0xFF})},
      {"width 2^31", F, png_with_ihdr(p, 0, {0x80, 0, 0, 0})},
      {"height 0", F, png_with_ihdr(p, 4, {0, 0, 0, 0})},
      {"grey of 1 bit", F, png_with_ihdr(p, 8, {1, 0})},
      {"grey of 3 bits", F, png_with_ihdr(p, 8, {3, 0})},
      {"RGB of 4 bits", F, png_with_ihdr(p, 8, {4, 2})},
      {"RGB of 16 bits", F, png_with_ihdr(p, 8, {16, 2})},
      {"palette of 16 bits", F, png_with_ihdr(p, 8, {16, 3})},
      {"palette of 2 bits", F, png_with_ihdr(p, 8, {2, 3})},
      {"grey and alpha of 4 bits", F, png_with_ihdr(p, 8, {4, 4})},
      {"colour type 1", F, png_with_ihdr(p, 8, {8, 1})},
      {"colour type 7", F, png_with_ihdr(p, 8, {8, 7})},
      {"compression method 1", F, png_with_ihdr(p, 10, {1})},
      {"filter method 1", F, png_with_ihdr(p, 11, {1})},
      {"interlaced", F, png_with_ihdr(p, 12, {1})},
      {"interlace method 2", F, png_with_ihdr(p, 12, {2})},
  };
}

// A RIFF file of these chunks, each as written (its header given), the
// container's size counted from them.
Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  const uint32_t n = uint32_t(out.size() - 8);
  out[4] = uint8_t(n), out[5] = uint8_t(n >> 8), out[6] = uint8_t(n >> 16), out[7] = uint8_t(n >> 24);
  return out;
}
// An odd body gets one pad byte that the size field leaves out.
Bytes chunk(const char* tag, const Bytes& body) {
  Bytes out(tag, tag + 4);
  const uint32_t n = uint32_t(body.size());
  out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
  out.insert(out.end(), body.begin(), body.end());
  if (n & 1) out.push_back(0);
  return out;
}
// The VP8X chunk of a canvas with these flags.
Bytes vp8x(uint8_t flags, uint32_t w, uint32_t h) {
  const uint32_t cw = w - 1, ch = h - 1;
  return chunk("VP8X", {flags, 0, 0, 0, uint8_t(cw), uint8_t(cw >> 8), uint8_t(cw >> 16), uint8_t(ch), uint8_t(ch >> 8),
                        uint8_t(ch >> 16)});
}
// The first chunk of a simple file (its image), with its header.
Bytes image_chunk(const Bytes& simple) { return Bytes(simple.begin() + 12, simple.end()); }

std::vector<Row> webp_rows() {
  const auto F = ImageFormat::WebP;
  const Image img = quarvel_test::photo(24, 16);
  uint8_t* out = nullptr;
  // The stride of 24 * 3 assumes the photo is packed 8-bit RGB.
  const size_t n = WebPEncodeRGB(img.data(), 24, 16, 24 * 3, 80, &out);
  const Bytes lossy(out, out + n);
  WebPFree(out);
  const Bytes lossless = quarvel_test::encode_bytes(img, ImageFormat::WebP);
  const Bytes frame = image_chunk(lossy);
  const Bytes icc = chunk("ICCP", Bytes(21, 7));
  Bytes big_chunk = riff({vp8x(0x20, 24, 16), icc, frame});
  // 12 + 18 is where ICCP starts, after the RIFF header and a VP8X chunk of 8 + 10 bytes. Byte 4
  // of that chunk is the low byte of its size, which changes from 21 to 240.
  big_chunk[12 + 18 + 4] = 0xF0;  // the ICCP chunk claims more than the container holds
  // In the lossy file, 16 is the image chunk's size and 20..22 the frame tag, whose bit 0 marks a
  // frame that is not a key frame; 23 starts the start code. In the lossless file, 20 is the
  // signature byte, and 0x20 in byte 24 sets the version field to 1. The cut after 12 + 18 + 12
  // ends 4 bytes into the profile.
  return {
      {"a lossy file", F, lossy},
      {"a lossless file", F, lossless},
      {"the smallest lossless file", F, quarvel_test::tiny_lossless_webp(100, 100)},
      {"an extended file with a profile", F, riff({vp8x(0x20, 24, 16), icc, frame})},
      {"an extended file with alpha", F, riff({vp8x(0x10, 24, 16), chunk("ALPH", Bytes(30, 0)), frame})},
      {"an animation", F, quarvel_test::animated_webp({lossless, lossless})},
      {"the extended header alone", F, quarvel_test::header_only(F, 300, 200)},
      {"an extended file cut inside its profile", F, cut(riff({vp8x(0x20, 24, 16), icc, frame}), 12 + 18 + 12)},
      {"a canvas other than the image", F, riff({vp8x(0x20, 25, 16), icc, frame})},
      {"a canvas of 2^32 pixels", F, riff({vp8x(0, 65536, 65536), frame})},
      {"a chunk larger than the container", F, big_chunk},
      {"a VP8X chunk of 9 bytes", F, set(riff({vp8x(0, 24, 16), frame}), 16, {9})},
      {"a container of 4 bytes", F, set(lossy, 4, {4, 0, 0, 0})},
      {"a container of 2^32 - 1 bytes", F, set(lossy, 4, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"an image chunk larger than the container", F, set(lossy, 16, {0xFF, 0xFF, 0xFF, 0x0F})},
      {"a lossy frame without its start code", F, set(lossy, 23, {0})},
      {"a lossy frame that is no key frame", F, set(lossy, 20, {uint8_t(lossy[20] | 1)})},
      {"a lossless frame without its signature", F, set(lossless, 20, {0x2E})},
      {"a lossless frame of version 1", F, set(lossless, 24, {uint8_t(lossless[24] | 0x20)})},
      {"cut inside the frame header", F, cut(lossy, 24)},
      {"WEBQ for WEBP", F, set(lossy, 11, {'Q'})},
  };
}

// A little-endian TIFF of one directory with these entries (tag, type, count,
// value; the value `kData` is the offset of 36 bytes of samples after it).
constexpr uint32_t kData = 0xFFFFFFFF;
// The directory starts at 8 and holds 12-byte entries followed by a 4-byte zero. The 36 sample
// bytes follow at 8 + 2 + 12n + 4, which is 110 for 8 entries.
Bytes tiff(std::vector<std::array<uint32_t, 4>> entries) {
  Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u16(uint32_t(entries.size()));
  const uint32_t data = uint32_t(8 + 2 + 12 * entries.size() + 4);
  for (const auto& [tag, type, count, value] : entries) {
    u16(tag), u16(type), u32(count);
    const uint32_t v = value == kData ? data : value;
    // A single SHORT sits in the first 2 bytes of the value field, and a single BYTE or SBYTE in
    // the first byte. Every other case writes the value as 32 bits.
    if (type == 3 && count == 1)
      u16(v), u16(0);
    else if ((type == 1 || type == 6) && count == 1)
      b.insert(b.end(), {uint8_t(v), 0, 0, 0});
    else
      u32(v);
  }
  u32(0);
  for (int i = 0; i < 36; ++i) b.push_back(uint8_t(i * 5));
  return b;
}

std::vector<Row> tiff_rows() {
  const auto F = ImageFormat::Tiff;
  const Bytes t = quarvel_test::encode_bytes(quarvel_test::photo(7, 5), ImageFormat::Tiff);
  // Grey of 4 x 3 in one strip; each row below takes one entry out or changes it.
  const std::array<uint32_t, 4> w{256, 3, 1, 4}, h{257, 3, 1, 3}, bps{258, 3, 1, 8}, photometric{262, 3, 1, 1},
      offsets{273, 4, 1, kData}, spp{277, 3, 1, 1}, rows{278, 3, 1, 3}, counts{279, 4, 1, 12};
  // This is grey, 4 x 3 at 8 bits, in one strip of 12 bytes starting at kData.
  const Bytes grey = tiff({w, h, bps, photometric, offsets, spp, rows, counts});
  Bytes far = grey;
  // The directory offset becomes 200, past the 146 bytes of this file.
  far[4] = 200;
  return {
      {"a clean file", F, t},
      {"a clean grey file", F, grey},
      {"a wrong byte order mark", F, set(t, 0, {'I', 'M'})},
      {"version 41", F, set(t, 2, t[0] == 'I' ? std::initializer_list<uint8_t>{41, 0} : std::initializer_list<uint8_t>{0, 41})},
      {"cut inside the header", F, cut(t, 6)},
      {"cut inside the directory", F, cut(grey, 40)},
      {"the directory past the end", F, far},
      {"an empty directory", F, tiff({})},
      {"no image length", F, tiff({w, bps, photometric, offsets, spp, rows, counts})},
      {"width 0", F, tiff({{256, 3, 1, 0}, h, bps, photometric, offsets, spp, rows, counts})},
      {"the width as a long", F, tiff({{256, 4, 1, 4}, h, bps, photometric, offsets, spp, rows, counts})},
      {"the tags out of order", F, tiff({h, w, bps, photometric, offsets, spp, rows, counts})},
      {"no photometric interpretation", F, tiff({w, h, bps, offsets, spp, rows, counts})},
      {"no strip byte counts", F, tiff({w, h, bps, photometric, offsets, spp, rows})},
      {"an unknown compression", F, tiff({w, h, bps, {259, 3, 1, 99}, photometric, offsets, spp, rows, counts})},
      {"no strip offsets", F, tiff({w, h, bps, photometric, spp, rows, counts})},
      {"the width with 2 values", F, tiff({{256, 3, 2, 4}, h, bps, photometric, offsets, spp, rows, counts})},
      {"the width as a byte", F, tiff({{256, 1, 1, 4}, h, bps, photometric, offsets, spp, rows, counts})},
      {"the width as a signed long", F, tiff({{256, 9, 1, 4}, h, bps, photometric, offsets, spp, rows, counts})},
      {"the width as an 8-byte long past the 32 bits", F,
       tiff({{256, 16, 1, kData}, h, bps, photometric, offsets, spp, rows, counts})},
      {"the length as a signed short", F, tiff({w, {257, 8, 1, 3}, bps, photometric, offsets, spp, rows, counts})},
      {"the length as a byte", F, tiff({w, {257, 1, 1, 3}, bps, photometric, offsets, spp, rows, counts})},
      {"the width twice", F, tiff({w, {256, 3, 1, 6}, h, bps, photometric, offsets, spp, rows, counts})},
      {"no width values", F, tiff({{256, 3, 0, 4}, h, bps, photometric, offsets, spp, rows, counts})},
      {"the strip offsets as text", F, tiff({w, h, bps, photometric, {273, 2, 4, kData}, spp, rows, counts})},
      {"planar configuration 3", F, tiff({w, h, bps, photometric, offsets, spp, rows, counts, {284, 3, 1, 3}})},
      {"a sample format of 0", F, tiff({w, h, bps, photometric, offsets, spp, rows, counts, {339, 3, 1, 0}})},
      {"0 samples per pixel", F, tiff({w, h, bps, photometric, offsets, {277, 3, 1, 0}, rows, counts})},
      {"0 bits per sample", F, tiff({w, h, {258, 3, 1, 0}, photometric, offsets, spp, rows, counts})},
      {"0 rows per strip", F, tiff({w, h, bps, photometric, offsets, spp, {278, 3, 1, 0}, counts})},
  };
}

}  // namespace

// Every row must be accepted by both probe paths exactly when the format's library reads its
// header.
TEST(Probe, AcceptsExactlyWhatTheLibraryReads) {
  quarvel_test::TempDir dir;
  std::vector<Row> rows;
  for (auto* make : {jpeg_rows, png_rows, webp_rows, tiff_rows})
    for (Row& r : make()) rows.push_back(std::move(r));
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(format_record_name(r.format)) + ": " + r.name);
    const std::optional<Size> lib = library_header(r.file, r.format);
    const Result<ImageHeader> probe = read_header_bytes(r.file, r.format);
    // The scan's road: the file read in pieces, the format from its name.
    const Result<ImageHeader> from_file =
        read_header(dir.write("probe." + std::string(format_pipeline_name(r.format)), r.file));
    EXPECT_EQ(bool(probe), lib.has_value()) << (probe ? "the probe accepts it" : probe.error());
    EXPECT_EQ(bool(from_file), lib.has_value()) << (from_file ? "the probe accepts it" : from_file.error());
    // Sizes are compared only when the library and both probes accept the file.
    if (!lib || !probe || !from_file) continue;
    EXPECT_EQ(probe->width, lib->width);
    EXPECT_EQ(probe->height, lib->height);
    EXPECT_EQ(from_file->width, lib->width);
    EXPECT_EQ(from_file->height, lib->height);
  }
}
