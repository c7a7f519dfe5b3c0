#include "../../src/codec/jpeg_scaled.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "fixtures.hpp"
#include "quarvel/core/codec.hpp"

using namespace quarvel_core;

namespace {

// Copies the rows into a whole image and checks that rows are asked for only
// within the band after the last ready row (a row not filled is asked again).
struct Collect final : codec::RowSink {
  Image image;
  uint32_t ready_rows = 0, asked = 0;  // asked: one past the highest row asked
  bool in_order = true;
  bool begin(uint32_t w, uint32_t h, PixelLayout layout) noexcept override {
    image = Image(w, h, layout);
    return true;
  }
  uint8_t* row(uint32_t y) noexcept override {
    in_order = in_order && y >= ready_rows && y < ready_rows + 16;
    asked = std::max(asked, y + 1);
    return image.row(y);
  }
  void ready(uint32_t rows) noexcept override {
    in_order = in_order && rows <= asked && rows >= ready_rows;
    ready_rows = rows;
  }
};

}  // namespace

TEST(JpegScaled, ScaleLeavesAFactorOfTwo) {
  struct Row {
    uint32_t w, h, tw, th;
    unsigned expected;
  };
  for (const Row& r : std::vector<Row>{{4000, 3000, 1920, 1440, 1},
                                       {6000, 4000, 1920, 1280, 1},
                                       {8000, 6000, 1920, 1440, 2},
                                       {8000, 6000, 1000, 750, 4},
                                       {16000, 12000, 1000, 750, 8},
                                       {16000, 12000, 10, 10, 8},
                                       {100, 100, 0, 0, 1}}) {
    EXPECT_EQ(codec::jpeg_scale_for(r.w, r.h, r.tw, r.th), r.expected) << r.w << "x" << r.h;
  }
}

TEST(JpegScaled, SizesAndLimitsOfTheSource) {
  auto jpeg = quarvel_test::encode_bytes(quarvel_test::photo(1001, 803), ImageFormat::Jpeg, 90);
  for (unsigned d : {2u, 4u, 8u}) {
    auto img = codec::jpeg_decode_scaled(jpeg, DecodeLimits::defaults(), d);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), codec::jpeg_scaled_size(1001, d));
    EXPECT_EQ(img->height(), codec::jpeg_scaled_size(803, d));
    EXPECT_EQ(img->layout(), PixelLayout::Rgb8);
  }
  // The sides are the source's, whatever the scale; the memory is that of the
  // raster decoded, which a smaller scale makes smaller.
  DecodeLimits narrow{1000, std::nullopt, std::nullopt};
  auto r = codec::jpeg_decode_scaled(jpeg, narrow, 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Image size exceeds limit");
  for (unsigned d : {1u, 2u, 8u}) {
    SCOPED_TRACE(d);
    const uint64_t raster = uint64_t(codec::jpeg_scaled_size(1001, d)) * codec::jpeg_scaled_size(803, d) * 3;
    EXPECT_TRUE(codec::jpeg_decode_scaled(jpeg, {std::nullopt, std::nullopt, raster}, d));
    r = codec::jpeg_decode_scaled(jpeg, {std::nullopt, std::nullopt, raster - 1}, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Memory limit exceeded");
  }

  Bytes truncated(jpeg.begin(), jpeg.begin() + 200);
  EXPECT_FALSE(codec::jpeg_decode_scaled(truncated, DecodeLimits::defaults(), 2));
}

TEST(JpegScaled, RowsAsTheyComeAreTheWholeDecode) {
  struct Source {
    const char* name;
    Bytes jpeg;
  };
  const Image rgb = quarvel_test::photo(1001, 803, PixelLayout::Rgb8, 3);
  const Image grey = quarvel_test::photo(517, 389, PixelLayout::L8, 4);
  quarvel_test::LibjpegOptions progressive;
  progressive.progressive = true;
  const std::vector<Source> sources{{"rgb", quarvel_test::encode_bytes(rgb, ImageFormat::Jpeg, 90)},
                                    {"grey", quarvel_test::libjpeg_bytes(grey)},
                                    {"progressive", quarvel_test::libjpeg_bytes(rgb, progressive)}};
  for (const auto& s : sources)
    for (unsigned d : {1u, 2u, 4u, 8u}) {
      SCOPED_TRACE(std::string(s.name) + " 1/" + std::to_string(d));
      auto whole = d == 1 ? decode(s.jpeg, ImageFormat::Jpeg, DecodeLimits::defaults())
                          : codec::jpeg_decode_scaled(s.jpeg, DecodeLimits::defaults(), d);
      ASSERT_TRUE(whole) << whole.error();
      Collect sink;
      auto st = codec::jpeg_decode_rows(s.jpeg, DecodeLimits::defaults(), d, sink);
      ASSERT_TRUE(st) << st.error();
      EXPECT_TRUE(sink.in_order);
      EXPECT_EQ(sink.ready_rows, whole->height());
      EXPECT_TRUE(sink.image == *whole);
    }
}

TEST(JpegScaled, RowsFailAsTheWholeDecodeFails) {
  const Bytes jpeg = quarvel_test::encode_bytes(quarvel_test::photo(640, 480), ImageFormat::Jpeg, 90);
  const Bytes cut(jpeg.begin(), jpeg.begin() + ptrdiff_t(jpeg.size() / 2));
  struct Case {
    Bytes bytes;
    DecodeLimits limits;
  };
  const std::vector<Case> cases{{jpeg, DecodeLimits{600, std::nullopt, std::nullopt}},
                                {jpeg, DecodeLimits{std::nullopt, std::nullopt, 640ull * 480 * 3 - 1}},
                                {cut, DecodeLimits::defaults()},
                                {Bytes(jpeg.begin(), jpeg.begin() + 200), DecodeLimits::defaults()}};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto whole = decode(cases[i].bytes, ImageFormat::Jpeg, cases[i].limits);
    ASSERT_FALSE(whole);
    Collect sink;
    auto st = codec::jpeg_decode_rows(cases[i].bytes, cases[i].limits, 1, sink);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), whole.error());
  }
}

namespace {

// The image of a JPEG on each decode road (whole, at 1/2, in rows from memory
// and in rows read in pieces), or the error of each.
std::vector<Result<Image>> decode_every_road(const Bytes& jpeg) {
  std::vector<Result<Image>> out;
  for (unsigned d : {1u, 2u}) out.push_back(codec::jpeg_decode_scaled(jpeg, DecodeLimits::defaults(), d));
  for (bool pieces : {false, true}) {
    Collect sink;
    const codec::SpanReader reader(jpeg);
    auto st = pieces ? codec::jpeg_decode_rows(reader, DecodeLimits::defaults(), 1, sink)
                     : codec::jpeg_decode_rows(jpeg, DecodeLimits::defaults(), 1, sink);
    out.push_back(st ? Result<Image>(std::move(sink.image)) : quarvel::fail(st.error()));
  }
  return out;
}

// Where the first scan's entropy data starts.
size_t scan_data(const Bytes& jpeg) {
  for (size_t i = 0; i + 3 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + codec::be16(&jpeg[i + 2]);
  return 0;
}

}  // namespace

// A progressive file whose scans repeat is a full pass each time: past the
// limit it is refused on every road, at the limit it decodes.
TEST(JpegScaled, ScansBeyondTheLimitAreRefused) {
  const Image grey = quarvel_test::photo(64, 64, PixelLayout::L8, 5);
  for (const Result<Image>& r : decode_every_road(quarvel_test::libjpeg_scans(grey, 1000))) EXPECT_TRUE(r) << r.error();
  for (const Result<Image>& r : decode_every_road(quarvel_test::libjpeg_scans(grey, 1001))) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "JPEG file has too many scans");
  }
}

// Entropy data that stops at a marker leaves jpeglib filling the rest of the
// scan in: an error on every road. Bytes beside a marker that the decoder skips
// lose nothing, and the file decodes as without them.
TEST(JpegScaled, ScanDataCutShortFailsAndSkippedBytesDoNot) {
  const Image grey = quarvel_test::photo(96, 64, PixelLayout::L8, 6);
  quarvel_test::LibjpegOptions progressive;
  progressive.progressive = true;
  const Bytes baseline = quarvel_test::libjpeg_bytes(grey);
  const Bytes prog = quarvel_test::libjpeg_bytes(quarvel_test::photo(96, 64), progressive);
  // Eight restart segments of one row of blocks each.
  const Bytes restarts = quarvel_test::libjpeg_repeated(quarvel_test::photo(96, 8, PixelLayout::L8, 7), 8);
  ASSERT_FALSE(restarts.empty());
  auto cut_then_end = [](const Bytes& f) {
    const size_t at = (scan_data(f) + f.size()) / 2;
    Bytes out(f.begin(), f.begin() + ptrdiff_t(at));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
  };
  // The third restart segment loses its last bytes.
  auto shortened_segment = [](const Bytes& f) {
    Bytes out = f;
    size_t rst = 0, seen = 0;
    for (size_t i = scan_data(f); i + 1 < f.size() && seen < 3; ++i)
      if (f[i] == 0xFF && (f[i + 1] & 0xF8) == 0xD0 && ++seen == 3) rst = i;
    out.erase(out.begin() + ptrdiff_t(rst) - 4, out.begin() + ptrdiff_t(rst));
    return out;
  };
  auto before_marker = [](const Bytes& f, uint8_t marker) {
    Bytes out = f;
    for (size_t i = scan_data(f); i + 1 < f.size(); ++i)
      if (f[i] == 0xFF && f[i + 1] == marker) {
        out.insert(out.begin() + ptrdiff_t(i), {0x12, 0x34, 0x56});
        break;
      }
    return out;
  };
  struct Case {
    const char* name;
    Bytes file;
    const Bytes* intact;  // what it decodes as, or null when it fails
  };
  const Case cases[] = {
      {"baseline cut, then the end marker", cut_then_end(baseline), nullptr},
      {"progressive cut, then the end marker", cut_then_end(prog), nullptr},
      {"a restart segment cut short", shortened_segment(restarts), nullptr},
      {"bytes before the end marker", before_marker(baseline, 0xD9), &baseline},
      {"bytes before a restart marker", before_marker(restarts, 0xD1), &restarts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.file.size(), (c.intact ? *c.intact : baseline).size());
    const auto got = decode_every_road(c.file);
    const auto want = decode_every_road(c.intact ? *c.intact : baseline);
    for (size_t road = 0; road < got.size(); ++road) {
      SCOPED_TRACE(road);
      ASSERT_TRUE(want[road]) << want[road].error();
      if (!c.intact) {
        ASSERT_FALSE(got[road]);
        EXPECT_EQ(got[road].error(), "Corrupt JPEG data: premature end of data segment");
      } else {
        ASSERT_TRUE(got[road]) << got[road].error();
        EXPECT_TRUE(*got[road] == *want[road]);
      }
    }
  }
}

namespace {

// The pixels of jpeglib's own decode with its defaults, as djpeg writes them.
Bytes libjpeg_pixels(const Bytes& jpeg) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  err.emit_message = [](j_common_ptr, int) {};
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&c, TRUE);
  jpeg_start_decompress(&c);
  const size_t row = size_t(c.output_width) * c.output_components;
  Bytes out(row * c.output_height);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = out.data() + row * c.output_scanline;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

}  // namespace

// Where jpeglib decoded part of the picture from data it did not read (an
// interval out of step, a restart marker lost, a code no table holds, a
// refinement scan without its earlier one, a scan cut short), every road fails
// with jpeglib's text.
TEST(JpegScaled, DamageThatJpeglibReportsFailsEveryRoad) {
  for (const quarvel_test::DamagedJpeg& d : quarvel_test::damaged_jpegs()) {
    SCOPED_TRACE(d.name);
    const auto got = decode_every_road(d.file);
    for (size_t road = 0; road < got.size(); ++road) {
      SCOPED_TRACE(road);
      ASSERT_FALSE(got[road]);
      EXPECT_EQ(got[road].error(), d.error);
    }
  }
}

// Stray bytes that jpeglib skips between header segments, fill bytes, the few
// stray bytes that vanish unseen in its bit buffer, and scan fields it ignores
// lose nothing: every road decodes the file as without them, and a clean file
// with restart markers into jpeglib's own pixels.
TEST(JpegScaled, WhatJpeglibSkipsLosesNothing) {
  for (const quarvel_test::HarmlessJpeg& h : quarvel_test::harmless_jpegs()) {
    SCOPED_TRACE(h.name);
    auto header = read_header_bytes(h.file, ImageFormat::Jpeg);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 96u);
    EXPECT_EQ(header->height, 64u);
    const auto got = decode_every_road(h.file);
    const auto want = decode_every_road(h.intact);
    for (size_t road = 0; road < got.size(); ++road) {
      SCOPED_TRACE(road);
      ASSERT_TRUE(want[road]) << want[road].error();
      ASSERT_TRUE(got[road]) << got[road].error();
      EXPECT_TRUE(*got[road] == *want[road]);
    }
    const Bytes pixels = libjpeg_pixels(h.intact);
    ASSERT_EQ(got[0]->size_bytes(), pixels.size());
    EXPECT_EQ(std::memcmp(got[0]->data(), pixels.data(), pixels.size()), 0);
  }
}
