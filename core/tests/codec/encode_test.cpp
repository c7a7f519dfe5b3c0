// Encoder settings parsed back from the bytes, sinks, the target-size search, and the self-test.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "../../src/codec/target_search.hpp"
#include "fixtures.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/encode.hpp"
#include "quarvel/core/ops.hpp"

using namespace quarvel_core;
using namespace quarvel_test;

namespace {

// Holds the header segments the tests inspect, as segments() collects them up to the start of the
// first scan.
struct JpegSegments {
  std::map<int, std::vector<uint8_t>> tables;  // DQT id -> 64 entries, zigzag order
  std::vector<uint8_t> sof;                    // payload of the frame header
  // Which of the markers C0, C1 or C2 carried the frame header; it stays 0 when none was seen.
  uint8_t sof_marker = 0;
  // Every APP1 and APP2 body, in file order; a large ICC profile spans several APP2 segments.
  std::vector<std::vector<uint8_t>> app1, app2;
  // Only the first DHT body is kept. Later tables are ignored.
  std::vector<uint8_t> first_dht;
};
// Walks the marker segments from offset 2, just past SOI. Each segment is FF, a marker byte and a
// big-endian length that counts its own two bytes. The body is therefore len-2 bytes starting at
// p+4, and the next marker is at p+2+len. For example, FF DB 00 43 gives len 67 and a 65-byte
// body, which is one table.
JpegSegments segments(const Bytes& j) {
  JpegSegments s;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    uint8_t m = j[p + 1];
    size_t len = size_t(j[p + 2]) << 8 | j[p + 3];
    std::vector<uint8_t> body(j.begin() + p + 4, j.begin() + p + 2 + len);
    // A DQT body holds tables of 65 bytes each: an id byte whose low four bits are the table id,
    // then 64 entries.
    if (m == 0xDB)
      for (size_t q = 0; q + 65 <= body.size(); q += 65)
        s.tables[body[q] & 15] = {body.begin() + q + 1, body.begin() + q + 65};
    if (m >= 0xC0 && m <= 0xC2) s.sof = body, s.sof_marker = m;
    if (m == 0xE1) s.app1.push_back(body);
    if (m == 0xE2) s.app2.push_back(body);
    if (m == 0xC4 && s.first_dht.empty()) s.first_dht = body;
    // After SOS comes entropy-coded data rather than marker segments, so the walk stops here.
    if (m == 0xDA) break;
    p += 2 + len;
  }
  return s;
}

// Maps a zigzag position to its row-major index, because DQT stores its entries in zigzag order.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// The standard chrominance table differs from 99 only in its top-left 4x4 corner. For example, i=9
// gives r=1, c=1 and the value 21, while i=12 has c=4 and gives 99.
int chrominance(int i) {
  static const int top[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  int r = i / 8, c = i % 8;
  return r < 4 && c < 4 ? top[r][c] : 99;
}

// Builds the expected DQT contents for a quality. Quality is clamped to 1..100, and the scale is
// 5000/q below 50, else 200-2q. At q=80 the scale is 40, so a base of 16 becomes (640+50)/100 = 6.
// At q=100 the scale is 0 and every entry clamps up to 1.
std::vector<uint8_t> scaled(int quality, bool chroma) {
  int q = std::clamp(quality, 1, 100);
  int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::vector<uint8_t> out(64);
  for (int k = 0; k < 64; ++k) {
    int n = kZigzag[k];
    int base = chroma ? chrominance(n) : kLuminance[n];
    // Adding 50 rounds to the nearest integer. The clamp keeps entries in 1..255; at q=1 the scale
    // is 5000, so a base of 16 gives 800, which clamps to 255.
    out[k] = uint8_t(std::clamp((base * scale + 50) / 100, 1, 255));
  }
  return out;
}

}  // namespace

TEST(EncodeJpeg, BaselineOneByOneSamplingAndScaledStandardTables) {
  // Qualities 0 and 200 are passed through as given; scaled() clamps them to 1 and 100, so the
  // encoder must clamp the same way.
  for (int q : {0, 1, 25, 50, 80, 100, 200}) {
    SCOPED_TRACE(q);
    for (PixelLayout layout : {PixelLayout::L8, PixelLayout::Rgba16}) {
      Bytes j = encode_bytes(gradient(20, 10, layout), ImageFormat::Jpeg, uint8_t(q));
      JpegSegments s = segments(j);
      EXPECT_EQ(s.sof_marker, 0xC0);  // baseline sequential
      // The frame header payload is precision, height, width and component count (6 bytes), then 3
      // bytes per component.
      ASSERT_EQ(s.sof.size(), 6u + 3 * 3);
      EXPECT_EQ(s.sof[5], 3);  // grey expands to three components
      // Byte 1 of each component record packs the horizontal and vertical sampling factors; 0x11
      // means no chroma subsampling.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(s.sof[6 + c * 3 + 1], 0x11);
      EXPECT_EQ(s.tables[0], scaled(q, false));
      EXPECT_EQ(s.tables[1], scaled(q, true));
      // The standard luminance DC table: code counts 0 1 5 1 1 1 1 1 1 0...
      ASSERT_GE(s.first_dht.size(), 17u);
      // Skips the class/id byte and compares the 16 counts of codes per code length, from 1 to 16.
      EXPECT_EQ(std::vector<uint8_t>(s.first_dht.begin() + 1, s.first_dht.begin() + 17),
                (std::vector<uint8_t>{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    }
  }
  // Alpha is dropped without compositing: transparent red stays red.
  Image clear = solid(16, 16, PixelLayout::Rgba8, std::array<uint8_t, 4>{250, 0, 0, 0});
  Image back = decode_ok(encode_bytes(clear, ImageFormat::Jpeg, 95));
  // The first byte is the red channel of the first pixel. Compositing over black would have pulled
  // it toward 0.
  EXPECT_GT(back.data()[0], 240);
}

TEST(EncodeJpeg, MetadataSegmentsAndTheirLimits) {
  Image img = photo(32, 16);
  Bytes icc(200000);
  // The varying pattern makes any reordered or misjoined chunk reassembly compare unequal.
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 31);
  Bytes exif = exif_block(true, 6);
  Bytes j = encode_bytes(img, ImageFormat::Jpeg, 80, {icc, exif});
  JpegSegments s = segments(j);
  // 200000 bytes need four chunks: three full chunks hold 196557 bytes, and the fourth holds 3443.
  ASSERT_EQ(s.app2.size(), 4u);  // 65,519 bytes a segment
  // After the 12-byte ICC_PROFILE tag come the chunk's sequence number and then the total count,
  // so this is chunk 4 of 4.
  EXPECT_EQ(s.app2[3][12], 4);
  EXPECT_EQ(s.app2[3][13], 4);
  auto md = read_metadata(j, ImageFormat::Jpeg);
  ASSERT_TRUE(md);
  EXPECT_EQ(md->icc, icc);
  EXPECT_EQ(md->exif, exif);

  MemorySink sink;
  // The count is a single byte, so at most 255 chunks fit; one byte over 65519*255 is refused.
  EXPECT_EQ(encode(img, sink, ImageFormat::Jpeg, 80, {Bytes(65519 * 255 + 1), std::nullopt}).error(),
            "ICC profile too large");
  EXPECT_TRUE(encode(img, sink, ImageFormat::Jpeg, 80, {Bytes(65519 * 255), std::nullopt}));
  // EXIF goes into one APP1 segment. 65527 bytes plus the 6-byte Exif header plus the 2 length
  // bytes make 65535, the most a segment can hold.
  EXPECT_FALSE(encode(img, sink, ImageFormat::Jpeg, 80, {std::nullopt, Bytes(65528)}));
  EXPECT_TRUE(encode(img, sink, ImageFormat::Jpeg, 80, {std::nullopt, Bytes(65527)}));
}

TEST(Encode, LayoutWrittenWithAndWithoutMetadata) {
  const Bytes icc = bytes_of("not really a profile, any bytes will do");
  struct Case {
    ImageFormat format;
    PixelLayout layout;
    PixelLayout plain, carried;
  };
  const Case cases[] = {
      {ImageFormat::Png, PixelLayout::L8, PixelLayout::L8, PixelLayout::Rgba8},
      {ImageFormat::Png, PixelLayout::Rgb16, PixelLayout::Rgb16, PixelLayout::Rgba8},
      // WebP stores RGBA, but an opaque image decodes without its unused alpha.
      {ImageFormat::WebP, PixelLayout::Rgb8, PixelLayout::Rgb8, PixelLayout::Rgb8},
      {ImageFormat::WebP, PixelLayout::La8, PixelLayout::Rgba8, PixelLayout::Rgba8},
      {ImageFormat::Tiff, PixelLayout::La16, PixelLayout::La16, PixelLayout::Rgba8},
      {ImageFormat::Jpeg, PixelLayout::Rgba8, PixelLayout::Rgb8, PixelLayout::Rgb8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(format_record_name(c.format)) + " " + std::string(layout_name(c.layout)));
    Image img = photo(24, 12, c.layout);
    Bytes plain = encode_bytes(img, c.format);
    EXPECT_EQ(decode_ok(plain).layout(), c.plain);
    // Without carried metadata, no profile is written.
    EXPECT_FALSE(read_metadata(plain, c.format)->icc);
    Bytes carried = encode_bytes(img, c.format, 90, {icc, std::nullopt});
    Image back = decode_ok(carried);
    EXPECT_EQ(back.layout(), c.carried);
    // JPEG is lossy, so pixel equality is checked only for the lossless formats.
    if (c.format != ImageFormat::Jpeg) {
      // The carried output must equal the input converted through RGBA8 into the decoded layout.
      EXPECT_TRUE(back == to_layout(to_rgba8(img), back.layout()));
    }
    EXPECT_EQ(read_metadata(carried, c.format)->icc, icc);
  }
}

TEST(Encode, ExifIsCarriedExceptIntoTiff) {
  Image img = photo(10, 10);
  Bytes exif = exif_block(false, 3);
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::WebP, ImageFormat::Jpeg}) {
    Bytes out = encode_bytes(img, f, 90, {std::nullopt, exif});
    EXPECT_EQ(read_metadata(out, f)->exif, exif) << format_record_name(f);
  }
  MemorySink sink;
  EXPECT_EQ(encode(img, sink, ImageFormat::Tiff, 90, {std::nullopt, exif}).error(),
            "This output codec cannot preserve EXIF: The decoder does not support the format feature EXIF "
            "metadata is not supported for this format");
  // The refusal comes before any byte reaches the sink.
  EXPECT_TRUE(sink.bytes().empty());
}

TEST(Encode, WebPKeepsColourUnderTransparency) {
  Image img = photo(16, 16, PixelLayout::Rgba8);
  // Every third pixel gets alpha 0. The equality below requires the colour under those pixels to
  // survive.
  for (size_t i = 0; i < 256; i += 3) img.data()[i * 4 + 3] = 0;
  EXPECT_TRUE(decode_ok(encode_bytes(img, ImageFormat::WebP)) == img);
  Bytes chunks = encode_bytes(img, ImageFormat::WebP, 0, {bytes_of("icc"), exif_block(false, 1)});
  // Bytes 12 to 15 are the first chunk's tag after the RIFF header. Carrying ICC or EXIF needs the
  // extended VP8X header.
  EXPECT_EQ(std::string(chunks.begin() + 12, chunks.begin() + 16), "VP8X");
}

TEST(Encode, TiffIsUncompressedWithTheProfileTag) {
  Image img = photo(5, 3, PixelLayout::Rgb8);
  Bytes icc = bytes_of("profile!");
  Bytes t = encode_bytes(img, ImageFormat::Tiff, 0, {icc, std::nullopt});
  // The pixels (now RGBA) follow the 8-byte header unchanged: no compression.
  Image rgba = to_rgba8(img);
  // Checks that the memcmp range lies inside the file, with the rest of the TIFF structure after
  // the pixels.
  ASSERT_GT(t.size(), 8 + rgba.size_bytes());
  EXPECT_EQ(std::memcmp(t.data() + 8, rgba.data(), rgba.size_bytes()), 0);
  EXPECT_EQ(read_metadata(t, ImageFormat::Tiff)->icc, icc);
}

// SizeCounter must report the same byte count as MemorySink stores, for each format with and
// without a profile.
TEST(Encode, SizeCounterMatchesTheBytesForEveryFormat) {
  Image img = photo(300, 400);  // several TIFF strips: the writer seeks back
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Tiff}) {
    for (bool meta : {false, true}) {
      CarriedMetadata m;
      if (meta) m.icc = bytes_of("icc");
      MemorySink mem;
      SizeCounter counter;
      ASSERT_TRUE(encode(img, mem, f, 70, m));
      ASSERT_TRUE(encode(img, counter, f, 70, m));
      EXPECT_EQ(counter.size(), mem.bytes().size()) << format_record_name(f);
    }
  }
  SizeCounter c;
  c.write(bytes_of("12345"));
  // Seeking back and overwriting moves the position to 2. The size stays at the high-water mark of
  // 5.
  c.seek(1);
  c.write(bytes_of("x"));
  EXPECT_EQ(c.position(), 2u);
  EXPECT_EQ(c.size(), 5u);
}

TEST(TargetSearch, BisectionAgainstAStubLength) {
  struct Case {
    uint8_t q;
    uint64_t target;
    std::vector<uint8_t> visited;
    int result;  // chosen quality, or -1 for the unreachable text
  };
  // Sizes at or under the target are accepted. If the first quality is too long, quality 1 is
  // tried, and then midpoints between a fitting low and a too-long high until they are adjacent.
  // For 100 and 4321: 50 is too long, 25 fits, 37 fits, 43 fits, 46 is too long, 44 is too long,
  // so the result is 43.
  const Case cases[] = {
      {90, 9000, {90}, 90},    // exactly the target: no search
      {90, 50, {90, 1}, -1},   // even quality 1 is too long
      {2, 150, {2, 1}, 1},     // no search step
      {3, 250, {3, 1, 2}, 2},  // one step
      {100, 4321, {100, 1, 50, 25, 37, 43, 46, 44}, 43},
      {0, 50, {0, 1}, -1},
      {255, 12700, {255, 1, 128, 64, 96, 112, 120, 124, 126, 127}, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.q));
    std::vector<uint8_t> visited;
    auto r = codec::search_quality(
        c.q, c.target,
        [&](uint8_t q) -> Result<Bytes> {
          visited.push_back(q);
          // The stub's size is max(q,1)*100, and it is filled with q so the first byte names the
          // chosen quality.
          return Bytes(size_t(std::max<int>(q, 1)) * 100, q);
        },
        "unreachable");
    EXPECT_EQ(visited, c.visited);
    if (c.result < 0) {
      EXPECT_EQ(r.error(), "unreachable");
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->at(0), c.result);
    }
  }
  // An encoder error ends the search with its text.
  auto r = codec::search_quality(
      50, 1000,
      [](uint8_t q) -> Result<Bytes> {
        // 50 is too long and 1 fits, so 25 is the first midpoint, and its error ends the search.
        if (q == 25) return quarvel::fail("boom");
        return Bytes(size_t(q) * 100);
      },
      "x");
  EXPECT_EQ(r.error(), "boom");
}

TEST(TargetSearch, EncodeTargetRules) {
  Image img = photo(64, 64);
  auto at = [&](uint8_t q) { return encode_bytes(img, ImageFormat::Jpeg, q); };
  // A target of 0 means no target, which gives the plain encode.
  EXPECT_EQ(*encode_target(img, ImageFormat::Png, 90, 0), encode_bytes(img, ImageFormat::Png));
  EXPECT_EQ(encode_target(img, ImageFormat::Png, 90, 1u << 30).error(), "Target size is available for JPEG only");
  // The format check comes before the range check.
  EXPECT_EQ(encode_target(img, ImageFormat::Tiff, 90, 1073741825).error(), "Target size is available for JPEG only");
  EXPECT_EQ(encode_target(img, ImageFormat::Jpeg, 90, 1073741825).error(), "Invalid target size");
  // 2^30 is the largest accepted target. Here q90 fits, so it is returned unchanged.
  EXPECT_EQ(*encode_target(img, ImageFormat::Jpeg, 90, 1073741824), at(90));
  EXPECT_EQ(encode_target(img, ImageFormat::Jpeg, 90, 10).error(), "Target size cannot be reached at these dimensions");
  Bytes q90 = at(90);
  EXPECT_EQ(*encode_target(img, ImageFormat::Jpeg, 90, q90.size()), q90);
  Bytes q60 = at(60);
  auto fit = encode_target(img, ImageFormat::Jpeg, 90, q60.size());
  ASSERT_TRUE(fit);
  EXPECT_LE(fit->size(), q60.size());
  // Sizes need not fall with quality, so the result is only bounded to within a tenth below the
  // target.
  EXPECT_GE(fit->size(), q60.size() * 9 / 10);
}

TEST(SelfTest, AllFourCodecs) {
  auto r = codec_self_test();
  ASSERT_TRUE(r) << r.error();
  // The self-test reports the codecs in this order, and ok is true.
  EXPECT_EQ(r->dump(), R"({"codecs":["Jpeg","Png","WebP","Tiff"],"ok":true})");
}
