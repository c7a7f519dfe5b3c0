#pragma once
// TIFF files for the engine's tests, all made in code: written by libtiff in
// any layout, built tag by tag so that the directory can lie, damaged where
// libtiff reports it, and what libtiff itself says while it reads one.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/core/codec.hpp"

namespace quarvel_test {

using quarvel_core::Bytes;

// A TIFF written by libtiff: strips or 16 x 16 tiles, any compression,
// photometric and planar configuration. `samples` are interleaved, rows of
// packed bits when bps < 8 (strips only).
struct TiffSpec {
  uint16_t photometric, bps, spp, planar, compression, sample_format;
  bool tiled;
  std::vector<uint16_t> extra;
  std::vector<uint16_t> colormap;  // 3 * 2^bps entries
  uint32_t rows_per_strip = 3;
};
Bytes write_tiff(const TiffSpec& spec, uint32_t width, uint32_t height, const std::vector<uint8_t>& samples);

// A little-endian TIFF built tag by tag, so that its numbers can lie: `data`
// right after the 8-byte header, the directory after it, and values that do
// not fit an entry after the directory. Types 1, 2 and 7 take one byte per
// value, 3 (SHORT) two, 4 (LONG) four, 5 (RATIONAL) a pair of LONGs, each
// pair one value (its count is half the values). The directory's link to the next one
// is `next`, or its own offset when `loop` (a chain that comes back).
struct TiffTag {
  uint16_t tag, type;
  std::vector<uint32_t> values;
};
Bytes tiff_from_tags(const std::vector<TiffTag>& tags, const Bytes& data, bool loop = false);
// The values of an ASCII tag (type 2): the text and its NUL.
std::vector<uint32_t> tiff_text(std::string_view text);
// The offset of `data` in tiff_from_tags's file.
inline constexpr uint32_t kTagDataAt = 8;
// The tags of a grey 8-bit image of one strip, `strip_bytes` long at
// kTagDataAt, with `more` tags put in their order.
std::vector<TiffTag> grey_strip_tags(uint32_t width, uint32_t height, uint32_t strip_bytes,
                                     std::vector<TiffTag> more = {});

// The values of a SHORT or LONG tag in the first directory of a classic TIFF
// (either byte order), and one of them replaced in place.
std::vector<uint32_t> tiff_values(const Bytes& file, uint16_t tag);
void set_tiff_value(Bytes& file, uint16_t tag, size_t index, uint32_t value);

// Strip or tile `index` of the first directory: its stored bytes, or other
// bytes in its place (added at the end of the file, its offset and count set).
Bytes tiff_block(const Bytes& file, size_t index);
void set_tiff_block(Bytes& file, size_t index, const Bytes& data);

// Old-style LZW codes (before TIFF 6: bits taken from the low end of each byte)
// of the bytes, in the form libtiff still reads with a warning.
Bytes old_style_lzw(const Bytes& data);

// PackBits of the bytes: a replicate run for each stretch of 3 to 128 equal
// bytes, literal runs between, across rows as some writers code them.
Bytes packbits(std::span<const uint8_t> data);
// A grey PackBits TIFF of 24 x 10 in strips of 4 rows as libtiff writes it
// (the last strip of 2 rows), each row 12 distinct bytes then 12 equal ones.
struct PackBitsTiff {
  Bytes file;
  std::vector<uint8_t> rows;
};
PackBitsTiff packbits_tiff();

// A bilevel picture (1 = black) of width x height, rows packed MSB first, with
// runs of many lengths, so that a fax coder's codes are varied.
std::vector<uint8_t> bilevel_rows(uint32_t width, uint32_t height);

// Files whose pixel data libtiff reports damaged while it reads them, each on
// one of the decoder's roads (libtiff's strip reader or its RGBA reader), and
// files whose directory read drops a tag, with the message that fails it
// ("TIFF: module: text").
struct DamagedTiff {
  std::string name;
  Bytes file;
  bool rgba;  // the decoder reads it through libtiff's RGBA reader
  std::string error;
};
std::vector<DamagedTiff> damaged_tiffs();

// Grey TIFFs of 8 x 4 pixels, every one 0x40, whose directory read drops a
// tag whose loss changes nothing (a descriptive text, the resolution or its
// unit, a vendor's private block, a tag libtiff does not know), its data past
// the file's end or its count wrong, with libtiff's warning ("module: text").
// The damaged set's dropped tags that count lie in the same picture.
struct HarmlessDrop {
  std::string name;
  Bytes file;
  std::string said;
};
inline constexpr uint32_t kTagDropWidth = 8, kTagDropHeight = 4;
inline constexpr uint8_t kTagDropGrey = 0x40;
std::vector<HarmlessDrop> harmless_drops();

// What libtiff says while it opens the file and reads every strip or tile
// (`rgba` false) or the whole picture through its RGBA reader: each message as
// "module: text", errors marked "E " and warnings "W ", and whether the read
// calls all returned success.
struct LibtiffRead {
  std::vector<std::string> messages;
  bool ok = false;
};
LibtiffRead libtiff_read(const Bytes& file, bool rgba);

}  // namespace quarvel_test
