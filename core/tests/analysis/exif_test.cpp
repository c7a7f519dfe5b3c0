/*
 * Checks read_exif_block and read_exif against blocks made by exif_test::Block. One camera-like
 * block read in both byte orders must give the same listing, and the same block must be found
 * unchanged inside JPEG, PNG, WebP and bare TIFF. Further tests show that files without a block
 * and each malformed block fail the whole read, and pin down how generic value types are
 * formatted.
 */
#include <gtest/gtest.h>

#include "exif_builder.hpp"
#include "quarvel/core/analysis.hpp"

namespace {

using exif_test::Block;
using exif_test::Bytes;
using quarvel_core::read_exif;
using quarvel_core::read_exif_block;

// A camera-like block: IFD0 with Exif and GPS sub-IFDs in the middle, an
// interoperability IFD inside the Exif one, and a thumbnail IFD1.
Bytes camera_block(bool be) {
  Block b(be);
  // IFDs 1 to 4 exist before any entries are added; set_next later links IFD0 to the last one.
  const int exif = b.add_ifd(), gps = b.add_ifd(), interop = b.add_ifd(), ifd1 = b.add_ifd();
  b.ascii(0, 0x010F, "Canon").ascii(0, 0x0110, "EOS \"5D\"").shorts(0, 0x0112, {6});
  b.rationals(0, 0x011A, {{72, 1}}).shorts(0, 0x0128, {2});
  b.pointer(0, 0x8769, exif);
  b.pointer(0, 0x8825, gps);
  b.ascii(0, 0x0131, "Quarvel\ttest");
  b.rationals(exif, 0x829A, {{10, 1250}}).rationals(exif, 0x829D, {{28, 10}});
  b.undefined(exif, 0x9000, {'0', '2', '3', '2'});
  b.ascii(exif, 0x9003, "2024:05:01 12:00:00");
  b.shorts(exif, 0x9209, {0x19});
  b.pointer(exif, 0xA005, interop);
  b.shorts(exif, 0xEA1C, {1, 2, 3});
  b.ascii(interop, 0x0001, "R98");
  b.ascii(gps, 0x0001, "N");
  b.rationals(gps, 0x0002, {{50, 1}, {3, 1}, {2535, 100}});
  b.shorts(ifd1, 0x0103, {6});
  b.longs(ifd1, 0x0201, {4000});
  b.set_next(0, ifd1);
  return b.build();
}

// Expected in reading order: each sub-IFD's fields appear where its pointer sits, so the
// interoperability field comes before the Exif entry that follows its pointer, and Software comes
// after the GPS fields. Sub-IFD fields keep In(0), and only IFD1's say In(1). Values are
// formatted: 10/1250 becomes 1/125 s, 28/10 becomes f/2.8, quotes are escaped and a tab shows as
// \x09.
const std::vector<std::pair<std::string, std::string>> kCameraListing = {
    {"Make (In(0))", "\"Canon\""},
    {"Model (In(0))", "\"EOS \\\"5D\\\"\""},
    {"Orientation (In(0))", "row 0 at right and column 0 at top"},
    {"XResolution (In(0))", "72 pixels per inch"},
    {"ResolutionUnit (In(0))", "inch"},
    {"ExposureTime (In(0))", "1/125 s"},
    {"FNumber (In(0))", "f/2.8"},
    {"ExifVersion (In(0))", "2.32"},
    {"DateTimeOriginal (In(0))", "\"2024:05:01 12:00:00\""},
    {"Flash (In(0))", "fired, auto"},
    {"InteroperabilityIndex (In(0))", "\"R98\""},
    {"Tag(Exif, 59932) (In(0))", "1, 2, 3"},
    {"GPSLatitudeRef (In(0))", "\"N\""},
    {"GPSLatitude (In(0))", "50 deg 3 min 25.35 sec"},
    {"Software (In(0))", "\"Quarvel\\x09test\""},
    {"Compression (In(1))", "JPEG (old-style)"},
    {"JPEGInterchangeFormat (In(1))", "4000"},
};

// Keeps only label and value so whole listings can be compared with a single EXPECT_EQ.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<quarvel_core::ExifField>& fs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& f : fs) out.emplace_back(f.label, f.value);
  return out;
}

TEST(ExifReader, ListsFieldsInFileOrderInBothByteOrders) {
  for (bool be : {false, true}) {
    auto fields = read_exif_block(camera_block(be));
    ASSERT_TRUE(fields) << fields.error();
    EXPECT_EQ(pairs(*fields), kCameraListing) << (be ? "big endian" : "little endian");
    // Index 5 is ExposureTime, read from the Exif sub-IFD, and index 15 is Compression from IFD1.
    EXPECT_EQ((*fields)[5].context, quarvel_core::ExifContext::Exif);
    EXPECT_EQ((*fields)[15].ifd, 1);
  }
}

TEST(ExifReader, FindsTheBlockInEveryContainer) {
  const Bytes block = camera_block(true);
  const std::pair<const char*, Bytes> files[] = {
      {"jpeg", exif_test::in_jpeg(block)},
      {"png", exif_test::in_png(block)},
      {"webp", exif_test::in_webp(block)},
      {"tiff", block},
  };
  for (auto& [what, file] : files) {
    auto fields = read_exif(file);
    ASSERT_TRUE(fields) << what << ": " << fields.error();
    EXPECT_EQ(pairs(*fields), kCameraListing) << what;
  }
}

TEST(ExifReader, FilesWithoutExifFail) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xDA, 0, 2, 0xFF, 0xD9};
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_FALSE(read_exif(jpeg));
  EXPECT_FALSE(read_exif(gif));
  EXPECT_FALSE(read_exif({}));
  // A segment length past the end of the file.
  Bytes cut = exif_test::in_jpeg(camera_block(false));
  // 40 bytes keeps the 20-byte APP0 and the APP1 marker and length, but that length reaches far
  // past the cut.
  cut.resize(40);
  EXPECT_FALSE(read_exif(cut));
}

TEST(ExifReader, MalformedBlocksFailTheWholeRead) {
  // Every case starts from the same valid two-entry little-endian IFD0, and edit adds or changes
  // one entry.
  auto patched = [](auto edit) {
    Block b(false);
    b.ascii(0, 0x010F, "Canon").shorts(0, 0x0112, {1});
    edit(b);
    return b.build();
  };
  Bytes good = patched([](Block&) {});
  ASSERT_TRUE(read_exif_block(good));

  struct Case {
    const char* what;
    Bytes block;
  };
  std::vector<Case> cases;
  cases.push_back({"value out of bounds", patched([](Block& b) { b.raw(0, 0x010E, 2, 100, Bytes(8, 'x')); })});
  // 0x40000001 LONGs need 0x100000004 bytes, which is 4 once cut to 32 bits.
  cases.push_back(
      {"count times size overflows", patched([](Block& b) { b.raw(0, 0x0111, 4, 0x40000001u, Bytes(8, 0)); })});
  cases.push_back({"unknown type", patched([](Block& b) { b.raw(0, 0x0131, 99, 1, Bytes(4, 0)); })});
  // IFD0 points at itself through a sub-IFD pointer, so following it would revisit IFD0.
  cases.push_back({"sub-IFD pointing back at IFD0", patched([](Block& b) { b.pointer(0, 0x8769, 0); })});
  cases.push_back({"pointer of the wrong type", patched([](Block& b) { b.shorts(0, 0x8769, {8}); })});
  cases.push_back({"IFD1 is IFD0", patched([](Block& b) { b.set_next(0, 0); })});
  {
    Bytes truncated = good;
    // The good block is 44 bytes, with IFD0 at 8..37 and the string at 38..43, so cutting 8 leaves
    // IFD0's own 30 bytes running past the end.
    truncated.resize(truncated.size() - 8);
    cases.push_back({"entries past the end", truncated});
  }
  {
    Bytes order = good;
    order[0] = 'X';
    cases.push_back({"byte order mark", order});
  }
  {
    Bytes far = good;
    // The block is little-endian, so byte 4 is the low byte of the IFD0 offset, which becomes 240,
    // past the 44-byte block.
    far[4] = 0xF0;  // IFD0 offset far beyond the block
    cases.push_back({"IFD0 out of bounds", far});
  }
  for (auto& c : cases) EXPECT_FALSE(read_exif_block(c.block)) << c.what;
}

TEST(ExifReader, GenericValueForms) {
  Block b(true);
  // Raw bytes are big-endian to match Block(true): FF FF FF FE is -2, so the two pairs read -2/3
  // and 1/0.
  b.raw(0, 0x9999, 10, 2, {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0});  // SRATIONAL
  b.undefined(0, 0x9998, {0xDE, 0xAD, 0x01});
  // Count 8 split at each NUL gives ab, cd and two empty strings.
  b.raw(0, 0x9997, 2, 8, {'a', 'b', 0, 'c', 'd', 0, 0, 0});  // ASCII with several strings
  b.raw(0, 0x9996, 8, 2, {0xFF, 0xFE, 0x00, 0x05});          // SSHORT
  b.raw(0, 0x9995, 11, 1, {0x3F, 0xC0, 0, 0});               // FLOAT 1.5
  b.shorts(0, 0x0112, {42});
  auto fields = read_exif_block(b.build());
  ASSERT_TRUE(fields) << fields.error();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Tag(Tiff, 39321) (In(0))", "-2/3, 1/0"},
      {"Tag(Tiff, 39320) (In(0))", "0xdead01"},
      {"Tag(Tiff, 39319) (In(0))", "\"ab\", \"cd\", \"\", \"\""},
      {"Tag(Tiff, 39318) (In(0))", "-2, 5"},
      {"Tag(Tiff, 39317) (In(0))", "1.5"},
      {"Orientation (In(0))", "unknown (42)"},
  };
  EXPECT_EQ(pairs(*fields), expected);
}

}  // namespace
