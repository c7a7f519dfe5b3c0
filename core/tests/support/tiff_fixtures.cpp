/*
 * Builds TIFF test fixtures three ways: libtiff writes a file to a temporary path that is read
 * back as bytes, tiff_from_tags lays out a little-endian file entry by entry in memory, and the
 * editors rewrite a classic TIFF's first directory and its strips or tiles in place. damaged_tiffs
 * and harmless_drops combine them: they make a sound file, then change a count, swap in another
 * block or overwrite bytes, and pair each result with the libtiff message a test should meet.
 * libtiff_read opens a file with handlers that gather every error and warning into a vector, so
 * that tests can compare those messages. The editors read only the first directory and 32-bit
 * offsets.
 */
#include "tiff_fixtures.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fixtures.hpp"
#include "quarvel/base/bytes.hpp"
#include "quarvel/core/codec.hpp"

namespace quarvel_test {

// The file goes through a TempDir because libtiff writes to a path; the bytes are read back with
// read_file only after TIFFClose has finished the file.
Bytes write_tiff(const TiffSpec& s, uint32_t w, uint32_t h, const std::vector<uint8_t>& samples) {
  TempDir dir;
  std::string path = dir.file("t.tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sample_format);
  // YCbCr JPEG takes RGB rows and converts them itself.
  if (s.compression == COMPRESSION_JPEG && s.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (!s.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(s.extra.size()), s.extra.data());
  // The colour map is three planes one after another, n entries each: with two_colours (six
  // entries, n = 2) red is {65535, 0}, green and blue the same, so index 0 is white and 1 is
  // black.
  if (!s.colormap.empty()) {
    size_t n = s.colormap.size() / 3;
    TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n, s.colormap.data() + 2 * n);
  }
  // Bytes per sample, never below 1: bps 16 gives 2, bps 8 and bps 1 both give 1. Packed bit rows
  // are copied whole in the strip branch and do not use this width.
  size_t bs = std::max<size_t>(1, s.bps / 8);
  bool separate = s.planar == PLANARCONFIG_SEPARATE;
  // Separate planar configuration writes spp planes of one sample each; contiguous writes one
  // plane of spp samples. RGB separate gives planes = 3, per = 1.
  unsigned planes = separate ? s.spp : 1, per = separate ? 1 : s.spp;
  // Planes of the interleaved samples.
  auto sample_at = [&](uint32_t x, uint32_t y, unsigned p, unsigned k) {
    // The input is always interleaved, so in separate mode plane p picks sample p and in
    // contiguous mode k does. For w = 24, spp = 3, bs = 1, x = 2, y = 1, k = 1: ((24 + 2) * 3 + 1)
    // * 1 = 79.
    size_t i = ((size_t(y) * w + x) * s.spp + (separate ? p : k)) * bs;
    return &samples[i];
  };
  if (s.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile(16 * 16 * per * bs);
    for (unsigned p = 0; p < planes; ++p)
      for (uint32_t ty = 0; ty < h; ty += 16)
        for (uint32_t tx = 0; tx < w; tx += 16) {
          // An edge tile is cleared first so that its part beyond the image is zeros and not the
          // previous tile's pixels.
          std::fill(tile.begin(), tile.end(), 0);
          // Clamping to the image makes partial tiles: with w = 24 the second tile across takes x
          // 16..23 and leaves columns 8..15 of the tile zero.
          for (uint32_t y = ty; y < std::min(h, ty + 16); ++y)
            for (uint32_t x = tx; x < std::min(w, tx + 16); ++x)
              for (unsigned k = 0; k < per; ++k)
                std::memcpy(&tile[(((y - ty) * 16 + (x - tx)) * per + k) * bs], sample_at(x, y, p, k), bs);
          TIFFWriteTile(t, tile.data(), tx, ty, 0, uint16_t(p));
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
    // Bytes of one row: packed bits when bps < 8, e.g. 128 one-bit pixels give (128 + 7) / 8 = 16;
    // otherwise width times samples times bytes, e.g. 64 * 3 * 1 = 192.
    size_t row = s.bps < 8 ? (size_t(w) * s.bps + 7) / 8 : size_t(w) * per * bs;
    std::vector<uint8_t> line(row);
    for (unsigned p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < h; ++y) {
        // Packed rows are already in the file's layout, so row y is taken straight from the
        // samples at y * row.
        if (s.bps < 8)
          std::memcpy(line.data(), &samples[y * row], row);
        else
          for (uint32_t x = 0; x < w; ++x)
            for (unsigned k = 0; k < per; ++k) std::memcpy(&line[(x * per + k) * bs], sample_at(x, y, p, k), bs);
        // For a separate configuration every row of plane 0 is written before plane 1 begins, as
        // the loop nest orders them.
        TIFFWriteScanline(t, line.data(), y, uint16_t(p));
      }
  }
  TIFFClose(t);
  return *quarvel_core::read_file(path);
}

namespace {

void put32(Bytes& out, uint32_t v) {
  // Little-endian, as tiff_from_tags writes its header: 0x0102 becomes 02 01 00 00.
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Where the first directory's entry for `tag` stands in a classic TIFF, with
// the file's byte order; 0 when there is none.
struct Entry {
  size_t at = 0;
  bool be = false;
};
Entry find_entry(const Bytes& f, uint16_t tag) {
  if (f.size() < 8) return {};
  // The first byte decides the byte order: 'M' is big-endian, anything else is read as
  // little-endian.
  const bool be = f[0] == 'M';
  auto u16 = [&](size_t i) { return quarvel::bytes::u16(&f[i], be); };
  const size_t ifd = quarvel::bytes::u32(&f[4], be);
  if (ifd + 2 > f.size()) return {};
  // Each entry is 12 bytes (tag, type, count, value or offset); the loop also stops at the file's
  // end, so a truncated directory yields no match for the entries past it.
  for (size_t i = 0, n = u16(ifd); i < n && ifd + 2 + 12 * (i + 1) <= f.size(); ++i)
    if (u16(ifd + 2 + 12 * i) == tag) return {ifd + 2 + 12 * i, be};
  return {};
}

}  // namespace

Bytes tiff_from_tags(const std::vector<TiffTag>& tags, const Bytes& data, bool loop) {
  Bytes b = {'I', 'I', 42, 0};
  // The directory starts right after the data, at an even offset: 32 data bytes put it at 40, 33
  // bytes at 42.
  const uint32_t ifd = uint32_t(kTagDataAt + data.size() + (data.size() & 1));
  put32(b, ifd);
  b.insert(b.end(), data.begin(), data.end());
  // Pads the odd data length with one zero byte up to the directory.
  b.resize(ifd, 0);
  Bytes arrays;
  // Out-of-line values start after the count (2), the entries (12 each) and the next link (4): ten
  // tags at 40 give 40 + 2 + 120 + 4 = 166.
  const uint32_t arrays_at = ifd + 2 + 12 * uint32_t(tags.size()) + 4;
  // The entry count as a little-endian 16-bit number, of which only tags.size()'s low byte is
  // written.
  b.insert(b.end(), {uint8_t(tags.size()), 0});
  for (const TiffTag& t : tags) {
    Bytes v;
    for (uint32_t x : t.values) {
      // SHORT takes two bytes, LONG and RATIONAL four per value, and every other type one byte,
      // truncating each value to that width.
      if (t.type == 3)
        v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
      else if (t.type == 4 || t.type == 5)
        put32(v, x);
      else
        v.push_back(uint8_t(x));
    }
    b.insert(b.end(), {uint8_t(t.tag), uint8_t(t.tag >> 8), uint8_t(t.type), 0});
    // A RATIONAL's count is its number of pairs: {300, 1, 300, 1} gives 2.
    put32(b, uint32_t(t.type == 5 ? t.values.size() / 2 : t.values.size()));
    // Values of up to four bytes sit in the entry itself, zero-padded: one SHORT 8 is 08 00 00 00.
    if (v.size() <= 4) {
      v.resize(4, 0);
      b.insert(b.end(), v.begin(), v.end());
    } else {
      put32(b, arrays_at + uint32_t(arrays.size()));
      arrays.insert(arrays.end(), v.begin(), v.end());
      // Each array is padded to an even length so that the next one starts on an even offset.
      if (arrays.size() & 1) arrays.push_back(0);
    }
  }
  put32(b, loop ? ifd : 0);
  // Arrays come last, so a tag whose values are the only ones too large for an entry has its data
  // as the file's final bytes; tag_drop_tiff cuts there.
  b.insert(b.end(), arrays.begin(), arrays.end());
  return b;
}

std::vector<TiffTag> grey_strip_tags(uint32_t width, uint32_t height, uint32_t strip_bytes, std::vector<TiffTag> more) {
  std::vector<TiffTag> tags = {{256, 4, {width}}, {257, 4, {height}}, {258, 3, {8}},
                               {259, 3, {1}},     {262, 3, {1}},      {273, 4, {kTagDataAt}},
                               {277, 3, {1}},     {278, 4, {height}}, {279, 4, {strip_bytes}}};
  tags.insert(tags.end(), more.begin(), more.end());
  // Sorting keeps the directory in ascending tag order; stability keeps an added tag after a
  // default one of the same number, e.g. Orientation (274) goes between 273 and 277.
  std::stable_sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
  return tags;
}

std::vector<uint32_t> tiff_values(const Bytes& f, uint16_t tag) {
  const Entry e = find_entry(f, tag);
  if (!e.at) return {};
  auto u16 = [&](size_t i) { return quarvel::bytes::u16(&f[i], e.be); };
  auto u32 = [&](size_t i) { return quarvel::bytes::u32(&f[i], e.be); };
  const uint16_t type = u16(e.at + 2);
  const uint32_t n = u32(e.at + 4), unit = type == 3 ? 2 : 4;
  // Up to four bytes of values are read from the entry itself (two SHORTs, one LONG); more are
  // read at the offset the entry holds. Every type other than SHORT is read as four-byte values.
  const size_t at = n * unit <= 4 ? e.at + 8 : u32(e.at + 8);
  std::vector<uint32_t> out;
  // Values that run past the file's end are left out, so a truncated array returns fewer values
  // than its count.
  for (uint32_t i = 0; i < n && at + (i + 1) * unit <= f.size(); ++i)
    out.push_back(unit == 2 ? u16(at + i * unit) : u32(at + i * unit));
  return out;
}

void set_tiff_value(Bytes& f, uint16_t tag, size_t index, uint32_t value) {
  const Entry e = find_entry(f, tag);
  // gtest's fatal assertions return from this void function, so a missing tag, an index past the
  // count or an offset past the file's end changes nothing.
  ASSERT_TRUE(e.at) << "no tag " << tag;
  auto u32 = [&](size_t i) { return quarvel::bytes::u32(&f[i], e.be); };
  const uint16_t type = quarvel::bytes::u16(&f[e.at + 2], e.be);
  const uint32_t n = u32(e.at + 4), unit = type == 3 ? 2 : 4;
  ASSERT_LT(index, n);
  const size_t at = (n * unit <= 4 ? e.at + 8 : u32(e.at + 8)) + index * unit;
  ASSERT_LE(at + unit, f.size());
  for (uint32_t k = 0; k < unit; ++k) {
    // The value goes in the file's byte order: big-endian with a LONG writes bits 24..31 first; a
    // SHORT keeps only the low 16 bits.
    const uint32_t shift = 8 * (e.be ? unit - 1 - k : k);
    f[at + k] = uint8_t(value >> shift);
  }
}

namespace {
// The tags that locate the blocks: strips, else tiles.
std::pair<uint16_t, uint16_t> block_tags(const Bytes& f) {
  // A file with a StripOffsets entry is treated as stripped, any other as tiled.
  if (find_entry(f, TIFFTAG_STRIPOFFSETS).at) return {TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS};
  return {TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS};
}
}  // namespace

Bytes tiff_block(const Bytes& f, size_t index) {
  const auto [offsets, counts] = block_tags(f);
  // at() throws when index is past the tag's values, including when the tag is missing and the
  // vector is empty.
  const uint32_t at = tiff_values(f, offsets).at(index), n = tiff_values(f, counts).at(index);
  return Bytes(f.begin() + at, f.begin() + at + n);
}

void set_tiff_block(Bytes& f, size_t index, const Bytes& data) {
  const auto [offsets, counts] = block_tags(f);
  // The new block goes at the old end of the file; the old bytes stay where they were, no longer
  // pointed to.
  const uint32_t at = uint32_t(f.size());
  f.insert(f.end(), data.begin(), data.end());
  set_tiff_value(f, offsets, index, at);
  set_tiff_value(f, counts, index, uint32_t(data.size()));
}

Bytes old_style_lzw(const Bytes& data) {
  // Nine-bit codes only: a clear code before the table could grow a tenth bit.
  constexpr uint32_t kClear = 256, kEnd = 257, kRun = 200;
  Bytes out;
  uint32_t acc = 0, bits = 0;
  auto code = [&](uint32_t c) {
    acc |= c << bits;
    // Codes are packed from the low bit up, a byte sent out whenever eight bits are ready: the
    // first clear code 256 sends 0x00 and leaves one bit set in acc.
    for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
  };
  for (size_t i = 0; i < data.size(); ++i) {
    // A clear code before every 200 data bytes, the first one included; each data byte is sent as
    // its own literal code.
    if (i % kRun == 0) code(kClear);
    code(data[i]);
  }
  code(kEnd);
  // The last partial byte, with its high bits zero.
  if (bits) out.push_back(uint8_t(acc));
  return out;
}

Bytes packbits(std::span<const uint8_t> data) {
  Bytes out;
  size_t literal = 0;  // where the pending literal stretch starts
  auto flush = [&](size_t end) {
    // A pending literal stretch goes out in chunks of at most 128 bytes, each with the header n -
    // 1: 130 bytes give a header 127 with 128 bytes, then 1 with 2.
    for (size_t i = literal; i < end; i += 128) {
      const size_t n = std::min<size_t>(128, end - i);
      out.push_back(uint8_t(n - 1));
      out.insert(out.end(), data.begin() + ptrdiff_t(i), data.begin() + ptrdiff_t(i + n));
    }
  };
  for (size_t i = 0; i < data.size();) {
    size_t run = 1;
    while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
    // Runs of one or two equal bytes stay inside the literal stretch rather than being coded as
    // replicates.
    if (run < 3) {
      i += run;
      continue;
    }
    flush(i);
    // The replicate header is 1 - run as a signed byte: 12 equal bytes give -11, stored as 0xF5.
    out.push_back(uint8_t(1 - int(run)));
    out.push_back(data[i]);
    i += run;
    literal = i;
  }
  flush(data.size());
  return out;
}

PackBitsTiff packbits_tiff() {
  PackBitsTiff t;
  t.rows.resize(24 * 10);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 24; ++x) t.rows[y * 24 + x] = uint8_t(x < 12 ? x * 11 + y * 7 : 20 + y * 20);
  // Rows per strip 4 gives strips of rows 0-3, 4-7 and 8-9.
  t.file = write_tiff({PHOTOMETRIC_MINISBLACK, 8, 1, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, SAMPLEFORMAT_UINT,
                       false, {}, {}, 4},
                      24, 10, t.rows);
  return t;
}

std::vector<uint8_t> bilevel_rows(uint32_t w, uint32_t h) {
  const size_t row = (w + 7) / 8;
  std::vector<uint8_t> bits(row * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if ((x / (3 + y % 7) + y / 5) % 2 == 0 || (x * x + y * y) % 97 < 9)
        bits[y * row + x / 8] |= uint8_t(0x80 >> (x % 8));
  return bits;
}

namespace {
// The grey picture of the tag drops with `tag`, whose data (the file's last
// bytes) is cut to half when `cut`.
Bytes tag_drop_tiff(const TiffTag& tag, bool cut) {
  const Bytes grey(size_t(kTagDropWidth) * kTagDropHeight, kTagDropGrey);
  // The pixels lie between the header and the directory, so cutting the file's end leaves them
  // whole.
  Bytes f = tiff_from_tags(grey_strip_tags(kTagDropWidth, kTagDropHeight, uint32_t(grey.size()), {tag}), grey);
  // Removes (values + 1) / 2 bytes from the end: 64 values lose 32 bytes, the 20 values of a
  // 19-character text lose 10.
  if (cut) f.resize(f.size() - (tag.values.size() + 1) / 2);
  return f;
}
}  // namespace

std::vector<DamagedTiff> damaged_tiffs() {
  constexpr uint16_t u = SAMPLEFORMAT_UINT;
  std::vector<DamagedTiff> out;
  // JPEG-compressed strips: RGB ones are read as stored, YCbCr ones through the
  // RGBA reader. Strip 1 cut to half its bytes: libjpeg runs out of data and
  // fills the rest of the strip in grey.
  const Image rgb = photo(64, 48, PixelLayout::Rgb8);
  const std::vector<uint8_t> rgb_samples(rgb.bytes().begin(), rgb.bytes().end());
  const TiffSpec jpeg_rgb{PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, u, false, {}, {}, 16};
  const TiffSpec jpeg_ycbcr{PHOTOMETRIC_YCBCR, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, u, false, {}, {}, 16};
  for (const auto& [road, spec] : {std::pair{"read as stored", jpeg_rgb}, std::pair{"RGBA reader", jpeg_ycbcr}}) {
    Bytes f = write_tiff(spec, 64, 48, rgb_samples);
    // Strip 1's count is halved; its remaining bytes stay in the file but are no longer part of
    // the strip.
    set_tiff_value(f, TIFFTAG_STRIPBYTECOUNTS, 1, tiff_values(f, TIFFTAG_STRIPBYTECOUNTS)[1] / 2);
    out.push_back({std::string("JPEG strip cut short, ") + road, f, spec.photometric == PHOTOMETRIC_YCBCR,
                   "TIFF: JPEGLib: Premature end of JPEG file"});
  }
  // Strip 1 holding the JPEG stream of 8 rows, not 16: libtiff decodes those
  // and leaves the rest of the strip as it was.
  for (const auto& [road, spec] : {std::pair{"read as stored", jpeg_rgb}, std::pair{"RGBA reader", jpeg_ycbcr}}) {
    Bytes f = write_tiff(spec, 64, 48, rgb_samples);
    // A 64 x 8 image with 16 rows per strip has one strip of 8 rows; its stream takes the place of
    // strip 1.
    set_tiff_block(f, 1, tiff_block(write_tiff(spec, 64, 8, rgb_samples), 0));
    out.push_back({std::string("JPEG strip shorter than the strip, ") + road, f, spec.photometric == PHOTOMETRIC_YCBCR,
                   "TIFF: JPEGPreDecode: Improper JPEG strip/tile size, expected 64x16, got 64x8"});
  }
  // The same of a tile inside the picture: 16 x 8 rows of the 16 x 16.
  {
    const TiffSpec tiled{PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, u, true, {}, {}, 0};
    const TiffSpec narrow{PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, u, false, {}, {}, 8};
    // The first 24 * 16 * 3 samples of the photo, taken as a 24-wide picture: two tiles across,
    // one down.
    Bytes f = write_tiff(tiled, 24, 16, std::vector<uint8_t>(rgb_samples.begin(), rgb_samples.begin() + 24 * 16 * 3));
    set_tiff_block(f, 0, tiff_block(write_tiff(narrow, 16, 8, rgb_samples), 0));
    out.push_back({"JPEG tile shorter than its part of the picture, read as stored", f, false,
                   "TIFF: JPEGPreDecode: Improper JPEG strip/tile size, expected 16x16, got 16x8"});
  }
  // The end-of-image marker in the middle of strip 1's data.
  {
    Bytes f = write_tiff(jpeg_rgb, 64, 48, rgb_samples);
    // The middle of strip 1's data, where two bytes are overwritten with the end-of-image marker.
    const size_t at = tiff_values(f, TIFFTAG_STRIPOFFSETS)[1] + tiff_values(f, TIFFTAG_STRIPBYTECOUNTS)[1] / 2;
    f[at] = 0xFF, f[at + 1] = 0xD9;
    out.push_back({"JPEG strip ended by a marker, read as stored", f, false,
                   "TIFF: JPEGLib: Corrupt JPEG data: premature end of data segment"});
  }
  // Stray bytes before the end marker of strip 1: the decoder, out of step,
  // ended the scan short of them.
  for (const auto& [road, spec] : {std::pair{"read as stored", jpeg_rgb}, std::pair{"RGBA reader", jpeg_ycbcr}}) {
    Bytes f = write_tiff(spec, 64, 48, rgb_samples);
    Bytes strip = tiff_block(f, 1);
    // Sixteen 0x5A bytes go before the strip's last two bytes, its end marker.
    strip.insert(strip.end() - 2, 16, 0x5A);
    set_tiff_block(f, 1, strip);
    std::string said = "no warning of stray bytes";
    // The expected text is what libtiff itself warns for this file; substr(2) drops the "W " mark,
    // and the last matching warning is kept.
    for (const std::string& m : libtiff_read(f, spec.photometric == PHOTOMETRIC_YCBCR).messages)
      if (m.starts_with("W JPEGLib: Corrupt JPEG data: ")) said = "TIFF: " + m.substr(2);
    out.push_back({std::string("JPEG strip with bytes before its end marker, ") + road, f,
                   spec.photometric == PHOTOMETRIC_YCBCR, said});
  }
  // PackBits strips coded whole, one run's count raised by two: the rest of
  // the strip is out of step, and libtiff drops what runs past its end. In the
  // last strip too, which holds only the image's rows.
  {
    const PackBitsTiff p = packbits_tiff();
    for (const size_t strip : {size_t(1), size_t(2)}) {
      const size_t rows = strip == 2 ? 2 : 4;
      // Strip 1 is sample bytes 96..191 (rows 4-7), strip 2 bytes 192..239 (rows 8-9).
      Bytes stream = packbits(std::span(p.rows).subspan(strip * 4 * 24, rows * 24));
      stream[13] = uint8_t(stream[13] - 2);  // the first row's replicate run: 12 equal bytes, now 14
      Bytes f = p.file;
      set_tiff_block(f, strip, stream);
      out.push_back({std::string("PackBits run too long in ") + (strip == 2 ? "the last strip" : "a strip"), f, false,
                     "TIFF: PackBitsDecode: Discarding 2 bytes to avoid buffer overrun"});
    }
  }
  // Fax data: grey (min-is-white) bilevel is read as stored, a two-colour
  // palette through the RGBA reader. Two bytes overwritten at k/8 of the strip:
  // a code word that does not decode (which the decoder skips), or rows that
  // end early or run long (which it pads or cuts).
  const uint32_t fw = 128, fh = 96;
  // With 96 rows per strip the 128 x 96 picture is one strip, so strip 0 holds all the fax data.
  const std::vector<uint8_t> bits = bilevel_rows(fw, fh);
  // Index 0 white, 1 black, as in min-is-white.
  const std::vector<uint16_t> two_colours = {65535, 0, 65535, 0, 65535, 0};
  struct Fax {
    const char* name;
    uint16_t compression;
    unsigned eighths;
    uint8_t fill;
    const char* error;
  };
  const Fax faxes[] = {
      {"G4 code word that does not decode", COMPRESSION_CCITTFAX4, 3, 0x00,
       "TIFF: Fax4Decode: Bad code word at line 35 of strip 0 (x 103)"},
      {"G4 row too long", COMPRESSION_CCITTFAX4, 6, 0xFF,
       "TIFF: Fax4Decode: Line length mismatch at line 71 of strip 0 (got 152, expected 128)"},
      {"G3 row too long", COMPRESSION_CCITTFAX3, 2, 0x00,
       "TIFF: Fax3Decode1D: Line length mismatch at line 24 of strip 0 (got 129, expected 128)"},
      {"G3 row ended early", COMPRESSION_CCITTFAX3, 3, 0x00,
       "TIFF: Fax3Decode1D: Premature EOL at line 35 of strip 0 (got 121, expected 128)"},
  };
  // A tag whose loss changes the output, dropped by the directory read: a
  // colour profile, XMP or IPTC whose data the file ends inside (the pixels,
  // before it, read whole), or an orientation, an EXIF directory or a
  // transfer function whose count is wrong.
  {
    // 64 values of 0x5A, the out-of-line data the cut drops cut into.
    const std::vector<uint32_t> block(64, 0x5A);
    struct Drop {
      const char* name;
      TiffTag tag;
      bool cut;  // its data the file's last bytes, cut to half; else its count is wrong
      const char* said;
      const char* module = "TIFFFetchNormalTag";
    };
    const Drop drops[] = {
        {"ICC Profile", {TIFFTAG_ICCPROFILE, 7, block}, true, "IO error during reading of"},
        {"XMLPacket", {TIFFTAG_XMLPACKET, 1, block}, true, "IO error during reading of"},
        {"RichTIFFIPTC", {TIFFTAG_RICHTIFFIPTC, 4, block}, true, "IO error during reading of"},
        {"Orientation", {TIFFTAG_ORIENTATION, 3, {1, 1}}, false, "Incorrect count for"},
        {"EXIFIFDOffset", {TIFFTAG_EXIFIFD, 4, {8, 8}}, false, "Incorrect count for"},
        // Read with the directory's own tags, not as a plain one.
        {"TransferFunction",
         {TIFFTAG_TRANSFERFUNCTION, 3, std::vector<uint32_t>(100, 7)},
         false,
         "Incorrect count for",
         "TIFFReadDirectory"},
    };
    for (const Drop& d : drops)
      out.push_back({std::string(d.name) + (d.cut ? " cut short" : " with a wrong count"), tag_drop_tiff(d.tag, d.cut),
                     false, std::string("TIFF: ") + d.module + ": " + d.said + " \"" + d.name + "\"; tag ignored"});
  }
  for (const Fax& x : faxes)
    for (bool palette : {false, true}) {
      // A palette of one bit takes two colours, the six entries of two_colours; those files are
      // read through the RGBA reader.
      const TiffSpec spec{palette ? uint16_t(PHOTOMETRIC_PALETTE) : uint16_t(PHOTOMETRIC_MINISWHITE),
                          1,
                          1,
                          PLANARCONFIG_CONTIG,
                          x.compression,
                          u,
                          false,
                          {},
                          palette ? two_colours : std::vector<uint16_t>{},
                          fh};
      Bytes f = write_tiff(spec, fw, fh, bits);
      // The overwritten spot lies eighths/8 into the strip: a strip of 1000 bytes and eighths 3
      // give offset + 375.
      const size_t at =
          tiff_values(f, TIFFTAG_STRIPOFFSETS)[0] + tiff_values(f, TIFFTAG_STRIPBYTECOUNTS)[0] * x.eighths / 8;
      f[at] = f[at + 1] = x.fill;
      out.push_back({std::string(x.name) + (palette ? ", RGBA reader" : ", read as stored"), f, palette, x.error});
    }
  return out;
}

namespace {
int keep(TIFF*, void* user, const char* mark, const char* module, const char* fmt, va_list ap) {
  char buf[512];
  // Formats into a 512-byte buffer; longer messages are truncated by vsnprintf.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  // The user pointer is the vector of messages libtiff_read registered; a null module leaves only
  // ": text" after the mark.
  static_cast<std::vector<std::string>*>(user)->push_back(std::string(mark) + (module ? module : "") + ": " + buf);
  return 1;
}
int keep_error(TIFF* t, void* user, const char* module, const char* fmt, va_list ap) {
  return keep(t, user, "E ", module, fmt, ap);
}
int keep_warning(TIFF* t, void* user, const char* module, const char* fmt, va_list ap) {
  return keep(t, user, "W ", module, fmt, ap);
}
}  // namespace

std::vector<uint32_t> tiff_text(std::string_view text) {
  // Each character becomes one value, then the terminating NUL: "ab" gives {97, 98, 0}.
  std::vector<uint32_t> v(text.begin(), text.end());
  v.push_back(0);
  return v;
}

std::vector<HarmlessDrop> harmless_drops() {
  struct Drop {
    const char* name;
    TiffTag tag;
    bool cut;  // its data the file's last bytes, cut to half; else its count is wrong
    const char* said;
  };
  const Drop drops[] = {
      {"DateTime past the file's end",
       {TIFFTAG_DATETIME, 2, tiff_text("2024:05:06 07:08:09")},
       true,
       "IO error during reading of \"DateTime\""},
      {"Software past the file's end",
       {TIFFTAG_SOFTWARE, 2, tiff_text("a scanner's own writer, 2.1")},
       true,
       "IO error during reading of \"Software\""},
      {"ImageDescription past the file's end",
       {TIFFTAG_IMAGEDESCRIPTION, 2, tiff_text("a page of a ledger, 1912")},
       true,
       "IO error during reading of \"ImageDescription\""},
      {"a private tag libtiff does not know past the file's end",
       {42112, 2, tiff_text("<GDALMetadata><Item name=\"scale\">1</Item></GDALMetadata>")},
       true,
       "IO error during reading of \"Tag 42112\""},
      {"Photoshop's block past the file's end",
       {TIFFTAG_PHOTOSHOP, 1, std::vector<uint32_t>(48, 0x38)},
       true,
       "IO error during reading of \"Photoshop\""},
      {"XResolution with a wrong count",
       {TIFFTAG_XRESOLUTION, 5, {300, 1, 300, 1}},
       false,
       "Incorrect count for \"XResolution\""},
      {"ResolutionUnit with a wrong count",
       {TIFFTAG_RESOLUTIONUNIT, 3, {2, 2}},
       false,
       "Incorrect count for \"ResolutionUnit\""},
  };
  std::vector<HarmlessDrop> out;
  // Same files as the damaged set's drops, but the expected text lacks the "TIFF: " prefix.
  for (const Drop& d : drops)
    out.push_back(
        {d.name, tag_drop_tiff(d.tag, d.cut), std::string("TIFFFetchNormalTag: ") + d.said + "; tag ignored"});
  return out;
}

LibtiffRead libtiff_read(const Bytes& file, bool rgba) {
  LibtiffRead r;
  TempDir dir;
  // libtiff opens a path, so the bytes are written to a temporary file first.
  const std::string path = dir.write("r.tif", file);
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  // Both handlers share r.messages, so errors and warnings stay in the order libtiff reported
  // them.
  TIFFOpenOptionsSetErrorHandlerExtR(o, keep_error, &r.messages);
  TIFFOpenOptionsSetWarningHandlerExtR(o, keep_warning, &r.messages);
  TIFF* t = TIFFOpenExt(path.c_str(), "r", o);
  TIFFOpenOptionsFree(o);
  // A file libtiff cannot open leaves ok false; messages still hold what it said while trying.
  if (!t) return r;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  r.ok = true;
  if (rgba) {
    std::vector<uint32_t> raster(size_t(w) * h);
    r.ok = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1) == 1;
  } else if (TIFFIsTiled(t)) {
    std::vector<uint8_t> tile(size_t(TIFFTileSize(t)));
    for (uint32_t i = 0; i < TIFFNumberOfTiles(t); ++i)
      r.ok = TIFFReadEncodedTile(t, i, tile.data(), tmsize_t(tile.size())) >= 0 && r.ok;
  } else {
    std::vector<uint8_t> strip(size_t(TIFFStripSize(t)));
    for (uint32_t i = 0; i < TIFFNumberOfStrips(t); ++i)
      r.ok = TIFFReadEncodedStrip(t, i, strip.data(), tmsize_t(strip.size())) >= 0 && r.ok;
  }
  TIFFClose(t);
  return r;
}

}  // namespace quarvel_test
