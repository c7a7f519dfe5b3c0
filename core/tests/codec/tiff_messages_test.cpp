// What libtiff says while a TIFF is read, and which of it fails the image: the
// damage its decoders report (even when the read call goes on and succeeds)
// fails on every road, the messages that lose no pixel leave the image as read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "fixtures.hpp"
#include "quarvel/core/codec.hpp"
#include "tiff_fixtures.hpp"

using namespace quarvel_core;
using namespace quarvel_test;

namespace {

bool said(const LibtiffRead& r, const std::string& text) {
  return std::any_of(r.messages.begin(), r.messages.end(),
                     [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

std::string all(const LibtiffRead& r) {
  std::string out;
  for (const auto& m : r.messages) out += m + "\n";
  return out;
}

// libtiff's RGBA reader's picture, top row first, without alpha: what the
// decoder makes of the files only that reader reads.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
Image rgba_reader_rgb(const Bytes& file) {
  TempDir dir;
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(o, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(o, quiet, nullptr);
  TIFF* t = TIFFOpenExt(dir.write("r.tif", file).c_str(), "r", o);
  TIFFOpenOptionsFree(o);
  EXPECT_TRUE(t);
  if (!t) return Image(1, 1, PixelLayout::Rgb8);
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster(size_t(w) * h);
  EXPECT_TRUE(TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0));
  TIFFClose(t);
  Image rgb(w, h, PixelLayout::Rgb8);
  for (size_t i = 0; i < raster.size(); ++i) {
    rgb.data()[3 * i] = uint8_t(TIFFGetR(raster[i]));
    rgb.data()[3 * i + 1] = uint8_t(TIFFGetG(raster[i]));
    rgb.data()[3 * i + 2] = uint8_t(TIFFGetB(raster[i]));
  }
  return rgb;
}

// The bilevel rows as the decoder gives them: grey, 255 for white.
Image bilevel_image(const std::vector<uint8_t>& bits, uint32_t w, uint32_t h, PixelLayout layout) {
  Image img(w, h, layout);
  const unsigned ch = layout == PixelLayout::L8 ? 1 : 3;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool black = bits[y * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8));
      for (unsigned c = 0; c < ch; ++c) img.row(y)[x * ch + c] = black ? 0 : 255;
    }
  return img;
}

// A grey JPEG of 40 x 32 with a restart marker after each band of 8 rows.
Bytes grey_jpeg_with_restarts() {
  Image band(40, 8, PixelLayout::L8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 40; ++x) band.row(y)[x] = uint8_t(x * 6 + y * 9);
  return libjpeg_repeated(band, 4);
}

// A one-strip grey TIFF whose strip is the whole JPEG stream, tables inline.
Bytes grey_jpeg_tiff(const Bytes& jpeg, uint32_t w, uint32_t h) {
  return tiff_from_tags({{256, 4, {w}},
                         {257, 4, {h}},
                         {258, 3, {8}},
                         {259, 3, {COMPRESSION_JPEG}},
                         {262, 3, {PHOTOMETRIC_MINISBLACK}},
                         {273, 4, {kTagDataAt}},
                         {277, 3, {1}},
                         {278, 4, {h}},
                         {279, 4, {uint32_t(jpeg.size())}}},
                        jpeg);
}

// The JPEG with `n` stray bytes put in front of the first marker `marker`.
Bytes with_stray_bytes(Bytes jpeg, uint8_t marker, size_t n) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) {
      jpeg.insert(jpeg.begin() + ptrdiff_t(i), n, uint8_t(0x5A));
      return jpeg;
    }
  ADD_FAILURE() << "no marker " << int(marker);
  return jpeg;
}

}  // namespace

// Damage that libtiff reports fails the image with libtiff's words, though its
// read call itself succeeds and only the message tells; messages about the
// directory, about a form that libtiff reads whole, stray JPEG bytes between
// header segments and a PackBits last strip coded past the image's last row
// leave the image as read.
TEST(TiffMessages, OnlyMessagesThatLosePixelsFailTheImage) {
  std::vector<DamagedTiff> damaged = damaged_tiffs();
  // Stray bytes in front of a restart marker: data skipped to find it.
  damaged.push_back({"JPEG stray bytes before a restart marker, read as stored",
                     grey_jpeg_tiff(with_stray_bytes(grey_jpeg_with_restarts(), 0xD1, 3), 40, 32), false,
                     "TIFF: JPEGLib: Corrupt JPEG data: 3 extraneous bytes before marker 0xd1"});
  // Past the first scan stray bytes stand only after data decoded out of step.
  damaged.push_back({"JPEG stray bytes before the end marker, read as stored",
                     grey_jpeg_tiff(with_stray_bytes(grey_jpeg_with_restarts(), 0xD9, 3), 40, 32), false,
                     "TIFF: JPEGLib: Corrupt JPEG data: 1 extraneous bytes before marker 0xd9"});
  for (const DamagedTiff& c : damaged) {
    SCOPED_TRACE(c.name);
    const LibtiffRead lib = libtiff_read(c.file, c.rgba);
    EXPECT_TRUE(lib.ok) << all(lib);
    EXPECT_TRUE(said(lib, c.error.substr(6))) << all(lib);
    auto r = decode(c.file, ImageFormat::Tiff, DecodeLimits::defaults());
    EXPECT_EQ(r ? std::string("(decoded)") : r.error(), c.error);
  }

  const uint32_t w = 24, h = 10;
  Bytes grey(size_t(w) * h), rgbx(size_t(w) * h * 4);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 7 + i / w);
  for (size_t i = 0; i < rgbx.size(); ++i) rgbx[i] = uint8_t(i * 5 + 3);
  Image grey_img(w, h, PixelLayout::L8), rgb_img(w, h, PixelLayout::Rgb8);
  std::memcpy(grey_img.data(), grey.data(), grey.size());
  for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(rgb_img.data() + 3 * i, &rgbx[4 * i], 3);
  // A grey strip of the pixels above, with these tags added.
  auto grey_tiff = [&](std::vector<TiffTag> more, const Bytes& data, uint16_t compression, uint32_t count) {
    std::vector<TiffTag> tags = {{256, 4, {w}},           {257, 4, {h}}, {258, 3, {8}},
                                 {259, 3, {compression}}, {262, 3, {1}}, {273, 4, {kTagDataAt}},
                                 {277, 3, {1}},           {278, 4, {h}}, {279, 4, {count}}};
    tags.insert(tags.end(), more.begin(), more.end());
    std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    return tiff_from_tags(tags, data);
  };
  const Bytes lzw = old_style_lzw(grey);
  const std::vector<uint32_t> description = {'a', 'b', 'c', 'd'};
  // RGB with a fourth sample that ExtraSamples does not name: libtiff names it.
  const Bytes rgb_unnamed_extra = tiff_from_tags({{256, 4, {w}},
                                                  {257, 4, {h}},
                                                  {258, 3, {8, 8, 8, 8}},
                                                  {259, 3, {1}},
                                                  {262, 3, {PHOTOMETRIC_RGB}},
                                                  {273, 4, {kTagDataAt}},
                                                  {277, 3, {4}},
                                                  {278, 4, {h}},
                                                  {279, 4, {uint32_t(rgbx.size())}}},
                                                 rgbx);
  // The clean fax files of the damaged set.
  const uint32_t fw = 128, fh = 96;
  const std::vector<uint8_t> bits = bilevel_rows(fw, fh);
  const std::vector<uint16_t> two_colours = {65535, 0, 65535, 0, 65535, 0};  // 0 white, 1 black
  auto fax = [&](uint16_t compression, bool palette) {
    return write_tiff({palette ? uint16_t(PHOTOMETRIC_PALETTE) : uint16_t(PHOTOMETRIC_MINISWHITE),
                       1,
                       1,
                       PLANARCONFIG_CONTIG,
                       compression,
                       SAMPLEFORMAT_UINT,
                       false,
                       {},
                       palette ? two_colours : std::vector<uint16_t>{},
                       fh},
                      fw, fh, bits);
  };
  // Old-style JPEG: the strip is a whole JPEG stream, which the interchange
  // format tags also point at; libtiff supplies a missing SamplesPerPixel.
  const Image photo_rgb = photo(32, 16, PixelLayout::Rgb8);
  const Bytes jfif = libjpeg_bytes(photo_rgb);
  auto ojpeg_tiff = [&](bool spp, std::vector<uint32_t> subsampling = {}) {
    std::vector<TiffTag> tags = {{256, 4, {32}},
                                 {257, 4, {16}},
                                 {258, 3, {8, 8, 8}},
                                 {259, 3, {COMPRESSION_OJPEG}},
                                 {262, 3, {PHOTOMETRIC_YCBCR}},
                                 {273, 4, {kTagDataAt}},
                                 {277, 3, {3}},
                                 {278, 4, {16}},
                                 {279, 4, {uint32_t(jfif.size())}},
                                 {513, 4, {kTagDataAt}},
                                 {514, 4, {uint32_t(jfif.size())}}};
    if (!spp) tags.erase(tags.begin() + 6);
    if (!subsampling.empty()) tags.push_back({530, 3, subsampling});
    return tiff_from_tags(tags, jfif);
  };
  const Bytes ojpeg = ojpeg_tiff(true), ojpeg_without_spp = ojpeg_tiff(false);
  // A subsampling tag that the JPEG data (2 x 2) contradicts: libtiff takes the data's.
  const Bytes ojpeg_subsampling = ojpeg_tiff(true, {1, 1});
  const Bytes restarts = grey_jpeg_with_restarts();
  // JPEG tiles of 16 x 16 over 24 x 16 pixels, the right one's stream cropped
  // to the 8 columns inside the picture (as some writers do).
  const Image tiles_src = photo(24, 16, PixelLayout::Rgb8);
  const std::vector<uint8_t> tiles_samples(tiles_src.bytes().begin(), tiles_src.bytes().end());
  std::vector<uint8_t> right_columns;
  for (uint32_t y = 0; y < 16; ++y)
    right_columns.insert(right_columns.end(), tiles_src.row(y) + 16 * 3, tiles_src.row(y) + 24 * 3);
  const Bytes jpeg_tiles =
      write_tiff({PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, SAMPLEFORMAT_UINT, true, {}, {}, 0}, 24,
                 16, tiles_samples);
  Bytes cropped_edge = jpeg_tiles;
  set_tiff_block(
      cropped_edge, 1,
      tiff_block(
          write_tiff(
              {PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, SAMPLEFORMAT_UINT, false, {}, {}, 16}, 8,
              16, right_columns),
          0));
  // The last strip's stream holding all its 4 rows, the 2 past the image's
  // last as its last row ends: one run of equal bytes across the image's end.
  const PackBitsTiff packbits_file = packbits_tiff();
  Bytes packbits_whole_last_strip = packbits_file.file;
  {
    std::vector<uint8_t> rows(packbits_file.rows.begin() + 8 * 24, packbits_file.rows.end());
    rows.insert(rows.end(), 2 * 24, rows.back());
    set_tiff_block(packbits_whole_last_strip, 2, packbits(rows));
  }
  Image packbits_image(24, 10, PixelLayout::L8);
  std::memcpy(packbits_image.data(), packbits_file.rows.data(), packbits_file.rows.size());
  // JPEG strips of 8 rows over 16, the image then said to be 10 rows high: the
  // last strip's stream still holds 8 rows, of which the first 2 are the image's.
  const Image sixteen_rows = photo(32, 16, PixelLayout::Rgb8);
  Bytes jpeg_whole_last_strip =
      write_tiff({PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, SAMPLEFORMAT_UINT, false, {}, {}, 8}, 32,
                 16, std::vector<uint8_t>(sixteen_rows.bytes().begin(), sixteen_rows.bytes().end()));
  const Image jpeg_sixteen_rows = *decode(jpeg_whole_last_strip, ImageFormat::Tiff, DecodeLimits::defaults());
  set_tiff_value(jpeg_whole_last_strip, TIFFTAG_IMAGELENGTH, 0, 10);
  Image jpeg_ten_rows(32, 10, PixelLayout::Rgb8);
  std::memcpy(jpeg_ten_rows.data(), jpeg_sixteen_rows.data(), jpeg_ten_rows.size_bytes());
  struct Case {
    const char* name;
    Bytes file;
    bool rgba;         // the file goes through libtiff's RGBA reader
    const char* said;  // what libtiff says about it
    Image expect;
  };
  const Case cases[] = {
      {"old-style LZW", grey_tiff({}, lzw, COMPRESSION_LZW, uint32_t(lzw.size())), false,
       "W LZWPreDecode: Old-style LZW codes, convert file", grey_img},
      {"unknown tag", grey_tiff({{65000, 3, {7}}}, grey, 1, uint32_t(grey.size())), false,
       "W TIFFReadDirectory: Unknown field with tag 65000 (0xfde8) encountered", grey_img},
      {"ASCII tag without its NUL", grey_tiff({{270, 2, description}}, grey, 1, uint32_t(grey.size())), false,
       "ASCII value for tag \"ImageDescription\" does not end in null byte", grey_img},
      {"StripByteCounts too small for an uncompressed strip", grey_tiff({}, grey, 1, 5), false,
       "Bogus \"StripByteCounts\" field, ignoring and calculating from imagelength", grey_img},
      {"directory chain that loops back",
       tiff_from_tags({{256, 4, {w}},
                       {257, 4, {h}},
                       {258, 3, {8}},
                       {259, 3, {1}},
                       {262, 3, {1}},
                       {273, 4, {kTagDataAt}},
                       {277, 3, {1}},
                       {278, 4, {h}},
                       {279, 4, {uint32_t(grey.size())}}},
                      grey, true),
       false, "", grey_img},
      {"old-style JPEG without SamplesPerPixel", ojpeg_without_spp, true,
       "SamplesPerPixel tag is missing, applying correct SamplesPerPixel value of 3",
       rgba_reader_rgb(ojpeg_without_spp)},
      {"ExtraSamples that do not add up", rgb_unnamed_extra, false,
       "Sum of Photometric type-related color channels and ExtraSamples doesn't match SamplesPerPixel", rgb_img},
      {"stray bytes between the header segments of a JPEG strip",
       grey_jpeg_tiff(with_stray_bytes(restarts, 0xC4, 3), 40, 32), false,
       "W JPEGLib: Corrupt JPEG data: 3 extraneous bytes before marker 0xc4",
       *decode(grey_jpeg_tiff(restarts, 40, 32), ImageFormat::Tiff, DecodeLimits::defaults())},
      {"stray bytes before the scan of a JPEG strip", grey_jpeg_tiff(with_stray_bytes(restarts, 0xDA, 5), 40, 32),
       false, "W JPEGLib: Corrupt JPEG data: 5 extraneous bytes before marker 0xda",
       *decode(grey_jpeg_tiff(restarts, 40, 32), ImageFormat::Tiff, DecodeLimits::defaults())},
      {"PackBits last strip coded whole, past the image's last row", packbits_whole_last_strip, false,
       "W PackBitsDecode: Discarding 48 bytes to avoid buffer overrun", packbits_image},
      {"JPEG last strip coded whole, past the image's last row", jpeg_whole_last_strip, false,
       "W JPEGPreDecode: JPEG strip size exceeds expected dimensions, expected 32x2, got 32x8", jpeg_ten_rows},
      {"JPEG edge tile cropped to the picture", cropped_edge, false,
       "W JPEGPreDecode: Improper JPEG strip/tile size, expected 16x16, got 8x16",
       *decode(jpeg_tiles, ImageFormat::Tiff, DecodeLimits::defaults())},
      {"old-style JPEG", ojpeg, true, "Deprecated and troublesome old-style JPEG compression", rgba_reader_rgb(ojpeg)},
      {"old-style JPEG whose subsampling tag its data corrects", ojpeg_subsampling, true,
       "Subsampling inside JPEG data [2,2] does not match subsampling tag values [1,1]",
       rgba_reader_rgb(ojpeg_subsampling)},
      {"G3, read as stored", fax(COMPRESSION_CCITTFAX3, false), false, "",
       bilevel_image(bits, fw, fh, PixelLayout::L8)},
      {"G4, read as stored", fax(COMPRESSION_CCITTFAX4, false), false, "",
       bilevel_image(bits, fw, fh, PixelLayout::L8)},
      {"G3, RGBA reader", fax(COMPRESSION_CCITTFAX3, true), true, "", bilevel_image(bits, fw, fh, PixelLayout::Rgb8)},
      {"G4, RGBA reader", fax(COMPRESSION_CCITTFAX4, true), true, "", bilevel_image(bits, fw, fh, PixelLayout::Rgb8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LibtiffRead lib = libtiff_read(c.file, c.rgba);
    EXPECT_TRUE(lib.ok) << all(lib);
    if (*c.said)
      EXPECT_TRUE(said(lib, c.said)) << all(lib);
    else
      EXPECT_TRUE(lib.messages.empty()) << all(lib);
    auto r = decode(c.file, ImageFormat::Tiff, DecodeLimits::defaults());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->layout(), c.expect.layout());
    EXPECT_TRUE(*r == c.expect);
  }
}

// A tag whose loss changes nothing (a descriptive text, the resolution or its
// unit, a vendor's block, a tag libtiff does not know), dropped by libtiff's
// directory read, leaves the image as stored: the header of the file and of
// its bytes, the pixels and the metadata read as if the tag were not there.
TEST(TiffMessages, ATagDroppedThatChangesNothingLeavesTheImage) {
  TempDir dir;
  const Image grey = [] {
    Image img(kTagDropWidth, kTagDropHeight, PixelLayout::L8);
    std::memset(img.data(), kTagDropGrey, img.size_bytes());
    return img;
  }();
  for (const HarmlessDrop& c : harmless_drops()) {
    SCOPED_TRACE(c.name);
    const LibtiffRead lib = libtiff_read(c.file, false);
    EXPECT_TRUE(lib.ok) << all(lib);
    EXPECT_TRUE(said(lib, "W " + c.said)) << all(lib);
    auto header = read_header(dir.write("dropped.tif", c.file));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, kTagDropWidth);
    auto from_bytes = read_header_bytes(c.file, ImageFormat::Tiff);
    EXPECT_TRUE(from_bytes) << from_bytes.error();
    auto metadata = read_metadata(c.file, ImageFormat::Tiff);
    EXPECT_TRUE(metadata) << metadata.error();
    auto r = decode(c.file, ImageFormat::Tiff, DecodeLimits::defaults());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r == grey);
  }
}

// A tag that counts, dropped the same way, fails the header too, so that a
// scan leaves the file out with libtiff's words.
TEST(TiffMessages, ATagDroppedThatCountsFailsTheHeader) {
  TempDir dir;
  size_t seen = 0;
  for (const DamagedTiff& c : damaged_tiffs()) {
    if (!c.error.ends_with("; tag ignored")) continue;
    SCOPED_TRACE(c.name);
    ++seen;
    auto header = read_header(dir.write("dropped.tif", c.file));
    EXPECT_EQ(header ? std::string("(read)") : header.error(), c.error);
    auto metadata = read_metadata(c.file, ImageFormat::Tiff);
    EXPECT_EQ(metadata ? std::string("(read)") : metadata.error(), c.error);
  }
  EXPECT_GE(seen, 6u);
}
