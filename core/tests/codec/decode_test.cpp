// Recognition, header reading, decoding into the natural layouts, limits.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/mux.h>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>

#include "../../src/codec/formats.hpp"
#include "../../src/codec/jpeg_scaled.hpp"
#include "../../src/codec/png_writer.hpp"
#include "fixtures.hpp"
#include "tiff_fixtures.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/ops.hpp"

using namespace quarvel_core;
using namespace quarvel_test;

TEST(Recognise, LeadingBytesBeforeExtensionAndKnownUndecodables) {
  struct Case {
    std::string lead;
    std::string path;
    std::optional<ImageFormat> format;
    std::string other;
  };
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n....", "x.jpg", ImageFormat::Png, ""},
      {"\xff\xd8\xff\xe0", "x.png", ImageFormat::Jpeg, ""},
      {std::string("RIFF\0\0\0\0WEBPVP8L", 16), "x", ImageFormat::WebP, ""},
      {std::string("II*\0", 4), "x", ImageFormat::Tiff, ""},
      {std::string("MM\0*", 4), "x", ImageFormat::Tiff, ""},
      {"GIF89a....", "photo.png", std::nullopt, "Gif"},
      {"BM......", "a.jpg", std::nullopt, "Bmp"},
      {"qoif....", "a.png", std::nullopt, "Qoi"},
      {"P6\n1 1\n255\n", "a.png", std::nullopt, "Pnm"},
      {std::string("\0\0\0\x1c"
                   "ftypavif",
                   12),
       "a.png", std::nullopt, "Avif"},
      {"\x76\x2f\x31\x01", "a.tif", std::nullopt, "OpenExr"},
      {"plain text", "Photo.JPEG", ImageFormat::Jpeg, ""},
      {"plain text", "a.ApNg", ImageFormat::Png, ""},
      {"plain text", "a.tif", ImageFormat::Tiff, ""},
      {"plain text", "a.gif", std::nullopt, "Gif"},
      {"plain text", "dir.png/readme", std::nullopt, ""},
      {"", ".webp", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Recognised r = recognise(bytes_of(c.lead), c.path);
    EXPECT_EQ(r.format, c.format) << c.path;
    EXPECT_EQ(r.other, c.other) << c.path;
  }
  EXPECT_EQ(decodable_format(recognise(bytes_of("GIF89a"), "")).error(), "The image format Gif is not supported");
  EXPECT_EQ(decodable_format(recognise(bytes_of("zz"), "")).error(), "The image format could not be determined");
}

TEST(Recognise, FileErrorsAreOsTexts) {
  EXPECT_EQ(recognise_file("/nonexistent/x.png").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file("/nonexistent/x.png").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_header("/nonexistent/x.png").error(), "No such file or directory (os error 2)");
}

template <class T>
std::string error_of(const quarvel::Result<T>& r) {
  return r ? std::string("(ok)") : r.error();
}

// Inputs are opened as the scan found them: whatever has been swapped in under
// the name since is refused by its type, never followed and never waited on.
TEST(Recognise, InputsAreRegularFilesReachedWithoutLinks) {
  TempDir dir;
  const Bytes png = encode_bytes(photo(12, 8), ImageFormat::Png);
  const std::string good = dir.write("good.png", png);
  const std::string fifo = dir.file("fifo.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.file("link.png");
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string dangling = dir.file("dangling.png");
  ASSERT_EQ(::symlink(dir.file("none.png").c_str(), dangling.c_str()), 0);
  const std::string folder = dir.file("folder.png");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {fifo, "Input is not a regular file"},    {"/dev/zero", "Input is not a regular file"},
      {link, "Input is a symbolic link"},       {dangling, "Input is a symbolic link"},
      {folder, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(recognise_file(c.path)), c.error);
    EXPECT_EQ(error_of(read_file(c.path)), c.error);
    EXPECT_EQ(error_of(read_header(c.path)), c.error);
    EXPECT_EQ(error_of(decode_file(c.path, DecodeLimits::defaults())), c.error);
  }
  // A link higher up the path is the user's own folder layout, not a swap.
  const std::string linked_folder = dir.file("linked");
  ASSERT_EQ(::symlink(dir.path().c_str(), linked_folder.c_str()), 0);
  auto through = read_file(linked_folder + "/good.png");
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(*through, png);
}

// A name that is not valid UTF-8 reaches the engine as text with U+FFFD in
// place of the bad bytes; that text must never be taken for another file. A
// valid name holding U+FFFD is its own file's, whatever its neighbours are called.
TEST(Recognise, NamesStandingInForInvalidUtf8AreRefused) {
  TempDir dir;
  const Bytes png = encode_bytes(photo(12, 8), ImageFormat::Png);
  const Bytes other = encode_bytes(photo(12, 8, PixelLayout::Rgb8, 2), ImageFormat::Png);
  const std::string sub = dir.file("sub\xff");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  dir.write("a\xff.png", other);
  dir.write("d\xff.png", other);
  dir.write("sub\xff/b.png", other);
  // Genuine names holding U+FFFD, one beside a name it is also the text of, one alone.
  const std::string shared = dir.write("a\xef\xbf\xbd.png", png);
  const std::string alone = dir.write("c\xef\xbf\xbd.png", png);
  for (const std::string& path : {dir.file("d\xef\xbf\xbd.png"), dir.file("sub\xef\xbf\xbd/b.png")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of(recognise_file(path)), "File name is not valid UTF-8");
    EXPECT_EQ(error_of(read_file(path)), "File name is not valid UTF-8");
    EXPECT_EQ(error_of(read_header(path)), "File name is not valid UTF-8");
  }
  for (const std::string& path : {shared, alone}) {
    SCOPED_TRACE(path);
    auto ok = read_file(path);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, png);
    EXPECT_TRUE(recognise_file(path).has_value());
  }
}

// Lossless formats give back every layout they store.
TEST(Decode, LosslessRoundTripsKeepLayoutAndPixels) {
  struct Case {
    ImageFormat format;
    PixelLayout layout;
    PixelLayout decoded;
  };
  const Case cases[] = {
      {ImageFormat::Png, PixelLayout::L8, PixelLayout::L8},
      {ImageFormat::Png, PixelLayout::La8, PixelLayout::La8},
      {ImageFormat::Png, PixelLayout::Rgb8, PixelLayout::Rgb8},
      {ImageFormat::Png, PixelLayout::Rgba8, PixelLayout::Rgba8},
      {ImageFormat::Png, PixelLayout::L16, PixelLayout::L16},
      {ImageFormat::Png, PixelLayout::La16, PixelLayout::La16},
      {ImageFormat::Png, PixelLayout::Rgb16, PixelLayout::Rgb16},
      {ImageFormat::Png, PixelLayout::Rgba16, PixelLayout::Rgba16},
      {ImageFormat::WebP, PixelLayout::Rgb8, PixelLayout::Rgb8},
      {ImageFormat::WebP, PixelLayout::Rgba8, PixelLayout::Rgba8},
      {ImageFormat::Tiff, PixelLayout::L8, PixelLayout::L8},
      {ImageFormat::Tiff, PixelLayout::La8, PixelLayout::La8},
      {ImageFormat::Tiff, PixelLayout::Rgb8, PixelLayout::Rgb8},
      {ImageFormat::Tiff, PixelLayout::Rgba8, PixelLayout::Rgba8},
      {ImageFormat::Tiff, PixelLayout::L16, PixelLayout::L16},
      {ImageFormat::Tiff, PixelLayout::La16, PixelLayout::La16},
      {ImageFormat::Tiff, PixelLayout::Rgb16, PixelLayout::Rgb16},
      {ImageFormat::Tiff, PixelLayout::Rgba16, PixelLayout::Rgba16},
      {ImageFormat::Tiff, PixelLayout::Rgb32F, PixelLayout::Rgb32F},
      {ImageFormat::Tiff, PixelLayout::Rgba32F, PixelLayout::Rgba32F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(format_record_name(c.format)) + " " + std::string(layout_name(c.layout)));
    // Odd sizes and several strips (TIFF) catch row-stride mistakes.
    Image img = photo(67, 1500, c.layout, 3);
    Bytes bytes = encode_bytes(img, c.format);
    Image back = decode_ok(bytes);
    EXPECT_EQ(back.layout(), c.decoded);
    EXPECT_TRUE(back == img);
    auto header = read_header_bytes(bytes, c.format);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 67u);
    EXPECT_EQ(header->height, 1500u);
  }
}

TEST(Decode, WebPExpandsGreyAndRefusesDeepLayouts) {
  Image grey = gradient(9, 7, PixelLayout::La8);
  EXPECT_TRUE(decode_ok(encode_bytes(grey, ImageFormat::WebP)) == to_layout(grey, PixelLayout::Rgba8));
  MemorySink sink;
  auto s = encode(gradient(4, 4, PixelLayout::Rgb16), sink, ImageFormat::WebP, 90);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("Rgb16"), std::string::npos);
}

TEST(Decode, JpegIsRgbOrGreyAndCloseToTheSource) {
  Image img = photo(64, 48);
  Image back = decode_ok(encode_bytes(img, ImageFormat::Jpeg, 95));
  ASSERT_EQ(back.layout(), PixelLayout::Rgb8);
  double err = 0;
  for (size_t i = 0; i < img.size_bytes(); ++i) err += std::abs(int(img.data()[i]) - int(back.data()[i]));
  EXPECT_LT(err / double(img.size_bytes()), 3.0);
}

// PNG colour types beyond the writer's own layouts: palette, transparency keys, low depths.
TEST(Decode, PngColourTypesMapToLayouts) {
  using namespace quarvel_core::png;
  struct Case {
    ColorType color;
    uint8_t depth;
    std::vector<uint8_t> palette, trns;
    Bytes raw;  // one row of two pixels
    PixelLayout layout;
    Bytes expect;
  };
  const Case cases[] = {
      {ColorType::Palette, 8, {10, 20, 30, 40, 50, 60}, {}, {1, 0}, PixelLayout::Rgb8, {40, 50, 60, 10, 20, 30}},
      {ColorType::Palette,
       8,
       {10, 20, 30, 40, 50, 60},
       {128},
       {0, 1},
       PixelLayout::Rgba8,
       {10, 20, 30, 128, 40, 50, 60, 255}},
      {ColorType::Grey, 1, {}, {}, {0x80}, PixelLayout::L8, {255, 0}},
      {ColorType::Grey, 4, {}, {}, {0xF5}, PixelLayout::L8, {255, 85}},
      {ColorType::Grey, 8, {}, {0, 7}, {7, 9}, PixelLayout::La8, {7, 0, 9, 255}},
      {ColorType::Rgb, 8, {}, {0, 1, 0, 2, 0, 3}, {1, 2, 3, 4, 5, 6}, PixelLayout::Rgba8, {1, 2, 3, 0, 4, 5, 6, 255}},
  };
  for (const Case& c : cases) {
    PngHeader h{2, 1, c.depth, c.color};
    PngExtras extras;
    extras.palette = c.palette;
    extras.trns = c.trns;
    auto bytes = png_raw_bytes(h, c.raw, {}, extras);
    ASSERT_TRUE(bytes) << bytes.error();
    Image img = decode_ok(*bytes);
    EXPECT_EQ(img.layout(), c.layout);
    EXPECT_EQ(Bytes(img.bytes().begin(), img.bytes().end()), c.expect);
  }
}

TEST(Decode, TiffVariantsThroughLibtiff) {
  const uint32_t w = 37, h = 21;
  Image rgba = photo(w, h, PixelLayout::Rgba8);
  Image rgb16 = photo(w, h, PixelLayout::Rgb16);
  Image grey = photo(w, h, PixelLayout::L8);
  auto raw = [](const Image& i) { return std::vector<uint8_t>(i.bytes().begin(), i.bytes().end()); };
  struct Case {
    const char* name;
    TiffSpec spec;
    std::vector<uint8_t> samples;
    Image expect;
  };
  std::vector<uint8_t> inverted = raw(grey);
  for (auto& v : inverted) v = uint8_t(255 - v);
  // 1-bit rows: alternate bits per row, packed MSB first.
  std::vector<uint8_t> bits(((w + 7) / 8) * h);
  Image bilevel(w, h, PixelLayout::L8);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      bool on = (x + y) % 3 == 0;
      if (on) bits[y * ((w + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
      bilevel.row(y)[x] = on ? 255 : 0;
    }
  std::vector<uint16_t> cmap(3 * 256, 0);
  for (int i = 0; i < 256; ++i)
    cmap[i] = uint16_t(i * 257), cmap[256 + i] = uint16_t((255 - i) * 257), cmap[512 + i] = 0x8080;
  Image palette_expect(w, h, PixelLayout::Rgb8);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    uint8_t v = grey.data()[i];
    uint8_t* d = palette_expect.data() + i * 3;
    d[0] = v, d[1] = uint8_t(255 - v), d[2] = 0x80;
  }
  std::vector<Case> cases;
  cases.push_back(
      {"rgba lzw strips",
       {PHOTOMETRIC_RGB, 8, 4, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, false, {EXTRASAMPLE_UNASSALPHA}, {}},
       raw(rgba),
       rgba});
  cases.push_back(
      {"rgba planar tiles",
       {PHOTOMETRIC_RGB, 8, 4, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, 1, true, {EXTRASAMPLE_UNASSALPHA}, {}},
       raw(rgba),
       rgba});
  cases.push_back({"rgb16 tiles",
                   {PHOTOMETRIC_RGB, 16, 3, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 1, true, {}, {}},
                   raw(rgb16),
                   rgb16});
  cases.push_back({"rgb16 planar strips",
                   {PHOTOMETRIC_RGB, 16, 3, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 1, false, {}, {}},
                   raw(rgb16),
                   rgb16});
  cases.push_back({"min-is-white",
                   {PHOTOMETRIC_MINISWHITE, 8, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 1, false, {}, {}},
                   inverted,
                   grey});
  cases.push_back({"bilevel",
                   {PHOTOMETRIC_MINISBLACK, 1, 1, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, 1, false, {}, {}},
                   bits,
                   bilevel});
  cases.push_back({"palette",
                   {PHOTOMETRIC_PALETTE, 8, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 1, false, {}, cmap},
                   raw(grey),
                   palette_expect});
  cases.push_back(
      {"rgb + unspecified extra",
       {PHOTOMETRIC_RGB, 8, 4, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 1, false, {EXTRASAMPLE_UNSPECIFIED}, {}},
       raw(rgba),
       to_layout(rgba, PixelLayout::Rgb8)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = write_tiff(c.spec, w, h, c.samples);
    auto img = decode(file, ImageFormat::Tiff, DecodeLimits::defaults());
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->layout(), c.expect.layout());
    EXPECT_TRUE(*img == c.expect);
  }
}

namespace {

// What libtiff's RGBA reader alone makes of a file, top row first.
Image rgba_reader(const Bytes& file) {
  TempDir dir;
  TIFF* t = TIFFOpen(dir.write("r.tif", file).c_str(), "r");
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  Image img(w, h, PixelLayout::Rgba8);
  EXPECT_TRUE(TIFFReadRGBAImageOriented(t, w, h, img.samples<uint32_t>(), ORIENTATION_TOPLEFT, 0));
  TIFFClose(t);
  return img;
}

Image without_alpha(const Image& rgba) {
  Image rgb(rgba.width(), rgba.height(), PixelLayout::Rgb8);
  for (size_t i = 0; i < size_t(rgba.width()) * rgba.height(); ++i)
    std::memcpy(rgb.data() + 3 * i, rgba.data() + 4 * i, 3);
  return rgb;
}

}  // namespace

// Files that only the RGBA reader reads: its pixels, with an alpha channel only
// where the file has an alpha sample (the reader fills 255 in everywhere else).
// The blocks a TIFF carries are exactly its tags' bytes, whatever type the
// file stores them as: an IPTC block as bytes, or as LONGs as some writers store
// it (libtiff then counts its bytes all the same), a colour profile and XMP.
TEST(Decode, TiffMetadataIsItsTagsBytes) {
  const uint32_t w = 6, h = 4;
  const Bytes grey(size_t(w) * h, 0x80);
  Bytes block(40);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(0x1C + i * 7);
  std::vector<uint32_t> as_bytes(block.begin(), block.end()), as_longs;
  for (size_t i = 0; i < block.size(); i += 4)
    as_longs.push_back(uint32_t(block[i]) | uint32_t(block[i + 1]) << 8 | uint32_t(block[i + 2]) << 16 |
                       uint32_t(block[i + 3]) << 24);
  struct Case {
    const char* name;
    TiffTag tag;
    std::optional<Bytes> SourceMetadata::*field;
  };
  const Case cases[] = {
      {"IPTC as bytes", {TIFFTAG_RICHTIFFIPTC, 7, as_bytes}, &SourceMetadata::iptc},
      {"IPTC as LONGs", {TIFFTAG_RICHTIFFIPTC, 4, as_longs}, &SourceMetadata::iptc},
      {"colour profile", {TIFFTAG_ICCPROFILE, 7, as_bytes}, &SourceMetadata::icc},
      {"XMP", {TIFFTAG_XMLPACKET, 1, as_bytes}, &SourceMetadata::xmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = tiff_from_tags(grey_strip_tags(w, h, uint32_t(grey.size()), {c.tag}), grey);
    const auto m = read_metadata(file, ImageFormat::Tiff);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ((*m).*c.field, block);
    EXPECT_TRUE(decode(file, ImageFormat::Tiff, DecodeLimits::defaults()));
  }
}

TEST(Decode, TiffThroughTheRgbaReaderHasAlphaOnlyFromAnAlphaSample) {
  const uint32_t w = 37, h = 21;
  Image rgba = photo(w, h, PixelLayout::Rgba8);
  Image rgb = photo(w, h, PixelLayout::Rgb8);
  auto raw = [](const Image& i) { return std::vector<uint8_t>(i.bytes().begin(), i.bytes().end()); };
  std::vector<uint16_t> cmap(3 * 256);
  for (int i = 0; i < 256; ++i)
    cmap[i] = uint16_t(i * 257), cmap[256 + i] = uint16_t((i * 7 % 256) * 257), cmap[512 + i] = uint16_t(i * 100);
  struct Case {
    const char* name;
    TiffSpec spec;
    std::vector<uint8_t> samples;
    bool alpha;
  };
  const uint16_t u = SAMPLEFORMAT_UINT, i = SAMPLEFORMAT_INT;
  const Case cases[] = {
      {"palette",
       {PHOTOMETRIC_PALETTE, 8, 1, PLANARCONFIG_CONTIG, COMPRESSION_LZW, u, false, {}, cmap},
       raw(photo(w, h, PixelLayout::L8)),
       false},
      {"cmyk",
       {PHOTOMETRIC_SEPARATED, 8, 4, PLANARCONFIG_CONTIG, COMPRESSION_NONE, u, false, {}, {}},
       raw(rgba),
       false},
      // The reader marks these as carrying alpha to reach their fourth plane.
      {"cmyk planar tiles",
       {PHOTOMETRIC_SEPARATED, 8, 4, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, u, true, {}, {}},
       raw(rgba),
       false},
      {"ycbcr jpeg",
       {PHOTOMETRIC_YCBCR, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, u, false, {}, {}, 16},
       raw(rgb),
       false},
      {"signed rgb", {PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_NONE, i, false, {}, {}}, raw(rgb), false},
      {"signed rgba",
       {PHOTOMETRIC_RGB, 8, 4, PLANARCONFIG_CONTIG, COMPRESSION_NONE, i, false, {EXTRASAMPLE_UNASSALPHA}, {}},
       raw(rgba),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = write_tiff(c.spec, w, h, c.samples);
    Image reader = rgba_reader(file);
    auto img = decode(file, ImageFormat::Tiff, DecodeLimits::defaults());
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->layout(), c.alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    EXPECT_TRUE(*img == (c.alpha ? reader : without_alpha(reader)));
    // The outputs that keep the layout keep it too.
    Bytes png = encode_bytes(*img, ImageFormat::Png);
    EXPECT_EQ(png[25], c.alpha ? 6 : 2);  // IHDR colour type
    EXPECT_EQ(has_alpha(decode_ok(encode_bytes(*img, ImageFormat::WebP)).layout()), c.alpha);
  }
}

// Layouts the reader has no routine for are refused by name.
TEST(Decode, TiffLayoutsTheReaderRefusesAreNamed) {
  const uint32_t w = 9, h = 5;
  struct Case {
    TiffSpec spec;
    const char* text;
  };
  const uint16_t u = SAMPLEFORMAT_UINT, f = SAMPLEFORMAT_IEEEFP;
  const std::vector<uint16_t> cmap16(3 << 16);
  const Case cases[] = {
      {{PHOTOMETRIC_SEPARATED, 16, 4, PLANARCONFIG_CONTIG, COMPRESSION_NONE, u, false, {}, {}}, "16-bit CMYK"},
      {{PHOTOMETRIC_SEPARATED, 16, 5, PLANARCONFIG_CONTIG, COMPRESSION_LZW, u, false, {EXTRASAMPLE_UNASSALPHA}, {}},
       "16-bit CMYK with 5 samples"},
      {{PHOTOMETRIC_RGB, 64, 3, PLANARCONFIG_CONTIG, COMPRESSION_NONE, f, false, {}, {}}, "64-bit floating-point RGB"},
      {{PHOTOMETRIC_MINISBLACK, 64, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, f, true, {}, {}},
       "64-bit floating-point grey"},
      {{PHOTOMETRIC_RGB, 16, 3, PLANARCONFIG_CONTIG, COMPRESSION_NONE, f, false, {}, {}}, "16-bit floating-point RGB"},
      {{PHOTOMETRIC_RGB, 32, 3, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, u, false, {}, {}},
       "32-bit RGB in separate planes"},
      {{PHOTOMETRIC_PALETTE, 16, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, u, false, {}, cmap16}, "16-bit palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t bytes = size_t(w) * h * c.spec.spp * c.spec.bps / 8;
    auto r = decode(write_tiff(c.spec, w, h, std::vector<uint8_t>(bytes, 0x40)), ImageFormat::Tiff,
                    DecodeLimits::defaults());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("TIFF layout not supported: ") + c.text);
  }
}

TEST(Decode, AnimatedWebPGivesTheFirstFrame) {
  // Two frames assembled with the mux API.
  Image a = solid(8, 6, PixelLayout::Rgba8, std::array<uint8_t, 4>{200, 10, 10, 255});
  Image b = solid(8, 6, PixelLayout::Rgba8, std::array<uint8_t, 4>{10, 200, 10, 255});
  const Bytes anim = animated_webp({encode_bytes(a, ImageFormat::WebP), encode_bytes(b, ImageFormat::WebP)});
  Image first = decode_ok(anim);
  EXPECT_EQ(first.width(), 8u);
  EXPECT_EQ(first.row(3)[0], 200);
}

TEST(Decode, LimitTextsOnHeaderOnlyFiles) {
  const DecodeLimits chain{30000, 30000, 536870912ull};
  struct Case {
    uint32_t w, h;
    DecodeLimits limits;
    const char* text;
  };
  const Case cases[] = {
      {30001, 1, chain, "Image size exceeds limit"},
      {1, 30001, chain, "Image size exceeds limit"},
      {20000, 20000, chain, "Memory limit exceeded"},                     // 1.2 GB of RGB
      {16000, 16000, DecodeLimits::defaults(), "Memory limit exceeded"},  // no side limit, 768 MB
      {1000, 1000, {30000, 30000, 1048576}, "Memory limit exceeded"},
  };
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Tiff})
    for (const Case& c : cases) {
      if (f == ImageFormat::Jpeg && (c.w > 65535 || c.h > 65535)) continue;
      SCOPED_TRACE(std::string(format_record_name(f)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
      Bytes file = header_only(f, c.w, c.h);
      auto header = read_header_bytes(file, f);
      ASSERT_TRUE(header) << header.error();
      EXPECT_EQ(header->width, c.w);
      auto r = decode(file, f, c.limits);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.text);
    }
}

namespace {

// A 16 x 16 image in one tile per plane whose declared size is tile_w x tile_h.
Bytes tiff_with_tile(uint16_t photometric, uint16_t spp, uint16_t bps, uint16_t planar, uint32_t tile_w,
                     uint32_t tile_h) {
  const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const uint32_t per_plane = 16 * 16 * (spp / planes) * bps / 8;
  std::vector<uint32_t> offsets, counts;
  for (uint32_t p = 0; p < planes; ++p) offsets.push_back(8 + p * per_plane), counts.push_back(per_plane);
  return tiff_from_tags({{256, 4, {16}},
                         {257, 4, {16}},
                         {258, 3, {bps}},
                         {259, 3, {COMPRESSION_NONE}},
                         {262, 3, {photometric}},
                         {277, 3, {spp}},
                         {284, 3, {planar}},
                         {322, 4, {tile_w}},
                         {323, 4, {tile_h}},
                         {324, 4, offsets},
                         {325, 4, counts}},
                        Bytes(per_plane * planes, 0));
}

}  // namespace

// Headers whose other numbers lie: every buffer sized from them is judged by the
// limits before it is allocated.
TEST(Decode, LyingTileSizesMeetTheMemoryLimit) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      // 2.1 GB for a 16 x 16 picture (the decoder's own tile buffer).
      {"rgb, one 32768 x 21760 tile", tiff_with_tile(PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, 32768, 21760)},
      {"planes apart", tiff_with_tile(PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_SEPARATE, 32768, 21760)},
      {"min-is-white 16-bit", tiff_with_tile(PHOTOMETRIC_MINISWHITE, 1, 16, PLANARCONFIG_CONTIG, 32768, 21760)},
      // libtiff's RGBA reader buffers the tile itself.
      {"cmyk through the rgba reader", tiff_with_tile(PHOTOMETRIC_SEPARATED, 4, 8, PLANARCONFIG_CONTIG, 32768, 21760)},
      // Terabytes: libtiff's own size checks pass these.
      {"rgb, 2^20 square tile", tiff_with_tile(PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, 1u << 20, 1u << 20)},
      {"cmyk, 2^20 square tile", tiff_with_tile(PHOTOMETRIC_SEPARATED, 4, 8, PLANARCONFIG_CONTIG, 1u << 20, 1u << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = read_header_bytes(c.file, ImageFormat::Tiff);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 16u);
    for (const DecodeLimits& limits : {DecodeLimits::defaults(), DecodeLimits{30000, 30000, 1048576}}) {
      auto r = decode(c.file, ImageFormat::Tiff, limits);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Memory limit exceeded");
    }
  }
  // The same files with honest 16 x 16 tiles decode, so the table holds nothing else wrong.
  for (uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
    auto r = decode(tiff_with_tile(PHOTOMETRIC_RGB, 3, 8, planar, 16, 16), ImageFormat::Tiff, DecodeLimits::defaults());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->layout(), PixelLayout::Rgb8);
  }
  auto cmyk = decode(tiff_with_tile(PHOTOMETRIC_SEPARATED, 4, 8, PLANARCONFIG_CONTIG, 16, 16), ImageFormat::Tiff,
                     DecodeLimits::defaults());
  ASSERT_TRUE(cmyk) << cmyk.error();
  auto grey = decode(tiff_with_tile(PHOTOMETRIC_MINISWHITE, 1, 16, PLANARCONFIG_CONTIG, 16, 16), ImageFormat::Tiff,
                     DecodeLimits::defaults());
  ASSERT_TRUE(grey) << grey.error();
}

TEST(Decode, ExactMemoryBoundaryPasses) {
  Image img = photo(100, 50, PixelLayout::Rgb8);
  Bytes png = encode_bytes(img, ImageFormat::Png);
  EXPECT_TRUE(decode(png, ImageFormat::Png, {100, 50, 15000}));
  EXPECT_EQ(decode(png, ImageFormat::Png, {100, 50, 14999}).error(), "Memory limit exceeded");
  EXPECT_EQ(decode(png, ImageFormat::Png, {99, 50, std::nullopt}).error(), "Image size exceeds limit");
}

TEST(Decode, ReadHeaderFromFileReadsOnlyTheHeader) {
  TempDir dir;
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Tiff}) {
    // The directory of our TIFF sits after the pixels: the header reader must seek.
    Bytes bytes = encode_bytes(photo(300, 200), f);
    std::string path = dir.write(std::string("x.") + std::string(format_pipeline_name(f)), bytes);
    auto h = read_header(path);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->format, f);
    EXPECT_EQ(h->width, 300u);
    EXPECT_EQ(h->height, 200u);
  }
  // Content wins over the name; an undecodable format is refused by name.
  std::string gif = dir.write("g.png", bytes_of("GIF89a\x01\x00\x01\x00"));
  EXPECT_EQ(read_header(gif).error(), "The image format Gif is not supported");
}

// A strip that does not decode loses its rows: the RGBA reader's files fail as
// the directly read ones do, rather than coming out with the rows left blank.
TEST(Decode, TiffStripThatDoesNotDecodeFails) {
  const uint32_t w = 40, h = 30;
  const uint16_t u = SAMPLEFORMAT_UINT;
  struct Case {
    const char* name;
    TiffSpec spec;
    PixelLayout source;
  };
  const Case cases[] = {
      {"cmyk, through the RGBA reader",
       {PHOTOMETRIC_SEPARATED, 8, 4, PLANARCONFIG_CONTIG, COMPRESSION_LZW, u, false, {}, {}, 6},
       PixelLayout::Rgba8},
      {"rgb, read directly",
       {PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, COMPRESSION_LZW, u, false, {}, {}, 6},
       PixelLayout::Rgb8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image src = photo(w, h, c.source);
    Bytes file = write_tiff(c.spec, w, h, std::vector<uint8_t>(src.bytes().begin(), src.bytes().end()));
    ASSERT_TRUE(decode(file, ImageFormat::Tiff, DecodeLimits::defaults()));
    // Codes past the LZW table's end in the middle strip.
    TempDir dir;
    TIFF* t = TIFFOpen(dir.write("d.tif", file).c_str(), "r");
    ASSERT_TRUE(t);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts));
    const uint32_t strip = TIFFNumberOfStrips(t) / 2;
    const uint64_t at = offsets[strip], n = counts[strip];
    TIFFClose(t);
    std::fill(file.begin() + at + 2, file.begin() + at + n, uint8_t(0xff));
    auto r = decode(file, ImageFormat::Tiff, DecodeLimits::defaults());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("TIFF: ")) << r.error();
  }
}

TEST(Decode, GarbageAndTruncationFailCleanly) {
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Tiff}) {
    Bytes good = encode_bytes(photo(40, 30), f);
    for (size_t cut : {size_t(0), size_t(5), size_t(20), good.size() / 2, good.size() - 1}) {
      Bytes part(good.begin(), good.begin() + cut);
      auto r = decode(part, f, DecodeLimits::defaults());
      // A lost last byte of a PNG or TIFF trailer may pass; anything shorter
      // must fail, and a JPEG fails wherever it is cut.
      if (!r)
        EXPECT_FALSE(r.error().empty());
      else
        EXPECT_TRUE(cut == good.size() - 1 && f != ImageFormat::Jpeg) << cut;
      read_metadata(part, f);
      read_orientation(part, f);
      read_header_bytes(part, f);
    }
  }
}

// jpeglib fills the missing part of a cut file with grey and only warns: the
// decoder makes that an error, at full size and when decoding smaller.
TEST(Decode, TruncatedJpegFailsWhereverItIsCut) {
  const Image img = photo(96, 64);
  LibjpegOptions progressive;
  progressive.progressive = true;
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"baseline", encode_bytes(img, ImageFormat::Jpeg)},
      {"progressive", libjpeg_bytes(img, progressive)},
      {"grey", encode_bytes(photo(96, 64, PixelLayout::L8), ImageFormat::Jpeg)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(decode(c.file, ImageFormat::Jpeg, DecodeLimits::defaults()));
    // From just after the first scan's header to the last byte of the end marker.
    size_t scan = 0;
    for (size_t i = 0; i + 1 < c.file.size(); ++i)
      if (c.file[i] == 0xFF && c.file[i + 1] == 0xDA) {
        scan = i + 2 + codec::be16(&c.file[i + 2]);
        break;
      }
    ASSERT_GT(scan, 0u);
    for (size_t cut : {scan, scan + 1, (scan + c.file.size()) / 2, c.file.size() - 2, c.file.size() - 1}) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut) + " of " + std::to_string(c.file.size()));
      const Bytes part(c.file.begin(), c.file.begin() + cut);
      ASSERT_TRUE(read_header_bytes(part, ImageFormat::Jpeg));
      for (unsigned denom : {1u, 2u, 8u}) {
        auto r = codec::jpeg_decode_scaled(part, DecodeLimits::defaults(), denom);
        ASSERT_FALSE(r) << "1/" << denom;
        EXPECT_EQ(r.error(), "Premature end of JPEG file");
      }
    }
  }
}

namespace {

// Takes the rows of png_decode_rows into a whole image.
struct RowsInto final : codec::RowSink {
  Image image;
  bool begin(uint32_t w, uint32_t h, PixelLayout layout) noexcept override {
    image = Image(w, h, layout);
    return true;
  }
  uint8_t* row(uint32_t y) noexcept override { return image.row(y); }
  void ready(uint32_t) noexcept override {}
};

}  // namespace

// Damaged image data is an error of the file, whole or row by row, even where
// libspng has every row before it reaches the damage.
TEST(Decode, DamagedPngFailsOnBothRoads) {
  const Bytes good = encode_bytes(photo(600, 400), ImageFormat::Png);
  RowsInto rows;
  ASSERT_TRUE(codec::png_decode_rows(codec::SpanReader(good), DecodeLimits::defaults(), rows));
  ASSERT_EQ(rows.image, decode_ok(good));
  for (const DamagedPng& d : damaged_pngs(good)) {
    SCOPED_TRACE(d.name);
    const auto whole = decode(d.file, ImageFormat::Png, DecodeLimits::defaults());
    EXPECT_EQ(whole ? std::string("(decoded)") : whole.error(), d.error);
    RowsInto sink;
    const Status streamed = codec::png_decode_rows(codec::SpanReader(d.file), DecodeLimits::defaults(), sink);
    EXPECT_EQ(streamed ? std::string("(decoded)") : streamed.error(), d.error);
  }
}

// A lossless WebP's header is 25 bytes: a whole file shorter than the other
// kinds of header (a 28-byte one here) is read and decoded, as libwebp does.
TEST(Decode, SmallLosslessWebpIsAccepted) {
  const Bytes tiny = tiny_lossless_webp(100, 100);
  ASSERT_EQ(tiny.size(), 28u);
  int w = 0, h = 0;
  ASSERT_TRUE(WebPGetInfo(tiny.data(), tiny.size(), &w, &h));
  ASSERT_EQ(w, 100);
  const auto header = read_header_bytes(tiny, ImageFormat::WebP);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->width, 100u);
  EXPECT_EQ(header->height, 100u);
  const Image black = solid(100, 100, PixelLayout::Rgb8, std::array<uint8_t, 3>{0, 0, 0});
  EXPECT_EQ(decode_ok(tiny), black);
  // The header alone is enough; one byte less is not.
  EXPECT_TRUE(read_header_bytes(std::span<const uint8_t>(tiny).first(25), ImageFormat::WebP));
  EXPECT_FALSE(read_header_bytes(std::span<const uint8_t>(tiny).first(24), ImageFormat::WebP));
}

TEST(Decode, PngMetadataBombIsRefused) {
  // 64 MiB of zeros deflated into an iCCP chunk.
  Bytes zeros(64u << 20, 0);
  Bytes z(libdeflate_zlib_compress_bound(nullptr, zeros.size()));
  auto* c = libdeflate_alloc_compressor(1);
  z.resize(libdeflate_zlib_compress(c, zeros.data(), zeros.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);
  Bytes body = bytes_of(std::string("icc\0\0", 5));
  body.insert(body.end(), z.begin(), z.end());
  Bytes png = png_with_chunk(encode_bytes(photo(4, 4), ImageFormat::Png), "iCCP", body);
  EXPECT_EQ(read_metadata(png, ImageFormat::Png).error(), "PNG: compressed metadata exceeds the size limit");
  auto d = decode(png, ImageFormat::Png, DecodeLimits::defaults());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "PNG: reached chunk/cache limits");
}

// The metadata a PNG carries into an output is taken only from a chunk whose
// checksum holds: a damaged one fails the metadata read (and its orientation is
// none), while a damaged chunk whose content is not taken goes unread there.
TEST(Decode, PngMetadataIsTakenOnlyFromSoundChunks) {
  const Bytes plain = encode_bytes(photo(4, 4), ImageFormat::Png);
  Bytes iccp = bytes_of(std::string("icc\0\0", 5));
  const Bytes profile = zlib_of(Bytes(200, 'p'));
  iccp.insert(iccp.end(), profile.begin(), profile.end());
  const Bytes xmp = bytes_of(std::string("XML:com.adobe.xmp\0\0\0\0\0<x:xmpmeta/>", 35));
  struct Case {
    const char* type;
    Bytes body;
    bool taken;
  };
  const Case cases[] = {
      {"iCCP", iccp, true},
      {"eXIf", exif_block(false, 6), true},
      {"iTXt", xmp, true},
      {"tEXt", bytes_of(std::string("Comment\0hello", 13)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Bytes sound = png_with_chunk(plain, c.type, c.body);
    ASSERT_TRUE(read_metadata(sound, ImageFormat::Png));
    Bytes damaged = sound;
    const auto at = std::search(damaged.begin(), damaged.end(), c.type, c.type + 4) - damaged.begin();
    damaged[size_t(at) + 4 + c.body.size() + 3] ^= 0x01;  // the chunk's last checksum byte
    const auto m = read_metadata(damaged, ImageFormat::Png);
    EXPECT_EQ(m ? std::string("(read)") : m.error(), c.taken ? "PNG: invalid chunk checksum" : "(read)");
    if (std::string_view(c.type) == "eXIf") {
      EXPECT_EQ(read_orientation(sound, ImageFormat::Png), 6);
      EXPECT_EQ(codec::png_orientation(codec::SpanReader(sound)), 6);
      EXPECT_EQ(read_orientation(damaged, ImageFormat::Png), std::nullopt);
      EXPECT_EQ(codec::png_orientation(codec::SpanReader(damaged)), std::nullopt);
    }
  }
}

// Many small text chunks make a valid file that other readers take: both roads
// read it with its pixels, whatever the count, while what bounds the memory of
// text still holds (a text bomb, texts inflating past what is held together),
// and a damaged chunk among them still fails the file.
TEST(Decode, PngWithManyTextChunksIsRead) {
  const Bytes plain = encode_bytes(photo(64, 48), ImageFormat::Png);
  const Image pixels = decode_ok(plain);
  auto text = [](std::string_view head, std::span<const uint8_t> zlib = {}) {
    Bytes body = bytes_of(head);
    body.insert(body.end(), zlib.begin(), zlib.end());
    return body;
  };
  auto repeated = [](const char* type, const Bytes& body, size_t n) {
    Bytes chunks;
    const Bytes one = png_chunk(type, body);
    for (size_t i = 0; i < n; ++i) chunks.insert(chunks.end(), one.begin(), one.end());
    return chunks;
  };
  auto joined = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes note = text(std::string_view("Comment\0a short note", 20));
  const Bytes ztxt = text(std::string_view("Comment\0\0", 9), zlib_of(bytes_of("a short compressed note")));
  const Bytes itxt = text(std::string_view("Comment\0\1\0en\0\0", 14), zlib_of(bytes_of("an international note")));
  const Bytes bomb = text(std::string_view("Comment\0\0", 9), zlib_of(Bytes(17u << 20, 0)));
  const Bytes large = text(std::string_view("Comment\0\0", 9), zlib_of(Bytes(15u << 20, 0)));
  Bytes damaged = repeated("tEXt", note, 2000);
  damaged[1500 * (12 + note.size()) - 1] ^= 0x01;  // the checksum of the 1500th, past libspng's count
  const std::string limits = "PNG: reached chunk/cache limits";
  struct Case {
    const char* name;
    Bytes chunks;
    std::string error;  // empty: read
    bool after = false;  // the chunks stand after the image data
  };
  const Case cases[] = {
      {"10,000 tEXt", repeated("tEXt", note, 10000), ""},
      {"2,000 zTXt", repeated("zTXt", ztxt, 2000), ""},
      {"2,000 compressed iTXt", repeated("iTXt", itxt, 2000), ""},
      {"1,500 tEXt and 1,500 zTXt", joined(repeated("tEXt", note, 1500), repeated("zTXt", ztxt, 1500)), ""},
      {"2,000 suggested palettes", repeated("sPLT", bytes_of(std::string_view("pal\0\x08\1\2\3\4\0\5", 11)), 2000), ""},
      {"a text bomb", png_chunk("zTXt", bomb), limits},
      {"a text bomb among 2,000 tEXt", joined(repeated("tEXt", note, 2000), png_chunk("zTXt", bomb)), limits},
      {"10 texts of 15 MiB each", repeated("zTXt", large, 10), limits},
      {"2,000 tEXt, one damaged", damaged, "PNG: invalid chunk checksum"},
      {"10,000 tEXt after the image data", repeated("tEXt", note, 10000), "", true},
      {"2,000 tEXt after the image data, one damaged", damaged, "PNG: invalid chunk checksum", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = png_with_chunks(plain, c.chunks);
    if (c.after) {
      file.assign(plain.begin(), plain.end() - 12);  // IEND goes after them
      file.insert(file.end(), c.chunks.begin(), c.chunks.end());
      file.insert(file.end(), plain.end() - 12, plain.end());
    }
    const auto whole = decode(file, ImageFormat::Png, DecodeLimits::defaults());
    RowsInto rows;
    const Status streamed = codec::png_decode_rows(codec::SpanReader(file), DecodeLimits::defaults(), rows);
    EXPECT_EQ(whole ? std::string() : whole.error(), c.error);
    EXPECT_EQ(streamed ? std::string() : streamed.error(), c.error);
    if (!c.error.empty() || !whole || !streamed) continue;
    EXPECT_EQ(*whole, pixels);
    EXPECT_EQ(rows.image, pixels);
    EXPECT_TRUE(read_metadata(file, ImageFormat::Png));
  }
}

TEST(Decode, CmykJpegBecomesRgb) {
  // jpeglib writes CMYK with an Adobe marker, read as inverted (the Photoshop convention).
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(8 * 4);
  for (int x = 0; x < 8; ++x) row[x * 4] = 255, row[x * 4 + 1] = 0, row[x * 4 + 2] = 0, row[x * 4 + 3] = 255;
  for (int y = 0; y < 8; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes jpeg(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  Image img = decode_ok(jpeg);
  ASSERT_EQ(img.layout(), PixelLayout::Rgb8);
  EXPECT_GT(img.data()[0], 245);
  EXPECT_LT(img.data()[1], 10);
  EXPECT_LT(img.data()[2], 10);
}

TEST(Decode, FloatImagesAreStoredAsSixteenBitPng) {
  Image f = gradient(9, 5, PixelLayout::Rgba32F);
  Image back = decode_ok(encode_bytes(f, ImageFormat::Png));
  EXPECT_EQ(back.layout(), PixelLayout::Rgba16);
  EXPECT_TRUE(to_rgba8(back) == to_rgba8(f));
}

TEST(Decode, ProgressiveJpegWithinATightLimit) {
  // Progressive files keep every coefficient in memory (twice the output size); a
  // limit that fits the decoded pixels must still let them through.
  Image src = photo(640, 480);
  Bytes jpeg = libjpeg_bytes(src, {.quality = 75, .progressive = true});
  uint64_t exact = uint64_t(src.width()) * src.height() * 3;
  auto img = decode(jpeg, ImageFormat::Jpeg, {std::nullopt, std::nullopt, exact});
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width(), 640u);
  EXPECT_EQ(decode(jpeg, ImageFormat::Jpeg, {std::nullopt, std::nullopt, exact - 1}).error(), "Memory limit exceeded");
}
