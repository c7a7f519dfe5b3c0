/*
 * Checks the watermark pieces: the built-in badge's exact pixels, where and how large place_mark
 * puts a mark, how mark_alpha scales alpha by opacity, how overlay_mark composites onto other
 * layouts, and how read_mark and decode_mark_file refuse oversized, non-regular or undecodable
 * files. The helpers read RGBA8 pixels, make a throwaway directory and write PNGs into it for the
 * file tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarvel/core/codec.hpp"
#include "quarvel/core/marks.hpp"
#include "quarvel/core/ops.hpp"

using namespace quarvel_core;
using Px = std::array<uint8_t, 4>;

namespace {

// Assumes four bytes per pixel, so it is only meaningful on Rgba8 images; the offset is widened to
// size_t before multiplying.
Px at(const Image& im, uint32_t x, uint32_t y) {
  const uint8_t* p = im.row(y) + 4 * size_t(x);
  return {p[0], p[1], p[2], p[3]};
}
const Px kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp rewrites the trailing six X characters in place, so the template must end in them
    // and be passed as a writable buffer.
    std::string t = (std::filesystem::temp_directory_path() / "quarvel-marks-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  // remove_all also deletes the FIFO, symlink and sparse files the tests create inside.
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Encodes as PNG at quality 90 into memory and writes the bytes out, returning the path as a
// string ready for read_mark.
std::string write_png(const std::filesystem::path& path, const Image& im) {
  MemorySink sink;
  EXPECT_TRUE(encode(im, sink, ImageFormat::Png, 90).has_value());
  // The ofstream is a temporary, so it is closed and flushed at the end of this statement, before
  // any read of the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(sink.bytes().data()), std::streamsize(sink.bytes().size()));
  return path.string();
}

}  // namespace

TEST(Badge, LettersAtTheirPixels) {
  const Image b = ai_badge();
  ASSERT_EQ(b.width(), 160u);
  ASSERT_EQ(b.height(), 80u);
  ASSERT_EQ(b.layout(), PixelLayout::Rgba8);
  struct Case {
    uint32_t x, y;
    bool white;
  };
  // Pairs such as 89/88 on row 20 and 124/125 on row 59 pin each letter edge to one exact column.
  const Case cases[] = {
      {0, 0, false},   {100, 25, true},  {105, 40, true},  {49, 35, false},  // the A's counter
      {50, 22, true},  {29, 59, true},   {45, 45, true},   {50, 52, false},  // between the A's legs
      {58, 52, true},  {89, 20, true},   {88, 20, false},  {124, 59, true},  {125, 59, false},
      {101, 30, true}, {100, 30, false}, {113, 49, false}, {159, 79, false},
  };
  for (const Case& c : cases) EXPECT_EQ(at(b, c.x, c.y), c.white ? kWhite : kBlack) << c.x << "," << c.y;
  // Every pixel must be pure white or pure black, with no blended edge pixels; the white count of
  // 1866 then fixes the whole shape.
  size_t white = 0;
  for (uint32_t y = 0; y < 80; ++y)
    for (uint32_t x = 0; x < 160; ++x) {
      const Px p = at(b, x, y);
      ASSERT_TRUE(p == kWhite || p == kBlack);
      white += p == kWhite;
    }
  EXPECT_EQ(white, 1866u);
}

TEST(MarkPlacement, SizesAndCorners) {
  struct Case {
    uint32_t w, h, mw, mh;
    float x, y, scale;
    MarkPlacement want;
  };
  // MarkPlacement reads as width, height, x, y. Example: 4000 * 0.1 gives width 400, the 2:1 mark
  // makes it 400x200, and a corner of 1.0 puts it at 4000 - 400 = 3600 and 3000 - 200 = 2800. In
  // the fourth case the width of 200 would need height 20, more than the 10 available, so height
  // 10 gives width 100 and x = (200 - 100) * 0.5 = 50.
  const Case cases[] = {
      {4000, 3000, 160, 80, 1.0f, 1.0f, 0.1f, {400, 200, 3600, 2800}},  // the badge is enlarged
      {4000, 3000, 160, 80, 0.0f, 0.0f, 0.1f, {400, 200, 0, 0}},
      {4000, 3000, 160, 80, 0.5f, 0.5f, 0.1f, {400, 200, 1800, 1400}},
      {200, 10, 1000, 100, 0.5f, 0.0f, 1.0f, {100, 10, 50, 0}},           // the height decides
      {1, 1, 160, 80, 1.0f, 1.0f, 0.01f, {1, 1, 0, 0}},                   // never narrower than 1
      {1000, 1000, 300, 300, 0.25f, 0.75f, 0.15f, {150, 150, 213, 638}},  // 212.5 and 637.5 round up
      {333, 100, 160, 80, 0.5f, 0.5f, 0.15f, {50, 25, 142, 38}},          // 49.95 -> 50; 141.5, 37.5 up
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_mark(c.w, c.h, c.mw, c.mh, c.x, c.y, c.scale), c.want) << c.w << "x" << c.h << " scale " << c.scale;
}

TEST(MarkOpacity, HandComputed) {
  struct Case {
    uint8_t a;
    float opacity;
    uint8_t want;
  };
  // Products are rounded to nearest with halves up: 255 * 0.5 = 127.5 gives 128, 1 * 0.5 gives 1,
  // 3 * 0.5 gives 2, and 77 * 0.33 = 25.41 gives 25.
  const Case cases[] = {{255, 0.5f, 128}, {255, 0.15f, 38}, {128, 0.5f, 64}, {1, 0.5f, 1},
                        {3, 0.5f, 2},     {200, 1.0f, 200}, {200, 0.0f, 0},  {77, 0.33f, 25}};
  for (const Case& c : cases) EXPECT_EQ(mark_alpha(c.a, c.opacity), c.want) << int(c.a) << " * " << c.opacity;
}

TEST(OverlayMark, OpaqueBadgeLandsFlushWithTheCorner) {
  // The Rgb8 base comes back as Rgba8 with alpha 255, which the grey expectation below relies on.
  Image im(400, 300, PixelLayout::Rgb8);
  std::fill(im.bytes().begin(), im.bytes().end(), uint8_t(90));
  // 0.4 of 400 is the badge's own width: no resampling, every pixel exact.
  const Image out = overlay_mark(im, ai_badge(), 1.0f, 1.0f, 0.4f, 1.0f);
  ASSERT_EQ(out.layout(), PixelLayout::Rgba8);
  const Image badge = ai_badge();
  // Rows 219/220 and columns 239/240 straddle the badge's top-left edge at (240, 220), which is
  // 400 - 160 and 300 - 80.
  for (uint32_t y : {0u, 219u, 220u, 255u, 299u})
    for (uint32_t x : {0u, 239u, 240u, 345u, 399u}) {
      const Px want = x >= 240 && y >= 220 ? at(badge, x - 240, y - 220) : Px{90, 90, 90, 255};
      EXPECT_EQ(at(out, x, y), want) << x << "," << y;
    }
}

TEST(OverlayMark, OpacityZeroOnlyConverts) {
  Image im(7, 5, PixelLayout::L8);
  // 35 bytes times 3 stays under 256, so every byte is distinct and none wraps.
  for (size_t i = 0; i < im.size_bytes(); ++i) im.data()[i] = uint8_t(i * 3);
  const Image out = overlay_mark(im, ai_badge(), 0.5f, 0.5f, 1.0f, 0.0f);
  // With opacity zero the result must match plain conversion byte for byte, so the mark leaves no
  // trace at all.
  EXPECT_TRUE(out == to_rgba8(im));
}

TEST(OverlayMark, HalfOpacityOverTransparent) {
  // Over a fully transparent image the result carries the mark's weakened alpha.
  Image im(160, 80, PixelLayout::Rgba8);
  std::fill(im.bytes().begin(), im.bytes().end(), uint8_t(0));
  const Image out = overlay_mark(im, ai_badge(), 0.0f, 0.0f, 1.0f, 0.5f);
  // 128/255 * 255 in single precision truncates to 128 here.
  EXPECT_EQ(at(out, 100, 25), (Px{255, 255, 255, 128}));
  // The badge's black is opaque too, so it also ends at alpha 128 over the transparent base.
  EXPECT_EQ(at(out, 0, 0), (Px{0, 0, 0, 128}));
}

TEST(ReadMark, LimitsAndErrors) {
  TempDir dir;
  Image small(30, 20, PixelLayout::Rgba8);
  std::fill(small.bytes().begin(), small.bytes().end(), uint8_t(200));
  const Result<Image> ok = read_mark(write_png(dir.path / "mark.png", small));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(*ok == small);

  // Only 10 rows, so it is the width of 5000 that is refused, not the byte count.
  Image wide(5000, 10, PixelLayout::L8);
  std::fill(wide.bytes().begin(), wide.bytes().end(), uint8_t(1));
  const Result<Image> too_wide = read_mark(write_png(dir.path / "wide.png", wide));
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error(), "Image size exceeds limit");

  // 4096 x 2100 RGBA needs more than 32 MiB.
  Image big(4096, 2100, PixelLayout::Rgba8);
  std::fill(big.bytes().begin(), big.bytes().end(), uint8_t(1));
  const Result<Image> too_big = read_mark(write_png(dir.path / "big.png", big));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), "Memory limit exceeded");

  const Result<Image> missing = read_mark((dir.path / "none.png").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Mark files are named by the pipeline, not found by a scan: whatever they name,
// reading one neither waits nor grows without end.
TEST(ReadMark, OnlyBoundedRegularFiles) {
  TempDir dir;
  Image small(30, 20, PixelLayout::Rgba8);
  std::fill(small.bytes().begin(), small.bytes().end(), uint8_t(90));
  const std::string png = write_png(dir.path / "mark.png", small);
  const std::string fifo = (dir.path / "fifo.png").string();
  // A named pipe, which the cases below expect to be refused as not a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(png, dir.path / "link.png");
  // Sparse files: one at the size limit, one a byte over it.
  auto sparse = [&](const char* name, off_t size) {
    const std::string p = (dir.path / name).string();
    std::ofstream{p};
    // truncate extends the empty file to the given size without writing data, so it reads back as
    // zeros.
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  };
  // Exactly at the limit passes the size check, and its all-zero content is then refused by the
  // decoder.
  const std::string at_limit = sparse("at.dat", off_t(kMarkMaxFileBytes));
  const std::string over = sparse("over.png", off_t(kMarkMaxFileBytes) + 1);
  struct Case {
    std::string path, error;  // empty: the mark loads
  };
  const Case cases[] = {
      {fifo, "Mark file is not a regular file"},
      {"/dev/zero", "Mark file is not a regular file"},
      {"/dev/null", "Mark file is not a regular file"},
      {dir.path.string(), "Is a directory (os error 21)"},
      {over, "Mark file exceeds 64 MiB"},
      {at_limit, "The image format could not be determined"},  // read whole, then refused by content
      {(dir.path / "link.png").string(), ""},                  // a link to a mark is followed
  };
  // The first two limits are left unset and only the allocation cap is given, so decode_mark_file
  // must agree with read_mark on every case.
  const DecodeLimits watermark{std::nullopt, std::nullopt, kMarkMaxAlloc};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Both entry points run against the same expectation for each path.
    for (const Result<Image>& r : {read_mark(c.path), decode_mark_file(c.path, watermark)}) {
      if (c.error.empty()) {
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(*r == small);
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
      }
    }
  }
}
